// The find window and its worker, through the real window and panels:
// what a search finds in real folders, stopping, hiding and showing the
// window during a search, jumping to a hit, link loops, very deep trees,
// names that are not valid UTF-8, other file systems and the system's own
// trees, a folder that stops answering, and the width of the window.
#include "panel/Kw_ListView.h"
#include "testutil/panelops.h"
#include "testutil/stallfs.h"
#include "testutil/testapp.h"
#include "testutil/testdir.h"
#include "testutil/testnodes.h"

#include "app/Kw_Gui.h"
#include "find/Kw_Find.h"
#include "panel/Kw_Panel.h"
#include "panel/Kw_PanelModel.h"
#include "settings/Kw_Config.h"
#include "vfs/vfs_fs.h"
#include "vfs/vfs_root.h"

#include <QFile>
#include <QHeaderView>
#include <QScreen>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <future>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using panelops::lp;
using panelops::rp;

namespace {

Kw_Find::Find *finder()
{
    return Kw::d->find;
}

Ui_Find &ui()
{
    return Kw::d->g.find->ui;
}

const QString idleText = u"Search engine: Idle"_s;

bool waitIdle(int timeoutMs = 20000)
{
    return QTest::qWaitFor([] { return ui().start->isEnabled() && ui().status->text() == idleText; }, timeoutMs);
}

// Shows the window for a panel and runs one search to its end.
bool search(Panel *p, const QString &text, bool recursive = true, bool acrossFileSystems = false)
{
    finder()->show(p);
    ui().input->setText(text);
    ui().recursive->setChecked(recursive);
    finder()->acrossFileSystems->setChecked(acrossFileSystems);
    ui().start->click();
    return waitIdle();
}

// The rows of folders the search skipped, as "path: reason" below `root`.
QStringList skippedRows(const QByteArray &root)
{
    QStringList rows;
    const Kw_Find::HitModel *m = finder()->hits;
    for (int r = 0; r < m->skippedCount(); ++r) {
        const auto *fs = dynamic_cast<const Fs *>(m->kw_node(r).get());
        const QString text = m->text(r);
        const qsizetype at = text.indexOf(u"  (skipped: "_s);
        rows << QFile::decodeName(fs ? fs->fspath().mid(root.size() + 1) : QByteArray("?")) + u": "_s
                    + text.mid(at + 12).chopped(1);
    }
    return rows;
}

// A bind mount for one test, undone however it ends.
struct BindMount
{
    bool mount(const QByteArray &from, const QByteArray &to)
    {
        if (::mount(from.constData(), to.constData(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        at = to;
        return true;
    }
    ~BindMount()
    {
        if (!at.isEmpty())
            ::umount2(at.constData(), MNT_DETACH);
    }
    QByteArray at;
};

// The hits' file-system paths below `root`, in the list's order.
QList<QByteArray> hitPaths(const QByteArray &root)
{
    QList<QByteArray> paths;
    const Kw_Find::HitModel *m = finder()->hits;
    for (int r = 0; r < m->rowCount(); ++r) {
        const auto *fs = dynamic_cast<const Fs *>(m->kw_node(r).get());
        paths << (fs ? fs->fspath().mid(root.size() + 1) : QByteArray("?"));
    }
    return paths;
}

QList<QByteArray> sorted(QList<QByteArray> l)
{
    std::sort(l.begin(), l.end());
    return l;
}

QStringList hitTexts()
{
    QStringList l;
    for (int r = 0; r < finder()->hits->rowCount(); ++r)
        l << finder()->hits->text(r);
    return l;
}

QString vpath(const QByteArray &fspath)
{
    return u"/Files/Local"_s + QFile::decodeName(fspath);
}

QString heading(const QString &folder)
{
    return u"Find in "_s + folder + u"\nEnter part of object name to search for."_s;
}

struct HiddenShown
{
    explicit HiddenShown(bool on)
        : old(Kw::d->config->showHidden.load())
    {
        Kw::d->config->showHidden = on ? 2 : 0;
    }
    ~HiddenShown() { Kw::d->config->showHidden = old; }
    int old;
};

// Presses a hit row with the mouse, as the user does.
void pressRow(int row)
{
    ListView *view = ui().hitlist;
    if (!QTest::qWaitForWindowExposed(view->window()))
        qWarning("find window not exposed");
    const QModelIndex index = view->model()->index(row, 0);
    view->scrollTo(index);
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
}

QString currentRowName(Panel *p)
{
    const QModelIndex current = p->view()->currentIndex();
    return current.isValid() ? current.siblingAtColumn(0).data().toString() : QString();
}

// A folder of test nodes whose synchronous listing (the one the find
// worker makes) may be held up until the test opens its gate.
class SearchFolder : public TestFolder
{
public:
    SearchFolder(NodePtr parent, const QString &name, Factory make, std::shared_future<void> gate = {})
        : TestFolder(std::move(parent), name, std::move(make))
        , gate(std::move(gate))
    {
    }
    NodeList children(bool async) override
    {
        if (async)
            return TestFolder::children(true);
        if (gate.valid())
            gate.wait();
        return make ? make(shared_from_this()) : NodeList{};
    }
    std::shared_future<void> gate;
};

// A virtual tree "/t" holding a1, gate (holding g1 and g2) and a2, where
// the worker waits at "gate" until the gate is opened. Both panels show
// "/t" from the same root, so a hit's path leads either of them there.
struct GatedTree
{
    GatedTree()
    {
        std::shared_future<void> wait = opened.get_future().share();
        auto gateKids = leaves({u"g1"_s, u"g2"_s});
        auto tKids = [wait, gateKids](const NodePtr &self) {
            return NodeList{std::make_shared<TestLeaf>(self, u"a1"_s),
                            std::make_shared<SearchFolder>(self, u"gate"_s, gateKids, wait),
                            std::make_shared<TestLeaf>(self, u"a2"_s)};
        };
        root = std::make_shared<SearchFolder>(nullptr, u"/"_s, [tKids](const NodePtr &self) {
            return NodeList{std::make_shared<SearchFolder>(self, u"t"_s, tKids)};
        });
        lp()->setPath(root->childByName(u"t"_s));
        rp()->setPath(root->childByName(u"t"_s));
    }
    // Never leaves the worker waiting, whatever the test did, and gives the
    // panels their own roots back.
    ~GatedTree()
    {
        open();
        lp()->setPath(std::make_shared<VfsRoot>());
        rp()->setPath(std::make_shared<VfsRoot>());
    }
    void open()
    {
        if (!isOpen) {
            isOpen = true;
            opened.set_value();
        }
    }

    std::promise<void> opened;
    bool isOpen = false;
    NodePtr root;
};

// A chain of `depth` folders named d, made and removed relative to the
// folder above, since its full paths are longer than any path the system
// takes.
bool makeChain(const QByteArray &at, int depth)
{
    int fd = ::open(at.constData(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth && fd >= 0; ++i) {
        if (::mkdirat(fd, "d", 0755) != 0) {
            ::close(fd);
            return false;
        }
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

void removeChain(const QByteArray &at)
{
    const int fd = ::open(at.constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    // Lift d/d up beside d, drop the emptied d, and call the lifted one d.
    while (::renameat(fd, "d/d", fd, "lifted") == 0) {
        ::unlinkat(fd, "d", AT_REMOVEDIR);
        ::renameat(fd, "lifted", fd, "d");
    }
    ::unlinkat(fd, "d", AT_REMOVEDIR);
    ::close(fd);
}

// The entries below `root` as a walk meets them: depth first, each
// folder's entries in the order the folder lists them, hidden ones left
// out, a folder before what it holds; paths relative to `root`.
QList<QByteArray> walkOrder(const QByteArray &root, const QByteArray &below = {})
{
    QList<QByteArray> order;
    DIR *dir = ::opendir((below.isEmpty() ? root : root + '/' + below).constData());
    if (!dir)
        return order;
    while (const dirent *e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const QByteArray rel = below.isEmpty() ? QByteArray(e->d_name) : below + '/' + e->d_name;
        order << rel;
        if (e->d_type == DT_DIR)
            order << walkOrder(root, rel);
    }
    ::closedir(dir);
    return order;
}

} // namespace

class TestFind : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // As built, before any test touched it.
        QVERIFY(ui().recursive->isChecked());
        QVERIFY(ui().hitlist->header()->isHidden());
        QCOMPARE(ui().status->text(), idleText);
        QCOMPARE(ui().currentSearch->text(), u"Searching: "_s);
        QVERIFY(ui().start->isEnabled());
        QVERIFY(!ui().stop->isEnabled());
        QCOMPARE(ui().hitlist->model()->columnCount(), 1);
        QCOMPARE(finder()->hits->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), u"Object"_s);
        QVERIFY(!Kw::d->g.find->isVisible());
    }

    void cleanup()
    {
        finder()->close();
        QVERIFY(waitIdle());
    }

    void findButtonsOpenTheWindowForTheirPanel()
    {
        TestDir d;
        QVERIFY(d.createFile("x"));
        QVERIFY(panelops::showFolder(rp(), d.path()));
        ui().input->setText(u"left over"_s);
        Kw::d->g.mw->ui.right_find->click();
        QVERIFY(Kw::d->g.find->isVisible());
        QCOMPARE(Kw::d->g.find->windowTitle(), u"Find"_s);
        QCOMPARE(finder()->panel.data(), rp());
        QCOMPARE(ui().heading->text(), heading(vpath(d.path())));
        QVERIFY(ui().input->text().isEmpty());
        lp()->setPathByString(u"/Files"_s);
        Kw::d->g.mw->ui.left_find->click();
        QCOMPARE(finder()->panel.data(), lp());
        QCOMPARE(ui().heading->text(), heading(u"/Files"_s));
    }

    void findsByPartOfName_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("recursive");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QList<QByteArray>>("expected");

        const QList<QByteArray> shown{"Alpha.txt", "alpha2.txt", "beta", "beta/alphabet.c", "beta/gamma",
                                      "beta/gamma/ALPHA"};
        QTest::newRow("empty text: every entry a listing shows") << QString() << true << false << shown;
        QTest::newRow("case-sensitive") << u"alpha"_s << true << false
                                        << QList<QByteArray>{"alpha2.txt", "beta/alphabet.c"};
        QTest::newRow("capitals") << u"ALPHA"_s << true << false << QList<QByteArray>{"beta/gamma/ALPHA"};
        QTest::newRow("not recursive") << u"alpha"_s << false << false << QList<QByteArray>{"alpha2.txt"};
        QTest::newRow("not recursive, empty text")
            << QString() << false << false << QList<QByteArray>{"Alpha.txt", "alpha2.txt", "beta"};
        QTest::newRow("hidden shown") << u"alpha"_s << true << true
                                      << QList<QByteArray>{".hid/alpha_in_hidden", "alpha2.txt", "beta/.alphahidden",
                                                           "beta/alphabet.c"};
        QTest::newRow("hidden shown, empty text")
            << QString() << true << true
            << QList<QByteArray>{".hid", ".hid/alpha_in_hidden", "Alpha.txt", "alpha2.txt", "beta", "beta/.alphahidden",
                                 "beta/alphabet.c", "beta/gamma", "beta/gamma/ALPHA"};
        QTest::newRow("no match") << u"zeta"_s << true << true << QList<QByteArray>{};
    }

    void findsByPartOfName()
    {
        QFETCH(QString, text);
        QFETCH(bool, recursive);
        QFETCH(bool, hidden);
        QFETCH(QList<QByteArray>, expected);

        TestDir d;
        QVERIFY(d.createFile("Alpha.txt"));
        QVERIFY(d.createFile("alpha2.txt"));
        QVERIFY(d.createDir("beta"));
        QVERIFY(d.createFile("beta/alphabet.c"));
        QVERIFY(d.createFile("beta/.alphahidden"));
        QVERIFY(d.createDir("beta/gamma"));
        QVERIFY(d.createFile("beta/gamma/ALPHA"));
        QVERIFY(d.createDir(".hid"));
        QVERIFY(d.createFile(".hid/alpha_in_hidden"));
        HiddenShown option(hidden);
        QVERIFY(panelops::showFolder(lp(), d.path()));

        QVERIFY(search(lp(), text, recursive));
        const QList<QByteArray> found = hitPaths(d.path());
        QCOMPARE(sorted(found), expected);
        QCOMPARE(hitTexts().size(), found.size());
        for (qsizetype i = 0; i < found.size(); ++i)
            QCOMPARE(hitTexts()[i], vpath(d.path(found[i])));
        // Newest first, and a folder is tested before what it holds: every
        // hit's folder, when a hit itself, is further down the list.
        for (qsizetype i = 0; i < found.size(); ++i) {
            const qsizetype slash = found[i].lastIndexOf('/');
            if (slash > 0 && found.contains(found[i].left(slash)))
                QVERIFY2(found.indexOf(found[i].left(slash)) > i, found[i].constData());
        }
        QCOMPARE(ui().status->text(), idleText);
        QCOMPARE(ui().currentSearch->text(), u"Searching: "_s);
        QVERIFY(!ui().stop->isEnabled());
    }

    // Other threads list folders ahead of the walk; the hits still come in
    // the walk's own order, whatever the threads' timing (three rounds).
    void hitsComeInTheWalksOrder_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("every entry") << QByteArray();
        QTest::newRow("files of one name") << QByteArray("c1");
        QTest::newRow("folders of one name") << QByteArray("b3");
    }

    void hitsComeInTheWalksOrder()
    {
        QFETCH(QByteArray, text);
        TestDir d;
        for (int a = 0; a < 4; ++a) {
            const QByteArray pa = "a" + QByteArray::number(a);
            QVERIFY(d.createDir(pa) && d.createFile(pa + "/f") && d.createDir(pa + "/empty"));
            for (int b = 0; b < 5; ++b) {
                const QByteArray pb = pa + "/b" + QByteArray::number(b);
                QVERIFY(d.createDir(pb));
                for (int c = 0; c < 6; ++c)
                    QVERIFY(d.createFile(pb + "/c" + QByteArray::number(c)));
            }
        }
        QVERIFY(d.createFile("last"));
        QList<QByteArray> expected;
        for (const QByteArray &path : walkOrder(d.path()))
            if (path.mid(path.lastIndexOf('/') + 1).contains(text))
                expected << path;
        QVERIFY(expected.size() >= 4);
        QVERIFY(panelops::showFolder(lp(), d.path()));
        for (int round = 0; round < 3; ++round) {
            QVERIFY(search(lp(), QString::fromLatin1(text)));
            QList<QByteArray> found = hitPaths(d.path());
            std::reverse(found.begin(), found.end());
            QCOMPARE(found, expected);
        }
    }

    void findsThroughLinksAndNamesBeyondAscii_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<QByteArray>>("expected");

        QTest::newRow("accent in the text") << u"\u00e9"_s << QList<QByteArray>{"caf\xc3\xa9"};
        QTest::newRow("other accent, one level down")
            << u"\u00e8"_s << QList<QByteArray>{"caf\xc3\xa9/cr\xc3\xa8me.txt"};
        QTest::newRow("plain text in an accented name") << u"caf"_s << QList<QByteArray>{"caf\xc3\xa9"};
        QTest::newRow("through a link to a folder that is no hit")
            << u"x.txt"_s << QList<QByteArray>{"plain/x.txt", "toPlain/x.txt"};
        QTest::newRow("links to a file, a folder and nowhere")
            << u"to"_s << QList<QByteArray>{"toFile", "toNowhere", "toPlain"};
        QTest::newRow("empty text")
            << QString()
            << QList<QByteArray>{"caf\xc3\xa9", "caf\xc3\xa9/cr\xc3\xa8me.txt", "plain", "plain/x.txt", "toFile",
                                 "toNowhere", "toPlain", "toPlain/x.txt"};
    }

