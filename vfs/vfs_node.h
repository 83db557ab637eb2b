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
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

// Pictures (icons and pixmaps, with the pixel bytes they may be made over)
// are made and freed on the GUI thread only. A node may be freed on any
// thread (a large listing is freed on a worker), so what it holds of a
// picture is a GuiHeld: let go of on another thread, the value is handed to
// the GUI thread and freed there, a slice at a time.
namespace guithread {
// True on the GUI thread, and while there is no application.
bool here();
// True in debug builds and where the environment sets OW_CHECKS (the
// tests): the program's own checks of its state end it when they fail.
bool checksOn();
// Ends the program with a message when called off the GUI thread, where
// checks are on.
void check(const char *what);
// Frees `value` on the GUI thread: at once when called there, else soon.
void freeThere(std::shared_ptr<void> value);
// Values handed over and not yet freed.
int waiting();
} // namespace guithread

template<typename T>
class GuiHeld
{
public:
    GuiHeld() = default;
    explicit GuiHeld(T value)
        : value_(std::move(value))
        , set_(true)
    {
        guithread::check("a picture made");
    }
    GuiHeld &operator=(T value)
    {
        guithread::check("a picture made");
        release();
        value_ = std::move(value);
        set_ = true;
        return *this;
    }
    GuiHeld(const GuiHeld &) = delete;
    GuiHeld &operator=(const GuiHeld &) = delete;
    GuiHeld(GuiHeld &&o) noexcept
        : value_(std::move(o.value_))
        , set_(std::exchange(o.set_, false))
    {
    }
    GuiHeld &operator=(GuiHeld &&o) noexcept
    {
        if (this != &o) {
            release();
            value_ = std::move(o.value_);
            set_ = std::exchange(o.set_, false);
        }
        return *this;
    }
    ~GuiHeld() { release(); }

    bool has_value() const { return set_; }
    explicit operator bool() const { return set_; }
    const T &operator*() const { return value_; }
    const T *operator->() const { return &value_; }
    void reset() { release(); }

private:
    void release()
    {
        if (!std::exchange(set_, false))
            return;
        if (guithread::here())
            value_ = T();
        else
            guithread::freeThere(std::make_shared<T>(std::exchange(value_, T())));
    }

    T value_{};
    bool set_ = false;
};

class Node;
using NodePtr = std::shared_ptr<Node>;
using NodeList = std::vector<NodePtr>;

// A column's sort value: a 64-bit whole number, a real number or a text.
// Numbers compare numerically with each other and order before any text.
using SortValue = std::variant<qint64, double, QString>;

// Less-than of two sort values by the rule above.
bool sortValueLess(const SortValue &a, const SortValue &b);

// The labels of the columns the file-system nodes show; any other label is
// numbered the first time a column is made with it.
enum class MetaLabel : quint16 { Size, Time, Type, Flags, SizeInBytes, LinkTarget, Taken };

// One column of a node: (label, display text, sort value). A folder of a
// million entries holds five million of these, so the label is kept as a
// number and a text sort value as the display text itself where they are
// equal (they nearly always are).
class Meta
{
public:
    Meta(MetaLabel label, QString text, SortValue sort);
    Meta(const QString &label, QString text, SortValue sort);
    Meta(const Meta &other);
    Meta(Meta &&other) noexcept;
    Meta &operator=(const Meta &other);
    Meta &operator=(Meta &&other) noexcept;
    ~Meta();

    // A whole number whose display text is the number itself: the text is
    // made when asked for, not kept.
    static Meta number(MetaLabel label, qint64 value);
    // A byte count shown as size2str shows it, likewise made when asked.
    static Meta size(MetaLabel label, qint64 bytes);
    // A column whose sort value is its display text.
    static Meta text(MetaLabel label, QString text);

    const QString &label() const;
    quint16 labelId() const { return label_; }
    QString text() const;
    // text().size(), without making a text that is not kept.
    qsizetype textSize() const;
    // a.text() == b.text(), without copying or making either text.
    static bool sameText(const Meta &a, const Meta &b);
    SortValue sort() const;
    // True when the sort value is a whole number (shown right-aligned).
    bool sortIsWhole() const { return kind_ == Whole; }
    // sortValueLess of the two sort values, without copying them.
    static bool sortLess(const Meta &a, const Meta &b);

private:
    enum Kind : quint8 { Whole, Real, SameAsText, OwnText };
    void setSort(SortValue &&sort);
    void release();
    const QString &sortText() const { return kind_ == OwnText ? *sort_.s : text_; }

