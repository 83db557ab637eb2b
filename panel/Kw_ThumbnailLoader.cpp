#include "panel/Kw_ThumbnailLoader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <mutex>

#ifdef Q_OS_LINUX
#include <time.h>
#endif

namespace {

using vfs_asyncJobs::Priority;

// Set when the application object goes away: runs still going stop.
std::atomic<bool> g_stopAll{false};

// Runs at least this large are emptied on a worker when cancelled.
constexpr size_t kFreeHereBelow = 2000;
std::atomic<int> g_largeRunsFreedOnGui{0};

void stopAll()
{
    g_stopAll = true;
}

// Two tasks per run at a time, as many as the runner lets thumbnails take:
// enough to keep ahead of the view without taking the machine over. Each
// decodes a few pictures and queues itself again, so the tasks of a higher
// priority go first in between.
constexpr int kTasksPerRun = 2;
constexpr int kPicturesPerTask = 16;

// The GUI thread takes finished pictures a few at a time, and stops for
// this turn of the event loop once it has spent this much of its own
// processor time on them (or taken a whole batch): a slow or busy machine
// gets fewer pictures per turn, never a longer turn.
constexpr int kPicturesPerStep = 8;
constexpr qint64 kTurnCpuNs = 3'000'000;

// Processor time of the calling thread; elsewhere the clock on the wall,
// which only ever makes a turn shorter.
qint64 threadCpuNs()
{
#ifdef Q_OS_LINUX
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
#else
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.nsecsElapsed();
#endif
}

} // namespace

struct ThumbnailLoader::Run
{
    ThumbnailLoader *owner = nullptr;
    vfs_asyncJobs::JobManager *tasks = nullptr;
    std::mutex m;
    std::vector<RowPlan::Picture> items;  // in row order
    std::vector<char> taken;
    // Ranges of items taken first, in turn: the rows in view, a screenful
    // below them, a screenful above; then the rest in row order.
    struct Range
    {
        size_t cursor = 0;
        size_t end = 0;
    };
    std::array<Range, 3> first{};
    size_t restCursor = 0;
    size_t decoded = 0;
    size_t handed = 0;
    // Taken from the front a batch at a time.
    std::deque<Result> results;
    bool posted = false;
    bool complete = false;
    std::atomic<bool> cancelled{false};

    ~Run()
    {
        if (items.size() >= kFreeHereBelow && QCoreApplication::instance()
            && QThread::currentThread() == QCoreApplication::instance()->thread())
            ++g_largeRunsFreedOnGui;
    }

    // Frees what the run holds, outside its lock; the run itself is left an
    // empty shell for whoever lets go of it last.
    void drop()
    {
        std::vector<RowPlan::Picture> oldItems;
        std::vector<char> oldTaken;
        std::deque<Result> oldResults;
        std::lock_guard lock(m);
        oldItems.swap(items);
        oldTaken.swap(taken);
        oldResults.swap(results);
        first = {};
        restCursor = 0;
    }

    // The next picture to decode, under the lock; none when all are taken.
    const RowPlan::Picture *pick()
    {
        for (Range &r : first) {
            while (r.cursor < r.end) {
                const size_t i = r.cursor++;
                if (!taken[i]) {
                    taken[i] = 1;
                    return &items[i];
                }
            }
        }
        while (restCursor < items.size()) {
            const size_t i = restCursor++;
            if (!taken[i]) {
                taken[i] = 1;
                return &items[i];
            }
        }
        return nullptr;
    }

    void setPriority(int firstRow, int lastRow)
    {
        auto at = [this](qint64 row) {
            auto byRow = [](const RowPlan::Picture &p, qint64 r) { return p.row < r; };
            return size_t(std::lower_bound(items.begin(), items.end(), row, byRow) - items.begin());
        };
        const qint64 screen = std::max(1, lastRow - firstRow + 1);
        const size_t top = at(firstRow);
        const size_t bottom = at(qint64(lastRow) + 1);
        first = {Range{top, bottom}, Range{bottom, at(lastRow + 1 + screen)}, Range{at(firstRow - screen), top}};
    }
};

ThumbnailLoader::ThumbnailLoader(QObject *parent, vfs_asyncJobs::JobManager &tasks, BatchFn onBatch, DoneFn onDone)
    : QObject(parent)
    , tasks_(tasks)
    , onBatch_(std::move(onBatch))
    , onDone_(std::move(onDone))
{
}

ThumbnailLoader::~ThumbnailLoader()
{
    cancel();
}

