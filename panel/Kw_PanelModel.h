#pragma once
// The rows of a panel's list as plain records behind a table model. A
// finished listing becomes a RowPlan away from the GUI thread (cells chosen,
// Name order, icon size, find row); the GUI thread swaps it in with one
// reset. Pictures (thumbnails, icons asked of the nodes) are kept apart from
// the rows, made and freed on the GUI thread only, so the rows themselves
// can be freed anywhere.

#include "vfs/vfs_asyncJobs.h"
#include "vfs/vfs_node.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <unordered_map>
#include <optional>
#include <vector>

class Panel;

// One row. The placeholder row has no node.
struct PanelRow
{
    NodePtr node;
    // The node's lower-case name, in the block of names of its listing:
    // sorting by Name reads that block, not every node.
    QStringView nameLow;
    // Bit p set: the triple at position p shows in column p + 1.
    quint64 shownCells = 0;
    bool folder = false;
    quint8 kind = 0;  // how the row gets its icon (while planned)
    // Place in the listing's order: breaks ties of the Name order.
    quint32 seq = 0;
};

// Everything a completed listing needs to become rows.
struct RowPlan
{
    std::vector<PanelRow> rows;  // by Name, ascending: folders first
    std::shared_ptr<const QString> names;
    QStringList labels;           // "Name", then the master meta list's labels
    // What the action bar offers for the listing: the actions common to
    // all children (worked out in the children's order) and the first
    // child; none for an empty listing.
    CommonActions actions;
    NodePtr firstChild;
    // Nodes whose icon is asked for on the GUI thread when the rows go in
    // (nodes outside the file system: few, and only they may have a big
    // icon of their own).
    NodeList askIcon;
    // Picture files whose thumbnail is made after the rows, in row order.
    struct Picture
    {
        Node *node;  // identity only off the GUI thread
        QByteArray fspath;
        int row;
    };
    std::vector<Picture> pictures;
    int bigRows = 0;    // rows expected to show a thumbnail
    int smallRows = 0;
    int findRow = -1;   // row of the find mark, if it is in the listing
    // For each column after Name, rows holding its longest texts (distinct
    // texts, at most kWidestPerColumn): the column's width is measured on
    // these rather than on every row.
    std::vector<std::vector<int>> widest;
    static constexpr size_t kWidestPerColumn = 64;
    std::optional<QString> findMark;  // the mark this plan looked for
};

// Works out the rows of a listing; runs on any thread. `thumbnails`: the
// user wants picture thumbnails.
RowPlan planRows(NodeList kids, const std::optional<QString> &findMark, bool thumbnails);

// Frees rows and nodes: large sets on release tasks of `tasks`, which give
// way to listings and row plans. A node hands what it holds of a picture to
// the GUI thread itself.
void releaseRows(std::vector<PanelRow> rows, std::shared_ptr<const QString> names, vfs_asyncJobs::JobManager &tasks);

// A picture held by the model. Counts where pictures are made and freed,
// so tests can check that it happens on the GUI thread only; made or freed
// elsewhere, it ends the program where thread checks are on.
class GuiPicture
{
public:
    GuiPicture() = default;
    explicit GuiPicture(QIcon icon);
    GuiPicture(GuiPicture &&o) noexcept;
    GuiPicture &operator=(GuiPicture &&o) noexcept;
    GuiPicture(const GuiPicture &) = delete;
    GuiPicture &operator=(const GuiPicture &) = delete;
    ~GuiPicture();

    const QIcon &icon() const { return icon_; }

    struct Counts
    {
        int made = 0;
        int freed = 0;
        int offGuiThread = 0;  // made or freed on another thread
    };
    static Counts counts();

private:
    QIcon icon_;
    bool live_ = false;
};

class PanelModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    PanelModel(Panel *panel, vfs_asyncJobs::JobManager &tasks);
    ~PanelModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Rows are dragged as the files they are (Kw_Transfer); files dropped
    // on a folder row go into that folder, elsewhere into the panel's.
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The one placeholder row; the columns of the last listing stay.
    void showPlaceholder(const QString &text);
    // The same row telling why there are no rows (a folder that cannot be
    // read, one that is gone).
    void showMessage(const QString &text);
    bool showsMessage() const { return placeholder_ && message_; }
    // Swaps in a plan's rows (sorted by Name, ascending) and its columns.
    void apply(RowPlan &plan);

    const PanelRow &row(int r) const { return rows_[size_t(r)]; }
    NodePtr nodeAt(const QModelIndex &index) const;
    bool hasPlaceholder() const { return placeholder_; }
    int sortColumn() const { return sortColumn_; }
    Qt::SortOrder sortOrder() const { return sortOrder_; }

    // Thumbnails, made from decoded pictures on the GUI thread.
    const QIcon &setThumbnail(const Node *node, const QImage &image);
    int thumbnailCount() const { return int(thumbs_.size()); }
    // Tells the view that the icons of these rows changed (-1 is skipped).
    void iconsChanged(std::vector<int> rows);
    // The row of a node, tried at `hint` first; -1 when it has none.
    int rowOf(const Node *node, int hint = -1) const;
    // Asks a node for its icon now (GUI thread) and keeps it for the view.
    const QIcon &askIcon(const NodePtr &node);

    // Rows ↔ nodes: every row but the placeholder has a node, the order is
    // the one of the sort column, no node shows twice. Empty when sound.
    QString consistencyProblem() const;

    // The rows marked by a comparison of folders, by file-system name; they
    // are shown in bold and colour, and go when another folder is shown.
    void setMarks(QSet<QByteArray> names);
    bool isMarked(int row) const;

private:
    void dropPictures();
    void releaseSomePictures();

    Panel *panel_;
    vfs_asyncJobs::JobManager &tasks_;
    std::vector<PanelRow> rows_;
    std::shared_ptr<const QString> names_;
    QStringList labels_{QStringLiteral("Name")};
    bool placeholder_ = false;
    bool message_ = false;
    QString placeholderText_;
    int sortColumn_ = 0;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    std::unordered_map<const Node *, GuiPicture> thumbs_;
    // The icons the view asked for, by node, so each is made once.
    std::unordered_map<const Node *, GuiPicture> icons_;
    // Pictures of replaced rows, freed a slice at a time on the GUI thread.
    std::vector<GuiPicture> toRelease_;
    QSet<QByteArray> marks_;
    // Node → row, made on the first lookup that misses its hint (after a
    // re-sort) and dropped whenever rows move.
    mutable std::unordered_map<const Node *, int> rowIndex_;
    QTimer releaseTimer_;
};
