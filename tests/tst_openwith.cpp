// The application list of the "Open with" chooser: desktop entries, type
// matching and the argument vector that opens a file.
#include "util/desktopapps.h"

#include "testutil/testdir.h"

#include <QDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The argv column of execArgv_data() passes this type through QTest's data table, which stores
// cells by meta-type.
Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {

// The group header goes in front of the body, so a body starts with its keys and may open further
// groups itself, as the one for vendor/ed.desktop does.
bool writeEntry(TestDir &dir, const QByteArray &rel, const QByteArray &body)
{
    return dir.createFile(rel, "[Desktop Entry]\n" + body);
}

// Sorted, so that a comparison does not depend on the order of the list passed in. Duplicates stay
// in, so an application listed twice makes the comparison fail.
QStringList ids(const QList<DesktopApp> &apps)
{
    QStringList out;
    for (const DesktopApp &a : apps)
        out << a.id;
    out.sort();
    return out;
}

} // namespace

class TestOpenWith : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void splitExec_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("ok");
        QTest::newRow("plain") << u"viewer --new %f"_s << QStringList{u"viewer"_s, u"--new"_s, u"%f"_s} << true;
        QTest::newRow("extra-blanks") << u"  a   b "_s << QStringList{u"a"_s, u"b"_s} << true;
        QTest::newRow("quoted-blank") << u"\"/opt/My App/run\" %U"_s << QStringList{u"/opt/My App/run"_s, u"%U"_s}
                                      << true;
        // Without the C++ escaping the input reads sh "a\"b\$c\\d". Inside quotes a backslash
        // gives way to the quote, dollar or backslash after it, which leaves a"b$c\d.
        QTest::newRow("escapes-in-quotes") << u"sh \"a\\\"b\\$c\\\\d\""_s << QStringList{u"sh"_s, u"a\"b$c\\d"_s}
                                           << true;
        // A null and an empty QString compare equal, so this row asks only that the pair of quotes
        // yields an argument of its own instead of vanishing.
        QTest::newRow("empty-quoted") << u"x \"\""_s << QStringList{u"x"_s, QString()} << true;
        QTest::newRow("unclosed") << u"x \"abc"_s << QStringList() << false;
    }
    void splitExec()
    {
        QFETCH(QString, exec);
        QFETCH(QStringList, args);
        QFETCH(bool, ok);
        // The slot has the same name as the function it tests, so the leading :: is needed to
        // reach the free function.
        const auto got = ::splitExec(exec);
        QCOMPARE(got.has_value(), ok);
        // The unclosed row has no value to dereference; its args column is only a filler.
        if (ok)
            QCOMPARE(*got, args);
    }

    void execArgv_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<QList<QByteArray>>("argv");
        // A blank, a byte that is not valid UTF-8 and shell characters in one name: it has to
        // arrive as a single argument with its bytes unchanged. execArgv() repeats this literal,
        // so change both together.
        const QByteArray file("/tmp/a b\xff-$(x).txt");
        QTest::newRow("file-code") << u"viewer %f"_s << false << QList<QByteArray>{"viewer", file};
        QTest::newRow("no-code-appends") << u"viewer --new"_s << false << QList<QByteArray>{"viewer", "--new", file};
        // In the URL form the blank becomes %20, the raw byte %FF, and the dollar and parentheses
        // %24, %28 and %29, while slashes, dash and dot stay.
        QTest::newRow("url-code") << u"browser %U"_s << false
                                  << QList<QByteArray>{"browser", "file:///tmp/a%20b%FF-%24%28x%29.txt"};
        // A code may sit inside a word, and %% stands for one percent sign. As %f has placed the
        // file, it is not appended again.
        QTest::newRow("embedded-and-percent") << u"tool --in=%f 100%%"_s << false
                                              << QList<QByteArray>{"tool", "--in=" + file, "100%"};
        // %c gives the name that execArgv() sets, while %d and %m leave empty arguments in their
        // places. None of the three stands for the file, so it is still added at the end.
        QTest::newRow("name-and-unknown-codes") << u"tool %c %d %m"_s << false
                                                << QList<QByteArray>{"tool", "Tool", "", "", file};
        QTest::newRow("terminal") << u"vi %f"_s << true
                                  << QList<QByteArray>{"x-terminal-emulator", "-e", "vi", file};
    }
    void execArgv()
    {
        QFETCH(QString, exec);
        QFETCH(bool, terminal);
        QFETCH(QList<QByteArray>, argv);
        DesktopApp app;
        app.name = u"Tool"_s;
        app.exec = exec;
        app.terminal = terminal;
        const auto got = ::execArgv(app, QByteArray("/tmp/a b\xff-$(x).txt"));
        QVERIFY(got);
        QCOMPARE(*got, argv);
    }

    void loadsVisibleApplications()
    {
        TestDir user;
        TestDir system;
        QVERIFY(writeEntry(user, "viewer.desktop", "Type=Application\nName=My Viewer\nExec=myviewer %f\n"));
        QVERIFY(writeEntry(system, "viewer.desktop", "Type=Application\nName=Viewer\nExec=viewer %f\n"));
        QVERIFY(writeEntry(system, "hidden.desktop", "Type=Application\nName=H\nExec=h\nNoDisplay=true\n"));
        QVERIFY(writeEntry(system, "gone.desktop", "Type=Application\nName=G\nExec=g\nHidden=true\n"));
        QVERIFY(writeEntry(system, "link.desktop", "Type=Link\nName=L\nURL=x\n"));
        QVERIFY(system.createDir("vendor"));
        // The subfolder becomes part of the id, with a dash for the slash: vendor/ed.desktop is
        // listed as vendor-ed.desktop. The Name under [Other] must not replace Editor.
        QVERIFY(writeEntry(system, "vendor/ed.desktop",
                           "Type=Application\nName=Editor\nExec=ed\nMimeType=text/plain;\n[Other]\nName=Wrong\n"));
        // Point the search at the two folders through their parents.
        TestDir userRoot;
        TestDir sysRoot;
        QVERIFY(userRoot.createSymlink(user.path(), "applications"));
        QVERIFY(sysRoot.createSymlink(system.path(), "applications"));
        const QByteArray oldHome = qgetenv("XDG_DATA_HOME");
        const QByteArray oldDirs = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_HOME", userRoot.path());
        qputenv("XDG_DATA_DIRS", sysRoot.path());
        // The environment is put back before the first check on the result, because a failing
        // QCOMPARE returns from the slot at once and would leave this search path to later tests.
        const QList<DesktopApp> apps = loadDesktopApps();
        qputenv("XDG_DATA_HOME", oldHome);
        if (oldDirs.isEmpty())
            qunsetenv("XDG_DATA_DIRS");
        else
            qputenv("XDG_DATA_DIRS", oldDirs);
        // Five entries are left out or merged down to two: the NoDisplay, Hidden and Link ones are
        // dropped, and viewer.desktop, present in both folders, appears once.
        QCOMPARE(ids(apps), (QStringList{u"vendor-ed.desktop"_s, u"viewer.desktop"_s}));
        for (const DesktopApp &a : apps) {
            if (a.id == u"viewer.desktop"_s)
                QCOMPARE(a.name, u"My Viewer"_s); // the user's own entry wins
            else
                QCOMPARE(a.name, u"Editor"_s);
        }
    }

    void matchesTypeAndParentTypes()
    {
        DesktopApp text;
        text.id = u"text"_s;
        text.mimeTypes = {u"text/plain"_s};
        DesktopApp image;
        image.id = u"image"_s;
        image.mimeTypes = {u"image/png"_s};
        const QList<DesktopApp> apps{text, image};
        // The test creates no files under /x, so the names are what the types are judged by.
        QCOMPARE(ids(appsForFile(apps, "/x/readme.txt")), QStringList{u"text"_s});
        // C source is a kind of plain text.
        QCOMPARE(ids(appsForFile(apps, "/x/main.c")), QStringList{u"text"_s});
        QCOMPARE(ids(appsForFile(apps, "/x/p.png")), QStringList{u"image"_s});
    }

    // A file's type comes from the file its own bytes name, read without
    // waiting: a FIFO (nobody writes to it) or a device is what it is, and
    // is never read from, whatever its name says.
    void typeOfTheFileItself_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("type");
        QTest::newRow("FIFO named like a picture") << QByteArray("pipe.png") << u"inode/fifo"_s;
        QTest::newRow("picture without extension, name not valid UTF-8") << QByteArray("p\xff\xfe") << u"image/png"_s;
        QTest::newRow("text") << QByteArray("notes.txt") << u"text/plain"_s;
        QTest::newRow("folder") << QByteArray("sub") << u"inode/directory"_s;
    }
    void typeOfTheFileItself()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, type);
        TestDir dir;
        QVERIFY(dir.createFifo("pipe.png") && dir.createDir("sub") && dir.createFile("notes.txt", "words\n"));
        // With no extension to go by, image/png has to come from the content.
        QVERIFY(dir.createFile("p\xff\xfe", QByteArray::fromHex("89504e470d0a1a0a0000000d49484452")));
        QCOMPARE(mimeTypeOfFile(dir.path(name)).name(), type);
        // A device outside the test folder, checked again with each row.
        QCOMPARE(mimeTypeOfFile("/dev/null").name(), u"inode/chardevice"_s);
    }
};

QTEST_MAIN(TestOpenWith)
#include "tst_openwith.moc"
