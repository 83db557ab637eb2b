/*
 * Gives tree nodes their default behaviour, packs the column values they show, and frees pictures
 * on the GUI thread. A column keeps a label number, a text and a union, with kind_ and made_
 * telling how to read them. By default a node answers a listing from children_, under a mutex it
 * may share with other nodes. The label table, the live-node count and the queue of values to free
 * are process-wide; freeThere fills that queue and drain empties it from the GUI thread's event
 * loop.
 */
#include "vfs/vfs_node.h"

#include "util/utils.h"
#include "vfs/vfs_asyncJobs.h"
#include "vfs/vfs_env.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstring>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace {
std::atomic<int> g_liveNodes{0};
}

bool sortValueLess(const SortValue &a, const SortValue &b)
{
    const bool aText = std::holds_alternative<QString>(a);
    const bool bText = std::holds_alternative<QString>(b);
    if (aText || bText) {
        if (aText && bText)
            return std::get<QString>(a) < std::get<QString>(b);
        return bText; // a number orders before a text
    }
    const bool aInt = std::holds_alternative<qint64>(a);
    const bool bInt = std::holds_alternative<qint64>(b);
    // Two whole numbers are compared as integers, because a double cannot tell 2^53 from 2^53 + 1;
    // other pairs of numbers are compared as doubles.
    if (aInt && bInt)
        return std::get<qint64>(a) < std::get<qint64>(b);
    const double x = aInt ? double(std::get<qint64>(a)) : std::get<double>(a);
    const double y = bInt ? double(std::get<qint64>(b)) : std::get<double>(b);
    return x < y;
}

namespace {

// Labels by number. Entries are only ever added, under the lock, and a
// number is handed out after its label is in place.
struct LabelTable
{
    static constexpr int capacity = 1024;
    std::mutex lock;
    int count = 0;
    std::array<QString, capacity> names;

    // The order must follow MetaLabel, whose values the Meta constructor uses as indices: Size is
    // 0, Taken is 6.
    LabelTable()
    {
        for (const QString &l : {u"Size"_s, u"Time"_s, u"Type"_s, u"Flags"_s, u"Size in bytes"_s, u"Link target"_s,
                                 u"Taken"_s})
            names[size_t(count++)] = l;
    }
    quint16 idOf(const QString &label)
    {
        std::lock_guard guard(lock);
        for (int i = 0; i < count; ++i)
            if (names[size_t(i)] == label)
                return quint16(i);
        if (count == capacity) {
            // Column labels come from the program, never from data; running
            // out means a fault, shown rather than hidden.
            static const QString overflow = u"?"_s;
            names[capacity - 1] = overflow;
            return quint16(capacity - 1);
        }
        names[size_t(count)] = label;
        return quint16(count++);
    }
};

LabelTable &labelTable()
{
    static LabelTable table;
    return table;
}

} // namespace

Meta::Meta(MetaLabel label, QString text, SortValue sort)
    : text_(std::move(text))
    , label_(quint16(label))
{
    // setSort compares the sort text with text_, so text_ has to be filled by now.
    setSort(std::move(sort));
}

Meta::Meta(const QString &label, QString text, SortValue sort)
    : text_(std::move(text))
    , label_(labelTable().idOf(label))
{
    setSort(std::move(sort));
}

Meta::Meta(const Meta &other)
    : text_(other.text_)
    , sort_(other.sort_)
    , label_(other.label_)
    , kind_(other.kind_)
    , made_(other.made_)
{
    // The initializer copied only the pointer; without a string of its own, both objects would
    // delete the same one.
    if (kind_ == OwnText)
        sort_.s = new QString(*other.sort_.s);
}

Meta::Meta(Meta &&other) noexcept
    : text_(std::move(other.text_))
    , sort_(other.sort_)
    , label_(other.label_)
    , kind_(other.kind_)
    , made_(other.made_)
{
    // The string now belongs to this object; as Whole, the source no longer deletes it.
    other.kind_ = Whole;
    other.sort_.i = 0;
}

