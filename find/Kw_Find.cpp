#include "find/Kw_Find.h"

#include "find/Kw_GuiFind.h"
#include "panel/Kw_Panel.h"
#include "util/failure.h"
#include "util/platform.h"
#include "util/threads.h"
#include "vfs/vfs_env.h"
#include "util/utils.h"
#include "vfs/vfs_fs.h"
#include "vfs/vfs_match.h"

#include <QColor>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QFile>
#include <QHeaderView>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <queue>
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

// How a search matches names and contents.
struct Matchers
{
    vfs_match::NameMatch name;
    std::optional<vfs_match::ContentMatch> content;
};

std::shared_ptr<const Matchers> matchersOf(const Request &r)
{
    auto m = std::make_shared<Matchers>(Matchers{vfs_match::NameMatch(r.text, r.caseSensitive, r.wildcard), {}});
    if (!r.containing.isEmpty())
        m->content.emplace(r.containing, r.caseSensitive, r.maxBytes);
    return m;
}

// What a search is and what keeps it from a folder, beside the folders the
// walk is inside: the system's own trees, and other file systems unless
// asked to go across.
struct Search
{
    Request request;
    // Made once per search and shared by the walk and its helpers.
    std::shared_ptr<const Matchers> match;
    std::set<FolderId> system;
    // The mount the search keeps to, once the walk has entered a folder
    // whose mount is known.
    std::optional<quint64> startMount;
};

// Of a folder's entries only the hits and, when the search goes below
// them, the folders to walk: a real folder leaves the others unread, which
// is most of a search's time.
std::vector<PickedEntry> pickEntries(const NodePtr &folder, const Search &search, const std::atomic<bool> &stop,
                                     int *error)
{
    const bool recursive = search.request.recursive;
    const vfs_match::ContentMatch *content = search.match->content ? &*search.match->content : nullptr;
    if (auto *dir = dynamic_cast<Directory *>(folder.get()))
        return dir->pickEntries(search.match->name, recursive, stop, error, content);
    std::vector<PickedEntry> picked;
    for (NodePtr &entry : folder->children(false)) {
        bool hit = search.match->name.matches(entry->name);
        if (hit && content) {
            const auto *fs = dynamic_cast<const Fs *>(entry.get());
            hit = fs && fs->isRegularFile() && content->matchesFile(fs->fspath(), stop);
        }
        if (hit || (recursive && !entry->leaf()))
            picked.push_back({std::move(entry), hit});
    }
    return picked;
}

// Whether a walk goes into a folder, and if not, why (no reason for a
// folder it is already inside).
struct Admission
{
    bool walk = false;
    std::optional<FolderId> id;
    // The folder's mount, when the search keeps to one file system.
    std::optional<quint64> mount;
    QString reason;
};


// `inside` tells whether the walk is inside a folder already, `depth` how
// many folders deep it is.
Admission admit(const Node &folder, const Search &search, const std::function<bool(const FolderId &)> &inside,
                size_t depth)
{
    Admission a;
    a.id = folderId(folder);
    if (a.id && inside(*a.id))
        return a;
    if (a.id && search.system.contains(*a.id)) {
        a.reason = u"a system folder, never searched"_s;
        return a;
    }
    if (!search.request.acrossFileSystems) {
        a.mount = mountOf(folder);
        if (a.mount && search.startMount && *a.mount != *search.startMount) {
            a.reason = u"on another file system"_s;
            return a;
        }
    }
    if (depth >= kMaxDepth) {
        a.reason = u"deeper than a search goes"_s;
        return a;
    }
    a.walk = true;
    return a;
}

// A folder's place in the walk's order: the places of its entries from the
// start folder down. A folder comes before what it holds, and the entries
// of a folder in the listing's order.
struct Place
{
    std::shared_ptr<const Place> up;
    size_t index = 0;
    size_t depth = 1; // the start folder is 1
};

