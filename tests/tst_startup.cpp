// Whole runs of the program in child processes: the data folder and the log
// file, the previous run's log, and the end of the event loop.
#include "app/Kw.h"
#include "app/Kw_Gui.h"
#include "app/Kw_Main.h"
#include "app/Kw_Ostrel.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Child side: run the real program and end it the way a user would.
int runChild(int argc, char **argv, const QByteArray &scenario)
{
    Kw_Main::setBeforeEventLoopHook([scenario] {
        Ostrel *d = Kw::d;
        std::printf("previousLog=[%s]\n", d->previousLog.toUtf8().constData());
        std::printf("appdata=[%s]\n", d->appdata.value_or(u"(unset)"_s).toUtf8().constData());
        std::printf("logfile=[%s]\n", d->logfile.value_or(u"(unset)"_s).toUtf8().constData());
        std::fflush(stdout);
        if (scenario == "close") {
            QTimer::singleShot(0, d->g.mw, [d] { d->g.mw->close(); });
        } else if (scenario == "screenshot") {
            // For looking at the window by hand: OW_SCREENSHOT=file.png
            QTimer::singleShot(300, d->g.mw, [d] {
                d->g.mw->grab().save(QString::fromLocal8Bit(qgetenv("OW_SCREENSHOT")));
                d->g.mw->close();
            });
        } else if (scenario == "other-window-open") {
            QTimer::singleShot(0, d->g.mw, [d] {
                d->g.jobstatus->show();
                d->g.mw->close();
                // Still running with the job status window open.
                QTimer::singleShot(200, d->g.jobstatus, [d] {
                    std::printf("alive\n");
                    std::fflush(stdout);
                    d->g.jobstatus->close();
                });
            });
        }
    });
    return Kw_Main::main(argc, argv);
}

struct Run
{
    int status = -1;
    QString out;
};

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

    Run run(const QString &home, const QString &scenario, const QString &cwd = QString())
    {
        QProcess p;
        if (!cwd.isEmpty())
            p.setWorkingDirectory(cwd);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_s, home);
        env.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
        env.insert(u"OW_STARTUP_CHILD"_s, scenario);
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), {});
        if (!p.waitForFinished(60000))
            p.kill();
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput())};
    }

private Q_SLOTS:
    void firstRunCreatesFolderAndEmptyLog()
    {
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkdir(u".config"_s));
        const Run r = run(home.path(), u"close"_s);
        QCOMPARE(r.status, 0);
        QVERIFY(r.out.contains(u"previousLog=[]"_s));
        const QString log = home.path() + u"/.config/Ostrel/ostrel_wendrel.log"_s;
        QVERIFY(r.out.contains(u"logfile=["_s + log + u']'));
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
        f.close();
        Run r = run(home.path(), u"close"_s);
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains(u"previousLog=[Traceback: boom]"_s), qPrintable(r.out));
        QCOMPARE(QFileInfo(log).size(), 0);
        r = run(home.path(), u"close"_s);
        QVERIFY(r.out.contains(u"previousLog=[]"_s));
    }

    void missingParentLeavesNoLogButStarts()
    {
        // Only one level is created: without ~/.config the step gives up.
        QTemporaryDir home;
        const Run r = run(home.path(), u"close"_s);
        QCOMPARE(r.status, 0);
        QVERIFY(r.out.contains(u"logfile=[(unset)]"_s));
        QVERIFY(r.out.contains(u"appdata=["_s + home.path() + u"/.config/Ostrel]"_s));
        // The settings saved at shutdown may create the folder; the log
        // file is never made there.
        QVERIFY(!QFile::exists(home.path() + u"/.config/Ostrel/ostrel_wendrel.log"_s));
    }

    void startupFailureGoesToTheLog()
    {
        // Without its letter sheet the program cannot make icons: the
        // failure is reported in the log and the process ends with 1.
        QTemporaryDir home;
        QTemporaryDir elsewhere;
        QVERIFY(QDir(home.path()).mkdir(u".config"_s));
        const Run r = run(home.path(), u"close"_s, elsewhere.path());
        QCOMPARE(r.status, 1);
        QFile log(home.path() + u"/.config/Ostrel/ostrel_wendrel.log"_s);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("Letters.png"));
    }

    void loopEndsWithTheLastVisibleWindow()
    {
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkdir(u".config"_s));
        const Run r = run(home.path(), u"other-window-open"_s);
        QCOMPARE(r.status, 0);
        QVERIFY(r.out.contains(u"alive"_s));
    }
};

int main(int argc, char **argv)
{
    const QByteArray scenario = qgetenv("OW_STARTUP_CHILD");
    if (!scenario.isEmpty())
        return runChild(argc, argv, scenario);
    QCoreApplication app(argc, argv);
    TestStartup tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_startup.moc"
