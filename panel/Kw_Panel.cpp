#include "panel/Kw_Panel.h"

#include "icons/Kw_Preview.h"
#include "panel/Kw_ActionButtons.h"
#include "panel/Kw_ListView.h"
#include "panel/Kw_PanelKeys.h"
#include "panel/Kw_RelistThrottle.h"
#include "panel/Kw_PanelModel.h"
#include "panel/Kw_ThumbnailLoader.h"
#include "panel/Kw_Transfer.h"
#include "settings/Kw_Config.h"
#include "util/dialogs.h"
#include "util/utils.h"
#include "vfs/vfs_asyncJobs.h"
#include "vfs/vfs_fs.h"
#include "vfs/vfs_lister.h"
#include "vfs/vfs_root.h"

#include <QAbstractButton>
#include <QPointer>
#include <QCursor>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <condition_variable>
#include <typeinfo>


using namespace Qt::StringLiterals;

namespace {
constexpr int kMaxHistory = 30;
constexpr int kMaxBackHistory = 100;
// A listing or a look-up not in after this long shows what it waits for.
constexpr int kWaitNoteAfterMs = 1000;
// How long the GUI thread waits for a look-up before it goes on without.
constexpr int kLookUpWaitMs = 25;
// A folder that cannot be watched is listed again this often.
constexpr int kPollEveryMs = 5000;

} // namespace

// ---------------------------------------------------------------- Panel

Panel::Panel(QMainWindow *mainW_, ListView *treeW_, QLineEdit *pathW_, QLabel *statusW_, QPushButton *upW_,
             ActionButtons *bar, int index, QAbstractButton *mirrorW_, QPushButton *historyW_,
             QPushButton *bookmarksW_, QPushButton *backW_, QPushButton *findW_, PanelServices services)
    : QObject(mainW_)
    , mainW(mainW_)
    , treeW(treeW_)
    , pathW(pathW_)
    , statusW(statusW_)
    , upW(upW_)
    , mirrorW(mirrorW_)
    , historyW(historyW_)
    , bookmarksW(bookmarksW_)
    , backW(backW_)
    , findW(findW_)
    , actionButtons_(bar)
    , panelIdx_(index)
    , cd_(std::make_shared<VfsRoot>())
    , backHistory_{u"/"_s}
    , services_(std::move(services))
    , tasks_(services_.tasks ? *services_.tasks : vfs_asyncJobs::JobManager::instance())
{
    if (!services_.lister)
        ownLister_ = std::make_unique<FolderLister>(tasks_);
    lister_ = services_.lister ? services_.lister : ownLister_.get();
    courier_ = vfs_asyncJobs::JobManager::courierHere();
    if (!services_.history)
        services_.history = &ownLists_[0];
    if (!services_.bookmarks)
        services_.bookmarks = &ownLists_[1];
    makeTimers();
    treeW->setProperty("kw_panel", QVariant::fromValue<QObject *>(this));
    model_ = new PanelModel(this, tasks_);
    treeW->setModel(model_);
    treeW->setSelectionMode(QAbstractItemView::ExtendedSelection);
    makeThumbnailLoader();
    QFont f = treeW->font();
    f.setPointSize(int(f.pointSizeF() * 1.2));
    treeW->setFont(f);
    if (pathW)
        pathW->setFont(f);
    defaultIconSize_ = treeW->iconSize();
    makeMenus();
    if (findW)
        connect(findW, &QPushButton::clicked, this, &Panel::find);
}

void Panel::makeTimers()
{
    waitNote_ = new QTimer(this);
    waitNote_->setSingleShot(true);
    waitNote_->setInterval(kWaitNoteAfterMs);
    connect(waitNote_, &QTimer::timeout, this, [this] {
        if (!waitingForChildren_)
            return;
        waitingNote_ = u"Waiting for %1\u2026"_s.arg(cd_->path());
        updateStatus();
    });
    poll_ = new QTimer(this);
    poll_->setInterval(kPollEveryMs);
    connect(poll_, &QTimer::timeout, this, [this] {
        if (!waitingForChildren_ && cd_) {
            cd_->changed = true;
            periodicRefresh();
        }
    });
    relistThrottle_ = std::make_shared<RelistThrottle>([this](qint64 delayMs) {
        QTimer::singleShot(delayMs, this, [this] {
            relistThrottle_->retryDue();
            periodicRefresh();
        });
    });
}

void Panel::makeThumbnailLoader()
{
    thumbLoader_ = new ThumbnailLoader(
        this, tasks_,
        [this](std::vector<ThumbnailLoader::Result> &batch) {
            std::vector<int> changed;
            changed.reserve(batch.size());
            for (ThumbnailLoader::Result &r : batch) {
                if (r.thumb.image.isNull())
                    continue;
                const QIcon &icon = model_->setThumbnail(r.node, r.thumb.image);
                // The preview shows the thumbnail while it decodes the picture.
                if (auto *pic = dynamic_cast<PictureFile *>(r.node)) {
                    pic->icon_ = icon;
                    pic->iconData = r.thumb.pixels;
                    pic->thumbRect = r.thumb.placed;
                }
                // As the node's own icon() would: it now has a big icon and
                // one date column.
                r.node->bigIcon = true;
                std::erase_if(r.node->meta, [](const Meta &m) { return m.labelId() == quint16(MetaLabel::Taken); });
                r.node->meta.push_back({MetaLabel::Taken, r.thumb.dateText, r.thumb.dateValue});
                ++thumbnailsIn_;
                changed.push_back(model_->rowOf(r.node, r.row));
            }
            model_->iconsChanged(std::move(changed));
        },
        [this] { thumbnailsDone(); });
    // Rows scrolled into view get their thumbnails next.
    connect(treeW->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!thumbLoader_->busy())
            return;
        int first = 0;
        const int n = visibleRows(&first);
        thumbLoader_->prioritize(first, first + n);
    });
}

