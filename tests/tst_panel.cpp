// Panel listing and refresh: rows and columns from a folder's children,
// row order, icon size, status line, completion from another thread, the
// refresh lock, path lookup and the find mark.
#include "testutil/testapp.h"
#include "testutil/testnodes.h"

#include "app/Kw_Refresh.h"
#include "panel/Kw_ActionButtons.h"
#include "panel/Kw_Panel.h"
#include "panel/Kw_PanelModel.h"
#include "util/utils.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractItemModelTester>
#include "panel/Kw_ListView.h"

using namespace Qt::StringLiterals;

namespace {

// A node with the given columns.
NodePtr withMeta(const NodePtr &parent, const QString &name, std::vector<Meta> meta, bool leaf = true)
{
    // The two pointer types differ, so both arms are converted to NodePtr to give the conditional
    // one type.
    NodePtr n = leaf ? NodePtr(std::make_shared<TestLeaf>(parent, name))
                     : NodePtr(std::make_shared<TestFolder>(parent, name));
    // The order of the entries matters: a panel matches them to its columns by position, entry 0
    // to column 1 and so on, since column 0 is the Name.
    n->meta = std::move(meta);
    return n;
}

// Read through the view's own model, so the names come in the order shown and a placeholder such
// as "Loading..." counts as a row.
QStringList rowNames(ListView *t)
{
    QStringList names;
    for (int i = 0; i < t->model()->rowCount(); ++i)
        names << t->model()->index(i, 0).data().toString();
    return names;
}

QStringList headerLabels(ListView *t)
{
    QStringList labels;
    for (int i = 0; i < t->model()->columnCount(); ++i)
        labels << t->model()->headerData(i, Qt::Horizontal).toString();
    return labels;
}

// The row whose Name reads `name`, or -1.
int rowOf(ListView *t, const QString &name)
{
    return rowNames(t).indexOf(name);
}

// A cell without a value reads as an empty string, so a test that expects one should first make
// sure that it has the right row.
QString cell(ListView *t, int row, int column)
{
    return t->model()->index(row, column).data().toString();
}

// Gives 0 when the model sets no alignment, so the default shows as a missing AlignRight bit.
int alignment(ListView *t, int row, int column)
{
    return t->model()->index(row, column).data(Qt::TextAlignmentRole).toInt();
}

} // namespace

// The tests share the application's two panels through Kw::d, so what one test leaves in them is
// what the next one finds, apart from what init() resets.
class TestPanel : public QObject
{
    Q_OBJECT

    Panel *lp() { return Kw::d->lp; }
    Panel *rp() { return Kw::d->rp; }

    // A folder below the left panel's root, shown in the left panel.
    std::shared_ptr<TestFolder> show(TestFolder::Factory make, Panel *p = nullptr)
    {
        // Unless its mode is changed, a TestFolder lists at once, so the rows are there when this
        // returns. Callers keep the returned folder to count its listings or to set its changed
        // flag. A test that needs a deferred listing has to build the folder itself, since the
        // mode must be set before setPath().
        p = p ? p : lp();
        auto f = std::make_shared<TestFolder>(p->root(), u"t"_s, std::move(make));
        p->setPath(f);
        return f;
    }

private Q_SLOTS:
    // Every change of either panel's rows is checked by the model tester.
    void initTestCase()
    {
        // The testers belong to the test object and so watch both models through all the tests. In
        // QtTest mode a broken model rule fails the test that is running.
        for (Panel *p : {Kw::d->lp, Kw::d->rp})
            new QAbstractItemModelTester(p->model(), QAbstractItemModelTester::FailureReportingMode::QtTest, this);
    }

    // Runs before each test and each data row. The sort column is reset as well, because row order
    // and the refresh lock both depend on it.
    void init()
    {
        lp()->setPathByString(u"/"_s);
        rp()->setPathByString(u"/"_s);
        lp()->view()->sortByColumn(0, Qt::AscendingOrder);
    }

