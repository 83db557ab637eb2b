// Moving around and selecting in the two panels, driven through the real
// widgets of the main window over real temporary folders.
#include "panel/Kw_ListView.h"
#include "testutil/modal.h"
#include "testutil/panelops.h"
#include "testutil/testapp.h"
#include "testutil/testdir.h"

#include "app/Kw_Gui.h"
#include "panel/Kw_ActionButtons.h"
#include "panel/Kw_Panel.h"
#include "settings/Kw_Config.h"
#include "util/utils.h"
#include "vfs/vfs_root.h"

#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QItemSelectionModel>
#include <QTreeView>

#include <map>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// A folder outside the file system whose children are fixed and which
// records what it is asked to create. A child holds its parent, so the
// folder only refers to its children; the test's list `owner` keeps them.
class FakeFolder : public Node
{
public:
    // Both pointers belong to the test and are passed on to each child, so the whole tree writes
    // to one log and one list, and both must outlive its use. The constructor does not enter the
    // new folder in `owner`; add() does that for children, while a root made directly is kept by
    // whoever holds it.
    FakeFolder(NodePtr parent, const QString &name, QStringList *mkdirLog, NodeList *owner)
        : Node(std::move(parent), name)
        , log(mkdirLog)
        , owner(owner)
    {
    }
    // Needs a folder that is already held by a shared_ptr, since shared_from_this() throws
    // otherwise. The child goes into `owner` because `kids` holds it only weakly: without that
    // entry it would die as soon as the caller dropped the returned pointer. Adding a name twice
    // replaces the entry in `kids`, while the earlier child lives on in `owner`.
    NodePtr add(const QString &childName)
    {
        auto c = std::make_shared<FakeFolder>(shared_from_this(), childName, log, owner);
        owner->push_back(c);
        kids[childName] = c;
        return c;
    }
    // Ignores its flag and answers at once. The map yields the children sorted by name, and a
    // child that has already been destroyed is left out, so callers get no null entries.
    NodeList children(bool) override
    {
        NodeList l;
        for (const auto &[n, c] : kids) {
            if (NodePtr kid = c.lock())
                l.push_back(kid);
        }
        return l;
    }
    // Gives null both for a name never added and for a child that has since been destroyed.
    NodePtr childByName(const QString &n) override
    {
        auto it = kids.find(n);
        return it == kids.end() ? nullptr : it->second.lock();
    }
    // Writes down the request and creates nothing, so a later lookup of the new name still fails.
    // Asking "/x" for "new" logs "/x + new", which shows both the chosen parent and the name split
    // from it.
    void mkdir(const QString &newName) override { log->append(path() + u" + "_s + newName); }

    // Weak on purpose: a child owns its parent, and owning pointers in both directions would form
    // a cycle that is never freed.
    std::map<QString, std::weak_ptr<Node>> kids;
    QStringList *log;
    NodeList *owner;
};

// A node with one action that reports what it saw when its button ran.
class ProbeNode : public Node
{
public:
    // The node has no parent and is not part of any listing; it only carries the action. The
    // callback is moved into the stored action and drops the Node argument, so whatever it
    // captures by reference has to live until the button has been clicked.
    explicit ProbeNode(std::function<void()> onClick)
        : Node(nullptr, u"probe"_s)
    {
        actionButtonCallbacks.push_back({u"Probe"_s, false, [cb = std::move(onClick)](Node &) { cb(); }});
    }
};

// Labels in the order of the bar, so comparing the result checks the order of the buttons as well
// as their presence. as_const keeps the loop from detaching the shared list.
QStringList buttonLabels()
{
    QStringList l;
    for (ActionButton *b : std::as_const(Kw::d->ab->buttons))
        l << b->text();
    return l;
}

// A separator becomes "--", which lets an expected list pin down where it stands among the
// entries.
QStringList menuTexts(QMenu *m)
{
    QStringList l;
    for (QAction *a : m->actions())
        l << (a->isSeparator() ? u"--"_s : a->text());
    return l;
}

// selectedRows() gives one index per row, in column 0, so a row counts once however many columns
// it has. Sorting makes the result independent of the click order; expected lists must therefore
// be written in sorted order.
QStringList selectedNames(Panel *p)
{
    QStringList l;
    for (const QModelIndex &i : p->view()->selectionModel()->selectedRows())
        l << i.data().toString();
    l.sort();
    return l;
}

// The complete bar for files in the expected order. Its first six labels are also those of
// folderActions, and they are what a mixed selection keeps.
const QStringList fileActions{u"Copy"_s,  u"Move"_s,       u"Rename"_s,  u"Delete"_s,
                              u"Link"_s,  u"Properties"_s, u"Open..."_s, u"View"_s, u"Edit"_s};
const QStringList folderActions{u"Copy"_s, u"Move"_s,       u"Rename"_s, u"Delete"_s,
                                u"Link"_s, u"Properties"_s, u"Pack"_s};

} // namespace

// The test functions share one main window, its two panels and one temporary folder. init() puts
// the panels back to a known place before each function, but the folder is built once: the status
// checks count on exactly seven entries at its top level, so a test that adds one there has to
// remove it again.
class TestNavigation : public QObject
{
    Q_OBJECT

    Panel *lp = nullptr;
    Panel *rp = nullptr;
    TestDir dir;
    QString base; // virtual path of the fixture folder

    // An empty argument means the fixture folder itself and gives no trailing slash, so data rows
    // can use "" for it: v("") is base, v("alpha") is base + "/alpha".
    QString v(const QString &rel) const { return rel.isEmpty() ? base : base + u'/' + rel; }

