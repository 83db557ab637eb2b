/*
 * Turns key presses in a panel's list into commands. An event filter on the list hands each press
 * to a lookup in one constant table of bindings; a hit names a command, which is either carried
 * out directly on the panel or passed on as a click on the action button with that label. The same
 * table supplies the key names for tool tips. Space also starts a walk of a folder's files on a
 * worker; its total comes back through a callback and is kept with the identity of the listing it
 * belongs to, so that sizes from one listing do not answer for another.
 */
#include "panel/Kw_PanelKeys.h"

#include "jobs/Kw_Edit.h"
#include "jobs/Kw_Trash.h"
#include "settings/Kw_Config.h"
#include "panel/Kw_ActionButtons.h"
#include "panel/Kw_Compare.h"
#include "panel/Kw_Panel.h"
#include "panel/Kw_PanelModel.h"
#include "panel/Kw_Transfer.h"
#include "util/dialogs.h"
#include "util/platform.h"
#include "util/utils.h"
#include "vfs/vfs_fs.h"

#include <QFile>
#include <QHash>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include "panel/Kw_ListView.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

using namespace Qt::StringLiterals;

namespace {

// One key of a panel's list. `command` is an action button's label (the key
// presses that button) or one of the panel's commands below.
struct Binding
{
    Qt::KeyboardModifiers mods;
    int key;
    // Matched by its exact text: run() compares it with its own literals, once() does too, and
    // whatever run() does not know is taken for a button's label. Change a text here and it must
    // change there as well.
    const char16_t *command;
    // False for a twin that would only repeat or clutter the text: Alt+Return and Alt+Enter both
    // print as "Alt+Enter", so only the first is named.
    bool shown = true;  // named in tool tips and the help
};

// The order of rows is the order in which keysOf() names the keys. keyPressed() stops at the first
// match, so a second row with the same key and modifiers would never run. Qt reports Shift+Tab as
// Key_Backtab, hence those rows.
const Binding bindings[] = {
    // The action buttons.
    {Qt::NoModifier, Qt::Key_F5, u"Copy"},
    {Qt::NoModifier, Qt::Key_F6, u"Move"},
    {Qt::NoModifier, Qt::Key_F2, u"Rename"},
    {Qt::ShiftModifier, Qt::Key_F6, u"Rename"},
    {Qt::NoModifier, Qt::Key_F8, u"Delete"},
    {Qt::NoModifier, Qt::Key_Delete, u"Delete"},
    {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_F5, u"Link"},
    {Qt::AltModifier, Qt::Key_Return, u"Properties"},
    {Qt::AltModifier, Qt::Key_Enter, u"Properties", false},
    {Qt::AltModifier, Qt::Key_F5, u"Pack"},
    {Qt::AltModifier, Qt::Key_F9, u"Unpack"},
    {Qt::ShiftModifier, Qt::Key_Return, u"Open..."},
    {Qt::ShiftModifier, Qt::Key_Enter, u"Open...", false},
    {Qt::NoModifier, Qt::Key_F3, u"View"},
    {Qt::NoModifier, Qt::Key_F4, u"Edit"},
    {Qt::ShiftModifier, Qt::Key_Delete, u"Delete for good"},
    // The panel's own buttons and entries.
    {Qt::NoModifier, Qt::Key_F7, u"New folder"},
    {Qt::ShiftModifier, Qt::Key_F4, u"New file"},
    {Qt::ControlModifier, Qt::Key_F, u"Find"},
    {Qt::AltModifier, Qt::Key_F7, u"Find"},
    {Qt::AltModifier, Qt::Key_Down, u"History"},
    {Qt::ControlModifier, Qt::Key_D, u"Bookmarks"},
    {Qt::AltModifier, Qt::Key_D, u"Bookmarks"},
    {Qt::NoModifier, Qt::Key_Backspace, u"Up"},
    {Qt::AltModifier, Qt::Key_Up, u"Up"},
    {Qt::AltModifier, Qt::Key_Left, u"Back"},
    {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Left, u"Set the left path to the same as the right path"},
    {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Right, u"Set the right path to the same as the left path"},
    {Qt::NoModifier, Qt::Key_Return, u"Open"},
    {Qt::NoModifier, Qt::Key_Enter, u"Open", false},
    {Qt::NoModifier, Qt::Key_Tab, u"Other panel"},
    {Qt::ShiftModifier, Qt::Key_Backtab, u"Other panel"},
    {Qt::NoModifier, Qt::Key_Backtab, u"Other panel", false},
    {Qt::ControlModifier, Qt::Key_R, u"Refresh"},
    {Qt::ControlModifier, Qt::Key_L, u"Path entry"},
    {Qt::ControlModifier, Qt::Key_H, u"Hidden files"},
    {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_C, u"Compare folders"},
    {Qt::ControlModifier, Qt::Key_C, u"Copy to the clipboard"},
    {Qt::ControlModifier, Qt::Key_X, u"Cut to the clipboard"},
    {Qt::ControlModifier, Qt::Key_V, u"Paste"},
    {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_M, u"Select the marked"},
    // Selecting.
    {Qt::NoModifier, Qt::Key_Insert, u"Select and move down"},
    {Qt::NoModifier, Qt::Key_Space, u"Select, count and move down"},
    {Qt::NoModifier, Qt::Key_Plus, u"Select by pattern"},
    {Qt::ShiftModifier, Qt::Key_Plus, u"Select by pattern", false},
    {Qt::NoModifier, Qt::Key_Minus, u"Deselect by pattern"},
    {Qt::NoModifier, Qt::Key_Asterisk, u"Invert selection"},
    {Qt::ShiftModifier, Qt::Key_Asterisk, u"Invert selection", false},
};

// Commands a held key does not repeat: each would stack up a dialog, a job
// or a menu per repeat.
bool once(QStringView command)
{
    // Lists the commands that do repeat, so a new command runs once per press until it is added
    // here.
    return command != u"Up" && command != u"Back" && command != u"Select and move down"
           && command != u"Select, count and move down" && command != u"Other panel";
}

QString keyText(const Binding &b)
{
    // PortableText gives the same English names whatever the locale, which the replacements below
    // depend on. Shift+Delete comes out as "Shift+Del" and leaves as "Shift+Delete".
    QString text = QKeySequence(int(b.mods) | b.key).toString(QKeySequence::PortableText);
    // As keyboards label them.
    text.replace(u"Return"_s, u"Enter"_s);
    if (text.endsWith(u"Del"_s))
        text += u"ete"_s;
    if (text.endsWith(u"Ins"_s))
        text += u"ert"_s;
    return text;
}

} // namespace

