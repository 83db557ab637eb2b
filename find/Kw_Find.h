#pragma once
// The find window's controller: searches below the folder a panel shows for
// entries whose name contains a text, on a worker thread of its own that
// lives as long as the program, and lets the user jump to a hit.
//
// The worker never touches a widget. It puts its status changes, the folder
// it is in and its hits into one ordered outbox; the main thread drains the
// outbox at most every few tens of milliseconds, so a search that finds
// every entry of a large tree reaches the list in batches.

#include "vfs/vfs_node.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

class Panel;

namespace Kw_Gui {
class Find;
}

namespace Kw_Find {

// The hits, newest first: row 0 is the last hit found. Hits are kept in the
// order found and the rows count from the end, so a batch goes in at the
// top without moving the rows already there.
class HitModel : public QAbstractListModel
{
    Q_OBJECT
public:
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
    void clear();

private:
    std::vector<NodePtr> hits_;
};

// What a search is asked for: the folder to search from, the text, and
// whether to go below the folder's own entries.
struct Request
{
    NodePtr folder;
    QString text;
    bool recursive = true;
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
    std::atomic<bool> stop{false};
    QPointer<Panel> panel;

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

private:
    // One entry of the outbox. Consecutive hits share one entry, and a
    // folder report replaces the folder report before it.
    struct StatusMsg
    {
        QString status;
    };
    struct FolderMsg
    {
        QString path;
    };
    struct HitsMsg
    {
        std::vector<NodePtr> nodes;
    };
    using Msg = std::variant<StatusMsg, FolderMsg, HitsMsg>;

    // Worker side.
    void findTask();
    void findInNode(const Request &request);
    void post(Msg msg);
    void postHit(NodePtr node);
    void flushHits();

    // Main-thread side.
    void outboxFilled_();
    void drain();

    std::mutex queueMutex_;
    std::condition_variable queueCv_;
    std::deque<Request> q;
    bool quitting_ = false;

    std::mutex outboxMutex_;
    std::vector<Msg> outbox_;
    bool drainAsked_ = false;
    // Hits the worker has not put into the outbox yet (worker only): they
    // go in a few hundred at a time, so the outbox is seldom locked.
    std::vector<NodePtr> pendingHits_;

    QTimer drainTimer_;
    QElapsedTimer sinceDrain_;
    qint64 longestDrainNs_ = 0;
    qint64 hitsDelivered_ = 0;

    std::thread worker_;
};

} // namespace Kw_Find
