// Whole runs of the program in child processes: the data folder and the log
// file, the previous run's log, and the end of the event loop.
#include "panel/Kw_ListView.h"
#include "testutil/testdir.h"
#include "app/Kw.h"
#include "app/Kw_Gui.h"
#include "app/Kw_Main.h"
#include "app/Kw_Ostrel.h"
#include "panel/Kw_Panel.h"
#include "panel/Kw_PanelModel.h"
#include "vfs/vfs_fs.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Child side: run the real program and end it the way a user would.
int runChild(int argc, char **argv, const QByteArray &scenario)
{
    // The hook has to be set before Kw_Main::main is entered at the end of this function. It
    // captures the scenario by value, because the timers and output below run from inside that
    // call.
    Kw_Main::setBeforeEventLoopHook([scenario] {
        Ostrel *d = Kw::d;
        // Each value is printed as key=[value], so the parent can tell an empty value, as in
        // previousLog=[], from a line that was never printed.
        std::printf("previousLog=[%s]\n", d->previousLog.toUtf8().constData());
        // A value that was never set prints as (unset), which differs from one set to an empty
        // string; dataFolder looks for exactly this text.
        std::printf("appdata=[%s]\n", d->appdata.value_or(u"(unset)"_s).toUtf8().constData());
        std::printf("logfile=[%s]\n", d->logfile.value_or(u"(unset)"_s).toUtf8().constData());
        // Standard output is a pipe here and so is buffered in blocks; flushing hands these lines
        // to the parent even if the run later ends badly.
        std::fflush(stdout);
        if (scenario == "close") {
            // A crash report of the previous run is a window of its own.
            QTimer::singleShot(0, d->g.mw, [d] {
                // Both windows are closed, since the event loop goes on as long as one window is
                // still visible and the child would then not end by itself.
                d->g.help->close();
                d->g.mw->close();
            });
        } else if (scenario == "screenshot") {
            // For looking at the window by hand: OW_SCREENSHOT=file.png
            QTimer::singleShot(300, d->g.mw, [d] {
                // The image format follows from the file name's extension. The grab comes before
                // the close, while the window is still shown.
                d->g.mw->grab().save(QString::fromLocal8Bit(qgetenv("OW_SCREENSHOT")));
                d->g.mw->close();
            });
        } else if (scenario == "folders") {
            // Where the panels opened: file-system folders by their exact bytes.
            for (Panel *panel : {d->lp, d->rp}) {
                // The cast gives null for a folder that is not on the file system; such a folder
                // is reported by its path as text instead.
                const auto *fs = dynamic_cast<const Fs *>(panel->cd().get());
                // fspath() gives the bytes as they are on disk, without the /Files/Local prefix of
                // path(). A name such as \xff\xfe-bytes therefore reaches the parent unchanged,
                // which a detour through QString could not promise.
                const QByteArray where = fs ? fs->fspath() : panel->cd()->path().toUtf8();
                std::printf("%s=[%s]\n", panel == d->lp ? "left" : "right", where.constData());
            }
            std::fflush(stdout);
            // The hook runs ahead of the event loop, so the close is queued for the loop's first
            // round instead of being done here.
            QTimer::singleShot(0, d->g.mw, [d] { d->g.mw->close(); });
        } else if (scenario == "firststart") {
            // The first start's window and whether both lists show their
            // names in full, once both listings are in.
            QTimer::singleShot(0, d->g.mw, [d] {
                (void)QTest::qWaitFor([d] { return !d->lp->waitingForChildren() && !d->rp->waitingForChildren(); }, 20000);
                // One more short run of the event loop lets pending layout and resize events take
                // effect before anything is measured. The result of the wait above is dropped, so
                // after 20 s without a listing the figures are printed all the same.
                QTest::qWait(50);
                // geometry() leaves out the window frame, and availableGeometry() is the part of
                // the screen that windows may use. Both are printed as four numbers with single
                // spaces, which the parent splits again.
                const QRect g = d->g.mw->geometry();
                const QRect a = d->g.mw->screen()->availableGeometry();
                std::printf("window=[%d %d %d %d]\navailable=[%d %d %d %d]\n", g.x(), g.y(), g.width(), g.height(),
                            a.x(), a.y(), a.width(), a.height());
                for (Panel *panel : {d->lp, d->rp}) {
                    QStringList cut;
                    // Section 0 is the column with the names; its width is the same for every row,
                    // so it is read once.
                    const int width = panel->view()->header()->sectionSize(0);
                    for (int row = 0; row < panel->model()->rowCount(); ++row) {
                        // Only top-level rows are looked at. A name counts as cut when the item's
                        // size hint is wider than the column; an exact fit passes.
                        const QModelIndex i = panel->model()->index(row, 0);
                        if (panel->view()->sizeHintForIndex(i).width() > width)
                            cut << i.data().toString();
                    }
                    // When no name is cut this prints cutLeft=[], the value the test wants.
                    // Otherwise the brackets hold the cut names, so a failure tells which they
                    // are.
                    std::printf("%s=[%s]\n", panel == d->lp ? "cutLeft" : "cutRight",
                                cut.join(u'|').toUtf8().constData());
                }
                Ui_MainWindow &ui = d->g.mw->ui;
                // Collects the buttons that the layout stretched beyond their size hint; a button
                // narrower than its hint is not reported.
                QStringList wide;
                for (QPushButton *b : {ui.left_back, ui.left_up, ui.left_history, ui.left_bookmarks, ui.left_find,
                                       ui.right_back, ui.right_up, ui.right_history, ui.right_bookmarks, ui.right_find})
                    if (b->width() > b->sizeHint().width())
                        wide << b->objectName();
                std::printf("wideButtons=[%s]\n", wide.join(u' ').toUtf8().constData());
                std::fflush(stdout);
                d->g.mw->close();
            });
        } else if (scenario == "other-window-open") {
            QTimer::singleShot(0, d->g.mw, [d] {
                // The job status window is shown before the main window closes, so at no moment is
                // there no visible window, which would end the loop.
                d->g.jobstatus->show();
                d->g.mw->close();
                // Still running with the job status window open.
                QTimer::singleShot(200, d->g.jobstatus, [d] {
                    // This timer can fire only if the loop is still running 200 ms after the main
                    // window closed, so the printed word is the proof the parent looks for.
                    std::printf("alive\n");
                    std::fflush(stdout);
                    d->g.jobstatus->close();
                });
            });
        }
    });
    // The result of the real main becomes the child's exit code, which the parent reads as
    // Run::status.
    return Kw_Main::main(argc, argv);
}