void Panel::makeMenus()
{
    historyMenu_ = new QMenu(mainW);
    bookmarksMenu_ = new QMenu(mainW);
    bookmarksContextMenu_ = new QMenu(mainW);
    if (historyW)
        historyW->setMenu(historyMenu_);
    if (bookmarksW)
        bookmarksW->setMenu(bookmarksMenu_);
    // A right-click inside the bookmarks menu offers to delete the entry
    // last highlighted there.
    bookmarksMenu_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(bookmarksMenu_, &QWidget::customContextMenuRequested, this, &Panel::bookmarksContextMenuPopup);
    bookmarksContextMenu_->addAction(u"Delete"_s, this, &Panel::bookmarksContextMenuDelete);
}

Panel::~Panel()
{
    listing_.cancel();
    plan_.cancel();
}

void Panel::find()
{
    if (services_.find)
        services_.find(this);
}

void Panel::toggleHiddenFiles()
{
    if (services_.toggleHidden)
        services_.toggleHidden();
}

NodePtr Panel::root() const
{
    NodePtr n = cd_;
    while (n && n->parent)
        n = n->parent;
    return n;
}

void Panel::start()
{
    refreshCd();
    updateHistoryMenuBoth();
    updateBookmarksMenuBoth();
    connect(treeW, &QAbstractItemView::pressed, this, &Panel::treeW_itemPressed);
    connect(treeW, &QAbstractItemView::doubleClicked, this, &Panel::treeW_itemDoubleClicked);
    connect(treeW->selectionModel(), &QItemSelectionModel::selectionChanged, this, &Panel::treeW_selectionChanged);
    // Keys and leaving reach the list itself, pointer moves its viewport.
    treeW->installEventFilter(this);
    treeW->viewport()->installEventFilter(this);
    // The keyboard's own filter comes after, so it sees a key first.
    keys_ = new PanelKeys(this);
    treeW->setMouseTracking(true);
    treeW->viewport()->setMouseTracking(true);
    connect(upW, &QPushButton::clicked, this, &Panel::upW_clicked);
    connect(backW, &QPushButton::clicked, this, &Panel::backW_clicked);
    treeW->setSortingEnabled(true);
    Kw_Transfer::enable(this);
    connect(mirrorW, &QAbstractButton::clicked, this, &Panel::mirrorW_clicked);
    connect(pathW, &QLineEdit::returnPressed, this, &Panel::pathW_returnPressed);
}

void Panel::setPath(NodePtr node, bool addToBackHistory)
{
    refreshLocked_ = false;
    // The row to be current in the new listing.
    if (node == cd_) {
        const QModelIndex current = treeW->currentIndex();
        const NodePtr at = current.isValid() ? model_->nodeAt(current.siblingAtColumn(0)) : nullptr;
        cursorMark_ = at ? std::optional<QString>(at->path()) : std::nullopt;
    } else {
        cursorMark_ = std::exchange(cameFrom_, std::nullopt);
    }
    // The note of a folder gone is kept for the folder the panel goes to
    // instead, which may be the same (a mount point left behind).
    const bool keepNote = std::exchange(keepNote_, false);
    if (node != cd_) {
        // A move of the panel's own (its folder gone) gives up neither the
        // note nor a path typed meanwhile.
        if (!keepNote) {
            ++navGen_;
            lookUpWaited_ = false;
            lookUpNote_.clear();
            setNote(Note::None, {});
        }
        poll_->stop();
        updateHistoryMenuBoth();
        thumbLoader_->cancel();
        treeW->clearSelection();
        model_->showPlaceholder(u"Loading..."_s);
        if (addToBackHistory) {
            backHistory_.prepend(node->path());
            while (backHistory_.size() > kMaxBackHistory)
                backHistory_.removeLast();
        }
    }
    // A listing or row plan still on its way belongs to an earlier request.
    listing_.cancel();
    plan_.cancel();
    ++listGen_;
    watch_->gen = listGen_;
    cd_ = std::move(node);
    cd_->changed = false;
    waitingForChildren_ = true;
    if (pathW)
        pathW->setText(cd_->path());
    // A screen reader names the folder the list shows.
    treeW->setAccessibleDescription(u"Folder %1"_s.arg(cd_->path()));
    waitingNote_.clear();
    waitNote_->start();
    // Asked beside the listing, which never waits for it.
    free_.reset();
    askFreeSpace();
    setStatus(0, 0);
    // Kept alive even if a listing that comes at once moves cd on. The
    // watch goes first, on the listing's task: no change between the
    // reading and the watch is missed, and placing it never holds this
    // thread.
    const NodePtr folder = cd_;
    const quint64 gen = listGen_;
    listing_ = lister_->list(
        folder, gen, this, [this](Listing l) { listingArrived(std::move(l)); }, watchTask(folder, gen));
    checkConsistency();
}

void Panel::listingArrived(Listing listing)
{
    if (listing.generation != listGen_ || listing.folder != cd_) {
        // Asked for before the panel asked again: not shown, and a large
        // one freed away from here.
        if (listing.children.size() >= 2000)
            tasks_.post(vfs_asyncJobs::Priority::Release,
                        [old = std::make_shared<NodeList>(std::move(listing.children))](const vfs_asyncJobs::Ticket &) {});
        return;
    }
    listing_ = {};
    waitNote_->stop();
    waitingNote_.clear();
    if (listing.free)
        free_ = listing.free;
    if (listing.error != 0 && listing.children.empty()) {
        showUnreadable(listing.error);
        return;
    }
    if (noteKind_ == Note::Unreadable)
        setNote(Note::None, {});
    QElapsedTimer shown;
    shown.start();
    setPath2(std::move(listing.children));
    relistThrottle_->shown(cd_.get(), shown.elapsed());
    // A change reported while the listing ran was passed over and may be
    // the last one: come back for it.
    if (cd_->changed)
        relistThrottle_->retryLater();
}

