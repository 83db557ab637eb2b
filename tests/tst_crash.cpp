// The crash path end to end, in child processes running the real program:
// a failure in a background worker, a fatal signal or a stack overflow ends
// the run with status 1 and a report in the log; the next start shows it
// once on the "Oops" page and the settings of the failed run are not kept.
// Also: logs that are no regular file, and a runaway log.
#include "app/Kw.h"
#include "app/Kw_Bugreport.h"
#include "app/Kw_Gui.h"
#include "app/Kw_Main.h"
#include "app/Kw_Ostrel.h"
#include "jobs/Kw_Job.h"
#include "settings/Kw_Config.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Each frame keeps a buffer that is used after the call, so the recursion
// cannot become a loop; the buffer is smaller than the stack's guard page, so
// the overflow meets that page instead of stepping over it into whatever
// memory lies beyond (which the address checker rightly reports). The
// address checker is kept off these writes: the page below a thread's stack
// can still be marked as heap from memory mapped there before, and the
// checker would then report the write instead of letting it fault into the
// program's own handler, which is what is under test.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((no_sanitize("address"))) int overflow(int depth)
{
    volatile char frame[512];
    frame[0] = char(depth);
    return overflow(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

void failInJobWorker(std::function<void()> failure)
{
    Kw::d->jobm->addJob(
        [failure](const Kw_Job::Args &) -> std::unique_ptr<Kw_Job::Cmd> {
            failure();
            return nullptr;
        },
        {{"true"}, {}}, u"$ fail"_s);
}

void printLine(const QString &key, const QString &value)
{
    std::printf("%s=[[%s]]\n", key.toUtf8().constData(), value.toUtf8().constData());
    std::fflush(stdout);
}

bool dropFileOverride()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        data[cap / 32].effective &= ~(1u << (cap % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Child side: the real program with one scenario before the event loop.
int runChild(int argc, char **argv, const QByteArray &scenario)
{
    Kw_Main::setBeforeEventLoopHook([scenario] {
        Ostrel *d = Kw::d;
        Kw_Gui::Help *help = d->g.help;
        printLine(u"help"_s, help->isVisible() ? help->windowTitle() : u"(hidden)"_s);
        if (help->isVisible()) {
            printLine(u"page"_s, help->ui.helpText->toPlainText());
            // The report as the user pastes it.
            if (auto *copy = help->ui.buttonBox->findChild<QPushButton *>(u"copyReport"_s); copy && copy->isVisible()) {
                copy->click();
                printLine(u"copied"_s, QGuiApplication::clipboard()->text());
            }
        }
        printLine(u"bookmarks"_s, d->bookmarks.join(u','));
        printLine(u"showHidden"_s, QString::number(d->config->showHidden.load()));
        // What a crashed run changes must not be stored.
        d->bookmarks = QStringList{u"/crashed"_s};
        d->g.config->ui.showHidden->setChecked(true);

        if (scenario == "close") {
            QTimer::singleShot(0, d->g.mw, [d] {
                d->g.help->close();
                d->g.mw->close();
            });
            d->bookmarks.clear();
            d->g.config->ui.showHidden->setChecked(false);
        } else if (scenario == "job-throws") {
            failInJobWorker([] { throw std::runtime_error("cannot read <a> & <b>"); });
        } else if (scenario == "job-segv") {
            // A page-zero address rather than null itself: the undefined
            // behaviour checker stops at a null store before any signal.
            failInJobWorker([] { *reinterpret_cast<volatile int *>(std::uintptr_t(16)) = 1; });
        } else if (scenario == "job-overflow") {
            failInJobWorker([] { overflow(0); });
        } else if (scenario == "main-overflow") {
            QTimer::singleShot(0, d->g.mw, [] { overflow(0); });
        } else if (scenario == "sent-segv") {
            QTimer::singleShot(0, d->g.mw, [] { ::kill(::getpid(), SIGSEGV); });
        } else if (scenario == "abort") {
            QTimer::singleShot(0, d->g.mw, [] { std::abort(); });
        } else if (scenario == "terminate") {
            QTimer::singleShot(0, d->g.mw, [] {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wterminate"
                // A failure leaving a function that promised not to fail.
                [](int n) noexcept {
                    if (n > 0)
                        throw std::logic_error("broken promise");
                }(1);
#pragma GCC diagnostic pop
            });
        }
    });
    // Root may write a read-only file: the run drops that power, as a
    // user's program never has it (this thread only, before any other
    // thread exists, so the program's threads start without it too).
    if (qEnvironmentVariableIsSet("OW_CRASH_NO_FILE_OVERRIDE") && !dropFileOverride())
        return 3;
    return Kw_Main::main(argc, argv);
}

struct Run
{
    int status = -1;
    QString out;
    QString err;

    QString value(const QString &key) const
    {
        const qsizetype at = out.indexOf(key + u"=[["_s);
        if (at < 0)
            return u"(missing)"_s;
        const qsizetype start = at + key.size() + 3;
        const qsizetype end = out.indexOf(u"]]\n"_s, start);
        return out.mid(start, end - start);
    }
};

QString logPath(const QTemporaryDir &home)
{
    return home.path() + u"/.config/Ostrel/ostrel_wendrel.log"_s;
}

Run run(const QTemporaryDir &home, const QString &scenario, int timeoutMs = 60000, bool noFileOverride = false)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (noFileOverride)
        env.insert(u"OW_CRASH_NO_FILE_OVERRIDE"_s, u"1"_s);
    env.insert(u"HOME"_s, home.path());
    env.insert(u"XDG_CONFIG_HOME"_s, home.path() + u"/.config"_s);
    env.insert(u"OW_CRASH_CHILD"_s, scenario);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(), {});
    Run r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = u"(timed out)"_s;
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err += QString::fromUtf8(p.readAllStandardError());
    return r;
}

QByteArray readLog(const QTemporaryDir &home)
{
    QFile f(logPath(home));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

QString plainPage(const QString &log, qint64 size, qint64 maxShown)
{
    QTextDocument doc;
    doc.setHtml(crashReportPage(log, size, maxShown));
    return doc.toPlainText();
}

} // namespace

class TestCrash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Whatever ends the run, the process says so with 1, the log holds the
    // report, the next start shows it once as written and the start after
    // that shows nothing; the failed run's settings are not stored.
    void failureIsReportedAtNextStart_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QStringList>("reported");
        QTest::newRow("exception in the job worker")
            << u"job-throws"_s
            << QStringList{u"Job worker: std::runtime_error: cannot read <a> & <b>"_s, u"Calls, outermost first"_s};
        QTest::newRow("write to page zero in the job worker") << u"job-segv"_s << QStringList{u"Fatal signal 11 (SIGSEGV)"_s};
        QTest::newRow("stack overflow in the job worker")
            << u"job-overflow"_s << QStringList{u"Fatal signal 11 (SIGSEGV)"_s};
        QTest::newRow("stack overflow in the main thread")
            << u"main-overflow"_s << QStringList{u"Fatal signal 11 (SIGSEGV)"_s};
        QTest::newRow("sent SIGSEGV") << u"sent-segv"_s << QStringList{u"Fatal signal 11 (SIGSEGV)"_s};
        QTest::newRow("abort") << u"abort"_s << QStringList{u"Fatal signal 6 (SIGABRT)"_s};
        QTest::newRow("std::terminate") << u"terminate"_s
                                        << QStringList{u"std::logic_error: broken promise"_s};
    }

    void failureIsReportedAtNextStart()
    {
        QFETCH(QString, scenario);
        QFETCH(QStringList, reported);
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkdir(u".config"_s));

        const Run clean = run(home, u"close"_s);
        QCOMPARE(clean.status, 0);
        QCOMPARE(clean.value(u"help"_s), u"(hidden)"_s);

        const Run failed = run(home, scenario);
        QVERIFY2(failed.status == 1, qPrintable(failed.err));
        QVERIFY2(failed.out.contains(u"Crash dumping now "_s + logPath(home)), qPrintable(failed.out));
        const QString log = QString::fromUtf8(readLog(home));
        for (const QString &text : reported) {
            QVERIFY2(log.contains(text), qPrintable(log));
            QVERIFY2(failed.err.contains(text), qPrintable(failed.err));
        }
        QVERIFY2(log.endsWith(u'\n'), qPrintable(log));

        const Run next = run(home, u"close"_s);
        QCOMPARE(next.status, 0);
        QCOMPARE(next.value(u"help"_s), u"Oops"_s);
        const QString page = next.value(u"page"_s);
        QVERIFY2(page.contains(u"Oops! It seems Ostrel Wendrel crashed..."_s), qPrintable(page));
        for (const QString &text : reported)
            QVERIFY2(page.contains(text), qPrintable(page));
        QCOMPARE(next.value(u"bookmarks"_s), QString());
        QCOMPARE(next.value(u"showHidden"_s), u"0"_s);
        QCOMPARE(QFileInfo(logPath(home)).size(), 0);

        const Run after = run(home, u"close"_s);
        QCOMPARE(after.status, 0);
        QCOMPARE(after.value(u"help"_s), u"(hidden)"_s);
    }

    // An account's first run has no ~/.config yet: the report is kept all
    // the same. Without a usable log path (~/.config is a file) the run
    // still ends with 1, and nothing is shown next time.
    void failureWithoutDataFolder_data()
    {
        QTest::addColumn<bool>("configIsFile");
        QTest::addColumn<QString>("shownNext");
        QTest::newRow("first run: no ~/.config yet") << false << u"Oops"_s;
        QTest::newRow("~/.config is a file") << true << u"(hidden)"_s;
    }

    void failureWithoutDataFolder()
    {
        QFETCH(bool, configIsFile);
        QFETCH(QString, shownNext);
        QTemporaryDir home;
        QFile config(home.path() + u"/.config"_s);
        if (configIsFile)
            QVERIFY(config.open(QIODevice::WriteOnly));
        const Run failed = run(home, u"job-throws"_s);
        QCOMPARE(failed.status, 1);
        QVERIFY(failed.err.contains(u"cannot read <a> & <b>"_s));
        if (configIsFile) {
            QVERIFY(config.remove());
            QVERIFY(QDir(home.path()).mkdir(u".config"_s));
        }
        const Run next = run(home, u"close"_s);
        QCOMPARE(next.status, 0);
        QCOMPARE(next.value(u"help"_s), shownNext);
        if (!configIsFile)
            QVERIFY(next.value(u"page"_s).contains(u"cannot read <a> & <b>"_s));
    }

    // The page names no address to write to: it says where the report is
    // kept (the log itself is emptied) and offers it for the clipboard,
    // control characters written out rather than cutting the text short.
    void reportIsKeptAndCopied()
    {
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(u".config/Ostrel"_s));
        static const char text[] = "Fatal signal 11 (SIGSEGV)\nbefore\0after <&>\n";
        const QByteArray report(text, sizeof text - 1);
        QFile f(logPath(home));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(report);
        f.close();
        const Run r = run(home, u"close"_s);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.value(u"help"_s), u"Oops"_s);
        const QString page = r.value(u"page"_s);
        const QString kept = home.path() + u"/.config/Ostrel/last_crash_report.txt"_s;
        QVERIFY2(page.contains(u"It is kept in "_s + kept), qPrintable(page));
        QVERIFY2(page.contains(u"before\\x00after <&>"_s), qPrintable(page));
        QVERIFY2(!page.contains(u"@"_s) && !page.contains(u"mailto"_s), qPrintable(page));
        QCOMPARE(r.value(u"copied"_s), u"Fatal signal 11 (SIGSEGV)\nbefore\\x00after <&>\n"_s);
        QFile copy(kept);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), report);
        QCOMPARE(QFileInfo(logPath(home)).size(), 0);
    }

    // A log that cannot be emptied (read-only) holds its report at every
    // start: it is shown once, and then not again until another report is
    // in it.
    void unwritableLogIsShownOnce()
    {
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(u".config/Ostrel"_s));
        const auto writeLog = [&](const QByteArray &text) {
            QFile f(logPath(home));
            QVERIFY(!f.exists() || f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text);
            f.close();
            QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        };
        writeLog("Fatal signal 6 (SIGABRT)\n");
        Run r = run(home, u"close"_s, 60000, true);
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QCOMPARE(r.value(u"help"_s), u"Oops"_s);
        QVERIFY2(r.value(u"page"_s).contains(u"Fatal signal 6 (SIGABRT)"_s), qPrintable(r.value(u"page"_s)));
        QCOMPARE(readLog(home), QByteArray("Fatal signal 6 (SIGABRT)\n"));
        r = run(home, u"close"_s, 60000, true);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.value(u"help"_s), u"(hidden)"_s);
        writeLog("Fatal signal 11 (SIGSEGV)\n");
        r = run(home, u"close"_s, 60000, true);
        QCOMPARE(r.value(u"help"_s), u"Oops"_s);
        QVERIFY(r.value(u"page"_s).contains(u"Fatal signal 11 (SIGSEGV)"_s));
    }

    // A log that is no regular file is neither read (no hang, no endless
    // read) nor replaced, and start-up goes on.
    void oddLogDoesNotHoldStartUp_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << u"fifo"_s;
        QTest::newRow("link to /dev/zero") << u"zero"_s;
    }

    void oddLogDoesNotHoldStartUp()
    {
        QFETCH(QString, kind);
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(u".config/Ostrel"_s));
        const QByteArray log = QFile::encodeName(logPath(home));
        if (kind == u"fifo")
            QCOMPARE(::mkfifo(log.constData(), 0600), 0);
        else
            QCOMPARE(::symlink("/dev/zero", log.constData()), 0);
        const Run r = run(home, u"close"_s, 30000);
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QCOMPARE(r.value(u"help"_s), u"(hidden)"_s);
        struct stat st{};
        QCOMPARE(::lstat(log.constData(), &st), 0);
        QVERIFY(kind == u"fifo" ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
    }

    // A runaway log: only its end is shown, with a line saying how much was
    // left out, and start-up does not read it all.
    void hugeLogShowsOnlyItsEnd()
    {
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(u".config/Ostrel"_s));
        QFile f(logPath(home));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("FIRST LINE\n");
        const QByteArray line(99, 'x');
        for (int i = 0; i < 500000; ++i)
            f.write(line + '\n');
        f.write("LAST LINE <&>\n");
        const qint64 size = f.size();
        f.close();
        QVERIFY(size > 50'000'000);

        const Run r = run(home, u"close"_s);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.value(u"help"_s), u"Oops"_s);
        const QString page = r.value(u"page"_s);
        QVERIFY(page.contains(u"LAST LINE <&>"_s));
        QVERIFY(!page.contains(u"FIRST LINE"_s));
        QVERIFY2(page.contains(u"[The log holds %1 bytes; the first "_s.arg(size)), qPrintable(page.left(2000)));
        QVERIFY(page.size() < 300 * 1024);
        QCOMPARE(QFileInfo(logPath(home)).size(), 0);
    }

    void reportPage_data()
    {
        QTest::addColumn<QString>("log");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("maxShown");
        QTest::addColumn<QString>("shown"); // the page's text from the log on

        QTest::newRow("markup shown as written")
            << u"a <b>x</b> &amp; c\n"_s << qint64(19) << qint64(1000) << u"a <b>x</b> &amp; c\n"_s;
        QTest::newRow("cut at the next line")
            << u"AAAA\nBBBB\nCCCC\n"_s << qint64(15) << qint64(7)
            << u"[The log holds 15 bytes; the first 10 bytes are left out here.]\nCCCC\n"_s;
        QTest::newRow("file longer than what was read")
            << u"tail\n"_s << qint64(1000) << qint64(256) << u"[The log holds 1000 bytes; the first 995 bytes are left out here.]\ntail\n"_s;
        QTest::newRow("cut inside a character")
            << u"ééé"_s << qint64(6) << qint64(3) << u"[The log holds 6 bytes; the first 4 bytes are left out here.]\né"_s;
    }

    void reportPage()
    {
        QFETCH(QString, log);
        QFETCH(qint64, size);
        QFETCH(qint64, maxShown);
        QFETCH(QString, shown);
        const QString page = plainPage(log, size, maxShown);
        const QString marker = u"Error message:\n"_s;
        const qsizetype at = page.indexOf(marker);
        QVERIFY(at >= 0);
        QVERIFY2(page.mid(at + marker.size()).startsWith(shown), qPrintable(page));
    }
};

int main(int argc, char **argv)
{
    const QByteArray scenario = qgetenv("OW_CRASH_CHILD");
    if (!scenario.isEmpty())
        return runChild(argc, argv, scenario);
    QGuiApplication app(argc, argv);
    TestCrash tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_crash.moc"