void ThumbnailLoader::start(std::vector<RowPlan::Picture> pictures, int firstRow, int lastRow)
{
    cancel();
    if (pictures.empty())
        return;
    static const bool stopsWithTheApplication = (qAddPostRoutine(stopAll), true);
    Q_UNUSED(stopsWithTheApplication);
    auto run = std::make_shared<Run>();
    run->owner = this;
    run->tasks = &tasks_;
    run->items = std::move(pictures);
    run->taken.assign(run->items.size(), 0);
    run->setPriority(firstRow, lastRow);
    run_ = run;
    const int workers = int(std::min<size_t>(kTasksPerRun, run->items.size()));
    for (int i = 0; i < workers; ++i)
        post(run);
}

void ThumbnailLoader::prioritize(int firstRow, int lastRow)
{
    if (!run_)
        return;
    std::lock_guard lock(run_->m);
    run_->setPriority(firstRow, lastRow);
}

void ThumbnailLoader::cancel()
{
    if (!run_)
        return;
    run_->cancelled = true;
    // The pending file names and decoded images hold no pixmaps. Those of a
    // large run are freed on a worker: freeing them is a pass over every
    // picture of the folder, and a batch still queued for the GUI thread
    // may hold the run's last reference.
    std::shared_ptr<Run> run = std::move(run_);
    if (run->items.size() >= kFreeHereBelow && !g_stopAll)
        tasks_.post(Priority::Release, [run = std::move(run)](const vfs_asyncJobs::Ticket &) { run->drop(); });
}

int ThumbnailLoader::largeRunsFreedOnGuiThread()
{
    return g_largeRunsFreedOnGui.load();
}

bool ThumbnailLoader::busy() const
{
    if (!run_)
        return false;
    std::lock_guard lock(run_->m);
    return !run_->complete;
}

int ThumbnailLoader::pending() const
{
    if (!run_)
        return 0;
    std::lock_guard lock(run_->m);
    return int(run_->items.size() - run_->handed);
}

void ThumbnailLoader::post(const std::shared_ptr<Run> &run)
{
    run->tasks->post(Priority::Thumbnail, [run](const vfs_asyncJobs::Ticket &) { work(run); });
}

void ThumbnailLoader::work(const std::shared_ptr<Run> &run)
{
    for (int n = 0;; ++n) {
        if (n == kPicturesPerTask) {
            post(run);
            return;
        }
        QByteArray fspath;
        Node *node = nullptr;
        int row = -1;
        {
            std::lock_guard lock(run->m);
            if (run->cancelled || g_stopAll)
                return;
            const RowPlan::Picture *p = run->pick();
            if (!p)
                return;
            fspath = p->fspath;
            node = p->node;
            row = p->row;
        }
        ThumbnailImage thumb = JpegThumbToImage(fspath);
        bool tell = false;
        {
            std::lock_guard lock(run->m);
            if (run->cancelled || g_stopAll)
                return;
            run->results.push_back({node, row, std::move(thumb)});
            ++run->decoded;
            tell = !std::exchange(run->posted, true);
        }
        if (tell) {
            ThumbnailLoader *owner = run->owner;
            QMetaObject::invokeMethod(owner, [owner, run] { owner->collect(run); }, Qt::QueuedConnection);
        }
    }
}

void ThumbnailLoader::collect(const std::shared_ptr<Run> &run)
{
    if (run != run_)
        return;  // cancelled: its pictures are dropped unseen
    const qint64 turnStart = threadCpuNs();
    int taken = 0;
    bool more = false;
    bool done = false;
    do {
        std::vector<Result> batch;
        {
            std::lock_guard lock(run->m);
            const size_t n = std::min<size_t>(std::min(kPicturesPerStep, kBatch - taken), run->results.size());
            batch.reserve(n);
            std::move(run->results.begin(), run->results.begin() + qsizetype(n), std::back_inserter(batch));
            run->results.erase(run->results.begin(), run->results.begin() + qsizetype(n));
            run->handed += n;
            more = !run->results.empty();
            run->posted = more;
            done = run->handed == run->items.size();
            run->complete = done;
        }
        taken += int(batch.size());
        if (!batch.empty() && onBatch_)
            onBatch_(batch);
        if (run != run_)
            return;  // cancelled meanwhile
    } while (more && taken < kBatch && threadCpuNs() - turnStart < kTurnCpuNs);
    // The rest goes in the next turn of the event loop, so painting and
    // input come in between.
    if (more)
        QMetaObject::invokeMethod(this, [this, run] { collect(run); }, Qt::QueuedConnection);
    if (done && onDone_)
        onDone_();
}