    void findsThroughLinksAndNamesBeyondAscii()
    {
        QFETCH(QString, text);
        QFETCH(QList<QByteArray>, expected);

        TestDir d;
        QVERIFY(d.createDir("caf\xc3\xa9"));
        QVERIFY(d.createFile("caf\xc3\xa9/cr\xc3\xa8me.txt"));
        QVERIFY(d.createDir("plain"));
        QVERIFY(d.createFile("plain/x.txt"));
        QVERIFY(d.createSymlink("plain", "toPlain"));
        QVERIFY(d.createSymlink("plain/x.txt", "toFile"));
        QVERIFY(d.createSymlink("nowhere", "toNowhere"));
        QVERIFY(panelops::showFolder(lp(), d.path()));

        QVERIFY(search(lp(), text));
        QCOMPARE(sorted(hitPaths(d.path())), expected);
    }

    void stopEndsTheSearchBeforeTheNextEntry()
    {
        GatedTree tree;
        finder()->show(lp());
        ui().recursive->setChecked(true);
        ui().start->click();
        // a1 and gate are found; the worker then waits inside gate.
        QTRY_COMPARE(hitTexts(), (QStringList{u"/t/gate"_s, u"/t/a1"_s}));
        QTRY_COMPARE(ui().status->text(), u"Search engine: Running"_s);
        QVERIFY(ui().stop->isEnabled());
        QVERIFY(!ui().start->isEnabled());
        QTRY_COMPARE(ui().currentSearch->text(), u"Searching: /t/gate"_s);

        ui().stop->click();
        tree.open();
        QVERIFY(waitIdle());
        QCOMPARE(ui().currentSearch->text(), u"Searching: "_s);
        QVERIFY(!ui().stop->isEnabled());
        // Idle comes after the last hit: g1, g2 and a2 were never tested.
        QCOMPARE(hitTexts(), (QStringList{u"/t/gate"_s, u"/t/a1"_s}));

        // The next search starts with the stop cleared.
        ui().start->click();
        QVERIFY(waitIdle());
        QCOMPARE(hitTexts(),
                 (QStringList{u"/t/a2"_s, u"/t/gate/g2"_s, u"/t/gate/g1"_s, u"/t/gate"_s, u"/t/a1"_s}));
    }