bool before(const Place &a, const Place &b)
{
    const Place *x = &a;
    const Place *y = &b;
    while (x->depth > y->depth)
        x = x->up.get();
    while (y->depth > x->depth)
        y = y->up.get();
    if (x == y)
        return a.depth < b.depth;
    while (x->up != y->up) {
        x = x->up.get();
        y = y->up.get();
    }
    return x->index < y->index;
}

// The folders the walk is inside once it lists a folder, that one
// included.
struct Inside
{
    std::optional<FolderId> id;
    std::shared_ptr<const Inside> up;

    bool holds(const FolderId &folder) const
    {
        for (const Inside *i = this; i; i = i->up.get())
            if (i->id == folder)
                return true;
        return false;
    }
};

// At most this many picked entries listed ahead and not yet reached by the
// walk; the helpers wait beyond that.
constexpr size_t kAheadEntries = 100000;

int lookaheadHelpers()
{
    return std::clamp(int(std::thread::hardware_concurrency()) - 1, 0, 3);
}

} // namespace

// Folders listed ahead of the walk on helper threads. The walk asks ahead
// for the folders of each folder it lists, and a helper that lists one asks
// in turn for the folders below, so the helpers go down the tree ahead of
// the walk, each taking the folder the walk will come to first. The walk
// takes each listing when it comes to its folder: made by a helper, waited
// for while a helper is at it, or made by the walk itself when no helper
// has begun it. So a folder that does not answer holds the walk only when
// the walk comes to it, as it would without helpers. A folder is asked for
// only when the walk would go into it: the walk is inside the same folders
// then, and the rules are the same, so the walk goes into it by that
// answer.
class Lookahead
{
public:
    struct Listing
    {
        NodePtr folder;
        std::optional<FolderId> id;
        std::shared_ptr<const Place> place;
        std::shared_ptr<const Inside> inside;
        std::shared_ptr<const Search> search;
        quint64 generation = 0;
        // Guarded by the lookahead's lock.
        bool begun = false;
        bool done = false;
        bool held = false;
        int error = 0;
        std::vector<PickedEntry> entries;
        // Per entry, its folder's listing asked for ahead (or none).
        std::vector<std::shared_ptr<Listing>> below;
    };
    struct Taken
    {
        std::vector<PickedEntry> entries;
        std::vector<std::shared_ptr<Listing>> below;
        int error = 0;
    };

    Lookahead(int helpers, const std::atomic<bool> &stop)
        : stop_(stop)
    {
        for (int i = 0; i < helpers; ++i)
            threads_.push_back(threads::start(threads::Kind::FindLookahead,
                                              [this] { failure::guarded(u"Find worker"_s, [this] { serve(); }); }));
    }
    ~Lookahead()
    {
        {
            std::lock_guard lock(mutex_);
            quitting_ = true;
            queue_ = {};
        }
        wake_.notify_all();
        for (std::thread &t : threads_)
            t.join();
    }
    Lookahead(const Lookahead &) = delete;
    Lookahead &operator=(const Lookahead &) = delete;

    bool helps() const { return !threads_.empty(); }

    std::shared_ptr<Listing> ask(NodePtr folder, std::optional<FolderId> id, std::shared_ptr<const Place> place,
                                 std::shared_ptr<const Inside> inside, std::shared_ptr<const Search> search)
    {
        auto listing = std::make_shared<Listing>();
        listing->folder = std::move(folder);
        listing->id = id;
        listing->place = std::move(place);
        listing->inside = std::move(inside);
        listing->search = std::move(search);
        {
            std::lock_guard lock(mutex_);
            listing->generation = generation_;
            queue_.push(listing);
        }
        wake_.notify_one();
        return listing;
    }

    Taken take(Listing &listing)
    {
        std::unique_lock lock(mutex_);
        if (!listing.begun) {
            listing.begun = true;
            lock.unlock();
            Taken made = list(listing);
            lock.lock();
            finish(listing, made, false);
        } else {
            done_.wait(lock, [&] { return listing.done; });
        }
        if (listing.held) {
            held_ -= std::min(held_, listing.entries.size());
            listing.held = false;
            wake_.notify_all();
        }
        return {std::move(listing.entries), std::move(listing.below), listing.error};
    }

