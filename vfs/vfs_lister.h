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

struct Listing
{
    NodePtr folder;
    quint64 generation = 0;
    NodeList children;
    // 0 when the folder was read to its end or needs no reading; else the
    // error that kept it from being read (errno; -1 when not known).
    int error = 0;
};

class FolderLister
{
public:
    explicit FolderLister(vfs_asyncJobs::JobManager &tasks);
    virtual ~FolderLister();

    using Deliver = std::function<void(Listing)>;
    // Lists `folder`. A node whose children are known without reading (the
    // top of the tree) delivers at once, before this returns, and the
    // ticket is empty; any other is read on a listing task and delivered
    // later on the receiver's thread, unless the ticket is cancelled first
    // or the receiver is gone.
    virtual vfs_asyncJobs::Ticket list(const NodePtr &folder, quint64 generation, QObject *receiver, Deliver deliver);

    vfs_asyncJobs::JobManager &tasks() const { return tasks_; }

private:
    vfs_asyncJobs::JobManager &tasks_;
};