std::function<void()> Panel::watchTask(const NodePtr &folder, quint64 gen)
{
    // Everything the task needs is taken here, on the panel's thread.
    Notify *watcher = services_.watcher ? services_.watcher(panelIdx_) : nullptr;
    return [watcher, folder, gen, state = watch_, index = panelIdx_, self = QPointer<Panel>(this),
            courier = courier_] {
        // A watch asked for by a listing the panel has left since is not
        // placed, and one being placed is waited for, so the panel's
        // watcher ends on the folder it shows, never on one it left.
        const auto *dir = dynamic_cast<const Directory *>(folder.get());
        if (!watcher || !dir) {
            std::lock_guard lock(state->lock);
            if (gen == state->gen.load())
                folder->startMonitor(index);
            return;
        }
        // The watcher keeps the newest request's watch; one made for a
        // folder left meanwhile is put right when it is reported
        // (watchPlaced).
        if (gen != state->gen.load())
            return;
        // The reports come on the watcher's thread and are handed over to
        // the panel's.
        const std::weak_ptr<Node> shown = folder;
        const bool watched = watcher->watch(dir->fspath(), [self, courier, shown](Notify::Change change) {
            vfs_asyncJobs::JobManager::callVia(courier, [self, shown, change] {
                if (self)
                    self->changeNoticed(shown.lock(), change);
            });
        });
        vfs_asyncJobs::JobManager::callVia(courier, [self, gen, watched] {
            if (self)
                self->watchPlaced(gen, watched);
        });
    };
}

void Panel::changeNoticed(const NodePtr &folder, Notify::Change change)
{
    // A report of a folder watched before; one of the folder shown counts
    // also while it is listed again.
    if (!folder || folder != cd_)
        return;
    switch (change) {
    case Notify::Change::Entries:
    case Notify::Change::Attributes:
    case Notify::Change::Overflow:
        cd_->changed = true;
        periodicRefresh();
        break;
    case Notify::Change::Removed:
    case Notify::Change::Moved:
    case Notify::Change::Unmounted:
        folderGone(change);
        break;
    case Notify::Change::Lost:
        watchPlaced(watch_->gen.load(), false);
        break;
    }
}

void Panel::watchPlaced(quint64 gen, bool watched)
{
    if (gen != watch_->gen.load()) {
        // Placed for a folder left meanwhile, perhaps after the shown one's
        // (also while the shown one is still being listed): the shown
        // folder is watched again.
        const quint64 now = watch_->gen.load();
        if (dynamic_cast<const Directory *>(cd_.get()))
            tasks_.post(vfs_asyncJobs::Priority::Listing,
                        [place = watchTask(cd_, now)](const vfs_asyncJobs::Ticket &) { place(); });
        return;
    }
    if (watched) {
        poll_->stop();
        if (noteKind_ == Note::NotWatched)
            setNote(Note::None, {});
        return;
    }
    // Without reports the folder is listed again now and then, and the
    // status line says so.
    if (!dynamic_cast<const Directory *>(cd_.get()))
        return;
    if (!poll_->isActive())
        poll_->start();
    if (noteKind_ == Note::None)
        setNote(Note::NotWatched, u"Not watched for changes: listed again every %1 s"_s.arg(kPollEveryMs / 1000));
}

void Panel::showUnreadable(int error)
{
    waitingForChildren_ = false;
    thumbLoader_->cancel();
    treeW->clearSelection();
    nrItems_ = 0;
    const QString why = error > 0 ? qt_error_string(error) : u"it could not be listed"_s;
    model_->showMessage(u"This folder cannot be read: %1"_s.arg(why));
    setNote(Note::Unreadable, u"Cannot read %1: %2"_s.arg(cd_->path(), why));
    setStatus(0, 0, 0, free_);
    checkConsistency();
}

void Panel::folderGone(Notify::Change change)
{
    const QString where = cd_->path();
    const QString what = change == Notify::Change::Removed ? u"%1 was removed"_s.arg(where)
                         : change == Notify::Change::Moved ? u"%1 was moved or renamed"_s.arg(where)
                                                           : u"The file system of %1 was unmounted"_s.arg(where);
    // The folder's further reports are stale; the rows that are gone go.
    listing_.cancel();
    plan_.cancel();
    ++listGen_;
    watch_->gen = listGen_;
    const quint64 gen = listGen_;
    thumbLoader_->cancel();
    treeW->clearSelection();
    waitingForChildren_ = true;
    model_->showMessage(what + u": going to the nearest folder that exists\u2026"_s);
    setNote(Note::Gone, what);
    setStatus(0, 0);
    // An unmounted folder's own path may still be a folder (the mount
    // point); a removed or moved one's parent is looked at first.
    NodePtr from = change == Notify::Change::Unmounted || !cd_->parent ? cd_ : cd_->parent;
    tasks_.submit<NodePtr>(
        vfs_asyncJobs::Priority::Listing, this,
        [from](const vfs_asyncJobs::Ticket &) { return nearestExistingFolder(from); },
        [this, gen](NodePtr there) {
            if (gen != listGen_)
                return;
            keepNote_ = true;
            setPath(there ? there : root());
        });
    checkConsistency();
}

void Panel::setNote(Note kind, const QString &text)
{
    noteKind_ = kind;
    note_ = text;
    updateStatus();
}

QString Panel::notes() const
{
    QString out;
    for (const QString *n : {&waitingNote_, &lookUpNote_, &note_})
        if (!n->isEmpty())
            out += u"   "_s + *n;
    return out;
}

void Panel::askFreeSpace()
{
    // One question per listing at a time: one that never comes back (a
    // mount that does not answer) holds back only the questions about it.
    if (freeAskedFor_ == listGen_ || !cd_ || !cd_->isFs())
        return;
    const quint64 gen = listGen_;
    freeAskedFor_ = gen;
    tasks_.submit<std::optional<qint64>>(
        vfs_asyncJobs::Priority::Listing, this,
        [folder = cd_](const vfs_asyncJobs::Ticket &) { return folder->fsFree(); },
        [this, gen](std::optional<qint64> free) {
            if (freeAskedFor_ == gen)
                freeAskedFor_.reset();
            if (gen != listGen_)
                return;
            // Kept for the rows while they are still on their way.
            free_ = free;
            if (waitingForChildren_)
                return;
            statusdata.freeSize = free;
            updateStatus();
            checkConsistency();
        });
}