    void topLevel()
    {
        QCOMPARE(rowNames(lp()->view()), (QStringList{u"Files"_s, u"Trash"_s}));
        QCOMPARE(headerLabels(lp()->view()), QStringList{u"Name"_s});
        // The root reports no free space: counts only.
        QCOMPARE(lp()->statusLine()->text(), u"0/2"_s);
    }

    void columnsComeFromTheFirstLongestMeta()
    {
        show([](const NodePtr &self) {
            return NodeList{
                withMeta(self, u"short"_s, {{u"Size"_s, u"1 B"_s, qint64(1)}}),
                withMeta(self, u"first"_s,
                         {{u"Size"_s, u"2 B"_s, qint64(2)}, {u"Time"_s, u"t2"_s, 2.0}, {u"Type"_s, u"txt"_s, u"txt"_s}}),
                // Equally long but later: does not become the master.
                withMeta(self, u"later"_s,
                         {{u"Size"_s, u"3 B"_s, qint64(3)}, {u"Other"_s, u"o"_s, u"o"_s}, {u"Type"_s, u"x"_s, u"x"_s}}),
            };
        });
        ListView *t = lp()->view();
        // The entry with one column comes first but is too short, so the first of the two with
        // three columns sets the headers.
        QCOMPARE(headerLabels(t), (QStringList{u"Name"_s, u"Size"_s, u"Time"_s, u"Type"_s}));
        // The rows are sorted by name, so their place in the list above says nothing about their
        // place in the view.
        const int later = rowOf(t, u"later"_s);
        QVERIFY(later >= 0);
        // Matched by position: the mismatching label leaves its cell empty,
        // the cell after it still fills its column.
        QCOMPARE(cell(t, later, 1), u"3 B"_s);
        QCOMPARE(cell(t, later, 2), QString());
        QCOMPARE(cell(t, later, 3), u"x"_s);
        // Whole numbers are right-aligned, other kinds keep the default.
        QCOMPARE(alignment(t, later, 1), int(Qt::AlignRight | Qt::AlignVCenter));
        const int first = rowOf(t, u"first"_s);
        QCOMPARE(alignment(t, first, 2) & Qt::AlignRight, 0);
        QCOMPARE(alignment(t, first, 3) & Qt::AlignRight, 0);
        const int shortRow = rowOf(t, u"short"_s);
        QCOMPARE(cell(t, shortRow, 2), QString());
    }

    void nameOrderPutsFoldersFirst()
    {
        show([](const NodePtr &self) {
            return NodeList{
                std::make_shared<TestLeaf>(self, u"b.txt"_s),
                std::make_shared<TestFolder>(self, u"Zeta"_s),
                std::make_shared<TestLeaf>(self, u"A.txt"_s),
                std::make_shared<TestFolder>(self, u"alpha"_s),
                std::make_shared<TestLeaf>(self, u"_x"_s),
            };
        });
        ListView *t = lp()->view();
        // Case is ignored: by plain character codes Zeta would come before alpha, and A.txt before
        // _x.
        QCOMPARE(rowNames(t), (QStringList{u"alpha"_s, u"Zeta"_s, u"_x"_s, u"A.txt"_s, u"b.txt"_s}));
        t->sortByColumn(0, Qt::DescendingOrder);
        // Descending is the exact mirror, so folders come last here.
        QCOMPARE(rowNames(t), (QStringList{u"b.txt"_s, u"A.txt"_s, u"_x"_s, u"Zeta"_s, u"alpha"_s}));
        // Sorting by Name does not lock.
        QVERIFY(!lp()->refreshLocked());
    }

