#pragma once
// The find window's controller: searches below the folder a panel shows for
// entries whose name contains a text, on a worker thread of its own that
// lives as long as the program, and lets the user jump to a hit.
//
// The worker walks the tree in the listing's order, depth first; a few
// helper threads list the folders it comes to next, so a search uses more
// than one processor while its hits keep the walk's order. The worker
// never touches a widget. It puts its status changes, the folder
// it is in and its hits into one ordered outbox; the main thread drains the
// outbox at most every few tens of milliseconds, so a search that finds
// every entry of a large tree reaches the list in batches.
//
// A search stays on the file system it starts on unless asked to go across,
// never enters the system's /proc, /sys and /dev, and ends when the window
// is closed or hidden. A worker that a folder holds up (a mount that stopped
// answering) is given up once Stop has waited a moment for it: the next
// search runs on a new worker, and the old one ends whenever its folder
// answers, its results dropped. Folders a search could not or would not go
// into are listed at the top once it is over.

#include "vfs/vfs_node.h"

#include <QAbstractListModel>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QElapsedTimer>
#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

class Panel;

namespace Kw_Gui {
class Find;
}

namespace Kw_Find {

class Lookahead;

// A folder a search did not go into, and why.
struct Skipped
{
    NodePtr folder;
    QString reason;
};

// The hits, newest first: row 0 is the last hit found. Hits are kept in the
// order found and the rows count from the end, so a batch goes in at the
// top without moving the rows already there. Folders a search skipped come
// first, above every hit.
class HitModel : public QAbstractListModel
{
    Q_OBJECT
public:
    // The order of the hits: as found (the newest first), or by name, by
    // folder (A to Z), by size (the largest first) or by time (the newest
    // first). Skipped folders stay on top.
    enum class Order { Found, Name, Folder, Size, Date };

    explicit HitModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The node behind a row (its kw_node); null for a row that is not there.
    NodePtr kw_node(int row) const;
    // The hit's virtual path, as its row shows it.
    QString text(int row) const;

    // Puts the batch, in the order found, at the top.
    void addHits(std::vector<NodePtr> batch);
    // Puts the skipped folders above everything, in the order given.
    void addSkipped(std::vector<Skipped> skipped);
    int skippedCount() const { return int(skipped_.size()); }
    void clear();

    void setOrder(Order order);
    Order order() const { return order_; }

private:
    // The hit shown at row `hit` below the skipped folders.
    const NodePtr &hitAt(size_t hit) const;
    bool before(quint32 a, quint32 b) const;
    void keyFolders(size_t from);

    std::vector<Skipped> skipped_;
    // In blocks, so a growing list never moves the hits it has: a million
    // hits are never copied into fresh memory at once on the GUI thread.
    std::deque<NodePtr> hits_;
    Order order_ = Order::Found;
    // Indexes into hits_ in the order shown, unless shown as found.
    std::vector<quint32> sorted_;
    // The folder paths the folder order compares, made when it is chosen.
    std::vector<QString> folders_;
};

// What a search is asked for: the folder to search from, the text, and
// whether to go below the folder's own entries.
struct Request
{
    NodePtr folder;
    QString text;
    bool recursive = true;
    // Go into folders on other file systems too (never into /proc, /sys
    // and /dev).
    bool acrossFileSystems = false;
    // How names match: case, and the text as a wildcard pattern for the
    // whole name.
    bool caseSensitive = true;
    bool wildcard = false;
    // With a text here, the hits are the files whose names match and whose
    // contents hold it (files of at most maxBytes, not binary).
    QString containing;
    qint64 maxBytes = qint64(100) << 20;
};

class Find : public QObject
{
    Q_OBJECT
public:
    // Wires up the window and starts the worker thread.
    explicit Find(Kw_Gui::Find *findW, QObject *parent = nullptr);
    // The application keeps its controller until the process ends; tearing
    // one down (tests) stops the search and waits for the worker.
    ~Find() override;

