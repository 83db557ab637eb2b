// The orders of a panel's rows on their own: by Name (folders first, then
// lower-case names, ties in listing order), by any other column (numbers
// by value whatever their kind, numbers before texts, rows without a value
// last), descending, and the sort of a large listing in two parts.

#include "testutil/testnodes.h"

#include "panel/Kw_PanelModel.h"
#include "panel/Kw_PanelSort.h"
#include "vfs/vfs_asyncJobs.h"

#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Rows for nodes, in the given order, as a listing makes them.
std::vector<PanelRow> rowsOf(const NodeList &nodes)
{
    std::vector<PanelRow> rows(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        rows[i].node = nodes[i];
        rows[i].nameLow = nodes[i]->name_low;
        rows[i].folder = !nodes[i]->leaf();
        rows[i].seq = quint32(i);
    }
    return rows;
}

QStringList namesIn(const std::vector<PanelRow> &rows, const std::vector<int> &order)
{
    QStringList out;
    for (int i : order)
        out << rows[size_t(i)].node->name;
    return out;
}

// "f:" marks a folder; "=" gives the value of the one column: a whole
// number, a real one (with a dot), a text (in quotes) or none.
NodeList nodesOf(const QStringList &rows)
{
    NodeList nodes;
    for (const QString &row : rows) {
        const qsizetype eq = row.indexOf(u'=');
        QString name = eq < 0 ? row : row.left(eq);
        const bool folder = name.startsWith(u"f:"_s);
        if (folder)
            name = name.mid(2);
        std::vector<Meta> meta;
        if (eq >= 0) {
            const QString v = row.mid(eq + 1);
            if (v.startsWith(u'"'))
                meta.push_back(Meta(u"Value"_s, v, v.mid(1, v.size() - 2)));
            else if (v.contains(u'.'))
                meta.push_back(Meta(u"Value"_s, v, v.toDouble()));
            else
                meta.push_back(Meta(u"Value"_s, v, v.toLongLong()));
        }
        nodes.push_back(std::make_shared<MetaNode>(name, std::move(meta), !folder));
    }
    return nodes;
}

} // namespace

class TestPanelSort : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void order_data();
    void order();
    void largeListingSortsAsAWhole();
};

void TestPanelSort::order_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QStringList>("expected");
    const QStringList mixed{u"b"_s, u"f:Zed"_s, u"A"_s, u"f:apple"_s, u"c"_s};
    QTest::newRow("name: folders first, lower-case names") << mixed << 0 << false
                                                            << QStringList{u"apple"_s, u"Zed"_s, u"A"_s, u"b"_s, u"c"_s};
    QTest::newRow("name descending: files first") << mixed << 0 << true
                                                  << QStringList{u"c"_s, u"b"_s, u"A"_s, u"Zed"_s, u"apple"_s};
    QTest::newRow("name: equal names keep the listing's order")
        << QStringList{u"x=1"_s, u"X=2"_s, u"x=3"_s} << 0 << false << QStringList{u"x=1"_s, u"X=2"_s, u"x=3"_s};
    QTest::newRow("column: whole and real numbers by value")
        << QStringList{u"a=10"_s, u"b=2.5"_s, u"c=3"_s, u"d=-1"_s} << 1 << false
        << QStringList{u"d"_s, u"b"_s, u"c"_s, u"a"_s};
    QTest::newRow("column: numbers before texts, texts by code")
        << QStringList{u"a=\"b\""_s, u"b=7"_s, u"c=\"B\""_s} << 1 << false << QStringList{u"b"_s, u"c"_s, u"a"_s};
    QTest::newRow("column: rows without a value last, folders among files")
        << QStringList{u"a"_s, u"f:b=5"_s, u"c=1"_s} << 1 << false << QStringList{u"c"_s, u"b"_s, u"a"_s};
    QTest::newRow("column descending: rows without a value first")
        << QStringList{u"a"_s, u"b=5"_s, u"c=1"_s} << 1 << true << QStringList{u"a"_s, u"b"_s, u"c"_s};
    QTest::newRow("column: equal values keep their order")
        << QStringList{u"c=1"_s, u"a=1"_s, u"b=1"_s} << 1 << false << QStringList{u"c"_s, u"a"_s, u"b"_s};
}

void TestPanelSort::order()
{
    QFETCH(QStringList, rows);
    QFETCH(int, column);
    QFETCH(bool, descending);
    QFETCH(QStringList, expected);
    const NodeList nodes = nodesOf(rows);
    const std::vector<PanelRow> r = rowsOf(nodes);
    const std::vector<int> order = Kw_PanelSort::order(r, column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    QStringList names = namesIn(r, order);
    // Expected entries with "=" are compared with the rows as they were given.
    if (expected.first().contains(u'='))
        for (qsizetype i = 0; i < names.size(); ++i)
            names[i] = rows[order[size_t(i)]];
    QCOMPARE(names, expected);
    // The order is a strict one: no row before itself, and consistent both
    // ways.
    for (size_t i = 0; i < r.size(); ++i) {
        QVERIFY(!Kw_PanelSort::rowLess(r[i], r[i], column));
        for (size_t j = 0; j < r.size(); ++j)
            QVERIFY(!(Kw_PanelSort::rowLess(r[i], r[j], column) && Kw_PanelSort::rowLess(r[j], r[i], column)));
    }
}

void TestPanelSort::largeListingSortsAsAWhole()
{
    // Far above the size sorted in two parts, with many equal lower-case
    // names in both halves of the listing and folders among them.
    NodeList nodes;
    const int n = int(Kw_PanelSort::kTwoPartsFrom) * 5 + 7;
    for (int i = 0; i < n; ++i) {
        const int k = int((quint64(i) * 7919) % 1009);
        nodes.push_back(
            std::make_shared<MetaNode>((i % 3 ? u"Name%1"_s : u"name%1"_s).arg(k), std::vector<Meta>{}, i % 5 != 0));
    }
    std::vector<PanelRow> rows = rowsOf(nodes);
    const std::vector<int> whole = Kw_PanelSort::order(rows, 0, Qt::AscendingOrder);
    vfs_asyncJobs::JobManager tasks(2);
    Kw_PanelSort::sortByName(rows, tasks);
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].node != nodes[size_t(whole[i])])
            QFAIL(qPrintable(u"row %1: %2 where %3 was expected"_s.arg(i).arg(rows[i].node->name,
                                                                              nodes[size_t(whole[i])]->name)));
}

QTEST_GUILESS_MAIN(TestPanelSort)
#include "tst_panelsort.moc"
