#pragma once
// One of the two file lists of the main window: its current folder, the
// rows built from that folder's children, the status line and the refresh
// lock that holds automatic re-listing back while the user works in it.

#include "vfs/vfs_node.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QTreeWidgetItem>

#include <memory>
#include <optional>

class QAbstractButton;
class QKeyEvent;
class QMouseEvent;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QPushButton;
class QTreeWidget;
class ActionButtons;
class Panel;
class RelistThrottle;

// One row of a panel's list. The placeholder row has no node.
class PanelItem : public QTreeWidgetItem
{
public:
    // A row with its cells' texts given (the placeholder row).
    PanelItem(Panel *panel, NodePtr node, const QStringList &texts);
    // A row of a listing: its cells are the node's name and the display
    // texts of the meta triples whose bit is set in `shownCells` (bit p for
    // the triple at position p, shown in column p + 1); a cell whose triple
    // sorts by a whole number is right-aligned. The cells are read from the
    // node when the view asks, so a listing of many rows keeps no copies.
    PanelItem(Panel *panel, NodePtr node, quint64 shownCells, const QIcon &icon);
    // The same, with the node's lower-case name held in a block of names
    // shared by the rows of one listing (sorting then reads that block, not
    // the nodes).
    PanelItem(Panel *panel, NodePtr node, quint64 shownCells, const QIcon &icon,
              std::shared_ptr<const QString> nameBlock, QStringView nameLow);

    QVariant data(int column, int role) const override;
    bool operator<(const QTreeWidgetItem &other) const override;

    // True when deleting the row may release the last reference to a
    // picture (a thumbnail, an uncached system icon, an icon set on the
    // row): pixmaps must be freed on the GUI thread.
    bool mayHoldOwnPicture() const;

    Panel *panel;
    NodePtr kw_node;

private:
    // The Name order's key, kept in the row: sorting a large listing then
    // reads the rows alone, not every node behind them.
    std::shared_ptr<const QString> nameBlock_;
    QStringView nameLow_;
    QIcon icon_;
    quint64 shownCells_ = 0;
    bool fromNode_ = false;
    bool folder_ = false;
};

class Panel : public QObject
{
    Q_OBJECT
public:
    Panel(QMainWindow *mainW, QTreeWidget *treeW, QLineEdit *pathW, QLabel *statusW, QPushButton *upW,
          ActionButtons *actionButtons, int panelIdx, QAbstractButton *mirrorW, QPushButton *historyW,
          QPushButton *bookmarksW, QPushButton *backW, QPushButton *findW);

    void start();
    void setPath(NodePtr node, bool addToBackHistory = true);
    void setPath2();
    void refreshCd();
    NodePtr setPathByString(QString path, bool bestEffort = true, bool addToBackHistory = true,
                            bool searchOnly = false);
    void periodicRefresh();
    void setStatus(int selectedItems, int totalItems, std::optional<qint64> selectedSize = std::nullopt,
                   std::optional<qint64> freeFileSystemSize = std::nullopt);
    void updateStatus();

    // History and bookmarks menus.
    void gotoPath(const QString &path);
    void updateHistoryMenu(bool rebuildHistory);
    void updateHistoryMenuBoth();
    void updateBookmarksMenu();
    void updateBookmarksMenuBoth();
    void addBookmark();
    void bookmarksMenuHoverPathSet(const QString &path);
    void bookmarksContextMenuPopup(const QPoint &point);
    void bookmarksContextMenuDelete();

    // Navigation.
    void openItem(QTreeWidgetItem *item);
    void upW_clicked();
    void backW_clicked();
    void pathW_returnPressed();
    void mirrorW_clicked();
    // The Find button: the find window, searching below this panel's folder.
    void find();

    // Mouse and keyboard in the list.
    void treeW_itemPressed(QTreeWidgetItem *item, int column);
    void treeW_itemDoubleClicked(QTreeWidgetItem *item, int column);
    void treeW_selectionChanged();
    void treeW_mouseMoveEvent(QMouseEvent *event);
    void treeW_keyPressEvent(QKeyEvent *event);
    void treeW_keyReleaseEvent(QKeyEvent *event);
    void treeW_leaveEvent();
    // Probes the row at a point of the list's viewport (Alt held).
    void preview(const QPoint &viewportPos);
    void stopMods();

    // Selection and the action bar.
    void setActionButtons(const QList<QTreeWidgetItem *> &rows);
    std::pair<NodeList, NodePtr> getSelectionAndDestination();
    void unlockRefresh();
    void treeW_clearSelection();

    // Locks on a sort by another column than Name (called while sorting).
    void lockForSort();

    bool eventFilter(QObject *watched, QEvent *event) override;

    QMainWindow *mainW;
    QTreeWidget *treeW;
    QLineEdit *pathW;
    QLabel *statusW;
    QPushButton *upW;
    QAbstractButton *mirrorW;
    QPushButton *historyW;
    QPushButton *bookmarksW;
    QPushButton *backW;
    QPushButton *findW;
    ActionButtons *actionButtons;
    int panelIdx;
    Panel *other = nullptr;
    NodePtr cd;
    bool waitingForChildren = false;
    bool refreshLocked = false;
    int nrItems = 0;
    struct StatusData
    {
        int selected = 0;
        int total = 0;
        std::optional<qint64> selectedSize;
        std::optional<qint64> freeSize;
    } statusdata;
    std::optional<QString> findMark;
    QSize defaultIconSize;
    QStringList backHistory;
    QMenu *historyMenu = nullptr;
    QMenu *bookmarksMenu = nullptr;
    QMenu *bookmarksContextMenu = nullptr;
    std::optional<QString> bookmarksMenuHoverPath;
    bool treeW_noClear = false;
    QTreeWidgetItem *hoverItem = nullptr;
    bool hovering = false;
    bool controlMod = false;
    NodePtr hoverOldOppositeFolder;
    // Buttons held at the last press in the list, read when the press
    // reaches the row.
    Qt::MouseButtons pressButtons;

    // The root of this panel's own virtual file tree.
    NodePtr root() const;

    // Paces automatic re-listings of a folder that keeps changing.
    std::shared_ptr<RelistThrottle> relistThrottle;
};
