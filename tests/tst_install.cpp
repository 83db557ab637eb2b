// The built program as a user meets it: started from a folder of their own,
// out of a build folder somewhere else and out of an installation (also one
// moved elsewhere after installing); --help and --version without a display;
// the installed desktop entry and icons.
#include "testutil/testdir.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QString binaryDir()
{
    return qEnvironmentVariable("OW_BINARY_DIR");
}

struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program with a private HOME; offscreen unless told otherwise.
Run run(const QString &program, const QStringList &args, const QString &cwd, const QString &home,
        const QHash<QString, QString> &extraEnv = {})
{
    QProcess p;
    p.setWorkingDirectory(cwd);
    QProcessEnvironment env = privateHomeEnvironment(home);
    for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it) {
        if (it.value().isNull())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(120000))
        p.kill();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
        const QString dst = to + src.mid(from.size());
        if (it.fileInfo().isDir() ? !QDir().mkpath(dst) : !QFile::copy(src, dst))
            return false;
    }
    return true;
}

// Relative names of the files below a folder, sorted.
QStringList filesBelow(const QString &dir)
{
    QStringList names;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << it.next().mid(dir.size() + 1);
    names.sort();
    return names;
}

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    int runs = 0;

    // A fresh user: HOME with ~/.config, so the log file is made.
    QString newHome(const QString &name)
    {
        const QString home = tmp.path() + u"/home-"_s + name;
        [&] { QVERIFY(QDir().mkpath(home + u"/.config"_s)); }();
        return home;
    }

    // Starts the program from an empty working folder of its own and lets
    // it end right after start-up; it must end with 0 and leave the log empty.
    void startsFromElsewhere(const QString &program)
    {
        const QString home = newHome(u"run"_s + QString::number(++runs));
        const QString cwd = tmp.path() + u"/somewhere"_s;
        QVERIFY(QDir().mkpath(cwd));
        const Run r = run(program, {}, cwd, home, {{u"OW_QUIT_AFTER_START"_s, u"1"_s}});
        QVERIFY2(r.status == 0, r.err.constData());
        QFile log(home + u"/.config/Ostrel/ostrel_wendrel.log"_s);
        QVERIFY(log.exists());
        QCOMPARE(log.size(), 0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        QVERIFY2(QFile::exists(binaryDir() + u"/ostrel_wendrel"_s), "run through ctest, after a build");
    }

    void buildFolderHoldsEveryDataFile()
    {
        const QString source = qEnvironmentVariable("OW_SOURCE_DIR");
        for (const QString &sub : {u"src/icons"_s, u"src/res"_s}) {
            const QStringList wanted = filesBelow(source + u'/' + sub);
            if (QDir(source).absolutePath() != QDir(binaryDir()).absolutePath())
                QCOMPARE(filesBelow(binaryDir() + u'/' + sub), wanted);
        }
        QVERIFY(QFileInfo(binaryDir() + u"/src/kw_openwith"_s).isExecutable());
    }

    void buildFolderRunsFromAnyFolder()
    {
        // The program and what the build puts beside it, copied to a folder
        // with nothing around it: as out of an out-of-tree build folder.
        const QString build = tmp.path() + u"/elsewhere/build"_s;
        QVERIFY(copyTree(binaryDir() + u"/src"_s, build + u"/src"_s));
        QVERIFY(QFile::copy(binaryDir() + u"/ostrel_wendrel"_s, build + u"/ostrel_wendrel"_s));
        startsFromElsewhere(build + u"/ostrel_wendrel"_s);
    }

    void answersWithoutADisplay_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("--version") << QStringList{u"--version"_s} << QByteArray("Ostrel Wendrel 1.0.3\n");
        QTest::newRow("--help") << QStringList{u"--help"_s} << QByteArray("Usage: ostrel_wendrel [OPTION] [FOLDER [FOLDER]]\n");
        QTest::newRow("-h") << QStringList{u"-h"_s} << QByteArray("Usage: ostrel_wendrel");
        QTest::newRow("after a folder and a Qt option")
            << QStringList{u"/tmp"_s, u"-style"_s, u"fusion"_s, u"--version"_s} << QByteArray("Ostrel Wendrel 1.0.3\n");
    }
    void answersWithoutADisplay()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, out);
        // The X11 platform without a display would end the program at once.
        const Run r = run(binaryDir() + u"/ostrel_wendrel"_s, args, tmp.path(), newHome(u"nodisplay"_s),
                          {{u"QT_QPA_PLATFORM"_s, u"xcb"_s}, {u"DISPLAY"_s, QString()}, {u"WAYLAND_DISPLAY"_s, QString()}});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.startsWith(out), r.out.constData());
        QCOMPARE(r.err, QByteArray());
    }

    void installsAndRunsMoved()
    {
        const QString cmake = qEnvironmentVariable("OW_CMAKE", u"cmake"_s);
        const QString prefix = tmp.path() + u"/prefix"_s;
        const Run inst = run(cmake, {u"--install"_s, binaryDir(), u"--prefix"_s, prefix}, tmp.path(), newHome(u"install"_s));
        QVERIFY2(inst.status == 0, inst.err.constData());

        // The program alone in bin/; its data and the chooser where it looks.
        QCOMPARE(QDir(prefix + u"/bin"_s).entryList(QDir::Files), QStringList{u"ostrel_wendrel"_s});
        const QString data = prefix + u"/share/ostrel-wendrel"_s;
        QCOMPARE(filesBelow(data), filesBelow(qEnvironmentVariable("OW_SOURCE_DIR") + u"/src"_s));
        QVERIFY(QFileInfo(prefix + u"/libexec/ostrel-wendrel/kw_openwith"_s).isExecutable());

        // The icon theme gets every size from 16 to 512, drawn from the
        // scalable icon, which is installed too.
        const QImage window(data + u"/icons/ostrel.png"_s);
        QVERIFY(!window.isNull());
        for (const int n : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
            const QString icon = u"%1/share/icons/hicolor/%2x%2/apps/ostrel-wendrel.png"_s.arg(prefix).arg(n);
            QVERIFY2(QFile::exists(icon), qPrintable(icon));
            const QImage drawn(icon);
            QCOMPARE(drawn.size(), QSize(n, n));
            // Drawn, not empty: the middle of the icon is the arrow.
            QVERIFY(qAlpha(drawn.pixel(n / 2, n / 2)) > 0);
        }
        QVERIFY(QFile::exists(prefix + u"/share/icons/hicolor/scalable/apps/ostrel-wendrel.svg"_s));

        // The documents a Debian system looks for.
        const QString doc = prefix + u"/share/doc/ostrel-wendrel"_s;
        QCOMPARE(filesBelow(doc), (QStringList{u"changelog.gz"_s, u"copyright"_s}));
        QFile copyright(doc + u"/copyright"_s);
        QVERIFY(copyright.open(QIODevice::ReadOnly));
        const QByteArray license = copyright.readAll();
        QVERIFY(license.startsWith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"));
        QVERIFY(license.contains("License: GPL-3.0-or-later"));
        QVERIFY(QFile::exists(prefix + u"/share/man/man1/ostrel_wendrel.1.gz"_s));
        QVERIFY(QFile::exists(prefix + u"/share/metainfo/org.ostrel.OstrelWendrel.metainfo.xml"_s));

        // The desktop entry: valid, and it hands over the folders it is given.
        const QString entry = prefix + u"/share/applications/ostrel-wendrel.desktop"_s;
        const QString validate = QStandardPaths::findExecutable(u"desktop-file-validate"_s);
        QVERIFY2(!validate.isEmpty(), "desktop-file-validate is missing (package desktop-file-utils)");
        const Run v = run(validate, {entry}, tmp.path(), newHome(u"validate"_s));
        QVERIFY2(v.status == 0 && v.out.isEmpty(), QByteArray(v.out + v.err).constData());
        QFile f(entry);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (const QByteArray &line : {QByteArray("Exec=ostrel_wendrel %U"), QByteArray("GenericName=File Manager"),
                                       QByteArray("Categories=System;FileTools;FileManager;"),
                                       QByteArray("MimeType=inode/directory;"), QByteArray("Icon=ostrel-wendrel")})
            QVERIFY2(lines.contains(line), line.constData());

        // Moved after installing, it still finds its data through its own folder.
        const QString moved = tmp.path() + u"/moved"_s;
        QVERIFY(QDir().rename(prefix, moved));
        startsFromElsewhere(moved + u"/bin/ostrel_wendrel"_s);
    }

    // The AppStream metadata as software centres read it.
    void metainfoValidates()
    {
        const QString tool = QStandardPaths::findExecutable(u"appstreamcli"_s);
        if (tool.isEmpty())
            QSKIP("appstreamcli is missing (package appstream)");
        const QString file = qEnvironmentVariable("OW_SOURCE_DIR") + u"/dist/org.ostrel.OstrelWendrel.metainfo.xml"_s;
        const Run r = run(tool, {u"validate"_s, u"--no-net"_s, file}, tmp.path(), newHome(u"appstream"_s));
        QVERIFY2(r.status == 0, QByteArray(r.out + r.err).constData());
    }

    // The Debian package as lintian, Debian's package checker, sees it: no
    // errors and no warnings.
    void debianPackageIsClean()
    {
        const QString lintian = QStandardPaths::findExecutable(u"lintian"_s);
        if (lintian.isEmpty())
            QSKIP("lintian is missing (package lintian; ./build.sh installs it)");
        const QString cmake = qEnvironmentVariable("OW_CMAKE", u"cmake"_s);
        const QString cpack = QFileInfo(cmake).dir().filePath(u"cpack"_s);
        const QString out = tmp.path() + u"/deb"_s;
        const Run pack = run(cpack, {u"-G"_s, u"DEB"_s, u"--config"_s, binaryDir() + u"/CPackConfig.cmake"_s, u"-B"_s, out},
                             binaryDir(), newHome(u"cpack"_s));
        QVERIFY2(pack.status == 0, QByteArray(pack.out + pack.err).constData());
        const QStringList debs = QDir(out).entryList({u"*.deb"_s}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        const QString deb = out + u'/' + debs.first();
        // Root is told not to run it as root; the checks are the same.
        const Run r = run(lintian, {u"--allow-root"_s, u"--tag-display-limit"_s, u"0"_s, u"--fail-on"_s, u"error,warning"_s, deb},
                          tmp.path(), newHome(u"lintian"_s));
        QVERIFY2(r.status == 0, QByteArray(r.out + r.err).constData());

        // Its description reads as written, not as a joined list.
        const Run info = run(u"dpkg-deb"_s, {u"--field"_s, deb, u"Description"_s, u"Depends"_s}, tmp.path(),
                             newHome(u"dpkg"_s));
        QVERIFY2(info.status == 0, info.err.constData());
        QVERIFY2(info.out.contains("Description: two-panel file manager\n Two panels browse"), info.out.constData());
        QVERIFY2(!info.out.contains("\n;") && !info.out.contains("\n ;"), info.out.constData());
        QVERIFY2(info.out.contains("coreutils (>= "), info.out.constData());
    }
};

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