    // Runs the event loop until the panel has its children, for ten seconds at most, and gives
    // false on timeout. Called after each step that may start a listing, because rows and paths
    // are only settled afterwards.
    static bool listed(Panel *p)
    {
        return QTest::qWaitFor([p] { return !p->waitingForChildren(); }, 10000);
    }
    // Succeeds only if the panel ends at exactly this path, so a fallback to some other folder
    // counts as failure. The comparison is textual: pass the path without trailing slashes.
    static bool goTo(Panel *p, const QString &path)
    {
        p->setPathByString(path);
        return listed(p) && p->cd()->path() == path;
    }
    static bool row(Panel *p, const QString &name)
    {
        return panelops::rowNamed(p, name) >= 0;
    }
    // Scrolls first, because visualRect() is in viewport coordinates and a row out of view would
    // give a point that cannot be clicked. For a name that is not listed the result lies outside
    // the viewport, so a click there selects nothing by accident.
    static QPoint rowPos(Panel *p, const QString &name)
    {
        const QModelIndex it = panelops::indexNamed(p, name);
        if (!it.isValid())
            return {-1, -1};
        p->view()->scrollTo(it);
        return p->view()->visualRect(it).center();
    }
    // The event goes to the viewport, not to the view: that is the widget of an item view which
    // receives the mouse.
    static void click(Panel *p, const QString &name, Qt::KeyboardModifiers mods = {})
    {
        QTest::mouseClick(p->view()->viewport(), Qt::LeftButton, mods, rowPos(p, name));
    }
    // What a platform delivers for a double-click: press, release, press,
    // double-click, release.
    static void doubleClick(Panel *p, const QString &name, Qt::KeyboardModifiers mods = {})
    {
        // The position is taken once, before the first press, so all five events hit the same
        // point even if the first of them changes the list.
        QWidget *vp = p->view()->viewport();
        const QPoint at = rowPos(p, name);
        QTest::mousePress(vp, Qt::LeftButton, mods, at);
        QTest::mouseRelease(vp, Qt::LeftButton, mods, at);
        QTest::mousePress(vp, Qt::LeftButton, mods, at);
        QTest::mouseDClick(vp, Qt::LeftButton, mods, at);
        QTest::mouseRelease(vp, Qt::LeftButton, mods, at);
    }
    // A pointer already resting on the spot would make no move.
    static void pointAt(Panel *p, const QString &name)
    {
        // rowPos() may scroll the list, so it has to come before the first move. The detour of one
        // pixel stays inside the row, which means no neighbouring row is touched on the way.
        const QPoint at = rowPos(p, name);
        QTest::mouseMove(p->view()->viewport(), at + QPoint(1, 1));
        QTest::mouseMove(p->view()->viewport(), at);
    }
    // The point below the last row: empty space of the list.
    static QPoint emptySpot(Panel *p)
    {
        // Holds only while the rows leave room at the bottom. The seven entries of the fixture do
        // so in a window 900 high; in a long listing this point would hit a row.
        return {10, p->view()->viewport()->height() - 5};
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The panels and the window come from the running application, so it must be fully set up
        // before the first test function.
        lp = Kw::d->lp;
        rp = Kw::d->rp;
        Kw_Gui::MainWindow *mw = Kw::d->g.mw;
        mw->resize(1400, 900);
        mw->activateWindow();
        // Keyboard focus is reported only in the active window; without this the tests that check
        // hasFocus() could not pass.
        QVERIFY(QTest::qWaitForWindowActive(mw));

        QVERIFY(dir.isValid());
        // Link targets are shown by their resolved path; build the fixture
        // path the same way.
        base = u"/Files/Local"_s + QFileInfo(QFile::decodeName(dir.path())).canonicalFilePath();
        // Top level: alpha, beta, other, gamma.txt, delta.txt, pack.zip and toAlpha, the seven of
        // "1/7" in the status line. Changing this set means changing those texts too.
        QVERIFY(dir.createDir("alpha"));
        QVERIFY(dir.createDir("alpha/deep"));
        QVERIFY(dir.createDir("beta"));
        QVERIFY(dir.createDir("other"));
        QVERIFY(dir.createFile("other/x.txt", "x"));
        // The size shows up in the status line: 1500 / 1024 = 1.4648, displayed as "1.46 kB".
        QVERIFY(dir.createFile("gamma.txt", QByteArray(1500, 'g')));
        QVERIFY(dir.createFile("delta.txt", QByteArray(100, 'd')));
        // Not a usable archive; the tests only select it and never unpack it.
        QVERIFY(dir.createFile("pack.zip", "PK"));
        // The link has an absolute target. Opening it is expected to lead to the path of alpha,
        // not to a path through toAlpha.
        QVERIFY(dir.createSymlink(dir.path("alpha"), "toAlpha"));
    }