    // The search is over: nothing more of it is listed.
    void drop()
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        queue_ = {};
        held_ = 0;
    }

private:
    struct Later
    {
        bool operator()(const std::shared_ptr<Listing> &a, const std::shared_ptr<Listing> &b) const
        {
            return before(*b->place, *a->place);
        }
    };

    // Lists a folder and asks for the folders below it that the walk would
    // go into; off the lock.
    Taken list(const Listing &listing) const
    {
        Taken made;
        const Search &search = *listing.search;
        made.entries = pickEntries(listing.folder, search, stop_, &made.error);
        if (made.error || !search.request.recursive || stop_.load())
            return made;
        const Inside &inside = *listing.inside;
        const size_t depth = listing.place->depth;
        made.below.resize(made.entries.size());
        for (size_t i = 0; i < made.entries.size(); ++i) {
            const NodePtr &node = made.entries[i].node;
            if (node->leaf())
                continue;
            const Admission a = admit(*node, search, [&](const FolderId &id) { return inside.holds(id); }, depth);
            // The first folder whose mount is known fixes the search's
            // file system; only the walk itself does that.
            if (!a.walk || (a.mount && !search.startMount))
                continue;
            auto below = std::make_shared<Listing>();
            below->folder = node;
            below->id = a.id;
            below->place = std::make_shared<const Place>(Place{listing.place, i, depth + 1});
            below->inside = std::make_shared<const Inside>(Inside{a.id, listing.inside});
            below->search = listing.search;
            below->generation = listing.generation;
            made.below[i] = std::move(below);
        }
        return made;
    }

    // Under the lock.
    void finish(Listing &listing, Taken &made, bool byHelper)
    {
        listing.error = made.error;
        listing.done = true;
        const bool wanted = listing.generation == generation_;
        if (wanted)
            for (const std::shared_ptr<Listing> &b : made.below)
                if (b)
                    queue_.push(b);
        listing.entries = std::move(made.entries);
        listing.below = std::move(made.below);
        // What a helper listed waits for the walk, and counts against the
        // bound until then.
        if (byHelper && wanted) {
            listing.held = true;
            held_ += listing.entries.size();
        }
        if (byHelper)
            done_.notify_all();
        wake_.notify_all();
    }

    void serve()
    {
        if (platform().isWindows())
            platform().initListingThread();
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quitting_ || (!queue_.empty() && held_ < kAheadEntries); });
            if (quitting_)
                return;
            std::shared_ptr<Listing> listing = queue_.top();
            queue_.pop();
            if (listing->begun || listing->generation != generation_)
                continue;
            listing->begun = true;
            lock.unlock();
            Taken made = list(*listing);
            lock.lock();
            finish(*listing, made, true);
            // A listing the walk no longer wants is freed here, off the
            // lock (hit nodes are the search's own and may go on any
            // thread).
            lock.unlock();
            listing.reset();
            made = {};
            lock.lock();
        }
    }

    const std::atomic<bool> &stop_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::priority_queue<std::shared_ptr<Listing>, std::vector<std::shared_ptr<Listing>>, Later> queue_;
    quint64 generation_ = 0;
    size_t held_ = 0;
    bool quitting_ = false;
    std::vector<std::thread> threads_;
};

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
    if (role == Qt::ToolTipRole && !skipped) {
        // What the orders by size and time go by.
        const auto *fs = dynamic_cast<const Fs *>(kw_node(index.row()).get());
        if (!fs || !fs->stat)
            return {};
        return QString((fs->leaf() ? size2str(fs->stat->size) : u"Folder"_s) + u", changed "_s
                       + time2str(localTime(fs->stat->mtimeSeconds())));
    }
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
    return hitAt(hit);
}

