#include "find/Kw_Find.h"

#include "app/Kw.h"
#include "app/Kw_Bugreport.h"
#include "app/Kw_Gui.h"
#include "app/Kw_Ostrel.h"
#include "panel/Kw_Panel.h"
#include "util/platform.h"
#include "vfs/vfs_asyncJobs.h"
#include "vfs/vfs_fs.h"

#include <QFile>
#include <QHeaderView>
#include <QTreeView>

#include <optional>
#include <set>
#include <typeinfo>
#include <utility>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace Kw_Find {

namespace {

const QString Idle = u"Idle"_s;
const QString Running = u"Running"_s;

// Deeper than any folder the system can open by its path (every level adds
// at least two bytes to a path of at most a few thousand), so the bound only
// ends walks that could never list anything more.
constexpr size_t kMaxDepth = 4096;

// Hits go from the worker into the outbox in groups of up to this many.
constexpr size_t kHitBatch = 256;

// Releasing this many nodes is left to a background task, so emptying the
// list of a large search does not hold up the window.
constexpr size_t kReleaseInBackground = 10000;

// What a folder is on the disk: device and inode, for the folders a walk
// is inside. None for nodes outside the file system and where the system
// gives no inode numbers.
using FolderId = std::pair<quint64, quint64>;

std::optional<FolderId> folderId(const Node &node)
{
    const auto *fs = dynamic_cast<const Fs *>(&node);
    if (!fs || platform().isWindows())
        return std::nullopt;
#ifndef Q_OS_WIN
    if (fs->stat && S_ISDIR(fs->stat->mode))
        return FolderId(fs->stat->dev, fs->stat->ino);
    // A link to a folder: what it leads to.
    struct stat st {};
    if (::stat(fs->fspath().constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return FolderId(quint64(st.st_dev), quint64(st.st_ino));
#endif
    return std::nullopt;
}

// True when going down by the names of the virtual path reaches this very
// folder: a name that is not valid in the system's encoding shows with a
// replacement character, and the name looked up from it is another one.
bool reachableByPath(const Node &folder)
{
    for (const Node *n = &folder; n; n = n->parent.get()) {
        const auto *fs = dynamic_cast<const Fs *>(n);
        if (!fs || !dynamic_cast<const Fs *>(n->parent.get()))
            continue; // looked up by its fixed name
        const QByteArray looked = platform().isWindows() ? n->name.toUtf8() : QFile::encodeName(n->name);
        if (looked != fs->fsname)
            return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------- HitModel

HitModel::HitModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int HitModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(hits_.size());
}

QVariant HitModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || index.parent().isValid() || index.column() != 0)
        return {};
    const NodePtr node = kw_node(index.row());
    if (!node)
        return {};
    // Made when a row is painted: a deep hit's path is long, and most rows
    // of a large search are never seen.
    return node->path();
}

QVariant HitModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return u"Object"_s;
    return {};
}

NodePtr HitModel::kw_node(int row) const
{
    if (row < 0 || size_t(row) >= hits_.size())
        return nullptr;
    return hits_[hits_.size() - 1 - size_t(row)];
}

QString HitModel::text(int row) const
{
    return data(index(row, 0), Qt::DisplayRole).toString();
}

void HitModel::addHits(std::vector<NodePtr> batch)
{
    if (batch.empty())
        return;
    beginInsertRows(QModelIndex(), 0, int(batch.size()) - 1);
    hits_.insert(hits_.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    endInsertRows();
}

void HitModel::clear()
{
    if (hits_.empty())
        return;
    beginResetModel();
    auto old = std::make_shared<std::vector<NodePtr>>(std::exchange(hits_, {}));
    endResetModel();
    // Hit nodes are the search's own, never shown in a panel, so they hold
    // no pictures and may be freed on any thread.
    if (old->size() >= kReleaseInBackground && Kw::d && Kw::d->vfsJobm)
        Kw::d->vfsJobm->addJob([old] { old->clear(); });
}

// ---------------------------------------------------------------- Find

Find::Find(Kw_Gui::Find *findW_, QObject *parent)
    : QObject(parent)
    , findW(findW_)
    , hits(new HitModel(this))
{
    Ui_Find &ui = findW->ui;
    ui.hitlist->setModel(hits);
    ui.hitlist->header()->hide();
    ui.hitlist->setRootIsDecorated(false);
    ui.hitlist->setUniformRowHeights(true);
    ui.hitlist->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A long folder path is cut off rather than widening the window.
    ui.currentSearch->setSizePolicy(QSizePolicy::Ignored, ui.currentSearch->sizePolicy().verticalPolicy());
    // Return in the search text starts the search.
    ui.start->setDefault(true);
    connect(ui.hitlist, &QAbstractItemView::pressed, this, &Find::itemClicked);
    connect(ui.close, &QPushButton::clicked, this, &Find::close);
    connect(ui.stop, &QPushButton::clicked, this, &Find::stopNow);
    connect(ui.start, &QPushButton::clicked, this, &Find::startFind);
    ui.recursive->setChecked(true);

    drainTimer_.setSingleShot(true);
    connect(&drainTimer_, &QTimer::timeout, this, &Find::drain);
    connect(this, &Find::outboxFilled, this, &Find::outboxFilled_, Qt::QueuedConnection);
    sinceDrain_.start();

    stop = false;
    setStatus(Idle);
    setSearchingFor(QString());
    worker_ = std::thread([this] {
        try {
            findTask();
        } catch (const std::exception &e) {
            crash(u"Find worker: %1: %2\n"_s.arg(QString::fromLatin1(typeid(e).name()), QString::fromLocal8Bit(e.what())));
        } catch (...) {
            crash(u"Find worker: unknown failure\n"_s);
        }
    });
}

Find::~Find()
{
    {
        std::lock_guard lock(queueMutex_);
        quitting_ = true;
        q.clear();
    }
    stop = true;
    queueCv_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void Find::show(Panel *panel_)
{
    panel = panel_;
    setHeader();
    findW->ui.input->clear();
    hits->clear();
    findW->show();
    findW->raise();
    findW->activateWindow();
}

void Find::startFind()
{
    if (!panel || !panel->cd)
        return;
    hits->clear();
    // Until the worker reports, so a second press cannot queue the same
    // search again.
    findW->ui.start->setEnabled(false);
    queue({panel->cd, findW->ui.input->text(), findW->ui.recursive->checkState() != Qt::Unchecked});
}

void Find::queue(Request request)
{
    {
        std::lock_guard lock(queueMutex_);
        q.push_back(std::move(request));
    }
    queueCv_.notify_one();
}

void Find::stopNow()
{
    stop = true;
}

void Find::close()
{
    stop = true;
    findW->hide();
}

void Find::itemClicked(const QModelIndex &index)
{
    const NodePtr hit = hits->kw_node(index.row());
    if (!hit || !hit->parent || !panel)
        return;
    const NodePtr folder = hit->parent;
    // Marked before the panel moves: a folder that lists at once would
    // otherwise be shown before the mark is there, and the mark would wait
    // for some later listing.
    panel->findMark = hit->path();
    if (reachableByPath(*folder))
        panel->setPathByString(folder->path());
    else
        panel->setPath(folder);
    setHeader();
}

void Find::setHeader()
{
    if (!panel || !panel->cd)
        return;
    findW->ui.heading->setText(u"Find in "_s + panel->cd->path() + u'\n'
                               + u"Enter part of object name to search for."_s);
}

void Find::setSearchingFor(const QString &text)
{
    findW->ui.currentSearch->setText(u"Searching: "_s + text);
}

void Find::setStatus(const QString &status)
{
    Ui_Find &ui = findW->ui;
    ui.stop->setEnabled(status != Idle);
    ui.start->setEnabled(status == Idle);
    if (status == Idle)
        setSearchingFor(QString());
    ui.status->setText(u"Search engine: "_s + status);
}

void Find::resetCounters()
{
    longestDrainNs_ = 0;
    hitsDelivered_ = 0;
}

// ---------------------------------------------------------------- worker

void Find::findTask()
{
    if (platform().isWindows())
        platform().initListingThread();
    for (;;) {
        post(StatusMsg{Idle});
        Request request;
        {
            std::unique_lock lock(queueMutex_);
            queueCv_.wait(lock, [this] { return quitting_ || !q.empty(); });
            if (quitting_)
                return;
            request = std::move(q.front());
            q.pop_front();
        }
        stop = false;
        post(StatusMsg{Running});
        findInNode(request);
    }
}

// Depth first, a folder tested as an entry before its own entries are
// walked. The folders being walked are kept on a list of their own rather
// than on the call stack, so no depth of tree can exhaust the thread's
// stack; a folder the walk is already inside (a link leading back up) is
// not entered again, so every walk ends.
void Find::findInNode(const Request &request)
{
    struct Level
    {
        std::vector<PickedEntry> entries;
        size_t next = 0;
        std::optional<FolderId> id;
    };
    std::vector<Level> levels;
    std::set<FolderId> inside;

    // Of a folder's entries only the hits and the folders to walk: a real
    // folder leaves the others unread, which is most of a search's time.
    auto pick = [&](const NodePtr &folder) {
        if (auto *dir = dynamic_cast<Directory *>(folder.get()))
            return dir->pickEntries(request.text, request.recursive, stop);
        std::vector<PickedEntry> picked;
        for (NodePtr &entry : folder->children(false)) {
            const bool hit = entry->name.contains(request.text);
            if (hit || (request.recursive && !entry->leaf()))
                picked.push_back({std::move(entry), hit});
        }
        return picked;
    };
    auto enter = [&](const NodePtr &folder) {
        const std::optional<FolderId> id = folderId(*folder);
        if (id && inside.contains(*id))
            return;
        if (levels.size() >= kMaxDepth)
            return;
        post(FolderMsg{folder->path()});
        std::vector<PickedEntry> entries = pick(folder);
        if (id)
            inside.insert(*id);
        levels.push_back({std::move(entries), 0, id});
    };

    if (!request.folder)
        return;
    enter(request.folder);
    while (!levels.empty()) {
        Level &level = levels.back();
        if (level.next >= level.entries.size()) {
            if (level.id)
                inside.erase(*level.id);
            levels.pop_back();
            continue;
        }
        if (stop.load())
            return;
        // Taken out of the list, so a walked entry that is no hit is freed
        // as the walk goes on.
        PickedEntry picked = std::move(level.entries[level.next++]);
        if (picked.hit)
            postHit(picked.node);
        if (request.recursive && !picked.node->leaf())
            enter(picked.node);
    }
}

void Find::post(Msg msg)
{
    // Whatever came before goes first.
    flushHits();
    bool wake = false;
    {
        std::lock_guard lock(outboxMutex_);
        if (std::holds_alternative<FolderMsg>(msg) && !outbox_.empty()
            && std::holds_alternative<FolderMsg>(outbox_.back()))
            outbox_.back() = std::move(msg);
        else
            outbox_.push_back(std::move(msg));
        wake = !std::exchange(drainAsked_, true);
    }
    if (wake)
        Q_EMIT outboxFilled();
}

void Find::postHit(NodePtr node)
{
    pendingHits_.push_back(std::move(node));
    // Every folder report flushes as well, so a hit waits at most for the
    // rest of its own folder's entries.
    if (pendingHits_.size() >= kHitBatch)
        flushHits();
}

void Find::flushHits()
{
    if (pendingHits_.empty())
        return;
    bool wake = false;
    {
        std::lock_guard lock(outboxMutex_);
        if (outbox_.empty() || !std::holds_alternative<HitsMsg>(outbox_.back()))
            outbox_.push_back(HitsMsg{std::exchange(pendingHits_, {})});
        else {
            auto &nodes = std::get<HitsMsg>(outbox_.back()).nodes;
            nodes.insert(nodes.end(), std::make_move_iterator(pendingHits_.begin()),
                         std::make_move_iterator(pendingHits_.end()));
        }
        wake = !std::exchange(drainAsked_, true);
    }
    pendingHits_.clear();
    if (wake)
        Q_EMIT outboxFilled();
}

// ---------------------------------------------------------------- main thread

void Find::outboxFilled_()
{
    // At most one drain per interval: a search that finds thousands of
    // entries a second reaches the list in a few large batches.
    const qint64 since = sinceDrain_.elapsed();
    if (since >= drainIntervalMs)
        drain();
    else if (!drainTimer_.isActive())
        drainTimer_.start(int(drainIntervalMs - since));
}

void Find::drain()
{
    QElapsedTimer timer;
    timer.start();
    std::vector<Msg> msgs;
    {
        // The worker holds the lock only for a moment, but on a busy
        // machine it may lose its processor right then: the window does
        // not wait for it, it comes back a moment later.
        std::unique_lock lock(outboxMutex_, std::try_to_lock);
        if (!lock.owns_lock()) {
            drainTimer_.start(1);
            return;
        }
        msgs.swap(outbox_);
        drainAsked_ = false;
    }
    sinceDrain_.restart();

    // Applied in the order sent; of the folder reports only the last one
    // after the last status change is shown.
    std::vector<NodePtr> batch;
    std::optional<QString> folder;
    auto addBatch = [&] {
        hitsDelivered_ += qint64(batch.size());
        hits->addHits(std::exchange(batch, {}));
    };
    for (Msg &msg : msgs) {
        if (auto *s = std::get_if<StatusMsg>(&msg)) {
            addBatch();
            folder.reset();
            setStatus(s->status);
        } else if (auto *f = std::get_if<FolderMsg>(&msg)) {
            folder = std::move(f->path);
        } else {
            auto &nodes = std::get<HitsMsg>(msg).nodes;
            if (batch.empty())
                batch = std::move(nodes);
            else
                batch.insert(batch.end(), std::make_move_iterator(nodes.begin()),
                             std::make_move_iterator(nodes.end()));
        }
    }
    addBatch();
    if (folder)
        setSearchingFor(*folder);
    longestDrainNs_ = std::max(longestDrainNs_, timer.nsecsElapsed());
}

} // namespace Kw_Find
