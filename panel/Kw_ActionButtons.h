#pragma once
// The one action button bar in the centre column, shared by both panels.
// The last panel to rebuild it wins.

#include <QPushButton>
#include <QList>

#include <functional>

class QBoxLayout;
class QWidget;

class ActionButton : public QPushButton
{
    Q_OBJECT
public:
    using QPushButton::QPushButton;
};

class ActionButtons
{
public:
    ActionButtons(QBoxLayout *layout, QWidget *parent);

    void addButton(const QString &name, std::function<void()> callback);
    // Removes every button; a button is deleted by the event loop, never
    // while its own click is being handled.
    void clearButtons();

    QBoxLayout *layout;
    QWidget *parent;
    QList<ActionButton *> buttons;
};