const NodePtr &HitModel::hitAt(size_t hit) const
{
    return order_ == Order::Found ? hits_[hits_.size() - 1 - hit] : hits_[sorted_[hit]];
}

namespace {

qint64 mtimeOf(const Node &n)
{
    const auto *fs = dynamic_cast<const Fs *>(&n);
    return fs && fs->stat ? fs->stat->mtime : 0;
}

} // namespace

bool HitModel::before(quint32 a, quint32 b) const
{
    const Node &x = *hits_[a], &y = *hits_[b];
    switch (order_) {
    case Order::Found: return a > b;
    case Order::Folder:
        if (const int c = folders_[a].compare(folders_[b]); c != 0)
            return c < 0;
        break;
    case Order::Size:
        if (x.size != y.size)
            return x.size > y.size;
        break;
    case Order::Date:
        if (const qint64 tx = mtimeOf(x), ty = mtimeOf(y); tx != ty)
            return tx > ty;
        break;
    case Order::Name: break;
    }
    if (const int c = x.name_low.compare(y.name_low); c != 0)
        return c < 0;
    return a < b;
}

void HitModel::keyFolders(size_t from)
{
    if (order_ != Order::Folder)
        return;
    folders_.resize(hits_.size());
    for (size_t i = from; i < hits_.size(); ++i)
        folders_[i] = hits_[i]->parent ? hits_[i]->parent->path().toLower() : QString();
}