    // Nobody sees the hits of a hidden window: Escape and the title bar's
    // close end its search as Close does.
    void hidingTheWindowStopsTheSearch_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Escape") << true;
        QTest::newRow("title-bar close") << false;
    }

    void hidingTheWindowStopsTheSearch()
    {
        QFETCH(bool, escape);
        GatedTree tree;
        finder()->show(lp());
        QVERIFY(QTest::qWaitForWindowExposed(Kw::d->g.find));
        ui().recursive->setChecked(true);
        ui().start->click();
        QTRY_COMPARE(hitTexts().size(), 2);
        if (escape)
            QTest::keyClick(ui().input, Qt::Key_Escape);
        else
            Kw::d->g.find->close();
        QTRY_VERIFY(!Kw::d->g.find->isVisible());
        tree.open();
        QVERIFY(waitIdle());
        QCOMPARE(hitTexts(), (QStringList{u"/t/gate"_s, u"/t/a1"_s}));
    }

    void closeStopsAndTheNextSearchRuns()
    {
        GatedTree tree;
        finder()->show(lp());
        ui().recursive->setChecked(true);
        ui().start->click();
        QTRY_COMPARE(hitTexts().size(), 2);
        ui().recursive->setChecked(false);
        ui().close->click();
        QVERIFY(!Kw::d->g.find->isVisible());
        tree.open();
        QVERIFY(waitIdle());
        QCOMPARE(hitTexts().size(), 2);

        // Close while idle, then Show and Start: a normal search, with the
        // check box as it was left.
        ui().close->click();
        finder()->show(lp());
        QVERIFY(Kw::d->g.find->isVisible());
        QCOMPARE(finder()->hits->rowCount(), 0);
        QVERIFY(!ui().recursive->isChecked());
        ui().start->click();
        QVERIFY(waitIdle());
        QCOMPARE(hitTexts(), (QStringList{u"/t/a2"_s, u"/t/gate"_s, u"/t/a1"_s}));
    }

