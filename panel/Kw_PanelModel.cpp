#include "panel/Kw_PanelModel.h"

#include "panel/Kw_Panel.h"
#include "panel/Kw_PanelSort.h"
#include "panel/Kw_Transfer.h"
#include "vfs/vfs_env.h"
#include "vfs/vfs_fs.h"

#include <QBrush>
#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QMimeData>
#include "panel/Kw_ListView.h"
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <thread>
#include <bit>
#include <atomic>
#include <chrono>
#include <numeric>
#include <typeinfo>
#include <unordered_map>

#if defined(Q_OS_LINUX) && defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace Qt::StringLiterals;

namespace {

std::atomic<int> g_made{0};
std::atomic<int> g_freed{0};
std::atomic<int> g_offGui{0};

using vfs_asyncJobs::JobManager;
using vfs_asyncJobs::Priority;
using vfs_asyncJobs::Ticket;

// A listing or the rows of one under way: pictures of old rows are freed
// later, as freeing them now would take the processors from it.
bool listingUnderWay(const JobManager &tasks)
{
    return tasks.pendingAtOrAbove(Priority::RowPlan) > 0;
}
constexpr int kFreeLaterMs = 50;

} // namespace

// ---------------------------------------------------------------- GuiPicture

GuiPicture::GuiPicture(QIcon icon)
    : icon_(std::move(icon))
    , live_(true)
{
    ++g_made;
    if (!guithread::here())
        ++g_offGui;
    guithread::check("a picture made");
}

GuiPicture::GuiPicture(GuiPicture &&o) noexcept
    : icon_(std::move(o.icon_))
    , live_(std::exchange(o.live_, false))
{
}

GuiPicture &GuiPicture::operator=(GuiPicture &&o) noexcept
{
    if (this != &o) {
        GuiPicture old(std::move(*this));
        icon_ = std::move(o.icon_);
        live_ = std::exchange(o.live_, false);
    }
    return *this;
}

GuiPicture::~GuiPicture()
{
    if (!live_)
        return;
    ++g_freed;
    if (!guithread::here())
        ++g_offGui;
    guithread::check("a picture freed");
}

GuiPicture::Counts GuiPicture::counts()
{
    return {g_made.load(), g_freed.load(), g_offGui.load()};
}

// ---------------------------------------------------------------- planning

namespace {

// For each column, the longest distinct texts shown in it, at most
// kWidestPerColumn. A cell is looked at further only when its text is
// longer than the shortest one kept, so a column costs one length test per
// row once its list is full.
class WidestPicker
{
public:
    explicit WidestPicker(size_t columns)
        : kept_(columns)
        , shortest_(columns, 0)
    {
    }

    void offer(const Node *node, size_t p)
    {
        constexpr size_t cap = RowPlan::kWidestPerColumn;
        std::vector<const Node *> &kept = kept_[p];
        const Meta &cell = node->meta[p];
        const qsizetype len = cell.textSize();
        if (kept.size() == cap && len <= shortest_[p])
            return;
        // Compared in place: the texts of a listing are shared, and copying
        // them from two threads at once would fight over their counts.
        if (std::any_of(kept.begin(), kept.end(), [&](const Node *k) { return Meta::sameText(k->meta[p], cell); }))
            return;
        if (kept.size() < cap)
            kept.push_back(node);
        else
            *shortestOf(p) = node;
        if (kept.size() == cap)
            shortest_[p] = (*shortestOf(p))->meta[p].textSize();
    }

    // The cells of a row shown under their column.
    void offerRow(const Node *node, quint64 shownCells)
    {
        while (shownCells) {
            const size_t p = size_t(std::countr_zero(shownCells));
            shownCells &= shownCells - 1;
            if (p >= kept_.size())
                break;
            offer(node, p);
        }
    }

    // Takes in what another picker kept, as if its rows had come after.
    void merge(const WidestPicker &o)
    {
        for (size_t p = 0; p < kept_.size(); ++p)
            for (const Node *n : o.kept_[p])
                offer(n, p);
    }

