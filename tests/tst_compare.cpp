// Comparing the two panels' folders: which entries are marked (one side
// only, newer, different, by content when asked), how contents are read,
// and through the real panels the key that marks both and selects the
// marked rows, ready for Copy, and the key that selects them again.
#include "panel/Kw_ListView.h"
#include "testutil/panelops.h"
#include "testutil/testapp.h"
#include "testutil/testdir.h"

#include "app/Kw_GlobalButtons.h"
#include "panel/Kw_Compare.h"
#include "panel/Kw_Panel.h"
#include "panel/Kw_PanelModel.h"
#include "settings/Kw_Config.h"
#include "vfs/vfs_fs.h"

#include <QFont>
#include <QSignalSpy>
#include <QTreeView>

#include <sys/stat.h>
#include <utime.h>

using namespace Qt::StringLiterals;
using namespace panelops;
using Kw_Compare::Entry;

namespace {

// "name:size:mtime" for a file, "name/" for a folder.
std::vector<Entry> entries(const QStringList &specs)
{
    std::vector<Entry> out;
    for (const QString &s : specs) {
        // The trailing slash decides the kind and is cut from the name; size and time are left at
        // 0, so "b/" becomes folder "b".
        if (s.endsWith(u'/')) {
            out.push_back({s.chopped(1).toUtf8(), true, 0, 0});
            continue;
        }
        // "a:5:200" gives name a, size 5, time 200. A missing field reads as 0 instead of failing,
        // and a name with a colon in it cannot be written this way.
        const QStringList f = s.split(u':');
        out.push_back({f.value(0).toUtf8(), false, f.value(1).toLongLong(), f.value(2).toLongLong()});
    }
    return out;
}

// A QSet has no fixed order, so the names are sorted before they are compared. Expected lists in
// the test rows must therefore be in sorted order too.
QStringList sorted(const QSet<QByteArray> &names)
{
    QStringList l;
    for (const QByteArray &n : names)
        l << QString::fromUtf8(n);
    l.sort();
    return l;
}

// Sets access and modification time alike, in whole seconds. Call it after the file is written,
// since writing moves the modification time again.
bool setTime(const QByteArray &path, qint64 seconds)
{
    struct utimbuf t{time_t(seconds), time_t(seconds)};
    return ::utime(path.constData(), &t) == 0;
}

// Asks the model row by row for its marks, independent of the selection. Sorting keeps the result
// free of the panel's own row order.
QStringList markedNames(Panel *p)
{
    QStringList l;
    for (int i = 0; i < rowCount(p); ++i)
        if (p->model()->isMarked(i))
            l << rowText(p, i);
    l.sort();
    return l;
}

// The selection, read apart from the marks so that a test can tell the two from each other. Null
// nodes are skipped.
QStringList selectedRowNames(Panel *p)
{
    QStringList l;
    for (const NodePtr &n : p->selectedNodes())
        if (n)
            l << n->name;
    l.sort();
    return l;
}

} // namespace

class TestCompare : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void marks_data();
    void marks();
    void contents_data();
    void contents();
    void compareByKeysThenCopy();
    void byContentFromTheMenu();
};

// Qt Test runs this after each data row and also after a failed check, so a test that stops early
// cannot leave contents comparison on, or a panel in its temporary folder, for the next one.
void TestCompare::cleanup()
{
    Kw::d->config->compareContents = 0;
    lp()->setPathByString(u"/"_s);
    rp()->setPathByString(u"/"_s);
}