void HitModel::setOrder(Order order)
{
    if (order == order_)
        return;
    beginResetModel();
    order_ = order;
    sorted_.clear();
    folders_.clear();
    if (order_ != Order::Found) {
        keyFolders(0);
        sorted_.resize(hits_.size());
        for (size_t i = 0; i < hits_.size(); ++i)
            sorted_[i] = quint32(i);
        std::sort(sorted_.begin(), sorted_.end(), [this](quint32 a, quint32 b) { return before(a, b); });
    }
    endResetModel();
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
    if (order_ != Order::Found) {
        // Sorted in by a merge: the rows already there are not sorted again.
        beginResetModel();
        const size_t old = hits_.size();
        hits_.insert(hits_.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
        keyFolders(old);
        const size_t mid = sorted_.size();
        for (size_t i = old; i < hits_.size(); ++i)
            sorted_.push_back(quint32(i));
        const auto less = [this](quint32 a, quint32 b) { return before(a, b); };
        std::sort(sorted_.begin() + qsizetype(mid), sorted_.end(), less);
        std::inplace_merge(sorted_.begin(), sorted_.begin() + qsizetype(mid), sorted_.end(), less);
        endResetModel();
        return;
    }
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
    sorted_.clear();
    folders_.clear();
    auto old = std::make_shared<std::deque<NodePtr>>(std::exchange(hits_, {}));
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
    , matchCase(new QCheckBox(u"Match case"_s, findW_))
    , wildcards(new QCheckBox(u"Wildcards for the whole name (*, ?, [...])"_s, findW_))
    , containing(new QLineEdit(findW_))
    , maxMB(new QSpinBox(findW_))
    , sortHits(new QComboBox(findW_))
{
    Ui_Find &ui = findW->ui;
    acrossFileSystems->setObjectName(u"acrossFileSystems"_s);
    matchCase->setObjectName(u"matchCase"_s);
    // The search was always case-sensitive; that stays the default.
    matchCase->setChecked(true);
    wildcards->setObjectName(u"wildcards"_s);
    containing->setObjectName(u"containing"_s);
    containing->setPlaceholderText(u"any content"_s);
    maxMB->setObjectName(u"maxMB"_s);
    maxMB->setRange(1, 1 << 20);
    maxMB->setValue(100);
    maxMB->setSuffix(u" MB"_s);
    sortHits->setObjectName(u"sortHits"_s);
    sortHits->addItems({u"as found, newest first"_s, u"name"_s, u"folder"_s, u"size, largest first"_s,
                        u"time, newest first"_s});
    auto *options = new QGridLayout;
    options->addWidget(matchCase, 0, 0);
    options->addWidget(wildcards, 0, 1, 1, 3);
    auto *containingLabel = new QLabel(u"Containing text:"_s, findW_);
    containingLabel->setBuddy(containing);
    options->addWidget(containingLabel, 1, 0);
    options->addWidget(containing, 1, 1);
    auto *maxLabel = new QLabel(u"in files up to"_s, findW_);
    maxLabel->setBuddy(maxMB);
    options->addWidget(maxLabel, 1, 2);
    options->addWidget(maxMB, 1, 3);
    auto *sortLabel = new QLabel(u"Sort hits by:"_s, findW_);
    sortLabel->setBuddy(sortHits);
    options->addWidget(sortLabel, 2, 0);
    options->addWidget(sortHits, 2, 1, 1, 3);
    options->setColumnStretch(1, 1);
    if (auto *box = qobject_cast<QVBoxLayout *>(findW->layout())) {
        box->insertWidget(box->indexOf(ui.recursive) + 1, acrossFileSystems);
        box->insertLayout(box->indexOf(acrossFileSystems) + 1, options);
    }
    connect(sortHits, &QComboBox::currentIndexChanged, this,
            [this](int i) { hits->setOrder(HitModel::Order(std::clamp(i, 0, 4))); });
    // Return in the text to find in files starts the search too.
    connect(containing, &QLineEdit::returnPressed, this, &Find::startFind);
    // The window's width is the user's: a long folder path is cut short in
    // the heading (whole in its tool tip) rather than widening the window.
    ui.heading->setSizePolicy(QSizePolicy::Ignored, ui.heading->sizePolicy().verticalPolicy());
    ui.heading->installEventFilter(this);
    // Closing or hiding the window (Close, Escape, the title bar) ends the
    // search: nobody looks at its hits any more.
    findW->installEventFilter(this);
    ui.hitlist->setModel(hits);
    ui.hitlist->header()->hide();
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
    w->thread = threads::start(threads::Kind::FindWorker,
                               [this, w] { failure::guarded(u"Find worker"_s, [this, w] { findTask(w); }); });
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
    if (!panel || !panel->cd())
        return;
    hits->clear();
    // Until the worker reports, so a second press cannot queue the same
    // search again.
    findW->ui.start->setEnabled(false);
    Request r;
    r.folder = panel->cd();
    r.text = findW->ui.input->text();
    r.recursive = findW->ui.recursive->checkState() != Qt::Unchecked;
    r.acrossFileSystems = acrossFileSystems->isChecked();
    r.caseSensitive = matchCase->isChecked();
    r.wildcard = wildcards->isChecked();
    r.containing = containing->text();
    r.maxBytes = qint64(maxMB->value()) << 20;
    queue(std::move(r));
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
    panel->setFindMark(hit->path());
    if (reachableByPath(*folder))
        panel->setPathByString(folder->path());
    else
        panel->setPath(folder);
    setHeader();
}

void Find::setHeader()
{
    if (!panel || !panel->cd())
        return;
    headingPath_ = panel->cd()->path();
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
    Lookahead ahead(lookaheadHelpers(), w->stop);
    // The window shows "Idle" until a search runs (a new worker, after one
    // given up, too): only the end of a search is reported, so no late
    // "Idle" can follow a Start the user has just pressed.
    for (;;) {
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
        findInNode(*w, request, ahead);
        ahead.drop();
        // Given up while a folder held it: its search is over for the user.
        if (w->abandoned)
            return;
        w->busy = false;
        post(*w, StatusMsg{Idle});
    }
}

// Depth first, a folder tested as an entry before its own entries are
// walked. The folders being walked are kept on a list of their own rather
// than on the call stack, so no depth of tree can exhaust the thread's
// stack; a folder the walk is already inside (a link leading back up) is
// not entered again, so every walk ends. The helpers list the folders
// ahead; the walk alone reports, in its own order.
void Find::findInNode(Worker &w, const Request &request, Lookahead &ahead)
{
    struct Level
    {
        std::vector<PickedEntry> entries;
        std::vector<std::shared_ptr<Lookahead::Listing>> below;
        size_t next = 0;
        std::optional<FolderId> id;
        std::shared_ptr<const Place> place;
        std::shared_ptr<const Inside> inside;
    };
    std::vector<Level> levels;
    std::set<FolderId> inside;
    Search rules{request, matchersOf(request), systemFolders(), std::nullopt};
    // What the helpers go by; made again once the start mount is known.
    auto search = std::make_shared<const Search>(rules);
    auto isInside = [&](const FolderId &id) { return inside.contains(id); };

    auto skip = [&](const NodePtr &folder, QString reason) { post(w, SkippedMsg{{folder, std::move(reason)}}); };
    // Asks ahead for the folders of the folder just entered.
    auto askAhead = [&](Level &level) {
        if (!request.recursive || !ahead.helps())
            return;
        level.below.resize(level.entries.size());
        for (size_t i = 0; i < level.entries.size(); ++i) {
            const NodePtr &node = level.entries[i].node;
            if (node->leaf())
                continue;
            const Admission a = admit(*node, *search, isInside, levels.size());
            if (!a.walk || (a.mount && !search->startMount))
                continue;
            level.below[i] =
                ahead.ask(node, a.id, std::make_shared<const Place>(Place{level.place, i, levels.size() + 1}),
                          std::make_shared<const Inside>(Inside{a.id, level.inside}), search);
        }
    };
    auto enter = [&](const NodePtr &folder, std::shared_ptr<Lookahead::Listing> listed,
                     std::shared_ptr<const Place> place) {
        Admission a;
        if (listed) {
            a.walk = true;
            a.id = listed->id;
        } else {
            a = admit(*folder, rules, isInside, levels.size());
        }
        if (!a.walk) {
            if (!a.reason.isEmpty())
                skip(folder, a.reason);
            return;
        }
        if (a.mount && !rules.startMount) {
            rules.startMount = a.mount;
            search = std::make_shared<const Search>(rules);
        }
        post(w, FolderMsg{folder, folder->path()});
        Lookahead::Taken taken;
        if (listed)
            taken = ahead.take(*listed);
        else
            taken.entries = pickEntries(folder, *search, w.stop, &taken.error);
        if (taken.error)
            return skip(folder, u"cannot be read (%1)"_s.arg(QString::fromLocal8Bit(std::strerror(taken.error))));
        if (a.id)
            inside.insert(*a.id);
        std::shared_ptr<const Inside> within =
            std::make_shared<const Inside>(Inside{a.id, levels.empty() ? nullptr : levels.back().inside});
        levels.push_back({std::move(taken.entries), std::move(taken.below), 0, a.id, std::move(place),
                          std::move(within)});
        if (levels.back().below.empty())
            askAhead(levels.back());
    };

    if (!request.folder)
        return;
    enter(request.folder, nullptr, std::make_shared<const Place>());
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
        const size_t at = level.next++;
        PickedEntry picked = std::move(level.entries[at]);
        std::shared_ptr<Lookahead::Listing> listed = at < level.below.size() ? std::move(level.below[at]) : nullptr;
        if (picked.hit)
            postHit(w, picked.node);
        if (request.recursive && !picked.node->leaf()) {
            std::shared_ptr<const Place> place =
                listed ? listed->place : std::make_shared<const Place>(Place{level.place, at, levels.size() + 1});
            enter(picked.node, std::move(listed), std::move(place));
        }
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
        if (std::holds_alternative<StatusMsg>(w.outbox.back())) {
            w.statusWaiting = true;
            wake = true;
        }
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
    // entries a second reaches the list in a few large batches. A status
    // change goes at once, with the hits before it.
    const qint64 since = sinceDrain_.elapsed();
    if (since >= drainIntervalMs || worker_->statusWaiting)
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
        worker_->statusWaiting = false;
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
