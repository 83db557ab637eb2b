#include "vfs/vfs_asyncJobs.h"

#include "util/threads.h"
#include "vfs/vfs_env.h"

#include <QString>
#include <QThread>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace vfs_asyncJobs {

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kPriorities = 5;

// At most this many thumbnail tasks run at once, so pictures never take
// the workers a listing needs.
constexpr int kThumbnailsAtOnce = 2;
// Releases and trims wait while listings and row plans run (they would
// take the processors and the heaps' locks from them), but a release not
// for longer than this, so memory does not pile up behind a slow folder.
constexpr auto kReleaseWaitsAtMost = std::chrono::seconds(10);
// Stand-ins for stuck workers, at most.
constexpr int kStandInsAtMost = 32;

int defaultWorkers()
{
    const unsigned hw = std::thread::hardware_concurrency();
    return int(std::clamp<unsigned>(hw, 4, 8));
}

} // namespace

// ---------------------------------------------------------------- Ticket

struct Ticket::State
{
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    Priority priority = Priority::Listing;
    Clock::time_point queuedAt;
    Task task;  // emptied when the task has run or was dropped
    std::weak_ptr<JobManager::Core> core;
};

struct JobManager::Core
{
    struct Worker
    {
        std::thread thread;
        std::optional<Clock::time_point> busySince;
        std::shared_ptr<Ticket::State> current;
        bool gone = false;  // its loop has ended; joined when convenient
    };

    std::mutex m;
    std::condition_variable wake;
    std::condition_variable ended;
    std::array<std::deque<std::shared_ptr<Ticket::State>>, kPriorities> queues;
    std::array<int, kPriorities> runningAt{};
    // Tasks cancelled while queued, freed by a worker.
    std::vector<Task> dropped;
    std::list<Worker> workers;
    int fixed = 0;
    Clock::duration stuckAfter{};
    int idle = 0;
    int pending = 0;
    bool quit = false;
    std::atomic<quint64> started{0};

    int stuck(Clock::time_point now) const
    {
        int n = 0;
        for (const Worker &w : workers)
            n += !w.gone && w.busySince && now - *w.busySince >= stuckAfter;
        return n;
    }
    int alive() const
    {
        return int(std::count_if(workers.begin(), workers.end(), [](const Worker &w) { return !w.gone; }));
    }
    bool higherBusy(size_t p) const
    {
        for (size_t q = 0; q < p && q <= size_t(Priority::RowPlan); ++q)
            if (runningAt[q] > 0 || !queues[q].empty())
                return true;
        return false;
    }
    // The next task a worker may take now, under the lock; `until` is set
    // to when a held-back task may go regardless.
    std::shared_ptr<Ticket::State> take(Clock::time_point now, std::optional<Clock::time_point> &until);
    void startWorker();
    void run(Worker &self);
};

std::shared_ptr<Ticket::State> JobManager::Core::take(Clock::time_point now, std::optional<Clock::time_point> &until)
{
    for (size_t p = 0; p < kPriorities; ++p) {
        auto &q = queues[p];
        if (q.empty())
            continue;
        const auto kind = Priority(p);
        if (kind == Priority::Thumbnail && runningAt[p] >= kThumbnailsAtOnce)
            continue;
        if (kind == Priority::Release && higherBusy(p)) {
            const auto due = q.front()->queuedAt + kReleaseWaitsAtMost;
            if (now < due) {
                until = until ? std::min(*until, due) : due;
                continue;
            }
        }
        if (kind == Priority::Trim && (higherBusy(p) || runningAt[size_t(Priority::Release)] > 0
                                       || !queues[size_t(Priority::Release)].empty()))
            continue;
        auto s = std::move(q.front());
        q.pop_front();
        return s;
    }
    return nullptr;
}

