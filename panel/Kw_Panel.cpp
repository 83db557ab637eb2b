#include "panel/Kw_Panel.h"

#include "app/Kw.h"
#include "app/Kw_Dialog.h"
#include "app/Kw_Ostrel.h"
#include "find/Kw_Find.h"
#include "icons/Kw_Preview.h"
#include "panel/Kw_ActionButtons.h"
#include "panel/Kw_RelistThrottle.h"
#include "settings/Kw_Config.h"
#include "util/utils.h"
#include "vfs/vfs_asyncJobs.h"
#include "vfs/vfs_root.h"

#include <QAbstractButton>
#include <QCursor>
#include <QElapsedTimer>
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
#include <QTreeWidget>

#include <typeinfo>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#endif

using namespace Qt::StringLiterals;

namespace {
constexpr int kMaxHistory = 30;
constexpr int kMaxBackHistory = 100;

QStringList &history()
{
    return Kw::d->history;
}
} // namespace

// ---------------------------------------------------------------- PanelItem

PanelItem::PanelItem(Panel *panel_, NodePtr node, const QStringList &texts)
    : QTreeWidgetItem(texts, QTreeWidgetItem::UserType)
    , panel(panel_)
    , kw_node(std::move(node))
{
}

PanelItem::PanelItem(Panel *panel_, NodePtr node, quint64 shownCells, const QIcon &icon)
    : QTreeWidgetItem(QTreeWidgetItem::UserType)
    , panel(panel_)
    , kw_node(std::move(node))
    , icon_(icon)
    , shownCells_(shownCells)
    , fromNode_(true)
{
    if (kw_node) {
        nameBlock_ = std::make_shared<const QString>(kw_node->name_low);
        nameLow_ = *nameBlock_;
        folder_ = !kw_node->leaf();
    }
}

PanelItem::PanelItem(Panel *panel_, NodePtr node, quint64 shownCells, const QIcon &icon,
                     std::shared_ptr<const QString> nameBlock, QStringView nameLow)
    : QTreeWidgetItem(QTreeWidgetItem::UserType)
    , panel(panel_)
    , kw_node(std::move(node))
    , nameBlock_(std::move(nameBlock))
    , nameLow_(nameLow)
    , icon_(icon)
    , shownCells_(shownCells)
    , fromNode_(true)
    , folder_(kw_node && !kw_node->leaf())
{
}

QVariant PanelItem::data(int column, int role) const
{
    if (!fromNode_ || !kw_node)
        return QTreeWidgetItem::data(column, role);
    // Anything set on the row itself wins over what the node says.
    QVariant own = QTreeWidgetItem::data(column, role);
    if (own.isValid())
        return own;
    const Node &n = *kw_node;
    const size_t pos = size_t(column - 1);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        if (column == 0)
            return n.name;
        if (column > 0 && pos < n.meta.size())
            return pos < 64 && (shownCells_ >> pos) & 1 ? n.meta[pos].text : QString();
        break;
    case Qt::TextAlignmentRole:
        if (column > 0 && pos < n.meta.size() && std::holds_alternative<qint64>(n.meta[pos].sort))
            return int(Qt::AlignRight | Qt::AlignVCenter);
        break;
    case Qt::DecorationRole:
        if (column == 0 && !icon_.isNull())
            return icon_;
        break;
    case Qt::ToolTipRole:
        // The date a photograph was taken joins the node after the listing's
        // columns were chosen, so it is shown here rather than in a column.
        for (const Meta &m : n.meta)
            if (m.label == u"Taken"_s && !m.text.isEmpty())
                return QString(u"Taken: "_s + m.text);
        break;
    default:
        break;
    }
    return {};
}

bool PanelItem::mayHoldOwnPicture() const
{
    if (!fromNode_ || QTreeWidgetItem::data(0, Qt::DecorationRole).isValid())
        return true;
    if (!icon_.isNull() && icon_.isDetached())
        return true;
    return kw_node && kw_node->bigIcon && kw_node.use_count() == 1;
}