// Folder sizes counted by Space (by the folder's path), for the folder the
// panel showed when they were asked.
struct PanelKeys::Counts
{
    // A folder that was counted and found empty is here with 0; one not counted has no entry.
    QHash<QString, qint64> sizes;
    // Tells a count under way that the panel has left the folder.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    // Only compared with the address of the panel's current folder, never followed; it keeps no
    // node alive. Null until the first count.
    const void *folder = nullptr;
};

// The panel must already have its view, as the filter is installed on it here.
PanelKeys::PanelKeys(Panel *panel)
    : QObject(panel)
    , panel_(panel)
    , counts_(std::make_unique<Counts>())
{
    panel_->view()->installEventFilter(this);
}

// Defined in this file because the unique_ptr needs the complete Counts to delete it.
PanelKeys::~PanelKeys()
{
    // A walk on a worker sees this at its next entry and ends. It holds its own share of the flag,
    // so it can still read it once this object is gone.
    counts_->stop->store(true);
}

QString PanelKeys::keysOf(const QString &command)
{
    QStringList keys;
    // "Delete" has two shown rows, F8 and Key_Delete, and so gives "F8, Delete". The comparison is
    // case-sensitive.
    for (const Binding &b : bindings)
        if (b.shown && command == QStringView(b.command))
            keys << keyText(b);
    return keys.join(u", "_s);
}

QString PanelKeys::toolTipOf(const QString &command)
{
    const QString keys = keysOf(command);
    // Both values go into one arg() call, so a percent sign in the command is not taken for a
    // placeholder.
    return keys.isEmpty() ? QString() : u"%1 (%2)"_s.arg(command, keys);
}