    void otherColumnOrder()
    {
        // In each column entry the second item is the text shown and the third the value sorted
        // by. As texts "10" would come before "2"; by value the order is 2, 2.5, 10.
        show([](const NodePtr &self) {
            return NodeList{
                withMeta(self, u"text"_s, {{u"V"_s, u"b"_s, u"b"_s}}),
                withMeta(self, u"big"_s, {{u"V"_s, u"10"_s, qint64(10)}}),
                withMeta(self, u"real"_s, {{u"V"_s, u"2.5"_s, 2.5}}),
                withMeta(self, u"none"_s, {}),
                withMeta(self, u"small"_s, {{u"V"_s, u"2"_s, qint64(2)}}),
                withMeta(self, u"atext"_s, {{u"V"_s, u"a"_s, u"a"_s}}),
                withMeta(self, u"folder0"_s, {{u"V"_s, u"-"_s, qint64(0)}}, false),
            };
        });
        // With free space 0 the status line holds counts only. A nonzero value is needed to get
        // the longer form that ends in the lock mark.
        lp()->setStatus(0, 7, 0, 1024);
        QVERIFY(lp()->statusLine()->text().endsWith(u"(U)"_s));
        ListView *t = lp()->view();
        t->sortByColumn(1, Qt::AscendingOrder);
        // Numbers by value (whole and real together), then texts; a folder
        // sorts by its value, not first; a row without a value goes last.
        QCOMPARE(rowNames(t),
                 (QStringList{u"folder0"_s, u"small"_s, u"real"_s, u"big"_s, u"atext"_s, u"text"_s, u"none"_s}));
        // Sorting by a column other than Name locks the refresh, and the status line follows
        // without another setStatus() call.
        QVERIFY(lp()->refreshLocked());
        QVERIFY(lp()->statusLine()->text().endsWith(u"(L)"_s));
        t->sortByColumn(1, Qt::DescendingOrder);
        QCOMPARE(rowNames(t),
                 (QStringList{u"none"_s, u"text"_s, u"atext"_s, u"big"_s, u"real"_s, u"small"_s, u"folder0"_s}));
        t->sortByColumn(0, Qt::AscendingOrder);
    }

    void iconSize_data()
    {
        QTest::addColumn<int>("big");
        QTest::addColumn<int>("small");
        QTest::addColumn<bool>("large");
        // Large icons need strictly more big leaves than plain ones: 3 against 2 is enough, 2
        // against 2 is not, and neither is an empty folder.
        QTest::newRow("more-thumbnails") << 3 << 2 << true;
        QTest::newRow("equal-keeps-default") << 2 << 2 << false;
        QTest::newRow("fewer") << 1 << 2 << false;
        QTest::newRow("empty") << 0 << 0 << false;
    }
    void iconSize()
    {
        QFETCH(int, big);
        QFETCH(int, small);
        QFETCH(bool, large);
        // The folder keeps this factory and may run it again on a later listing, so the counts are
        // captured by value.
        show([=](const NodePtr &self) {
            NodeList list;
            for (int i = 0; i < big; ++i)
                list.push_back(std::make_shared<TestBigLeaf>(self, u"p%1.jpg"_s.arg(i)));
            for (int i = 0; i < small; ++i)
                list.push_back(std::make_shared<TestLeaf>(self, u"f%1"_s.arg(i)));
            return list;
        });
        QCOMPARE(lp()->view()->iconSize(), large ? QSize(40, 40) : lp()->defaultIconSize());
    }

    void statusLine()
    {
        auto f = std::make_shared<TestFolder>(lp()->root(), u"empty"_s);
        // The qint64 comes first so that the whole product is computed in 64 bits; 20 * 1024 *
        // 1024 * 1024 does not fit an int.
        f->free = qint64(20) * 1024 * 1024 * 1024;
        lp()->setPath(f);
        QCOMPARE(rowNames(lp()->view()), QStringList());
        QCOMPARE(headerLabels(lp()->view()), QStringList{u"Name"_s});
        QCOMPARE(lp()->statusLine()->text(), u"0/0 = 0 B   Free: 20.00 GB (U)"_s);
        lp()->setStatus(3, 120, 1572864, f->free);
        // Sizes are counted in steps of 1024: 1572864 / 1048576 = 1.50 MB.
        QCOMPARE(lp()->statusLine()->text(), u"3/120 = 1.50 MB   Free: 20.00 GB (U)"_s);
        f->free = 0;
        lp()->setStatus(3, 120, 1572864, f->free);
        // Without free space the size and the lock mark go too, not just the "Free:" part.
        QCOMPARE(lp()->statusLine()->text(), u"3/120"_s);
    }