namespace {

// Removes every row. Freeing a large listing's rows and nodes takes about
// as long as building them, so they are freed on a background task once
// out of the view; rows that may hold the last reference to a picture are
// deleted here.
void dropRows(QTreeWidget *treeW)
{
    constexpr qsizetype kFreeHereBelow = 2000;
    if (treeW->topLevelItemCount() < kFreeHereBelow || !Kw::d || !Kw::d->vfsJobm) {
        treeW->clear();
        return;
    }
    QList<QTreeWidgetItem *> old = treeW->invisibleRootItem()->takeChildren();
    auto away = std::make_shared<QList<QTreeWidgetItem *>>();
    away->reserve(old.size());
    for (QTreeWidgetItem *it : std::as_const(old)) {
        if (it->type() == QTreeWidgetItem::UserType && !static_cast<PanelItem *>(it)->mayHoldOwnPicture())
            away->append(it);
        else
            delete it;
    }
    Kw::d->vfsJobm->addJob([away] {
#ifdef Q_OS_LINUX
        // Housekeeping: on a busy machine the GUI thread goes first.
        ::setpriority(PRIO_PROCESS, 0, 19);
#endif
        qDeleteAll(*away);
    });
}

} // namespace

bool PanelItem::operator<(const QTreeWidgetItem &o) const
{
    const auto &other = static_cast<const PanelItem &>(o);
    const int col = treeWidget() ? treeWidget()->sortColumn() : 0;
    const Node *a = kw_node.get();
    const Node *b = other.kw_node.get();
    if (!a || !b)
        return text(col) < other.text(col);
    if (col <= 0) {
        if (fromNode_ && other.fromNode_) {
            if (folder_ != other.folder_)
                return folder_;
            return QtPrivate::compareStrings(nameLow_, other.nameLow_) < 0;
        }
        const bool aFolder = !a->leaf();
        const bool bFolder = !b->leaf();
        if (aFolder != bFolder)
            return aFolder;
        return a->name_low < b->name_low;
    }
    if (panel)
        panel->lockForSort();
    const size_t pos = size_t(col - 1);
    const bool aHas = pos < a->meta.size();
    const bool bHas = pos < b->meta.size();
    // Rows without a value at this position go after those that have one.
    if (!aHas || !bHas)
        return aHas && !bHas;
    return sortValueLess(a->meta[pos].sort, b->meta[pos].sort);
}

// ---------------------------------------------------------------- Panel

Panel::Panel(QMainWindow *mainW_, QTreeWidget *treeW_, QLineEdit *pathW_, QLabel *statusW_, QPushButton *upW_,
             ActionButtons *actionButtons_, int panelIdx_, QAbstractButton *mirrorW_, QPushButton *historyW_,
             QPushButton *bookmarksW_, QPushButton *backW_, QPushButton *findW_)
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
    , actionButtons(actionButtons_)
    , panelIdx(panelIdx_)
    , cd(std::make_shared<VfsRoot>())
    , backHistory{u"/"_s}
{
    treeW->setProperty("kw_panel", QVariant::fromValue<QObject *>(this));
    treeW->setSelectionMode(QAbstractItemView::ExtendedSelection);
    treeW->setUniformRowHeights(true);
    QFont f = treeW->font();
    f.setPointSize(int(f.pointSizeF() * 1.2));
    treeW->setFont(f);
    if (pathW)
        pathW->setFont(f);
    defaultIconSize = treeW->iconSize();

    historyMenu = new QMenu(mainW);
    bookmarksMenu = new QMenu(mainW);
    bookmarksContextMenu = new QMenu(mainW);
    if (historyW)
        historyW->setMenu(historyMenu);
    if (bookmarksW)
        bookmarksW->setMenu(bookmarksMenu);
    // A right-click inside the bookmarks menu offers to delete the entry
    // last highlighted there.
    bookmarksMenu->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(bookmarksMenu, &QWidget::customContextMenuRequested, this, &Panel::bookmarksContextMenuPopup);
    bookmarksContextMenu->addAction(u"Delete"_s, this, &Panel::bookmarksContextMenuDelete);
    if (findW)
        connect(findW, &QPushButton::clicked, this, &Panel::find);
}

void Panel::find()
{
    if (Kw::d && Kw::d->find)
        Kw::d->find->show(this);
}

