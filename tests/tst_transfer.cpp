// Files between the panels and other programs: file URLs made from and read
// back to exact bytes, what drags and the clipboard carry, a drop onto a
// panel that queues the very job the button would (with its question), and
// cut and paste through the clipboard that moves exactly once. Through the
// real panels and the job queue.
#include "panel/Kw_ListView.h"
#include "testutil/modal.h"
#include "testutil/panelops.h"
#include "testutil/testapp.h"
#include "testutil/testdir.h"

#include "panel/Kw_Panel.h"
#include "panel/Kw_PanelModel.h"
#include "panel/Kw_Transfer.h"
#include "vfs/vfs_fs.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QTreeView>

using namespace Qt::StringLiterals;
using namespace panelops;
using Names = QList<QByteArray>;

namespace {

Names namesIn(const QByteArray &dir)
{
    Names names;
    const QMap<QByteArray, QByteArray> all = snapshot(dir);
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        if (!it.key().contains('/'))
            names << it.key();
    return names;
}

// Chooses an entry of the drop menu when it comes up; keep the flag.
std::shared_ptr<bool> chooseInMenu(const QString &label)
{
    return answerPopup<QMenu>([label](QMenu *menu) {
        for (QAction *a : menu->actions()) {
            if (a->text() == label) {
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        }
        menu->close();
    });
}

// A drop of `paths` onto a row of a panel (or its empty space) as the
// list's drop would make it.
bool dropOn(Panel *p, const Names &paths, const QModelIndex &row = {})
{
    std::unique_ptr<QMimeData> mime(new QMimeData);
    QByteArray list;
    for (const QByteArray &path : paths)
        list += Kw_Transfer::fileUrl(path) + "\r\n";
    mime->setData(u"text/uri-list"_s, list);
    if (!p->model()->canDropMimeData(mime.get(), Qt::CopyAction, -1, -1, row))
        return false;
    return p->model()->dropMimeData(mime.get(), Qt::CopyAction, -1, -1, row);
}

struct Queued
{
    QString cmd;
    QList<QByteArray> words;
    QByteArray workdir;
    bool operator==(const Queued &) const = default;
};

Queued lastJob()
{
    const auto job = jobs().last();
    return {job->cmd, job->args.words, job->args.workdir};
}

} // namespace

class TestTransfer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void urls_data();
    void urls();
    void foreignUrls_data();
    void foreignUrls();
    void offers_data();
    void offers();
    void dragCarriesTheRows();
    void dropQueuesWhatTheButtonQueues_data();
    void dropQueuesWhatTheButtonQueues();
    void dropAsksAboutTakenNames();
    void dropOntoAFolderRow();
    void cutAndPasteMovesOnce();
    void copyAndPasteFromAnotherProgram();
};

void TestTransfer::cleanup()
{
    QGuiApplication::clipboard()->clear();
    lp()->setPathByString(u"/"_s);
    rp()->setPathByString(u"/"_s);
}

void TestTransfer::urls_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("url");
    QTest::newRow("plain") << QByteArray("/home/u/a.txt") << QByteArray("file:///home/u/a.txt");
    QTest::newRow("blank, percent, hash") << QByteArray("/a b%c#d?e") << QByteArray("file:///a%20b%25c%23d%3Fe");
    QTest::newRow("not utf-8") << QByteArray("/x/caf\xE9") << QByteArray("file:///x/caf%E9");
    QTest::newRow("line end") << QByteArray("/a\nb") << QByteArray("file:///a%0Ab");
}

void TestTransfer::urls()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, url);
    QCOMPARE(Kw_Transfer::fileUrl(path), url);
    QCOMPARE(Kw_Transfer::pathOfUrl(url), std::optional<QByteArray>(path));
}

void TestTransfer::foreignUrls_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("path");  // empty: none
    QTest::newRow("localhost") << QByteArray("file://localhost/tmp/a") << QByteArray("/tmp/a");
    QTest::newRow("one slash") << QByteArray("file:/tmp/a") << QByteArray("/tmp/a");
    QTest::newRow("other host") << QByteArray("file://server/tmp/a") << QByteArray();
    QTest::newRow("web") << QByteArray("https://example.org/a") << QByteArray();
    QTest::newRow("a query") << QByteArray("file:///tmp/a?x") << QByteArray();
    QTest::newRow("a NUL") << QByteArray("file:///tmp/a%00b") << QByteArray();
}