void Panel::setPath2(NodeList kids)
{
    NodePtr folder = cd_;
    const bool thumbnails = services_.config && services_.config->showThumbs.load() != 0;

    // A small listing is planned here and shown at once; a large one is
    // planned on a background task, and the panel waits for it.
    constexpr size_t kPlanHereBelow = 1000;
    if (kids.size() < kPlanHereBelow) {
        RowPlan plan = planRows(std::move(kids), findMark_ ? findMark_ : cursorMark_, thumbnails);
        waitingForChildren_ = false;
        applyPlan(plan);
        return;
    }
    waitingForChildren_ = true;
    const quint64 gen = listGen_;
    auto children = std::make_shared<NodeList>(std::move(kids));
    plan_ = tasks_.submit<RowPlan>(
        vfs_asyncJobs::Priority::RowPlan, this,
        [children, mark = findMark_ ? findMark_ : cursorMark_, thumbnails](const vfs_asyncJobs::Ticket &) {
            return planRows(std::exchange(*children, {}), mark, thumbnails);
        },
        [this, gen](RowPlan plan) {
            if (gen != listGen_) {
                // Left in the meantime: not shown, freed away from here.
                releaseRows(std::move(plan.rows), std::move(plan.names), tasks_);
                return;
            }
            plan_ = {};
            waitingForChildren_ = false;
            applyPlan(plan);
            // A change passed over while the rows were planned may be the
            // last one: come back for it.
            if (cd_->changed)
                relistThrottle_->retryLater();
        });
}

void Panel::applyPlan(RowPlan &plan)
{
    thumbLoader_->cancel();
    // Cleared while the old rows are still counted: the selection's
    // handler rewrites the status line with them.
    treeW->clearSelection();
    nrItems_ = int(plan.rows.size());
    hoverItem = QPersistentModelIndex();
    model_->apply(plan);

    // Nodes outside the file system are asked for their icon now, after the
    // cells are fixed; only they may report a big icon of their own.
    ownBigIcons_ = 0;
    thumbnailsIn_ = 0;
    for (const NodePtr &n : plan.askIcon) {
        model_->askIcon(n);
        if (n->bigIcon)
            ++ownBigIcons_;
        else
            ++plan.smallRows;
    }
    chooseIconSize(plan.bigRows + ownBigIcons_, plan.smallRows);
    // The actions common to the listing were worked out with the plan: a
    // pass over a million rows does not belong on this thread.
    if (plan.firstChild) {
        actionButtons_->clearButtons();
        showActions(plan.firstChild, plan.actions);
    }

    // The rows come sorted by Name, ascending: the indicator says so, and
    // the model knows it has nothing to sort.
    treeW->header()->setSortIndicator(0, Qt::AscendingOrder);
    sizeColumns(plan);
    setStatus(0, nrItems_, 0, free_);
    applyFindMark(plan);
    startThumbnails(plan);
    checkConsistency();
}

void Panel::chooseIconSize(int bigRows, int smallRows)
{
    const QSize size = bigRows > smallRows ? QSize(40, 40) : defaultIconSize_;
    if (treeW->iconSize() != size)
        treeW->setIconSize(size);
}

void Panel::sizeColumns(const RowPlan &plan)
{
    QHeaderView *header = treeW->header();
    header->setStretchLastSection(false);
    const int columns = model_->columnCount();
    // Every column after Name fits its contents and is not dragged. The
    // header's own fitting measures up to a thousand rows at every layout
    // and still misses a long text further down; the plan names the rows
    // with the longest texts, and only those are measured, once.
    const QFontMetrics metrics(treeW->font());
    for (int c = 1; c < columns; ++c) {
        header->setSectionResizeMode(c, QHeaderView::Fixed);
        int width = header->sectionSizeHint(c);
        if (size_t(c - 1) < plan.widest.size()) {
            int widestRow = -1;
            int widestText = -1;
            for (int row : plan.widest[size_t(c - 1)]) {
                const int w = metrics.horizontalAdvance(model_->index(row, c).data().toString());
                if (w > widestText) {
                    widestText = w;
                    widestRow = row;
                }
            }
            if (widestRow >= 0)
                width = std::max(width, treeW->sizeHintForIndex(model_->index(widestRow, c)).width());
        }
        header->resizeSection(c, std::clamp(width, header->minimumSectionSize(), header->maximumSectionSize()));
    }

    // The name column gets the width it would take stretched beside the
    // first two data columns alone, less 4 %: what those columns leave of
    // the viewport. Worked out from their laid-out sizes rather than by
    // hiding and showing the further columns, each of which would measure
    // every column's contents again.
    int others = 0;
    for (int c = 1; c < std::min(columns, 3); ++c)
        others += header->sectionSize(c);
    const int stretched = std::max(header->minimumSectionSize(), treeW->viewport()->width() - others);
    header->setSectionResizeMode(0, QHeaderView::Interactive);
    // Never so narrow that names cannot be read: where the rule leaves less,
    // the name column gets the room of a typical name and the columns after
    // it are reached by scrolling.
    header->resizeSection(0, std::max(int(stretched * 0.96), readableNameWidth()));
}

int Panel::readableNameWidth() const
{
    // The widest of the first names (as many as fill a few screens), but no
    // more than a typical long name takes.
    constexpr int kMeasured = 200;
    constexpr int kTypicalChars = 40;
    const QFontMetrics metrics(treeW->font());
    const int rows = model_->hasPlaceholder() ? 0 : std::min(model_->rowCount(), kMeasured);
    int widest = 0;
    for (int row = 0; row < rows; ++row)
        widest = std::max(widest, metrics.horizontalAdvance(model_->index(row, 0).data().toString()));
    const int text = std::min(widest, metrics.averageCharWidth() * kTypicalChars);
    // Icon, the gap after it and the cell's margins.
    const int margins = treeW->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, treeW) * 2 + 8;
    return text + treeW->iconSize().width() + margins;
}

