// A panel fed by listings the test hands over itself, in any order, with
// the model tester on its rows and the consistency check after each step;
// and two panels on one folder node, listed for real.

#include "testutil/panelfixture.h"
#include "testutil/testapp.h"
#include "testutil/testdir.h"
#include "testutil/testnodes.h"

#include "panel/Kw_Panel.h"
#include "panel/Kw_PanelModel.h"
#include "vfs/vfs_fs.h"
#include "vfs/vfs_root.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

NodeList leavesOf(const NodePtr &folder, const QStringList &names)
{
    NodeList list;
    for (const QString &n : names)
        list.push_back(std::make_shared<TestLeaf>(folder, n));
    return list;
}

NodePtr folderNamed(const QString &name)
{
    return std::make_shared<TestFolder>(std::make_shared<VfsRoot>(), name);
}

} // namespace

class TestPanelModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void deliveriesInAnyOrder_data();
    void deliveriesInAnyOrder();
    void largeListingIsPlannedAwayAndStillChecked();
    void unreadableFolderSaysSo();
    void bothPanelsOnOneFolderEachGetTheirListing();
};

void TestPanelModel::deliveriesInAnyOrder_data()
{
    // Requests: 0 the first folder, 1 the second, 2 a re-list of the
    // second. Only the newest may show.
    QTest::addColumn<QList<int>>("order");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("in order") << QList<int>{0, 1, 2} << QStringList{u"c2"_s};
    QTest::newRow("newest first") << QList<int>{2, 1, 0} << QStringList{u"c2"_s};
    QTest::newRow("an older one after the newest") << QList<int>{2, 0} << QStringList{u"c2"_s};
    QTest::newRow("only older ones") << QList<int>{1, 0} << QStringList{u"Loading..."_s};
}

void TestPanelModel::deliveriesInAnyOrder()
{
    QFETCH(QList<int>, order);
    QFETCH(QStringList, shown);
    ScriptedLister lister;
    PanelFixture fx(&lister);
    Panel *p = fx.panel();
    const NodePtr a = folderNamed(u"a"_s);
    const NodePtr b = folderNamed(u"b"_s);
    const size_t first = lister.requests.size();
    p->setPath(a);
    QCOMPARE(fx.problem(), QString());
    p->setPath(b);
    p->refreshCd();
    QCOMPARE(lister.requests.size(), first + 3);
    QCOMPARE(fx.names(), QStringList{u"Loading..."_s});
    QCOMPARE(fx.problem(), QString());
    const NodeList listings[] = {leavesOf(a, {u"a0"_s}), leavesOf(b, {u"b1"_s}), leavesOf(b, {u"c2"_s})};
    for (int i : order) {
        lister.deliver(first + size_t(i), listings[i]);
        QCOMPARE(fx.problem(), QString());
    }
    QCOMPARE(fx.names(), shown);
    QCOMPARE(p->cd(), b);
}

void TestPanelModel::largeListingIsPlannedAwayAndStillChecked()
{
    ScriptedLister lister;
    PanelFixture fx(&lister);
    Panel *p = fx.panel();
    const NodePtr f = folderNamed(u"big"_s);
    p->setPath(f);
    QStringList names;
    for (int i = 0; i < 5000; ++i)
        names << u"n%1"_s.arg(4999 - i, 4, 10, QLatin1Char('0'));
    lister.deliver(lister.requests.size() - 1, leavesOf(f, names));
    // Planned on a worker: still waiting here, then shown in Name order.
    QVERIFY(p->waitingForChildren());
    QTRY_VERIFY(!p->waitingForChildren());
    QCOMPARE(p->model()->rowCount(), 5000);
    QCOMPARE(p->model()->index(0, 0).data().toString(), u"n0000"_s);
    QCOMPARE(fx.problem(), QString());
    // Left before its plan is in: the plan is dropped.
    p->refreshCd();
    lister.deliver(lister.requests.size() - 1, leavesOf(f, names.mid(0, 3000)));
    p->setPath(folderNamed(u"small"_s));
    lister.deliver(lister.requests.size() - 1, leavesOf(p->cd(), {u"x"_s}));
    QCOMPARE(fx.names(), QStringList{u"x"_s});
    QTest::qWait(0);
    QTRY_COMPARE(vfs_asyncJobs::JobManager::running(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(fx.names(), QStringList{u"x"_s});
    QCOMPARE(fx.problem(), QString());
}

void TestPanelModel::unreadableFolderSaysSo()
{
    ScriptedLister lister;
    PanelFixture fx(&lister);
    Panel *p = fx.panel();
    p->setPath(folderNamed(u"locked"_s));
    lister.deliver(lister.requests.size() - 1, {}, EACCES);
    QVERIFY(!p->waitingForChildren());
    // One row that says why, with no node, and the status line says it too.
    QCOMPARE(fx.names(), QStringList{u"This folder cannot be read: "_s + qt_error_string(EACCES)});
    QVERIFY(!p->model()->nodeAt(p->model()->index(0, 0)));
    QCOMPARE(fx.status()->text(), u"0/0   Cannot read /locked: "_s + qt_error_string(EACCES));
    QCOMPARE(fx.problem(), QString());
    // Readable again: the rows, and the note goes.
    p->refreshCd();
    lister.deliver(lister.requests.size() - 1, leavesOf(p->cd(), {u"a"_s}));
    QCOMPARE(fx.names(), QStringList{u"a"_s});
    QCOMPARE(fx.status()->text(), u"0/1"_s);
    QCOMPARE(fx.problem(), QString());
}

void TestPanelModel::bothPanelsOnOneFolderEachGetTheirListing()
{
    TestDir dir;
    for (int i = 0; i < 3000; ++i)
        QVERIFY(dir.createFile("f" + QByteArray::number(i)));
    PanelFixture left(nullptr, 0), right(nullptr, 1);
    PanelFixture::pair(left, right);
    // Looked up on a worker, answered at once or a moment later.
    NodePtr folder;
    const QString path = u"/Files/Local"_s + QFile::decodeName(dir.path());
    if (const std::optional<NodePtr> now = left.panel()->lookUp(path, false, [&folder](NodePtr n) { folder = n; }))
        folder = *now;
    QTRY_VERIFY(folder);
    right.panel()->setPath(folder);
    left.panel()->setPath(folder);
    // The left panel leaves at once; the right one keeps its listing.
    left.panel()->backW_clicked();
    QTRY_VERIFY(!right.panel()->waitingForChildren());
    QCOMPARE(right.panel()->model()->rowCount(), 3000);
    QCOMPARE(right.problem(), QString());
    QTRY_VERIFY(!left.panel()->waitingForChildren());
    QCOMPARE(left.problem(), QString());
}

OW_APP_TEST_MAIN(TestPanelModel)
#include "tst_panelmodel.moc"
