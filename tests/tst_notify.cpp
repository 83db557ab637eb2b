// Change watchers: the inotify form on real folders with real events, on its
// own and behind the real panels (a change re-lists the shown folder, a
// job's result appears without a click), and the Windows form through the
// fake platform with its clock set by the test.

#include "testutil/fakeplatform.h"
#include "testutil/panelops.h"
#include "testutil/testapp.h"
#include "testutil/testdir.h"

#include "app/Kw_Refresh.h"
#include "panel/Kw_Panel.h"
#include "vfs/vfs_fs.h"
#include "vfs/vfs_asyncJobs.h"
#include "vfs/vfs_notify.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QMap>
#include <QSignalSpy>

#include <chrono>
#include <QTreeWidget>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace panelops;

namespace {

// Counts the calls of the callbacks it hands out.
struct Counter
{
    std::atomic<int> calls{0};
    std::function<void()> callback()
    {
        return [this] { ++calls; };
    }
};

bool appendTo(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::close(fd);
    return ok;
}

// A change made to a folder through the file system.
enum class Change { Create, Delete, RenameWithin, MoveIn, MoveOut, Write, MakeFolder, SubfolderEntry, SubfolderWrite, Chmod };

// Makes the change in `watched` (with its subfolder "sub", file "old" and
// file "sub/inner", and the folder "outside" beside it).
bool makeChange(TestDir &dir, Change c)
{
    const QByteArray w = dir.path("watched");
    switch (c) {
    case Change::Create:
        return dir.createFile("watched/new");
    case Change::Delete:
        return ::unlink(QByteArray(w + "/old").constData()) == 0;
    case Change::RenameWithin:
        return ::rename(QByteArray(w + "/old").constData(), QByteArray(w + "/renamed").constData()) == 0;
    case Change::MoveIn:
        return ::rename(dir.path("outside/x").constData(), QByteArray(w + "/x").constData()) == 0;
    case Change::MoveOut:
        return ::rename(QByteArray(w + "/old").constData(), dir.path("outside/old").constData()) == 0;
    case Change::Write:
        return appendTo(w + "/old", "more");
    case Change::MakeFolder:
        return dir.createDir("watched/newdir");
    case Change::SubfolderEntry:
        return dir.createFile("watched/sub/another");
    case Change::SubfolderWrite:
        return appendTo(w + "/sub/inner", "more");
    case Change::Chmod:
        return ::chmod(QByteArray(w + "/old").constData(), 0600) == 0;
    }
    return false;
}

bool makeFixture(TestDir &dir)
{
    return dir.createDir("watched") && dir.createDir("watched/sub") && dir.createFile("watched/old", "o")
           && dir.createFile("watched/sub/inner", "i") && dir.createDir("outside") && dir.createFile("outside/x");
}

// Wraps a panel's watcher and counts the reports per watched folder.
class CountingNotify : public Notify
{
public:
    explicit CountingNotify(Notify *inner)
        : inner_(inner)
    {
    }
    void setNotify(const QByteArray &path, std::function<void()> callback) override
    {
        inner_->setNotify(path, [this, path, callback] {
            {
                std::lock_guard lock(m_);
                ++reports[path];
            }
            callback();
        });
    }
    void stop() override { inner_->stop(); }
    std::optional<QByteArray> path() const override { return inner_->path(); }
    bool watching() const override { return inner_->watching(); }
    int reportsOf(const QByteArray &path)
    {
        std::lock_guard lock(m_);
        return reports.value(path);
    }