void Panel::applyFindMark(const RowPlan &plan)
{
    // A find hit is selected; otherwise a row is made current without being
    // selected, so the keys always have a row to act on: the one that was
    // current before a re-listing, the folder just left after going up, or
    // the first.
    if (plan.findRow >= 0 && plan.findMark == findMark_) {
        treeW->setCurrentIndex(model_->index(plan.findRow, 0));
        // A mark set while the rows were planned is another one: it stays.
        findMark_.reset();
        return;
    }
    if (model_->hasPlaceholder() || model_->rowCount() == 0)
        return;
    const int row = plan.findRow >= 0 ? plan.findRow : 0;
    treeW->selectionModel()->setCurrentIndex(model_->index(row, 0), QItemSelectionModel::NoUpdate);
    if (plan.findRow >= 0)
        treeW->scrollTo(model_->index(row, 0));
}

int Panel::visibleRows(int *first) const
{
    const QModelIndex top = treeW->indexAt(QPoint(1, 1));
    *first = top.isValid() ? top.row() : 0;
    const int rowHeight = std::max(1, top.isValid() ? treeW->visualRect(top).height() : treeW->iconSize().height());
    return treeW->viewport()->height() / rowHeight + 1;
}

void Panel::startThumbnails(RowPlan &plan)
{
    if (plan.pictures.empty())
        return;
    // The rows in view are worked out from the scroll bar: asking the view
    // would make it lay out every row now, on top of the swap, rather than
    // later on its own. Should the bar still move, the rows it brings into
    // view come next (see the constructor).
    const int rowHeight = std::max({1, treeW->iconSize().height(), treeW->fontMetrics().height()});
    const int value = treeW->verticalScrollBar()->value();
    const int first = treeW->verticalScrollMode() == QAbstractItemView::ScrollPerItem ? value : value / rowHeight;
    const int n = treeW->viewport()->height() / rowHeight + 1;
    thumbLoader_->start(std::move(plan.pictures), first, first + n);
}

void Panel::thumbnailsDone()
{
    // The size was chosen from the kinds before the thumbnails existed; a
    // folder whose pictures mostly had none gets the default size back.
    const int rows = model_->hasPlaceholder() ? 0 : model_->rowCount();
    const int big = thumbnailsIn_ + ownBigIcons_;
    chooseIconSize(big, rows - big);
}

bool Panel::thumbnailsPending() const
{
    return thumbLoader_->busy();
}

void Panel::refreshCd()
{
    setPath(cd_);
}

NodePtr Panel::setPathByString(QString path, bool bestEffort, bool addToBackHistory, bool searchOnly)
{
    auto go = [this, addToBackHistory, searchOnly](const NodePtr &node) {
        if (node && !searchOnly)
            setPath(node, addToBackHistory);
    };
    const std::optional<NodePtr> now = lookUp(std::move(path), bestEffort, go);
    if (!now)
        return nullptr;
    go(*now);
    return *now;
}

namespace {

// Follows `parts` down from `node` while that needs no reading of a disk
// (the top of the tree); returns where it stopped and drops the parts
// followed. Null when a part is missing and no best effort is asked for.
NodePtr followInMemory(NodePtr node, QStringList &parts, bool bestEffort)
{
    while (!parts.isEmpty() && !node->isFs() && !node->readsInBackground()) {
        NodePtr child = node->childByName(parts.first());
        if (!child)
            return bestEffort ? node : nullptr;
        parts.removeFirst();
        node = std::move(child);
    }
    return node;
}

// The rest of the way, one status call per part.
NodePtr followOnDisk(NodePtr node, const QStringList &parts, bool bestEffort)
{
    for (const QString &part : parts) {
        NodePtr child = node->childByName(part);
        if (!child)
            return bestEffort ? node : nullptr;
        node = std::move(child);
    }
    return node;
}

} // namespace

std::optional<NodePtr> Panel::lookUp(QString path, bool bestEffort, std::function<void(NodePtr)> then)
{
    while (path.endsWith(u'/'))
        path.chop(1);
    // A newer look-up takes the place of one still waiting.
    const quint64 asked = ++lookUpsAsked_;
    dropLookUp();
    QStringList parts = path.split(u'/');
    parts.removeFirst();
    NodePtr start = followInMemory(root(), parts, bestEffort);
    if (!start || parts.isEmpty())
        return start;
    struct Answer
    {
        std::mutex m;
        std::condition_variable came;
        bool ready = false;
        bool late = false;  // the asker went on without it
        NodePtr node;
    };
    auto answer = std::make_shared<Answer>();
    QPointer<Panel> self(this);
    const quint64 nav = navGen_;
    // Each part left is a status call that a mount that does not answer
    // would hold.
    tasks_.post(vfs_asyncJobs::Priority::Listing,
                [answer, start, parts, bestEffort, self, nav, asked, then, courier = courier_](const vfs_asyncJobs::Ticket &) {
                    const NodePtr node = followOnDisk(start, parts, bestEffort);
                    std::unique_lock lock(answer->m);
                    answer->node = node;
                    answer->ready = true;
                    answer->came.notify_all();
                    if (!answer->late)
                        return;
                    lock.unlock();
                    vfs_asyncJobs::JobManager::callVia(courier, [self, nav, asked, then, node] {
                        // Sent elsewhere since, or asked for another path:
                        // the answer is not wanted. A folder listed again
                        // meanwhile is no going elsewhere.
                        if (!self || self->navGen_ != nav || self->lookUpsAsked_ != asked)
                            return;
                        self->dropLookUp();
                        then(node);
                    });
                });
    std::unique_lock lock(answer->m);
    if (answer->came.wait_for(lock, std::chrono::milliseconds(kLookUpWaitMs), [&] { return answer->ready; }))
        return answer->node;
    answer->late = true;
    lock.unlock();
    lookUpWaited_ = true;
    lookUpNote_ = u"Waiting for %1\u2026"_s.arg(path.isEmpty() ? u"/"_s : path);
    updateStatus();
    return std::nullopt;
}

