// The list view of the panels and of find's hits: it moves and sorts like a
// list of rows with columns, and its rows take the height the first row
// asks for, also when a listing with bigger icons replaces the rows.

#include "panel/Kw_ListView.h"

#include <QApplication>
#include <QHeaderView>
#include <QHoverEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// `rows` rows of three columns: "name NNN", a size counting down, a kind.
void fill(QStandardItemModel &model, int rows, bool icons = false)
{
    model.clear();
    model.setColumnCount(3);
    QPixmap pixmap(40, 40);
    pixmap.fill(Qt::darkGreen);
    for (int r = 0; r < rows; ++r) {
        auto *name = new QStandardItem(QString::asprintf("name %03d", r));
        if (icons)
            name->setIcon(QIcon(pixmap));
        auto *size = new QStandardItem;
        size->setData(rows - r, Qt::DisplayRole);
        model.appendRow({name, size, new QStandardItem(r % 2 ? u"file"_s : u"folder"_s)});
    }
}

} // namespace

class TestListView : public QObject
{
    Q_OBJECT

    QStandardItemModel model_;
    ListView view_;

private Q_SLOTS:
    void init()
    {
        fill(model_, 100);
        view_.setModel(&model_);
        view_.setSelectionMode(QAbstractItemView::ExtendedSelection);
        view_.setIconSize(QSize(16, 16));
        view_.resize(400, 300);
        view_.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view_));
        view_.setFocus();
        view_.setCurrentIndex(model_.index(50, 1));
    }

    // From the middle row, in its second column.
    void keysMoveByRows_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::newRow("Home: first row") << int(Qt::Key_Home) << 0 << 0 << 1;
        QTest::newRow("End: last row") << int(Qt::Key_End) << 0 << 99 << 1;
        QTest::newRow("Ctrl+Home: first row") << int(Qt::Key_Home) << int(Qt::ControlModifier) << 0 << 1;
        QTest::newRow("Down") << int(Qt::Key_Down) << 0 << 51 << 1;
        QTest::newRow("Up") << int(Qt::Key_Up) << 0 << 49 << 1;
        // Whole rows are selected: no cell of the row is reached alone.
        QTest::newRow("Left stays in the row") << int(Qt::Key_Left) << 0 << 50 << 1;
        QTest::newRow("Right stays in the row") << int(Qt::Key_Right) << 0 << 50 << 1;
    }
    void keysMoveByRows()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, row);
        QFETCH(int, column);
        QTest::keyClick(&view_, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(view_.currentIndex().row(), row);
        QCOMPARE(view_.currentIndex().column(), column);
        // A plain key that moves the cursor selects the whole row it lands on.
        if (row != 50 && modifiers == 0) {
            QCOMPARE(view_.selectionModel()->selectedRows().size(), 1);
            QCOMPARE(view_.selectionModel()->selectedRows().first().row(), row);
        }
    }

    // Pressing a column's heading sorts by it and selects nothing.
    void headingSortsAndSelectsNothing()
    {
        view_.setSortingEnabled(true);
        view_.clearSelection();
        QHeaderView *header = view_.header();
        const QPoint sizeHeading(header->sectionViewportPosition(1) + header->sectionSize(1) / 2,
                                 header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, sizeHeading);
        QCOMPARE(header->sortIndicatorSection(), 1);
        const Qt::SortOrder order = header->sortIndicatorOrder();
        const int first = model_.index(0, 1).data().toInt();
        QCOMPARE(first, order == Qt::AscendingOrder ? 1 : 100);
        QVERIFY(view_.selectionModel()->selectedIndexes().isEmpty());
        view_.setSortingEnabled(false);
    }

    // The pointer over any cell marks its whole row; leaving the list
    // marks none.
    void hoverMarksTheRow()
    {
        QCOMPARE(view_.hoverRow(), -1);
        const QPointF over = view_.visualRect(model_.index(50, 2)).center();
        QHoverEvent move(QEvent::HoverMove, over, view_.viewport()->mapToGlobal(over), QPointF(-1, -1));
        QCoreApplication::sendEvent(view_.viewport(), &move);
        QCOMPARE(view_.hoverRow(), 50);
        QHoverEvent leave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(-1, -1), over);
        QCoreApplication::sendEvent(view_.viewport(), &leave);
        QCOMPARE(view_.hoverRow(), -1);
    }

    // Rows are as tall as the first row asks: with 40 x 40 icons at least 40
    // pixels, back to the text's height with none, whichever way the rows
    // came (a reset, rows inserted into an empty list, a new icon size).
    void rowsTakeTheFirstRowsHeight()
    {
        const int plain = view_.visualRect(model_.index(70, 0)).height();
        QVERIFY(plain > 0);
        QVERIFY(plain < 40);

        fill(model_, 100, true);
        view_.setIconSize(QSize(40, 40));
        QTRY_VERIFY(view_.visualRect(model_.index(70, 0)).height() >= 40);
        QCOMPARE(view_.visualRect(model_.index(70, 2)).height(), view_.visualRect(model_.index(0, 0)).height());
        // The last row is reached by scrolling as far as the rows reach.
        view_.scrollToBottom();
        QTRY_VERIFY(view_.viewport()->rect().contains(view_.visualRect(model_.index(99, 0)).center()));

        // Into an empty list, as find's hits come.
        model_.removeRows(0, model_.rowCount());
        view_.setIconSize(QSize(16, 16));
        QStandardItemModel plainRows;
        fill(plainRows, 3);
        model_.appendRow(plainRows.takeRow(0));
        QTRY_COMPARE(view_.visualRect(model_.index(0, 0)).height(), plain);
    }
};

QTEST_MAIN(TestListView)
#include "tst_listview.moc"