NodePtr Panel::root() const
{
    NodePtr n = cd;
    while (n && n->parent)
        n = n->parent;
    return n;
}

void Panel::start()
{
    refreshCd();
    updateHistoryMenuBoth();
    updateBookmarksMenuBoth();
    connect(treeW, &QTreeWidget::itemPressed, this, &Panel::treeW_itemPressed);
    connect(treeW, &QTreeWidget::itemDoubleClicked, this, &Panel::treeW_itemDoubleClicked);
    connect(treeW, &QTreeWidget::itemSelectionChanged, this, &Panel::treeW_selectionChanged);
    // Keys and leaving reach the list itself, pointer moves its viewport.
    treeW->installEventFilter(this);
    treeW->viewport()->installEventFilter(this);
    treeW->setMouseTracking(true);
    treeW->viewport()->setMouseTracking(true);
    connect(upW, &QPushButton::clicked, this, &Panel::upW_clicked);
    connect(backW, &QPushButton::clicked, this, &Panel::backW_clicked);
    treeW->setSortingEnabled(true);
    connect(mirrorW, &QAbstractButton::clicked, this, &Panel::mirrorW_clicked);
    connect(pathW, &QLineEdit::returnPressed, this, &Panel::pathW_returnPressed);
}

void Panel::setPath(NodePtr node, bool addToBackHistory)
{
    refreshLocked = false;
    if (node != cd) {
        updateHistoryMenuBoth();
        if (cd)
            cd->childrenStop();
        treeW->clearSelection();
        treeW->clear();
        treeW->addTopLevelItem(new PanelItem(this, nullptr, {u"Loading..."_s}));
        if (addToBackHistory) {
            backHistory.prepend(node->path());
            while (backHistory.size() > kMaxBackHistory)
                backHistory.removeLast();
        }
    }
    cd = std::move(node);
    cd->changed = false;
    waitingForChildren = true;
    if (pathW)
        pathW->setText(cd->path());
    setStatus(0, 0);
    // Keep the folder alive even if a synchronous completion moves cd on.
    NodePtr listing = cd;
    listing->startGetChildren();
}

