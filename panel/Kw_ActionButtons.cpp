/*
 * Fills and empties a row of buttons that run callbacks; the list of buttons lets clearButtons()
 * remove exactly those that addButton() put into the layout.
 */
#include "panel/Kw_ActionButtons.h"

#include "panel/Kw_PanelKeys.h"

#include <QBoxLayout>
#include <QCoreApplication>

ActionButtons::ActionButtons(QBoxLayout *layout_, QWidget *parent_)
    : layout(layout_)
    , parent(parent_)
{
}

void ActionButtons::addButton(const QString &name, std::function<void()> callback)
{
    auto *b = new ActionButton(parent);
    layout->addWidget(b);
    b->setText(QCoreApplication::translate("MainWindow", name.toUtf8().constData()));
    b->setToolTip(PanelKeys::toolTipOf(name));
    QObject::connect(b, &QPushButton::clicked, b, [callback = std::move(callback)] { callback(); });
    buttons.append(b);
}

void ActionButtons::clearButtons()
{
    for (ActionButton *b : std::as_const(buttons)) {
        layout->removeWidget(b);
        // Deletion waits for the event loop, so hiding makes the button disappear at once.
        b->hide();
        b->deleteLater();
    }
    buttons.clear();
}
