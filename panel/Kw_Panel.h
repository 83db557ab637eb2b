#pragma once
// One of the two file lists of the main window: its current folder, the
// rows built from that folder's children, the status line and the refresh
// lock that holds automatic re-listing back while the user works in it.

#include "vfs/vfs_asyncJobs.h"
#include "vfs/vfs_node.h"
#include "vfs/vfs_notify.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QModelIndex>
#include <QPersistentModelIndex>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QAbstractButton;
class QKeyEvent;
class QMouseEvent;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QPushButton;
class ListView;
class PanelModel;
class ThumbnailLoader;
struct RowPlan;
class ActionButtons;
class Panel;
class RelistThrottle;
class PanelKeys;
class Preview;
class FolderLister;
struct Listing;
namespace Kw_Config {
class Config;
}
namespace vfs_asyncJobs {
class JobManager;
}

// What a panel uses besides its own widgets, handed in by start-up.
struct PanelServices
{
    // Background work: listings, row plans, thumbnails, freeing.
    vfs_asyncJobs::JobManager *tasks = nullptr;
    // Lists the folders it shows; one over `tasks` when none is handed in.
    FolderLister *lister = nullptr;
    // The options it reads (showThumbs); saved when a bookmark is added.
    Kw_Config::Config *config = nullptr;
    // The hover preview.
    Preview *preview = nullptr;
    // The folder history and the bookmarks both panels share.
    QStringList *history = nullptr;
    QStringList *bookmarks = nullptr;
    // Opens the find window for a panel (its Find button).
    std::function<void(Panel *)> find;
    // Turns the option that shows hidden files over, as the settings
    // dialog does, and lists both panels again.
    std::function<void()> toggleHidden;
    // The change watcher of a side (0 left, 1 right); without one the
    // folder's own startMonitor places the watch.
    std::function<Notify *(int index)> watcher;
};

class Panel : public QObject
{
    Q_OBJECT
public:
    Panel(QMainWindow *mainW, ListView *treeW, QLineEdit *pathW, QLabel *statusW, QPushButton *upW,
          ActionButtons *actionButtons, int panelIdx, QAbstractButton *mirrorW, QPushButton *historyW,
          QPushButton *bookmarksW, QPushButton *backW, QPushButton *findW, PanelServices services);
    ~Panel() override;

    void start();
    void setPath(NodePtr node, bool addToBackHistory = true);
    // A listing the panel asked for has come: shown when it is the one of
    // the latest request, dropped when the panel asked again since.
    void listingArrived(Listing listing);
    // Builds the rows of the completed listing of cd: the row plan (away
    // from the GUI thread for a large listing), then applyPlan.
    void setPath2(NodeList children);
    void refreshCd();
    // Looks the path up on a worker, waiting for the answer a moment: when
    // it comes later (a mount that does not answer), null is returned and
    // the panel goes there then, unless it went elsewhere meanwhile.
    NodePtr setPathByString(QString path, bool bestEffort = true, bool addToBackHistory = true,
                            bool searchOnly = false);
    // Finds the node of a virtual path on a worker (null when there is none
    // and no best effort is asked for). Answered within a moment, it is
    // returned; else nothing is, the status line says what the panel waits
    // for, and `then` gets the answer when it comes, unless the panel has
    // been sent elsewhere since.
    std::optional<NodePtr> lookUp(QString path, bool bestEffort, std::function<void(NodePtr)> then);
    // What the panel's watcher reports of `folder`.
    void changeNoticed(const NodePtr &folder, Notify::Change change);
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
    void openItem(const QModelIndex &row);
    void upW_clicked();
    void backW_clicked();
    void pathW_returnPressed();
    // Asks whether to make the folder typed that is not there.
    void offerToCreate(const QString &path);
    void parentMissing(const QString &parentPath, const QString &name);
    void mirrorW_clicked();
    // The Find button: the find window, searching below this panel's folder.
    void find();
    // Shows hidden files if they are hidden, else hides them.
    void toggleHiddenFiles();
    // The settings the panel reads; none when it was given none.
    const Kw_Config::Config *config() const { return services_.config; }

    // Mouse and keyboard in the list.
    void treeW_itemPressed(const QModelIndex &row);
    void treeW_itemDoubleClicked(const QModelIndex &row);
    void treeW_selectionChanged();
    void treeW_mouseMoveEvent(QMouseEvent *event);
    void treeW_keyPressEvent(QKeyEvent *event);
    void treeW_keyReleaseEvent(QKeyEvent *event);
    void treeW_leaveEvent();
    // Probes the row at a point of the list's viewport (Alt held).
    void preview(const QPoint &viewportPos);
    // Alt went down: probing in this list, at the pointer (or at `at`, a
    // point of the list's viewport).
    void startProbing(std::optional<QPoint> at = std::nullopt);
    bool pointerOverList() const;
    void stopMods();