    Notify *inner_;
    std::mutex m_;
    QMap<QByteArray, int> reports;
};

// Delays placing the watch of one folder, as the kernel takes its time for
// a folder of a million entries.
class SlowNotify : public Notify
{
public:
    SlowNotify(Notify *inner, QByteArray slow)
        : inner_(inner)
        , slow_(std::move(slow))
    {
    }
    void setNotify(const QByteArray &path, std::function<void()> callback) override
    {
        if (path == slow_) {
            placing = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        inner_->setNotify(path, std::move(callback));
    }
    void stop() override { inner_->stop(); }
    std::optional<QByteArray> path() const override { return inner_->path(); }
    bool watching() const override { return inner_->watching(); }

    Notify *inner_;
    QByteArray slow_;
    std::atomic<bool> placing{false};
};

// Installs a counting wrapper around a panel's watcher for a test.
struct CountingScope
{
    explicit CountingScope(int index)
        : index_(index), counting(Kw::d->fsNotify[size_t(index)])
    {
        Kw::d->fsNotify[size_t(index)] = &counting;
    }
    ~CountingScope()
    {
        // The inner watcher must not call into the wrapper once it is gone.
        counting.inner_->setNotify(QByteArray(), {});
        Kw::d->fsNotify[size_t(index_)] = counting.inner_;
    }
    int index_;
    CountingNotify counting;
};

} // namespace

Q_DECLARE_METATYPE(Change)

class TestNotify : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Both panels away from the test folders of the previous test.
        showRoot(lp());
        showRoot(rp());
    }

    // ------------------------------------------------- the inotify watcher

    void startUpMakesInotifyWatchers()
    {
        for (Notify *n : Kw::d->fsNotify)
            QVERIFY(dynamic_cast<InotifyNotify *>(n));
    }

    // Each kind of change in the watched folder is reported; a change below
    // a subfolder or of an entry's attributes is not. A marker file made
    // afterwards shows that the events before it have been read: with one
    // reader, events arrive in order.
    void reportsChangesOfTheFolderItself_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("reported");
        QTest::newRow("create a file") << Change::Create << true;
        QTest::newRow("delete a file") << Change::Delete << true;
        QTest::newRow("rename within") << Change::RenameWithin << true;
        QTest::newRow("move in") << Change::MoveIn << true;
        QTest::newRow("move out") << Change::MoveOut << true;
        QTest::newRow("write to a file") << Change::Write << true;
        QTest::newRow("make a folder") << Change::MakeFolder << true;
        QTest::newRow("entry in a subfolder") << Change::SubfolderEntry << false;
        QTest::newRow("write in a subfolder") << Change::SubfolderWrite << false;
        // A file's Flags and Time change with its mode.
        QTest::newRow("permissions only") << Change::Chmod << true;
    }
    void reportsChangesOfTheFolderItself()
    {
        QFETCH(Change, change);
        QFETCH(bool, reported);
        TestDir dir;
        QVERIFY(makeFixture(dir));
        InotifyNotify n;
        Counter c;
        n.setNotify(dir.path("watched"), c.callback());
        QVERIFY(n.watching());
        QCOMPARE(n.path(), std::optional<QByteArray>(dir.path("watched")));
        QVERIFY(makeChange(dir, change));
        if (reported)
            QTRY_VERIFY(c.calls >= 1);
        const int before = c.calls;
        QVERIFY(dir.createFile("watched/marker"));
        QTRY_VERIFY(c.calls > before);
        if (!reported)
            QCOMPARE(c.calls.load(), 1);
    }

    // After setNotify of B, the events of A (even those already queued)
    // reach neither callback.
    void replacingTheFolderForgetsTheOldOne()
    {
        TestDir dir;
        QVERIFY(dir.createDir("A") && dir.createDir("B"));
        InotifyNotify n;
        Counter a, b;
        n.setNotify(dir.path("A"), a.callback());
        QVERIFY(dir.createFile("A/first"));
        QTRY_COMPARE(a.calls.load(), 1);
        QVERIFY(dir.createFile("A/queued"));
        n.setNotify(dir.path("B"), b.callback());
        QVERIFY(dir.createFile("A/later") && appendTo(dir.path("A/first"), "x"));
        QVERIFY(dir.createFile("B/marker"));
        QTRY_COMPARE(b.calls.load(), 1);
        QVERIFY(a.calls <= 2); // "queued" may have been read before the switch
        const int aCalls = a.calls;
        QVERIFY(dir.createFile("B/marker2"));
        QTRY_COMPARE(b.calls.load(), 2);
        QCOMPARE(a.calls.load(), aCalls);
    }

    // While a writer keeps the watched folder busy, the callback is
    // replaced again and again: once setNotify has returned, the callback
    // it replaced is never called again.
    void replacedCallbackIsNeverCalledAfterwards_data()
    {
        QTest::addColumn<bool>("windows");
        QTest::newRow("inotify") << false;
        QTest::newRow("windows") << true;
    }
    void replacedCallbackIsNeverCalledAfterwards()
    {
        QFETCH(bool, windows);
        TestDir dir;
        FakeWinPlatform *fake = nullptr;
        std::unique_ptr<ScopedPlatform> scoped;
        if (windows) {
            fake = new FakeWinPlatform;
            scoped = std::make_unique<ScopedPlatform>(std::unique_ptr<Platform>(fake));
            fake->clock = fake->clock + 10;
        }
        std::unique_ptr<Notify> n = windows ? std::unique_ptr<Notify>(new WinNotify) : std::unique_ptr<Notify>(new InotifyNotify);
        if (windows) // every report at once: no two-second pacing
            fake->clock = fake->clock + 1e6;
        std::atomic<int> current{0};
        std::atomic<int> late{0};
        std::atomic<int> calls{0};
        std::atomic<bool> done{false};
        std::thread writer([&] {
            while (!done) {
                if (windows) {
                    if (auto h = fake->lastChangeHandle())
                        h->signal();
                    fake->clock = fake->clock + 3;
                    std::this_thread::yield();
                } else {
                    appendTo(dir.path("log"), "line\n");
                }
            }
        });
        for (int gen = 1; gen <= 300; ++gen) {
            n->setNotify(dir.path(), [gen, &current, &late, &calls] {
                ++calls;
                if (gen < current)
                    ++late;
            });
            current = gen;
            if (gen % 50 == 0)
                QTRY_VERIFY(calls > 0);
        }
        done = true;
        writer.join();
        n->stop();
        QVERIFY(calls > 0);
        QCOMPARE(late.load(), 0);
    }

    // Watching the same folder again keeps its watch: nothing between two
    // listings is lost.
    void watchingTheSameFolderAgainLosesNothing()
    {
        TestDir dir;
        QVERIFY(dir.createDir("A"));
        InotifyNotify n;
        Counter first, second;
        n.setNotify(dir.path("A"), first.callback());
        QVERIFY(dir.createFile("A/x"));
        n.setNotify(dir.path("A"), second.callback());
        // The event of x went to one of the two callbacks, not nowhere.
        QTRY_COMPARE(first.calls + second.calls, 1);
    }

    // A folder that cannot be watched leaves the watcher idle and usable.
    void unwatchableFolderLeavesTheWatcherIdle_data()
    {
        QTest::addColumn<QByteArray>("relative");
        QTest::newRow("missing") << QByteArray("missing");
        QTest::newRow("a file") << QByteArray("file");
        QTest::newRow("empty path") << QByteArray();
    }
    void unwatchableFolderLeavesTheWatcherIdle()
    {
        QFETCH(QByteArray, relative);
        TestDir dir;
        QVERIFY(dir.createFile("file") && dir.createDir("ok"));
        InotifyNotify n;
        Counter bad, good;
        n.setNotify(dir.path("ok"), good.callback());
        n.setNotify(relative.isEmpty() ? QByteArray() : dir.path(relative), bad.callback());
        QVERIFY(!n.watching());
        QVERIFY(dir.createFile("ok/x"));
        n.setNotify(dir.path("ok"), good.callback());
        QVERIFY(n.watching());
        QVERIFY(dir.createFile("ok/y"));
        QTRY_VERIFY(good.calls >= 1);
        QCOMPARE(bad.calls.load(), 0);
    }

    // The watched folder deleted: the kernel drops the watch and the
    // watcher idles; recreated and watched again, it reports again.
    void deletedFolderThenRecreated()
    {
        TestDir dir;
        QVERIFY(dir.createDir("A"));
        InotifyNotify n;
        Counter c;
        n.setNotify(dir.path("A"), c.callback());
        QVERIFY(::rmdir(dir.path("A").constData()) == 0);
        QTRY_VERIFY(!n.watching());
        QVERIFY(dir.createDir("A"));
        n.setNotify(dir.path("A"), c.callback());
        QVERIFY(n.watching());
        QVERIFY(dir.createFile("A/x"));
        QTRY_COMPARE(c.calls.load(), 1);
    }

    // stop ends the reader that waits for events, at once: a hang here
    // would block the end of the program.
    void stopWakesTheBlockedReader_data()
    {
        QTest::addColumn<bool>("watching");
        QTest::newRow("idle") << false;
        QTest::newRow("watching") << true;
    }
    void stopWakesTheBlockedReader()
    {
        QFETCH(bool, watching);
        TestDir dir;
        auto n = std::make_unique<InotifyNotify>();
        Counter c;
        if (watching) {
            n->setNotify(dir.path(), c.callback());
            QVERIFY(dir.createFile("x"));
            QTRY_COMPARE(c.calls.load(), 1); // the reader is back in its wait
        }
        auto stopped = std::async(std::launch::async, [&n] { n->stop(); });
        QVERIFY(stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
        QVERIFY(!n->watching());
        // After stop nothing is reported and a second stop is harmless.
        QVERIFY(dir.createFile("y"));
        n->stop();
        n.reset();
        QCOMPARE(c.calls.load(), watching ? 1 : 0);
    }

    // ------------------------------------------------- behind the panels

    // A change in the shown folder re-lists it: the rows show the change
    // (a written file its new size) without anyone asking.
    void changeReListsTheShownFolder_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QByteArray>("gone");
        QTest::addColumn<QByteArray>("appears");
        QTest::newRow("create") << Change::Create << QByteArray() << QByteArray("new");
        QTest::newRow("delete") << Change::Delete << QByteArray("old") << QByteArray();
        QTest::newRow("rename") << Change::RenameWithin << QByteArray("old") << QByteArray("renamed");
        QTest::newRow("write") << Change::Write << QByteArray() << QByteArray();
    }
    void changeReListsTheShownFolder()
    {
        QFETCH(Change, change);
        QFETCH(QByteArray, gone);
        QFETCH(QByteArray, appears);
        TestDir dir;
        QVERIFY(makeFixture(dir));
        QVERIFY(showFolder(lp(), dir.path("watched")));
        const NodePtr old = nodeNamed(lp(), "old");
        QVERIFY(old);
        QVERIFY(makeChange(dir, change));
        if (!gone.isEmpty())
            QTRY_VERIFY(!nodeNamed(lp(), gone));
        if (!appears.isEmpty())
            QTRY_VERIFY(nodeNamed(lp(), appears));
        if (change == Change::Write)
            QTRY_VERIFY(nodeNamed(lp(), "old") && nodeNamed(lp(), "old")->size == 5);
        QVERIFY(!lp()->waitingForChildren() || QTest::qWaitFor([] { return !lp()->waitingForChildren(); }));
        QVERIFY(nodeNamed(lp(), "sub"));
    }

    // A change below a subfolder does not re-list; after the panel moved
    // from A to B, A's changes report nothing (to no callback at all).
    void panelWatchesOnlyTheFolderItShows()
    {
        TestDir dir;
        QVERIFY(makeFixture(dir) && dir.createDir("B"));
        CountingScope scope(0);
        QVERIFY(showFolder(lp(), dir.path("watched")));
        QCOMPARE(scope.counting.path(), std::optional<QByteArray>(dir.path("watched")));
        QVERIFY(makeChange(dir, Change::SubfolderEntry));
        QVERIFY(dir.createFile("watched/marker"));
        QTRY_VERIFY(nodeNamed(lp(), "marker"));
        QCOMPARE(scope.counting.reportsOf(dir.path("watched")), 1);

        QVERIFY(showFolder(lp(), dir.path("B")));
        QCOMPARE(scope.counting.path(), std::optional<QByteArray>(dir.path("B")));
        QVERIFY(makeChange(dir, Change::Create) && makeChange(dir, Change::Write));
        QVERIFY(dir.createFile("B/marker"));
        QTRY_VERIFY(nodeNamed(lp(), "marker"));
        QCOMPARE(scope.counting.reportsOf(dir.path("watched")), 1);
        QCOMPARE(scope.counting.reportsOf(dir.path("B")), 1);
    }

    // A large folder's watch is placed off the GUI thread. Left while that
    // is under way, the folder does not stay watched: the watcher ends on
    // the folder the panel shows.
    void folderLeftWhileItsWatchIsPlacedIsNotWatched()
    {
        TestDir dir;
        QVERIFY(dir.createDir("big") && dir.createDir("small"));
        for (int i = 0; i < 1100; ++i)
            QVERIFY(dir.createFile("big/f" + QByteArray::number(i)));
        Notify *const inner = Kw::d->fsNotify[0];
        SlowNotify slow(inner, dir.path("big"));
        Kw::d->fsNotify[0] = &slow;
        lp()->setPathByString(u"/Files/Local"_s + QFile::decodeName(dir.path("big")), false);
        QTRY_VERIFY(slow.placing.load());
        QVERIFY(showFolder(lp(), dir.path("small")));
        const bool settled = QTest::qWaitFor([] { return vfs_asyncJobs::JobManager::running() == 0; }, 20000);
        Kw::d->fsNotify[0] = inner;
        QVERIFY(settled);
        QCOMPARE(inner->path(), std::optional<QByteArray>(dir.path("small")));
        QVERIFY(inner->watching());
        QVERIFY(dir.createFile("small/marker"));
        QTRY_VERIFY(nodeNamed(lp(), "marker"));
    }

    // The shown folder deleted, then made again and entered again: the
    // panel follows it once more. Meanwhile it shows and watches the parent.
    void shownFolderDeletedRecreatedAndEnteredAgain()
    {
        TestDir dir;
        QVERIFY(dir.createDir("A") && dir.createFile("A/f"));
        QVERIFY(showFolder(rp(), dir.path("A")));
        QVERIFY(nodeNamed(rp(), "f"));
        QVERIFY(::unlink(dir.path("A/f").constData()) == 0 && ::rmdir(dir.path("A").constData()) == 0);
        QTRY_VERIFY(!nodeNamed(rp(), "f"));
        // The path is taken at once, the watch once the system has placed it.
        QTRY_COMPARE(Kw::d->fsNotify[1]->path(), std::optional<QByteArray>(dir.path()));
        QTRY_VERIFY(Kw::d->fsNotify[1]->watching());
        QVERIFY(dir.createDir("A"));
        QVERIFY(showFolder(rp(), dir.path("A")));
        QVERIFY(Kw::d->fsNotify[1]->watching());
        QVERIFY(dir.createFile("A/again"));
        QTRY_VERIFY(nodeNamed(rp(), "again"));
    }

    // A change while the panel is refresh-locked (rows selected) waits for
    // the lock; the rows the user works with stay.
    void lockedPanelWaitsForTheLock()
    {
        TestDir dir;
        QVERIFY(dir.createDir("A") && dir.createFile("A/a") && dir.createFile("A/b"));
        QVERIFY(showFolder(lp(), dir.path("A")));
        QVERIFY(selectNames(lp(), {"a"}));
        QVERIFY(lp()->refreshLocked());
        const NodePtr a = nodeNamed(lp(), "a");
        QVERIFY(dir.createFile("A/c"));
        QTRY_VERIFY(lp()->cd()->changed);
        QCOMPARE(nodeNamed(lp(), "a"), a);
        QVERIFY(!nodeNamed(lp(), "c"));
        lp()->unlockRefresh();
        emitRefreshSig();
        QTRY_VERIFY(nodeNamed(lp(), "c"));
    }

    // A report that came while a re-listing ran is passed over then, and may
    // be the last one (the writer stopped): the panel comes back for it by
    // itself once the listing is shown.
    void changeReportedDuringAListingIsNotLost()
    {
        TestDir dir;
        QVERIFY(dir.createDir("A") && dir.createFile("A/f"));
        QVERIFY(showFolder(lp(), dir.path("A")));
        lp()->refreshCd();
        QVERIFY(lp()->waitingForChildren());
        lp()->cd()->changed = true;
        emitRefreshSig(); // handled while the listing runs: nothing to do yet
        QTRY_VERIFY(!lp()->waitingForChildren());
        // No report arrives any more; the flag must not stay set.
        QTRY_VERIFY(!lp()->cd()->changed);
        QTRY_VERIFY(!lp()->waitingForChildren());
    }

    // A storm of writes merges into a few re-listings, and the last one
    // shows the file as the writer left it.
    void stormEndsShowingTheLastState()
    {
        TestDir dir;
        QVERIFY(dir.createDir("A") && dir.createFile("A/log"));
        QVERIFY(showFolder(lp(), dir.path("A")));
        std::atomic<bool> written{false};
        std::thread writer([&] {
            for (int i = 0; i < 3000; ++i)
                appendTo(dir.path("A/log"), "0123456789");
            written = true;
        });
        // The GUI thread handles the reports while the writer runs.
        QTRY_VERIFY_WITH_TIMEOUT(written, 30000);
        writer.join();
        QTRY_COMPARE(nodeNamed(lp(), "log") ? nodeNamed(lp(), "log")->size : -1, qint64(30000));
    }

    // A job's result appears in the destination panel without a click.
    void copyResultAppearsWithoutAClick()
    {
        TestDir dir;
        QVERIFY(dir.createDir("L") && dir.createDir("R") && dir.createFile("L/a.txt", "alpha"));
        QVERIFY(showFolder(lp(), dir.path("L")) && showFolder(rp(), dir.path("R")));
        QVERIFY(!nodeNamed(rp(), "a.txt"));
        const qsizetype before = jobCount();
        QVERIFY(selectNames(lp(), {"a.txt"}));
        QVERIFY(clickAction(u"Copy"_s));
        QCOMPARE(jobCount(), before + 1);
        QVERIFY(waitEnded(*jobs().last()));
        QCOMPARE(stateOf(*jobs().last()), u"Done"_s);
        QTRY_VERIFY(nodeNamed(rp(), "a.txt"));
        QCOMPARE(nodeNamed(rp(), "a.txt")->size, qint64(5));
    }

    // ------------------------------------------------- the Windows form

    void windowsPlatformMakesTheWindowsForm()
    {
        ScopedPlatform fake(std::make_unique<FakeWinPlatform>());
        QVERIFY(dynamic_cast<WinNotify *>(Notify::create().get()));
    }

    // Changes signalled at the given times (seconds after the watcher was
    // made), the loop stepped every 0.1 s up to 8 s: the reports come at
    // once when the last one is over two seconds old, never in the first
    // two seconds, and a burst gives at most two.
    void windowsReportsAtMostEveryTwoSeconds_data()
    {
        QTest::addColumn<QList<double>>("changes");
        QTest::addColumn<QList<double>>("reports");
        QTest::newRow("one change, late") << QList<double>{3.0} << QList<double>{3.0};
        QTest::newRow("one change in the first 2 s") << QList<double>{0.5} << QList<double>{2.1};
        QList<double> burst;
        for (int i = 0; i < 10; ++i)
            burst << 3.0 + i * 0.1;
        QTest::newRow("ten within one second") << burst << QList<double>{3.0, 5.1};
        QTest::newRow("two bursts") << QList<double>{3.0, 3.5, 6.0} << QList<double>{3.0, 5.1, 7.2};
    }
    void windowsReportsAtMostEveryTwoSeconds()
    {
        QFETCH(QList<double>, changes);
        QFETCH(QList<double>, reports);
        auto *fake = new FakeWinPlatform;
        ScopedPlatform scoped{std::unique_ptr<Platform>(fake)};
        fake->waitCapMs = 0;
        const double t0 = fake->clock;
        WinNotify n(false);
        QList<double> seen;
        n.setNotify("C:/data", [&] { seen << fake->clock - t0; });
        QVERIFY(n.watching());
        for (int step = 0; step <= 80; ++step) {
            const double t = step / 10.0;
            fake->clock = t0 + t;
            for (double c : changes)
                if (qAbs(c - t) < 0.01)
                    fake->lastChangeHandle()->signal();
            n.runOnce();
        }
        QCOMPARE(seen.size(), reports.size());
        for (qsizetype i = 0; i < seen.size(); ++i)
            // Within a step: the two-second rule compares sums of seconds.
            QVERIFY2(qAbs(seen[i] - reports[i]) < 0.11, qPrintable(u"report %1 at %2"_s.arg(i).arg(seen[i])));
    }

    // A failing wait or re-arm closes the handle; the watcher idles until
    // the next setNotify, which watches again.
    void windowsFailureClosesTheHandle_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::newRow("wait fails") << u"wait"_s;
        QTest::newRow("re-arm fails") << u"rearm"_s;
        QTest::newRow("callback throws") << u"callback"_s;
    }
    void windowsFailureClosesTheHandle()
    {
        QFETCH(QString, failing);
        auto *fake = new FakeWinPlatform;
        ScopedPlatform scoped{std::unique_ptr<Platform>(fake)};
        fake->waitCapMs = 0;
        WinNotify n(false);
        fake->clock = fake->clock + 10; // past the quiet start
        Counter c;
        if (failing == u"callback"_s)
            n.setNotify("C:/data", [] { throw std::runtime_error("callback broke"); });
        else
            n.setNotify("C:/data", c.callback());
        auto h = fake->lastChangeHandle();
        if (failing == u"wait"_s)
            h->failWait = true;
        if (failing == u"rearm"_s)
            h->failRearm = true;
        h->signal();
        n.runOnce();
        QVERIFY(h->closed);
        QVERIFY(!n.watching());
        QCOMPARE(c.calls.load(), 0);
        fake->clock = fake->clock + 10;
        n.setNotify("C:/data", c.callback());
        QVERIFY(n.watching());
        fake->lastChangeHandle()->signal();
        n.runOnce();
        QCOMPARE(c.calls.load(), 1);
    }

    // setNotify closes the old handle before it watches the new folder;
    // a folder that cannot be watched leaves nothing watched.
    void windowsSetNotifyReplacesTheWatch()
    {
        auto *fake = new FakeWinPlatform;
        ScopedPlatform scoped{std::unique_ptr<Platform>(fake)};
        fake->waitCapMs = 0;
        fake->unwatchable.insert("Z:/gone");
        WinNotify n(false);
        fake->clock = fake->clock + 10;
        Counter a, b;
        n.setNotify("C:/a", a.callback());
        auto ha = fake->lastChangeHandle();
        n.setNotify("C:/b", b.callback());
        QVERIFY(ha->closed);
        auto hb = fake->lastChangeHandle();
        QCOMPARE(hb->path, QByteArray("C:/b"));
        hb->signal();
        n.runOnce();
        QCOMPARE(a.calls.load(), 0);
        QCOMPARE(b.calls.load(), 1);
        n.setNotify("Z:/gone", a.callback());
        QVERIFY(hb->closed);
        QVERIFY(!n.watching());
        QCOMPARE(n.path(), std::optional<QByteArray>("Z:/gone"));
    }

    // With its own thread: a change is reported on that thread, and stop
    // ends a wait that runs, so the watcher closes at once.
    void windowsThreadReportsAndStops()
    {
        auto *fake = new FakeWinPlatform;
        ScopedPlatform scoped{std::unique_ptr<Platform>(fake)};
        auto n = std::make_unique<WinNotify>();
        fake->clock = fake->clock + 10;
        Counter c;
        n->setNotify("C:/data", c.callback());
        auto h = fake->lastChangeHandle();
        h->signal();
        QTRY_COMPARE(c.calls.load(), 1);
        QTRY_VERIFY(h->rearms >= 1);
        auto closed = std::async(std::launch::async, [&n] { n.reset(); });
        QVERIFY(closed.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
        QVERIFY(h->closed);
    }

    // A failure that escapes a watcher's loop ends the program with status
    // 1 and a report in the log (a failing callback in the inotify form; a
    // failure that is no standard exception in the Windows form, whose own
    // step stops the watch on a standard one, as the failure rows above
    // show).
    void failureInTheWatcherCrashes_data()
    {
        QTest::addColumn<QByteArray>("form");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("inotify") << QByteArray("inotify") << QByteArray("callback broke");
        QTest::newRow("windows") << QByteArray("windows") << QByteArray("unknown failure");
    }
    void failureInTheWatcherCrashes()
    {
        QFETCH(QByteArray, form);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString log = dir.filePath(u"ostrel_wendrel.log"_s);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"TST_NOTIFY_CRASH_LOG"_s, log);
        env.insert(u"TST_NOTIFY_CRASH_FORM"_s, QString::fromLatin1(form));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 1);
        QFile report(log);
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QByteArray text = report.readAll();
        QVERIFY2(text.contains("Change watcher") && text.contains(message), text.constData());
    }

