// The background task runner on its own: the order tasks start in, what
// cancelling does, where results arrive, the halves of a split task, the
// limits of the lower priorities, stand-ins for a stuck worker, and that no
// task outlives its runner.

#include "vfs/vfs_asyncJobs.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using vfs_asyncJobs::JobManager;
using vfs_asyncJobs::Priority;
using vfs_asyncJobs::Ticket;

namespace {

// Holds the tasks that wait on it until opened.
class Gate
{
public:
    // Counts the caller in before it blocks, so waitFor can tell a task that has reached the gate
    // from one that is still queued. The count is not lowered on release: it holds arrivals, not
    // current sleepers. A wait after open returns at once.
    void wait()
    {
        std::unique_lock lock(m_);
        ++waiting_;
        // The test thread may be asleep in waitFor on this same condition variable. It can look at
        // the new count once the wait below lets go of the mutex.
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void open()
    {
        std::lock_guard lock(m_);
        open_ = true;
        // Tasks and the test thread share one condition variable, so waking a single sleeper could
        // pick the wrong one and leave a task held.
        changed_.notify_all();
    }
    // Blocks until `n` tasks wait at the gate.
    bool waitFor(int n)
    {
        std::unique_lock lock(m_);
        // The ten second limit turns a task that never starts into a false result, which callers
        // check with QVERIFY, instead of a test that hangs.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= n; });
    }

private:
    // Guards waiting_ and open_; both wait conditions are evaluated with it held.
    std::mutex m_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

// Records in order, from any thread.
class Log
{
public:
    void add(int v)
    {
        std::lock_guard lock(m_);
        items_.push_back(v);
    }
    // Hands out a copy made under the lock, so a test can compare it while workers go on adding.
    std::vector<int> items() const
    {
        std::lock_guard lock(m_);
        return items_;
    }
    size_t size() const { return items().size(); }

private:
    mutable std::mutex m_;
    std::vector<int> items_;
};

} // namespace

class TestAsyncJobs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startsByPriorityThenInOrder();
    void cancelledBeforeStartNeverRuns();
    void runningTaskSeesCancelAndDeliversNothing();
    void resultArrivesOnceOnTheAskingThread_data();
    void resultArrivesOnceOnTheAskingThread();
    void resultForAGoneReceiverIsFreedOnAWorker();
    void bothHalvesRunAndFailuresArePassedOn();
    void secondHalfRunsHereWhenNoWorkerIsFree();
    void thumbnailsTakeAtMostTwoWorkers();
    void releaseWaitsWhileAListingRuns();
    void stuckWorkerGetsAStandIn();
    void noTaskOutlivesItsRunner();
};

void TestAsyncJobs::startsByPriorityThenInOrder()
{
    JobManager tasks(1);
    Gate gate;
    // Occupies the only worker. Once waitFor has seen it at the gate, everything posted afterwards
    // stays queued until the gate opens, and the start order depends on the queue alone.
    tasks.post(Priority::Listing, [&](const Ticket &) { gate.wait(); });
    QVERIFY(gate.waitFor(1));
    Log log;
    // Queued lowest first while the one worker is held.
    const Priority order[] = {Priority::Trim, Priority::Release, Priority::Thumbnail, Priority::RowPlan,
                              Priority::Listing};
    int n = 0;
    for (Priority p : order)
        for (int i = 0; i < 2; ++i, ++n)
            tasks.post(p, [&log, id = int(p) * 10 + i](const Ticket &) { log.add(id); });
    gate.open();
    // Ten tasks were posted, two for each of five priorities; the order is compared only when all
    // ten have reported.
    QTRY_COMPARE(log.size(), size_t(n));
    // An id is the priority's integer value times ten plus the position within that priority, so
    // the second Listing task gives 0 * 10 + 1 = 1 and the first Trim task 4 * 10 + 0 = 40. The
    // list therefore fixes the numeric values of the priorities too.
    QCOMPARE(log.items(), (std::vector<int>{0, 1, 10, 11, 20, 21, 30, 31, 40, 41}));
}

void TestAsyncJobs::cancelledBeforeStartNeverRuns()
{
    JobManager tasks(1);
    Gate gate;
    tasks.post(Priority::Listing, [&](const Ticket &) { gate.wait(); });
    QVERIFY(gate.waitFor(1));
    std::atomic<bool> ran{false};
    // Shared between the test and the witness, so the store in the destructor has a live target
    // whichever of them goes first.
    auto freedOn = std::make_shared<std::atomic<Qt::HANDLE>>(nullptr);
    // The closure's captured object reports where it was destroyed.
    struct Witness
    {
        std::shared_ptr<std::atomic<Qt::HANDLE>> at;
        ~Witness()
        {
            if (at)
                at->store(QThread::currentThreadId());
        }
    };
    auto witness = std::make_shared<Witness>();
    witness->at = freedOn;
    const Ticket t = tasks.post(Priority::Listing, [&ran, witness](const Ticket &) { ran = true; });
    // Drops the test's own reference. From here only the posted closure keeps the witness alive,
    // so its destructor marks the moment and the thread in which the closure is freed.
    witness.reset();
    QVERIFY(!t.finished());
    t.cancel();
    QVERIFY(t.cancelled());
    // A cancelled task that has not started counts as finished at once, even though the only
    // worker is still held at the gate.
    QVERIFY(t.finished());
    gate.open();
    QTRY_VERIFY(freedOn->load() != nullptr);
    // The closure must not be destroyed on the thread that cancelled it, since freeing what a task
    // captured may take long.
    QVERIFY(freedOn->load() != QThread::currentThreadId());
    // Checking ran is only meaningful after the queue has emptied; before that the task could
    // still have been about to start.
    QTRY_COMPARE(tasks.pending(), 0);
    QVERIFY(!ran);
}

void TestAsyncJobs::runningTaskSeesCancelAndDeliversNothing()
{
    JobManager tasks(2);
    std::atomic<bool> began{false};
    std::atomic<bool> sawCancel{false};
    int delivered = 0;
    const Ticket t = tasks.submit<int>(
        Priority::Listing, this,
        [&](const Ticket &self) {
            began = true;
            // Runs until cancelled, so the cancel is certain to meet a running task. The value
            // returned afterwards is a real result that must be dropped.
            while (!self.cancelled())
                std::this_thread::yield();
            sawCancel = true;
            return 7;
        },
        [&](int) { ++delivered; });
    // Without this wait the cancel could reach the task while it is still queued; the body would
    // then never run and sawCancel would stay false.
    QTRY_VERIFY(began);
    t.cancel();
    QTRY_VERIFY(t.finished());
    QVERIFY(sawCancel);
    // Anything posted here would have been queued before this turn ends.
    QCoreApplication::processEvents();
    QCOMPARE(delivered, 0);
}

void TestAsyncJobs::resultArrivesOnceOnTheAskingThread_data()
{
    QTest::addColumn<bool>("ownThread");
    QTest::newRow("GUI thread") << false;
    QTest::newRow("a thread of its own") << true;
}

void TestAsyncJobs::resultArrivesOnceOnTheAskingThread()
{
    QFETCH(bool, ownThread);
    JobManager tasks(2);
    QThread thread;
    QObject receiver;
    if (ownThread) {
        thread.start();
        receiver.moveToThread(&thread);
    }
    // Written on the worker or on the receiver's thread and read here, hence atomic.
    std::atomic<int> calls{0};
    std::atomic<QThread *> arrivedOn{nullptr};
    std::atomic<QThread *> ranOn{nullptr};
    auto ask = [&] {
        tasks.submit<QString>(
            Priority::RowPlan, &receiver,
            [&](const Ticket &) {
                ranOn = QThread::currentThread();
                return QStringLiteral("done");
            },
            [&](QString r) {
                QCOMPARE(r, QStringLiteral("done"));
                arrivedOn = QThread::currentThread();
                ++calls;
            });
    };
    // Asked on the receiver's own thread.
    QMetaObject::invokeMethod(&receiver, ask, ownThread ? Qt::BlockingQueuedConnection : Qt::DirectConnection);
    // Waiting here also runs this thread's event loop, which the first row needs: its receiver
    // lives on this thread. In the second row the started QThread runs its own loop.
    QTRY_COMPARE(calls.load(), 1);
    QCOMPARE(arrivedOn.load(), receiver.thread());
    QVERIFY(ranOn.load() != receiver.thread());
    // One more turn of the event loop, so that a second delivery waiting on this thread would show
    // in the count below.
    QTest::qWait(0);
    QCOMPARE(calls.load(), 1);
    if (ownThread) {
        receiver.moveToThread(QThread::currentThread());
        thread.quit();
        thread.wait();
    }
}

void TestAsyncJobs::resultForAGoneReceiverIsFreedOnAWorker()
{
    JobManager tasks(1);
    Gate gate;
    auto freedOn = std::make_shared<std::atomic<Qt::HANDLE>>(nullptr);
    // Reports the thread that destroys it. The task returns the only reference, so the destructor
    // runs where the undelivered result is dropped.
    struct Result
    {
        std::shared_ptr<std::atomic<Qt::HANDLE>> at;
        ~Result()
        {
            if (at)
                at->store(QThread::currentThreadId());
        }
    };
    int delivered = 0;
    {
        auto receiver = std::make_unique<QObject>();
        tasks.submit<std::shared_ptr<Result>>(
            Priority::Listing, receiver.get(),
            [&](const Ticket &) {
                gate.wait();
                auto r = std::make_shared<Result>();
                r->at = freedOn;
                return r;
            },
            [&](std::shared_ptr<Result>) { ++delivered; });
        // The task must be inside its body before the receiver goes out of scope; otherwise this
        // would test a task that had not started.
        QVERIFY(gate.waitFor(1));
        // Gone while the task still runs.
    }
    gate.open();
    QTRY_VERIFY(freedOn->load() != nullptr);
    QVERIFY(freedOn->load() != QThread::currentThreadId());
    QCoreApplication::processEvents();
    QCOMPARE(delivered, 0);
}

void TestAsyncJobs::bothHalvesRunAndFailuresArePassedOn()
{
    JobManager tasks(2);
    std::atomic<int> a{0}, b{0};
    tasks.both(Priority::Listing, [&] { ++a; }, [&] { ++b; });
    // Read without any waiting, because both returns only after the two halves have ended.
    QCOMPARE(a.load(), 1);
    QCOMPARE(b.load(), 1);
    bool thrown = false;
    try {
        // The exception may be thrown on a worker, yet it has to reach the caller with its type
        // and text intact.
        tasks.both(Priority::Listing, [] {}, [] { throw std::runtime_error("second half"); });
    } catch (const std::runtime_error &e) {
        thrown = QByteArray(e.what()) == "second half";
    }
    QVERIFY(thrown);
    // The first half's failure waits for the second half to end.
    std::atomic<bool> secondEnded{false};
    thrown = false;
    try {
        tasks.both(
            Priority::Listing, [] { throw std::runtime_error("first half"); },
            [&] {
                // Keeps the second half busy after the first has thrown. If both returned early,
                // secondEnded would still be false, and the second half would go on using
                // references to the caller's locals.
                QThread::msleep(50);
                secondEnded = true;
            });
    } catch (const std::runtime_error &) {
        thrown = true;
    }
    QVERIFY(thrown);
    QVERIFY(secondEnded);
}

void TestAsyncJobs::secondHalfRunsHereWhenNoWorkerIsFree()
{
    JobManager tasks(1);
    Gate gate;
    tasks.post(Priority::Listing, [&](const Ticket &) { gate.wait(); });
    QVERIFY(gate.waitFor(1));
    std::atomic<Qt::HANDLE> bOn{nullptr};
    // The only worker is held and the gate opens only after this call, so waiting for a worker
    // would never end. The calling thread has to run the second half itself.
    tasks.both(Priority::Listing, [] {}, [&] { bOn = QThread::currentThreadId(); });
    QCOMPARE(bOn.load(), QThread::currentThreadId());
    gate.open();
}

void TestAsyncJobs::thumbnailsTakeAtMostTwoWorkers()
{
    JobManager tasks(4);
    Gate gate;
    std::atomic<int> now{0}, most{0};
    for (int i = 0; i < 4; ++i)
        tasks.post(Priority::Thumbnail, [&](const Ticket &) {
            const int n = ++now;
            most = std::max(most.load(), n);
            gate.wait();
            --now;
        });
    QVERIFY(gate.waitFor(2));
    // A listing still finds a worker.
    std::atomic<bool> listed{false};
    tasks.post(Priority::Listing, [&](const Ticket &) { listed = true; });
    // Two thumbnails are held at the gate at this point, so the listing can only run on a worker
    // that the limit kept free.
    QTRY_VERIFY(listed);
    QCOMPARE(most.load(), 2);
    gate.open();
    QTRY_COMPARE(tasks.pending(), 0);
    QCOMPARE(most.load(), 2);
}

void TestAsyncJobs::releaseWaitsWhileAListingRuns()
{
    JobManager tasks(4);
    Gate gate;
    tasks.post(Priority::Listing, [&](const Ticket &) { gate.wait(); });
    QVERIFY(gate.waitFor(1));
    std::atomic<bool> released{false}, trimmed{false};
    tasks.post(Priority::Release, [&](const Ticket &) { released = true; });
    tasks.post(Priority::Trim, [&](const Ticket &) { trimmed = true; });
    // Free workers, and still neither starts while the listing runs.
    std::atomic<bool> planned{false};
    tasks.post(Priority::RowPlan, [&](const Ticket &) { planned = true; });
    // Posted last, yet it runs while the listing is held: a worker was free, so Release and Trim
    // are kept back by the rule and not by a lack of threads.
    QTRY_VERIFY(planned);
    QVERIFY(!released && !trimmed);
    gate.open();
    QTRY_VERIFY(released && trimmed);
}

void TestAsyncJobs::stuckWorkerGetsAStandIn()
{
    // A worker counts as stuck at once here.
    JobManager tasks(1, std::chrono::milliseconds(0));
    Gate gate;
    tasks.post(Priority::Listing, [&](const Ticket &) { gate.wait(); });
    QVERIFY(gate.waitFor(1));
    std::atomic<bool> ran{false};
    tasks.post(Priority::Listing, [&](const Ticket &) { ran = true; });
    // The only original worker is still at the gate, so this task can run only on an added thread,
    // which makes two workers.
    QTRY_VERIFY(ran);
    QCOMPARE(tasks.workers(), 2);
    gate.open();
    // Once the stuck one is back, the stand-in leaves.
    QTRY_COMPARE(tasks.workers(), 1);
}

void TestAsyncJobs::noTaskOutlivesItsRunner()
{
    // These flags live outside the inner block because the tasks write them until the runner is
    // destroyed, and they are read after that.
    std::atomic<bool> queuedRan{false};
    std::atomic<bool> runningEnded{false};
    std::atomic<bool> began{false};
    {
        JobManager tasks(1);
        const Ticket running = tasks.post(Priority::Listing, [&](const Ticket &self) {
            began = true;
            // Nothing in the test cancels this ticket. The loop ends only because destroying the
            // runner cancels the task.
            while (!self.cancelled())
                std::this_thread::yield();
            // Keeps the task alive for a while after the cancel, so a destructor that did not wait
            // for it would leave runningEnded false.
            QThread::msleep(20);
            runningEnded = true;
        });
        tasks.post(Priority::Listing, [&](const Ticket &) { queuedRan = true; });
        QTRY_VERIFY(began);
        // The count covers the running task as well as the queued one.
        QCOMPARE(tasks.pending(), 2);
    }
    QVERIFY(runningEnded);
    QVERIFY(!queuedRan);
}

// Creates a QCoreApplication, which gives the tests an event loop without needing a display. The
// moc file is included below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestAsyncJobs)
#include "tst_asyncjobs.moc"