    void emptyFolderKeepsTheActionBar()
    {
        auto withAction = [](const NodePtr &self) {
            NodePtr n = std::make_shared<TestLeaf>(self, u"f"_s);
            // The callback stays empty because the button is never pressed here.
            n->actionButtonCallbacks.push_back({u"Frob"_s, false, {}});
            return NodeList{n};
        };
        show(withAction);
        QCOMPARE(Kw::d->ab->buttons.size(), 1);
        QCOMPARE(Kw::d->ab->buttons.first()->text(), u"Frob"_s);
        // An empty folder has no node that could supply buttons, so the one from the folder before
        // has to remain.
        show({});
        QCOMPARE(Kw::d->ab->buttons.size(), 1);
    }

    void listingCompletesFromAnotherThread()
    {
        auto f = std::make_shared<TestFolder>(lp()->root(), u"slow"_s, leaves({u"a"_s, u"b"_s}));
        f->mode = TestFolder::Mode::Deferred;
        lp()->setPath(f);
        // Path entry and placeholder change at once, before the listing is done.
        QCOMPARE(rowNames(lp()->view()), QStringList{u"Loading..."_s});
        QCOMPARE(lp()->pathEntry()->text(), u"/slow"_s);
        QVERIFY(lp()->waitingForChildren());
        f->completeFromThread();
        // Not shown before the queued refresh reaches the main thread.
        QCOMPARE(rowNames(lp()->view()), QStringList{u"Loading..."_s});
        // QTRY_COMPARE runs the event loop while it waits, which lets the queued refresh through.
        // The plain comparison before it must therefore come first, with no event processing in
        // between.
        QTRY_COMPARE(rowNames(lp()->view()), (QStringList{u"a"_s, u"b"_s}));
        QVERIFY(!lp()->waitingForChildren());
        QVERIFY(!f->childrenReady);
    }

    void listingOfAFolderLeftIsIgnored()
    {
        auto slow = std::make_shared<TestFolder>(lp()->root(), u"slow"_s, leaves({u"stale"_s}));
        slow->mode = TestFolder::Mode::Deferred;
        lp()->setPath(slow);
        show(leaves({u"fresh"_s}));
        slow->completeFromThread();
        // Gives a queued refresh its chance to run. Without this the check below could pass while
        // the stale rows were still on their way.
        QCoreApplication::processEvents();
        QCOMPARE(rowNames(lp()->view()), QStringList{u"fresh"_s});
    }

    void changeWhileLockedWaitsForTheUnlock()
    {
        auto f = show(leaves({u"a"_s}));
        QCOMPARE(f->listings, 1);
        lp()->lockRefresh();
        f->changed = true;
        emitRefreshSig();
        // The signal does nothing while the lock is held, and the changed flag stays set, so the
        // change is kept for later.
        QCOMPARE(f->listings, 1);
        QVERIFY(f->changed);
        lp()->unlockRefresh();
        QCOMPARE(f->listings, 1); // unlocking alone does not re-list
        emitRefreshSig();
        // The flag kept through the lock causes this second listing, which then clears it.
        QCOMPARE(f->listings, 2);
        QVERIFY(!f->changed);
    }

    void changeIsNotLookedAtWhileWaiting()
    {
        auto f = std::make_shared<TestFolder>(lp()->root(), u"slow"_s, leaves({u"a"_s}));
        f->mode = TestFolder::Mode::Deferred;
        lp()->setPath(f);
        f->changed = true;
        emitRefreshSig();
        // The one listing is the one setPath() began. The change must not start another while that
        // is still unfinished.
        QCOMPARE(f->listings, 1);
        // Completed on the main thread, so the rows are there directly and no event loop is
        // needed.
        f->complete();
        QCOMPARE(rowNames(lp()->view()), QStringList{u"a"_s});
    }