    void init()
    {
        // Dialogs and menus of earlier tests may have taken the activation.
        Kw::d->g.mw->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Kw::d->g.mw));
        // A failed check leaves its test function at once, possibly between a key press and its
        // release, so modifier states are ended here and not left to the tests. The tree is put
        // right next, since the paths used below exist only under a VfsRoot.
        for (Panel *p : {lp, rp}) {
            p->stopMods();
            // A test may have put a panel into a tree of its own.
            if (!dynamic_cast<VfsRoot *>(p->root().get()))
                p->setPath(std::make_shared<VfsRoot>());
        }
        // The starting point the tests rely on: left at the fixture folder, right at "other",
        // nothing selected. The cast-off selections are cleared last because they can only be
        // judged once the listings are in.
        QVERIFY(goTo(lp, base));
        QVERIFY(goTo(rp, v(u"other"_s)));
        lp->view()->clearSelection();
        rp->view()->clearSelection();
    }

    void cleanupTestCase()
    {
        // Leave no stored state behind for the next run of this program.
        Kw::d->config->settings.clear();
        // Writes the emptied settings to disk now, without waiting for the settings object to do
        // it by itself.
        Kw::d->config->settings.sync();
    }

    // ------------------------------------------------------------ selection

    void selectLeftThenRight()
    {
        // A single click selects, locks refreshing and fills the bar. Only the start and the end
        // of the status text are compared, as the free space between them differs from machine to
        // machine.
        click(lp, u"gamma.txt"_s);
        QCOMPARE(selectedNames(lp), QStringList{u"gamma.txt"_s});
        QVERIFY(lp->refreshLocked());
        QVERIFY(lp->statusLine()->text().startsWith(u"1/7 = 1.46 kB   Free: "_s));
        QVERIFY(lp->statusLine()->text().endsWith(u"(L)"_s));
        QCOMPARE(buttonLabels(), fileActions);

        // The folder "other" holds one file of one byte, hence "1/1 = 1 B". Selecting here empties
        // the selection on the left, so there is one selection for both panels.
        click(rp, u"x.txt"_s);
        QCOMPARE(selectedNames(rp), QStringList{u"x.txt"_s});
        QVERIFY(lp->view()->selectionModel()->selectedRows().isEmpty());
        // The left status line is rewritten for the cleared selection; the
        // lock stays until something lifts it.
        QVERIFY(lp->statusLine()->text().startsWith(u"0/7 = 0 B   Free: "_s));
        QVERIFY(lp->statusLine()->text().endsWith(u"(L)"_s));
        QVERIFY(rp->statusLine()->text().startsWith(u"1/1 = 1 B   Free: "_s));
        QCOMPARE(buttonLabels(), fileActions);

        // Back on the left: the right selection goes, the left one comes.
        click(lp, u"alpha"_s);
        // The same rule in the other direction, now with a folder, so the bar must change from the
        // file actions to the folder actions.
        QVERIFY(rp->view()->selectionModel()->selectedRows().isEmpty());
        QCOMPARE(selectedNames(lp), QStringList{u"alpha"_s});
        QCOMPARE(buttonLabels(), folderActions);
    }

    void clickingEmptySpaceKeepsBarAndLock()
    {
        // A selection has to exist first, so that there is a bar and a lock which the click on
        // empty space could wrongly remove.
        click(lp, u"alpha"_s);
        QCOMPARE(buttonLabels(), folderActions);
        QTest::mouseClick(lp->view()->viewport(), Qt::LeftButton, {}, emptySpot(lp));
        QVERIFY(lp->view()->selectionModel()->selectedRows().isEmpty());
        // Nothing is selected any more, yet the bar still shows the actions of alpha: an emptied
        // selection rewrites the status line but not the buttons.
        QCOMPARE(buttonLabels(), folderActions);
        QVERIFY(lp->refreshLocked());
        QVERIFY(lp->statusLine()->text().startsWith(u"0/7 = 0 B   Free: "_s));
        QVERIFY(lp->statusLine()->text().endsWith(u"(L)"_s));
    }

    // The status adds up the sizes of the selected files; a folder's own
    // entry (4 KiB, say) says nothing of what it holds and counts nothing.
    void barForSelection_data()
    {
        // The names double as the expected result of selectedNames(), so each list must be sorted.
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("folder and file: common actions only")
            << QStringList{u"alpha"_s, u"gamma.txt"_s}
            << QStringList{u"Copy"_s, u"Move"_s, u"Rename"_s, u"Delete"_s, u"Link"_s, u"Properties"_s};
        // The sizes add up over the selection: 100 + 1500 = 1600 bytes here.
        QTest::newRow("two files: all file actions") << QStringList{u"delta.txt"_s, u"gamma.txt"_s} << fileActions;
        QTest::newRow("file and archive: no Unpack") << QStringList{u"gamma.txt"_s, u"pack.zip"_s} << fileActions;
        // Unpack appears only when the archive is the whole selection; in the row before,
        // gamma.txt beside it takes the action away.
        QTest::newRow("archive alone") << QStringList{u"pack.zip"_s} << (fileActions + QStringList{u"Unpack"_s});
        QTest::newRow("two folders") << QStringList{u"alpha"_s, u"beta"_s} << folderActions;
        QTest::newRow("link to a folder and a folder") << QStringList{u"beta"_s, u"toAlpha"_s} << folderActions;
    }
    void barForSelection()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, buttons);
        // The first click is plain and so starts a new selection; the following ones hold Ctrl and
        // add to it.
        click(lp, names.first());
        for (qsizetype i = 1; i < names.size(); ++i)
            click(lp, names.at(i), Qt::ControlModifier);
        QCOMPARE(selectedNames(lp), names);
        QCOMPARE(buttonLabels(), buttons);
        // The expected sum is worked out from the disk. lstat() gives the size of the entry
        // itself, while stat() follows a link to tell whether a folder is behind it. So beta with
        // toAlpha sums to 0, and a link to a folder counts like a folder.
        qint64 sum = 0;
        for (const QString &n : std::as_const(names)) {
            struct stat st {};
            QCOMPARE(::lstat(dir.path(QFile::encodeName(n)).constData(), &st), 0);
            struct stat target {};
            const bool folder = ::stat(dir.path(QFile::encodeName(n)).constData(), &target) == 0 && S_ISDIR(target.st_mode);
            if (!folder)
                sum += st.st_size;
        }
        // The text is included in the failure message through QVERIFY2, as a bare startsWith()
        // would not show what the line really said.
        const QString status = u"%1/7 = %2   Free: "_s.arg(names.size()).arg(size2str(sum));
        QVERIFY2(lp->statusLine()->text().startsWith(status), qPrintable(lp->statusLine()->text()));
    }

    void destinationActionsNeedFileSystemFolder_data()
    {
        QTest::addColumn<QString>("otherPath");
        QTest::addColumn<QStringList>("buttons");
        // Against the full file actions, Copy, Move, Link and Properties are gone; the five that
        // remain need nothing from the other panel.
        const QStringList noDestination{u"Rename"_s, u"Delete"_s, u"Open..."_s, u"View"_s, u"Edit"_s};
        QTest::newRow("other panel at the top level") << u"/"_s << noDestination;
        QTest::newRow("other panel at Files") << u"/Files"_s << noDestination;
        QTest::newRow("other panel at a folder") << u"other"_s << fileActions;
    }
    void destinationActionsNeedFileSystemFolder()
    {
        QFETCH(QString, otherPath);
        QFETCH(QStringList, buttons);
        // A leading slash marks an absolute virtual path, anything else is taken below the
        // fixture. The right panel moves before the click, so the bar is built with that panel
        // already in place.
        QVERIFY(goTo(rp, otherPath.startsWith(u'/') ? otherPath : v(otherPath)));
        click(lp, u"gamma.txt"_s);
        QCOMPARE(buttonLabels(), buttons);
    }

    // The button lifts both locks before its action runs, and a bar rebuilt
    // by the action does not destroy the button under its own click.
    void actionButtonUnlocksAndSurvivesItsClick()
    {
        // Each flag starts at the value that fails the test, so a callback that never runs cannot
        // pass unnoticed.
        bool leftLocked = true, rightLocked = true, aliveDuringClick = false;
        // Becomes null by itself when the button is destroyed, which is how the test tells a
        // living button from a deleted one. The callback captures it by reference because the
        // button does not exist until setActionButtons() has built the bar.
        QPointer<ActionButton> button;
        auto node = std::make_shared<ProbeNode>([&] {
            leftLocked = lp->refreshLocked();
            rightLocked = rp->refreshLocked();
            Kw::d->ab->clearButtons();
            aliveDuringClick = !button.isNull();
        });
        lp->setActionButtons({node});
        QCOMPARE(buttonLabels(), QStringList{u"Probe"_s});
        button = Kw::d->ab->buttons.first();
        // Locked only after the bar is built, so that nothing but the click can account for the
        // locks being gone.
        lp->lockRefresh();
        rp->lockRefresh();
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!leftLocked);
        QVERIFY(!rightLocked);
        QVERIFY(aliveDuringClick);
        // The bar has let go of the button, but the object itself goes only when the event loop
        // runs again, hence the QTRY below.
        QVERIFY(Kw::d->ab->buttons.isEmpty());
        QTRY_VERIFY(button.isNull());
    }

    // ------------------------------------------------------------ opening

    void openRow_data()
    {
        // With Ctrl the left panel stays where it is ("") and the right one moves; without it the
        // right one stays at "other". A file moves neither panel.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("how"); // "double", "right"
        QTest::addColumn<bool>("ctrl");
        QTest::addColumn<QString>("left");  // where each panel ends
        QTest::addColumn<QString>("right"); // ("" = the fixture folder)
        QTest::newRow("double-click folder") << u"alpha"_s << u"double"_s << false << u"alpha"_s << u"other"_s;
        QTest::newRow("right-press folder") << u"alpha"_s << u"right"_s << false << u"alpha"_s << u"other"_s;
        QTest::newRow("Ctrl+double-click folder: other panel")
            << u"alpha"_s << u"double"_s << true << u""_s << u"alpha"_s;
        QTest::newRow("Ctrl+right-press folder: other panel") << u"beta"_s << u"right"_s << true << u""_s << u"beta"_s;
        QTest::newRow("double-click link to folder: its target")
            << u"toAlpha"_s << u"double"_s << false << u"alpha"_s << u"other"_s;
        QTest::newRow("Ctrl+double-click link: target in other panel")
            << u"toAlpha"_s << u"double"_s << true << u""_s << u"alpha"_s;
        QTest::newRow("double-click file stays") << u"gamma.txt"_s << u"double"_s << false << u""_s << u"other"_s;
        QTest::newRow("right-press file stays") << u"gamma.txt"_s << u"right"_s << false << u""_s << u"other"_s;
    }
    void openRow()
    {
        QFETCH(QString, name);
        QFETCH(QString, how);
        QFETCH(bool, ctrl);
        QFETCH(QString, left);
        QFETCH(QString, right);
        // Gives the right panel a selection to lose; the last check of this test expects it gone
        // in every row, also where only the left panel was acted on.
        click(rp, u"x.txt"_s);
        QWidget *vp = lp->view()->viewport();
        const QPoint at = rowPos(lp, name);
        const Qt::KeyboardModifiers mods = ctrl ? Qt::ControlModifier : Qt::NoModifier;
        // The modifier in the mouse events is not enough to mirror a real Ctrl press: the panel
        // has a Ctrl state of its own, seen through controlMod(), so the key events are sent as
        // well. They enclose the mouse events.
        if (ctrl)
            QTest::keyPress(lp->view(), Qt::Key_Control);
        if (how == u"double"_s) {
            doubleClick(lp, name, mods);
        } else {
            QTest::mousePress(vp, Qt::RightButton, mods, at);
            QTest::mouseRelease(vp, Qt::RightButton, mods, at);
        }
        if (ctrl)
            QTest::keyRelease(lp->view(), Qt::Key_Control);
        QVERIFY(!lp->controlMod());
        QVERIFY(listed(lp));
        QVERIFY(listed(rp));
        // Both panels are checked, so opening a folder in the wrong one fails as surely as not
        // opening it.
        QCOMPARE(lp->cd()->path(), v(left));
        QCOMPARE(rp->cd()->path(), v(right));
        QVERIFY(rp->view()->selectionModel()->selectedRows().isEmpty());
    }

    // Releasing Ctrl, or the pointer leaving the list, ends it.
    void ctrlEnds_data()
    {
        QTest::addColumn<bool>("byLeaving");
        QTest::newRow("key released") << false;
        QTest::newRow("pointer leaves") << true;
    }
    void ctrlEnds()
    {
        QFETCH(bool, byLeaving);
        // The pointer must be in the list before Ctrl goes down, or there would be nothing for it
        // to leave.
        pointAt(lp, u"alpha"_s);
        QTest::keyPress(lp->view(), Qt::Key_Control);
        QVERIFY(lp->controlMod());
        // Moving onto the right list makes the pointer leave the left one. No key release is sent
        // in this case, so leaving alone has to end the state.
        if (byLeaving)
            pointAt(rp, u"x.txt"_s);
        else
            QTest::keyRelease(lp->view(), Qt::Key_Control);
        QVERIFY(!lp->controlMod());
        // Proof by effect: a double-click without Ctrl must now open alpha on the left and leave
        // the right panel at "other".
        doubleClick(lp, u"alpha"_s);
        QVERIFY(listed(lp));
        QCOMPARE(lp->cd()->path(), v(u"alpha"_s));
        QCOMPARE(rp->cd()->path(), v(u"other"_s));
    }

    void upButton()
    {
        // Two steps up, from alpha/deep to alpha to the fixture folder. Each goes into the back
        // history like any other move, with the new folder first.
        QVERIFY(goTo(lp, v(u"alpha/deep"_s)));
        QTest::mouseClick(Kw::d->g.mw->ui.left_up, Qt::LeftButton);
        QVERIFY(listed(lp));
        QCOMPARE(lp->cd()->path(), v(u"alpha"_s));
        QCOMPARE(lp->backHistory().first(), v(u"alpha"_s));
        QTest::mouseClick(Kw::d->g.mw->ui.left_up, Qt::LeftButton);
        QVERIFY(listed(lp));
        QCOMPARE(lp->cd()->path(), base);

        QVERIFY(goTo(lp, u"/"_s));
        // At the top there is no parent: the button must neither move the panel nor add a second
        // "/" to the history.
        const QStringList back = lp->backHistory();
        QTest::mouseClick(Kw::d->g.mw->ui.left_up, Qt::LeftButton);
        QCOMPARE(lp->cd()->path(), u"/"_s);
        QCOMPARE(lp->backHistory(), back);
    }

    void backAfterTwoMoves()
    {
        QVERIFY(goTo(lp, v(u"alpha"_s)));
        QVERIFY(goTo(lp, v(u"beta"_s)));
        // The history starts with the folder on show, followed by older ones. Only the front is
        // compared, because entries of earlier tests may follow.
        QCOMPARE(lp->backHistory().mid(0, 3), (QStringList{v(u"beta"_s), v(u"alpha"_s), base}));
        // Back drops the first entry and shows the next: beta, alpha, base becomes alpha, base,
        // and after the second click base is first.
        QTest::mouseClick(Kw::d->g.mw->ui.left_back, Qt::LeftButton);
        QVERIFY(listed(lp));
        QCOMPARE(lp->cd()->path(), v(u"alpha"_s));
        // Back adds nothing; the entry shown stays first.
        QCOMPARE(lp->backHistory().mid(0, 2), (QStringList{v(u"alpha"_s), base}));
        QTest::mouseClick(Kw::d->g.mw->ui.left_back, Qt::LeftButton);
        QVERIFY(listed(lp));
        QCOMPARE(lp->cd()->path(), base);
        QCOMPARE(lp->backHistory().first(), base);
    }

    void backWithOneEntryListsItAgain()
    {
        // With a single entry there is nothing to go back to, so Back keeps it and lists the
        // folder again. The new file serves as evidence: it is missing from the old listing and
        // present in the new one.
        lp->setBackHistory({base});
        QVERIFY(dir.createFile("late.txt"));
        QVERIFY(!row(lp, u"late.txt"_s));
        QTest::mouseClick(Kw::d->g.mw->ui.left_back, Qt::LeftButton);
        QVERIFY(listed(lp));
        QCOMPARE(lp->cd()->path(), base);
        QCOMPARE(lp->backHistory(), QStringList{base});
        QVERIFY(row(lp, u"late.txt"_s));
        // Restores the seven entries that the status checks of other tests count.
        QVERIFY(QFile::remove(QFile::decodeName(dir.path("late.txt"))));
    }

    void backToVanishedFolder()
    {
        // Back aims at "gone", which no longer exists, and the panel is expected at the fixture
        // folder. That folder is both the parent of "gone" and the history entry before it, so the
        // result fits either route.
        QVERIFY(dir.createDir("gone"));
        QVERIFY(goTo(lp, v(u"gone"_s)));
        QVERIFY(goTo(lp, v(u"beta"_s)));
        QVERIFY(QDir(QFile::decodeName(dir.path("gone"))).removeRecursively());
        QTest::mouseClick(Kw::d->g.mw->ui.left_back, Qt::LeftButton);
        QVERIFY(listed(lp));
        QCOMPARE(lp->cd()->path(), base);
    }

    void mirror_data()
    {
        QTest::addColumn<bool>("toRight");
        QTest::newRow("toright: right follows left") << true;
        QTest::newRow("toleft: left follows right") << false;
    }
    void mirror()
    {
        QFETCH(bool, toRight);
        // Puts the panels in different folders, alpha and other, so that following is visible in
        // both directions.
        QVERIFY(goTo(lp, v(u"alpha"_s)));
        Panel *follower = toRight ? rp : lp;
        Panel *leader = toRight ? lp : rp;
        // The casts give both branches of the conditional one common type, which it needs if the
        // two buttons are declared with different classes.
        QAbstractButton *mirror = toRight ? static_cast<QAbstractButton *>(Kw::d->g.mw->ui.toright)
                                          : static_cast<QAbstractButton *>(Kw::d->g.mw->ui.toleft);
        QTest::mouseClick(mirror, Qt::LeftButton);
        QVERIFY(listed(follower));
        QCOMPARE(follower->cd()->path(), leader->cd()->path());
        QCOMPARE(follower->backHistory().first(), leader->cd()->path());
        // Its own node, not the other panel's.
        QVERIFY(follower->cd() != leader->cd());
    }

    // ------------------------------------------------------------ history

    void historyKeepsThirtyMostRecent()
    {
        QVERIFY(dir.createDir("beta/hist"));
        QStringList folders;
        // The padding to two digits names them h00 to h31. They lie below beta, so the top level
        // of the fixture keeps its seven entries.
        for (int i = 0; i < 32; ++i) {
            const QByteArray name = "beta/hist/h" + QByteArray::number(i).rightJustified(2, '0');
            QVERIFY(dir.createDir(name));
            folders << v(QString::fromLatin1(name));
        }
        QVERIFY(goTo(lp, v(u"beta/hist"_s)));
        for (const QString &f : std::as_const(folders))
            QVERIFY(goTo(lp, f));
        // The folders left, most recent first: hist, h00 … h30 are 32; the
        // 31st and 32nd push the oldest two out.
        QStringList expected;
        // The history takes the folder being left, not the one entered. So h31, still on show, is
        // absent, and with hist and h00 pushed out, h30 down to h01 make exactly thirty.
        for (int i = 30; i >= 1; --i)
            expected << folders.at(i);
        QCOMPARE(Kw::d->history, expected);
        QCOMPARE(menuTexts(lp->historyMenu()), expected);
        QCOMPARE(menuTexts(rp->historyMenu()), expected);

        // Leaving a folder that is already listed moves it to the front.
        QVERIFY(goTo(lp, folders.at(5)));  // records h31
        QVERIFY(goTo(lp, folders.at(10))); // records h05 again
        // Recording h31 pushes out h01; recording h05 again only moves it, so the size stays at
        // thirty and h05 is there once.
        QCOMPARE(Kw::d->history.size(), 30);
        QCOMPARE(Kw::d->history.mid(0, 2), (QStringList{folders.at(5), folders.at(31)}));
        QCOMPARE(Kw::d->history.count(folders.at(5)), 1);
        QCOMPARE(menuTexts(rp->historyMenu()), Kw::d->history);

        // Choosing an entry goes there, in the panel whose menu it is.
        QAction *entry = rp->historyMenu()->actions().at(1);
        // Position 1 is h31, right behind h05. The right panel must go there although the left one
        // made all the entries.
        QCOMPARE(entry->text(), folders.at(31));
        entry->trigger();
        QVERIFY(listed(rp));
        QCOMPARE(rp->cd()->path(), folders.at(31));
        QCOMPARE(rp->backHistory().first(), folders.at(31));
    }

    // ------------------------------------------------------------ bookmarks

    void bookmarksAddAndMoveToFront()
    {
        // Starts from an empty list, then has both menus rebuilt to match: changing the list alone
        // does not touch them.
        Kw::d->bookmarks.clear();
        lp->updateBookmarksMenuBoth();
        const auto addHere = [this](const QString &rel) {
            // A failed check in here leaves only the lambda, not the test; the comparisons after
            // the calls then catch the missing bookmark. The action is fetched anew on each call,
            // since adding a bookmark changes the menu.
            QVERIFY(goTo(lp, v(rel)));
            QAction *add = lp->bookmarksMenu()->actions().first();
            QCOMPARE(add->text(), u"Add bookmark"_s);
            add->trigger();
        };
        addHere(u"alpha"_s);
        addHere(u"beta"_s);
        // A new bookmark goes to the end, but adding one that exists moves it to the front: alpha,
        // beta becomes beta, alpha.
        QCOMPARE(Kw::d->bookmarks, (QStringList{v(u"alpha"_s), v(u"beta"_s)}));
        addHere(u"beta"_s);
        QCOMPARE(Kw::d->bookmarks, (QStringList{v(u"beta"_s), v(u"alpha"_s)}));
        const QStringList menu{u"Add bookmark"_s, u"--"_s, v(u"beta"_s), v(u"alpha"_s)};
        QCOMPARE(menuTexts(lp->bookmarksMenu()), menu);
        QCOMPARE(menuTexts(rp->bookmarksMenu()), menu);

        // Saved at once.
        QFile conf(Kw::d->config->settings.fileName());
        // Reads the settings file itself, not the settings object, which would also return values
        // it has not yet written.
        QVERIFY(conf.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(conf.readAll());
        QVERIFY2(text.contains(u"bookmarks="_s + v(u"beta"_s) + u", "_s + v(u"alpha"_s)), qPrintable(text));

        // An entry goes to its path.
        rp->bookmarksMenu()->actions().at(3)->trigger();
        // Entry 3 is alpha: positions 0 and 1 are "Add bookmark" and the separator, 2 is beta. The
        // right panel follows, as the menu is its own.
        QVERIFY(listed(rp));
        QCOMPARE(rp->cd()->path(), v(u"alpha"_s));
    }

    // Right-click in the open menu, "Delete": the entry last highlighted goes.
    void bookmarkDeleteFromContextMenu()
    {
        Kw::d->bookmarks = {v(u"alpha"_s), v(u"beta"_s)};
        lp->updateBookmarksMenuBoth();
        QMenu *menu = lp->bookmarksMenu();
        menu->popup(Kw::d->g.mw->mapToGlobal(QPoint(50, 50)));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        // Highlight "Add bookmark", then the first bookmark, by keyboard.
        QTest::keyClick(menu, Qt::Key_Down);
        // Two presses suffice, as the keyboard passes over the separator between "Add bookmark"
        // and alpha.
        QTest::keyClick(menu, Qt::Key_Down);
        QCOMPARE(lp->bookmarksMenuHoverPath(), std::optional<QString>(v(u"alpha"_s)));
        // Then the pointer rests on "Add bookmark" for the right-click.
        const QPoint onAdd = menu->actionGeometry(menu->actions().first()).center();
        QPoint shownAt;
        // Prepared before the event is sent, because the context menu opens while that event is
        // being handled. Triggering an action from code does not close the menu, so the handler
        // closes it explicitly.
        auto answered = answerPopup<QMenu>([&](QMenu *ctx) {
            QCOMPARE(ctx, lp->bookmarksContextMenu());
            shownAt = ctx->pos();
            QCOMPARE(menuTexts(ctx), QStringList{u"Delete"_s});
            ctx->actions().first()->trigger();
            ctx->close();
        });
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, onAdd, menu->mapToGlobal(onAdd));
        QApplication::sendEvent(menu, &rightClick);
        QVERIFY(*answered);
        QCOMPARE(shownAt, menu->mapToGlobal(onAdd));
        menu->close();
        // alpha is gone although the pointer was on "Add bookmark": the highlighted bookmark
        // decides, not the position of the click.
        QCOMPARE(Kw::d->bookmarks, QStringList{v(u"beta"_s)});
        QCOMPARE(menuTexts(rp->bookmarksMenu()), (QStringList{u"Add bookmark"_s, u"--"_s, v(u"beta"_s)}));
        // The remembered path outlives both the bookmark and the rebuilt menu, so the left panel
        // carries it into later tests.
        QCOMPARE(lp->bookmarksMenuHoverPath(), std::optional<QString>(v(u"alpha"_s)));
    }

    void bookmarkDeleteWithNothingHighlighted()
    {
        // Uses the right panel, since the left one still remembers alpha from the test before.
        // Nothing has highlighted a bookmark in the right menu so far; manyBookmarksInGroups()
        // does, so it has to run after this test.
        Kw::d->bookmarks = {v(u"alpha"_s)};
        rp->updateBookmarksMenuBoth();
        QVERIFY(!rp->bookmarksMenuHoverPath());
        rp->bookmarksContextMenu()->actions().first()->trigger();
        QCOMPARE(Kw::d->bookmarks, QStringList{v(u"alpha"_s)});
    }

    // Very many bookmarks: the first 400 are entries of the menu, the rest
    // come 400 at a time in submenus filled when opened, so building the
    // menus (at every start) stays quick; each still leads to its folder.
    void manyBookmarksInGroups()
    {
        // All but one of the paths lead nowhere. The real one, at index 401, is the second entry
        // of the first group, which puts the submenus to the test and not just the top level.
        QStringList marks;
        for (int i = 0; i < 50000; ++i)
            marks << u"/Files/Local/no/such/place%1"_s.arg(i);
        marks[401] = v(u"alpha"_s);
        Kw::d->bookmarks = marks;
        lp->updateBookmarksMenuBoth();
        const QList<QAction *> top = rp->bookmarksMenu()->actions();
        // The two fixed items, 400 direct entries, and (50000 - 400) / 400 = 124 groups. Index i
        // of the list is therefore at position i + 2, up to marks[399] at 401, and the first group
        // follows at 402.
        QCOMPARE(top.size(), 2 + 400 + 124);
        QCOMPARE(top.at(2)->text(), marks[0]);
        QCOMPARE(top.at(401)->text(), marks[399]);
        QCOMPARE(top.at(402)->text(), u"Bookmarks 401 to 800"_s);
        QCOMPARE(top.last()->text(), u"Bookmarks 49601 to 50000"_s);
        QMenu *group = top.at(402)->menu();
        QVERIFY(group);
        QVERIFY(group->isEmpty());
        // Emitting the signal by hand fills the group without showing a menu on screen.
        Q_EMIT group->aboutToShow();
        QCOMPARE(group->actions().size(), 400);
        // The titles count from 1 and the list from 0: "Bookmarks 401 to 800" begins with
        // marks[400].
        QCOMPARE(group->actions().at(0)->text(), marks[400]);
        group->actions().at(1)->hover();
        QCOMPARE(rp->bookmarksMenuHoverPath(), std::optional<QString>(v(u"alpha"_s)));
        group->actions().at(1)->trigger();
        QVERIFY(listed(rp));
        QCOMPARE(rp->cd()->path(), v(u"alpha"_s));
        // A change makes the menus anew, groups and all.
        Kw::d->bookmarks = {v(u"beta"_s)};
        lp->updateBookmarksMenuBoth();
        QCOMPARE(menuTexts(rp->bookmarksMenu()), (QStringList{u"Add bookmark"_s, u"--"_s, v(u"beta"_s)}));
        // Counts child objects, not menu entries: groups that are merely taken off the menu would
        // pile up with every rebuild. It is a QTRY because they may be destroyed only once the
        // event loop runs.
        QTRY_VERIFY(rp->bookmarksMenu()->findChildren<QMenu *>(Qt::FindDirectChildrenOnly).isEmpty());
        Kw::d->bookmarks.clear();
        lp->updateBookmarksMenuBoth();
    }

    // ------------------------------------------------------------ path entry

    void pathEntry_data()
    {
        QTest::addColumn<QString>("typed"); // relative to the fixture, or absolute
        QTest::addColumn<QString>("expected");
        // Trailing slashes and blanks are dropped in any mixture, yet the root, which consists of
        // nothing but a slash, must come through as "/".
        QTest::newRow("plain") << u"alpha"_s << u"alpha"_s;
        QTest::newRow("trailing slash and space") << u"alpha/ "_s << u"alpha"_s;
        QTest::newRow("slashes and spaces mixed") << u"alpha/deep// / "_s << u"alpha/deep"_s;
        QTest::newRow("the root") << u"/"_s << u"/"_s;
        QTest::newRow("a top-level folder") << u"/Files "_s << u"/Files"_s;
    }
    void pathEntry()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        const QString text = typed.startsWith(u'/') ? typed : v(typed);
        const QString want = expected.startsWith(u'/') ? expected : v(expected);
        // Both locks are set so that the end of the test can show that Return lifts them in both
        // panels.
        lp->lockRefresh();
        rp->lockRefresh();
        // An existing path offers nothing.
        auto offered = answerModal<QInputDialog>([](QInputDialog *dlg) { dlg->reject(); });
        // Selects the old path so that the typed text replaces it. The entry must afterwards show
        // the cleaned path, not what was typed.
        lp->pathEntry()->selectAll();
        QTest::keyClicks(lp->pathEntry(), text);
        QTest::keyClick(lp->pathEntry(), Qt::Key_Return);
        QVERIFY(!*offered);
        QVERIFY(listed(lp));
        QCOMPARE(lp->cd()->path(), want);
        QCOMPARE(lp->pathEntry()->text(), want);
        QCOMPARE(lp->backHistory().first(), want);
        QVERIFY(!lp->refreshLocked());
        QVERIFY(!rp->refreshLocked());
    }

    void pathEntryCreateOffer_data()
    {
        // For answer and warning, null and empty differ: a null answer cancels the dialog, an
        // empty one is accepted as it stands, and a null warning means that no warning box is
        // expected.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("prefill");
        QTest::addColumn<QString>("answer"); // null: Cancel
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QStringList>("created");
        QTest::addColumn<QString>("entryAfter");
        QTest::newRow("Cancel") << u"/x/new"_s << u"/x/new"_s << QString() << QString() << QStringList()
                                << u"/x"_s;
        QTest::newRow("empty answer") << u"/x/new"_s << u"/x/new"_s << u""_s << QString() << QStringList()
                                      << u"/x"_s;
        // The blanks and the slash are gone from the offer and from the request, but the path
        // entry keeps the text exactly as typed. Where nothing is created it goes back to "/x".
        QTest::newRow("create, trailing blanks dropped")
            << u"/x/new/ "_s << u"/x/new"_s << u"/x/new"_s << QString() << QStringList{u"/x + new"_s}
            << u"/x/new/ "_s;
        QTest::newRow("create where the answer says") << u"/x/new"_s << u"/x/new"_s << u"/x/y/other"_s << QString()
                                                      << QStringList{u"/x/y + other"_s} << u"/x/new"_s;
        // The answer is split at its last slash: "/nope/deeper" is looked up as the parent and
        // "new" is the name. An answer without a slash, as in the next row, leaves the parent
        // empty.
        QTest::newRow("missing parent: five-line warning")
            << u"/x/new"_s << u"/x/new"_s << u"/nope/deeper/new"_s
            << u"Could not find the parent directory\n\"/nope/deeper\"\nto create directory\n\"new\"\nin."_s
            << QStringList() << u"/x"_s;
        QTest::newRow("answer names no parent")
            << u"/x/new"_s << u"/x/new"_s << u"new"_s
            << u"Could not find the parent directory\n\"\"\nto create directory\n\"new\"\nin."_s << QStringList()
            << u"/x"_s;
    }
    void pathEntryCreateOffer()
    {
        QFETCH(QString, typed);
        QFETCH(QString, prefill);
        QFETCH(QString, answer);
        QFETCH(QString, warning);
        QFETCH(QStringList, created);
        QFETCH(QString, entryAfter);

        // The tree is root, "/x" and "/x/y", with no "/nope". It stands in for the real one so
        // that no folder is created on disk; init() gives the panel a VfsRoot again before the
        // next test.
        QStringList mkdirs;
        NodeList tree;
        auto root = std::make_shared<FakeFolder>(nullptr, u"/"_s, &mkdirs, &tree);
        NodePtr x = root->add(u"x"_s);
        static_cast<FakeFolder &>(*x).add(u"y"_s);
        lp->setPath(x);
        QVERIFY(listed(lp));
        QCOMPARE(lp->pathEntry()->text(), u"/x"_s);

        QString title, label, shownPrefill, warnTitle, warnText;
        std::shared_ptr<bool> warned;
        // The handlers must be in place before Return is pressed, because the dialog is modal and
        // the key event does not come back until it is answered. The one for the warning is set up
        // inside, before the first dialog closes, since the box follows from the answer.
        auto asked = answerModal<QInputDialog>([&](QInputDialog *dlg) {
            title = dlg->windowTitle();
            label = dlg->labelText();
            shownPrefill = dlg->textValue();
            if (!warning.isNull()) {
                warned = answerModal<QMessageBox>([&](QMessageBox *box) {
                    warnTitle = box->windowTitle();
                    warnText = box->text();
                    box->accept();
                });
            }
            if (answer.isNull()) {
                dlg->reject();
            } else {
                dlg->setTextValue(answer);
                dlg->accept();
            }
        });
        lp->pathEntry()->selectAll();
        QTest::keyClicks(lp->pathEntry(), typed);
        QTest::keyClick(lp->pathEntry(), Qt::Key_Return);
        QVERIFY(*asked);
        QCOMPARE(title, u"Create directory?"_s);
        // The padding of 126 blanks is part of the label and is compared exactly.
        QCOMPARE(label, u"Could not find this directory. Do you want to create it?"_s + QString(126, u' '));
        QCOMPARE(shownPrefill, prefill);
        if (!warning.isNull()) {
            // `warned` stays null if its handler was never set up, so the pointer is tested before
            // the flag it points to.
            QVERIFY(warned && *warned);
            QCOMPARE(warnTitle, u"Could not find parent directory"_s);
            QCOMPARE(warnText, warning);
        }
        // Compares the whole log, so an unwanted request fails the rows that expect none. The
        // panel must still be on the very node x, whatever was answered.
        QCOMPARE(mkdirs, created);
        QVERIFY(listed(lp));
        QCOMPARE(lp->cd(), x);
        QCOMPARE(lp->pathEntry()->text(), entryAfter);
    }

    // ------------------------------------------------------------ pointer and keys

    // The keyboard stays where a click or a key put it: the pointer passing
    // over the other list does not take it.
    void focusStaysWhenPointerMoves()
    {
        lp->view()->setFocus();
        QTRY_VERIFY(lp->view()->hasFocus());
        pointAt(rp, u"x.txt"_s);
        QVERIFY(lp->view()->hasFocus());
        const QModelIndex before = lp->view()->currentIndex();
        // The key goes to whichever widget has the focus, as it would from a real keyboard, and
        // not straight to the left view. A focus taken by the other list would leave the left row
        // unchanged and fail the test.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QVERIFY(lp->view()->currentIndex() != before);
    }

    void altProbe_data()
    {
        QTest::addColumn<QString>("end"); // "release", "leave"
        QTest::addColumn<bool>("repeatedPress");
        QTest::newRow("Alt released") << u"release"_s << false;
        QTest::newRow("pointer leaves the list") << u"leave"_s << false;
        QTest::newRow("Alt press repeats while held") << u"release"_s << true;
    }
    void altProbe()
    {
        QFETCH(QString, end);
        QFETCH(bool, repeatedPress);
        // Keeps the node itself, not just its path: when the probe ends the right panel must get
        // this same object back, not a fresh one for the same folder.
        const NodePtr before = rp->cd();
        // The pointer is already on alpha when Alt goes down, so the press alone has to show alpha
        // in the other panel, without any further move.
        pointAt(lp, u"alpha"_s);
        QTest::keyPress(lp->view(), Qt::Key_Alt);
        QVERIFY(lp->hovering());
        QVERIFY(listed(rp));
        QCOMPARE(rp->cd()->path(), v(u"alpha"_s));

        pointAt(lp, u"beta"_s);
        QVERIFY(listed(rp));
        QCOMPARE(rp->cd()->path(), v(u"beta"_s));
        if (repeatedPress) {
            // The last argument marks the event as an auto-repeat. Taken for a new press, it could
            // make beta, the folder being probed, the one to return to, and the final checks for
            // "other" would fail.
            QKeyEvent again(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier, QString(), true);
            QApplication::sendEvent(lp->view(), &again);
        }

        // A file without a preview leaves the other panel as it is.
        pointAt(lp, u"gamma.txt"_s);
        QCOMPARE(rp->cd()->path(), v(u"beta"_s));
        // A link to a folder shows its target.
        pointAt(lp, u"toAlpha"_s);
        QVERIFY(listed(rp));
        QCOMPARE(rp->cd()->path(), v(u"alpha"_s));

        // The right panel shows alpha at this point, by way of the link, so "deep" is a row there
        // to move onto. Alt stays down in this case.
        if (end == u"leave"_s)
            pointAt(rp, u"deep"_s);
        else
            QTest::keyRelease(lp->view(), Qt::Key_Alt);
        QVERIFY(!lp->hovering());
        // The remembered folder must be released with the mode, or the next probe might start from
        // a stale one.
        QVERIFY(!lp->hoverOldOppositeFolder());
        QVERIFY(listed(rp));
        QCOMPARE(rp->cd(), before);
        QCOMPARE(rp->cd()->path(), v(u"other"_s));
        QVERIFY(row(rp, u"x.txt"_s));
    }

    // Alt probes the list under the pointer, though the keyboard is in the
    // other one; releasing Alt there ends it.
    void altProbesListUnderPointer()
    {
        // The right panel needs a folder row to probe, and "other" holds only a file. Both panels
        // are now at the fixture folder, so the left one can be seen changing to alpha and back.
        QVERIFY(goTo(rp, base));
        lp->view()->setFocus();
        QTRY_VERIFY(lp->view()->hasFocus());
        pointAt(rp, u"alpha"_s);
        // The key goes to the left view, which has the focus, while the probing starts in the
        // right one under the pointer. The left panel serves as the display and still keeps the
        // focus.
        QTest::keyPress(lp->view(), Qt::Key_Alt);
        QVERIFY(rp->hovering());
        QVERIFY(!lp->hovering());
        QVERIFY(listed(lp));
        QCOMPARE(lp->cd()->path(), v(u"alpha"_s));
        QVERIFY(lp->view()->hasFocus());
        QTest::keyRelease(lp->view(), Qt::Key_Alt);
        QVERIFY(!rp->hovering());
        QVERIFY(listed(lp));
        QCOMPARE(lp->cd()->path(), base);
    }

    // Staying on one row probes it once: moving within it re-lists nothing.
    void altProbeOncePerRow()
    {
        pointAt(lp, u"alpha"_s);
        QTest::keyPress(lp->view(), Qt::Key_Alt);
        QVERIFY(listed(rp));
        const NodePtr shown = rp->cd();
        // Three pixels to the side is a real move, but within the same row.
        QTest::mouseMove(lp->view()->viewport(), rowPos(lp, u"alpha"_s) + QPoint(3, 0));
        QCOMPARE(rp->cd(), shown);
        // Checked straight after the move, with no event loop in between in which a renewed
        // listing could start and finish unseen.
        QVERIFY(!rp->waitingForChildren());
        QTest::keyRelease(lp->view(), Qt::Key_Alt);
        QVERIFY(listed(rp));
        QCOMPARE(rp->cd()->path(), v(u"other"_s));
    }
};

// The include after it brings in the generated meta-object code, needed here because a class with
// Q_OBJECT is declared in a source file, not a header. It has to follow the class.
OW_APP_TEST_MAIN(TestNavigation)
#include "tst_navigation.moc"