// What one child run left behind. run() fills it by position, so the order of the fields must
// match its return statement.
struct Run
{
    // Set to -1 when the child was ended by a signal; a normal exit code lies between 0 and 255
    // and cannot be mistaken for it.
    int status = -1;
    QString out;
    // The same output as out, before decoding. Bytes that are not UTF-8 are replaced in out, so
    // folder names are compared here.
    QByteArray rawOut;
    QString err;
};

} // namespace

// Every test starts this same executable again through run() and judges it by its exit code,
// output and files. Each test makes its own temporary home, so nothing stored by one test is seen
// by another.
class TestStartup : public QObject
{
    Q_OBJECT

    Run run(const QString &home, const QString &scenario, const QString &cwd = QString(),
            const QString &program = QCoreApplication::applicationFilePath(), const QStringList &args = {},
            const QStringList &unset = {}, const QString &platform = u"offscreen"_s)
    {
        QProcess p;
        if (!cwd.isEmpty())
            p.setWorkingDirectory(cwd);
        // The child gets a copy of this process's environment with a few values replaced; the
        // parent's own environment stays as it is.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_s, home);
        env.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
        // This variable makes main() in the child take the runChild path instead of running the
        // tests again.
        env.insert(u"OW_STARTUP_CHILD"_s, scenario);
        env.insert(u"QT_QPA_PLATFORM"_s, platform);
        // Removal comes after the inserts, so a name listed in unset is gone even if it was set
        // above. That is how the "HOME unset" case works, where XDG_CONFIG_HOME still points into
        // the temporary folder.
        for (const QString &name : unset)
            env.remove(name);
        p.setProcessEnvironment(env);
        p.start(program, args);
        if (!p.waitForFinished(60000))
            p.kill();
        // QProcess collects the output while it waits, so a child that prints much does not block
        // on a full pipe. The bytes are read once and kept both raw and decoded.
        const QByteArray out = p.readAllStandardOutput();
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(out), out,
                QString::fromUtf8(p.readAllStandardError())};
    }

