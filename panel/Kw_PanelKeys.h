#pragma once
// The keyboard of a panel's list: the function keys of the action buttons
// (F5 Copy, F6 Move, F2 Rename, F8 Delete, ...), F7 for a new folder, Enter
// to open the current row, Backspace and Alt+arrows to move around, Tab to
// give the keyboard to the other panel, Ctrl+R and Ctrl+L. A key of an
// action presses that action's button, so it exists only when the button
// is in the bar and asks what the button asks. Letters are left to the list,
// which jumps to the first row whose name starts with them.

#include <QObject>
#include <QString>

class Panel;

class PanelKeys : public QObject
{
    Q_OBJECT
public:
    // Watches the panel's list; a child of the panel.
    explicit PanelKeys(Panel *panel);

    // The keys of an action button as its tool tip names them ("F2,
    // Shift+F6"); empty for an action without keys.
    static QString keysOf(const QString &action);
    // An action button's tool tip: the action and its keys.
    static QString toolTipOf(const QString &action);

    // Presses the bar's button of `action` for this panel's selection, or
    // for its current row when nothing is selected in it. False (and
    // nothing done) when there is neither or the bar has no such button.
    bool pressAction(const QString &action);
    // Asks for a name and creates that folder in the panel's folder.
    void newFolder();

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool keyPressed(int key, Qt::KeyboardModifiers mods, bool repeated);

    Panel *panel_;
};
