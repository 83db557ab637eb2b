// A mount that stops answering never holds the window: entering a folder
// on it, typing a path on it and selecting a row in a folder on it each
// leave the GUI thread running, the panel says what it waits for, and the
// user can go elsewhere meanwhile. The longest gap of a 1 ms timer on the
// GUI thread while the mount holds its requests is printed (the goal is
// 50 ms at most); the test asserts only that the window kept running while
// the request was held, which a panel that waited for the mount could not.

#include "testutil/panelops.h"
#include "testutil/stallfs.h"
#include "testutil/testapp.h"
#include "testutil/testdir.h"

#include "panel/Kw_Panel.h"
#include "panel/Kw_PanelModel.h"
#include "vfs/vfs_asyncJobs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <functional>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace panelops;

namespace {

QString vpath(const QByteArray &path)
{
    return u"/Files/Local"_s + QFile::decodeName(path);
}

// Runs `action`, then the event loop until `done` (at most `withinMs`),
// and tells the longest time the GUI thread went without running its 1 ms
// timer.
qint64 longestStallMs(const std::function<void()> &action, const std::function<bool()> &done, int withinMs = 5000)
{
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    QTimer beat;
    beat.setInterval(1);
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    clock.start();
    beat.start();
    action();
    worst = std::max(worst, clock.elapsed() - last);
    last = clock.elapsed();
    // Whether `done` came is for the caller to check.
    (void)QTest::qWaitFor(done, withinMs);
    worst = std::max(worst, clock.elapsed() - last);
    return worst;
}

} // namespace

class TestStallMount : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void enteringAFolderThatDoesNotAnswer();
    void typingAPathThatDoesNotAnswer();
    void onlyTheLastPathTypedIsGoneTo();
    void typedPathOutlivesTheShownFolderGoing();
    void goingElsewhereGivesUpATypedPath();
    void selectingARowWhileFreeSpaceDoesNotAnswer();
    void rowsComeWhileFreeSpaceDoesNotAnswer();

private:
    StallFs fs;
    TestDir elsewhere;
};

void TestStallMount::initTestCase()
{
    QVERIFY(fs.source().createDir("slow") && fs.source().createFile("slow/inside"));
    QVERIFY(fs.source().createDir("slow/deeper"));
    QVERIFY(fs.source().createDir("quick") && fs.source().createFile("quick/a") && fs.source().createFile("quick/b"));
    QVERIFY(elsewhere.createFile("here"));
    if (const QString why = fs.mount(); !why.isEmpty())
        QSKIP(qPrintable(why));
}

void TestStallMount::cleanupTestCase()
{
    fs.releaseAll();
}

void TestStallMount::enteringAFolderThatDoesNotAnswer()
{
    Panel *p = lp();
    QVERIFY(showFolder(p, fs.path()));
    const NodePtr slow = nodeNamed(p, "slow");
    QVERIFY(slow);
    fs.hold("slow");
    const qint64 stall = longestStallMs([&] { p->setPath(slow); },
                                        [&] { return p->statusLine()->text().contains(u"Waiting for"_s); });
    qInfo("longest GUI stall while entering a folder that does not answer: %lld ms (goal <= 50 ms)", stall);
    QVERIFY(fs.held("opendir", "slow") || fs.held("getattr", "slow"));
    QVERIFY2(p->statusLine()->text().endsWith(u"Waiting for %1\u2026"_s.arg(vpath(fs.path("slow")))),
             qPrintable(p->statusLine()->text()));
    QVERIFY(p->waitingForChildren());
    // Somewhere else meanwhile: shown at once, and the held listing, when
    // it comes, changes nothing.
    QVERIFY(showFolder(p, elsewhere.path()));
    QCOMPARE(rowNames(p), QStringList{u"here"_s});
    QVERIFY(!p->statusLine()->text().contains(u"Waiting"_s));
    fs.release("slow");
    QTRY_COMPARE(vfs_asyncJobs::JobManager::running(), 0);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(p->cd()->path(), vpath(elsewhere.path()));
    QCOMPARE(rowNames(p), QStringList{u"here"_s});
    QCOMPARE(p->consistencyProblem(), QString());
}

void TestStallMount::typingAPathThatDoesNotAnswer()
{
    Panel *p = lp();
    QVERIFY(showFolder(p, elsewhere.path()));
    fs.hold("slow");
    const QString target = vpath(fs.path("slow/deeper"));
    NodePtr found = p->cd();
    const qint64 stall = longestStallMs([&] { found = p->setPathByString(target); },
                                        [&] { return p->statusLine()->text().contains(u"Waiting for"_s); });
    qInfo("longest GUI stall while typing a path that does not answer: %lld ms (goal <= 50 ms)", stall);
    // Not found within the moment: the panel stays, says what it waits for.
    QVERIFY(!found);
    QCOMPARE(p->cd()->path(), vpath(elsewhere.path()));
    QVERIFY2(p->statusLine()->text().endsWith(u"Waiting for %1\u2026"_s.arg(target)), qPrintable(p->statusLine()->text()));
    // The folder shown changes meanwhile and is listed again: the panel
    // still waits for the path.
    QVERIFY(elsewhere.createFile("new"));
    QTRY_COMPARE(rowNames(p), (QStringList{u"here"_s, u"new"_s}));
    QVERIFY2(p->statusLine()->text().endsWith(u"Waiting for %1\u2026"_s.arg(target)), qPrintable(p->statusLine()->text()));
    // The answer comes: the panel goes there.
    fs.release("slow");
    QTRY_COMPARE(p->cd()->path(), target);
    QTRY_VERIFY(!p->waitingForChildren());
    QVERIFY(!p->statusLine()->text().contains(u"Waiting"_s));
    QCOMPARE(p->consistencyProblem(), QString());
}