    void showingForTheOtherPanelDuringASearch()
    {
        GatedTree tree;
        finder()->show(lp());
        ui().recursive->setChecked(true);
        ui().start->click();
        QTRY_COMPARE(hitTexts().size(), 2);

        rp()->setPathByString(u"/t/gate"_s);
        finder()->show(rp());
        QCOMPARE(finder()->hits->rowCount(), 0);
        QCOMPARE(ui().heading->text(), heading(u"/t/gate"_s));
        tree.open();
        QVERIFY(waitIdle());
        // The search went on below the left panel's folder.
        QCOMPARE(hitTexts(), (QStringList{u"/t/a2"_s, u"/t/gate/g2"_s, u"/t/gate/g1"_s}));

        // A press moves the panel the window was last shown for.
        lp()->setPathByString(u"/t"_s);
        rp()->setPathByString(u"/t"_s);
        pressRow(1);
        QTRY_COMPARE(rp()->cd()->path(), u"/t/gate"_s);
        QTRY_COMPARE(currentRowName(rp()), u"g2"_s);
        QVERIFY(!rp()->findMark());
        QCOMPARE(lp()->cd()->path(), u"/t"_s);
        QCOMPARE(ui().heading->text(), heading(u"/t/gate"_s));
    }

    void pressOnADeepHitShowsItsFolder()
    {
        TestDir d;
        QVERIFY(d.createDir("a") && d.createDir("a/b") && d.createDir("a/b/c") && d.createDir("a/b/c/d"));
        for (const char *name : {"a/b/c/d/one", "a/b/c/d/target.txt", "a/b/c/d/zz", "a/other.txt"})
            QVERIFY(d.createFile(name));
        QVERIFY(panelops::showFolder(lp(), d.path()));
        QVERIFY(search(lp(), u"target"_s));
        QCOMPARE(hitPaths(d.path()), QList<QByteArray>{"a/b/c/d/target.txt"});

        pressRow(0);
        const QString folder = vpath(d.path("a/b/c/d"));
        QTRY_COMPARE(lp()->cd()->path(), folder);
        QTRY_COMPARE(currentRowName(lp()), u"target.txt"_s);
        QVERIFY(!lp()->findMark());
        QCOMPARE(ui().heading->text(), heading(folder));
        // The window stays open for the next hit.
        QVERIFY(Kw::d->g.find->isVisible());
    }