    // Selection and the action bar.
    // The nodes stand for rows; an unset node is a row without one.
    void setActionButtons(const NodeList &rows);
    // The nodes of the selected rows, in selection order (unset for the
    // placeholder row).
    NodeList selectedNodes() const;
    std::pair<NodeList, NodePtr> getSelectionAndDestination();
    void unlockRefresh();
    void treeW_clearSelection();

    // Locks on a sort by another column than Name (called while sorting).
    void lockForSort();

    bool eventFilter(QObject *watched, QEvent *event) override;

    // The rows behind the list.
    PanelModel *model() const { return model_; }
    // Thumbnails of the shown listing are still being made.
    bool thumbnailsPending() const;
    // What is out of step between rows and nodes, the status line and the
    // selection, and the lock flags; empty when all agree.
    QString consistencyProblem() const;
    // Ends the program with the problem, if there is one, where checks are
    // on (debug builds, tests): run after each operation on the panel.
    void checkConsistency() const;

    // The panel's state, as other parts of the program see it.
    int panelIdx() const { return panelIdx_; }
    Panel *other() const { return other_; }
    void setOther(Panel *other) { other_ = other; }
    // The current folder.
    const NodePtr &cd() const { return cd_; }
    // A listing of cd has been asked for and is not shown yet.
    // A listing or a look-up of a typed path is on its way.
    bool waitingForChildren() const { return waitingForChildren_ || lookUpWaited_; }
    bool refreshLocked() const { return refreshLocked_; }
    // Holds automatic re-listing back, as a selection does.
    void lockRefresh();
    // Rows of the last listing shown.
    int nrItems() const { return nrItems_; }
    // The row the find window asks to be made current by the next listing
    // that holds it.
    const std::optional<QString> &findMark() const { return findMark_; }
    void setFindMark(std::optional<QString> mark) { findMark_ = std::move(mark); }
    const QStringList &backHistory() const { return backHistory_; }
    void setBackHistory(QStringList paths) { backHistory_ = std::move(paths); }
    QSize defaultIconSize() const { return defaultIconSize_; }
    // Alt or Ctrl held in the list, and what probing will put back.
    bool hovering() const { return hovering_; }
    bool controlMod() const { return controlMod_; }
    const NodePtr &hoverOldOppositeFolder() const { return hoverOldOppositeFolder_; }
    const std::optional<QString> &bookmarksMenuHoverPath() const { return bookmarksMenuHoverPath_; }
    // The root of this panel's own virtual file tree.
    NodePtr root() const;
    // Its list, path entry, status line, action bar and menus.
    ListView *view() const { return treeW; }
    QLineEdit *pathEntry() const { return pathW; }
    QLabel *statusLine() const { return statusW; }
    ActionButtons *actionButtons() const { return actionButtons_; }
    QMenu *historyMenu() const { return historyMenu_; }
    QMenu *bookmarksMenu() const { return bookmarksMenu_; }
    QMenu *bookmarksContextMenu() const { return bookmarksContextMenu_; }
    // Paces automatic re-listings of a folder that keeps changing.
    const RelistThrottle &relistThrottle() const { return *relistThrottle_; }
    // Shows these nodes as the listing of `folder`, at once, as a listing
    // that has come does.
    void showListing(const NodePtr &folder, NodeList nodes);

private:
    // The keyboard works the panel's own widgets.
    friend class PanelKeys;

    // Parts of the construction.
    void makeTimers();
    void makeThumbnailLoader();
    void makeMenus();

    QMainWindow *mainW;
    ListView *treeW;
    QLineEdit *pathW;
    QLabel *statusW;
    QPushButton *upW;
    QAbstractButton *mirrorW;
    QPushButton *historyW;
    QPushButton *bookmarksW;
    QPushButton *backW;
    QPushButton *findW;
    ActionButtons *actionButtons_;
    int panelIdx_;
    Panel *other_ = nullptr;
    NodePtr cd_;
    bool waitingForChildren_ = false;
    bool refreshLocked_ = false;
    int nrItems_ = 0;
    struct StatusData
    {
        int selected = 0;
        int total = 0;
        std::optional<qint64> selectedSize;
        std::optional<qint64> freeSize;
    } statusdata;
    std::optional<QString> findMark_;
    QSize defaultIconSize_;
    QStringList backHistory_;
    QMenu *historyMenu_ = nullptr;
    QMenu *bookmarksMenu_ = nullptr;
    QMenu *bookmarksContextMenu_ = nullptr;
    std::optional<QString> bookmarksMenuHoverPath_;
    bool treeW_noClear = false;
    QPersistentModelIndex hoverItem;
    bool hovering_ = false;
    bool controlMod_ = false;
    NodePtr hoverOldOppositeFolder_;
    // Buttons held at the last press in the list, read when the press
    // reaches the row.
    Qt::MouseButtons pressButtons;