void Panel::setPath2()
{
    NodePtr folder = cd;
    folder->startMonitor(panelIdx);
    const NodeList kids = folder->children();

    // The master meta list: the first child with the longest list.
    const Node *master = nullptr;
    for (const NodePtr &c : kids)
        if (!master || c->meta.size() > master->meta.size())
            master = c.get();
    treeW->setColumnCount(0);
    QStringList labels{u"Name"_s};
    if (master)
        for (const Meta &m : master->meta)
            labels << m.label;
    treeW->setHeaderLabels(labels);

    // The Name order, worked out before the rows exist: the lower-case names
    // go into one block, so sorting reads that block instead of chasing
    // every node, and the rows are then made in sorted order, so the view's
    // own sort finds them in order and in sequence in memory. Ties keep the
    // children's order, as the view's stable sort would.
    const size_t n = kids.size();
    auto nameBlock = std::make_shared<QString>();
    std::vector<std::pair<qsizetype, qsizetype>> nameAt(n);
    std::vector<char> isFolder(n);
    {
        qsizetype total = 0;
        for (const NodePtr &c : kids)
            total += c->name_low.size();
        nameBlock->reserve(total);
        for (size_t i = 0; i < n; ++i) {
            nameAt[i] = {nameBlock->size(), kids[i]->name_low.size()};
            nameBlock->append(kids[i]->name_low);
            isFolder[i] = !kids[i]->leaf();
        }
    }
    const QStringView names(*nameBlock);
    auto nameOf = [&](size_t i) { return names.sliced(nameAt[i].first, nameAt[i].second); };
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (isFolder[a] != isFolder[b])
            return isFolder[a] > isFolder[b];
        return QtPrivate::compareStrings(nameOf(a), nameOf(b)) < 0;
    });
    std::shared_ptr<const QString> sharedNames = nameBlock;

    QList<QTreeWidgetItem *> sorted;
    sorted.reserve(qsizetype(n));
    // The rows in the children's order, for the action bar.
    QList<QTreeWidgetItem *> rows(qsizetype(n), nullptr);
    QTreeWidgetItem *findRow = nullptr;
    size_t findIndex = n;
    int big = 0;
    int small = 0;
    for (const size_t i : order) {
        const NodePtr &c = kids[i];
        // Cells are matched by position: a triple shows only under the
        // column of its own label.
        quint64 shown = 0;
        const size_t cells = std::min<size_t>(c->meta.size(), 64);
        for (size_t p = 0; p < cells; ++p)
            if (master && p < master->meta.size() && c->meta[p].label == master->meta[p].label)
                shown |= quint64(1) << p;
        // The icon is asked for after the cells are fixed.
        auto *item = new PanelItem(this, c, shown, c->icon(), sharedNames, nameOf(i));
        if (findMark && i < findIndex && c->path() == *findMark) {
            findRow = item;
            findIndex = i;
        }
        if (c->bigIcon)
            ++big;
        else
            ++small;
        sorted.append(item);
        rows[qsizetype(i)] = item;
    }
    nrItems = int(rows.size());

    treeW->clearSelection();
    dropRows(treeW);
    treeW->setIconSize(big > small ? QSize(40, 40) : defaultIconSize);
    setActionButtons(rows);

    // With sorting on, every inserted row would be sorted in on its own:
    // insert all rows with it off and sort once, by Name ascending.
    const bool sorting = treeW->isSortingEnabled();
    treeW->setSortingEnabled(false);
    treeW->addTopLevelItems(sorted);
    if (sorting) {
        // Switching sorting on sorts by the indicator: that is the one sort.
        treeW->header()->setSortIndicator(0, Qt::AscendingOrder);
        treeW->setSortingEnabled(true);
    } else {
        treeW->sortItems(0, Qt::AscendingOrder);
    }

    QHeaderView *header = treeW->header();
    header->setStretchLastSection(false);
    const int columns = treeW->columnCount();
    for (int c = 1; c < columns; ++c)
        header->setSectionResizeMode(c, QHeaderView::ResizeToContents);

    setStatus(0, nrItems, 0, folder->fsFree());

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
    header->resizeSection(0, int(stretched * 0.96));

    if (findRow) {
        treeW->setCurrentItem(findRow);
        findMark.reset();
    }
}

void Panel::refreshCd()
{
    setPath(cd);
}

NodePtr Panel::setPathByString(QString path, bool bestEffort, bool addToBackHistory, bool searchOnly)
{
    while (path.endsWith(u'/'))
        path.chop(1);
    NodePtr node = root();
    QStringList parts = path.split(u'/');
    parts.removeFirst();
    for (const QString &part : std::as_const(parts)) {
        NodePtr child = node->childByName(part);
        if (!child) {
            if (bestEffort)
                break;
            return nullptr;
        }
        node = child;
    }
    if (!searchOnly)
        setPath(node, addToBackHistory);
    return node;
}

void Panel::periodicRefresh()
{
    if (!cd)
        return;
    if (!relistThrottle)
        relistThrottle = std::make_shared<RelistThrottle>([this](qint64 delayMs) {
            QTimer::singleShot(delayMs, this, [this] {
                relistThrottle->retryDue();
                periodicRefresh();
            });
        });
    if (waitingForChildren) {
        if (cd->childrenReady) {
            waitingForChildren = false;
            cd->childrenReady = false;
            QElapsedTimer shown;
            shown.start();
            setPath2();
            relistThrottle->shown(cd.get(), shown.elapsed());
            // A change reported while the listing ran was passed over above
            // and may be the last one: come back for it.
            if (cd->changed)
                relistThrottle->retryLater();
        }
    } else if (cd->changed && !refreshLocked && relistThrottle->mayStart(cd.get())) {
        cd->changed = false;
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
                        iff(refreshLocked, u"L"_s, u"U"_s));
    } else {
        text = u"%1/%2"_s.arg(s.selected).arg(s.total);
    }
    statusW->setText(text);
}