    void namesThatAreNotUtf8()
    {
        // "dir\xff" reads like the valid "dir\xef\xbf\xbd" once decoded;
        // both hold a file of the same undecodable name, so the two hits
        // show the same text and only their nodes tell them apart.
        TestDir d;
        QVERIFY(d.createDir("dir\xff"));
        QVERIFY(d.createDir("dir\xef\xbf\xbd"));
        QVERIFY(d.createFile("dir\xff/x\xfe.txt", "a"));
        QVERIFY(d.createFile("dir\xef\xbf\xbd/x\xfe.txt", "bb"));
        QVERIFY(d.createFile("dir\xff/y.txt"));
        QVERIFY(panelops::showFolder(lp(), d.path()));
        QVERIFY(search(lp(), u"x\uFFFD"_s));
        const QList<QByteArray> found = hitPaths(d.path());
        QCOMPARE(sorted(found), (QList<QByteArray>{"dir\xef\xbf\xbd/x\xfe.txt", "dir\xff/x\xfe.txt"}));

        pressRow(int(found.indexOf("dir\xff/x\xfe.txt")));
        QTRY_VERIFY(!lp()->waitingForChildren() && !lp()->findMark());
        const auto *cd = dynamic_cast<const Fs *>(lp()->cd().get());
        QVERIFY(cd);
        QCOMPARE(cd->fspath(), d.path("dir\xff"));
        const NodePtr row = lp()->model()->nodeAt(lp()->view()->currentIndex());
        QVERIFY(row);
        const auto *current = dynamic_cast<const Fs *>(row.get());
        QVERIFY(current);
        QCOMPARE(current->fspath(), d.path("dir\xff/x\xfe.txt"));
    }

