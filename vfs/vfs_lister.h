#pragma once
// Listings as values. A folder's entries are read on a listing task and
// handed, with the generation number they were asked with, to whoever
// asked, on its own thread. Every request gets a listing of its own, so two
// panels on one folder never take each other's; a request given up (its
// ticket cancelled) delivers nothing.

#include "vfs/vfs_asyncJobs.h"
#include "vfs/vfs_node.h"

#include <QObject>

#include <functional>
#include <optional>

struct Listing
{
    NodePtr folder;
    quint64 generation = 0;
    NodeList children;
    // 0 when the folder was read to its end or needs no reading; else the
    // error that kept it from being read (errno; -1 when not known).
    int error = 0;
    // The free space of the folder's file system, when the lister knows it
    // (a folder's reading never waits for it: a file system may answer
    // its listing and not that).
    std::optional<qint64> free;
};

class FolderLister
{
public:
    explicit FolderLister(vfs_asyncJobs::JobManager &tasks);
    virtual ~FolderLister();

    using Deliver = std::function<void(Listing)>;
    // Lists `folder`. A folder is read on a listing task and delivered
    // later on the receiver's thread, unless the ticket is cancelled first
    // or the receiver is gone; a node that lists itself (the top of the
    // tree) may deliver at once, before this returns. `first` runs before
    // the reading, on the listing task (for a node that lists itself, here).
    virtual vfs_asyncJobs::Ticket list(const NodePtr &folder, quint64 generation, QObject *receiver, Deliver deliver,
                                       std::function<void()> first = {});

    vfs_asyncJobs::JobManager &tasks() const { return tasks_; }

private:
    vfs_asyncJobs::JobManager &tasks_;
};
