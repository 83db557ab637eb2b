#pragma once
// The background task runner: one fixed set of worker threads for all the
// program's short background work — folder listings, row plans,
// thumbnails, the freeing of old rows and the trim of freed memory. Tasks
// wait by priority (a listing before a row plan before a thumbnail before a
// release before a trim), first come first served within one. A task can be
// cancelled: one not started never runs, one running sees its flag. A
// task's result is delivered once, on the thread of the object that asked
// for it, and not at all when the task was cancelled or that object is
// gone; such a result is freed on a worker.
//
// Nothing here makes or holds a picture: results are plain data, and the
// pictures made from them are made on the GUI thread by their receivers.

#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace vfs_asyncJobs {

enum class Priority : quint8 {
    Listing,    // reading a folder the user waits for
    RowPlan,    // turning a listing into rows
    Thumbnail,  // decoding pictures for rows already shown
    Release,    // freeing what a listing left behind
    Trim,       // handing freed memory back to the system
};

class JobManager;

// A task as its owner and the task itself see it.
class Ticket
{
public:
    Ticket() = default;

    // A task not started is dropped (freed on a worker) and never runs; a
    // running one sees cancelled() and its result is not delivered.
    void cancel() const;
    bool cancelled() const;
    // The flag cancel() sets, for code that takes a stop flag.
    const std::atomic<bool> &stopFlag() const;
    // The task has ended, run or dropped.
    bool finished() const;
    bool valid() const { return bool(s_); }

    struct State;

private:
    friend class JobManager;
    explicit Ticket(std::shared_ptr<State> s)
        : s_(std::move(s))
    {
    }
    std::shared_ptr<State> s_;
};

using Task = std::function<void(const Ticket &)>;

class JobManager
{
public:
    // `workers`: the fixed number of workers, 0 for the machine's default.
    // A worker this long in one task while others wait (a folder on a
    // mount that stopped answering) gets a stand-in, which leaves again
    // once the stuck one is back.
    explicit JobManager(int workers = 0, std::chrono::milliseconds stuckAfter = std::chrono::milliseconds(500));
    // Drops the tasks not started and waits for the running ones, so no
    // task outlives the runner.
    ~JobManager();
    JobManager(const JobManager &) = delete;
    JobManager &operator=(const JobManager &) = delete;

    // The program's runner, made on first use and kept to the end.
    static JobManager &instance();

    // Queues a task; returns at once. A failure that escapes a task ends
    // the process (see VfsEnv::taskFailed).
    Ticket post(Priority priority, Task task);
    // The same for a task that has waited since `since` already (one that
    // gave way and queues its rest again): a release held back counts its
    // wait from there.
    Ticket post(Priority priority, Task task, std::chrono::steady_clock::time_point since);
    // The listing priority, without a ticket.
    void addJob(std::function<void()> task);

    // Runs `work` on a worker, then `deliver` with its result on the
    // receiver's thread, once, unless the ticket was cancelled or the
    // receiver is gone by then (the result is then freed on a worker).
    template<typename Result>
    Ticket submit(Priority priority, QObject *receiver, std::function<Result(const Ticket &)> work,
                  std::function<void(Result)> deliver);

    // Runs `a` here and `b` on a free worker at once; `b` runs here after
    // `a` when no worker has taken it up by then. Returns when both have
    // ended; a failure of either is passed on after both have.
    void both(Priority priority, const std::function<void()> &a, const std::function<void()> &b);

    // Tasks of this runner queued or running.
    int pending() const;
    // Tasks queued or running at this priority or a higher one.
    int pendingAtOrAbove(Priority priority) const;
    // How many tasks have started so far: a change tells that something
    // ran in between.
    quint64 started() const;
    int workers() const;

    // Tasks queued or running in the program's runner (instance()).
    static int running();

    // A ticket for work that is no task of a runner (a node that lists
    // itself): cancel() only sets its flag.
    static Ticket ticketOfItsOwn();

    // A way back to the calling thread, made on first use there. callVia
    // runs a call there: at once when made on that thread, else posted to
    // it; dropped once that thread has ended.
    static std::shared_ptr<void> courierHere();
    static void callVia(const std::shared_ptr<void> &courier, std::function<void()> call);

    // The runner's shared state (workers, queues), shared with its tickets.
    struct Core;

private:
    // Posts `call` to the courier's thread; dropped when that thread has
    // ended.
    static void deliverVia(const std::shared_ptr<void> &courier, std::function<void()> call);
    static void freeOnWorker(const std::weak_ptr<Core> &core, std::shared_ptr<void> value);
    std::shared_ptr<Core> core_;
};

template<typename Result>
Ticket JobManager::submit(Priority priority, QObject *receiver, std::function<Result(const Ticket &)> work,
                          std::function<void(Result)> deliver)
{
    // Looked at only on the receiver's thread, which is this one.
    QPointer<QObject> to(receiver);
    std::shared_ptr<void> courier = courierHere();
    std::weak_ptr<Core> core = core_;
    return post(priority, [to, courier, core, work = std::move(work), deliver = std::move(deliver)](const Ticket &t) {
        auto result = std::make_shared<Result>(work(t));
        if (t.cancelled())
            return;  // freed here, on the worker
        deliverVia(courier, [to, core, t, result, deliver]() mutable {
            if (to && !t.cancelled())
                deliver(std::move(*result));
            else
                freeOnWorker(core, std::move(result));
        });
    });
}

} // namespace vfs_asyncJobs
