// Panel rows of a real folder: cells read from the nodes, alignment, icons,
// the Name order, and the old rows of a re-listing let go of their nodes.
#include "testutil/testapp.h"
#include "testutil/testdir.h"
#include "testutil/testnodes.h"

#include "panel/Kw_Panel.h"
#include "panel/Kw_PanelModel.h"
#include "vfs/vfs_asyncJobs.h"
#include "vfs/vfs_fs.h"

#include <QFile>
#include <QHeaderView>
#include <QAbstractItemModelTester>
#include "panel/Kw_ListView.h"

#include <thread>

using namespace Qt::StringLiterals;

namespace {

// A folder node whose children are given.
class FixedFolder : public Node
{
public:
    explicit FixedFolder(NodeList kids)
        : Node(nullptr, u"fixed"_s)
    {
        setChildren(std::move(kids));
    }
};

void waitShown(Panel *p)
{
    QTRY_VERIFY(!p->waitingForChildren());
}

qint64 residentKiB()
{
    QFile f(u"/proc/self/status"_s);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

QStringList column(ListView *t, int c)
{
    QStringList l;
    for (int i = 0; i < t->model()->rowCount(); ++i)
        l << t->model()->index(i, c).data().toString();
    return l;
}

} // namespace

class TestPanelRows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Every change of either panel's rows is checked by the model tester.
    void initTestCase()
    {
        for (Panel *p : {Kw::d->lp, Kw::d->rp})
            new QAbstractItemModelTester(p->model(), QAbstractItemModelTester::FailureReportingMode::QtTest, this);
    }

    void cellsMatchedByPosition()
    {
        Panel *p = Kw::d->lp;
        auto node = [](const QString &n, std::vector<Meta> m, bool leaf = true) {
            return std::make_shared<MetaNode>(n, std::move(m), leaf);
        };
        const NodeList kids{
            node(u"b"_s, {{u"Size"_s, u"1 B"_s, qint64(1)}, {u"Time"_s, u"t1"_s, 1.5}}),
            node(u"a"_s, {{u"Size"_s, u"2 B"_s, qint64(2)}, {u"Time"_s, u"t2"_s, 2.5}, {u"Type"_s, u"x"_s, u"x"_s}}),
            // Another label at position 1: that cell stays empty, the later
            // cell still fills its place.
            node(u"C"_s, {{u"Other"_s, u"o"_s, u"o"_s}, {u"Time"_s, u"t3"_s, 3.5}}),
            node(u"dir"_s, {}, false),
        };
        p->setPath(std::make_shared<FixedFolder>(kids));
        waitShown(p);
        ListView *t = p->view();
        QAbstractItemModel *m = t->model();
        QCOMPARE(m->headerData(0, Qt::Horizontal).toString(), u"Name"_s);
        QCOMPARE(m->columnCount(), 4);
        QCOMPARE(m->headerData(3, Qt::Horizontal).toString(), u"Type"_s);
        // Folders first, then by lower-case name.
        QCOMPARE(column(t, 0), (QStringList{u"dir"_s, u"a"_s, u"b"_s, u"C"_s}));
        QCOMPARE(column(t, 1), (QStringList{u""_s, u"2 B"_s, u"1 B"_s, u""_s}));
        QCOMPARE(column(t, 2), (QStringList{u""_s, u"t2"_s, u"t1"_s, u"t3"_s}));
        QCOMPARE(column(t, 3), (QStringList{u""_s, u"x"_s, u""_s, u""_s}));
        const QModelIndex a = m->index(1, 0);
        QCOMPARE(a.siblingAtColumn(1).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
        QCOMPARE(a.siblingAtColumn(2).data(Qt::TextAlignmentRole).toInt(), 0);
        QVERIFY(!a.data(Qt::DecorationRole).value<QIcon>().isNull());
        QCOMPARE(p->model()->nodeAt(a), kids[1]);
        QCOMPARE(p->consistencyProblem(), QString());

        // Sorting by Time: numbers by value, rows without a value last;
        // descending Name puts files first. A row followed across the sort
        // stays on its node.
        const QPersistentModelIndex followed(a);
        t->sortByColumn(2, Qt::AscendingOrder);
        QCOMPARE(column(t, 0), (QStringList{u"b"_s, u"a"_s, u"C"_s, u"dir"_s}));
        QCOMPARE(p->model()->nodeAt(followed), kids[1]);
        QCOMPARE(p->consistencyProblem(), QString());
        t->sortByColumn(0, Qt::DescendingOrder);
        QCOMPARE(column(t, 0), (QStringList{u"C"_s, u"b"_s, u"a"_s, u"dir"_s}));
        QCOMPARE(p->model()->nodeAt(followed), kids[1]);
        QCOMPARE(p->consistencyProblem(), QString());
        p->setPathByString(u"/"_s);
        waitShown(p);
    }

    void rowsSortedFoldersFirstTiesInListingOrder_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("small, sorted whole") << 500;
        QTest::newRow("large, sorted in two parts") << 30001;
    }

