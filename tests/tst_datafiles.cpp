// Where data files and helper programs are found: the working folder, then
// beside the executable, then the installed folder found from the
// executable's own folder; what a missing file's message says; and where
// the Cygwin tools are taken from on Windows.
#include "util/datafiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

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
        QTest::newRow("working folder first")
            << icon << QStringList{u"%CWD%/src/icons/Letters.png"_s, u"%EXE%/src/icons/Letters.png"_s}
            << icon << u"%EXE%/src/icons/Letters.png"_s;
        QTest::newRow("beside the executable before the installed folder")
            << icon
            << QStringList{u"%EXE%/src/icons/Letters.png"_s, u"%ROOT%/prefix/share/ostrel-wendrel/icons/Letters.png"_s}
            << u"%EXE%/src/icons/Letters.png"_s << u"%EXE%/src/icons/Letters.png"_s;
#ifndef Q_OS_WIN
        // Windows installs the data files beside the program.
        QTest::newRow("installed data folder")
            << u"src/res/helptext.html"_s
            << QStringList{u"%ROOT%/prefix/share/ostrel-wendrel/res/helptext.html"_s}
            << u"%ROOT%/prefix/share/ostrel-wendrel/res/helptext.html"_s
            << u"%ROOT%/prefix/share/ostrel-wendrel/res/helptext.html"_s;
        QTest::newRow("installed helper program")
            << u"src/kw_openwith"_s << QStringList{u"%ROOT%/prefix/libexec/ostrel-wendrel/kw_openwith"_s}
            << u"%ROOT%/prefix/libexec/ostrel-wendrel/kw_openwith"_s
            << u"%ROOT%/prefix/libexec/ostrel-wendrel/kw_openwith"_s;
#endif
        // A program in whatever folder the user started from is never run.
        QTest::newRow("helper program only in the working folder")
            << u"src/kw_openwith"_s << QStringList{u"%CWD%/src/kw_openwith"_s} << u"src/kw_openwith"_s
            << u"%EXE%/src/kw_openwith"_s;
        QTest::newRow("nowhere") << icon << QStringList{} << icon << u"%EXE%/src/icons/Letters.png"_s;
    }
    void lookupOrder()
    {
        QFETCH(QString, relative);
        QFETCH(QStringList, present);
        QFETCH(QString, data);
        QFETCH(QString, helper);
        const auto expand = [this](QString s) {
            return s.replace(u"%CWD%"_s, root() + u"/cwd"_s).replace(u"%EXE%"_s, exeDir()).replace(u"%ROOT%"_s, root());
        };
        for (const QString &p : std::as_const(present))
            put(expand(p));
        QCOMPARE(dataFilePath(relative, exeDir()), expand(data));
        QCOMPARE(helperProgramPath(relative, exeDir()), expand(helper));
    }

    // The one Cygwin look-up behind both PATH and the command runner.
    void cygwinRoot_data()
    {
        QTest::addColumn<QStringList>("folders"); // %CWD%, %EXE% stand for the folders
        QTest::addColumn<QString>("root");
        QTest::newRow("nowhere: the usual place") << QStringList{} << u"c:/cygwin"_s;
        QTest::newRow("beside the program") << QStringList{u"%EXE%/cygwin/bin"_s} << u"%EXE%/cygwin"_s;
        QTest::newRow("beside the program, under src")
            << QStringList{u"%EXE%/src/cygwin/bin"_s} << u"%EXE%/src/cygwin"_s;
        QTest::newRow("cygwin beside the program comes first")
            << QStringList{u"%EXE%/src/cygwin/bin"_s, u"%EXE%/cygwin/bin"_s} << u"%EXE%/cygwin"_s;
        // The folder the program was started in never chooses its tools.
        QTest::newRow("never the working folder's src")
            << QStringList{u"%CWD%/src/cygwin/bin"_s} << u"c:/cygwin"_s;
        QTest::newRow("beside the program before the working folder")
            << QStringList{u"%CWD%/src/cygwin/bin"_s, u"%EXE%/src/cygwin/bin"_s} << u"%EXE%/src/cygwin"_s;
        // A folder without tools is no installation.
        QTest::newRow("no bin folder") << QStringList{u"%EXE%/cygwin/usr"_s, u"%EXE%/src/cygwin"_s}
                                       << u"c:/cygwin"_s;
        QTest::newRow("cygwin in the working folder itself") << QStringList{u"%CWD%/cygwin/bin"_s}
                                                             << u"c:/cygwin"_s;
    }
    void cygwinRoot()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, root);
        const auto expand = [this](QString s) {
            return s.replace(u"%CWD%"_s, this->root() + u"/cwd"_s).replace(u"%EXE%"_s, exeDir());
        };
        for (const QString &f : std::as_const(folders))
            QVERIFY(QDir().mkpath(expand(f)));
        QCOMPARE(::cygwinRoot(exeDir()), expand(root));
        // A file of that name beside the program is no installation either.
        if (folders.isEmpty()) {
            put(exeDir() + u"/cygwin"_s);
            QCOMPARE(::cygwinRoot(exeDir()), root);
        }
    }

    void missingFileNamesEveryPlace()
    {
        const QString msg = dataFileMissing(u"letter sheet"_s, u"src/icons/Letters.png"_s, exeDir());
        QVERIFY2(msg.startsWith(u"cannot find the letter sheet src/icons/Letters.png; looked at: "_s), qPrintable(msg));
        QVERIFY2(msg.contains(QDir::toNativeSeparators(root() + u"/cwd/src/icons/Letters.png"_s)), qPrintable(msg));
        QVERIFY2(msg.contains(QDir::toNativeSeparators(exeDir() + u"/src/icons/Letters.png"_s)), qPrintable(msg));
#ifndef Q_OS_WIN
        QVERIFY2(msg.contains(root() + u"/prefix/share/ostrel-wendrel/icons/Letters.png"_s), qPrintable(msg));
#endif
    }
};

QTEST_GUILESS_MAIN(TestDataFiles)
#include "tst_datafiles.moc"