void TestTransfer::foreignUrls()
{
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, path);
    QCOMPARE(Kw_Transfer::pathOfUrl(url), path.isEmpty() ? std::nullopt : std::optional<QByteArray>(path));
}

void TestTransfer::offers_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("kdeCut");
    QTest::addColumn<Names>("paths");
    QTest::addColumn<bool>("cut");
    QTest::newRow("uri list") << u"text/uri-list"_s << QByteArray("# a comment\r\nfile:///a\r\nfile:///b%20c\r\n")
                              << QByteArray() << Names{"/a", "/b c"} << false;
    QTest::newRow("uri list, cut the KDE way") << u"text/uri-list"_s << QByteArray("file:///a\n") << QByteArray("1")
                                               << Names{"/a"} << true;
    QTest::newRow("gnome copy") << u"x-special/gnome-copied-files"_s << QByteArray("copy\nfile:///a\nfile:///b")
                                << QByteArray() << Names{"/a", "/b"} << false;
    QTest::newRow("gnome cut") << u"x-special/gnome-copied-files"_s << QByteArray("cut\nfile:///a") << QByteArray()
                               << Names{"/a"} << true;
    QTest::newRow("web links left out") << u"text/uri-list"_s << QByteArray("https://x/y\nfile:///a\n")
                                        << QByteArray() << Names{"/a"} << false;
}

void TestTransfer::offers()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, kdeCut);
    QFETCH(Names, paths);
    QFETCH(bool, cut);
    QMimeData mime;
    mime.setData(format, data);
    if (!kdeCut.isEmpty())
        mime.setData(u"application/x-kde-cutselection"_s, kdeCut);
    const Kw_Transfer::Offered o = Kw_Transfer::offered(&mime);
    QCOMPARE(o.paths, paths);
    QCOMPARE(o.cut, cut);

    // What this program offers reads back the same.
    std::unique_ptr<QMimeData> ours(Kw_Transfer::mimeOf(paths, cut));
    QCOMPARE(Kw_Transfer::offered(ours.get()).paths, paths);
    QCOMPARE(Kw_Transfer::offered(ours.get()).cut, cut);
    QVERIFY(ours->hasFormat(u"text/uri-list"_s));
    QCOMPARE(ours->data(u"x-special/gnome-copied-files"_s).split('\n').value(0), cut ? QByteArray("cut")
                                                                                        : QByteArray("copy"));
}

// Dragging rows gives other programs the files' URLs, exact bytes kept.
void TestTransfer::dragCarriesTheRows()
{
    TestDir dir;
    QVERIFY(dir.createFile("caf\xE9.txt") && dir.createDir("sub"));
    QVERIFY(showFolder(lp(), dir.path()));
    PanelModel *m = lp()->model();
    const QModelIndex file = indexNamed(lp(), QFile::decodeName("caf\xE9.txt"));
    const QModelIndex folder = indexNamed(lp(), u"sub"_s);
    QVERIFY(m->flags(file) & Qt::ItemIsDragEnabled);
    QVERIFY(!(m->flags(file) & Qt::ItemIsDropEnabled));
    QVERIFY(m->flags(folder) & Qt::ItemIsDropEnabled);
    QVERIFY(lp()->view()->dragEnabled());
    std::unique_ptr<QMimeData> mime(m->mimeData({file, file.siblingAtColumn(1), folder}));
    QVERIFY(mime);
    QCOMPARE(Kw_Transfer::offered(mime.get()).paths, (Names{dir.path("caf\xE9.txt"), dir.path("sub")}));
}

void TestTransfer::dropQueuesWhatTheButtonQueues_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("Copy") << u"Copy"_s;
    QTest::newRow("Move") << u"Move"_s;
    QTest::newRow("Link") << u"Link"_s;
}