void Panel::dropLookUp()
{
    lookUpWaited_ = false;
    if (!lookUpNote_.isEmpty()) {
        lookUpNote_.clear();
        updateStatus();
    }
}

void Panel::periodicRefresh()
{
    // A change the folder reports (its flag, with the refresh signal) is
    // acted on once its listing is shown, unless the panel is locked.
    if (cd_ && !waitingForChildren_ && cd_->changed && !refreshLocked_ && relistThrottle_->mayStart(cd_.get())) {
        cd_->changed = false;
        refreshCd();
    }
}

void Panel::setStatus(int selectedItems, int totalItems, std::optional<qint64> selectedSize,
                      std::optional<qint64> freeFileSystemSize)
{
    statusdata = {selectedItems, totalItems, selectedSize, freeFileSystemSize};
    updateStatus();
}

void Panel::updateStatus()
{
    const StatusData &s = statusdata;
    QString text;
    if (s.freeSize && *s.freeSize != 0) {
        text = u"%1/%2 = %3   Free: %4 (%5)"_s.arg(s.selected)
                   .arg(s.total)
                   .arg(size2str(s.selectedSize.value_or(0)), size2str(*s.freeSize),
                        iff(refreshLocked_, u"L"_s, u"U"_s));
    } else {
        text = u"%1/%2"_s.arg(s.selected).arg(s.total);
    }
    statusW->setText(text + notes());
}

void Panel::lockRefresh()
{
    if (!refreshLocked_) {
        refreshLocked_ = true;
        updateStatus();
    }
    checkConsistency();
}

void Panel::showListing(const NodePtr &folder, NodeList nodes)
{
    listing_.cancel();
    plan_.cancel();
    ++listGen_;
    watch_->gen = listGen_;
    cd_ = folder;
    treeW->clearSelection();
    RowPlan plan = planRows(std::move(nodes), std::nullopt, false);
    waitingForChildren_ = false;
    applyPlan(plan);
    checkConsistency();
}

void Panel::lockForSort()
{
    if (!refreshLocked_) {
        refreshLocked_ = true;
        updateStatus();
    }
}

// ---------------------------------------------------------------- history, bookmarks

void Panel::gotoPath(const QString &path)
{
    setPathByString(path, true, true);
}

void Panel::updateHistoryMenu(bool rebuildHistory)
{
    if (rebuildHistory) {
        const QString p = cd_->path();
        services_.history->removeAll(p);
        services_.history->prepend(p);
        while (services_.history->size() > kMaxHistory)
            services_.history->removeLast();
    }
    historyMenu_->clear();
    for (const QString &p : std::as_const(*services_.history))
        historyMenu_->addAction(p, this, [this, p] { gotoPath(p); });
}

void Panel::updateHistoryMenuBoth()
{
    updateHistoryMenu(true);
    if (other_)
        other_->updateHistoryMenu(false);
}

void Panel::updateBookmarksMenu()
{
    // A menu takes time growing with the square of its entries to fill (50,000
    // bookmarks held start-up for seconds). The first kBookmarksShown are
    // entries of their own; the rest go, as many at a time, into submenus
    // that are filled when first opened.
    constexpr qsizetype kBookmarksShown = 400;
    bookmarksMenu_->clear();
    for (QMenu *group : bookmarksMenu_->findChildren<QMenu *>(Qt::FindDirectChildrenOnly))
        group->deleteLater();  // one of them may be the menu whose "Delete" is being handled
    bookmarksMenu_->addAction(u"Add bookmark"_s, this, [this] { addBookmark(); });
    bookmarksMenu_->addSeparator();
    auto addEntry = [this](QMenu *menu, const QString &p) {
        QAction *a = menu->addAction(p, this, [this, p] { gotoPath(p); });
        connect(a, &QAction::hovered, this, [this, p] { bookmarksMenuHoverPathSet(p); });
    };
    const QStringList &marks = *services_.bookmarks;
    for (qsizetype i = 0; i < std::min(marks.size(), kBookmarksShown); ++i)
        addEntry(bookmarksMenu_, marks[i]);
    for (qsizetype from = kBookmarksShown; from < marks.size(); from += kBookmarksShown) {
        const qsizetype to = std::min(from + kBookmarksShown, marks.size());
        QMenu *group = bookmarksMenu_->addMenu(u"Bookmarks %1 to %2"_s.arg(from + 1).arg(to));
        group->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(group, &QWidget::customContextMenuRequested, this,
                [this, group](const QPoint &point) { bookmarksContextMenu_->exec(group->mapToGlobal(point)); });
        // The menu is made anew whenever the list changes, so the range
        // still names the same entries when it opens.
        connect(group, &QMenu::aboutToShow, this, [this, group, from, to, addEntry] {
            if (!group->isEmpty())
                return;
            const QStringList &now = *services_.bookmarks;
            for (qsizetype i = from; i < std::min(to, now.size()); ++i)
                addEntry(group, now[i]);
        });
    }
}

void Panel::updateBookmarksMenuBoth()
{
    updateBookmarksMenu();
    if (other_)
        other_->updateBookmarksMenu();
}

void Panel::addBookmark()
{
    const QString p = cd_->path();
    QStringList &bookmarks = *services_.bookmarks;
    if (bookmarks.contains(p)) {
        bookmarks.removeOne(p);
        bookmarks.prepend(p);
    } else {
        bookmarks.append(p);
    }
    if (services_.config)
        services_.config->save();
    updateBookmarksMenuBoth();
}