    const std::vector<std::vector<const Node *>> &kept() const { return kept_; }

private:
    std::vector<const Node *>::iterator shortestOf(size_t p)
    {
        std::vector<const Node *> &kept = kept_[p];
        return std::min_element(kept.begin(), kept.end(), [p](const Node *a, const Node *b) {
            return a->meta[p].textSize() < b->meta[p].textSize();
        });
    }

    std::vector<std::vector<const Node *>> kept_;
    std::vector<qsizetype> shortest_;
};

// Rows of a large listing are worked on in two halves at once.
constexpr size_t kTwoThreadsFrom = 4096;

// With `two`, runs part(1, mid, n) here and part(0, 0, mid) on a free
// worker at once (here after it when no worker is free); else part(0, 0, n).
template<typename Part>
void inHalves(size_t n, bool two, Part &&part)
{
    if (!two) {
        part(0, size_t(0), n);
        return;
    }
    const size_t mid = n / 2;
    JobManager::instance().both(
        Priority::RowPlan, [&part, mid, n] { part(1, mid, n); }, [&part, mid] { part(0, size_t(0), mid); });
}

// How a row gets its icon.
enum RowKind : quint8 { SmallRow, PictureRow, AskIconRow };

} // namespace

namespace {

// The master meta list (the first child with the longest list) and the
// plan's labels; `nameAt` gets where each lower-case name goes in the block
// of names.
const Node *chooseColumns(const NodeList &kids, RowPlan &plan, std::vector<qsizetype> &nameAt)
{
    const Node *master = nullptr;
    nameAt.assign(kids.size() + 1, 0);
    for (size_t i = 0; i < kids.size(); ++i) {
        const Node *c = kids[i].get();
        if (!master || c->meta.size() > master->meta.size())
            master = c;
        nameAt[i + 1] = nameAt[i] + c->name_low.size();
    }
    plan.labels << u"Name"_s;
    if (master)
        for (const Meta &m : master->meta)
            plan.labels << m.label();
    return master;
}

// The first child in the children's order with the find mark's path. Only
// a child whose name ends the mark can have it.
const Node *findMarked(const NodeList &kids, const std::optional<QString> &findMark)
{
    if (!findMark)
        return nullptr;
    for (const NodePtr &c : kids)
        if ((c->name.isEmpty() || c->name == u"/"_s || findMark->endsWith(c->name)) && c->path() == *findMark)
            return c.get();
    return nullptr;
}

// A row of child `c` at place `i` of the listing: its name in the block,
// its cells, its kind. The row takes the child over.
void fillRow(PanelRow &r, NodePtr &child, size_t i, const Node &master, QStringView name, bool thumbnails)
{
    const Node &c = *child;
    r.nameLow = name;
    r.folder = !c.leaf();
    r.seq = quint32(i);
    // Cells are matched by position: a triple shows only under the column
    // of its own label.
    const size_t cells = std::min<size_t>(std::min(c.meta.size(), master.meta.size()), 64);
    for (size_t p = 0; p < cells; ++p)
        if (c.meta[p].labelId() == master.meta[p].labelId())
            r.shownCells |= quint64(1) << p;
    // The row size is decided now, from the kind: a regular picture file
    // gets its thumbnail after the rows are shown; nodes outside the file
    // system are asked for their icon when the rows go in.
    if (auto *pic = dynamic_cast<const PictureFile *>(&c))
        r.kind = thumbnails && pic->isRegularFile() ? PictureRow : SmallRow;
    else
        r.kind = c.isFs() ? SmallRow : AskIconRow;
    r.node = std::move(child);
}

// With the rows in their order: the find row, the pictures, the count of
// small rows and the rows of the widest texts.
void placeRows(RowPlan &plan, const std::vector<PanelRow> &rows, const Node *findNode, const WidestPicker &widest,
               size_t columns)
{
    std::unordered_map<const Node *, int> widestRow;
    for (const auto &kept : widest.kept())
        for (const Node *k : kept)
            widestRow.emplace(k, -1);
    for (size_t i = 0; i < rows.size(); ++i) {
        const PanelRow &r = rows[i];
        Node *node = r.node.get();
        if (node == findNode)
            plan.findRow = int(i);
        if (!widestRow.empty())
            if (auto it = widestRow.find(node); it != widestRow.end())
                it->second = int(i);
        switch (r.kind) {
        case PictureRow:
            plan.pictures.push_back({node, static_cast<const PictureFile *>(node)->fspath(), int(i)});
            ++plan.bigRows;
            break;
        case AskIconRow:
            plan.askIcon.push_back(r.node);
            break;
        default:
            ++plan.smallRows;
            break;
        }
    }
    plan.widest.resize(columns);
    for (size_t p = 0; p < columns; ++p)
        for (const Node *k : widest.kept()[p])
            plan.widest[p].push_back(widestRow[k]);
}

} // namespace

