#include "find/Kw_Find.h"

#include "find/Kw_GuiFind.h"
#include "panel/Kw_Panel.h"
#include "util/failure.h"
#include "util/platform.h"
#include "vfs/vfs_env.h"
#include "vfs/vfs_fs.h"

#include <QColor>
#include <QEvent>
#include <QLabel>
#include <QFile>
#include <QHeaderView>
#include <QScreen>
#include <QTreeView>
#include <QVBoxLayout>

#include <cstring>
#include <optional>
#include <set>
#include <typeinfo>
#include <utility>

#include <fcntl.h>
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

// The mount a folder (or what a link leads to) lies on: a bind mount is a
// mount of its own though its device is the same. None where the system
// does not tell.
std::optional<quint64> mountOf(const Node &node)
{
    const auto *fs = dynamic_cast<const Fs *>(&node);
    if (!fs || platform().isWindows())
        return std::nullopt;
#if defined(Q_OS_LINUX) && defined(STATX_MNT_ID)
    struct statx stx {};
    if (::statx(AT_FDCWD, fs->fspath().constData(), AT_STATX_SYNC_AS_STAT, STATX_MNT_ID, &stx) == 0
        && (stx.stx_mask & STATX_MNT_ID))
        return quint64(stx.stx_mnt_id);
#endif
#ifndef Q_OS_WIN
    struct stat st {};
    if (::stat(fs->fspath().constData(), &st) == 0)
        return quint64(st.st_dev) | (quint64(1) << 63);
#endif
    return std::nullopt;
}

// The system's own trees of processes, kernel objects and devices: endless
// or looping (every process's root and working folder) and never what a
// user looks for. Known by what they are, so a link or a bind mount leading
// there is known too.
std::set<FolderId> systemFolders()
{
    std::set<FolderId> ids;
#ifndef Q_OS_WIN
    if (platform().isWindows())
        return ids;
    for (const char *path : {"/proc", "/sys", "/dev"}) {
        struct stat st {};
        if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode))
            ids.insert(FolderId(quint64(st.st_dev), quint64(st.st_ino)));
    }
#endif
    return ids;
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
    return parent.isValid() ? 0 : int(skipped_.size() + hits_.size());
}

QVariant HitModel::data(const QModelIndex &index, int role) const
{
    if (index.parent().isValid() || index.column() != 0)
        return {};
    const bool skipped = index.row() >= 0 && size_t(index.row()) < skipped_.size();
    if (role == Qt::ForegroundRole && skipped)
        return QColor(Qt::darkGray);
    if (role != Qt::DisplayRole)
        return {};
    const NodePtr node = kw_node(index.row());
    if (!node)
        return {};
    // Made when a row is painted: a deep hit's path is long, and most rows
    // of a large search are never seen.
    if (skipped)
        return QString(node->path() + u"  (skipped: "_s + skipped_[size_t(index.row())].reason + u')');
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
    if (row < 0)
        return nullptr;
    if (size_t(row) < skipped_.size())
        return skipped_[size_t(row)].folder;
    const size_t hit = size_t(row) - skipped_.size();
    if (hit >= hits_.size())
        return nullptr;
    return hits_[hits_.size() - 1 - hit];
}

QString HitModel::text(int row) const
{
    return data(index(row, 0), Qt::DisplayRole).toString();
}

void HitModel::addSkipped(std::vector<Skipped> skipped)
{
    if (skipped.empty())
        return;
    beginInsertRows(QModelIndex(), int(skipped_.size()), int(skipped_.size() + skipped.size()) - 1);
    skipped_.insert(skipped_.end(), std::make_move_iterator(skipped.begin()), std::make_move_iterator(skipped.end()));
    endInsertRows();
}