void JobManager::Core::startWorker()
{
    // Workers that left are joined here, so their count stays small.
    for (auto it = workers.begin(); it != workers.end();) {
        if (it->gone && it->thread.joinable()) {
            it->thread.join();
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
    Worker &w = workers.emplace_back();
    w.thread = threads::start(threads::Kind::TaskWorker, [this, &w] { run(w); });
}

void JobManager::Core::run(Worker &self)
{
    std::unique_lock lock(m);
    for (;;) {
        if (!dropped.empty()) {
            std::vector<Task> free;
            free.swap(dropped);
            lock.unlock();
            free.clear();
            lock.lock();
            continue;
        }
        if (quit)
            break;
        std::optional<Clock::time_point> until;
        std::shared_ptr<Ticket::State> s = take(Clock::now(), until);
        if (!s) {
            ++idle;
            if (until)
                wake.wait_until(lock, *until);
            else
                wake.wait(lock);
            --idle;
            continue;
        }
        const size_t p = size_t(s->priority);
        ++runningAt[p];
        self.busySince = Clock::now();
        self.current = s;
        started.fetch_add(1, std::memory_order_relaxed);
        Task task = std::move(s->task);
        lock.unlock();
        if (!s->cancelled) {
            try {
                task(Ticket(s));
            } catch (const std::exception &e) {
                vfsEnv().taskFailed(u"Background task failed: "_s + QString::fromLocal8Bit(e.what()) + u'\n');
            } catch (...) {
                vfsEnv().taskFailed(u"Background task failed: unknown failure\n"_s);
            }
        }
        // Freed before the task counts as ended, and here, not elsewhere.
        task = nullptr;
        lock.lock();
        self.busySince.reset();
        self.current.reset();
        --runningAt[p];
        --pending;
        s->finished = true;
        ended.notify_all();
        // A task finished may let a held-back one go.
        wake.notify_all();
        // A stand-in leaves once the fixed number is whole without it.
        if (alive() - stuck(Clock::now()) > fixed)
            break;
    }
    self.gone = true;
    ended.notify_all();
}

// ---------------------------------------------------------------- Ticket

void Ticket::cancel() const
{
    if (!s_ || s_->cancelled.exchange(true))
        return;
    auto core = s_->core.lock();
    if (!core)
        return;
    std::lock_guard lock(core->m);
    auto &q = core->queues[size_t(s_->priority)];
    const auto it = std::find(q.begin(), q.end(), s_);
    if (it == q.end())
        return;  // running or ended
    q.erase(it);
    // What the task holds is freed on a worker, not by the canceller.
    core->dropped.push_back(std::move(s_->task));
    --core->pending;
    s_->finished = true;
    core->ended.notify_all();
    core->wake.notify_one();
}

bool Ticket::cancelled() const
{
    return s_ && s_->cancelled.load();
}

const std::atomic<bool> &Ticket::stopFlag() const
{
    static const std::atomic<bool> never{false};
    return s_ ? s_->cancelled : never;
}

bool Ticket::finished() const
{
    return !s_ || s_->finished.load();
}

// ---------------------------------------------------------------- JobManager

JobManager::JobManager(int workers, std::chrono::milliseconds stuckAfter)
    : core_(std::make_shared<Core>())
{
    std::lock_guard lock(core_->m);
    core_->fixed = workers > 0 ? workers : defaultWorkers();
    core_->stuckAfter = stuckAfter;
    for (int i = 0; i < core_->fixed; ++i)
        core_->startWorker();
}

JobManager::~JobManager()
{
    std::unique_lock lock(core_->m);
    core_->quit = true;
    for (auto &q : core_->queues) {
        for (auto &s : q) {
            s->cancelled = true;
            core_->dropped.push_back(std::move(s->task));
            s->finished = true;
            --core_->pending;
        }
        q.clear();
    }
    // Running tasks see their flag, and every worker ends.
    for (Core::Worker &w : core_->workers)
        if (w.current)
            w.current->cancelled = true;
    core_->wake.notify_all();
    std::list<Core::Worker> workers;
    core_->ended.wait(lock, [this] { return core_->alive() == 0; });
    workers.swap(core_->workers);
    std::vector<Task> dropped;
    dropped.swap(core_->dropped);
    lock.unlock();
    for (Core::Worker &w : workers)
        if (w.thread.joinable())
            w.thread.join();
}

JobManager &JobManager::instance()
{
    // Never destroyed: tasks may still run while the process ends.
    static JobManager *const runner = new JobManager;
    return *runner;
}

Ticket JobManager::post(Priority priority, Task task)
{
    return post(priority, std::move(task), Clock::now());
}

Ticket JobManager::post(Priority priority, Task task, std::chrono::steady_clock::time_point since)
{
    auto s = std::make_shared<Ticket::State>();
    s->priority = priority;
    s->queuedAt = since;
    s->task = std::move(task);
    s->core = core_;
    Core &c = *core_;
    std::lock_guard lock(c.m);
    if (c.quit) {
        s->cancelled = true;
        s->finished = true;
        c.dropped.push_back(std::move(s->task));
        return Ticket(s);
    }
    c.queues[size_t(priority)].push_back(s);
    ++c.pending;
    if (c.idle > 0) {
        c.wake.notify_one();
    } else {
        // Every worker is busy: one held too long by a single task gets a
        // stand-in, so a stalled mount never holds the whole set.
        const auto now = Clock::now();
        if (c.alive() - c.stuck(now) < c.fixed && c.alive() < c.fixed + kStandInsAtMost)
            c.startWorker();
    }
    return Ticket(s);
}

void JobManager::addJob(std::function<void()> task)
{
    post(Priority::Listing, [task = std::move(task)](const Ticket &) { task(); });
}

void JobManager::both(Priority priority, const std::function<void()> &a, const std::function<void()> &b)
{
    struct Half
    {
        std::mutex m;
        std::condition_variable done;
        enum { Waiting, Taken, Ended } state = Waiting;
        std::exception_ptr failure;
    };
    auto half = std::make_shared<Half>();
    auto runB = [half, &b] {
        try {
            b();
        } catch (...) {
            half->failure = std::current_exception();
        }
        std::lock_guard lock(half->m);
        half->state = Half::Ended;
        half->done.notify_all();
    };
    // The posted task touches `b` only once it has taken it, and this call
    // returns only after a taken half has ended.
    post(priority, [half, runB](const Ticket &) {
        {
            std::lock_guard lock(half->m);
            if (half->state != Half::Waiting)
                return;
            half->state = Half::Taken;
        }
        runB();
    });
    std::exception_ptr failureA;
    try {
        a();
    } catch (...) {
        failureA = std::current_exception();
    }
    bool here = false;
    {
        std::unique_lock lock(half->m);
        if (half->state == Half::Waiting) {
            half->state = Half::Taken;
            here = true;
        } else {
            half->done.wait(lock, [&] { return half->state == Half::Ended; });
        }
    }
    if (here)
        runB();
    if (failureA)
        std::rethrow_exception(failureA);
    if (half->failure)
        std::rethrow_exception(half->failure);
}

int JobManager::pending() const
{
    std::lock_guard lock(core_->m);
    return core_->pending;
}

int JobManager::pendingAtOrAbove(Priority priority) const
{
    std::lock_guard lock(core_->m);
    int n = 0;
    for (size_t p = 0; p <= size_t(priority); ++p)
        n += core_->runningAt[p] + int(core_->queues[p].size());
    return n;
}

quint64 JobManager::started() const
{
    return core_->started.load();
}

int JobManager::workers() const
{
    std::lock_guard lock(core_->m);
    return core_->alive();
}

int JobManager::running()
{
    return instance().pending();
}

void JobManager::freeOnWorker(const std::weak_ptr<Core> &core, std::shared_ptr<void> value)
{
    auto c = core.lock();
    if (!c)
        return;
    std::lock_guard lock(c->m);
    c->dropped.push_back([value = std::move(value)](const Ticket &) {});
    c->wake.notify_one();
}

// ---------------------------------------------------------------- delivery

namespace {

// A plain object on the asking thread whose queued calls carry the results
// there. Deleted when that thread ends; a result posted after that is
// dropped.
struct Courier
{
    std::mutex m;
    QObject *object = nullptr;
};

struct CourierHolder
{
    std::shared_ptr<Courier> courier;
    ~CourierHolder()
    {
        if (!courier)
            return;
        QObject *object = nullptr;
        {
            std::lock_guard lock(courier->m);
            object = std::exchange(courier->object, nullptr);
        }
        delete object;
    }
};

thread_local CourierHolder t_courier;

} // namespace

std::shared_ptr<void> JobManager::courierHere()
{
    if (!t_courier.courier) {
        t_courier.courier = std::make_shared<Courier>();
        t_courier.courier->object = new QObject;
    }
    return t_courier.courier;
}

void JobManager::callVia(const std::shared_ptr<void> &courier, std::function<void()> call)
{
    auto *c = static_cast<Courier *>(courier.get());
    {
        std::lock_guard lock(c->m);
        if (!c->object)
            return;
        if (c->object->thread() != QThread::currentThread()) {
            QMetaObject::invokeMethod(c->object, std::move(call), Qt::QueuedConnection);
            return;
        }
    }
    call();
}

Ticket JobManager::ticketOfItsOwn()
{
    return Ticket(std::make_shared<Ticket::State>());
}

void JobManager::deliverVia(const std::shared_ptr<void> &courier, std::function<void()> call)
{
    auto *c = static_cast<Courier *>(courier.get());
    std::lock_guard lock(c->m);
    if (c->object)
        QMetaObject::invokeMethod(c->object, std::move(call), Qt::QueuedConnection);
}

} // namespace vfs_asyncJobs
