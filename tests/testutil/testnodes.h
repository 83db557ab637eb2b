#pragma once
// Small node classes whose children, columns and timing a test controls.

#include "vfs/vfs_node.h"

#include <atomic>
#include <functional>

class TestFolder : public Node
{
public:
    // Builds a fresh list of children for a listing of `self`.
    using Factory = std::function<NodeList(const NodePtr &self)>;

    TestFolder(NodePtr parent, const QString &name, Factory make = {});

    // Immediate: the listing completes at once on the calling thread.
    // Deferred: it completes only when complete() is called.
    enum class Mode { Immediate, Deferred };
    Mode mode = Mode::Immediate;
    int listings = 0;
    std::optional<qint64> free;

    void startGetChildren() override;
    // A panel's listing: at once, or when complete() is called.
    void startListing(ListingDone done) override;
    NodeList children(bool async = true) override;
    NodePtr childByName(const QString &name) override;
    std::optional<qint64> fsFree() override { return free; }

    // Hands a listing a panel started over, from this thread; else
    // publishes one and emits the refresh signal.
    void complete();
    // The same, from a new thread; waits for that thread to end.
    void completeFromThread();

    Factory make;

private:
    std::atomic<bool> published_{false};  // a listing is ready and not yet taken
    ListingDone pending_;                  // a panel's listing not yet handed over
};

class TestLeaf : public Node
{
public:
    using Node::Node;
    bool leaf() const override { return true; }
};

// A leaf that pretends to have a thumbnail.
class TestBigLeaf : public TestLeaf
{
public:
    using TestLeaf::TestLeaf;
    QIcon icon() override
    {
        bigIcon = true;
        return {};
    }
};

// A node with given columns, for the rules of columns and order.
class MetaNode : public Node
{
public:
    MetaNode(const QString &name, std::vector<Meta> m, bool isLeaf)
        : Node(nullptr, name)
        , isLeaf_(isLeaf)
    {
        meta = std::move(m);
    }
    bool leaf() const override { return isLeaf_; }
    bool isLeaf_;
};

// A factory of leaves with the given names and no columns.
TestFolder::Factory leaves(const QStringList &names);
