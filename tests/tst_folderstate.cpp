// Panels tell the truth about the folder they show: one removed, renamed,
// unmounted or made unreadable is shown as such and the panel goes to the
// nearest folder that exists; a file's mode or time changed shows in its
// row; a folder that cannot be watched is listed again now and then, with a
// note; both panels on one folder each get their listing and follow it; a
// panel moving never holds two watches.

#include "testutil/panelops.h"
#include "testutil/stallfs.h"
#include "testutil/testapp.h"
#include "testutil/testdir.h"

#include "app/Kw_Ostrel.h"
#include "panel/Kw_Panel.h"
#include "panel/Kw_PanelModel.h"
#include "vfs/vfs_notify.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace panelops;

namespace {

QString vpath(const QByteArray &path)
{
    return u"/Files/Local"_s + QFile::decodeName(path);
}

QString status(Panel *p)
{
    return p->statusLine()->text();
}

// Inotify watches this process holds, all instances together.
int inotifyWatches()
{
    int n = 0;
    const QDir fds(u"/proc/self/fdinfo"_s);
    for (const QString &fd : fds.entryList(QDir::Files)) {
        QFile f(fds.filePath(fd));
        if (f.open(QIODevice::ReadOnly))
            n += int(f.readAll().count("inotify wd:"));
    }
    return n;
}

// A watcher that can never watch anything, as when the system's limit of
// watches is reached.
class NoRoomNotify : public Notify
{
public:
    void setNotify(const QByteArray &, std::function<void()>) override {}
    void stop() override {}
    std::optional<QByteArray> path() const override { return std::nullopt; }
    bool watching() const override { return false; }
};

// Puts a watcher in place of a panel's for the time of a test.
class WatcherSwap
{
public:
    WatcherSwap(int index, Notify *replacement)
        : index_(index)
        , old_(Kw::d->fsNotify[size_t(index)])
    {
        Kw::d->fsNotify[size_t(index)] = replacement;
    }
    ~WatcherSwap() { Kw::d->fsNotify[size_t(index_)] = old_; }

private:
    int index_;
    Notify *old_;
};

} // namespace

class TestFolderState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void shownFolderGone_data();
    void shownFolderGone();
    void unmountedUnderThePanel();
    void unreadableFolderSaysSoUntilReadable();
    void modeAndTimeOfAFileUpdateItsRow_data();
    void modeAndTimeOfAFileUpdateItsRow();
    void folderThatCannotBeWatchedIsListedAgain();
    void movingPanelHoldsOneWatch();
    void bothPanelsOnOneFolderFollowIt();
};

void TestFolderState::init()
{
    for (Panel *p : {lp(), rp()})
        p->setPathByString(u"/"_s);
}

void TestFolderState::shownFolderGone_data()
{
    QTest::addColumn<bool>("renamed");
    QTest::newRow("removed, then made again") << false;
    QTest::newRow("renamed away") << true;
}

void TestFolderState::shownFolderGone()
{
    QFETCH(bool, renamed);
    TestDir dir;
    QVERIFY(dir.createDir("parent") && dir.createDir("parent/shown") && dir.createFile("parent/shown/a"));
    QVERIFY(dir.createFile("parent/b"));
    Panel *p = lp();
    QVERIFY(showFolder(p, dir.path("parent/shown")));
    QCOMPARE(rowNames(p), QStringList{u"a"_s});
    if (renamed)
        QCOMPARE(::rename(dir.path("parent/shown").constData(), dir.path("parent/elsewhere").constData()), 0);
    else
        QVERIFY(::unlink(dir.path("parent/shown/a").constData()) == 0 && ::rmdir(dir.path("parent/shown").constData()) == 0);
    // Said in the panel's status line, and the panel moves to the parent.
    const QString gone = vpath(dir.path("parent/shown"));
    QTRY_COMPARE(p->cd()->path(), vpath(dir.path("parent")));
    QTRY_VERIFY(!p->waitingForChildren());
    QVERIFY2(status(p).endsWith(renamed ? gone + u" was moved or renamed"_s : gone + u" was removed"_s),
             qPrintable(status(p)));
    QCOMPARE(rowNames(p), renamed ? (QStringList{u"elsewhere"_s, u"b"_s}) : QStringList{u"b"_s});
    QCOMPARE(p->consistencyProblem(), QString());
    // The parent is watched: the folder made again shows up.
    if (!renamed) {
        QVERIFY(dir.createDir("parent/shown"));
        QTRY_COMPARE(rowNames(p), (QStringList{u"shown"_s, u"b"_s}));
    }
    // Going elsewhere ends the note.
    p->setPathByString(u"/"_s);
    QVERIFY(!status(p).contains(u"was"_s));
}

void TestFolderState::unmountedUnderThePanel()
{
    StallFs fs;
    QVERIFY(fs.source().createDir("inside") && fs.source().createFile("inside/x"));
    if (const QString why = fs.mount(); !why.isEmpty())
        QSKIP(qPrintable(why));
    Panel *p = lp();
    QVERIFY(showFolder(p, fs.path("inside")));
    QCOMPARE(rowNames(p), QStringList{u"x"_s});
    const QString inside = vpath(fs.path("inside"));
    fs.unmount();
    // The rows of files that are gone go; the panel shows what is there now.
    QTRY_VERIFY(status(p).endsWith(u"The file system of %1 was unmounted"_s.arg(inside)));
    QTRY_VERIFY(!p->waitingForChildren());
    QVERIFY(!rowNames(p).contains(u"x"_s));
    QCOMPARE(p->consistencyProblem(), QString());
}