void Panel::lockForSort()
{
    if (!refreshLocked) {
        refreshLocked = true;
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
        const QString p = cd->path();
        history().removeAll(p);
        history().prepend(p);
        while (history().size() > kMaxHistory)
            history().removeLast();
    }
    historyMenu->clear();
    for (const QString &p : std::as_const(history()))
        historyMenu->addAction(p, this, [this, p] { gotoPath(p); });
}

void Panel::updateHistoryMenuBoth()
{
    updateHistoryMenu(true);
    if (other)
        other->updateHistoryMenu(false);
}

void Panel::updateBookmarksMenu()
{
    bookmarksMenu->clear();
    bookmarksMenu->addAction(u"Add bookmark"_s, this, [this] { addBookmark(); });
    bookmarksMenu->addSeparator();
    for (const QString &p : std::as_const(Kw::d->bookmarks)) {
        QAction *a = bookmarksMenu->addAction(p, this, [this, p] { gotoPath(p); });
        connect(a, &QAction::hovered, this, [this, p] { bookmarksMenuHoverPathSet(p); });
    }
}

void Panel::updateBookmarksMenuBoth()
{
    updateBookmarksMenu();
    if (other)
        other->updateBookmarksMenu();
}

void Panel::addBookmark()
{
    const QString p = cd->path();
    QStringList &bookmarks = Kw::d->bookmarks;
    if (bookmarks.contains(p)) {
        bookmarks.removeOne(p);
        bookmarks.prepend(p);
    } else {
        bookmarks.append(p);
    }
    Kw::d->config->save();
    updateBookmarksMenuBoth();
}

void Panel::bookmarksMenuHoverPathSet(const QString &path)
{
    bookmarksMenuHoverPath = path;
}

// ---------------------------------------------------------------- selection, action bar

void Panel::setActionButtons(const QList<QTreeWidgetItem *> &rows)
{
    if (rows.isEmpty())
        return;
    actionButtons->clearButtons();
    const auto *first = static_cast<const PanelItem *>(rows.first());
    if (!first->kw_node)
        return;
    const NodePtr firstNode = first->kw_node;

    const CommonActions common = commonActions(
        rows.size(), [&rows](qsizetype i) -> const NodePtr & { return static_cast<const PanelItem *>(rows.at(i))->kw_node; });
    for (const Action &a : common.actions) {
        if (a.needsDestination && !(other && other->cd && firstNode->binaryOpCompat(*other->cd)))
            continue;
        actionButtons->addButton(a.label, [this, cb = a.callback, node = common.node] {
            unlockRefresh();
            if (cb)
                cb(*node);
        });
    }
}

std::pair<NodeList, NodePtr> Panel::getSelectionAndDestination()
{
    const QList<QTreeWidgetItem *> mine = treeW->selectedItems();
    treeW->clearSelection();
    const QList<QTreeWidgetItem *> theirs = other ? other->treeW->selectedItems() : QList<QTreeWidgetItem *>();
    if (other)
        other->treeW->clearSelection();
    NodePtr dest = (!mine.isEmpty() && other) ? other->cd : cd;
    NodeList nodes;
    for (const auto *list : {&mine, &theirs})
        for (QTreeWidgetItem *it : *list)
            if (const NodePtr &n = static_cast<PanelItem *>(it)->kw_node)
                nodes.push_back(n);
    return {nodes, dest};
}

void Panel::unlockRefresh()
{
    refreshLocked = false;
    if (other)
        other->refreshLocked = false;
}

void Panel::treeW_clearSelection()
{
    if (!treeW_noClear)
        treeW->clearSelection();
}

void Panel::bookmarksContextMenuPopup(const QPoint &point)
{
    bookmarksContextMenu->exec(bookmarksMenu->mapToGlobal(point));
}

void Panel::bookmarksContextMenuDelete()
{
    if (!bookmarksMenuHoverPath)
        return;
    Kw::d->bookmarks.removeOne(*bookmarksMenuHoverPath);
    updateBookmarksMenuBoth();
}

// ---------------------------------------------------------------- navigation