    void rowsSortedFoldersFirstTiesInListingOrder()
    {
        QFETCH(int, count);
        // Names out of order, each lower-case name several times over (in
        // both halves of the listing), some of them folders.
        NodeList kids;
        for (int i = 0; i < count; ++i) {
            const int k = int((quint64(i) * 7919) % 1009);
            const QString name = (i % 3 ? u"Name%1"_s : u"name%1"_s).arg(k);
            kids.push_back(std::make_shared<MetaNode>(name, std::vector<Meta>{}, i % 5 != 0));
        }
        NodeList expected = kids;
        std::stable_sort(expected.begin(), expected.end(), [](const NodePtr &a, const NodePtr &b) {
            if (a->leaf() != b->leaf())
                return !a->leaf();
            return a->name_low < b->name_low;
        });
        const RowPlan plan = planRows(std::move(kids), std::nullopt, false);
        QCOMPARE(plan.rows.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            if (plan.rows[i].node != expected[i])
                QFAIL(qPrintable(u"row %1: %2 where %3 was expected"_s.arg(i).arg(plan.rows[i].node->name,
                                                                                  expected[i]->name)));
    }

    void columnsFitTheirWidestText_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("longAt");
        QTest::newRow("small listing, planned in place") << 10 << 7;
        // Far below the rows a header would sample on its own.
        QTest::newRow("large listing, planned in the background") << 3000 << 2900;
        // Worked in two halves: the long text in the first, the widest
        // number in the second.
        QTest::newRow("larger listing, planned in two halves") << 30001 << 1000;
    }

    void columnsFitTheirWidestText()
    {
        QFETCH(int, rows);
        QFETCH(int, longAt);
        Panel *p = Kw::d->lp;
        const QString longText = u"a much longer type text than all the others"_s;
        NodeList kids;
        for (int i = 0; i < rows; ++i) {
            const QString type = i == longAt ? longText : u"t%1"_s.arg(i % 100);
            kids.push_back(std::make_shared<MetaNode>(
                u"n%1"_s.arg(i, 5, 10, QChar(u'0')),
                std::vector<Meta>{{u"Size"_s, u"%1 B"_s.arg(i), qint64(i)}, {u"Type"_s, type, type}}, true));
        }
        p->setPath(std::make_shared<FixedFolder>(kids));
        waitShown(p);
        ListView *t = p->view();
        const QModelIndex longCell = t->model()->index(longAt, 2);
        QCOMPARE(longCell.data().toString(), longText);
        QHeaderView *h = t->header();
        QVERIFY(h->sectionSize(2) >= t->sizeHintForIndex(longCell).width());
        QCOMPARE(h->sectionResizeMode(2), QHeaderView::Fixed);
        // The widest of the numbers is the last one.
        QVERIFY(h->sectionSize(1) >= t->sizeHintForIndex(t->model()->index(rows - 1, 1)).width());
        p->setPathByString(u"/"_s);
        waitShown(p);
    }

    void relistingLetsGoOfOldNodes()
    {
        TestDir d;
        const int n = 3000;
        for (int i = 0; i < n; ++i)
            QVERIFY(d.createFile("f" + QByteArray::number(i) + ".txt"));
        QVERIFY(d.createDir("sub"));
        Panel *p = Kw::d->rp;
        const QString vpath = u"/Files/Local"_s + QFile::decodeName(d.path());
        p->setPathByString(vpath, false);
        waitShown(p);
        QCOMPARE(p->cd()->path(), vpath);
        QCOMPARE(p->model()->rowCount(), n + 1);
        QCOMPARE(column(p->view(), 0).first(), u"sub"_s);
        QCOMPARE(column(p->view(), 0).at(1), u"f0.txt"_s);
        QCOMPARE(column(p->view(), 1).at(1), u"0 B"_s);
        const int alive = Node::liveCount();
        for (int round = 0; round < 3; ++round) {
            p->refreshCd();
            waitShown(p);
            QCOMPARE(p->model()->rowCount(), n + 1);
            QCOMPARE(p->consistencyProblem(), QString());
        }
        // The replaced listings are freed, not kept.
        QTRY_VERIFY(Node::liveCount() <= alive + 10);
        p->setPathByString(u"/"_s);
        waitShown(p);
        QTRY_VERIFY(Node::liveCount() < alive - n);
    }

    // What a large listing frees stays with the program for the next
    // listing (memory fresh from the system costs a page fault per 4 KiB),
    // and goes back to the system after a quiet spell.
    void freedListingMemoryIsKeptThenHandedBack()
    {
#if !defined(Q_OS_LINUX) || !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
        QSKIP("the C library's own heaps only");
#else
        const qint64 start = residentKiB();
        std::vector<PanelRow> rows(300000);
        // Built on a thread of its own, as a listing is.
        std::thread([&rows] {
            for (size_t i = 0; i < rows.size(); ++i)
                rows[i].node = std::make_shared<MetaNode>(u"a file name of some length, number %1"_s.arg(i),
                                                          std::vector<Meta>{}, true);
        }).join();
        const qint64 built = residentKiB() - start;
        QVERIFY2(built > 50 * 1024, qPrintable(QString::number(built)));
        releaseRows(std::move(rows), nullptr, vfs_asyncJobs::JobManager::instance());
        QTRY_COMPARE(vfs_asyncJobs::JobManager::running(), 0);
        const qint64 kept = residentKiB() - start;
        QVERIFY2(kept > built * 7 / 10, qPrintable(u"%1 of %2 KiB kept"_s.arg(kept).arg(built)));
        QTRY_VERIFY2_WITH_TIMEOUT(residentKiB() - start < built / 2,
                                  qPrintable(u"%1 of %2 KiB still held"_s.arg(residentKiB() - start).arg(built)), 15000);
#endif
    }
};

OW_APP_TEST_MAIN(TestPanelRows)
#include "tst_panel_rows.moc"
