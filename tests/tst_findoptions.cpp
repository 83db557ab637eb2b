// The find window's options: names matched with or without case, as a
// part or as a wildcard pattern of the whole name; contents searched with a
// size bound, binary files and FIFOs never read; and the hits' orders by
// name, folder, size and time. Matching alone, then through the real window
// over real folders.
#include "testutil/panelops.h"
#include "testutil/testapp.h"
#include "testutil/testdir.h"

#include "find/Kw_Find.h"
#include "find/Kw_GuiFind.h"
#include "panel/Kw_Panel.h"
#include "vfs/vfs_fs.h"
#include "vfs/vfs_match.h"

#include <QFile>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace Qt::StringLiterals;
using panelops::lp;
using vfs_match::ContentMatch;
using vfs_match::NameMatch;

namespace {

// The tests reach the window through two objects: the match options, the hits and their order come
// from here, while the text, the recursive box, the start button and the status come from ui().
// Both are read from Kw::d at each call, so the application must be up first.
Kw_Find::Find *finder()
{
    return Kw::d->find;
}

Ui_Find &ui()
{
    return Kw::d->g.find->ui;
}

// Filled by position in the tests, so the order of the members matters: {false, true} means case
// ignored and wildcard on, with the rest left at their defaults.
struct Options
{
    bool caseSensitive = true;
    bool wildcard = false;
    QString containing = {};
    int maxMB = 100;
};

// Sets every field it uses on each call, so nothing carries over from an earlier search. The sort
// order is not among them and stays as the test chose it. False means the search was not idle
// again within 20 seconds.
bool search(const QString &text, const Options &o)
{
    finder()->show(lp());
    ui().input->setText(text);
    ui().recursive->setChecked(true);
    finder()->matchCase->setChecked(o.caseSensitive);
    finder()->wildcards->setChecked(o.wildcard);
    finder()->containing->setText(o.containing);
    finder()->maxMB->setValue(o.maxMB);
    ui().start->click();
    return QTest::qWaitFor(
        [] { return ui().start->isEnabled() && ui().status->text() == u"Search engine: Idle"_s; }, 20000);
}

// The hits below `root`, in the list's order.
QStringList hitNames(const QByteArray &root)
{
    QStringList names;
    const Kw_Find::HitModel *m = finder()->hits;
    // Rows before skippedCount() are not counted as hits, so reading starts behind them.
    for (int r = m->skippedCount(); r < m->rowCount(); ++r) {
        const auto *fs = dynamic_cast<const Fs *>(m->kw_node(r).get());
        // Cuts the root and the slash after it: with root /tmp/t, /tmp/t/Photos/a becomes
        // Photos/a. The root must therefore come without a trailing slash. A hit that is no Fs
        // node stays in the list as "?", so a comparison fails instead of missing it.
        names << (fs ? QFile::decodeName(fs->fspath().mid(root.size() + 1)) : u"?"_s);
    }
    return names;
}

// For searches where the order of hits is not under test. The sort is by character code, so
// expected lists must put IMG_1.JPG before img_2.jpg.
QStringList sortedCopy(QStringList l)
{
    l.sort();
    return l;
}

// Sets access and modification time alike, in seconds since the epoch.
bool setTime(const QByteArray &path, qint64 seconds)
{
    struct utimbuf t{time_t(seconds), time_t(seconds)};
    return ::utime(path.constData(), &t) == 0;
}

} // namespace

class TestFindOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void names_data();
    void names();
    void contents_data();
    void contents();
    void matchAcrossReads();
    void optionsInTheWindow();
    void searchInContents();
    void hitOrders_data();
    void hitOrders();
};

// Qt Test calls this after each test function and each data row, failed ones too, so the chosen
// order and the panel's folder do not leak into the next one.
void TestFindOptions::cleanup()
{
    finder()->sortHits->setCurrentIndex(0);
    finder()->close();
    lp()->setPathByString(u"/"_s);
}