RowPlan planRows(NodeList kids, const std::optional<QString> &findMark, bool thumbnails)
{
    RowPlan plan;
    plan.findMark = findMark;
    const size_t n = kids.size();
    const bool two = n >= kTwoThreadsFrom && std::thread::hardware_concurrency() >= 2;
    std::vector<qsizetype> nameAt;
    const Node *master = chooseColumns(kids, plan, nameAt);
    const size_t columns = size_t(plan.labels.size() - 1);
    if (n > 0) {
        plan.firstChild = kids.front();
        plan.actions = commonActions(qsizetype(n), [&kids](qsizetype i) -> const NodePtr & { return kids[size_t(i)]; });
    }
    const Node *findNode = findMarked(kids, findMark);

    // The lower-case names in one block, so sorting reads one array; then
    // each row's cells, kind and widest texts, in the listing's order (the
    // order the nodes lie in memory).
    auto block = std::make_shared<QString>();
    block->resize(nameAt[n]);
    QChar *const out = block->data();
    const QStringView names(*block);
    std::vector<PanelRow> rows(n);
    std::vector<WidestPicker> pickers(2, WidestPicker(columns));
    inHalves(n, two, [&](int half, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const QString &low = kids[i]->name_low;
            std::copy_n(low.constData(), low.size(), out + nameAt[i]);
            fillRow(rows[i], kids[i], i, *master, names.sliced(nameAt[i], low.size()), thumbnails);
            pickers[size_t(half)].offerRow(rows[i].node.get(), rows[i].shownCells);
        }
    });
    kids = {};
    pickers[0].merge(pickers[1]);

    Kw_PanelSort::sortByName(rows, JobManager::instance());
    placeRows(plan, rows, findNode, pickers[0], columns);
    plan.rows = std::move(rows);
    plan.names = std::move(block);
    return plan;
}