    void refreshKeepsRowsAndHistories()
    {
        auto f = std::make_shared<TestFolder>(lp()->root(), u"r"_s, leaves({u"a"_s}));
        lp()->setPath(f);
        const QStringList back = lp()->backHistory();
        const QStringList history = Kw::d->history;
        // Set only after setPath(), so that the first listing is immediate and just the refresh is
        // left pending.
        f->mode = TestFolder::Mode::Deferred;
        lp()->refreshCd();
        // The old rows stay until the new listing replaces them.
        QCOMPARE(rowNames(lp()->view()), QStringList{u"a"_s});
        // Refreshing is not a visit: neither the panel's own history nor the shared one may gain
        // an entry.
        QCOMPARE(lp()->backHistory(), back);
        QCOMPARE(Kw::d->history, history);
        f->complete();
        QCOMPARE(rowNames(lp()->view()), QStringList{u"a"_s});
    }

    void setPathByString_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("bestEffort");
        QTest::addColumn<QString>("expected"); // empty: unset and no change
        QTest::newRow("root") << u"/"_s << true << u"/"_s;
        QTest::newRow("empty-is-root") << QString() << true << u"/"_s;
        QTest::newRow("trailing-slashes") << u"/a/b//"_s << true << u"/a/b"_s;
        // The lookup finds /a but no x in it, so best effort settles for /a. The next row shows
        // the strict form, which returns null and leaves the panel where it was.
        QTest::newRow("deepest-existing") << u"/a/x/y"_s << true << u"/a"_s;
        QTest::newRow("missing-without-best-effort") << u"/a/x"_s << false << QString();
        QTest::newRow("case-matters") << u"/A"_s << false << QString();
    }
    void setPathByString()
    {
        QFETCH(QString, path);
        QFETCH(bool, bestEffort);
        QFETCH(QString, expected);
        const NodePtr ownRoot = lp()->root();
        // A tree /a/b of test folders under a fresh root.
        auto root = std::make_shared<TestFolder>(nullptr, u"/"_s, [](const NodePtr &self) {
            // Each factory receives its own folder and hands it on as the parent, so the innermost
            // node's path reads /a/b.
            return NodeList{std::make_shared<TestFolder>(self, u"a"_s, [](const NodePtr &a) {
                return NodeList{std::make_shared<TestFolder>(a, u"b"_s)};
            })};
        });
        lp()->setPath(root);
        const QStringList back = lp()->backHistory();
        NodePtr found = lp()->setPathByString(path, bestEffort);
        if (expected.isEmpty()) {
            QVERIFY(!found);
            QCOMPARE(lp()->cd(), NodePtr(root));
            QCOMPARE(lp()->backHistory(), back);
        } else {
            QVERIFY(found);
            QCOMPARE(found->path(), expected);
            QCOMPARE(lp()->cd(), found);
            QCOMPARE(lp()->pathEntry()->text(), expected);
            // The newest entry is at the front. The root rows are left out, as the panel already
            // stands on the root before the call.
            if (found != NodePtr(root))
                QCOMPARE(lp()->backHistory().first(), expected);
        }
        NodePtr searched = lp()->setPathByString(u"/a/b"_s, false, false, true);
        QVERIFY(searched);
        // The last argument asks for the node without going there. Nodes are compared by pointer:
        // in the trailing-slashes row the panel already stands at /a/b, and the lookup still has
        // to return a different object.
        QVERIFY(lp()->cd() != searched);
        // Later lookups start from the panel's root, so the real tree has to be put back in place
        // of this one.
        lp()->setPath(ownRoot);
    }

    void findMarkWaitsForTheListingThatHoldsIt()
    {
        auto f = std::make_shared<TestFolder>(lp()->root(), u"m"_s, leaves({u"a"_s, u"b"_s}));
        lp()->setFindMark(u"/m/c"_s);
        lp()->setPath(f);
        QVERIFY(lp()->findMark());
        // The same folder gets a new factory, so refreshCd() lists it again, now with the marked
        // c. The mark is then used up and its row becomes the current one.
        f->make = leaves({u"a"_s, u"b"_s, u"c"_s});
        lp()->refreshCd();
        QVERIFY(!lp()->findMark());
        // The current index may lie in another column, so the name is read from column 0 of its
        // row.
        QCOMPARE(lp()->view()->currentIndex().siblingAtColumn(0).data().toString(), u"c"_s);
    }

    void nameColumnWidth()
    {
        lp()->view()->resize(600, 300);
        show([](const NodePtr &self) {
            return NodeList{withMeta(self, u"x"_s,
                                     {{u"Size"_s, u"1 B"_s, qint64(1)},
                                      {u"Time"_s, u"t"_s, 1.0},
                                      {u"Type"_s, u"txt"_s, u"txt"_s},
                                      {u"Flags"_s, u"rw- "_s, u"rw- "_s}})};
        });
        QHeaderView *h = lp()->view()->header();
        QCOMPARE(h->sectionResizeMode(0), QHeaderView::Interactive);
        // Only the first two columns after Name are taken off, and Name gets 96% of the rest, cut
        // to a whole number. With a viewport of 600 and columns of 100 and 80, room is 420 and
        // Name 403.
        const int room = lp()->view()->viewport()->width() - h->sectionSize(1) - h->sectionSize(2);
        QCOMPARE(h->sectionSize(0), int(room * 0.96));
        // Name and the four metadata columns: the last two are not allowed for in the width above,
        // but must not be hidden for that.
        for (int c = 0; c < 5; ++c)
            QVERIFY(!lp()->view()->isColumnHidden(c));
    }

    void nodesAreReleasedAfterVisits()
    {
        // Walk down a chain of folders and back up many times, as a user
        // does; nothing a panel left may stay alive.
        lp()->setPathByString(u"/"_s);
        rp()->setPathByString(u"/"_s);
        // Objects waiting for deleteLater() may still hold nodes. They are cleared first, or they
        // would raise the baseline and the final count could not match it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const int baseline = Node::liveCount();
        const NodePtr rightRoot = rp()->root();
        // The lambda calls itself through the std::function, which it holds by reference, so deep
        // must outlive any listing of these folders. The tree has no bottom, but a level is made
        // only when its folder is listed.
        std::function<NodeList(const NodePtr &)> deep = [&deep](const NodePtr &self) {
            NodeList list;
            for (int i = 0; i < 5; ++i)
                list.push_back(std::make_shared<TestFolder>(self, u"d%1"_s.arg(i), deep));
            list.push_back(std::make_shared<TestLeaf>(self, u"file"_s));
            return list;
        };
        for (int round = 0; round < 20; ++round) {
            auto top = std::make_shared<TestFolder>(lp()->root(), u"top%1"_s.arg(round), deep);
            lp()->setPath(top);
            for (int depth = 0; depth < 6; ++depth) {
                // Depths 0 to 5 pick rows 0, 1, 2, 3, 4 and 0. Folders sort first, so these are d0
                // to d4 and the leaf in row 5 is never entered. This relies on the Name order set
                // in init().
                const NodePtr row = lp()->model()->nodeAt(lp()->model()->index(depth % 5, 0));
                QVERIFY(row);
                lp()->setPath(row);
                rp()->setPath(lp()->cd()); // the other panel shares a node too
            }
            while (lp()->cd()->parent)
                lp()->setPath(lp()->cd()->parent);
            // The right panel still stands on the deepest folder and would keep it alive.
            rp()->setPath(rightRoot);
        }
        lp()->setPathByString(u"/"_s);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // What the panels gave up is freed on workers, a moment later.
        QTRY_COMPARE(Node::liveCount(), baseline);
    }
};

OW_APP_TEST_MAIN(TestPanel)
#include "tst_panel.moc"