void HitModel::addHits(std::vector<NodePtr> batch)
{
    if (batch.empty())
        return;
    const int first = int(skipped_.size());
    beginInsertRows(QModelIndex(), first, first + int(batch.size()) - 1);
    hits_.insert(hits_.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    endInsertRows();
}

void HitModel::clear()
{
    if (hits_.empty() && skipped_.empty())
        return;
    beginResetModel();
    skipped_.clear();
    auto old = std::make_shared<std::vector<NodePtr>>(std::exchange(hits_, {}));
    endResetModel();
    // Hit nodes are the search's own, never shown in a panel, so they hold
    // no pictures and may be freed on any thread.
    if (old->size() >= kReleaseInBackground)
        vfsEnv().runInBackground([old] { old->clear(); });
}

// ---------------------------------------------------------------- Find

Find::Find(Kw_Gui::Find *findW_, QObject *parent)
    : QObject(parent)
    , findW(findW_)
    , hits(new HitModel(this))
    , acrossFileSystems(new QCheckBox(u"Search other file systems too"_s, findW_))
{
    Ui_Find &ui = findW->ui;
    acrossFileSystems->setObjectName(u"acrossFileSystems"_s);
    if (auto *box = qobject_cast<QVBoxLayout *>(findW->layout()))
        box->insertWidget(box->indexOf(ui.recursive) + 1, acrossFileSystems);
    // The window's width is the user's: a long folder path is cut short in
    // the heading (whole in its tool tip) rather than widening the window.
    ui.heading->setSizePolicy(QSizePolicy::Ignored, ui.heading->sizePolicy().verticalPolicy());
    ui.heading->installEventFilter(this);
    // Closing or hiding the window (Close, Escape, the title bar) ends the
    // search: nobody looks at its hits any more.
    findW->installEventFilter(this);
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
    stallTimer_.setSingleShot(true);
    connect(&stallTimer_, &QTimer::timeout, this, &Find::giveUpIfStalled);
    connect(this, &Find::outboxFilled, this, &Find::outboxFilled_, Qt::QueuedConnection);
    sinceDrain_.start();

    setStatus(Idle);
    setSearchingFor(QString());
    startWorker();
}

Find::~Find()
{
    {
        std::lock_guard lock(queueMutex_);
        quitting_ = true;
        q.clear();
    }
    worker_->stop = true;
    queueCv_.notify_all();
    if (worker_->thread.joinable())
        worker_->thread.join();
}

void Find::startWorker()
{
    auto w = std::make_shared<Worker>();
    worker_ = w;
    w->thread = std::thread([this, w] { failure::guarded(u"Find worker"_s, [this, w] { findTask(w); }); });
}

bool Find::eventFilter(QObject *watched, QEvent *event)
{
    // A minimized window (a hide the system makes) goes on searching.
    if (watched == findW && event->type() == QEvent::Hide && !event->spontaneous())
        stopNow();
    else if (watched == findW->ui.heading && event->type() == QEvent::Resize)
        setHeaderText();
    return QObject::eventFilter(watched, event);
}

void Find::show(Panel *panel_)
{
    panel = panel_;
    setHeader();
    findW->ui.input->clear();
    hits->clear();
    // Never wider than the screen it opens on, with Stop and Close in reach.
    if (QScreen *screen = findW->screen()) {
        const int room = screen->availableGeometry().width();
        findW->setMaximumWidth(room);
        if (findW->width() > room)
            findW->resize(room, findW->height());
    }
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
    queue({panel->cd, findW->ui.input->text(), findW->ui.recursive->checkState() != Qt::Unchecked,
           acrossFileSystems->isChecked()});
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
    bool dropped = false;
    {
        std::lock_guard lock(queueMutex_);
        dropped = !q.empty();
        q.clear();
    }
    if (dropped && !worker_->busy)
        setStatus(Idle);
    worker_->stop = true;
    // A walk stops before its next entry; one that does not come back is
    // held up by a folder, and given up.
    if (worker_->busy && !stallTimer_.isActive())
        stallTimer_.start(stallGraceMs);
}

void Find::close()
{
    stopNow();
    findW->hide();
}

void Find::giveUpIfStalled()
{
    // What it sent before it stopped answering is kept.
    drain();
    if (!worker_->busy)
        return;
    std::shared_ptr<Worker> stalled = worker_;
    stalled->abandoned = true;
    stalled->thread.detach();
    if (lastFolder_)
        skipped_.push_back({lastFolder_, u"did not answer"_s});
    // Requests not taken yet go to the new worker.
    startWorker();
    queueCv_.notify_all();
    setStatus(Idle);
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
    headingPath_ = panel->cd->path();
    setHeaderText();
}

void Find::setHeaderText()
{
    QLabel *heading = findW->ui.heading;
    const QString line = u"Find in "_s + headingPath_;
    const QString shown = heading->fontMetrics().elidedText(line, Qt::ElideMiddle, std::max(heading->width(), 1));
    // Cut only once the window has its width: before, every path is whole.
    heading->setText((heading->isVisible() || heading->testAttribute(Qt::WA_Resized) ? shown : line) + u'\n'
                     + u"Enter part of object name to search for."_s);
    heading->setToolTip(shown == line ? QString() : headingPath_);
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
    if (status == Idle) {
        stallTimer_.stop();
        lastFolder_.reset();
        setSearchingFor(QString());
        // The folders it did not go into, once it is over.
        if (!skipped_.empty()) {
            const int n = int(skipped_.size());
            hits->addSkipped(std::exchange(skipped_, {}));
            ui.currentSearch->setText(n == 1 ? u"1 folder was skipped; it is listed first."_s
                                             : u"%1 folders were skipped; they are listed first."_s.arg(n));
        }
    }
    ui.status->setText(u"Search engine: "_s + status);
}

void Find::resetCounters()
{
    longestDrainNs_ = 0;
    hitsDelivered_ = 0;
}

// ---------------------------------------------------------------- worker

void Find::findTask(const std::shared_ptr<Worker> &w)
{
    if (platform().isWindows())
        platform().initListingThread();
    for (;;) {
        w->busy = false;
        post(*w, StatusMsg{Idle});
        Request request;
        {
            std::unique_lock lock(queueMutex_);
            queueCv_.wait(lock, [this, &w] { return quitting_ || w->abandoned || !q.empty(); });
            if (quitting_ || w->abandoned)
                return;
            request = std::move(q.front());
            q.pop_front();
            w->stop = false;
            w->busy = true;
        }
        post(*w, StatusMsg{Running});
        findInNode(*w, request);
        // Given up while a folder held it: its search is over for the user.
        if (w->abandoned)
            return;
    }
}

// Depth first, a folder tested as an entry before its own entries are
// walked. The folders being walked are kept on a list of their own rather
// than on the call stack, so no depth of tree can exhaust the thread's
// stack; a folder the walk is already inside (a link leading back up) is
// not entered again, so every walk ends.
void Find::findInNode(Worker &w, const Request &request)
{
    struct Level
    {
        std::vector<PickedEntry> entries;
        size_t next = 0;
        std::optional<FolderId> id;
    };
    std::vector<Level> levels;
    std::set<FolderId> inside;
    const std::set<FolderId> system = systemFolders();
    std::optional<quint64> startMount;

    // Of a folder's entries only the hits and the folders to walk: a real
    // folder leaves the others unread, which is most of a search's time.
    auto pick = [&](const NodePtr &folder, int *error) {
        if (auto *dir = dynamic_cast<Directory *>(folder.get()))
            return dir->pickEntries(request.text, request.recursive, w.stop, error);
        std::vector<PickedEntry> picked;
        for (NodePtr &entry : folder->children(false)) {
            const bool hit = entry->name.contains(request.text);
            if (hit || (request.recursive && !entry->leaf()))
                picked.push_back({std::move(entry), hit});
        }
        return picked;
    };
    auto skip = [&](const NodePtr &folder, QString reason) { post(w, SkippedMsg{{folder, std::move(reason)}}); };
    auto enter = [&](const NodePtr &folder) {
        const std::optional<FolderId> id = folderId(*folder);
        if (id && inside.contains(*id))
            return;
        if (id && system.contains(*id))
            return skip(folder, u"a system folder, never searched"_s);
        if (!request.acrossFileSystems) {
            if (const std::optional<quint64> mount = mountOf(*folder)) {
                if (!startMount)
                    startMount = mount;
                else if (*mount != *startMount)
                    return skip(folder, u"on another file system"_s);
            }
        }
        if (levels.size() >= kMaxDepth)
            return skip(folder, u"deeper than a search goes"_s);
        post(w, FolderMsg{folder, folder->path()});
        int error = 0;
        std::vector<PickedEntry> entries = pick(folder, &error);
        if (error)
            return skip(folder, u"cannot be read (%1)"_s.arg(QString::fromLocal8Bit(std::strerror(error))));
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
        if (w.stop.load())
            return;
        // Taken out of the list, so a walked entry that is no hit is freed
        // as the walk goes on.
        PickedEntry picked = std::move(level.entries[level.next++]);
        if (picked.hit)
            postHit(w, picked.node);
        if (request.recursive && !picked.node->leaf())
            enter(picked.node);
    }
}

void Find::post(Worker &w, Msg msg)
{
    // Whatever came before goes first.
    flushHits(w);
    bool wake = false;
    {
        std::lock_guard lock(w.outboxMutex);
        if (std::holds_alternative<FolderMsg>(msg) && !w.outbox.empty()
            && std::holds_alternative<FolderMsg>(w.outbox.back()))
            w.outbox.back() = std::move(msg);
        else
            w.outbox.push_back(std::move(msg));
        wake = !std::exchange(w.drainAsked, true);
    }
    if (wake && !w.abandoned)
        Q_EMIT outboxFilled();
}

void Find::postHit(Worker &w, NodePtr node)
{
    w.pendingHits.push_back(std::move(node));
    // Every folder report flushes as well, so a hit waits at most for the
    // rest of its own folder's entries.
    if (w.pendingHits.size() >= kHitBatch)
        flushHits(w);
}

void Find::flushHits(Worker &w)
{
    if (w.pendingHits.empty())
        return;
    bool wake = false;
    {
        std::lock_guard lock(w.outboxMutex);
        if (w.outbox.empty() || !std::holds_alternative<HitsMsg>(w.outbox.back()))
            w.outbox.push_back(HitsMsg{std::exchange(w.pendingHits, {})});
        else {
            auto &nodes = std::get<HitsMsg>(w.outbox.back()).nodes;
            nodes.insert(nodes.end(), std::make_move_iterator(w.pendingHits.begin()),
                         std::make_move_iterator(w.pendingHits.end()));
        }
        wake = !std::exchange(w.drainAsked, true);
    }
    w.pendingHits.clear();
    if (wake && !w.abandoned)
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
        std::unique_lock lock(worker_->outboxMutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            drainTimer_.start(1);
            return;
        }
        msgs.swap(worker_->outbox);
        worker_->drainAsked = false;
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
            lastFolder_ = std::move(f->folder);
        } else if (auto *k = std::get_if<SkippedMsg>(&msg)) {
            skipped_.push_back(std::move(k->skipped));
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