// Two paths typed while the mount holds both: when it answers, the panel
// goes to the one typed last, whichever answer comes first.
void TestStallMount::onlyTheLastPathTypedIsGoneTo()
{
    Panel *p = lp();
    QVERIFY(showFolder(p, elsewhere.path()));
    fs.hold("slow");
    QVERIFY(!p->setPathByString(vpath(fs.path("slow"))));
    QVERIFY(!p->setPathByString(vpath(fs.path("slow/deeper"))));
    QVERIFY(p->waitingForChildren());
    fs.release("slow");
    QTRY_VERIFY(!p->waitingForChildren());
    QTRY_COMPARE(vfs_asyncJobs::JobManager::running(), 0);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(p->cd()->path(), vpath(fs.path("slow/deeper")));
    QCOMPARE(rowNames(p), QStringList());
    QCOMPARE(p->consistencyProblem(), QString());
}

// The folder shown is removed while a typed path waits: the panel moves
// to the folder's parent, and to the typed path once the mount answers.
void TestStallMount::typedPathOutlivesTheShownFolderGoing()
{
    TestDir dir;
    QVERIFY(dir.createDir("shown"));
    Panel *p = lp();
    QVERIFY(showFolder(p, dir.path("shown")));
    fs.hold("slow");
    const QString target = vpath(fs.path("slow/deeper"));
    QVERIFY(!p->setPathByString(target));
    QCOMPARE(::rmdir(dir.path("shown").constData()), 0);
    QTRY_COMPARE(p->cd()->path(), vpath(dir.path()));
    QVERIFY2(p->statusLine()->text().contains(u"Waiting for %1\u2026"_s.arg(target)), qPrintable(p->statusLine()->text()));
    fs.release("slow");
    QTRY_COMPARE(p->cd()->path(), target);
    QTRY_VERIFY(!p->waitingForChildren());
    QCOMPARE(p->consistencyProblem(), QString());
}

// Sent elsewhere while a typed path waits: the panel waits no more, and the
// answer, when it comes, changes nothing.
void TestStallMount::goingElsewhereGivesUpATypedPath()
{
    Panel *p = lp();
    QVERIFY(showFolder(p, fs.path("quick")));
    fs.hold("slow");
    QVERIFY(!p->setPathByString(vpath(fs.path("slow/deeper"))));
    QVERIFY(p->waitingForChildren());
    QVERIFY(showFolder(p, elsewhere.path()));
    QVERIFY(!p->statusLine()->text().contains(u"Waiting"_s));
    fs.release("slow");
    QTRY_COMPARE(vfs_asyncJobs::JobManager::running(), 0);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(p->cd()->path(), vpath(elsewhere.path()));
    QVERIFY(!p->waitingForChildren());
    QCOMPARE(p->consistencyProblem(), QString());
}

void TestStallMount::selectingARowWhileFreeSpaceDoesNotAnswer()
{
    Panel *p = lp();
    QVERIFY(showFolder(p, fs.path("quick")));
    fs.hold("", "statfs");
    // The file system is asked about the folder's own path or its root.
    const auto freeHeld = [&] { return fs.held("statfs", "quick") || fs.held("statfs", ""); };
    bool selected = false;
    const qint64 stall = longestStallMs([&] { selected = selectNames(p, {"a"}); }, freeHeld);
    QVERIFY(selected);
    QVERIFY(freeHeld());
    qInfo("longest GUI stall while selecting a row, free space not answering: %lld ms (goal <= 50 ms)", stall);
    QCOMPARE(selectedCount(p), 1);
    QVERIFY(p->statusLine()->text().startsWith(u"1/2"_s));
    fs.release("");
    QCOMPARE(p->consistencyProblem(), QString());
}

// A file system that lists a folder but does not tell its free space: the
// rows come all the same, and the free space once it is told.
void TestStallMount::rowsComeWhileFreeSpaceDoesNotAnswer()
{
    Panel *p = lp();
    QVERIFY(showFolder(p, elsewhere.path()));
    fs.hold("", "statfs");
    QVERIFY(showFolder(p, fs.path("quick")));
    QCOMPARE(rowNames(p), (QStringList{u"a"_s, u"b"_s}));
    QVERIFY(!p->statusLine()->text().contains(u"Free"_s));
    fs.release("");
    QVERIFY(selectNames(p, {"a"}));
    QTRY_VERIFY2(p->statusLine()->text().contains(u"Free"_s), qPrintable(p->statusLine()->text()));
    QCOMPARE(p->consistencyProblem(), QString());
}

OW_APP_TEST_MAIN(TestStallMount)
#include "tst_stallmount.moc"