    void linkLoopsEnd()
    {
        TestDir d;
        QVERIFY(d.createDir("top") && d.createDir("top/sub") && d.createDir("other"));
        QVERIFY(d.createFile("other/f"));
        QVERIFY(d.createSymlink("..", "top/sub/up"));
        QVERIFY(d.createSymlink(".", "top/sub/self"));
        QVERIFY(d.createSymlink("../../other", "top/sub/toOther"));
        QVERIFY(panelops::showFolder(lp(), d.path()));
        QVERIFY(search(lp(), QString()));
        // Links to folders are walked, except into a folder the walk is
        // already inside.
        QCOMPARE(sorted(hitPaths(d.path())),
                 (QList<QByteArray>{"other", "other/f", "top", "top/sub", "top/sub/self", "top/sub/toOther",
                                    "top/sub/toOther/f", "top/sub/up"}));
    }

    void veryDeepTreeEnds()
    {
        TestDir d;
        constexpr int depth = 5000;
        QVERIFY(d.createFile("shallow"));
        const bool made = makeChain(d.path(), depth);
        auto removeLater = qScopeGuard([&] { removeChain(d.path()); });
        QVERIFY(made);
        QVERIFY(panelops::showFolder(lp(), d.path()));
        finder()->show(lp());
        ui().input->setText(u"d"_s);
        ui().start->click();
        QVERIFY(waitIdle(120000));
        // Every folder whose path the system can open is walked; the chain
        // goes on below that, out of reach by path.
        const int found = finder()->hits->rowCount();
        QVERIFY2(found > 1000 && found <= depth, QByteArray::number(found).constData());
        QCOMPARE(hitPaths(d.path()).last(), QByteArray("d"));
    }

