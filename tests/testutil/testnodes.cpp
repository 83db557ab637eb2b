#include "testutil/testnodes.h"

#include "app/Kw_Refresh.h"

#include <thread>
#include <utility>

TestFolder::TestFolder(NodePtr parent_, const QString &name_, Factory make_)
    : Node(std::move(parent_), name_)
    , make(std::move(make_))
{
}

void TestFolder::startGetChildren()
{
    ++listings;
    childrenReady = false;
    if (mode == Mode::Immediate)
        complete();
}

void TestFolder::startListing(ListingDone done)
{
    ++listings;
    childrenReady = false;
    pending_ = std::move(done);
    if (mode == Mode::Immediate)
        complete();
}

void TestFolder::complete()
{
    if (ListingDone done = std::exchange(pending_, nullptr)) {
        done(make ? make(shared_from_this()) : NodeList(), 0);
        return;
    }
    // The children are made when the listing is taken: made here and kept,
    // they would hold this folder while it holds them, and a listing nobody
    // takes would never be freed.
    published_ = true;
    childrenReady = true;
    emitRefreshSig();
}

void TestFolder::completeFromThread()
{
    std::thread t([this] { complete(); });
    t.join();
}

NodeList TestFolder::children(bool)
{
    if (!published_.exchange(false) || !make)
        return {};
    return make(shared_from_this());
}

NodePtr TestFolder::childByName(const QString &wanted)
{
    if (!make)
        return nullptr;
    for (const NodePtr &c : make(shared_from_this()))
        if (c->name == wanted)
            return c;
    return nullptr;
}

TestFolder::Factory leaves(const QStringList &names)
{
    return [names](const NodePtr &self) {
        NodeList list;
        for (const QString &n : names)
            list.push_back(std::make_shared<TestLeaf>(self, n));
        return list;
    };
}
