// Where data files and helper programs are found: the working folder, then
// beside the executable, then the installed folder found from the
// executable's own folder; and what a missing file's message says.
#include "util/datafiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Builds a throwaway installed tree and checks which path each lookup function picks from it.
// Before each row, init makes a working folder and an executable's folder under a temporary root
// and moves the process into the former; put then adds the empty files the row calls for. The
// results are compared as whole paths with those the row expects. Afterwards cleanup moves the
// process back and empties the tree, so files of one row cannot satisfy the lookup of the next.
class TestDataFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // The working folder belongs to the whole process, so init keeps the old one here for cleanup
    // to restore.
    QString oldCwd;

    QString root() const { return tmp.path(); }
    // An installed tree: <root>/prefix/bin holds the executable.
    QString exeDir() const { return root() + u"/prefix/bin"_s; }

    // Makes the file with its parent folders and leaves it empty, as the tests compare paths and
    // not contents.
    void put(const QString &path)
    {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(tmp.isValid());
        QVERIFY(QDir().mkpath(root() + u"/cwd"_s));
        QVERIFY(QDir().mkpath(exeDir()));
        oldCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(root() + u"/cwd"_s));
    }
    void cleanup()
    {
        // Step out of the tree first: the process still sits in its cwd folder, which the next
        // line deletes.
        QDir::setCurrent(oldCwd);
        QDir(root()).removeRecursively();
        // removeRecursively takes the root folder too, but tmp is one member shared by all rows,
        // so its folder is made again.
        QVERIFY(QDir().mkpath(root()));
    }

    void lookupOrder_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QStringList>("present"); // %CWD%, %EXE%, %ROOT% stand for the folders
        QTest::addColumn<QString>("data");        // dataFilePath
        QTest::addColumn<QString>("helper");      // helperProgramPath

        const QString icon = u"src/icons/Letters.png"_s;
        // With both copies present the data lookup returns the relative path unchanged, while the
        // helper lookup passes over the working folder.
        QTest::newRow("working folder first")
            << icon << QStringList{u"%CWD%/src/icons/Letters.png"_s, u"%EXE%/src/icons/Letters.png"_s}
            << icon << u"%EXE%/src/icons/Letters.png"_s;
        QTest::newRow("beside the executable before the installed folder")
            << icon
            << QStringList{u"%EXE%/src/icons/Letters.png"_s, u"%ROOT%/prefix/share/ostrel-wendrel/icons/Letters.png"_s}
            << u"%EXE%/src/icons/Letters.png"_s << u"%EXE%/src/icons/Letters.png"_s;
        // The leading "src" gives way to the shared data folder: src/res/helptext.html becomes
        // prefix/share/ostrel-wendrel/res/helptext.html.
        QTest::newRow("installed data folder")
            << u"src/res/helptext.html"_s
            << QStringList{u"%ROOT%/prefix/share/ostrel-wendrel/res/helptext.html"_s}
            << u"%ROOT%/prefix/share/ostrel-wendrel/res/helptext.html"_s
            << u"%ROOT%/prefix/share/ostrel-wendrel/res/helptext.html"_s;
        QTest::newRow("installed helper program")
            << u"src/kw_openwith"_s << QStringList{u"%ROOT%/prefix/libexec/ostrel-wendrel/kw_openwith"_s}
            << u"%ROOT%/prefix/libexec/ostrel-wendrel/kw_openwith"_s
            << u"%ROOT%/prefix/libexec/ostrel-wendrel/kw_openwith"_s;
        // A program in whatever folder the user started from is never run.
        QTest::newRow("helper program only in the working folder")
            << u"src/kw_openwith"_s << QStringList{u"%CWD%/src/kw_openwith"_s} << u"src/kw_openwith"_s
            << u"%EXE%/src/kw_openwith"_s;
        // A failed lookup still returns a path: the relative one for data, the one beside the
        // executable for helpers.
        QTest::newRow("nowhere") << icon << QStringList{} << icon << u"%EXE%/src/icons/Letters.png"_s;
    }
    void lookupOrder()
    {
        QFETCH(QString, relative);
        QFETCH(QStringList, present);
        QFETCH(QString, data);
        QFETCH(QString, helper);
        // The string comes in by value because QString::replace changes it in place, and the row's
        // own text must stay as it is.
        const auto expand = [this](QString s) {
            return s.replace(u"%CWD%"_s, root() + u"/cwd"_s).replace(u"%EXE%"_s, exeDir()).replace(u"%ROOT%"_s, root());
        };
        for (const QString &p : std::as_const(present))
            put(expand(p));
        QCOMPARE(dataFilePath(relative, exeDir()), expand(data));
        QCOMPARE(helperProgramPath(relative, exeDir()), expand(helper));
    }

    void missingFileNamesEveryPlace()
    {
        // No file has been put here, so all three places were tried and must be named.
        const QString msg = dataFileMissing(u"letter sheet"_s, u"src/icons/Letters.png"_s, exeDir());
        QVERIFY2(msg.startsWith(u"cannot find the letter sheet src/icons/Letters.png; looked at: "_s), qPrintable(msg));
        QVERIFY2(msg.contains(root() + u"/cwd/src/icons/Letters.png"_s), qPrintable(msg));
        QVERIFY2(msg.contains(exeDir() + u"/src/icons/Letters.png"_s), qPrintable(msg));
        QVERIFY2(msg.contains(root() + u"/prefix/share/ostrel-wendrel/icons/Letters.png"_s), qPrintable(msg));
    }
};

QTEST_GUILESS_MAIN(TestDataFiles)
#include "tst_datafiles.moc"
