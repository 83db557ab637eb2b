// The node model and the root tree, on this system and in the Windows form.
#include "panel/Kw_ListView.h"
#include "testutil/fakeplatform.h"
#include "testutil/testapp.h"
#include "testutil/testnodes.h"

#include "util/utils.h"
#include "vfs/vfs_fs.h"
#include "vfs/vfs_root.h"

#include <QSet>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Keeps the order of the list, so a comparison with a QStringList checks order and count as well
// as the names.
QStringList names(const NodeList &list)
{
    QStringList n;
    for (const NodePtr &c : list)
        n << c->name;
    return n;
}

// The labels come in the order the node holds its actions, so windowsRoot also pins the order of
// the buttons.
QStringList actionLabels(const Node &node)
{
    QStringList labels;
    for (const Action &a : node.actionButtonCallbacks)
        labels << a.label;
    return labels;
}

// The platform behind windowsRoot. HOME is a plain "/tmp", which the Home node there must give
// back unchanged as its fsname.
std::unique_ptr<FakeWinPlatform> windows()
{
    auto p = std::make_unique<FakeWinPlatform>();
    p->envVars.insert(u"HOME"_s, u"/tmp"_s);
    // Each drive string ends with a null character, and one more null ends the list. windowsRoot
    // expects these two entries back as "C:" and "D:".
    p->driveStrings = u"C:\\"_s + QChar(0) + u"D:\\"_s + QChar(0) + QChar(0);
    return p;
}

} // namespace

