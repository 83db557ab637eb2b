#pragma once
// The keyboard of a panel's list, as two-panel file managers have it: the
// function keys of the action buttons (F5 Copy, F6 Move, F2 Rename, F8
// Delete, ...), F7 for a new folder, Enter to open the current row,
// Backspace and Alt+arrows to move around, Tab to give the keyboard to the
// other panel, the panel's own buttons (Find, History, Bookmarks), Insert,
// Space, +, - and * to select. A key of an action presses that action's
// button, so it exists only when the button is in the bar and asks what the
// button asks. Letters are left to the list, which jumps to the first row
// whose name starts with them.
//
// Every key is one row of one table (Kw_PanelKeys.cpp); the tool tips and
// the help name the keys from it.

#include <QModelIndex>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class Node;
class Panel;

class PanelKeys : public QObject
{
    Q_OBJECT
public:
    // Watches the panel's list; a child of the panel.
    explicit PanelKeys(Panel *panel);
    ~PanelKeys() override;

    // The keys of an action button or a panel command as tool tips name them
    // ("F2, Shift+F6"); empty for one without keys.
    static QString keysOf(const QString &command);
    // A button's tool tip: its name and its keys ("Find (Ctrl+F, Alt+F7)").
    static QString toolTipOf(const QString &command);

    // Presses the bar's button of `action` for this panel's selection, or
    // for its current row when nothing is selected in it. False (and
    // nothing done) when there is neither or the bar has no such button.
    bool pressAction(const QString &action);
    // Asks for a name and creates that folder in the panel's folder.
    void newFolder();
    // The current row's selection turns over and the next row becomes
    // current; a folder's size is counted (away from this thread) when
    // `countFolder`.
    void toggleCurrent(bool countFolder);
    // Asks for a pattern ("*.jpg") and selects, or deselects, the rows whose
    // names match it.
    void selectByPattern(bool select);
    void invertSelection();

    bool eventFilter(QObject *watched, QEvent *event) override;

    // The size of a folder of this panel's folder, if Space counted it.
    std::optional<qint64> countedSize(const Node &folder) const;

private:
    bool keyPressed(int key, Qt::KeyboardModifiers mods, bool repeated);
    bool run(const QString &command);
    void countFolder(const QModelIndex &row);

    Panel *panel_;
    struct Counts;
    std::unique_ptr<Counts> counts_;
};