namespace {

// A listing is made on threads of their own, each with its own heap; what
// it frees stays with those heaps, and without a trim every re-list of a
// huge folder would add another listing's worth. The trim comes a few
// seconds after a release of rows, at a moment no listing is under way:
// until then the next listing reuses that memory rather than taking fresh
// pages from the system, each of which costs a page fault.
constexpr int kHandBackAfterMs = 5000;
// The trim goes only when nothing else has started for this long: a
// listing started meanwhile goes first, as the trim would take its heaps'
// locks and the very memory it is about to reuse.
constexpr int kQuietBeforeTrimMs = 200;

// Starts the wait before freed memory goes back to the system, unless it
// is already counting: a folder re-listed every few seconds must not put the
// trim off for good (GUI thread).
void handBackFreedMemoryLater(JobManager &tasks)
{
#if defined(Q_OS_LINUX) && defined(__GLIBC__)
    static QPointer<QTimer> wait;
    static QPointer<QTimer> quiet;
    static quint64 startedBefore = 0;
    if (!wait) {
        wait = new QTimer(QCoreApplication::instance());
        wait->setSingleShot(true);
        wait->setInterval(kHandBackAfterMs);
        quiet = new QTimer(QCoreApplication::instance());
        quiet->setSingleShot(true);
        quiet->setInterval(kQuietBeforeTrimMs);
        // The trim holds each heap's lock in turn: not while a listing
        // builds its nodes or old rows are still being freed.
        QObject::connect(wait, &QTimer::timeout, [&tasks] {
            if (tasks.pendingAtOrAbove(Priority::Release) > 0) {
                wait->start();
                return;
            }
            startedBefore = tasks.started();
            quiet->start();
        });
        QObject::connect(quiet, &QTimer::timeout, [&tasks] {
            if (tasks.started() != startedBefore || tasks.pendingAtOrAbove(Priority::Release) > 0) {
                wait->start();
                return;
            }
            tasks.post(Priority::Trim, [](const Ticket &) { ::malloc_trim(0); });
        });
    }
    if (!wait->isActive() && !quiet->isActive())
        wait->start();
#else
    Q_UNUSED(tasks);
#endif
}

// Old rows being freed a slice at a time.
struct Release
{
    std::vector<PanelRow> rows;
    std::shared_ptr<const QString> names;
    size_t next = 0;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
};

// Frees the rows of a release slice by slice. Between slices it gives way
// to a listing or a row plan that waits, by queueing the rest behind it,
// though not for long, so that memory does not pile up behind a slow folder.
void freeSlices(const std::shared_ptr<Release> &r, JobManager &tasks)
{
    constexpr size_t kRowsBetweenBreaks = 4096;
    const auto giveUp = r->since + std::chrono::seconds(10);
    while (r->next < r->rows.size()) {
        const size_t end = std::min(r->rows.size(), r->next + kRowsBetweenBreaks);
        for (size_t i = r->next; i < end; ++i)
            r->rows[i].node.reset();
        r->next = end;
        if (r->next < r->rows.size() && listingUnderWay(tasks) && std::chrono::steady_clock::now() < giveUp) {
            tasks.post(Priority::Release, [r, &tasks](const Ticket &) { freeSlices(r, tasks); }, r->since);
            return;
        }
    }
    r->rows.clear();
    r->rows.shrink_to_fit();
    r->names.reset();
    // What the listing freed is handed back to the system after a quiet
    // spell; until then the next listing reuses it.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [&tasks] { handBackFreedMemoryLater(tasks); }, Qt::QueuedConnection);
}

} // namespace

void releaseRows(std::vector<PanelRow> rows, std::shared_ptr<const QString> names, JobManager &tasks)
{
    constexpr size_t kFreeHereBelow = 2000;
    if (rows.size() < kFreeHereBelow || !QCoreApplication::instance())
        return;  // freed here, on leaving
    // Pictures a node holds are handed to the GUI thread by the node
    // itself, so the rows may be freed anywhere.
    auto r = std::make_shared<Release>();
    r->rows = std::move(rows);
    r->names = std::move(names);
    tasks.post(Priority::Release, [r, &tasks](const Ticket &) { freeSlices(r, tasks); });
}

// ---------------------------------------------------------------- the model

PanelModel::PanelModel(Panel *panel, JobManager &tasks)
    : QAbstractTableModel(panel)
    , panel_(panel)
    , tasks_(tasks)
{
    releaseTimer_.setInterval(0);
    connect(&releaseTimer_, &QTimer::timeout, this, &PanelModel::releaseSomePictures);
}

PanelModel::~PanelModel() = default;

int PanelModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return placeholder_ ? 1 : int(rows_.size());
}

int PanelModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(labels_.size());
}

Qt::ItemFlags PanelModel::flags(const QModelIndex &index) const
{
    // Files can be dropped into the folder the panel shows.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (placeholder_ || size_t(index.row()) >= rows_.size())
        return f;
    const PanelRow &r = rows_[size_t(index.row())];
    if (r.node && r.node->isFs()) {
        f |= Qt::ItemIsDragEnabled;
        if (r.folder)
            f |= Qt::ItemIsDropEnabled;
    }
    return f;
}