void TestFolderState::unreadableFolderSaysSoUntilReadable()
{
    // Root reads a folder whatever its mode: there the file system itself
    // refuses.
    const bool root = ::geteuid() == 0;
    StallFs fs;
    TestDir local;
    QByteArray locked;
    if (root) {
        QVERIFY(fs.source().createDir("locked") && fs.source().createFile("locked/f"));
        if (const QString why = fs.mount(); !why.isEmpty())
            QSKIP(qPrintable(why));
        fs.deny("locked", "opendir");
        locked = fs.path("locked");
    } else {
        QVERIFY(local.createDir("locked") && local.createFile("locked/f"));
        locked = local.path("locked");
        QCOMPARE(::chmod(locked.constData(), 0), 0);
    }
    Panel *p = lp();
    QVERIFY(showFolder(p, locked));
    const QString why = qt_error_string(EACCES);
    QCOMPARE(rowNames(p), QStringList{u"This folder cannot be read: "_s + why});
    QVERIFY(!rowNode(p, 0));
    QVERIFY2(status(p).endsWith(u"Cannot read %1: %2"_s.arg(vpath(locked), why)), qPrintable(status(p)));
    QCOMPARE(p->consistencyProblem(), QString());
    // Readable again: the rows come back (at the latest with the next
    // listing, by a change, the watch's fallback or Refresh).
    if (root)
        fs.allow("locked");
    else
        QCOMPARE(::chmod(locked.constData(), 0755), 0);
    p->refreshCd();
    QTRY_COMPARE(rowNames(p), QStringList{u"f"_s});
    QVERIFY(!status(p).contains(u"Cannot read"_s));
    QCOMPARE(p->consistencyProblem(), QString());
}

void TestFolderState::modeAndTimeOfAFileUpdateItsRow_data()
{
    QTest::addColumn<QString>("column");
    QTest::newRow("chmod") << u"Flags"_s;
    QTest::newRow("touch") << u"Time"_s;
}

void TestFolderState::modeAndTimeOfAFileUpdateItsRow()
{
    QFETCH(QString, column);
    TestDir dir;
    QVERIFY(dir.createFile("f", "x"));
    QCOMPARE(::chmod(dir.path("f").constData(), 0644), 0);
    // An old time, so that a touch now shows.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, dir.path("f").constData(), old, 0), 0);
    Panel *p = lp();
    QVERIFY(showFolder(p, dir.path()));
    const int at = int(headerLabels(p).indexOf(column));
    QVERIFY(at > 0);
    const QString before = rowText(p, 0, at);
    if (column == u"Flags"_s)
        QCOMPARE(::chmod(dir.path("f").constData(), 0600), 0);
    else
        QCOMPARE(::utimensat(AT_FDCWD, dir.path("f").constData(), nullptr, 0), 0);
    QTRY_VERIFY(rowText(p, 0, at) != before);
    QCOMPARE(p->consistencyProblem(), QString());
}

void TestFolderState::folderThatCannotBeWatchedIsListedAgain()
{
    NoRoomNotify noRoom;
    const WatcherSwap swap(0, &noRoom);
    TestDir dir;
    QVERIFY(dir.createFile("a"));
    Panel *p = lp();
    QVERIFY(showFolder(p, dir.path()));
    QTRY_VERIFY2(status(p).endsWith(u"Not watched for changes: listed again every 5 s"_s), qPrintable(status(p)));
    QVERIFY(dir.createFile("b"));
    QTRY_VERIFY_WITH_TIMEOUT(rowNames(p).contains(u"b"_s), 15000);
    QCOMPARE(p->consistencyProblem(), QString());
}

void TestFolderState::movingPanelHoldsOneWatch()
{
    TestDir dir;
    QVERIFY(dir.createDir("A") && dir.createDir("B"));
    InotifyNotify n;
    const int before = inotifyWatches();
    QVERIFY(n.watch(dir.path("A"), {}));
    QCOMPARE(inotifyWatches(), before + 1);
    QVERIFY(n.watch(dir.path("B"), {}));
    QCOMPARE(inotifyWatches(), before + 1);
    QVERIFY(n.watch(dir.path("B"), {}));
    QCOMPARE(inotifyWatches(), before + 1);
}

void TestFolderState::bothPanelsOnOneFolderFollowIt()
{
    TestDir dir;
    QVERIFY(dir.createDir("big"));
    for (int i = 0; i < 3000; ++i)
        QVERIFY(dir.createFile("big/f" + QByteArray::number(i)));
    QVERIFY(showFolder(rp(), dir.path()));
    // The right panel enters the folder, the left one the same node, and
    // leaves at once.
    const NodePtr big = nodeNamed(rp(), "big");
    QVERIFY(big);
    rp()->setPath(big);
    lp()->setPath(big);
    lp()->backW_clicked();
    QTRY_VERIFY(!rp()->waitingForChildren());
    QCOMPARE(rowCount(rp()), 3000);
    QTRY_VERIFY(!lp()->waitingForChildren());
    // Both on it again: a new file shows in both.
    lp()->setPath(big);
    QTRY_VERIFY(!lp()->waitingForChildren());
    QCOMPARE(rowCount(lp()), 3000);
    QVERIFY(dir.createFile("big/new"));
    QTRY_COMPARE(rowCount(lp()), 3001);
    QTRY_COMPARE(rowCount(rp()), 3001);
    QCOMPARE(lp()->consistencyProblem(), QString());
    QCOMPARE(rp()->consistencyProblem(), QString());
}

OW_APP_TEST_MAIN(TestFolderState)
#include "tst_folderstate.moc"