Meta &Meta::operator=(const Meta &other)
{
    if (this != &other) {
        // Copied before anything is released, so a failed allocation leaves this object as it was.
        Meta copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Meta &Meta::operator=(Meta &&other) noexcept
{
    if (this != &other) {
        release();
        text_ = std::move(other.text_);
        sort_ = other.sort_;
        label_ = other.label_;
        kind_ = other.kind_;
        made_ = other.made_;
        other.kind_ = Whole;
        other.sort_.i = 0;
    }
    return *this;
}

Meta::~Meta()
{
    release();
}

void Meta::release()
{
    if (kind_ == OwnText)
        delete sort_.s;
    kind_ = Whole;
    sort_.i = 0;
}

// Chooses the union member and the kind_ that tells how to read it. Text TXT with sort value TXT
// becomes SameAsText and stores one string; with sort value txt it becomes OwnText and allocates a
// second. It releases nothing, so it may only be called on an object that owns no sort text yet,
// as in the constructors.
void Meta::setSort(SortValue &&sort)
{
    if (const auto *i = std::get_if<qint64>(&sort)) {
        kind_ = Whole;
        sort_.i = *i;
    } else if (const auto *d = std::get_if<double>(&sort)) {
        kind_ = Real;
        sort_.d = *d;
    } else {
        QString &t = std::get<QString>(sort);
        if (t == text_) {
            kind_ = SameAsText;
        } else {
            kind_ = OwnText;
            sort_.s = new QString(std::move(t));
        }
    }
}

Meta Meta::number(MetaLabel label, qint64 value)
{
    Meta m(label, QString(), value);
    m.made_ = FromNumber;
    return m;
}

Meta Meta::size(MetaLabel label, qint64 bytes)
{
    Meta m(label, QString(), bytes);
    m.made_ = FromSize;
    return m;
}

Meta Meta::text(MetaLabel label, QString text)
{
    Meta m(label, std::move(text), qint64(0));
    m.kind_ = SameAsText;
    return m;
}

QString Meta::text() const
{
    switch (made_) {
    case FromNumber: return QString::number(sort_.i);
    case FromSize: return size2str(sort_.i);
    default: return text_;
    }
}

// Must agree with text(): for -120, rest goes 120, 12, 1, which makes 3 digits, and the sign adds
// 1, giving 4.
qsizetype Meta::textSize() const
{
    if (made_ == FromSize) {
        char buf[32];
        return size2buf(sort_.i, buf);
    }
    if (made_ != FromNumber)
        return text_.size();
    // Subtracting in unsigned arithmetic also gives the magnitude of the smallest qint64, whose
    // negation would overflow.
    quint64 rest = sort_.i < 0 ? 0 - quint64(sort_.i) : quint64(sort_.i);
    qsizetype digits = 1;
    while (rest >= 10) {
        rest /= 10;
        ++digits;
    }
    return digits + (sort_.i < 0 ? 1 : 0);
}

bool Meta::sameText(const Meta &a, const Meta &b)
{
    if (a.made_ == Kept && b.made_ == Kept)
        return a.text_ == b.text_;
    if (a.made_ == b.made_ && a.sort_.i == b.sort_.i)
        return true;
    if (a.made_ == FromNumber && b.made_ == FromNumber)
        return false;
    if (a.made_ == FromSize && b.made_ == FromSize) {
        // Sizes in the same unit and hundredths show alike.
        char x[32];
        char y[32];
        const int nx = size2buf(a.sort_.i, x);
        const int ny = size2buf(b.sort_.i, y);
        return nx == ny && std::memcmp(x, y, size_t(nx)) == 0;
    }
    // What is left are pairs whose texts come about in different ways, such as a kept 12 and a
    // number 12; for these the texts are built.
    return a.text() == b.text();
}

const QString &Meta::label() const
{
    return labelTable().names[label_];
}

SortValue Meta::sort() const
{
    switch (kind_) {
    case Whole: return sort_.i;
    case Real: return sort_.d;
    default: return sortText();
    }
}

// Repeats the rule of sortValueLess on the packed form; a change to one must be made in the other,
// or the two orders drift apart.
bool Meta::sortLess(const Meta &a, const Meta &b)
{
    const bool aText = a.kind_ == SameAsText || a.kind_ == OwnText;
    const bool bText = b.kind_ == SameAsText || b.kind_ == OwnText;
    if (aText || bText) {
        if (aText && bText)
            return a.sortText() < b.sortText();
        return bText; // a number orders before a text
    }
    if (a.kind_ == Whole && b.kind_ == Whole)
        return a.sort_.i < b.sort_.i;
    const double x = a.kind_ == Whole ? double(a.sort_.i) : a.sort_.d;
    const double y = b.kind_ == Whole ? double(b.sort_.i) : b.sort_.d;
    return x < y;
}

namespace {

// name.toLower(), quicker for the ASCII names most folders hold: a name with
// nothing to lower is shared, not copied.
QString lowerName(const QString &name)
{
    // One pass looks for capitals before anything is allocated; the first character outside ASCII
    // hands the whole name to Qt.
    const QChar *const begin = name.constData();
    const QChar *const end = begin + name.size();
    bool upper = false;
    for (const QChar *c = begin; c != end; ++c) {
        const char16_t u = c->unicode();
        if (u >= 0x80)
            return name.toLower();
        upper = upper || (u >= u'A' && u <= u'Z');
    }
    if (!upper)
        return name;
    QString low(name.size(), Qt::Uninitialized);
    QChar *out = low.data();
    for (const QChar *c = begin; c != end; ++c, ++out) {
        const char16_t u = c->unicode();
        *out = QChar(u >= u'A' && u <= u'Z' ? char16_t(u + (u'a' - u'A')) : u);
    }
    return low;
}

} // namespace

Node::Node(NodePtr parent_, const QString &name_)
    : parent(std::move(parent_))
    , name(name_)
    , name_low(lowerName(name_))
{
    ++g_liveNodes;
}

Node::~Node()
{
    --g_liveNodes;
}

// Picks the lock from the node's address: for 0x12340 the shifted parts are 0x48D and 0x12, their
// XOR is 0x49F, and modulo 64 gives lock 31. Two nodes may get the same lock, so taking a second
// one while holding the first could block for ever.
std::mutex &Node::childrenMutex() const
{
    static std::mutex locks[64];
    const auto a = reinterpret_cast<quintptr>(this);
    return locks[(a >> 6 ^ a >> 12) % 64];
}

int Node::liveCount()
{
    return g_liveNodes.load();
}

QIcon Node::icon()
{
    return vfsEnv().folderIcon();
}

bool Node::leaf() const
{
    return false;
}

void Node::open()
{
}

void Node::startGetChildren()
{
    childrenReady = true;
    vfsEnv().refresh();
}

NodeList Node::children(bool)
{
    // The caller gets a copy made under the lock, so it can walk the list while another thread
    // replaces children_.
    std::lock_guard lock(childrenMutex());
    return children_;
}

NodeList Node::readChildren(const std::atomic<bool> &, int *error)
{
    if (error)
        *error = 0;
    return children(false);
}

void Node::startListing(ListingDone done)
{
    done(children(), 0);
}

void Node::childrenStop()
{
}

NodePtr Node::childByName(const QString &wanted)
{
    for (const NodePtr &c : children())
        if (c && c->name == wanted)
            return c;
    return nullptr;
}

QString Node::path() const
{
    // The names are gathered first and joined once, so a deep node's path
    // costs its length rather than its length times its depth.
    std::vector<const QString *> names;
    qsizetype length = 0;
    if (!name.isEmpty() && name != u'/') {
        names.push_back(&name);
        length = name.size();
    }
    // Ancestors named / are skipped, since the join writes the separators. For a in home under the
    // root, length is 1 + 5 = 6, and one more for the leading slash reserves the 7 characters of
    // /home/a.
    for (const Node *a = parent.get(); a && !names.empty(); a = a->parent.get()) {
        if (a->name != u'/') {
            names.push_back(&a->name);
            length += a->name.size() + 1;
        }
    }
    if (names.empty())
        return u"/"_s;
    QString p;
    p.reserve(length + 1);
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        p += u'/';
        p += **it;
    }
    return p;
}

bool Node::binaryOpCompat(const Node &) const
{
    return false;
}

std::pair<NodeList, NodePtr> Node::getSelectionAndDestination()
{
    return vfsEnv().selectionAndDestination();
}

void Node::startMonitor(int)
{
}

void Node::mkdir(const QString &)
{
}

std::optional<qint64> Node::fsFree()
{
    return std::nullopt;
}

std::optional<PreviewData> Node::preview()
{
    return std::nullopt;
}

void Node::setChildren(NodeList list)
{
    {
        std::lock_guard lock(childrenMutex());
        // The swap keeps the locked part short: freeing a large list here would hold up other
        // nodes sharing this mutex.
        children_.swap(list);
    }
    // the old list is released here, outside the lock
}

NodeList Node::takeChildren()
{
    std::lock_guard lock(childrenMutex());
    return std::exchange(children_, {});
}

// Only the first node met of a class is asked for its labels, so nodes of one class are expected
// to offer the same ones. An empty selection, or one whose first row has no node, gives no actions
// and a null node.
CommonActions commonActions(qsizetype count, const std::function<const NodePtr &(qsizetype)> &nodeAt)
{
    CommonActions out;
    if (count <= 0 || !nodeAt(0))
        return out;
    const NodePtr &first = nodeAt(0);
    // Intersecting with a class is idempotent, so the result is the triples
    // of the node at the last change of class, kept where every class met
    // offers the label. Each class is looked at once, which keeps a large
    // mixed folder cheap.
    std::vector<const std::type_info *> classes{&typeid(*first)};
    // Bare pointers: the selection must keep its nodes alive until this returns.
    std::vector<const Node *> representatives{first.get()};
    qsizetype lastAt = 0;
    const std::type_info *cls = classes.front();
    for (qsizetype i = 1; i < count; ++i) {
        const Node *n = nodeAt(i).get();
        if (!n)
            continue;
        const std::type_info &t = typeid(*n);
        if (&t == cls || t == *cls)
            continue;
        cls = &t;
        // Moves on even for a class met before: for classes A, B, A, lastAt ends at 2 while
        // representatives holds nodes 0 and 1.
        lastAt = i;
        if (std::none_of(classes.begin(), classes.end(), [cls](const std::type_info *t) { return *t == *cls; })) {
            classes.push_back(cls);
            representatives.push_back(n);
        }
    }
    NodePtr last = nodeAt(lastAt);
    // Order and callbacks come from last. If it offers Delete, Copy and another class offers Copy,
    // Move, Delete, the result is Delete, Copy.
    for (const Action &a : last->actionButtonCallbacks) {
        const bool everywhere = std::all_of(representatives.begin(), representatives.end(), [&a](const Node *r) {
            const auto &acts = r->actionButtonCallbacks;
            return std::any_of(acts.begin(), acts.end(), [&a](const Action &b) { return b.label == a.label; });
        });
        if (everywhere)
            out.actions.push_back(a);
    }
    out.node = std::move(last);
    return out;
}

// ---------------------------------------------------------------- pictures

namespace guithread {

namespace {

// Values let go of off the GUI thread, freed there a slice at a time.
struct HandedOver
{
    std::mutex lock;
    std::vector<std::shared_ptr<void>> values;
    // True from the first hand-over until drain empties the queue, also while drain waits for a
    // listing, so no second drain is scheduled meanwhile.
    bool posted = false;
};

HandedOver &handedOver()
{
    // Never destroyed: workers may hand values over while the process ends.
    static auto *h = new HandedOver;
    return *h;
}


void drain()
{
    // A listing or its rows under way go first: freeing thousands of
    // pictures at once would hold the window up.
    if (vfs_asyncJobs::JobManager::instance().pendingAtOrAbove(vfs_asyncJobs::Priority::RowPlan) > 0) {
        QTimer::singleShot(50, QCoreApplication::instance(), drain);
        return;
    }
    constexpr size_t kSlice = 256;
    // Declared outside the locked block, so the values are freed after the lock is gone and
    // workers can go on handing over.
    std::vector<std::shared_ptr<void>> slice;
    bool more = false;
    {
        HandedOver &h = handedOver();
        std::lock_guard l(h.lock);
        const size_t n = std::min(kSlice, h.values.size());
        // Taken from the back, so the rest needs no shifting: 600 values go in slices of 256, 256
        // and 88.
        slice.assign(std::make_move_iterator(h.values.end() - qsizetype(n)), std::make_move_iterator(h.values.end()));
        h.values.resize(h.values.size() - n);
        more = !h.values.empty();
        // Changed under the lock that guards the push: a value added just after the queue runs
        // empty sees false and schedules a new drain.
        h.posted = more;
        if (!more)
            h.values.shrink_to_fit();
    }
    slice.clear();
    // A zero timer returns to the event loop between slices, so input and painting get their turn.
    if (more)
        QTimer::singleShot(0, QCoreApplication::instance(), drain);
}

} // namespace

bool checksOn()
{
#ifndef QT_NO_DEBUG
    return true;
#else
    static const bool on = qEnvironmentVariableIsSet("OW_CHECKS");
    return on;
#endif
}

bool here()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void check(const char *what)
{
    if (!here() && checksOn())
        qFatal("%s off the GUI thread", what);
}

void freeThere(std::shared_ptr<void> value)
{
    if (here()) {
        value.reset();
        return;
    }
    HandedOver &h = handedOver();
    bool post = false;
    {
        std::lock_guard l(h.lock);
        h.values.push_back(std::move(value));
        // exchange gives the old value, so only the hand-over that turns posted from false to true
        // schedules a drain.
        post = !std::exchange(h.posted, true);
    }
    if (post)
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, drain, Qt::QueuedConnection);
}

int waiting()
{
    HandedOver &h = handedOver();
    // A slice that drain has already taken out is no longer counted.
    std::lock_guard l(h.lock);
    return int(h.values.size());
}

} // namespace guithread