QStringList PanelModel::mimeTypes() const
{
    return {u"text/uri-list"_s, u"x-special/gnome-copied-files"_s};
}

QMimeData *PanelModel::mimeData(const QModelIndexList &indexes) const
{
    QList<QByteArray> paths;
    QSet<int> rows;
    for (const QModelIndex &i : indexes) {
        if (rows.contains(i.row()))
            continue;
        rows.insert(i.row());
        if (const auto *fs = dynamic_cast<const Fs *>(nodeAt(i.siblingAtColumn(0)).get()))
            paths << fs->fspath();
    }
    return paths.isEmpty() ? nullptr : Kw_Transfer::mimeOf(paths, false);
}

Qt::DropActions PanelModel::supportedDragActions() const
{
    return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
}

Qt::DropActions PanelModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
}

bool PanelModel::canDropMimeData(const QMimeData *data, Qt::DropAction, int, int, const QModelIndex &parent) const
{
    return Kw_Transfer::dropFolder(panel_, parent) && !Kw_Transfer::offered(data).paths.isEmpty();
}

bool PanelModel::dropMimeData(const QMimeData *data, Qt::DropAction, int, int, const QModelIndex &parent)
{
    const auto folder = Kw_Transfer::dropFolder(panel_, parent);
    const Kw_Transfer::Offered offer = Kw_Transfer::offered(data);
    if (!folder || offer.paths.isEmpty())
        return false;
    // Asked once the drop is over: the other program is not kept waiting
    // on the menu, and the rows may change meanwhile.
    QTimer::singleShot(0, panel_, [offer, folder] { Kw_Transfer::drop(offer, folder); });
    return true;
}

QVariant PanelModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= labels_.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return labels_.at(section);
    return {};
}

NodePtr PanelModel::nodeAt(const QModelIndex &index) const
{
    if (!index.isValid() || placeholder_ || index.row() >= int(rows_.size()))
        return nullptr;
    return rows_[size_t(index.row())].node;
}

QVariant PanelModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const int column = index.column();
    if (placeholder_) {
        if ((role == Qt::DisplayRole || role == Qt::EditRole) && column == 0)
            return placeholderText_;
        return {};
    }
    const PanelRow &r = rows_[size_t(index.row())];
    const Node &n = *r.node;
    const size_t pos = size_t(column - 1);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        if (column == 0)
            return n.name;
        if (pos < n.meta.size())
            return pos < 64 && (r.shownCells >> pos) & 1 ? n.meta[pos].text() : QString();
        return QString();
    case Qt::TextAlignmentRole:
        if (column > 0 && pos < n.meta.size() && n.meta[pos].sortIsWhole())
            return int(Qt::AlignRight | Qt::AlignVCenter);
        break;
    case Qt::DecorationRole:
        if (column != 0)
            break;
        if (!thumbs_.empty())
            if (auto it = thumbs_.find(&n); it != thumbs_.end())
                return it->second.icon();
        return const_cast<PanelModel *>(this)->askIcon(r.node);
    case Qt::FontRole:
        if (!marks_.isEmpty() && isMarked(index.row())) {
            QFont f = panel_->view()->font();
            f.setBold(true);
            return f;
        }
        break;
    case Qt::ForegroundRole:
        if (!marks_.isEmpty() && isMarked(index.row()))
            return QBrush(QColor(0xB0, 0x20, 0x60));
        break;
    case Qt::ToolTipRole:
        // The date a photograph was taken joins the node after the listing's
        // columns were chosen, so it is shown here rather than in a column.
        for (const Meta &m : n.meta)
            if (m.labelId() == quint16(MetaLabel::Taken) && !m.text().isEmpty())
                return QString(u"Taken: "_s + m.text());
        break;
    default:
        break;
    }
    return {};
}