void TestFindOptions::names_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<bool>("wildcard");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("match");

    QTest::newRow("part, case") << u"read"_s << true << false << u"README"_s << false;
    QTest::newRow("part, no case") << u"read"_s << false << false << u"README.md"_s << true;
    QTest::newRow("part, no case, not ascii") << u"ÄPFEL"_s << false << false << u"äpfel.txt"_s << true;
    QTest::newRow("part, empty") << QString() << true << false << u"x"_s << true;
    QTest::newRow("wildcard, whole name") << u"*.jpg"_s << true << true << u"a.jpg"_s << true;
    QTest::newRow("wildcard is not a part") << u"*.jpg"_s << true << true << u"a.jpg.txt"_s << false;
    QTest::newRow("wildcard, case") << u"*.jpg"_s << true << true << u"A.JPG"_s << false;
    QTest::newRow("wildcard, no case") << u"*.jpg"_s << false << true << u"A.JPG"_s << true;
    QTest::newRow("wildcard ?") << u"a?c"_s << true << true << u"abc"_s << true;
    // The ä is two bytes in UTF-8, so a match by bytes would fail here.
    QTest::newRow("wildcard ? is one character") << u"a?c"_s << true << true << u"aäc"_s << true;
    // The set has to fit the first character: "ab" further on in "cab" does not help.
    QTest::newRow("wildcard set") << u"[ab]*"_s << true << true << u"cab"_s << false;
    QTest::newRow("wildcard, empty is any") << QString() << true << true << u"x"_s << true;
    // Without the wildcard option the star is an ordinary character and must be in the name.
    QTest::newRow("a star as a part") << u"*"_s << true << false << u"a*b"_s << true;
    QTest::newRow("a star as a part, none") << u"*"_s << true << false << u"ab"_s << false;
}

void TestFindOptions::names()
{
    QFETCH(QString, text);
    QFETCH(bool, caseSensitive);
    QFETCH(bool, wildcard);
    QFETCH(QString, name);
    QFETCH(bool, match);
    const NameMatch m(text, caseSensitive, wildcard);
    QCOMPARE(m.matches(name), match);
    // A name of ASCII bytes goes the way without a string.
    const QByteArray bytes = name.toUtf8();
    // The cast matters where char is signed: the bytes of ä would be negative there and pass as
    // ASCII. Names such as äpfel.txt are checked by matches() alone.
    if (std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return uchar(c) < 0x80; }))
        QCOMPARE(m.matchesAscii(std::string_view(bytes.constData(), size_t(bytes.size()))), match);
}

void TestFindOptions::contents_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<bool>("match");
    QTest::newRow("holds it") << QByteArray("one needle here") << u"needle"_s << true << 1000 << true;
    QTest::newRow("case matters") << QByteArray("one NEEDLE here") << u"needle"_s << true << 1000 << false;
    QTest::newRow("case folded") << QByteArray("one NEEDLE here") << u"NeedLe"_s << false << 1000 << true;
    QTest::newRow("utf-8 text") << u"Grüße"_s.toUtf8() << u"üß"_s << true << 1000 << true;
    // The length is given because the constructor would otherwise stop at the zero byte, leaving a
    // plain "needle" that matches.
    QTest::newRow("binary") << QByteArray("needle\0\1\2", 9) << u"needle"_s << true << 1000 << false;
    // 2006 bytes against a bound of 1000: the text is there, but the size decides.
    QTest::newRow("larger than the bound") << QByteArray(2000, 'x') + "needle" << u"needle"_s << true << 1000 << false;
    QTest::newRow("empty file") << QByteArray() << u"needle"_s << true << 1000 << false;
}

void TestFindOptions::contents()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, text);
    QFETCH(bool, caseSensitive);
    QFETCH(int, maxBytes);
    QFETCH(bool, match);
    TestDir dir;
    QVERIFY(dir.createFile("f", content));
    QVERIFY(dir.createFifo("fifo"));
    // The link points to the file just tested, so in rows where that file matches, only being a
    // link can make the result false.
    QVERIFY(dir.createSymlink(dir.path("f"), "link"));
    const ContentMatch m(text, caseSensitive, maxBytes);
    const std::atomic<bool> noStop{false};
    QCOMPARE(m.matchesFile(dir.path("f"), noStop), match);
    // A FIFO is never waited on, a link never followed.
    QVERIFY(!m.matchesFile(dir.path("fifo"), noStop));
    QVERIFY(!m.matchesFile(dir.path("link"), noStop));
}

