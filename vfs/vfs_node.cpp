#include "vfs/vfs_node.h"

#include "vfs/vfs_env.h"

#include <algorithm>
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
    if (aInt && bInt)
        return std::get<qint64>(a) < std::get<qint64>(b);
    const double x = aInt ? double(std::get<qint64>(a)) : std::get<double>(a);
    const double y = bInt ? double(std::get<qint64>(b)) : std::get<double>(b);
    return x < y;
}

Node::Node(NodePtr parent_, const QString &name_)
    : parent(std::move(parent_))
    , name(name_)
    , name_low(name_.toLower())
{
    ++g_liveNodes;
}

Node::~Node()
{
    --g_liveNodes;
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
    std::lock_guard lock(childrenMutex_);
    return children_;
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
        std::lock_guard lock(childrenMutex_);
        children_.swap(list);
    }
    // the old list is released here, outside the lock
}

NodeList Node::takeChildren()
{
    std::lock_guard lock(childrenMutex_);
    return std::exchange(children_, {});
}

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
    std::vector<const Node *> representatives{first.get()};
    NodePtr last = first;
    const std::type_info *cls = classes.front();
    for (qsizetype i = 1; i < count; ++i) {
        const NodePtr &n = nodeAt(i);
        if (!n || typeid(*n) == *cls)
            continue;
        cls = &typeid(*n);
        last = n;
        if (std::none_of(classes.begin(), classes.end(), [cls](const std::type_info *t) { return *t == *cls; })) {
            classes.push_back(cls);
            representatives.push_back(n.get());
        }
    }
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