// a.txt and b.txt of the left folder dropped onto the right panel: the job
// is the one the button makes for the same selection.
void TestTransfer::dropQueuesWhatTheButtonQueues()
{
    QFETCH(QString, action);
    TestDir dir;
    QVERIFY(dir.createDir("l") && dir.createDir("r") && dir.createFile("l/a.txt", "a") && dir.createFile("l/b.txt", "b"));
    QVERIFY(showFolder(lp(), dir.path("l")));
    QVERIFY(showFolder(rp(), dir.path("r")));

    // The button, its job taken back out of the queue's view by comparing
    // only what it would run.
    QVERIFY(selectNames(lp(), {"a.txt", "b.txt"}));
    Queued byButton;
    {
        const qsizetype before = jobCount();
        QVERIFY(clickAction(action));
        QTRY_COMPARE(jobCount(), before + 1);
        byButton = lastJob();
        QVERIFY(waitEnded(*jobs().last()));
    }
    // Back as it was for the drop.
    QDir(QFile::decodeName(dir.path("r"))).removeRecursively();
    QVERIFY(dir.createDir("r"));
    if (action == u"Move"_s)
        QVERIFY(dir.createFile("l/a.txt", "a") && dir.createFile("l/b.txt", "b"));
    QVERIFY(showFolder(lp(), dir.path("l")));
    QVERIFY(showFolder(rp(), dir.path("r")));

    const auto chosen = chooseInMenu(action);
    const qsizetype before = jobCount();
    QVERIFY(dropOn(rp(), {dir.path("l/a.txt"), dir.path("l/b.txt")}));
    QTRY_VERIFY(*chosen);
    QTRY_COMPARE(jobCount(), before + 1);
    QCOMPARE(lastJob(), byButton);
    QVERIFY(waitEnded(*jobs().last()));
    QCOMPARE(stateOf(*jobs().last()), u"Done"_s);
    QCOMPARE(namesIn(dir.path("r")), (Names{"a.txt", "b.txt"}));
    QCOMPARE(namesIn(dir.path("l")), action == u"Move"_s ? Names{} : (Names{"a.txt", "b.txt"}));

    // Cancel in the menu: nothing.
    const auto cancelled = chooseInMenu(u"Cancel"_s);
    const qsizetype after = jobCount();
    QVERIFY(dropOn(rp(), {dir.path("l/a.txt")}));
    QTRY_VERIFY(*cancelled);
    QCOMPARE(jobCount(), after);
}

// A drop asks the question the button asks for names that are taken.
void TestTransfer::dropAsksAboutTakenNames()
{
    TestDir dir;
    QVERIFY(dir.createDir("l") && dir.createDir("r") && dir.createFile("l/a.txt", "new") && dir.createFile("r/a.txt", "old"));
    QVERIFY(showFolder(lp(), dir.path("l")));
    QVERIFY(showFolder(rp(), dir.path("r")));
    const auto chosen = chooseInMenu(u"Copy"_s);
    ModalAnswers modal({ModalAnswers::press(u"Cancel"_s)});
    const qsizetype before = jobCount();
    QVERIFY(dropOn(rp(), {dir.path("l/a.txt")}));
    QTRY_VERIFY(modal.allUsed());
    QCOMPARE(modal.seen.value(0).title, u"Copy"_s);
    QVERIFY(modal.seen.value(0).text.contains(u"already exist"_s));
    QCOMPARE(jobCount(), before);
    QCOMPARE(readBytes(dir.path("r/a.txt")), QByteArray("old"));
}

// Dropped on a folder row, the files go into that folder; a folder is
// never put into itself, and the top of the tree takes no drop.
void TestTransfer::dropOntoAFolderRow()
{
    TestDir dir;
    QVERIFY(dir.createDir("l") && dir.createDir("r") && dir.createDir("r/in") && dir.createFile("l/a.txt", "a"));
    QVERIFY(showFolder(lp(), dir.path("l")));
    QVERIFY(showFolder(rp(), dir.path("r")));
    const auto chosen = chooseInMenu(u"Copy"_s);
    QVERIFY(dropOn(rp(), {dir.path("l/a.txt")}, indexNamed(rp(), u"in"_s)));
    QTRY_VERIFY(*chosen);
    QTRY_COMPARE(readBytes(dir.path("r/in/a.txt")), QByteArray("a"));

    QVERIFY(!Kw_Transfer::drop({{dir.path("r")}, false}, std::dynamic_pointer_cast<Fs>(rp()->cd()), FileOp::Copy));
    // Dropped back where it lies: no menu, nothing done.
    const qsizetype before = jobCount();
    QVERIFY(!Kw_Transfer::drop({{dir.path("r/in")}, false}, std::dynamic_pointer_cast<Fs>(rp()->cd())));
    QCOMPARE(jobCount(), before);
    rp()->setPathByString(u"/"_s);
    QTRY_VERIFY(!rp()->waitingForChildren());
    std::unique_ptr<QMimeData> mime(Kw_Transfer::mimeOf({dir.path("l/a.txt")}, false));
    QVERIFY(!rp()->model()->canDropMimeData(mime.get(), Qt::CopyAction, -1, -1, {}));
}