const QIcon &PanelModel::askIcon(const NodePtr &node)
{
    auto it = icons_.find(node.get());
    if (it == icons_.end()) {
        QIcon icon;
        // A picture's own icon() reads the file: here only its plain icon.
        if (auto *pic = dynamic_cast<PictureFile *>(node.get()))
            icon = vfsEnv().fileIcon(pic->fspath());
        else
            icon = node->icon();
        it = icons_.emplace(node.get(), GuiPicture(std::move(icon))).first;
    }
    return it->second.icon();
}

void PanelModel::dropPictures()
{
    toRelease_.reserve(toRelease_.size() + thumbs_.size() + icons_.size());
    for (auto &[node, picture] : thumbs_)
        toRelease_.push_back(std::move(picture));
    for (auto &[node, picture] : icons_)
        toRelease_.push_back(std::move(picture));
    thumbs_.clear();
    icons_.clear();
    if (!toRelease_.empty())
        releaseTimer_.start();
}

void PanelModel::releaseSomePictures()
{
    // A slice per turn of the event loop: thousands of thumbnails freed at
    // once would hold the window up.
    if (listingUnderWay(tasks_)) {
        releaseTimer_.start(kFreeLaterMs);
        return;
    }
    if (releaseTimer_.interval() != 0)
        releaseTimer_.start(0);
    constexpr size_t kSlice = 256;
    const size_t n = std::min(kSlice, toRelease_.size());
    toRelease_.erase(toRelease_.end() - qsizetype(n), toRelease_.end());
    if (toRelease_.empty()) {
        toRelease_.shrink_to_fit();
        releaseTimer_.stop();
    }
}

void PanelModel::setMarks(QSet<QByteArray> names)
{
    marks_ = std::move(names);
    if (!rows_.empty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::FontRole, Qt::ForegroundRole});
}

bool PanelModel::isMarked(int row) const
{
    if (placeholder_ || row < 0 || size_t(row) >= rows_.size())
        return false;
    const auto *fs = dynamic_cast<const Fs *>(rows_[size_t(row)].node.get());
    return fs && marks_.contains(fs->fsname);
}

void PanelModel::showMessage(const QString &text)
{
    showPlaceholder(text);
    message_ = true;
}

void PanelModel::showPlaceholder(const QString &text)
{
    message_ = false;
    beginResetModel();
    std::vector<PanelRow> old;
    old.swap(rows_);
    rowIndex_.clear();
    std::shared_ptr<const QString> oldNames = std::move(names_);
    placeholder_ = true;
    placeholderText_ = text;
    marks_.clear();
    dropPictures();
    endResetModel();
    releaseRows(std::move(old), std::move(oldNames), tasks_);
}

void PanelModel::apply(RowPlan &plan)
{
    std::vector<PanelRow> old;
    std::shared_ptr<const QString> oldNames;
    auto takeOld = [&] {
        if (!rows_.empty())
            old = std::exchange(rows_, {});
        if (names_)
            oldNames = std::move(names_);
        rowIndex_.clear();
    };
    if (plan.labels != labels_) {
        // New columns go in over no rows first: a view lays out all its
        // rows at once when the number of columns changes, and with the
        // rows in this same reset that pass would come on top of the rest
        // of the swap. Over the same columns it comes later, on its own.
        beginResetModel();
        takeOld();
        labels_ = plan.labels;
        placeholder_ = false;
        dropPictures();
        endResetModel();
    }
    beginResetModel();
    takeOld();
    rows_ = std::move(plan.rows);
    names_ = std::move(plan.names);
    labels_ = plan.labels;
    placeholder_ = false;
    message_ = false;
    placeholderText_.clear();
    sortColumn_ = 0;
    sortOrder_ = Qt::AscendingOrder;
    dropPictures();
    endResetModel();
    releaseRows(std::move(old), std::move(oldNames), tasks_);
}