// The text split by the boundary of two reads is still found, in both
// cases of case.
void TestFindOptions::matchAcrossReads()
{
    TestDir dir;
    // Puts "NEE" at the end of the first chunk and "DLE" at the start of the second, so neither
    // chunk holds the whole text.
    const qsizetype at = ContentMatch::chunkBytes - 3;
    QByteArray content(ContentMatch::chunkBytes * 2, 'x');
    content.replace(at, 6, "NEEDLE");
    QVERIFY(dir.createFile("f", content));
    const std::atomic<bool> noStop{false};
    QVERIFY(ContentMatch(u"NEEDLE"_s, true, 1 << 30).matchesFile(dir.path("f"), noStop));
    QVERIFY(ContentMatch(u"needle"_s, false, 1 << 30).matchesFile(dir.path("f"), noStop));
    // An x follows NEEDLE in the file, so one letter more must not match.
    QVERIFY(!ContentMatch(u"NEEDLEy"_s, true, 1 << 30).matchesFile(dir.path("f"), noStop));
    // With stop already set the answer is false although the text is there: false does not prove
    // that a file lacks it.
    const std::atomic<bool> stop{true};
    QVERIFY(!ContentMatch(u"NEEDLE"_s, true, 1 << 30).matchesFile(dir.path("f"), stop));
}

void TestFindOptions::optionsInTheWindow()
{
    TestDir dir;
    QVERIFY(dir.createDir("Photos") && dir.createFile("Photos/IMG_1.JPG") && dir.createFile("Photos/img_2.jpg"));
    QVERIFY(dir.createFile("Photos/notes.jpg.txt") && dir.createFile("readme"));
    QVERIFY(panelops::showFolder(lp(), dir.path()));
    // As the search always was: case matters, the text is a part.
    finder()->show(lp());
    // The defaults have to be checked before the first search(), which sets both boxes itself.
    QVERIFY(finder()->matchCase->isChecked());
    QVERIFY(!finder()->wildcards->isChecked());
    QVERIFY(search(u"img"_s, {}));
    QCOMPARE(hitNames(dir.path()), QStringList{u"Photos/img_2.jpg"_s});
    QVERIFY(search(u"img"_s, {false}));
    QCOMPARE(sortedCopy(hitNames(dir.path())), (QStringList{u"Photos/IMG_1.JPG"_s, u"Photos/img_2.jpg"_s}));
    // notes.jpg.txt stays out because the pattern must cover the whole name.
    QVERIFY(search(u"*.jpg"_s, {false, true}));
    QCOMPARE(sortedCopy(hitNames(dir.path())), (QStringList{u"Photos/IMG_1.JPG"_s, u"Photos/img_2.jpg"_s}));
    QVERIFY(search(u"*.jpg"_s, {true, true}));
    QCOMPARE(hitNames(dir.path()), QStringList{u"Photos/img_2.jpg"_s});
}