    // A search stays on the file system it starts on, unless asked to go
    // across; the system's own trees are never searched, whichever way the
    // walk comes to them. What was not searched is listed first.
    void otherFileSystemsAndSystemFolders_data()
    {
        QTest::addColumn<bool>("across");
        QTest::addColumn<QList<QByteArray>>("expected");
        QTest::addColumn<QStringList>("skipped");
        const QString system = u"a system folder, never searched"_s;
        QTest::newRow("staying on its own file system")
            << false << QList<QByteArray>{"here/hit_a"}
            << QStringList{u"dev: "_s + system, u"mnt: on another file system"_s, u"proc: "_s + system,
                           u"procAgain: "_s + system, u"sys: "_s + system};
        QTest::newRow("across file systems")
            << true << QList<QByteArray>{"here/hit_a", "mnt/hit_b"}
            << QStringList{u"dev: "_s + system, u"proc: "_s + system, u"procAgain: "_s + system,
                           u"sys: "_s + system};
    }
    void otherFileSystemsAndSystemFolders()
    {
        QFETCH(bool, across);
        QFETCH(QList<QByteArray>, expected);
        QFETCH(QStringList, skipped);
        TestDir d, other;
        QVERIFY(d.createDir("here") && d.createFile("here/hit_a"));
        QVERIFY(d.createDir("mnt") && d.createDir("procAgain"));
        QVERIFY(other.createFile("hit_b"));
        // Links into the system's trees, and /proc once more through a bind
        // mount of it.
        QVERIFY(d.createSymlink("/proc", "proc") && d.createSymlink("/sys", "sys") && d.createSymlink("/dev", "dev"));
        BindMount mnt, proc;
        if (!mnt.mount(other.path(), d.path("mnt")) || !proc.mount("/proc", d.path("procAgain")))
            QSKIP("bind mounts need root");
        QVERIFY(panelops::showFolder(lp(), d.path()));
        QVERIFY(search(lp(), u"hit"_s, true, across));
        QStringList rows = skippedRows(d.path());
        rows.sort();
        QCOMPARE(rows, skipped);
        QList<QByteArray> found = hitPaths(d.path()).mid(rows.size());
        QCOMPARE(sorted(found), expected);
        QCOMPARE(ui().currentSearch->text(), u"%1 folders were skipped; they are listed first."_s.arg(rows.size()));
        // A skipped row leads to its folder like a hit.
        QVERIFY(finder()->hits->kw_node(0));
        finder()->acrossFileSystems->setChecked(false);
    }

    // A folder that cannot be read, and one below the deepest a walk goes,
    // are skipped and said, not passed over in silence.
    void unreadableFolderIsListed()
    {
        StallFs fs;
        QVERIFY(fs.source().createDir("open") && fs.source().createFile("open/hit1"));
        QVERIFY(fs.source().createDir("locked") && fs.source().createFile("locked/hit2"));
        if (const QString why = fs.mount(); !why.isEmpty())
            QSKIP(qPrintable(why));
        // Root reads every folder; the test file system refuses this one.
        fs.deny("locked", "opendir");
        QVERIFY(panelops::showFolder(lp(), fs.path()));
        QVERIFY(search(lp(), u"hit"_s));
        QCOMPARE(skippedRows(fs.path()), QStringList{u"locked: cannot be read (Permission denied)"_s});
        QCOMPARE(hitPaths(fs.path()).mid(1), QList<QByteArray>{"open/hit1"});
        QCOMPARE(ui().currentSearch->text(), u"1 folder was skipped; it is listed first."_s);
        lp()->setPath(std::make_shared<VfsRoot>());
    }

