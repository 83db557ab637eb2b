#include "panel/Kw_ListView.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>

ListView::ListView(QWidget *parent)
    : QTableView(parent)
{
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