// Ctrl+X in one panel, Ctrl+V twice in the other: one move, then nothing.
void TestTransfer::cutAndPasteMovesOnce()
{
    TestDir dir;
    QVERIFY(dir.createDir("l") && dir.createDir("r") && dir.createFile("l/a.txt", "a") && dir.createFile("l/b.txt", "b"));
    QVERIFY(showFolder(lp(), dir.path("l")));
    QVERIFY(showFolder(rp(), dir.path("r")));
    QVERIFY(giveKeyboard(lp()));
    QVERIFY(selectNames(lp(), {"a.txt"}));
    QTest::keyClick(lp()->view(), Qt::Key_X, Qt::ControlModifier);
    const Kw_Transfer::Offered on = Kw_Transfer::offered(QGuiApplication::clipboard()->mimeData());
    QCOMPARE(on.paths, Names{dir.path("l/a.txt")});
    QVERIFY(on.cut);
    // Cutting moves nothing yet.
    QCOMPARE(namesIn(dir.path("l")), (Names{"a.txt", "b.txt"}));

    QVERIFY(giveKeyboard(rp()));
    const qsizetype before = jobCount();
    QTest::keyClick(rp()->view(), Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(rp()->view(), Qt::Key_V, Qt::ControlModifier);
    QTRY_COMPARE(jobCount(), before + 1);
    QVERIFY(jobs().last()->cmd.contains(u": move a.txt to "_s));
    QVERIFY(waitEnded(*jobs().last()));
    QCOMPARE(stateOf(*jobs().last()), u"Done"_s);
    QCOMPARE(jobCount(), before + 1);
    QCOMPARE(namesIn(dir.path("l")), Names{"b.txt"});
    QCOMPARE(namesIn(dir.path("r")), Names{"a.txt"});
    QVERIFY(Kw_Transfer::offered(QGuiApplication::clipboard()->mimeData()).paths.isEmpty());
}

// Files another program copied are pasted as copies; the clipboard keeps
// them for the next paste.
void TestTransfer::copyAndPasteFromAnotherProgram()
{
    TestDir dir;
    QVERIFY(dir.createDir("l") && dir.createDir("r") && dir.createFile("l/x y.txt", "x"));
    QVERIFY(showFolder(rp(), dir.path("r")));
    auto *mime = new QMimeData;
    mime->setData(u"text/uri-list"_s, Kw_Transfer::fileUrl(dir.path("l/x y.txt")) + "\r\n");
    QGuiApplication::clipboard()->setMimeData(mime);
    QVERIFY(giveKeyboard(rp()));
    const qsizetype before = jobCount();
    QTest::keyClick(rp()->view(), Qt::Key_V, Qt::ControlModifier);
    QTRY_COMPARE(jobCount(), before + 1);
    QVERIFY(jobs().last()->cmd.contains(u": copy x y.txt to "_s));
    QVERIFY(waitEnded(*jobs().last()));
    QCOMPARE(readBytes(dir.path("r/x y.txt")), QByteArray("x"));
    QCOMPARE(readBytes(dir.path("l/x y.txt")), QByteArray("x"));
    QCOMPARE(Kw_Transfer::offered(QGuiApplication::clipboard()->mimeData()).paths, Names{dir.path("l/x y.txt")});

    // Ctrl+C in a panel puts its current entry there.
    QVERIFY(showFolder(lp(), dir.path("l")));
    QVERIFY(giveKeyboard(lp()));
    QVERIFY(setCurrentRow(lp(), "x y.txt"));
    QTest::keyClick(lp()->view(), Qt::Key_C, Qt::ControlModifier);
    const Kw_Transfer::Offered on = Kw_Transfer::offered(QGuiApplication::clipboard()->mimeData());
    QCOMPARE(on.paths, Names{dir.path("l/x y.txt")});
    QVERIFY(!on.cut);
}

OW_APP_TEST_MAIN(TestTransfer)
#include "tst_transfer.moc"