    // A search held up by a folder that does not answer (a stalled mount)
    // ends when stopped, as when the window is hidden; the next search runs
    // at once, and the given-up walk's late results never show.
    void stalledFolderCanBeStopped_data()
    {
        QTest::addColumn<bool>("byHiding");
        QTest::newRow("Stop") << false;
        QTest::newRow("hiding the window") << true;
    }
    void stalledFolderCanBeStopped()
    {
        QFETCH(bool, byHiding);
        StallFs fs;
        QVERIFY(fs.source().createFile("hit1"));
        QVERIFY(fs.source().createDir("slow") && fs.source().createFile("slow/hit2"));
        if (const QString why = fs.mount(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(panelops::showFolder(lp(), fs.path()));
        fs.hold("slow", "opendir");
        finder()->show(lp());
        ui().input->setText(u"hit"_s);
        ui().start->click();
        QTRY_VERIFY(fs.held("opendir", "slow"));
        QTRY_COMPARE(ui().currentSearch->text(), u"Searching: "_s + vpath(fs.path("slow")));
        if (byHiding)
            Kw::d->g.find->hide();
        else
            ui().stop->click();
        QVERIFY(waitIdle(Kw_Find::Find::stallGraceMs + 10000));
        QCOMPARE(skippedRows(fs.path()), QStringList{u"slow: did not answer"_s});
        QVERIFY(!hitPaths(fs.path()).contains("slow/hit2"));

        // The next search runs; the given-up walk, let go now, adds nothing.
        finder()->show(lp());
        ui().input->setText(u"hit"_s);
        fs.release("slow");
        ui().start->click();
        QVERIFY(waitIdle());
        QCOMPARE(sorted(hitPaths(fs.path())), (QList<QByteArray>{"hit1", "slow/hit2"}));
        lp()->setPath(std::make_shared<VfsRoot>());
    }

    // However long the folder's path, the window keeps its width within the
    // screen (the heading cuts the path short), so Stop and Close stay in
    // reach.
    void longPathKeepsTheWindowsWidth()
    {
        TestDir d;
        QByteArray rel;
        for (int i = 0; i < 4; ++i) {
            rel += (rel.isEmpty() ? "" : "/") + QByteArray(100, char('a' + i));
            QVERIFY(d.createDir(rel));
        }
        QVERIFY(panelops::showFolder(lp(), d.path()));
        finder()->show(lp());
        QVERIFY(QTest::qWaitForWindowExposed(Kw::d->g.find));
        const int width = Kw::d->g.find->width();
        finder()->close();

        QVERIFY(panelops::showFolder(lp(), d.path(rel)));
        QVERIFY(vpath(d.path(rel)).size() > 400);
        finder()->show(lp());
        QVERIFY(QTest::qWaitForWindowExposed(Kw::d->g.find));
        QCoreApplication::processEvents();
        QCOMPARE(Kw::d->g.find->width(), width);
        QVERIFY(Kw::d->g.find->width() <= Kw::d->g.find->screen()->availableGeometry().width());
        QVERIFY(ui().heading->text().contains(u"\u2026"_s));
        QCOMPARE(ui().heading->toolTip(), vpath(d.path(rel)));
        for (QWidget *w : {static_cast<QWidget *>(ui().stop), static_cast<QWidget *>(ui().close)})
            QVERIFY(w->mapTo(Kw::d->g.find, QPoint(w->width(), 0)).x() <= Kw::d->g.find->width());
        finder()->close();
        lp()->setPath(std::make_shared<VfsRoot>());
    }

    void walkLeavesThePanelsListingAlone()
    {
        // The worker lists the very folder node a panel shows; that must
        // neither publish into the node nor be cut short by its stop flag.
        TestDir d;
        for (const char *name : {"a", "b", "c"})
            QVERIFY(d.createFile(name));
        auto folder = std::make_shared<Directory>(nullptr, QFile::decodeName(d.path()), d.path());
        folder->childrenReady = false;
        folder->asyncRunning = true;
        folder->stopAsync = true;
        QCOMPARE(folder->children(false).size(), size_t(3));
        QVERIFY(!folder->childrenReady);
        QVERIFY(folder->asyncRunning);
        QVERIFY(folder->stopAsync);
        QVERIFY(folder->children().empty());
    }
};

OW_APP_TEST_MAIN(TestFind)
#include "tst_find.moc"
