#pragma once
// Makes the thumbnails of a listing's picture rows after the rows are
// shown: thumbnail tasks of the background runner decode them (QImage
// only), rows in view first, then a screenful below and one above them,
// then the rest in row order; the GUI thread takes the finished pictures
// in batches and makes the pixmaps. Leaving the folder cancels what is
// still pending.

#include "icons/Kw_Thumbnail.h"
#include "panel/Kw_PanelModel.h"
#include "vfs/vfs_asyncJobs.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class ThumbnailLoader : public QObject
{
    Q_OBJECT
public:
    struct Result
    {
        Node *node;  // identity; looked at on the GUI thread only
        int row;     // the node's row when the listing went in
        ThumbnailImage thumb;
    };
    // Called on the GUI thread with each batch, and once all are in.
    using BatchFn = std::function<void(std::vector<Result> &batch)>;
    using DoneFn = std::function<void()>;

    ThumbnailLoader(QObject *parent, vfs_asyncJobs::JobManager &tasks, BatchFn onBatch, DoneFn onDone);
    ~ThumbnailLoader() override;

    // Starts on a listing's pictures; rows firstRow..lastRow (those in
    // view) go first, then a screenful below and one above them. Cancels
    // any earlier run.
    void start(std::vector<RowPlan::Picture> pictures, int firstRow, int lastRow);
    // Rows firstRow..lastRow came into view: theirs go next, then the
    // screenfuls around them.
    void prioritize(int firstRow, int lastRow);
    // Drops whatever is pending; results still on their way are ignored.
    void cancel();
    // A run is going on (pictures pending or not yet handed over).
    bool busy() const;
    // Pictures of the current run not yet handed over.
    int pending() const;

    // Cancelled runs of many pictures that were freed on the GUI thread
    // (none should be).
    static int largeRunsFreedOnGuiThread();
    // Largest number of results handed over in one turn of the event loop
    // (fewer once the turn has taken a few milliseconds).
    static constexpr int kBatch = 64;

private:
    struct Run;
    void collect(const std::shared_ptr<Run> &run);
    static void post(const std::shared_ptr<Run> &run);
    static void work(const std::shared_ptr<Run> &run);

    vfs_asyncJobs::JobManager &tasks_;
    std::shared_ptr<Run> run_;
    BatchFn onBatch_;
    DoneFn onDone_;
};
