#pragma once
// The list of a panel's rows and of find's hits: rows of one height in
// sortable columns under a header, selected as whole rows. It keeps no
// record per row (a tree view lays out every row after each reset or
// insert, on the GUI thread), so showing, re-listing and leaving a folder
// of a million entries costs the GUI thread no pass over the rows. Every
// row takes the height the first row asks for, as in a tree view with rows
// of one height.

#include <QTableView>

class ListView : public QTableView
{
    Q_OBJECT
public:
    explicit ListView(QWidget *parent = nullptr);

    // The column header.
    QHeaderView *header() const { return horizontalHeader(); }

    void doItemsLayout() override;
    // The row under the pointer (-1: none); the whole row shows it.
    int hoverRow() const { return hoverRow_; }

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    bool viewportEvent(QEvent *event) override;

private:
    // Gives every row the height the first row asks for.
    void fitRowHeight();
    void setHoverRow(int row);
    void updateRow(int row);

    int hoverRow_ = -1;
};
