#include "app/Kw_VfsEnv.h"

#include "app/Kw.h"
#include "app/Kw_Bugreport.h"
#include "app/Kw_Ostrel.h"
#include "app/Kw_Refresh.h"
#include "icons/Kw_IconFactory.h"
#include "icons/Kw_Thumbnail.h"
#include "jobs/Kw_Edit.h"
#include "jobs/Kw_FileOps.h"
#include "jobs/Kw_Trash.h"
#include "panel/Kw_Panel.h"
#include "panel/Kw_Viewer.h"
#include "settings/Kw_Config.h"
#include "vfs/vfs_asyncJobs.h"
#include "vfs/vfs_fs.h"
#include "vfs/vfs_notify.h"

#include <algorithm>

bool AppVfsEnv::showHidden() const
{
    return Kw::d && Kw::d->config && Kw::d->config->showHidden.load() != 0;
}

bool AppVfsEnv::showThumbs() const
{
    return Kw::d && Kw::d->config && Kw::d->config->showThumbs.load() != 0;
}

QIcon AppVfsEnv::folderIcon() const
{
    if (Kw::d && Kw::d->iconFactory)
        return Kw::d->iconFactory->getFolderIcon();
    return {};
}

QIcon AppVfsEnv::fileIcon(const QByteArray &path) const
{
    if (Kw::d && Kw::d->iconFactory)
        return Kw::d->iconFactory->getFileIcon(path);
    return {};
}

std::optional<NodeThumbnail> AppVfsEnv::thumbnail(const QByteArray &path) const
{
    ThumbnailResult t = JpegThumbToIcon(path);
    if (!t.thumbnail)
        return std::nullopt;
    return NodeThumbnail{t.thumbnail->icon, std::move(t.thumbnail->pixels), t.placed, t.dateText, t.dateValue};
}

std::optional<PreviewData> AppVfsEnv::picture(const QByteArray &path) const
{
    std::optional<PictureData> p = ImageToPixmap(path);
    if (!p)
        return std::nullopt;
    return PreviewData{std::move(p->pixmap), std::move(p->description)};
}

std::pair<NodeList, NodePtr> AppVfsEnv::selectionAndDestination()
{
    // Always the left panel's view of both, whichever panel asks.
    if (Kw::d && Kw::d->lp)
        return Kw::d->lp->getSelectionAndDestination();
    return {};
}

void AppVfsEnv::refresh()
{
    emitRefreshSig();
}

void AppVfsEnv::watch(int index, const QByteArray &path, std::function<void()> changed)
{
    Ostrel *d = Kw::d;
    if (!d || index < 0 || index > 1 || !d->fsNotify[size_t(index)])
        return;
    d->fsNotify[size_t(index)]->setNotify(path, std::move(changed));
}

void AppVfsEnv::runInBackground(std::function<void()> task)
{
    if (Kw::d && Kw::d->vfsJobm)
        Kw::d->vfsJobm->addJob(std::move(task));
    else
        VfsEnv::runInBackground(std::move(task));
}

void AppVfsEnv::taskFailed(const QString &message)
{
    crash(message);
}

void AppVfsEnv::fileOperation(FileOp op, Fs &node)
{
    if (op == FileOp::View || op == FileOp::Edit) {
        // Unlike the other actions these leave the selection as it is; they
        // take the first file selected in either panel.
        NodePtr file = node.shared_from_this();
        for (Panel *p : {Kw::d->lp, Kw::d->rp}) {
            const NodeList selected = p ? p->selectedNodes() : NodeList();
            const auto it = std::find_if(selected.cbegin(), selected.cend(), [](const NodePtr &n) { return n && n->leaf(); });
            if (it != selected.cend()) {
                file = *it;
                break;
            }
        }
        if (op == FileOp::View)
            Kw_Viewer::Viewer::instance()->view(file);
        else if (const auto *fs = dynamic_cast<const Fs *>(file.get()))
            Kw_Edit::edit(*fs);
        return;
    }
    if (op == FileOp::Delete && Kw_Trash::enabled() && !Kw_Trash::forGood()) {
        Kw_Trash::trashSelection(node);
        return;
    }
    Kw_FileOps::run(op, node);
}

void AppVfsEnv::trashOperation(TrashOp op, Node &node)
{
    Kw_Trash::run(op, node);
}

void AppVfsEnv::open(Fs &node)
{
    Kw_FileOps::open(node);
}

void AppVfsEnv::mkdir(Fs &node, const QString &name)
{
    Kw_FileOps::mkdir(node, name);
}

namespace {

// Never destroyed: listing and watcher threads may still ask it while the
// process ends.
AppVfsEnv *const g_env = new AppVfsEnv;
// Installed before main as well: a program that sets up only part of the
// application (a test's child process) still reports failures of the
// listing and watcher threads through the crash path.
[[maybe_unused]] const bool g_installedEarly = (setVfsEnv(g_env), true);

} // namespace

namespace Kw_VfsEnv {

void install()
{
    setVfsEnv(g_env);
}

} // namespace Kw_VfsEnv
