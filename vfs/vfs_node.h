#pragma once
// The node model of the virtual file tree. Everything a panel shows is a
// Node; a node describes itself through meta triples (its columns) and
// action triples (its buttons). Nodes are shared: whoever shows or uses a
// node holds a NodePtr, and every node holds its parent, so a node's parent
// chain lives as long as the node. A node hands its listing result over when
// it is taken, so no parent/child cycle keeps nodes alive.

#include <QIcon>
#include <QPixmap>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

class Node;
using NodePtr = std::shared_ptr<Node>;
using NodeList = std::vector<NodePtr>;

// A column's sort value: a 64-bit whole number, a real number or a text.
// Numbers compare numerically with each other and order before any text.
using SortValue = std::variant<qint64, double, QString>;

// Less-than of two sort values by the rule above.
bool sortValueLess(const SortValue &a, const SortValue &b);

// One column of a node: (label, display text, sort value).
struct Meta
{
    QString label;
    QString text;
    SortValue sort;
};

// One action button of a node: (label, needs-destination flag, callback).
// The callback is called with the node that offers the action; the button
// keeps that node alive, so the callback never outlives it.
struct Action
{
    QString label;
    bool needsDestination = false;
    std::function<void(Node &)> callback;
};

// What a node may hand the preview pane (see the picture nodes).
struct PreviewData
{
    QPixmap pixmap;
    QString text;
};

class Node : public std::enable_shared_from_this<Node>
{
public:
    Node(NodePtr parent, const QString &name);
    virtual ~Node();
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;

    NodePtr parent;
    QString name;
    QString name_low;
    std::vector<Meta> meta;
    std::vector<Action> actionButtonCallbacks;
    std::atomic<bool> childrenReady{true};
    std::atomic<bool> changed{false};
    qint64 size = 0;
    std::optional<QString> linkTarget;
    bool bigIcon = false;

    virtual QIcon icon();
    virtual bool leaf() const;
    virtual void open();
    virtual void startGetChildren();
    virtual NodeList children(bool async = true);
    virtual void childrenStop();
    virtual NodePtr childByName(const QString &name);
    QString path() const;
    virtual bool binaryOpCompat(const Node &other) const;
    std::pair<NodeList, NodePtr> getSelectionAndDestination();
    virtual void startMonitor(int index);
    virtual void mkdir(const QString &name);
    virtual std::optional<qint64> fsFree();
    virtual std::optional<PreviewData> preview();

    // True for the file-system kinds (see vfs_fs).
    virtual bool isFs() const { return false; }

    // Replaces children_ as a whole (any thread).
    void setChildren(NodeList list);
    // Hands the last listing over and keeps nothing of it (any thread).
    NodeList takeChildren();

    // Number of Node objects alive in the process.
    static int liveCount();

protected:
    // The result of the last completed listing, until it is taken.
    NodeList children_;
    mutable std::mutex childrenMutex_;
};