void TestCompare::marks_data()
{
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QStringList>("right");
    QTest::addColumn<QString>("contents");  // per name: same, differ, unreadable; empty: not compared
    QTest::addColumn<QStringList>("markedLeft");
    QTest::addColumn<QStringList>("markedRight");

    const QStringList none;
    QTest::newRow("one side only") << QStringList{u"a:1:100"_s, u"b/"_s} << QStringList{u"c:1:100"_s} << QString()
                                   << QStringList{u"a"_s, u"b"_s} << QStringList{u"c"_s};
    // The times are 100 and 101: one second apart still counts as the same time.
    QTest::newRow("same size and time") << QStringList{u"a:5:100"_s} << QStringList{u"a:5:101"_s} << QString()
                                        << none << none;
    QTest::newRow("newer on the left") << QStringList{u"a:5:200"_s} << QStringList{u"a:5:100"_s} << QString()
                                       << QStringList{u"a"_s} << none;
    // The sizes differ, but a clear difference in time decides: just the newer side is marked.
    QTest::newRow("newer on the right, other size") << QStringList{u"a:5:100"_s} << QStringList{u"a:9:200"_s}
                                                    << QString() << none << QStringList{u"a"_s};
    // Two seconds apart (100 and 102) is still no newer side, so the differing size marks both.
    QTest::newRow("same time, other size: both") << QStringList{u"a:5:100"_s} << QStringList{u"a:6:102"_s}
                                                 << QString() << QStringList{u"a"_s} << QStringList{u"a"_s};
    // The folder's time is 0 here, so going by time would mark the left alone. Both are expected:
    // a difference in kind comes before time.
    QTest::newRow("file and folder of one name") << QStringList{u"a:5:100"_s} << QStringList{u"a/"_s} << QString()
                                                 << QStringList{u"a"_s} << QStringList{u"a"_s};
    QTest::newRow("two folders are not looked into") << QStringList{u"d/"_s} << QStringList{u"d/"_s} << QString()
                                                     << none << none;
    QTest::newRow("names are bytes") << QStringList{u"A:1:1"_s} << QStringList{u"a:1:1"_s} << QString()
                                     << QStringList{u"A"_s} << QStringList{u"a"_s};
    // Equal contents outweigh the 100 seconds between the times, which would otherwise mark the
    // left.
    QTest::newRow("content same, times differ: same") << QStringList{u"a:5:200"_s} << QStringList{u"a:5:100"_s}
                                                      << u"same"_s << none << none;
    QTest::newRow("content differs, same time: both") << QStringList{u"a:5:100"_s} << QStringList{u"a:5:100"_s}
                                                      << u"differ"_s << QStringList{u"a"_s} << QStringList{u"a"_s};
    QTest::newRow("content differs: the newer") << QStringList{u"a:5:100"_s} << QStringList{u"a:5:300"_s}
                                                << u"differ"_s << none << QStringList{u"a"_s};
    QTest::newRow("unreadable counts as different") << QStringList{u"a:5:300"_s} << QStringList{u"a:5:100"_s}
                                                    << u"unreadable"_s << QStringList{u"a"_s} << none;
    // "fail" makes the callback end the run if it is called at all. Sizes 5 and 6 already settle
    // that the files differ, and time 300 against 100 picks the left.
    QTest::newRow("other sizes are never read") << QStringList{u"a:5:300"_s} << QStringList{u"a:6:100"_s}
                                                << u"fail"_s << QStringList{u"a"_s} << none;
}

void TestCompare::marks()
{
    QFETCH(QStringList, left);
    QFETCH(QStringList, right);
    QFETCH(QString, contents);
    QFETCH(QStringList, markedLeft);
    QFETCH(QStringList, markedRight);
    // Stays empty for rows without a contents value, which asks for a comparison by size and time
    // alone.
    std::function<std::optional<bool>(const QByteArray &)> byContent;
    if (!contents.isEmpty())
        byContent = [contents](const QByteArray &) -> std::optional<bool> {
            // qFatal ends the whole program, so a needless read cannot pass as an ordinary answer.
            if (contents == u"fail"_s)
                qFatal("contents read for files of other sizes");
            if (contents == u"unreadable"_s)
                return std::nullopt;
            return contents == u"same"_s;
        };
    const Kw_Compare::Marks m = Kw_Compare::compare(entries(left), entries(right), byContent);
    QCOMPARE(sorted(m.left), markedLeft);
    QCOMPARE(sorted(m.right), markedRight);
}

void TestCompare::contents_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<int>("same");  // 1 same, 0 differ
    const QByteArray big(600 * 1024, 'x');
    QByteArray lastDiffers = big;
    // Writing through back() detaches this copy, so big keeps its last 'x' and the two differ in
    // the final byte alone.
    lastDiffers.back() = 'y';
    QTest::newRow("equal, several chunks") << big << big << 1;
    QTest::newRow("last byte differs") << big << lastDiffers << 0;
    // The first 614400 bytes are equal; reaching the end of the shorter file must not count as a
    // match.
    QTest::newRow("one is longer") << big << (big + "z") << 0;
    QTest::newRow("both empty") << QByteArray() << QByteArray() << 1;
}

void TestCompare::contents()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(int, same);
    TestDir dir;
    QVERIFY(dir.createFile("a", a) && dir.createFile("b", b) && dir.createFifo("fifo"));
    const std::atomic<bool> noStop{false};
    // Compared with a filled optional, so "no answer" fails the rows that expect a difference as
    // well: nullopt is not equal to false.
    QCOMPARE(Kw_Compare::sameContent(dir.path("a"), dir.path("b"), noStop), std::optional<bool>(same == 1));
    // A FIFO is never read: no answer, and no wait for a writer.
    QCOMPARE(Kw_Compare::sameContent(dir.path("a"), dir.path("fifo"), noStop), std::nullopt);
    // Stop is set before the call and must win over any result, even for two empty files, where
    // there is nothing to read.
    const std::atomic<bool> stop{true};
    QCOMPARE(Kw_Compare::sameContent(dir.path("a"), dir.path("b"), stop), std::nullopt);
}