bool PanelKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == panel_->view() && event->type() == QEvent::KeyPress) {
        auto *e = static_cast<QKeyEvent *>(event);
        // Keys of the number pad count as the main ones.
        const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
        // True stops the event here, so the list does not also act on the key. Keys without a
        // binding, letters among them, go on to the list.
        if (keyPressed(e->key(), mods, e->isAutoRepeat())) {
            e->accept();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Returns whether the key has a binding, not whether its command achieved anything: F5 without a
// Copy button is still kept from the list.
bool PanelKeys::keyPressed(int key, Qt::KeyboardModifiers mods, bool repeated)
{
    for (const Binding &b : bindings) {
        // Modifiers must be equal, not merely included: Ctrl+Shift+F6 does not count as F6 or
        // Shift+F6.
        if (b.key == key && b.mods == mods) {
            const QString command = QString::fromUtf16(b.command);
            // A held F5 copies once and its repeats are swallowed; a held Backspace goes up again
            // with each repeat.
            if (!repeated || !once(command))
                run(command);
            return true;
        }
    }
    return false;
}

// Commands of the panel return true even when there was nothing to act on; only those that end in
// pressAction() can return false.
bool PanelKeys::run(const QString &command)
{
    if (command == u"New folder"_s) {
        newFolder();
    } else if (command == u"New file"_s) {
        // Only a folder that is an Fs can take a new file; in other folders the key does nothing.
        if (const auto *folder = dynamic_cast<const Fs *>(panel_->cd().get())) {
            panel_->unlockRefresh();
            Kw_Edit::newFile(*folder);
        }
    } else if (command == u"Compare folders"_s) {
        const Kw_Config::Config *config = panel_->config();
        // Without a config, contents are not compared.
        Kw_Compare::compareFolders(panel_, config && config->compareContents.load() != 0);
    } else if (command == u"Copy to the clipboard"_s || command == u"Cut to the clipboard"_s) {
        Kw_Transfer::copyToClipboard(panel_, command.startsWith(u"Cut"_s));
    } else if (command == u"Paste"_s) {
        Kw_Transfer::paste(panel_);
    } else if (command == u"Select the marked"_s) {
        Kw_Compare::selectMarked(panel_);
    } else if (command == u"Delete for good"_s) {
        // Delete as it is without the trash, whatever the setting says.
        Kw_Trash::ForGood forGood;
        // The guard above lives until pressAction() has returned, so it covers all that the click
        // does before it returns.
        return pressAction(u"Delete"_s);
    } else if (command == u"Find"_s) {
        panel_->find();
    } else if (command == u"History"_s) {
        panel_->historyW->showMenu();
    } else if (command == u"Bookmarks"_s) {
        panel_->bookmarksW->showMenu();
    } else if (command == u"Up"_s) {
        panel_->upW_clicked();
    } else if (command == u"Back"_s) {
        panel_->backW_clicked();
    } else if (command.startsWith(u"Set the left path"_s) || command.startsWith(u"Set the right path"_s)) {
        // The mirror button of the panel named, whichever has the keyboard.
        Panel *target = (command.startsWith(u"Set the left"_s)) == (panel_->panelIdx() == 0) ? panel_ : panel_->other();
        // With the right panel (index 1) active, "Set the left" compares true with false and picks
        // other(), the left one; with the left panel active both are true and it picks this one.
        // Null when there is no other panel.
        if (target)
            target->mirrorW_clicked();
    } else if (command == u"Open"_s) {
        // Opens the current row, whatever rows are selected.
        const QModelIndex current = panel_->view()->currentIndex();
        if (current.isValid())
            panel_->openItem(current);
    } else if (command == u"Other panel"_s) {
        // The other list keeps its current row; only the focus moves.
        if (panel_->other())
            panel_->other()->view()->setFocus(Qt::TabFocusReason);
    } else if (command == u"Refresh"_s) {
        panel_->refreshCd();
    } else if (command == u"Path entry"_s) {
        panel_->pathEntry()->setFocus(Qt::ShortcutFocusReason);
        panel_->pathEntry()->selectAll();
    } else if (command == u"Hidden files"_s) {
        panel_->toggleHiddenFiles();
    } else if (command == u"Select and move down"_s) {
        toggleCurrent(false);
    } else if (command == u"Select, count and move down"_s) {
        toggleCurrent(true);
    } else if (command == u"Select by pattern"_s) {
        selectByPattern(true);
    } else if (command == u"Deselect by pattern"_s) {
        selectByPattern(false);
    } else if (command == u"Invert selection"_s) {
        invertSelection();
    } else {
        // Labels such as "Copy" or "Open..." end up here. The dots matter: "Open" without them is
        // the panel's own command above.
        return pressAction(command);
    }
    return true;
}

bool PanelKeys::pressAction(const QString &action)
{
    NodeList nodes = panel_->selectedNodes();
    if (nodes.empty()) {
        const QModelIndex current = panel_->view()->currentIndex();
        if (!current.isValid())
            return false;
        // As a click on the row would: the other panel's selection goes.
        panel_->view()->selectionModel()->select(current,
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Read again, as the list taken before the row was selected is empty.
        nodes = panel_->selectedNodes();
    }
    // One real node is enough; a list of nothing but null nodes, which is what the model gives for
    // a placeholder row, has nothing to act on.
    if (std::none_of(nodes.cbegin(), nodes.cend(), [](const NodePtr &n) { return bool(n); }))
        return false;
    // The bar may show another panel's listing; the key acts on this
    // selection, so its buttons decide.
    panel_->setActionButtons(nodes);
    for (ActionButton *b : std::as_const(panel_->actionButtons()->buttons)) {
        if (b->text() == action) {
            b->click();
            // Leaves at once, so the loop does not go on over the buttons if the click has changed
            // the bar.
            return true;
        }
    }
    return false;
}

void PanelKeys::newFolder()
{
    // Held while the dialog is open, so the folder is created in the place the question named even
    // if the panel has moved on meanwhile.
    const NodePtr folder = panel_->cd();
    if (!folder)
        return;
    // The blanks widen the box so that a long name fits.
    const std::optional<QString> name = dialogs::text(
        u"Create folder"_s, u"Name of the new folder in %1:"_s.arg(folder->path()) + QString(80, u' '), {});
    if (!name)
        return;
    // One name, in this folder: a path would put the folder somewhere else.
    const bool badChar = name->contains(u'/') || (platform().isWindows() && name->contains(u'\\'));
    // "a/b" and ".." are refused everywhere, "a\b" only on Windows, as elsewhere a backslash is an
    // ordinary character in a name.
    if (badChar || *name == u"."_s || *name == u".."_s) {
        dialogs::warn(u"Create folder"_s,
                      u"\"%1\" is not a name for a folder: it may not be \".\" or \"..\" "
                      u"or contain \"/\"."_s.arg(*name));
        return;
    }
    panel_->unlockRefresh();
    folder->mkdir(*name);
}

void PanelKeys::toggleCurrent(bool count)
{
    ListView *tree = panel_->view();
    const QModelIndex current = tree->currentIndex();
    // The placeholder row is a valid index without a node, so both are tested.
    if (!current.isValid() || !panel_->model()->nodeAt(current.siblingAtColumn(0)))
        return;
    const QModelIndex row = current.siblingAtColumn(0);
    QItemSelectionModel *selection = tree->selectionModel();
    // Read before the toggle below, which would reverse the answer. Only a row about to be
    // selected is counted, not one being deselected.
    const bool selecting = !selection->isRowSelected(row.row(), row.parent());
    if (count && selecting)
        countFolder(row);
    selection->select(row, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
    const QModelIndex next = row.siblingAtRow(row.row() + 1);
    if (next.isValid()) {
        // NoUpdate moves the current row without touching the selection, so pressing Insert on
        // rows 4 and 5 leaves both selected. On the last row there is no next index and the
        // current row stays.
        selection->setCurrentIndex(next, QItemSelectionModel::NoUpdate);
        tree->scrollTo(next);
    }
}

void PanelKeys::countFolder(const QModelIndex &row)
{
    const NodePtr node = panel_->model()->nodeAt(row);
    const auto *fs = dynamic_cast<const Fs *>(node.get());
    // Files, nodes with a link target and nodes outside the file system are not counted. The cast
    // yields null for a null node, so testing fs first also guards the calls on node.
    if (!fs || node->leaf() || node->linkTarget)
        return;
    // Counts belong to the listing they were asked in.
    if (counts_->folder != panel_->cd().get()) {
        // The old flag is raised before it is replaced: walks of the former listing hold that one,
        // while new walks need a fresh flag that is still false.
        counts_->stop->store(true);
        counts_->stop = std::make_shared<std::atomic<bool>>(false);
        counts_->sizes.clear();
        counts_->folder = panel_->cd().get();
    }
    // countedSize() looks sizes up by the same path().
    const QString key = node->path();
    if (counts_->sizes.contains(key))
        return;
#ifdef Q_OS_WIN
    const std::filesystem::path root(fsPathToText(fs->fspath()).toStdWString());
#else
    // The path's bytes go in unchanged, so a name that is not valid UTF-8 still reaches the right
    // folder.
    const std::filesystem::path root(fs->fspath().toStdString());
#endif
    // The task holds no node: the last reference must not go on a worker.
    // A walk that takes long gets a stand-in worker, so listings go on.
    panel_->tasks_.submit<qint64>(
        vfs_asyncJobs::Priority::Listing, this,
        [root, stop = counts_->stop](const vfs_asyncJobs::Ticket &t) {
            // Files' own sizes, links not followed, other file systems not
            // entered, unreadable folders passed over.
            qint64 total = 0;
            // The error-code forms do not throw on file system errors. An error in this variable
            // ends the walk, unlike statError below, which costs only the one entry, such as a
            // file deleted meanwhile.
            std::error_code ec;
            namespace fs = std::filesystem;
            const auto options = fs::directory_options::skip_permission_denied;
            for (fs::recursive_directory_iterator it(root, options, ec), end;
                 !ec && it != end && !stop->load() && !t.cancelled(); it.increment(ec)) {
                std::error_code statError;
                // Looks at the entry itself, so a link to a file is not a regular file and adds
                // nothing.
                const fs::file_status st = it->symlink_status(statError);
                if (!statError && fs::is_regular_file(st)) {
                    // On failure this returns the largest unsigned value, so it must not be added
                    // before the error is checked.
                    const auto size = it->file_size(statError);
                    if (!statError)
                        total += qint64(size);
                }
            }
            // A stopped walk returns a partial sum; the callback below tests the same flag before
            // storing it.
            return total;
        },
        [this, key, stop = counts_->stop](qint64 total) {
            // This is the flag of the listing the count was asked in. The one in counts_ may by
            // now be a newer flag, still false, that belongs to another listing.
            if (stop->load())
                return;
            counts_->sizes.insert(key, total);
            // Called by hand, as a size arriving changes no selection and so would cause no
            // signal.
            panel_->treeW_selectionChanged();
        });
}

std::optional<qint64> PanelKeys::countedSize(const Node &folder) const
{
    // Sizes stay stored after the panel leaves a folder, until the next count elsewhere clears
    // them; the comparison keeps them from being given out for the new listing.
    if (counts_->sizes.isEmpty() || counts_->folder != panel_->cd().get())
        return std::nullopt;
    const auto it = counts_->sizes.constFind(folder.path());
    return it == counts_->sizes.constEnd() ? std::nullopt : std::optional<qint64>(*it);
}

void PanelKeys::selectByPattern(bool select)
{
    const std::optional<QString> pattern =
        dialogs::text(select ? u"Select"_s : u"Deselect"_s,
                          select ? u"Select the entries whose names match:"_s : u"Deselect the entries whose names match:"_s,
                          u"*"_s);
    if (!pattern)
        return;
    // The expression is anchored to the whole name: "*.jpg" matches "a.jpg" but not "a.jpg.bak".
    // Case is ignored only on Windows.
    const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(*pattern),
                                platform().isWindows() ? QRegularExpression::CaseInsensitiveOption
                                                       : QRegularExpression::NoPatternOption);
    // Runs of matching rows, one range each.
    QItemSelection matching;
    PanelModel *model = panel_->model();
    // The model reports one row while it shows its placeholder, so that case is set to none.
    const int rows = model->hasPlaceholder() ? 0 : model->rowCount();
    int runStart = -1;
    // Goes one step past the last row, where the null node closes a run still open. With matches
    // at rows 1, 2 and 4 of 5, row 3 closes the range 1 to 2 and step 5 closes 4 to 4.
    for (int row = 0; row <= rows; ++row) {
        const NodePtr node = row < rows ? model->nodeAt(model->index(row, 0)) : nullptr;
        const bool match = node && re.match(node->name).hasMatch();
        if (match && runStart < 0)
            runStart = row;
        if (!match && runStart >= 0) {
            matching.select(model->index(runStart, 0), model->index(row - 1, 0));
            runStart = -1;
        }
    }
    // The ranges cover column 0 only; the Rows flag widens them to whole rows. Rows that do not
    // match keep their state, so patterns can be applied one after another.
    panel_->view()->selectionModel()->select(matching, (select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect)
                                                          | QItemSelectionModel::Rows);
}

void PanelKeys::invertSelection()
{
    PanelModel *model = panel_->model();
    // A placeholder is no entry to select, and with no rows the last index below would be invalid.
    if (model->hasPlaceholder() || model->rowCount() == 0)
        return;
    // One range from first to last row turns the whole list over in a single call, with no loop
    // over rows here.
    const QItemSelection all(model->index(0, 0), model->index(model->rowCount() - 1, 0));
    panel_->view()->selectionModel()->select(all, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}