    // Paces automatic re-listings of a folder that keeps changing.
    std::shared_ptr<RelistThrottle> relistThrottle_;
    // The steps of completing a listing.
    void applyPlan(RowPlan &plan);
    // Buttons for actions common to rows whose first is firstNode.
    void showActions(const NodePtr &firstNode, const CommonActions &common);
    void chooseIconSize(int bigRows, int smallRows);
    void sizeColumns(const RowPlan &plan);
    void applyFindMark(const RowPlan &plan);
    // The width that shows a typical name of the listing in full.
    int readableNameWidth() const;
    void startThumbnails(RowPlan &plan);
    void thumbnailsDone();
    int visibleRows(int *first) const;

    // A listing of a folder that could not be read, a folder gone, a watch
    // placed or not.
    // Gives up the look-up that waits, and its note.
    void dropLookUp();
    void showUnreadable(int error);
    void folderGone(Notify::Change change);
    void watchPlaced(quint64 gen, bool watched);
    // Asks for the free space again, on a worker.
    void askFreeSpace();
    // What the status line says beside the counts, and why.
    enum class Note { None, Unreadable, Gone, NotWatched };
    void setNote(Note kind, const QString &text);
    QString notes() const;

    std::optional<qint64> free_;
    Note noteKind_ = Note::None;
    QString note_;
    QString waitingNote_;
    // The note of a folder gone stays while the panel moves on to the
    // nearest one that exists.
    bool keepNote_ = false;
    // The listing whose free space is being asked for.
    std::optional<quint64> freeAskedFor_;
    // The latest look-up was answered too late to wait for, and its answer
    // is still wanted.
    bool lookUpWaited_ = false;
    // Counts look-ups asked for: only the latest one's late answer is taken.
    quint64 lookUpsAsked_ = 0;
    // Counts goings to another folder: a look-up's late answer is taken only
    // while the panel has not gone elsewhere since it was asked.
    quint64 navGen_ = 0;
    // What a late look-up waits for.
    QString lookUpNote_;
    // Shows what the panel waits for after a moment; re-lists a folder that
    // cannot be watched.
    QTimer *waitNote_ = nullptr;
    QTimer *poll_ = nullptr;
    // The way back to this thread for the watcher's reports.
    std::shared_ptr<void> courier_;

    // The row made current by the next listing (not selected): the current
    // row of a re-listed folder, or the folder left by going up.
    std::optional<QString> cursorMark_;
    std::optional<QString> cameFrom_;
    PanelKeys *keys_ = nullptr;
    PanelServices services_;
    std::unique_ptr<FolderLister> ownLister_;
    FolderLister *lister_ = nullptr;
    // The listing and the row plan under way for the latest request.
    vfs_asyncJobs::Ticket listing_;
    vfs_asyncJobs::Ticket plan_;
    // The lists used when none are handed in.
    QStringList ownLists_[2];
    vfs_asyncJobs::JobManager &tasks_;
    PanelModel *model_ = nullptr;
    ThumbnailLoader *thumbLoader_ = nullptr;
    // Counts listings asked for; a listing or row plan of an older one is
    // dropped.
    quint64 listGen_ = 0;
    // listGen_ as the threads that place watches see it, and the lock that
    // keeps their watches in the panel's order. Shared with those threads,
    // so a watch being placed never reaches into a panel that is gone.
    struct WatchState
    {
        std::atomic<quint64> gen{0};
        std::mutex lock;
    };
    const std::shared_ptr<WatchState> watch_ = std::make_shared<WatchState>();
    // What places the watch of listing `gen`'s folder on another thread,
    // unless the panel has started another listing by then.
    std::function<void()> watchTask(const NodePtr &folder, quint64 gen);
    // Rows of the shown listing: with a big icon of their own (asked of the
    // node) and with a thumbnail in.
    int ownBigIcons_ = 0;
    int thumbnailsIn_ = 0;
};
