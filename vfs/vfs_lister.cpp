#include "vfs/vfs_lister.h"

#include "util/platform.h"

#include <QPointer>

#include <memory>

using vfs_asyncJobs::JobManager;
using vfs_asyncJobs::Priority;
using vfs_asyncJobs::Ticket;

FolderLister::FolderLister(JobManager &tasks)
    : tasks_(tasks)
{
}

FolderLister::~FolderLister() = default;

Ticket FolderLister::list(const NodePtr &folder, quint64 generation, QObject *receiver, Deliver deliver,
                          std::function<void()> first)
{
    if (folder->readsInBackground()) {
        return tasks_.submit<Listing>(
            Priority::Listing, receiver,
            [folder, generation, first = std::move(first)](const Ticket &t) {
                if (platform().isWindows())
                    platform().initListingThread();
                if (first)
                    first();
                Listing l{folder, generation, {}, 0, std::nullopt};
                l.children = folder->readChildren(t.stopFlag(), &l.error);
                return l;
            },
            std::move(deliver));
    }
    if (first)
        first();
    // The node lists itself: at once (the top of the tree), or later from
    // any thread (a node of a test). Its answer comes back to this thread.
    Ticket ticket = JobManager::ticketOfItsOwn();
    QPointer<QObject> to(receiver);
    auto courier = JobManager::courierHere();
    // Held weakly: a node that keeps the callback must not keep itself.
    std::weak_ptr<Node> weak = folder;
    folder->startListing([=, deliver = std::move(deliver)](NodeList children, int error) {
        const NodePtr self = weak.lock();
        if (!self)
            return;
        // A node that lists itself is no folder of a file system whose free
        // space could take long to find.
        auto listing = std::make_shared<Listing>(
            Listing{self, generation, std::move(children), error, self->isFs() ? std::nullopt : self->fsFree()});
        JobManager::callVia(courier, [=] {
            if (to && !ticket.cancelled())
                deliver(std::move(*listing));
        });
    });
    return ticket;
}