void Panel::bookmarksMenuHoverPathSet(const QString &path)
{
    bookmarksMenuHoverPath_ = path;
}

// ---------------------------------------------------------------- selection, action bar

void Panel::setActionButtons(const NodeList &rows)
{
    if (rows.empty())
        return;
    actionButtons_->clearButtons();
    if (!rows.front())
        return;
    showActions(rows.front(),
                commonActions(qsizetype(rows.size()), [&rows](qsizetype i) -> const NodePtr & { return rows[size_t(i)]; }));
}

void Panel::showActions(const NodePtr &firstNode, const CommonActions &common)
{
    for (const Action &a : common.actions) {
        if (a.needsDestination && !(other_ && other_->cd_ && firstNode->binaryOpCompat(*other_->cd_)))
            continue;
        actionButtons_->addButton(a.label, [this, cb = a.callback, node = common.node] {
            unlockRefresh();
            if (cb)
                cb(*node);
        });
    }
}

NodeList Panel::selectedNodes() const
{
    NodeList nodes;
    const QModelIndexList rows = treeW->selectionModel()->selectedRows();
    nodes.reserve(size_t(rows.size()));
    for (const QModelIndex &i : rows)
        nodes.push_back(model_->nodeAt(i));
    return nodes;
}

std::pair<NodeList, NodePtr> Panel::getSelectionAndDestination()
{
    const NodeList mine = selectedNodes();
    treeW->clearSelection();
    const NodeList theirs = other_ ? other_->selectedNodes() : NodeList();
    if (other_)
        other_->treeW->clearSelection();
    NodePtr dest = (!mine.empty() && other_) ? other_->cd_ : cd_;
    NodeList nodes;
    for (const auto *list : {&mine, &theirs})
        for (const NodePtr &n : *list)
            if (n)
                nodes.push_back(n);
    return {nodes, dest};
}

void Panel::unlockRefresh()
{
    refreshLocked_ = false;
    if (other_)
        other_->refreshLocked_ = false;
    checkConsistency();
}

void Panel::treeW_clearSelection()
{
    if (!treeW_noClear)
        treeW->clearSelection();
}

void Panel::bookmarksContextMenuPopup(const QPoint &point)
{
    bookmarksContextMenu_->exec(bookmarksMenu_->mapToGlobal(point));
}

void Panel::bookmarksContextMenuDelete()
{
    if (!bookmarksMenuHoverPath_)
        return;
    services_.bookmarks->removeOne(*bookmarksMenuHoverPath_);
    updateBookmarksMenuBoth();
}

// ---------------------------------------------------------------- navigation

void Panel::openItem(const QModelIndex &row)
{
    other_->treeW->clearSelection();
    // Entering a folder clears the rows, this one included.
    const NodePtr node = model_->nodeAt(row);
    if (!node)
        return;
    if (node->leaf()) {
        node->open();
        return;
    }
    Panel *target = controlMod_ ? other_ : this;
    if (node->linkTarget)
        target->setPathByString(*node->linkTarget);
    else
        target->setPath(node);
}

void Panel::upW_clicked()
{
    if (!cd_->parent)
        return;
    // The folder left is the current row of its parent.
    cameFrom_ = cd_->path();
    setPath(cd_->parent);
}

void Panel::backW_clicked()
{
    const QString here = cd_->path();
    while (backHistory_.size() > 1 && backHistory_.first() == here)
        backHistory_.removeFirst();
    setPathByString(backHistory_.first(), true, false);
}

void Panel::pathW_returnPressed()
{
    unlockRefresh();
    QString path = pathW->text();
    while (path.endsWith(u'/') || path.endsWith(u' '))
        path.chop(1);
    auto go = [this, path](const NodePtr &node) {
        if (node)
            setPath(node);
        else
            offerToCreate(path);
    };
    if (const std::optional<NodePtr> now = lookUp(path, false, go))
        go(*now);
}

void Panel::offerToCreate(const QString &path)
{
    // The blanks widen the box so that a long path fits.
    const std::optional<QString> answer = dialogs::text(
        u"Create directory?"_s, u"Could not find this directory. Do you want to create it?"_s + QString(126, u' '),
        path);
    if (!answer) {
        refreshCd();
        return;
    }
    const qsizetype slash = answer->lastIndexOf(u'/');
    const QString parentPath = slash >= 0 ? answer->left(slash) : QString();
    const QString name = answer->mid(slash + 1);
    // Without any "/" the answer names no parent folder at all.
    if (slash < 0) {
        parentMissing(parentPath, name);
        return;
    }
    auto make = [this, parentPath, name](const NodePtr &parentNode) {
        if (parentNode)
            parentNode->mkdir(name);
        else
            parentMissing(parentPath, name);
    };
    if (const std::optional<NodePtr> now = lookUp(parentPath, false, make))
        make(*now);
}

void Panel::parentMissing(const QString &parentPath, const QString &name)
{
    dialogs::warn(u"Could not find parent directory"_s,
                  u"Could not find the parent directory\n\"%1\"\nto create directory\n\"%2\"\nin."_s
                      .arg(parentPath, name));
    refreshCd();
}

void Panel::mirrorW_clicked()
{
    setPathByString(other_->cd_->path());
}

// ---------------------------------------------------------------- mouse and keyboard

bool Panel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == treeW->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            pressButtons = static_cast<QMouseEvent *>(event)->buttons();
            break;
        case QEvent::MouseMove:
            treeW_mouseMoveEvent(static_cast<QMouseEvent *>(event));
            break;
        default:
            break;
        }
    } else if (watched == treeW) {
        switch (event->type()) {
        case QEvent::KeyPress:
            treeW_keyPressEvent(static_cast<QKeyEvent *>(event));
            break;
        case QEvent::KeyRelease:
            treeW_keyReleaseEvent(static_cast<QKeyEvent *>(event));
            break;
        case QEvent::Leave:
            treeW_leaveEvent();
            break;
        default:
            break;
        }
    }
    // The list's own handling follows in every case.
    return QObject::eventFilter(watched, event);
}