private:
    static void showRoot(Panel *p)
    {
        p->setPathByString(u"/"_s);
        if (!QTest::qWaitFor([p] { return !p->waitingForChildren(); }, 10000))
            qWarning("the root did not list");
    }
};

// Run as a child by failureInTheWatcherCrashes: a callback fails on the
// watcher's thread.
static int crashingChild(int argc, char **argv, const QByteArray &form, const QString &log)
{
    QCoreApplication app(argc, argv);
    auto *d = new Ostrel;
    d->logfile = log;
    Kw::d = d;
    QTimer::singleShot(20000, &app, [] { std::_Exit(3); });
    if (form == "inotify") {
        // The parent's temporary folder: the child ends without clean-up.
        const QByteArray folder = QFile::encodeName(QFileInfo(log).absolutePath());
        auto *n = new InotifyNotify;
        n->setNotify(folder, [] { throw std::runtime_error("callback broke"); });
        QFile x(QFile::decodeName(folder + "/x"));
        if (!x.open(QIODevice::WriteOnly))
            return 4;
        x.close();
        return app.exec();
    }
    auto *fake = new FakeWinPlatform;
    setPlatform(std::unique_ptr<Platform>(fake));
    auto *n = new WinNotify;
    fake->clock = fake->clock + 10;
    n->setNotify("C:/data", [] { throw 42; });
    fake->lastChangeHandle()->signal();
    return app.exec();
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("TST_NOTIFY_CRASH_LOG"))
        return crashingChild(argc, argv, qgetenv("TST_NOTIFY_CRASH_FORM"), qEnvironmentVariable("TST_NOTIFY_CRASH_LOG"));
    static int s_argc = argc;
    Kw_Main::startup(s_argc, argv);
    TestNotify tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_notify.moc"