void Panel::openItem(QTreeWidgetItem *item)
{
    other->treeW->clearSelection();
    auto *row = static_cast<PanelItem *>(item);
    if (!row || !row->kw_node)
        return;
    // Entering a folder clears the rows, this one included.
    const NodePtr node = row->kw_node;
    if (node->leaf()) {
        node->open();
        return;
    }
    Panel *target = controlMod ? other : this;
    if (node->linkTarget)
        target->setPathByString(*node->linkTarget);
    else
        target->setPath(node);
}

void Panel::upW_clicked()
{
    if (cd->parent)
        setPath(cd->parent);
}

void Panel::backW_clicked()
{
    const QString here = cd->path();
    while (backHistory.size() > 1 && backHistory.first() == here)
        backHistory.removeFirst();
    setPathByString(backHistory.first(), true, false);
}

void Panel::pathW_returnPressed()
{
    unlockRefresh();
    QString path = pathW->text();
    while (path.endsWith(u'/') || path.endsWith(u' '))
        path.chop(1);
    if (NodePtr node = setPathByString(path, false, false, true)) {
        setPath(node);
        return;
    }
    // The blanks widen the box so that a long path fits.
    const std::optional<QString> answer = Kw_Dialog::Dialog(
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
    NodePtr parentNode = slash >= 0 ? setPathByString(parentPath, false, false, true) : nullptr;
    if (!parentNode) {
        Kw_Dialog::MessageWarn(u"Could not find parent directory"_s,
                               u"Could not find the parent directory\n\"%1\"\nto create directory\n\"%2\"\nin."_s
                                   .arg(parentPath, name));
        refreshCd();
        return;
    }
    parentNode->mkdir(name);
}

void Panel::mirrorW_clicked()
{
    setPathByString(other->cd->path());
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

void Panel::treeW_itemPressed(QTreeWidgetItem *item, int)
{
    if (pressButtons == Qt::RightButton)
        openItem(item);
}

void Panel::treeW_itemDoubleClicked(QTreeWidgetItem *item, int)
{
    openItem(item);
}

void Panel::treeW_mouseMoveEvent(QMouseEvent *event)
{
    // Keys go to the panel under the pointer.
    treeW->setFocus();
    if (hovering)
        preview(event->position().toPoint());
}

void Panel::treeW_keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Alt:
        // A held key may repeat its press; the folder to restore is the one
        // shown before probing began, not one that probing put there.
        if (!hovering) {
            hovering = true;
            hoverOldOppositeFolder = other->cd;
        }
        preview(treeW->viewport()->mapFromGlobal(QCursor::pos()));
        break;
    case Qt::Key_Control:
        controlMod = true;
        break;
    default:
        break;
    }
}

void Panel::treeW_keyReleaseEvent(QKeyEvent *)
{
    stopMods();
}

void Panel::treeW_leaveEvent()
{
    stopMods();
}

void Panel::preview(const QPoint &viewportPos)
{
    QTreeWidgetItem *item = treeW->itemAt(viewportPos);
    if (!item)
        return;
    const NodePtr node = static_cast<PanelItem *>(item)->kw_node;
    if (!node || item == hoverItem)
        return;
    if (!node->leaf()) {
        if (node->linkTarget)
            other->setPathByString(*node->linkTarget);
        else
            other->setPath(node);
    } else if (Kw::d && Kw::d->preview) {
        Kw::d->preview->probe(panelIdx, node);
    }
    hoverItem = item;
}

void Panel::stopMods()
{
    if (Kw::d && Kw::d->preview)
        Kw::d->preview->hide();
    hovering = false;
    hoverItem = nullptr;
    if (hoverOldOppositeFolder)
        other->setPath(std::exchange(hoverOldOppositeFolder, nullptr));
    controlMod = false;
}

void Panel::treeW_selectionChanged()
{
    treeW_noClear = true;
    other->treeW_clearSelection();
    treeW_noClear = false;

    const QList<QTreeWidgetItem *> rows = treeW->selectedItems();
    if (!rows.isEmpty())
        refreshLocked = true;
    setActionButtons(rows);
    qint64 sum = 0;
    for (QTreeWidgetItem *it : rows)
        if (const NodePtr &n = static_cast<PanelItem *>(it)->kw_node)
            sum += n->size;
    setStatus(int(rows.size()), nrItems, sum, cd->fsFree());
}