private Q_SLOTS:
    void firstRunCreatesFolderAndEmptyLog()
    {
        QTemporaryDir home;
        // Only the parent folder is made here; the Ostrel folder inside it must come from the
        // program.
        QVERIFY(QDir(home.path()).mkdir(u".config"_s));
        const Run r = run(home.path(), u"close"_s);
        QCOMPARE(r.status, 0);
        QVERIFY(r.out.contains(u"previousLog=[]"_s));
        const QString log = home.path() + u"/.config/Ostrel/ostrel_wendrel.log"_s;
        QVERIFY(r.out.contains(u"logfile=["_s + log + u']'));
        // This check is needed beside the next one, because QFileInfo::size() also gives 0 for a
        // file that does not exist.
        QVERIFY(QFile::exists(log));
        QCOMPARE(QFileInfo(log).size(), 0);
    }

    void previousLogIsReadOnceAndEmptied()
    {
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(u".config/Ostrel"_s));
        const QString log = home.path() + u"/.config/Ostrel/ostrel_wendrel.log"_s;
        QFile f(log);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("Traceback: boom");
        // Closing writes the buffered text to disk before the child starts and reads it.
        f.close();
        Run r = run(home.path(), u"close"_s);
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains(u"previousLog=[Traceback: boom]"_s), qPrintable(r.out));
        // The first run has already emptied the file by the time it ends, so the second run over
        // the same home finds nothing to report.
        QCOMPARE(QFileInfo(log).size(), 0);
        r = run(home.path(), u"close"_s);
        QVERIFY(r.out.contains(u"previousLog=[]"_s));
    }

    // The data folder is made with its parents (an account's first run has
    // no ~/.config yet); where it cannot be made, or there is no home
    // folder, the run goes on without a log.
    void dataFolder_data()
    {
        QTest::addColumn<QString>("home"); // "file": ~/.config is a file
        QTest::addColumn<bool>("logMade");
        // The value "empty" has no branch of its own in the test: the temporary home is simply
        // left without any folder in it.
        QTest::newRow("no ~/.config yet") << u"empty"_s << true;
        QTest::newRow("~/.config is a file") << u"file"_s << false;
        QTest::newRow("HOME unset") << u"unset"_s << false;
    }
    void dataFolder()
    {
        QFETCH(QString, home);
        QFETCH(bool, logMade);
        QTemporaryDir dir;
        // A plain file with the name of the folder blocks it: neither the folder nor anything
        // below it can be made.
        if (home == u"file"_s) {
            QFile f(dir.path() + u"/.config"_s);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QStringList unset = home == u"unset"_s ? QStringList{u"HOME"_s} : QStringList{};
        const Run r = run(dir.path(), u"close"_s, {}, QCoreApplication::applicationFilePath(), {}, unset);
        // Exit code 0 is asked for in all three cases, so a run without a log still has to start
        // and close normally.
        QCOMPARE(r.status, 0);
        const QString log = dir.path() + u"/.config/Ostrel/ostrel_wendrel.log"_s;
        if (logMade) {
            QVERIFY2(r.out.contains(u"logfile=["_s + log + u']'), qPrintable(r.out));
            QVERIFY(QFile::exists(log));
        } else {
            QVERIFY2(r.out.contains(u"logfile=[(unset)]"_s), qPrintable(r.out));
            QVERIFY(!QFile::exists(log));
        }
        if (home == u"unset"_s)
            QVERIFY2(r.out.contains(u"appdata=[(unset)]"_s), qPrintable(r.out));
    }

    // Conditions of the installation or the session rather than faults of
    // the program end start-up with a plain message and status 1, and leave
    // no crash report: a missing data file, no display to open a window on.
    void environmentFailureIsNoCrash_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no letter sheet") << u"data"_s;
        QTest::newRow("no display") << u"display"_s;
    }
    void environmentFailureIsNoCrash()
    {
        QFETCH(QString, kind);
        QTemporaryDir home;
        // Three separate folders keep the places apart where data could be found: the home, the
        // working folder and the folder of the copied program.
        QTemporaryDir elsewhere;
        QTemporaryDir bare;
        QVERIFY(QDir(home.path()).mkdir(u".config"_s));
        Run r;
        if (kind == u"data"_s) {
            // A copy of this program with no data beside it, started from an
            // empty folder, has no letter sheet.
            const QString program = bare.path() + u"/bin/tst_startup"_s;
            QVERIFY(QDir(bare.path()).mkdir(u"bin"_s));
            // QFile::copy keeps the permissions, so the copy can be executed.
            QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
            r = run(home.path(), u"close"_s, elsewhere.path(), program);
            QVERIFY2(r.err.contains(u"cannot start: cannot find the letter sheet src/icons/Letters.png; looked at: "_s),
                     qPrintable(r.err));
            // The message must name each place that was tried: below the working folder, beside
            // the program, and in the share folder next to the program's bin folder.
            for (const QString &place : QStringList{elsewhere.path() + u"/src/icons/Letters.png"_s,
                                                    bare.path() + u"/bin/src/icons/Letters.png"_s,
                                                    bare.path() + u"/share/ostrel-wendrel/icons/Letters.png"_s})
                QVERIFY2(r.err.contains(place), qPrintable(r.err));
        } else {
            // A session without a display, as over ssh or on a text console.
            r = run(home.path(), u"close"_s, {}, QCoreApplication::applicationFilePath(), {u"-platform"_s, u"xcb"_s},
                    {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s});
            // run() sets QT_QPA_PLATFORM to offscreen, which needs no display; the -platform xcb
            // argument takes precedence over it and makes Qt ask for a real one. The bracket is
            // left open because only the start of the message is compared.
            QVERIFY2(r.err.contains(u"cannot open a window: no display could be used (DISPLAY=(unset)"_s),
                     qPrintable(r.err));
        }
        // Status 1 is an orderly exit; a child ended by a signal would give -1.
        QCOMPARE(r.status, 1);
        QVERIFY2(!r.out.contains(u"Crash dumping now"_s), qPrintable(r.out));
        QVERIFY2(!r.err.contains(u"Fatal signal"_s), qPrintable(r.err));
        const QString log = home.path() + u"/.config/Ostrel/ostrel_wendrel.log"_s;
        // The size is 0 both for an empty log and for one that was never made; either way no crash
        // report was left.
        QCOMPARE(QFileInfo(log).size(), 0);
    }

    // With nothing stored, the window takes two thirds of the screen and
    // both lists show the names of a typical folder in full, on a desktop's
    // screen and a small laptop's; the buttons keep to their contents.
    void firstStartShowsNames_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::newRow("1920 x 1080") << QSize(1920, 1080);
        QTest::newRow("1366 x 768") << QSize(1366, 768);
    }
    void firstStartShowsNames()
    {
        QFETCH(QSize, screen);
        QTemporaryDir home;
        TestDir photos;
        for (const char *name : {"IMG_20240512_142233.jpg", "Holiday in Lisbon 2023.jpg", "DSC_0042.JPG",
                                 "report-final-v2.pdf", "notes.txt", "Screenshot from 2024-05-12 14-22-33.png"})
            QVERIFY(photos.createFile(name, "x"));
        QVERIFY(photos.createDir("Camera Uploads"));
        // Qt's offscreen platform reads its screens from this file. With a ratio of 1 and 96 dpi
        // for both values, the sizes given are also the sizes the window sees.
        QFile conf(home.filePath(u"screen.json"_s));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write(QStringLiteral(R"({"screens": [{"name": "s", "x": 0, "y": 0, "width": %1, "height": %2,
            "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                       .arg(screen.width())
                       .arg(screen.height())
                       .toUtf8());
        // The file must be complete on disk before the child's platform plugin reads it.
        conf.close();
        const QString folder = QFile::decodeName(photos.path());
        // The folder is given twice so that both panels show the same names, and each list has to
        // fit them in its own half of the window.
        const Run r = run(home.path(), u"firststart"_s, {}, QCoreApplication::applicationFilePath(), {folder, folder}, {},
                          u"offscreen:configfile="_s + conf.fileName());
        QCOMPARE(r.status, 0);
        // Cuts the text between key=[ and the next closing bracket. In window=[1 2 3 4] the key
        // has 6 characters, so the text starts at 8 and is 15 - 0 - 6 - 2 = 7 long. A key that was
        // not printed gives (missing), which fails the checks below instead of passing as empty.
        const auto value = [&r](const QString &key) {
            const qsizetype at = r.out.indexOf(key + u"=["_s);
            return at < 0 ? u"(missing)"_s : r.out.mid(at + key.size() + 2, r.out.indexOf(u']', at) - at - key.size() - 2);
        };
        const QStringList w = value(u"window"_s).split(u' ');
        const QStringList a = value(u"available"_s).split(u' ');
        // Both sizes are checked before the numbers are taken by index, so a missing line fails
        // here and does not read past the list.
        QCOMPARE(w.size(), 4);
        QCOMPARE(a.size(), 4);
        const QRect window(w[0].toInt(), w[1].toInt(), w[2].toInt(), w[3].toInt());
        const QRect available(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
        QVERIFY2(available.contains(window), qPrintable(r.out));
        // The 1 allows for rounding. For an available width of 1366, the integer division 1366 * 2
        // / 3 gives 910, so 909 is the least accepted. This is a lower limit only; the check above
        // sets the upper one.
        QVERIFY2(window.width() >= available.width() * 2 / 3 - 1 && window.height() >= available.height() * 2 / 3 - 1,
                 qPrintable(r.out));
        QCOMPARE(value(u"cutLeft"_s), QString());
        QCOMPARE(value(u"cutRight"_s), QString());
        QCOMPARE(value(u"wideButtons"_s), QString());
    }

    void folderArguments_data()
    {
        // %B is the fixture folder, also the working folder of the run.
        QTest::addColumn<QStringList>("args");
        // The expected folders are bytes, not QString, because one of the names is not valid
        // UTF-8.
        QTest::addColumn<QByteArray>("left");
        QTest::addColumn<QByteArray>("right");
        QTest::addColumn<QString>("note"); // on standard error

        QTest::newRow("two folders") << QStringList{u"%B/a b"_s, u"%B"_s} << QByteArray("%B/a b") << QByteArray("%B")
                                     << QString();
        // The right panel is expected at / because the home of each run is new and has no start
        // folder stored.
        QTest::newRow("one folder: the right panel keeps its start folder")
            << QStringList{u"%B/a b"_s} << QByteArray("%B/a b") << QByteArray("/") << QString();
        // The desktop hands folders over as URLs; the bytes of a name that
        // is no UTF-8 arrive percent-encoded.
        QTest::newRow("file URL") << QStringList{u"file://%B/%FF%FE-bytes"_s} << QByteArray("%B/\xff\xfe-bytes")
                                  << QByteArray("/") << QString();
        QTest::newRow("file URL of localhost") << QStringList{u"file://localhost%B/a%20b"_s} << QByteArray("%B/a b")
                                               << QByteArray("/") << QString();
        QTest::newRow("relative to the working folder") << QStringList{u"a b"_s} << QByteArray("%B/a b")
                                                        << QByteArray("/") << QString();
        // The first part climbs from a b back to the base folder and the rest enters a b again, so
        // the panel must show the plain path.
        QTest::newRow("dots and doubled slashes") << QStringList{u"%B/a b/..//a b/."_s} << QByteArray("%B/a b")
                                                  << QByteArray("/") << QString();
        // Neither deeper nor gone exists, so the nearest folder above them, a b, is shown and the
        // note names both paths.
        QTest::newRow("missing folder: as far as it exists")
            << QStringList{u"%B/a b/gone/deeper"_s} << QByteArray("%B/a b") << QByteArray("/")
            << u"%B/a b/gone/deeper is not a folder; showing %B/a b"_s;
        QTest::newRow("a file: its folder") << QStringList{u"%B/file.txt"_s} << QByteArray("%B") << QByteArray("/")
                                            << u"not a folder"_s;
        QTest::newRow("a folder beginning with a dash after --") << QStringList{u"--"_s, u"-dash"_s}
                                                                 << QByteArray("%B/-dash") << QByteArray("/") << QString();
        // An unknown option takes no panel: the folder after it still goes to the left one.
        // Compare the sftp row below, where the refused URL does use up the left panel and the
        // folder goes to the right.
        QTest::newRow("unknown option") << QStringList{u"-x"_s, u"%B"_s} << QByteArray("%B") << QByteArray("/")
                                        << u"unknown option -x"_s;
        QTest::newRow("a URL of another kind keeps its panel's start folder")
            << QStringList{u"sftp://host/x"_s, u"%B"_s} << QByteArray("/") << QByteArray("%B")
            << u"sftp://host/x is not a folder of this machine"_s;
        QTest::newRow("file URL of another host") << QStringList{u"file://elsewhere%B"_s} << QByteArray("/")
                                                  << QByteArray("/") << u"not a folder of this machine"_s;
        // Neither -style nor its value fusion may be taken for a folder or reported, so the only
        // folder lands on the left and no note is expected.
        QTest::newRow("Qt's own options still work") << QStringList{u"-style"_s, u"fusion"_s, u"%B"_s}
                                                      << QByteArray("%B") << QByteArray("/") << QString();
    }
    void folderArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, left);
        QFETCH(QByteArray, right);
        QFETCH(QString, note);
        QTemporaryDir home;
        TestDir base;
        QVERIFY(QDir(home.path()).mkdir(u".config"_s));
        const QByteArray b = base.path();
        for (const QByteArray &folder : {QByteArray("a b"), QByteArray("\xff\xfe-bytes"), QByteArray("-dash")})
            QVERIFY(base.createDir(folder));
        QVERIFY(base.createFile("file.txt"));
        const QString shownBase = QFile::decodeName(b);
        // Puts the real base path in for %B, also in the middle of a URL. The expected bytes and
        // the note get the same treatment where they are compared.
        for (QString &a : args)
            a.replace(u"%B"_s, shownBase);

        // The base folder is the working folder too, which is what lets the relative names a b and
        // -dash be found.
        const Run r = run(home.path(), u"folders"_s, shownBase, QCoreApplication::applicationFilePath(), args);
        QCOMPARE(r.status, 0);
        QVERIFY2(r.rawOut.contains(QByteArray("left=[" + left.replace("%B", b) + ']')), r.rawOut.constData());
        QVERIFY2(r.rawOut.contains(QByteArray("right=[" + right.replace("%B", b) + ']')), r.rawOut.constData());
        // With no note expected, only messages that carry the program's own prefix count as a
        // failure; other text on standard error is let through.
        if (note.isEmpty())
            QVERIFY2(!r.err.contains(u"ostrel_wendrel:"_s), qPrintable(r.err));
        else
            QVERIFY2(r.err.contains(note.replace(u"%B"_s, shownBase)), qPrintable(r.err));
    }

    void folderArgumentsLeaveFixedStartFoldersAlone()
    {
        // With fixed start folders in the settings, a folder given for one
        // run is not saved as the start folder: the next run starts at the
        // fixed one again.
        QTemporaryDir home;
        QTemporaryDir fixed;
        QTemporaryDir given;
        const QString store = home.path() + u"/.config/Ostrel/Ostrel Wendrel.conf"_s;
        {
            // The settings are written to disk when this object goes at the end of the block,
            // before the first child reads them.
            QSettings s(store, QSettings::IniFormat);
            s.setValue(u"rememberStartDirs"_s, 0);
            // Start folders are stored as paths in the program's own tree, so a local folder has
            // /Files/Local in front.
            s.setValue(u"startDirLeft"_s, QString(u"/Files/Local"_s + fixed.path()));
        }
        Run r = run(home.path(), u"folders"_s, {}, QCoreApplication::applicationFilePath(), {given.path()});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains(u"left=["_s + given.path() + u']'), qPrintable(r.out));
        // A new QSettings object reads the store after the child has ended, so this sees whatever
        // that run saved.
        QCOMPARE(QSettings(store, QSettings::IniFormat).value(u"startDirLeft"_s).toString(),
                 QString(u"/Files/Local"_s + fixed.path()));
        r = run(home.path(), u"folders"_s);
        QVERIFY2(r.out.contains(u"left=["_s + fixed.path() + u']'), qPrintable(r.out));
    }

    void loopEndsWithTheLastVisibleWindow()
    {
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkdir(u".config"_s));
        const Run r = run(home.path(), u"other-window-open"_s);
        QCOMPARE(r.status, 0);
        // Both checks are needed: the word shows that the loop outlived the main window, and the
        // exit code shows that it ended once the job status window closed as well.
        QVERIFY(r.out.contains(u"alive"_s));
    }
};

int main(int argc, char **argv)
{
    const QByteArray scenario = qgetenv("OW_STARTUP_CHILD");
    // The child leaves here before an application object exists, since a process may hold only one
    // and the real main runs in this same process.
    if (!scenario.isEmpty())
        return runChild(argc, argv, scenario);
    // The tests open no window themselves, so the core application is enough;
    // applicationFilePath() needs it to find the executable to start.
    QCoreApplication app(argc, argv);
    TestStartup tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_startup.moc"