// Slots that need nodes build their own VfsRoot, so no tree passes from one test to the next. A
// slot ending in _data fills the rows that QtTest feeds, one at a time, to the slot of the same
// name.
class TestNodes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Goes down one level at a time, from the root to a real folder, and checks that each level
    // adds one name and one slash. The root itself is "/", yet its children start with a single
    // slash, not two.
    void virtualPaths()
    {
        auto root = std::make_shared<VfsRoot>();
        QCOMPARE(root->path(), u"/"_s);
        const NodeList top = root->children();
        QCOMPARE(names(top), (QStringList{u"Files"_s, u"Trash"_s}));
        QCOMPARE(top.front()->path(), u"/Files"_s);
        QCOMPARE(top.back()->path(), u"/Trash"_s);
        const NodeList local = top.front()->children();
        QCOMPARE(names(local), QStringList{u"Local"_s});
        QCOMPARE(local.front()->path(), u"/Files/Local"_s);
        NodePtr home = local.front()->childByName(u"tmp"_s);
        QVERIFY(home);
        QCOMPARE(home->path(), u"/Files/Local/tmp"_s);
        // A node without a name contributes nothing of its own.
        auto unnamed = std::make_shared<TestFolder>(top.front(), QString());
        // The result is the bare "/", not "/Files" or "/Files/", although the folder was made
        // under Files.
        QCOMPARE(unnamed->path(), u"/"_s);
    }

    // A lookup that differs just in case, "files" for "Files", must fail as an unknown name does:
    // with a null pointer.
    void namesMatchExactly()
    {
        auto root = std::make_shared<VfsRoot>();
        QVERIFY(root->childByName(u"Files"_s));
        QVERIFY(!root->childByName(u"files"_s));
        QVERIFY(!root->childByName(u"Nope"_s));
    }

    // Nodes have no lasting identity: two listings agree in names but not in pointers. Code that
    // looks for a node again after a new listing has to go by name or path.
    void everyListingMakesNewNodes()
    {
        auto root = std::make_shared<VfsRoot>();
        const NodeList a = root->children();
        const NodeList b = root->children();
        QCOMPARE(names(a), names(b));
        QVERIFY(a.front() != b.front());
        // Both temporary lists live until the comparison is done, so neither child can be freed
        // early and have its address used again by the other.
        QVERIFY(a.front()->children().front() != a.front()->children().front());
    }

    void fixedNodesListAtOnce()
    {
        auto root = std::make_shared<VfsRoot>();
        // Cleared by hand, so that the true found after startGetChildren can come from that call
        // alone. No event loop runs in between: the listing has to be complete when the call
        // returns.
        root->childrenReady = false;
        root->startGetChildren();
        QVERIFY(root->childrenReady);
        QVERIFY(root->meta.empty());
        QVERIFY(root->actionButtonCallbacks.empty());
        NodePtr files = root->children().front();
        QVERIFY(files->meta.empty());
        QVERIFY(files->actionButtonCallbacks.empty());
        QVERIFY(!files->leaf());
    }

    void defaultsOutsideTheFileSystem()
    {
        auto root = std::make_shared<VfsRoot>();
        NodePtr files = root->children().front();
        QVERIFY(!files->fsFree());
        QVERIFY(!files->preview());
        files->mkdir(u"x"_s); // does nothing, and nothing breaks
        // Files is not compatible even with itself, while Local is compatible with itself but not
        // with Files. The answer depends on both nodes.
        QVERIFY(!files->binaryOpCompat(*files));
        NodePtr local = files->children().front();
        QVERIFY(local->binaryOpCompat(*local));
        QVERIFY(!local->binaryOpCompat(*files));
        // Just the presence of a value is checked, since the amount of free space differs from
        // machine to machine.
        QVERIFY(local->fsFree().has_value());
        // The file-system root offers no actions.
        QVERIFY(local->actionButtonCallbacks.empty());
    }

    // Each row checks one direction. A false covers both "greater" and "equal", so equal values
    // must give false for the order to be usable in a sort.
    void sortValueOrder_data()
    {
        QTest::addColumn<SortValue>("a");
        QTest::addColumn<SortValue>("b");
        QTest::addColumn<bool>("less");
        QTest::newRow("whole") << SortValue(qint64(1)) << SortValue(qint64(2)) << true;
        // Whole and real numbers compare by value, not by which type the variant holds: 2 comes
        // before 2.5, and the next row swaps the two.
        QTest::newRow("whole-vs-real") << SortValue(qint64(2)) << SortValue(2.5) << true;
        QTest::newRow("real-vs-whole") << SortValue(2.5) << SortValue(qint64(2)) << false;
        QTest::newRow("equal-mixed") << SortValue(qint64(2)) << SortValue(2.0) << false;
        // The first number is 2^53 + 1, which a double cannot hold. The check of ma.sort() against
        // a needs it back exactly, so a whole sort value must not pass through a double.
        QTest::newRow("big-whole-exact") << SortValue(qint64(9007199254740993)) << SortValue(qint64(9007199254740992))
                                         << false;
        // Numbers come before text whatever their size: even 99 sorts ahead of the empty string.
        QTest::newRow("number-before-text") << SortValue(qint64(99)) << SortValue(u""_s) << true;
        QTest::newRow("text-after-number") << SortValue(u"a"_s) << SortValue(1.0) << false;
        // "B" has code 66 and "a" has 97, so the capital comes first. An order that ignored case
        // would turn this row round.
        QTest::newRow("text-by-code") << SortValue(u"B"_s) << SortValue(u"a"_s) << true;
    }
    void sortValueOrder()
    {
        QFETCH(SortValue, a);
        QFETCH(SortValue, b);
        QFETCH(bool, less);
        QCOMPARE(sortValueLess(a, b), less);
        // A column keeps its sort value in a compact form: the same order,
        // whether a text sort value is its display text or another text.
        for (const QString &shown : {u"shown"_s, QString()}) {
            // In the first round the display text is "shown", apart from any sort text. In the
            // second, a null string, a text sort value is its own display text and a number gets a
            // null one. The test is for null, not empty.
            const auto textOf = [&shown](const SortValue &v) {
                return shown.isNull() && std::holds_alternative<QString>(v) ? std::get<QString>(v) : shown;
            };
            const Meta ma(u"Column"_s, textOf(a), a);
            const Meta mb(u"Column"_s, textOf(b), b);
            QCOMPARE(Meta::sortLess(ma, mb), less);
            // Variants are equal only if they hold the same type, so a qint64 2 that came back as
            // the double 2.0 would fail here.
            QCOMPARE(ma.sort(), a);
            QCOMPARE(mb.sort(), b);
        }
    }

    void numberColumnsMakeTheirText_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::newRow("zero") << qint64(0);
        QTest::newRow("one digit") << qint64(7);
        QTest::newRow("ten") << qint64(10);
        // The cast comes first so that the product, 5368709120, is worked out in 64 bits; it does
        // not fit in 32.
        QTest::newRow("large") << qint64(5) * 1024 * 1024 * 1024;
        QTest::newRow("negative") << qint64(-42);
        QTest::newRow("largest") << std::numeric_limits<qint64>::max();
        // The magnitude of this value does not fit in a qint64, so making the digits by first
        // negating the number would overflow.
        QTest::newRow("smallest") << std::numeric_limits<qint64>::min();
    }
    // Meta::number gets no text, so the digits must come from the value. The checks read a copy,
    // which shows that copying keeps what is needed to make them.
    void numberColumnsMakeTheirText()
    {
        QFETCH(qint64, value);
        const Meta m = Meta::number(MetaLabel::SizeInBytes, value);
        const Meta copy = m;
        QCOMPARE(copy.text(), QString::number(value));
        QCOMPARE(copy.textSize(), QString::number(value).size());
        QCOMPARE(copy.sort(), SortValue(value));
        QVERIFY(copy.sortIsWhole());
        // Texts compared in place, made or kept.
        QVERIFY(Meta::sameText(copy, Meta::number(MetaLabel::Size, value)));
        QVERIFY(Meta::sameText(copy, Meta(MetaLabel::SizeInBytes, QString::number(value), value)));
        QVERIFY(Meta::sameText(Meta(MetaLabel::Size, QString::number(value), value), copy));
        // The sort values are equal here and the texts are not: sameText goes by what is shown.
        QVERIFY(!Meta::sameText(copy, Meta(MetaLabel::SizeInBytes, u"-"_s, value)));
        // Flipping the lowest bit always gives a neighbouring value, 7 to 6 or 0 to 1, and stays
        // in range at both limits, where adding or subtracting one could overflow.
        QVERIFY(!Meta::sameText(copy, Meta::number(MetaLabel::SizeInBytes, value ^ 1)));
    }

    void sizeColumnsMakeTheirText()
    {
        // 1023 is the last value below 1024. 1152 is exactly 1.125 times 1024, halfway between two
        // steps of two decimals, and 1153 lies just above it, so the made text and size2str must
        // round alike.
        for (const qint64 v : {qint64(0), qint64(1023), qint64(1152), qint64(1153), qint64(5) << 30}) {
            const Meta m = Meta::size(MetaLabel::Size, v);
            const Meta copy = m;
            QCOMPARE(copy.text(), size2str(v));
            QCOMPARE(copy.textSize(), size2str(v).size());
            QCOMPARE(copy.sort(), SortValue(v));
            QVERIFY(copy.sortIsWhole());
            QVERIFY(Meta::sameText(copy, Meta(MetaLabel::Size, size2str(v), v)));
        }
        // Sizes that show alike have the same text; a size is not its number.
        QVERIFY(Meta::sameText(Meta::size(MetaLabel::Size, 1024), Meta::size(MetaLabel::Size, 1025)));
        // One byte over 1024 may vanish in the rounding, but sixteen bytes over must show.
        QVERIFY(!Meta::sameText(Meta::size(MetaLabel::Size, 1024), Meta::size(MetaLabel::Size, 1040)));
        QVERIFY(!Meta::sameText(Meta::size(MetaLabel::Size, 5), Meta::number(MetaLabel::SizeInBytes, 5)));
    }

    void metaCopiesKeepLabelTextAndSort()
    {
        // The three entries differ in what they keep: a known label whose text is also its sort
        // value, a label given as a string with a separate sort text, and a whole number.
        std::vector<Meta> list{{MetaLabel::Type, u"jpg"_s, u"jpg"_s},
                               {u"Description"_s, u"Disk"_s, u"sorted as this"_s},
                               {MetaLabel::SizeInBytes, u"5"_s, qint64(5)}};
        // Copied before the erase, so the checks on moved also show that destroying and shifting
        // the originals leaves the copies alone.
        std::vector<Meta> copy = list;
        list.erase(list.begin());  // moves the others down
        // Moving the vector hands over its buffer, so these are the very elements that were copied
        // above.
        const std::vector<Meta> moved = std::move(copy);
        QCOMPARE(list[0].label(), u"Description"_s);
        QCOMPARE(list[0].sort(), SortValue(u"sorted as this"_s));
        QCOMPARE(moved[0].label(), u"Type"_s);
        QCOMPARE(moved[1].sort(), SortValue(u"sorted as this"_s));
        QCOMPARE(moved[1].text(), u"Disk"_s);
        QCOMPARE(moved[2].label(), u"Size in bytes"_s);
        QVERIFY(moved[2].sortIsWhole());
        // A label seen again gets the number it got the first time.
        QCOMPARE(Meta(u"Description"_s, {}, qint64(0)).labelId(), moved[1].labelId());
        // A known label spelled out as a string gets the number of its enum value, so both ways of
        // naming a column meet in one id.
        QCOMPARE(Meta(u"Size"_s, {}, qint64(0)).labelId(), quint16(MetaLabel::Size));
    }

    void windowsRoot()
    {
        // Installed before the root is made and listed, because the platform decides which top
        // nodes there are. Declared first, it is also destroyed after the nodes.
        ScopedPlatform win(windows());
        auto root = std::make_shared<VfsRoot>();
        const NodeList top = root->children();
        QCOMPARE(names(top), (QStringList{u"Home"_s, u"Drives"_s, u"Network"_s}));

        // Home: a folder without columns that still offers folder actions.
        auto *home = dynamic_cast<VfsRoot_WinTopFolder *>(top[0].get());
        // home is a plain pointer into top, which must stay alive while it is used. A node of
        // another type gives null and ends the test here.
        QVERIFY(home);
        QCOMPARE(home->fsname, QByteArray("/tmp"));
        QVERIFY(home->meta.empty());
        QCOMPARE(actionLabels(*home),
                 (QStringList{u"Copy"_s, u"Move"_s, u"Rename"_s, u"Delete"_s, u"Link"_s, u"Properties"_s, u"Pack"_s}));

        const NodeList drives = top[1]->children();
        QCOMPARE(names(drives), (QStringList{u"C:"_s, u"D:"_s}));
        // The path uses the name on show, "C:", while the fsname of a drive is its root with a
        // forward slash, "D:/".
        QCOMPARE(drives[0]->path(), u"/Drives/C:"_s);
        QCOMPARE(static_cast<Fs &>(*drives[1]).fsname, QByteArray("D:/"));

        // Network lists nothing and accepts any server and share.
        QVERIFY(top[2]->children().empty());
        // childByName makes the node from the name alone, though the listing is empty. The same
        // holds one level down for the share.
        NodePtr server = top[2]->childByName(u"nosuchserver"_s);
        QVERIFY(server);
        QCOMPARE(static_cast<Fs &>(*server).fsname, QByteArray("//nosuchserver"));
        QVERIFY(server->children().empty());
        NodePtr share = server->childByName(u"pub"_s);
        QVERIFY(share);
        QCOMPARE(share->path(), u"/Network/nosuchserver/pub"_s);
        // The two paths differ: path() follows the tree through "/Network", while fspath() starts
        // at the server with two slashes and adds one name per level, as doc shows next.
        QCOMPARE(static_cast<Fs &>(*share).fspath(), QByteArray("//nosuchserver/pub"));
        NodePtr doc = share->childByName(u"doc"_s);
        QCOMPARE(static_cast<Fs &>(*doc).fspath(), QByteArray("//nosuchserver/pub/doc"));
    }

    // HOME wins over USERPROFILE when both are set, and the drive and path pair is joined when
    // neither is. Backslashes come back as forward slashes.
    void windowsHome_data()
    {
        QTest::addColumn<QStringList>("vars"); // name=value pairs
        QTest::addColumn<QByteArray>("home");
        QTest::newRow("HOME-first") << QStringList{u"HOME=C:\\h"_s, u"USERPROFILE=C:\\u"_s} << QByteArray("C:/h");
        QTest::newRow("USERPROFILE") << QStringList{u"USERPROFILE=C:\\Users\\me"_s} << QByteArray("C:/Users/me");
        QTest::newRow("drive-and-path") << QStringList{u"HOMEDRIVE=D:"_s, u"HOMEPATH=\\me"_s} << QByteArray("D:/me");
    }
    void windowsHome()
    {
        QFETCH(QStringList, vars);
        QFETCH(QByteArray, home);
        auto p = std::make_unique<FakeWinPlatform>();
        // Splits at the first "=": section 0 is the name, and everything from section 1 on is the
        // value, even if it holds another "=".
        for (const QString &v : vars)
            p->envVars.insert(v.section(u'=', 0, 0), v.section(u'=', 1));
        // The variables have to be filled in before this, as p is empty once it has been moved.
        ScopedPlatform win(std::move(p));
        auto root = std::make_shared<VfsRoot>();
        // The temporary list keeps the Home node alive until the comparison ends; a reference to
        // its fsname must not be kept longer.
        QCOMPARE(static_cast<Fs &>(*root->children().front()).fsname, home);
    }
};

// The moc output is included below because the Q_OBJECT class is defined in a source file; without
// it the program would not link.
OW_APP_TEST_MAIN(TestNodes)
#include "tst_nodes.moc"
