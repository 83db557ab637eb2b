#include "panel/Kw_ListView.h"

#include <QEvent>
#include <QHeaderView>
#include <QHoverEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyledItemDelegate>

#include <algorithm>
#include <utility>

namespace {

// Shows the row under the pointer as a whole, as a list does, not only the
// cell under it.
class RowDelegate : public QStyledItemDelegate
{
public:
    explicit RowDelegate(ListView *view)
        : QStyledItemDelegate(view)
        , view_(view)
    {
    }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.row() == view_->hoverRow())
            option->state |= QStyle::State_MouseOver;
    }

private:
    ListView *view_;
};

} // namespace

ListView::ListView(QWidget *parent)
    : QTableView(parent)
{
    setItemDelegate(new RowDelegate(this));
    // Looks and moves like a list of rows with columns, not a grid of cells.
    setShowGrid(false);
    setWordWrap(false);
    setTabKeyNavigation(false);
    setCornerButtonEnabled(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView *columns = horizontalHeader();
    columns->setHighlightSections(false);
    columns->setSectionsMovable(true);
    columns->setStretchLastSection(true);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void ListView::doItemsLayout()
{
    QTableView::doItemsLayout();
    fitRowHeight();
}

QModelIndex ListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex current = currentIndex();
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    const int column = current.isValid() ? current.column() : 0;
    switch (cursorAction) {
    case MoveHome:
        // The first and last row, as in a list, not the row's first and last
        // cell.
        return rows > 0 ? model()->index(0, column, rootIndex()) : current;
    case MoveEnd:
        return rows > 0 ? model()->index(rows - 1, column, rootIndex()) : current;
    case MoveLeft:
    case MoveRight: {
        // Whole rows are selected: left and right scroll the columns.
        QScrollBar *bar = horizontalScrollBar();
        const int step = bar->singleStep() * ((cursorAction == MoveLeft) != isRightToLeft() ? -1 : 1);
        bar->setValue(bar->value() + step);
        return current;
    }
    default:
        return QTableView::moveCursor(cursorAction, modifiers);
    }
}

void ListView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QTableView::rowsInserted(parent, start, end);
    if (start == 0 && parent == rootIndex())
        fitRowHeight();
}

bool ListView::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        setHoverRow(rowAt(static_cast<QHoverEvent *>(event)->position().toPoint().y()));
        break;
    case QEvent::HoverLeave:
    case QEvent::Leave:
        setHoverRow(-1);
        break;
    default:
        break;
    }
    return QTableView::viewportEvent(event);
}

void ListView::setHoverRow(int row)
{
    if (row == hoverRow_)
        return;
    updateRow(std::exchange(hoverRow_, row));
    updateRow(row);
}

void ListView::updateRow(int row)
{
    if (row >= 0)
        viewport()->update(QRect(0, rowViewportPosition(row), viewport()->width(), rowHeight(row)));
}

void ListView::fitRowHeight()
{
    const QAbstractItemModel *m = model();
    if (!m || m->rowCount(rootIndex()) == 0)
        return;
    int height = 0;
    for (int c = 0, n = m->columnCount(rootIndex()); c < n; ++c)
        if (!isColumnHidden(c))
            height = std::max(height, sizeHintForIndex(m->index(0, c, rootIndex())).height());
    QHeaderView *rows = verticalHeader();
    if (height <= 0 || height == rows->defaultSectionSize())
        return;
    {
        // The header tells of every row it resizes; the view needs only the
        // one update below.
        const QSignalBlocker quiet(rows);
        rows->setDefaultSectionSize(height);
    }
    updateGeometries();
    viewport()->update();
}