void TestCompare::compareByKeysThenCopy()
{
    TestDir dir;
    QVERIFY(dir.createDir("l") && dir.createDir("r") && dir.createDir("l/sub") && dir.createDir("r/sub"));
    QVERIFY(dir.createFile("l/only-left", "1") && dir.createFile("r/only-right", "2"));
    QVERIFY(dir.createFile("l/same", "s") && dir.createFile("r/same", "s"));
    // Both texts are three bytes long, so time alone tells these two apart.
    QVERIFY(dir.createFile("l/newer", "new") && dir.createFile("r/newer", "old"));
    QVERIFY(setTime(dir.path("l/same"), 1000000) && setTime(dir.path("r/same"), 1000000));
    QVERIFY(setTime(dir.path("l/newer"), 2000000) && setTime(dir.path("r/newer"), 1000000));
    QVERIFY(showFolder(lp(), dir.path("l")));
    QVERIFY(showFolder(rp(), dir.path("r")));
    QVERIFY(giveKeyboard(lp()));

    QTest::keyClick(lp()->view(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    // The marks may arrive after the key press returns, hence the wait. The right panel is then
    // checked without one, so both panels must have their marks by the time the left shows its
    // own.
    QTRY_COMPARE(markedNames(lp()), (QStringList{u"newer"_s, u"only-left"_s}));
    QCOMPARE(markedNames(rp()), QStringList{u"only-right"_s});
    // Ready for Copy: the left panel's marked rows are selected.
    QCOMPARE(selectedRowNames(lp()), (QStringList{u"newer"_s, u"only-left"_s}));
    const int row = rowNamed(lp(), u"newer"_s);
    QVERIFY(rowData(lp(), row, 0, Qt::FontRole).value<QFont>().bold());
    // An unmarked row gives no font at all, not a plain one.
    QVERIFY(!rowData(lp(), rowNamed(lp(), u"same"_s), 0, Qt::FontRole).isValid());

    // Copied over, replacing the older file.
    ModalAnswers modal({ModalAnswers::press(u"Replace"_s)});
    // Counted relative to what is there already, as the job list may hold earlier jobs.
    const qsizetype before = jobCount();
    QTest::keyClick(lp()->view(), Qt::Key_F5);
    QTRY_COMPARE(jobCount(), before + 1);
    QVERIFY(waitEnded(*jobs().last()));
    QCOMPARE(stateOf(*jobs().last()), u"Done"_s);
    QCOMPARE(readBytes(dir.path("r/newer")), QByteArray("new"));

    // The copy is newer than what it was copied from (copies keep no
    // times): by content the two are the same. The right panel's marks
    // select again by their key.
    Kw::d->config->compareContents = 2;
    QVERIFY(showFolder(rp(), dir.path("r")));
    // The new listing must be complete before the key is pressed, or the copied files could be
    // missing from the comparison.
    QTRY_VERIFY(!rp()->waitingForChildren());
    QVERIFY(giveKeyboard(rp()));
    QTest::keyClick(rp()->view(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    // only-left and newer now exist on both sides with equal bytes, which leaves only-right.
    QTRY_COMPARE(markedNames(rp()), QStringList{u"only-right"_s});
    // Cleared first, so that the selection checked below can come only from the second key.
    rp()->view()->clearSelection();
    QTest::keyClick(rp()->view(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(selectedRowNames(rp()), QStringList{u"only-right"_s});

    // Marks go with the folder.
    rp()->setPathByString(u"/"_s);
    QTRY_VERIFY(!rp()->waitingForChildren());
    QCOMPARE(markedNames(rp()), QStringList());
}

// The Menu's entry, with contents compared: files of equal size and time
// that differ are marked; identical folders are said to be so.
void TestCompare::byContentFromTheMenu()
{
    TestDir dir;
    QVERIFY(dir.createDir("l") && dir.createDir("r"));
    QVERIFY(dir.createFile("l/f", "aaaa") && dir.createFile("r/f", "bbbb"));
    // With four bytes and one time on both sides, nothing but the contents can tell the files
    // apart.
    QVERIFY(setTime(dir.path("l/f"), 1000000) && setTime(dir.path("r/f"), 1000000));
    QVERIFY(showFolder(lp(), dir.path("l")));
    QVERIFY(showFolder(rp(), dir.path("r")));
    // Without contents the two look the same.
    {
        ModalAnswers modal({ModalAnswers::ok()});
        Kw::d->gb->compareFolders();
        QTRY_VERIFY(modal.allUsed());
        // value(0) gives an empty entry if no dialog was seen, so the check fails instead of
        // reading past the end.
        QVERIFY(modal.seen.value(0).text.contains(u"same entries"_s));
    }
    Kw::d->config->compareContents = 2;
    Kw::d->gb->compareFolders();
    // Neither file is newer, so both sides are marked.
    QTRY_COMPARE(markedNames(lp()), QStringList{u"f"_s});
    QCOMPARE(markedNames(rp()), QStringList{u"f"_s});
}

OW_APP_TEST_MAIN(TestCompare)
#include "tst_compare.moc"