void Panel::treeW_itemPressed(const QModelIndex &row)
{
    if (pressButtons == Qt::RightButton)
        openItem(row);
}

void Panel::treeW_itemDoubleClicked(const QModelIndex &row)
{
    openItem(row);
}

void Panel::treeW_mouseMoveEvent(QMouseEvent *event)
{
    // The keyboard stays where the keys or a click put it; only probing
    // follows the pointer.
    if (hovering_)
        preview(event->position().toPoint());
}

bool Panel::pointerOverList() const
{
    return treeW->isVisible() && treeW->viewport()->rect().contains(treeW->viewport()->mapFromGlobal(QCursor::pos()));
}

void Panel::startProbing(std::optional<QPoint> at)
{
    // A held key may repeat its press; the folder to restore is the one
    // shown before probing began, not one that probing put there.
    if (!hovering_) {
        hovering_ = true;
        hoverOldOppositeFolder_ = other_->cd_;
    }
    preview(at ? *at : treeW->viewport()->mapFromGlobal(QCursor::pos()));
}

void Panel::treeW_keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Alt:
        // Alt probes the list under the pointer, which need not be the one
        // with the keyboard.
        if (other_ && !pointerOverList() && other_->pointerOverList())
            other_->startProbing();
        else
            startProbing();
        break;
    case Qt::Key_Control:
        controlMod_ = true;
        break;
    default:
        break;
    }
}

void Panel::treeW_keyReleaseEvent(QKeyEvent *)
{
    stopMods();
    // Probing may have gone to the other list, whose keys these are not.
    if (other_ && other_->hovering_)
        other_->stopMods();
}

void Panel::treeW_leaveEvent()
{
    stopMods();
}

void Panel::preview(const QPoint &viewportPos)
{
    const QModelIndex at = treeW->indexAt(viewportPos);
    if (!at.isValid())
        return;
    const QModelIndex item = at.siblingAtColumn(0);
    const NodePtr node = model_->nodeAt(item);
    if (!node || item == hoverItem)
        return;
    if (!node->leaf()) {
        if (node->linkTarget)
            other_->setPathByString(*node->linkTarget);
        else
            other_->setPath(node);
    } else if (services_.preview) {
        services_.preview->probe(panelIdx_, node);
    }
    hoverItem = item;
}

void Panel::stopMods()
{
    if (services_.preview)
        services_.preview->hide();
    hovering_ = false;
    hoverItem = QPersistentModelIndex();
    if (hoverOldOppositeFolder_)
        other_->setPath(std::exchange(hoverOldOppositeFolder_, nullptr));
    controlMod_ = false;
    checkConsistency();
}

void Panel::treeW_selectionChanged()
{
    treeW_noClear = true;
    other_->treeW_clearSelection();
    treeW_noClear = false;

    const NodeList rows = selectedNodes();
    if (!rows.empty())
        refreshLocked_ = true;
    setActionButtons(rows);
    // A folder's own entry is no measure of what it holds: files count, and
    // folders once their size was counted (Space).
    qint64 sum = 0;
    for (const NodePtr &n : rows) {
        if (!n)
            continue;
        if (n->leaf())
            sum += n->size;
        else if (keys_)
            sum += keys_->countedSize(*n).value_or(0);
    }
    setStatus(int(rows.size()), nrItems_, sum, free_);
    askFreeSpace();
    checkConsistency();
}

void Panel::checkConsistency() const
{
    if (!guithread::checksOn())
        return;
    if (const QString problem = consistencyProblem(); !problem.isEmpty())
        qFatal("panel %d out of step: %s", panelIdx_, qPrintable(problem));
}

QString Panel::consistencyProblem() const
{
    if (QString p = model_->consistencyProblem(); !p.isEmpty())
        return p;
    const int rows = model_->hasPlaceholder() ? 0 : model_->rowCount();
    if (model_->hasPlaceholder() && !waitingForChildren_ && !model_->showsMessage())
        return u"placeholder shown while not waiting"_s;
    if (!waitingForChildren_ && rows != nrItems_)
        return u"%1 rows shown, %2 counted"_s.arg(rows).arg(nrItems_);
    const int selected = int(treeW->selectionModel()->selectedRows().size());
    if (!waitingForChildren_ && statusdata.total != nrItems_)
        return u"status total %1, rows %2"_s.arg(statusdata.total).arg(nrItems_);
    // While a listing is awaited the line says 0/0, rows of a re-listed
    // folder still selected or not.
    if (!waitingForChildren_ && statusdata.selected != selected)
        return u"status says %1 selected, %2 are"_s.arg(statusdata.selected).arg(selected);
    if (selected > 0 && other_ && !other_->treeW->selectionModel()->selectedRows().isEmpty())
        return u"both panels have selected rows"_s;
    QString text = statusW->text();
    if (const QString n = notes(); !n.isEmpty()) {
        if (!text.endsWith(n))
            return u"status line \"%1\" does not end in its notes"_s.arg(text);
        text.chop(n.size());
    }
    const StatusData &s = statusdata;
    if (s.freeSize && *s.freeSize != 0) {
        const QString stem = u"%1/%2 = %3   Free: %4 ("_s.arg(s.selected)
                                 .arg(s.total)
                                 .arg(size2str(s.selectedSize.value_or(0)), size2str(*s.freeSize));
        if (!text.startsWith(stem))
            return u"status line \"%1\" does not show its values"_s.arg(text);
        // Unlocking does not rewrite the line, so "L" may outlive the lock;
        // "U" while locked means a lock was set without telling the line.
        if (text == stem + u"U)"_s ? refreshLocked_ : text != stem + u"L)"_s)
            return u"status line \"%1\" and the lock disagree"_s.arg(text);
    } else if (text != u"%1/%2"_s.arg(s.selected).arg(s.total)) {
        return u"status line \"%1\" does not show its values"_s.arg(text);
    }
    return {};
}