    void show(Panel *panel);
    void startFind();
    void stopNow();
    void close();
    void itemClicked(const QModelIndex &index);
    void setHeader();
    void setSearchingFor(const QString &text);
    void setStatus(const QString &status);

    // Queues a request as Start does, for a folder given directly.
    void queue(Request request);

    Kw_Gui::Find *const findW;
    HitModel *const hits;
    // "Search other file systems too", below "Search sub-folders
    // recursively"; off until the user checks it.
    QCheckBox *const acrossFileSystems;
    // The search's options, below it: case ("Match case", on as the search
    // always was), wildcards, a text the files must hold and the largest
    // file read for it, and the order of the hits.
    QCheckBox *const matchCase;
    QCheckBox *const wildcards;
    QLineEdit *const containing;
    QSpinBox *const maxMB;
    QComboBox *const sortHits;
    QPointer<Panel> panel;

    // How long Stop waits for the worker to come back before giving it up.
    static constexpr int stallGraceMs = 2000;

    // Longest time the main thread spent applying one drain of the outbox,
    // and the number of hits it has put into the list (for the benchmark).
    qint64 longestDrainNs() const { return longestDrainNs_; }
    qint64 hitsDelivered() const { return hitsDelivered_; }
    void resetCounters();

    // The interval at which hits reach the list while a search finds many.
    static constexpr int drainIntervalMs = 50;

Q_SIGNALS:
    // Emitted on the worker when the outbox got something and no drain is
    // due yet; queued to the main thread.
    void outboxFilled();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // One entry of the outbox. Consecutive hits share one entry, and a
    // folder report replaces the folder report before it.
    struct StatusMsg
    {
        QString status;
    };
    struct FolderMsg
    {
        NodePtr folder;
        QString path;
    };
    struct HitsMsg
    {
        std::vector<NodePtr> nodes;
    };
    struct SkippedMsg
    {
        Skipped skipped;
    };
    using Msg = std::variant<StatusMsg, FolderMsg, HitsMsg, SkippedMsg>;

    // One worker thread and what it shares with the main thread. A worker
    // given up keeps its share until it ends; nobody drains its outbox.
    struct Worker
    {
        std::thread thread;
        std::atomic<bool> stop{false};
        std::atomic<bool> abandoned{false};
        // Between taking a request and reporting "Idle" after it.
        std::atomic<bool> busy{false};
        std::mutex outboxMutex;
        std::vector<Msg> outbox;
        bool drainAsked = false;
        // A status change is in the outbox: it is shown at once, not at
        // the next interval (the buttons and "Idle" follow the search).
        std::atomic<bool> statusWaiting{false};
        // Hits not in the outbox yet (worker only): they go in a few
        // hundred at a time, so the outbox is seldom locked.
        std::vector<NodePtr> pendingHits;
    };

    // Worker side.
    void startWorker();
    void findTask(const std::shared_ptr<Worker> &w);
    void findInNode(Worker &w, const Request &request, Lookahead &ahead);
    void post(Worker &w, Msg msg);
    void postHit(Worker &w, NodePtr node);
    void flushHits(Worker &w);

    // Main-thread side.
    void outboxFilled_();
    void drain();
    void giveUpIfStalled();
    void setHeaderText();

    std::mutex queueMutex_;
    std::condition_variable queueCv_;
    std::deque<Request> q;
    bool quitting_ = false;

    std::shared_ptr<Worker> worker_;

    QTimer drainTimer_;
    QTimer stallTimer_;
    QElapsedTimer sinceDrain_;
    qint64 longestDrainNs_ = 0;
    qint64 hitsDelivered_ = 0;
    // Main thread: the folder the worker last said it was in, and the
    // folders skipped by the search under way.
    NodePtr lastFolder_;
    std::vector<Skipped> skipped_;
    QString headingPath_;
};

} // namespace Kw_Find
