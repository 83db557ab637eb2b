#include "vfs/vfs_node.h"

#include "app/Kw.h"
#include "app/Kw_Ostrel.h"
#include "app/Kw_Refresh.h"
#include "icons/Kw_IconFactory.h"
#include "panel/Kw_Panel.h"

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
    if (Kw::d && Kw::d->iconFactory)
        return Kw::d->iconFactory->getFolderIcon();
    return {};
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
    emitRefreshSig();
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
    QString p = (name.isEmpty() || name == u'/') ? QString() : name;
    for (const Node *a = parent.get(); a; a = a->parent.get()) {
        if (!p.isEmpty() && a->name != u'/')
            p = a->name + u'/' + p;
    }
    return u'/' + p;
}

bool Node::binaryOpCompat(const Node &) const
{
    return false;
}

std::pair<NodeList, NodePtr> Node::getSelectionAndDestination()
{
    if (Kw::d && Kw::d->lp)
        return Kw::d->lp->getSelectionAndDestination();
    return {};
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
