// Stages that outlive their job: the journal of a run, what the next start
// removes (only the stages a journal of an ended run lists, when each is
// still the folder the program made, with its own contents), and the real
// program ended by SIGKILL or SIGTERM while an Unpack writes into its stage:
// no tool goes on, and after the next start no stage is left.
#include "app/Kw.h"
#include "app/Kw_Main.h"
#include "app/Kw_Ostrel.h"
#include "jobs/Kw_FileOps.h"
#include "jobs/Kw_Plans.h"
#include "jobs/Kw_Stages.h"
#include "jobs/Kw_Steps.h"
#include "testutil/testdir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The line a run writes into its journal for a stage.
QByteArray journalLine(const QByteArray &stage)
{
    struct statx stx {};
    if (::statx(AT_FDCWD, stage.constData(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &stx) != 0)
        return {};
    const qint64 born = (stx.stx_mask & STATX_BTIME) ? qint64(stx.stx_btime.tv_sec) * 1000000000 + stx.stx_btime.tv_nsec : 0;
    return "+ " + QByteArray::number((quint64(stx.stx_dev_major) << 32) | stx.stx_dev_minor) + ' '
        + QByteArray::number(quint64(stx.stx_ino)) + ' ' + QByteArray::number(born) + ' ' + stage.toPercentEncoding("/")
        + '\n';
}

bool writeFile(const QByteArray &path, const QByteArray &content)
{
    QFile f(QFile::decodeName(path));
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

QStringList hiddenNames(const QByteArray &folder)
{
    return QDir(QFile::decodeName(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// Gone, or ended and not yet collected by whoever inherited it.
bool processGone(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

pid_t readPid(const QByteArray &path)
{
    QFile f(QFile::decodeName(path));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = f.readAll();
    return text.endsWith('\n') ? pid_t(text.trimmed().toLongLong()) : 0;
}

// The child that copies read-only folders, as a user to whom modes apply
// (nobody, when the test runs as root): makes L/d (read-only, holding f
// and the read-only sub/g) and, for a merge, R/d holding "old"; then runs
// the job of OW_STAGES_CASE (copy, merge, failed: a file in it that cannot
// be read, unpack: of a tar of d) on the job's own steps, printing its
// output. Its exit status is the job's; 77 when it cannot become nobody.
int runReadOnly(const QByteArray &base, const QByteArray &kind)
{
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        return 77;
    ::umask(022);
    const QByteArray L = base + "/L", R = base + "/R", d = L + "/d";
    const QByteArray sub = d + "/sub", unreadable = d + "/unreadable", there = R + "/d";
    bool made = ::mkdir(L.constData(), 0755) == 0 && ::mkdir(R.constData(), 0755) == 0
        && ::mkdir(d.constData(), 0755) == 0 && ::mkdir(sub.constData(), 0755) == 0 && writeFile(d + "/f", "f")
        && writeFile(sub + "/g", "g");
    if (kind == "failed")
        made = made && writeFile(unreadable, "u") && ::chmod(unreadable.constData(), 0) == 0;
    if (kind == "merge")
        made = made && ::mkdir(there.constData(), 0755) == 0 && writeFile(there + "/old", "old");
    made = made && ::chmod(sub.constData(), 0555) == 0 && ::chmod(d.constData(), 0555) == 0;
    Kw_Plans::Selection sel;
    sel.destination = R;
    Kw_Plans::Plan plan;
    if (kind == "unpack") {
        made = made && QProcess::execute(u"tar"_s, {u"czf"_s, QFile::decodeName(L + "/x.tgz"), u"-C"_s, QFile::decodeName(L), u"d"_s}) == 0;
        sel.sources.push_back({L + "/x.tgz", "x.tgz", QString(), L});
        plan = Kw_Plans::unpack(sel, Kw_Plans::Target{}, Kw_Plans::Probe{});
    } else {
        sel.sources.push_back({d, "d", QString(), L});
        plan = Kw_Plans::copy(sel, Kw_Plans::Target{}, Kw_Plans::Probe{},
                              kind == "merge" ? Kw_Plans::Conflict::Replace : Kw_Plans::Conflict::LeaveAlone);
    }
    if (!made || plan.jobs.size() != 1)
        return 2;
    Kw_Steps::StepsCmd cmd(plan.jobs.front().steps);
    for (QString line = cmd.readline(); !line.isEmpty(); line = cmd.readline())
        std::fputs(line.toLocal8Bit().constData(), stdout);
    return cmd.finish();
}

// The child: the real program, with an Unpack queued before its event loop.
int runChild(int argc, char **argv, const QByteArray &scenario)
{
    if (scenario == "readonly")
        return runReadOnly(qgetenv("OW_STAGES_BASE"), qgetenv("OW_STAGES_CASE"));
    if (scenario == "unpack") {
        Kw_Main::setBeforeEventLoopHook([] {
            Kw_Plans::Selection sel;
            const QByteArray archive = qgetenv("OW_STAGES_ARCHIVE");
            const QByteArray folder = archive.left(archive.lastIndexOf('/'));
            sel.sources.push_back({archive, archive.mid(archive.lastIndexOf('/') + 1), QString(), folder});
            sel.destination = qgetenv("OW_STAGES_DEST");
            Kw_FileOps::carryOut(Kw_Plans::unpack(sel, Kw_Plans::Target{}, Kw_Plans::Probe{}));
        });
    }
    return Kw_Main::main(argc, argv);
}

} // namespace

class TestStages : public QObject
{
    Q_OBJECT

    // A run of the program in a child process, with its own home.
    struct Child
    {
        QProcess process;
        bool start(const QString &home, const QByteArray &scenario, const QStringList &extra = {})
        {
            QProcessEnvironment env = privateHomeEnvironment(home);
            env.insert(u"OW_STAGES_CHILD"_s, QString::fromUtf8(scenario));
            for (const QString &kv : extra)
                env.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
            process.setProcessEnvironment(env);
            process.setProcessChannelMode(QProcess::ForwardedChannels);
            process.start(QCoreApplication::applicationFilePath(), {});
            return process.waitForStarted(20000);
        }
        ~Child()
        {
            if (process.state() != QProcess::NotRunning) {
                process.kill();
                process.waitForFinished(20000);
            }
        }
    };

private Q_SLOTS:
    // A stage is in the journal before anything goes into it, and off it
    // once removed; a journal that lists nothing is removed at the end.
    void journalListsLiveStages()
    {
        TestDir data;
        TestDir dest;
        Kw_Stages::start(QFile::decodeName(data.path()));
        const QStringList journals = QDir(QFile::decodeName(data.path())).entryList({u"stage-journal.*"_s}, QDir::Files);
        QCOMPARE(journals.size(), 1);
        const QByteArray journal = data.path() + '/' + QFile::encodeName(journals.front());
        const auto stage = Kw_Stages::make(dest.path());
        QVERIFY(stage);
        QVERIFY(Kw_Stages::isStageName(stage->mid(stage->lastIndexOf('/') + 1)));
        QFile f(QFile::decodeName(journal));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), journalLine(*stage));
        f.close();
        QVERIFY(writeFile(*stage + "/partial", "half"));
        QVERIFY(Kw_Stages::remove(*stage));
        QVERIFY(hiddenNames(dest.path()).isEmpty());
        // Held by this run: not touched as a leftover.
        QCOMPARE(Kw_Stages::removeLeftovers(QFile::decodeName(data.path())), 0);
        QVERIFY(QFile::exists(QFile::decodeName(journal)));
        Kw_Stages::stopJournal();
        QVERIFY(!QFile::exists(QFile::decodeName(journal)));
    }

    // What the journal of an ended run lists goes; nothing else does: not
    // what a link inside a stage points to, not a file system mounted
    // inside one, not a folder that only has a stage's name or took a
    // stage's place, not the stages of a run still going.
    void leftoversOnlyOurs()
    {
        TestDir data;
        TestDir disk;
        QVERIFY(disk.createDir("dest") && disk.createDir("dest/.ow-stage-aaaaaa") && disk.createDir("dest/.ow-stage-aaaaaa/sub"));
        QVERIFY(disk.createFile("dest/.ow-stage-aaaaaa/sub/part", "part") && disk.createFile("outside", "keep"));
        QVERIFY(disk.createSymlink(disk.path("outside"), "dest/.ow-stage-aaaaaa/link"));
        QVERIFY(disk.createDir("dest/.ow-stage-aaaaaa/mnt") && disk.createDir("mounted") && disk.createFile("mounted/inside", "in"));
        const QByteArray mnt = disk.path("dest/.ow-stage-aaaaaa/mnt");
        const bool mounted = ::mount(disk.path("mounted").constData(), mnt.constData(), nullptr, MS_BIND, nullptr) == 0;
        QVERIFY(disk.createDir("dest/not-a-stage") && disk.createFile("dest/not-a-stage/f", "f"));
        QVERIFY(disk.createDir("dest/.ow-stage-bbbbbb"));
        const QByteArray replaced = journalLine(disk.path("dest/.ow-stage-bbbbbb"));
        QVERIFY(::rename(disk.path("dest/.ow-stage-bbbbbb").constData(), disk.path("moved-away").constData()) == 0);
        QVERIFY(disk.createDir("dest/.ow-stage-bbbbbb") && disk.createFile("dest/.ow-stage-bbbbbb/theirs", "theirs"));
        QVERIFY(disk.createDir("dest/.ow-stage-cccccc") && disk.createFile("dest/.ow-stage-cccccc/running", "r"));

        const QByteArray ended = data.path() + "/stage-journal.ended";
        QVERIFY(writeFile(ended, journalLine(disk.path("dest/.ow-stage-aaaaaa")) + journalLine(disk.path("dest/not-a-stage"))
                                     + replaced));
        const QByteArray running = data.path() + "/stage-journal.running";
        QVERIFY(writeFile(running, journalLine(disk.path("dest/.ow-stage-cccccc"))));
        const int held = ::open(running.constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0);

        const int removed = Kw_Stages::removeLeftovers(QFile::decodeName(data.path()));
        if (mounted)
            ::umount2(mnt.constData(), MNT_DETACH);
        QCOMPARE(readAll(disk.path("outside")), QByteArray("keep"));
        QCOMPARE(readAll(disk.path("mounted/inside")), QByteArray("in"));
        QCOMPARE(readAll(disk.path("dest/not-a-stage/f")), QByteArray("f"));
        QCOMPARE(readAll(disk.path("dest/.ow-stage-bbbbbb/theirs")), QByteArray("theirs"));
        QCOMPARE(readAll(disk.path("dest/.ow-stage-cccccc/running")), QByteArray("r"));
        QVERIFY(QFile::exists(QFile::decodeName(running)));
        if (mounted) {
            // The mount point held it back: the rest went, and the journal
            // stays for the next start.
            QCOMPARE(removed, 0);
            QVERIFY(QFile::exists(QFile::decodeName(ended)));
            QCOMPARE(QDir(QFile::decodeName(disk.path("dest/.ow-stage-aaaaaa"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                     QStringList{u"mnt"_s});
            QVERIFY(::rmdir(mnt.constData()) == 0);
            QCOMPARE(Kw_Stages::removeLeftovers(QFile::decodeName(data.path())), 1);
        } else {
            QCOMPARE(removed, 1);
        }
        QVERIFY(!QFile::exists(QFile::decodeName(disk.path("dest/.ow-stage-aaaaaa"))));
        QVERIFY(!QFile::exists(QFile::decodeName(ended)));
        QCOMPARE(readAll(disk.path("dest/.ow-stage-cccccc/running")), QByteArray("r"));
        ::close(held);
    }

    // The program ended while an Unpack writes into its stage (its tool
    // ignores SIGTERM): the tool does not go on, and once the program has
    // started again the stage is gone. SIGTERM (a logout) ends the program
    // the normal way, the stage removed before it exits.
    void endedDuringUnpack_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGKILL") << int(SIGKILL);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }
    void endedDuringUnpack()
    {
        QFETCH(int, sig);
        QTemporaryDir home;
        TestDir disk;
        QVERIFY(home.isValid() && disk.createDir("bin") && disk.createDir("L") && disk.createDir("R"));
        QVERIFY(disk.createFile("L/x.tgz", "not read"));
        QVERIFY(disk.createFile("bin/tar", "#!/bin/sh\ntrap '' TERM\necho $$ > \"$OW_STAGES_TOOL\"\n"
                                           "i=0; while :; do echo part > f$i; i=$((i+1)); sleep 0.02; done\n"));
        QVERIFY(::chmod(disk.path("bin/tar").constData(), 0755) == 0);
        const QByteArray toolPid = disk.path("tool.pid");
        const QStringList extra{u"PATH="_s + QFile::decodeName(disk.path("bin")) + u':' + qEnvironmentVariable("PATH"),
                                u"OW_STAGES_TOOL="_s + QFile::decodeName(toolPid),
                                u"OW_STAGES_ARCHIVE="_s + QFile::decodeName(disk.path("L/x.tgz")),
                                u"OW_STAGES_DEST="_s + QFile::decodeName(disk.path("R"))};
        {
            Child run;
            QVERIFY(run.start(home.path(), "unpack", extra));
            QTRY_VERIFY_WITH_TIMEOUT(readPid(toolPid) > 0, 30000);
            const QStringList stages = hiddenNames(disk.path("R"));
            QCOMPARE(stages.size(), 1);
            const QByteArray stage = disk.path("R/" + QFile::encodeName(stages.front()));
            QTRY_VERIFY_WITH_TIMEOUT(!hiddenNames(stage).isEmpty(), 10000);
            QCOMPARE(::kill(pid_t(run.process.processId()), sig), 0);
            QVERIFY(run.process.waitForFinished(30000));
            if (sig == SIGTERM) {
                QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
                QCOMPARE(run.process.exitCode(), 0);
                QVERIFY(hiddenNames(disk.path("R")).isEmpty());
            }
            QTRY_VERIFY_WITH_TIMEOUT(processGone(readPid(toolPid)), 10000);
        }
        // The next start removes what the ended run left.
        Child next;
        QVERIFY(next.start(home.path(), "plain"));
        // Its own journal is made once it catches SIGTERM.
        const QDir data(home.path() + u"/.config/Ostrel"_s);
        QTRY_VERIFY_WITH_TIMEOUT(hiddenNames(disk.path("R")).isEmpty()
                                     && data.entryList({u"stage-journal.*"_s}, QDir::Files).size() == 1,
                                 30000);
        QCOMPARE(::kill(pid_t(next.process.processId()), SIGTERM), 0);
        QVERIFY(next.process.waitForFinished(30000));
        QCOMPARE(next.process.exitCode(), 0);
        QCOMPARE(QDir(home.path() + u"/.config/Ostrel"_s).entryList({u"stage-journal.*"_s}, QDir::Files), QStringList());
    }

    // Read-only folders (cp and tar keep the modes they find) are put in
    // place from the stage, merged out of it and removed with it, and keep
    // their modes where they land; a copy that fails leaves no stage.
    void readOnlyFolders_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("copy") << QByteArray("copy") << 0;
        QTest::newRow("copy merged into a folder") << QByteArray("merge") << 0;
        QTest::newRow("copy that fails") << QByteArray("failed") << 1;
        QTest::newRow("unpack") << QByteArray("unpack") << 0;
    }
    void readOnlyFolders()
    {
        QFETCH(QByteArray, kind);
        QFETCH(int, status);
        TestDir dir;
        QVERIFY(::chmod(dir.path().constData(), 0777) == 0);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"OW_STAGES_CHILD"_s, u"readonly"_s);
        env.insert(u"OW_STAGES_BASE"_s, QFile::decodeName(dir.path()));
        env.insert(u"OW_STAGES_CASE"_s, QString::fromUtf8(kind));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray out = child.readAll();
        if (child.exitCode() == 77)
            QSKIP("cannot run as a user to whom modes apply");
        QVERIFY2(child.exitCode() == status, out.constData());
        QCOMPARE(hiddenNames(dir.path("R")).filter(u".ow-stage"_s), QStringList());
        const QByteArray R = dir.path("R");
        if (status != 0) {
            QCOMPARE(hiddenNames(R), QStringList());
            return;
        }
        QCOMPARE(readAll(R + "/d/f"), QByteArray("f"));
        QCOMPARE(readAll(R + "/d/sub/g"), QByteArray("g"));
        const auto modeOf = [](const QByteArray &path) {
            struct stat st {};
            return ::lstat(path.constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
        };
        QCOMPARE(modeOf(R + "/d/sub"), mode_t(0555));
        if (kind == "merge")
            QCOMPARE(readAll(R + "/d/old"), QByteArray("old"));
        else
            QCOMPARE(modeOf(R + "/d"), mode_t(0555));
    }

private:
    static QByteArray readAll(const QByteArray &path)
    {
        QFile f(QFile::decodeName(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    }
};

int main(int argc, char **argv)
{
    if (const QByteArray scenario = qgetenv("OW_STAGES_CHILD"); !scenario.isEmpty())
        return runChild(argc, argv, scenario);
    QCoreApplication app(argc, argv);
    TestStages tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_stages.moc"