    QString text_;
    union {
        qint64 i;
        double d;
        QString *s;  // owned; only for a text sort value unlike the display text
    } sort_{};
    quint16 label_ = 0;
    Kind kind_ = Whole;
    // Where the display text comes from: text_, or the whole number.
    enum Made : quint8 { Kept, FromNumber, FromSize };
    Made made_ = Kept;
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

// The actions a node offers, in button order. Nodes of one kind share one
// immutable list (a folder of 100,000 files holds one list, not 100,000
// copies); changing a node's list copies it first.
class ActionList
{
public:
    using const_iterator = std::vector<Action>::const_iterator;

    ActionList() = default;
    explicit ActionList(std::shared_ptr<const std::vector<Action>> shared)
        : list_(std::move(shared))
    {
    }
    ActionList(std::initializer_list<Action> actions)
        : list_(std::make_shared<const std::vector<Action>>(actions))
    {
    }

    const_iterator begin() const { return list_ ? list_->begin() : const_iterator(); }
    const_iterator end() const { return list_ ? list_->end() : const_iterator(); }
    size_t size() const { return list_ ? list_->size() : 0; }
    bool empty() const { return size() == 0; }
    const Action &operator[](size_t i) const { return (*list_)[i]; }
    const Action &at(size_t i) const { return list_->at(i); }
    const Action &front() const { return list_->front(); }
    const Action &back() const { return list_->back(); }

    void push_back(Action a)
    {
        auto copy = list_ ? std::make_shared<std::vector<Action>>(*list_) : std::make_shared<std::vector<Action>>();
        copy->push_back(std::move(a));
        list_ = std::move(copy);
    }
    void clear() { list_.reset(); }

    // The same list, held without a share in it: for lists that live to the
    // end of the program, so copies cost no count.
    ActionList unowned() const
    {
        return ActionList(std::shared_ptr<const std::vector<Action>>(std::shared_ptr<void>(), list_.get()));
    }

    // True when both lists are the same shared object.
    bool sharesWith(const ActionList &other) const { return list_ == other.list_; }

private:
    std::shared_ptr<const std::vector<Action>> list_;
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
    ActionList actionButtonCallbacks;
    std::atomic<bool> childrenReady{true};
    std::atomic<bool> changed{false};
    bool bigIcon = false;
    qint64 size = 0;
    std::optional<QString> linkTarget;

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

    // How a lister (vfs_lister.h) gets the node's children. A folder reads
    // them on a listing task: readChildren, on that task's thread, until
    // `stop` is set, with the error that kept it from reading (errno, -1
    // when not known) in `error`. Any other node lists itself with
    // startListing, which calls `done` once, at once or later from any
    // thread; by default with children() at once.
    virtual bool readsInBackground() const { return false; }
    virtual NodeList readChildren(const std::atomic<bool> &stop, int *error);
    using ListingDone = std::function<void(NodeList children, int error)>;
    virtual void startListing(ListingDone done);

    // Replaces children_ as a whole (any thread).
    void setChildren(NodeList list);
    // Hands the last listing over and keeps nothing of it (any thread).
    NodeList takeChildren();

    // Number of Node objects alive in the process.
    static int liveCount();

protected:
    // The result of the last completed listing, until it is taken.
    NodeList children_;
    // Guards children_. Locks are shared out by address among a fixed set,
    // so a node of a large listing does not carry a mutex of its own; none
    // is held while another node's is taken.
    std::mutex &childrenMutex() const;
};

// The actions every node of a selection offers, in the button order of the
// node whose callbacks carry them out (`node`, which the buttons keep alive).
struct CommonActions
{
    std::vector<Action> actions;
    NodePtr node;
};
// nodeAt(i) for i below count gives the selected nodes in order (null for a
// row without a node); the first one must have a node.
CommonActions commonActions(qsizetype count, const std::function<const NodePtr &(qsizetype)> &nodeAt);