const QIcon &PanelModel::setThumbnail(const Node *node, const QImage &image)
{
    return thumbs_.insert_or_assign(node, GuiPicture(QIcon(QPixmap::fromImage(image)))).first->second.icon();
}

int PanelModel::rowOf(const Node *node, int hint) const
{
    if (hint >= 0 && size_t(hint) < rows_.size() && rows_[size_t(hint)].node.get() == node)
        return hint;
    if (rowIndex_.empty() && !rows_.empty()) {
        rowIndex_.reserve(rows_.size());
        for (size_t i = 0; i < rows_.size(); ++i)
            rowIndex_.emplace(rows_[i].node.get(), int(i));
    }
    const auto it = rowIndex_.find(node);
    return it == rowIndex_.end() ? -1 : it->second;
}

void PanelModel::iconsChanged(std::vector<int> rows)
{
    // One signal per run of adjacent rows: a view works through every row
    // of a signal's range, so one range over the whole list would cost a
    // pass over all rows for each batch of thumbnails.
    const int n = rowCount();
    std::erase_if(rows, [n](int r) { return r < 0 || r >= n; });
    std::sort(rows.begin(), rows.end());
    size_t i = 0;
    while (i < rows.size()) {
        const int first = rows[i];
        int last = first;
        while (++i < rows.size() && rows[i] <= last + 1)
            last = rows[i];
        Q_EMIT dataChanged(index(first, 0), index(last, 0), {Qt::DecorationRole, Qt::ToolTipRole});
    }
}

void PanelModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || placeholder_)
        return;
    // A listing arrives in Name order; asked again for the order the rows
    // already have, there is nothing to do.
    if (column == sortColumn_ && order == sortOrder_)
        return;
    if (column > 0 && rows_.size() >= 2 && panel_)
        panel_->lockForSort();

    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const std::vector<int> perm = Kw_PanelSort::order(rows_, column, order);
    std::vector<PanelRow> sorted;
    sorted.reserve(rows_.size());
    std::vector<int> newRow(rows_.size());
    for (size_t i = 0; i < perm.size(); ++i) {
        sorted.push_back(std::move(rows_[size_t(perm[i])]));
        newRow[size_t(perm[i])] = int(i);
    }
    rows_.swap(sorted);
    rowIndex_.clear();
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex &i : from)
        to.append(i.row() < int(newRow.size()) ? index(newRow[size_t(i.row())], i.column()) : QModelIndex());
    changePersistentIndexList(from, to);
    sortColumn_ = column;
    sortOrder_ = order;
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QString PanelModel::consistencyProblem() const
{
    if (placeholder_)
        return rows_.empty() ? QString() : u"placeholder shown over rows"_s;
    QHash<const Node *, int> seen;
    seen.reserve(qsizetype(rows_.size()));
    for (size_t i = 0; i < rows_.size(); ++i) {
        const PanelRow &r = rows_[i];
        if (!r.node)
            return u"row %1 has no node"_s.arg(i);
        if (r.nameLow != r.node->name_low)
            return u"row %1: sort name differs from its node's"_s.arg(i);
        if (r.folder == r.node->leaf())
            return u"row %1: folder flag differs from its node"_s.arg(i);
        if (seen.contains(r.node.get()))
            return u"node of row %1 shows twice"_s.arg(i);
        seen.insert(r.node.get(), int(i));
        if (i > 0) {
            const PanelRow &prev = rows_[i - 1];
            const bool outOfOrder = sortOrder_ == Qt::AscendingOrder ? Kw_PanelSort::rowLess(r, prev, sortColumn_)
                                                                      : Kw_PanelSort::rowLess(prev, r, sortColumn_);
            if (outOfOrder)
                return u"rows %1 and %2 out of order"_s.arg(i - 1).arg(i);
        }
    }
    for (const auto &[node, picture] : thumbs_)
        if (!seen.contains(node))
            return u"a thumbnail for a node without a row"_s;
    return {};
}