// Only the regular files holding the text are hits: not binary ones, not
// larger ones, not folders, FIFOs or links; the name still filters.
void TestFindOptions::searchInContents()
{
    TestDir dir;
    QVERIFY(dir.createDir("sub") && dir.createDir("needle-folder"));
    QVERIFY(dir.createFile("a.txt", "has the Needle") && dir.createFile("sub/b.md", "needle too"));
    QVERIFY(dir.createFile("sub/c.txt", "nothing") && dir.createFile("bin.dat", QByteArray("needle\0", 7)));
    // Six bytes over 2 MB: too large for the bound of 1 used first, within the bound of 3 used
    // last.
    QVERIFY(dir.createFile("big.txt", QByteArray(2 << 20, 'x') + "needle"));
    QVERIFY(dir.createFifo("pipe.txt") && dir.createSymlink(dir.path("a.txt"), "link.txt"));
    QVERIFY(panelops::showFolder(lp(), dir.path()));

    Options o;
    o.containing = u"needle"_s;
    o.maxMB = 1;
    // An empty name lets everything through, so the contents alone choose. a.txt drops out here by
    // its capital N.
    QVERIFY(search(QString(), o));
    QCOMPARE(sortedCopy(hitNames(dir.path())), QStringList{u"sub/b.md"_s});
    o.caseSensitive = false;
    QVERIFY(search(QString(), o));
    QCOMPARE(sortedCopy(hitNames(dir.path())), (QStringList{u"a.txt"_s, u"sub/b.md"_s}));
    // pipe.txt and link.txt fit this name too, so only their kind keeps them out; sub/c.txt lacks
    // the text and big.txt is too large.
    QVERIFY(search(u".txt"_s, o));
    QCOMPARE(hitNames(dir.path()), QStringList{u"a.txt"_s});
    o.maxMB = 3;
    QVERIFY(search(u".txt"_s, o));
    QCOMPARE(sortedCopy(hitNames(dir.path())), (QStringList{u"a.txt"_s, u"big.txt"_s}));
}

// The number is the index in the sortHits box. The three files are set up so that each order gives
// a different list, and no order can pass for another.
void TestFindOptions::hitOrders_data()
{
    QTest::addColumn<int>("order");
    QTest::addColumn<QStringList>("hits");
    // By the file's own name: sorting by the whole path would put a/banana first.
    QTest::newRow("name") << 1 << QStringList{u"b/Apple"_s, u"a/banana"_s, u"cherry"_s};
    QTest::newRow("folder") << 2 << QStringList{u"cherry"_s, u"a/banana"_s, u"b/Apple"_s};
    QTest::newRow("size, largest first") << 3 << QStringList{u"cherry"_s, u"b/Apple"_s, u"a/banana"_s};
    QTest::newRow("time, newest first") << 4 << QStringList{u"a/banana"_s, u"cherry"_s, u"b/Apple"_s};
}

// The order holds for hits that arrive after it was chosen, too.
void TestFindOptions::hitOrders()
{
    QFETCH(int, order);
    QFETCH(QStringList, hits);
    TestDir dir;
    QVERIFY(dir.createDir("a") && dir.createDir("b"));
    QVERIFY(dir.createFile("a/banana", "1") && dir.createFile("b/Apple", "22") && dir.createFile("cherry", "333"));
    // Times are set by hand, since files made in quick succession could hardly be told apart by
    // age.
    QVERIFY(setTime(dir.path("a/banana"), 3000000) && setTime(dir.path("b/Apple"), 1000000)
            && setTime(dir.path("cherry"), 2000000));
    QVERIFY(panelops::showFolder(lp(), dir.path()));
    finder()->show(lp());
    finder()->sortHits->setCurrentIndex(order);
    Options o;
    o.wildcard = true;
    o.caseSensitive = false;
    // Case must be off for Apple to fit the set. The folders a and b fit it as well and are taken
    // out below, as their size and time are not set here.
    QVERIFY(search(u"[abc]*"_s, o));
    QStringList files = hitNames(dir.path());
    files.removeAll(u"a"_s);
    files.removeAll(u"b"_s);
    QCOMPARE(files, hits);
    // Chosen after the search: the same order.
    finder()->sortHits->setCurrentIndex(0);
    // Going through 0 makes this a real change: a combo box signals nothing when its current index
    // is set again.
    finder()->sortHits->setCurrentIndex(order);
    files = hitNames(dir.path());
    files.removeAll(u"a"_s);
    files.removeAll(u"b"_s);
    QCOMPARE(files, hits);
    // Each hit names its size and time.
    QVERIFY(finder()->hits->data(finder()->hits->index(0, 0), Qt::ToolTipRole).toString().contains(u"changed"_s));
}

OW_APP_TEST_MAIN(TestFindOptions)
#include "tst_findoptions.moc"
