// The Windows forms of the file operations, run against the fake Windows
// platform: the shell's copy as a job, shortcut files, the property
// sheet, the default action, the open-with chooser, 7-Zip commands and the
// Cygwin forms of paths and programs.
#include "testutil/fakeplatform.h"
#include "testutil/panelops.h"
#include "testutil/testapp.h"
#include "testutil/testdir.h"

#include "jobs/Kw_Progress.h"
#include "panel/Kw_Panel.h"
#include "settings/Kw_Config.h"
#include "vfs/vfs_fs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QThread>
#include <QTreeWidget>

using namespace Qt::StringLiterals;
using namespace panelops;

namespace {

// The name serves both as the label and, in UTF-8, as the name on disk. The parent links give the
// full path: "u" below "Users" below "C:/" is C:/Users/u.
std::shared_ptr<Directory> folder(const NodePtr &parent, const QString &name)
{
    return std::make_shared<Directory>(parent, name, name.toUtf8());
}

// C:/Users/u with a few entries, and C:/tmp as the destination.
struct WinTree
{
    // The drive must stay the first member: members are initialised in the order of declaration,
    // and home and tmp take it as their parent. Its byte name ends in a slash, yet the paths
    // expected below it have just one there, as in C:/tmp.
    NodePtr drive = std::make_shared<Directory>(nullptr, u"C:"_s, QByteArray("C:/"));
    NodePtr home = folder(folder(drive, u"Users"_s), u"u"_s);
    NodePtr tmp = folder(drive, u"tmp"_s);

    // Makes a node and nothing on disk. Two calls with one name give two separate nodes for the
    // same path.
    NodePtr file(const QString &name) { return std::make_shared<File>(home, name, name.toUtf8()); }
    NodePtr archive(const NodePtr &in, const QString &name) { return std::make_shared<PackedFile>(in, name, name.toUtf8()); }
};

// Takes a pointer to member, so one helper serves any atomic integer option. On is stored as 2,
// not 1.
void setOption(std::atomic<int> Kw_Config::Config::*option, bool on)
{
    (Kw::d->config->*option) = on ? 2 : 0;
}

} // namespace

// The tests share the application's panels and its job list, so jobs left by one test are still
// there for the next. That is why they compare job counts and row counts from before and after an
// action, not absolute numbers.
class TestFileOpsWin : public QObject
{
    Q_OBJECT

    FakeWinPlatform *fake = nullptr;
    // Takes over the object that the raw pointer above refers to. That pointer is good for setting
    // up and inspecting the fake until this one is reset.
    std::unique_ptr<ScopedPlatform> scoped;

    // Offers the nodes selected in the left panel with `destination` shown
    // in the right one, presses the action and answers the new jobs.
    QList<std::shared_ptr<Kw_Job::Job>> act(const NodeList &nodes, const NodePtr &destination, const QString &action)
    {
        // The folder shown on the left is the parent of the first node, so the list must not be
        // empty and its nodes should be siblings.
        rp()->showListing(destination, {});
        offerNodes(lp(), nodes.front()->parent, nodes);
        // Counted before the click, so that mid() leaves out older jobs: with 3 jobs before and 4
        // after, mid(3) holds the one new job.
        const qsizetype before = jobCount();
        // A missing button gives a warning and an empty result. Tests that expect a job then fail
        // on the number of jobs, with this message to explain it.
        if (!clickAction(action))
            qWarning("no %s button", qPrintable(action));
        return jobs().mid(before);
    }

    // The fake system reports a regular file at this path.
    void markRegular(const QByteArray &path)
    {
        // The braces zero the other fields, so just the mode carries information. The entry is
        // looked up by the path's bytes, so the path has to be spelled as the nodes spell it, with
        // forward slashes.
        struct stat st {};
        st.st_mode = S_IFREG | 0644;
        fake->statuses.insert(path, st);
    }

    // Gives the argument list of the last process started, once the job has ended. It is empty
    // when the wait fails or nothing was started, so the caller's comparison fails instead of
    // reading back() of an empty list.
    QByteArrayList startedWith(const Kw_Job::Job &job)
    {
        if (!waitEnded(job))
            return {};
        return fake->started.isEmpty() ? QByteArrayList() : fake->started.back().argv;
    }

private Q_SLOTS:
    // Qt Test calls this before each test and again for each data row, so every row begins with a
    // fresh fake and with empty records.
    void init()
    {
        fake = new FakeWinPlatform;
        scoped = std::make_unique<ScopedPlatform>(std::unique_ptr<Platform>(fake));
        // With no confirmation, Delete queues its job straight away and no dialog waits for an
        // answer.
        setOption(&Kw_Config::Config::confirmDelete, false);
        // Copy goes to the shell by default here. Tests that want Cygwin's cp switch this option
        // on themselves.
        setOption(&Kw_Config::Config::useInternalFileCopy, false);
    }

    // Qt Test runs this after a failed test too, so an early return from a QCOMPARE leaves no fake
    // behind for the next one.
    void cleanup()
    {
        // Rows made with the fake platform go before it does.
        offerNodes(lp(), lp()->cd(), {});
        offerNodes(rp(), rp()->cd(), {});
        // The fake goes away with this, so the raw pointer is cleared right after it. The panels
        // get their new path only then, so that this listing does not go through the fake.
        scoped.reset();
        fake = nullptr;
        lp()->setPathByString(u"/"_s);
        rp()->setPathByString(u"/"_s);
    }

    // The shell's copy is a job of the queue: it runs on the job worker and
    // the job ends as the copy did.
    void copyByTheShellEndsAsTheCopyDid_data()
    {
        // The error is both what the fake copy returns and what the job must show as its output.
        // An empty one stands for success.
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("state");
        QTest::newRow("copied") << QString() << u"Done"_s;
        QTest::newRow("failed") << u"The shell's copy failed (code 0x7C)."_s << u"Failed"_s;
        // A cancel is not a state of its own: it ends as Failed, with the text telling the
        // difference.
        QTest::newRow("cancelled in the shell's dialog") << u"The copy was cancelled."_s << u"Failed"_s;
    }
    void copyByTheShellEndsAsTheCopyDid()
    {
        QFETCH(QString, error);
        QFETCH(QString, state);
        WinTree t;
        fake->shellCopyError = error;
        bool onWorker = false;
        QString stateDuringCopy;
        // Runs inside the fake's copy, while the job is still in progress. It only records what it
        // sees, and the checks are made after the job has ended.
        fake->duringShellCopy = [&] {
            onWorker = QThread::currentThread() != QCoreApplication::instance()->thread();
            // The job manager's lock is held while the running job is looked up and its state
            // read, because this code runs outside the main thread.
            QMutexLocker locker(&Kw::d->jobm->lock);
            if (Kw::d->jobm->runningJob)
                stateDuringCopy = Kw::d->jobm->runningJob->statusString;
        };
        const auto queued = act({t.file(u"a.txt"_s), t.file(u"b c.txt"_s)}, t.tmp, u"Copy"_s);
        QCOMPARE(queued.size(), 1);
        // The shown command is for reading and not for a shell: "b c.txt" appears without quotes.
        QCOMPARE(queued[0]->cmd, u"$ in C:/Users/u: copy a.txt, b c.txt to C:/tmp"_s);
        QVERIFY(waitEnded(*queued[0]));
        QCOMPARE(stateOf(*queued[0]), state);
        QCOMPARE(outputOf(*queued[0]), error);
        QVERIFY(onWorker);
        QCOMPARE(stateDuringCopy, u"Running"_s);
        QCOMPARE(fake->shellCopies.size(), 1);
        // The shell gets backslashes, and each source is an entry of its own, so the space in "b
        // c.txt" needs no quoting.
        QCOMPARE(fake->shellCopies[0].sources, (QStringList{u"C:\\Users\\u\\a.txt"_s, u"C:\\Users\\u\\b c.txt"_s}));
        QCOMPARE(fake->shellCopies[0].destination, u"C:\\tmp"_s);
        // Its progress is that of a copy of the same sources into the folder.
        const Kw_Progress::Measure m = Kw_Progress::measureFor(queued[0]->measured);
        QCOMPARE(m.kind, Kw_Progress::Measure::Copy);
        // The targets are the destination joined with each source's name. They keep the forward
        // slashes of the nodes, unlike the paths given to the shell.
        QCOMPARE(m.targets, (QByteArrayList{"C:/tmp/a.txt", "C:/tmp/b c.txt"}));
    }

    // Jobs on Windows take "/bin/..." programs from the Cygwin installation
    // and keep the paths as the nodes hold them.
    void jobsRunCygwinTools_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QByteArrayList>("words");
        QTest::addColumn<QString>("cmd");
        QTest::addColumn<QByteArray>("program");
        // The words hold the program as "/bin/rm", while the last column holds what is really
        // started.
        QTest::newRow("delete") << u"Delete"_s << QByteArrayList{"/bin/rm", "-rf", "--one-file-system", "C:/Users/u/a.txt", "C:/Users/u/b.txt"}
                                << u"$ in C:/Users/u: delete a.txt, b.txt"_s << QByteArray("c:/cygwin/bin/rm");
    }
    void jobsRunCygwinTools()
    {
        QFETCH(QString, action);
        QFETCH(QByteArrayList, words);
        QFETCH(QString, cmd);
        QFETCH(QByteArray, program);
        // With the internal copy on, a file operation has no reason to reach the shell, which the
        // check of shellCopies below confirms.
        setOption(&Kw_Config::Config::useInternalFileCopy, true);
        WinTree t;
        const auto queued = act({t.file(u"a.txt"_s), t.file(u"b.txt"_s)}, t.tmp, action);
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued[0]->args.words, words);
        QCOMPARE(queued[0]->args.workdir, QByteArray("C:/Users/u"));
        QCOMPARE(queued[0]->cmd, cmd);
        QVERIFY(fake->shellCopies.isEmpty());
        // Only the first word is translated. The remaining words must arrive unchanged, so the
        // expected list is the job's words with the program swapped.
        QByteArrayList started = words;
        started.front() = program;
        QCOMPARE(startedWith(*queued[0]), started);
        QCOMPARE(fake->started.back().workdir, QByteArray("C:/Users/u"));
    }

    // An internal copy or a move shows the tool as it runs for free names;
    // each entry is copied by Cygwin's cp into a stage in the destination,
    // the paths as the nodes hold them, and a move within a drive is a
    // rename. (Real folders stand in for the drive: the entries must exist
    // when the job decides.)
    void copyAndMoveRunCygwinTools_data()
    {
        // The row's action is also what the test branches on: Move is expected to finish, while
        // Copy is expected to fail for want of a real process.
        QTest::addColumn<QString>("action");
        QTest::newRow("internal copy") << u"Copy"_s;
        QTest::newRow("move") << u"Move"_s;
    }
    void copyAndMoveRunCygwinTools()
    {
        QFETCH(QString, action);
        setOption(&Kw_Config::Config::useInternalFileCopy, true);
        TestDir disk;
        QVERIFY(disk.createDir("Users") && disk.createDir("Users/u") && disk.createDir("tmp"));
        QVERIFY(disk.createFile("Users/u/a.txt", "A"));
        const QByteArray root = disk.path();
        // The node is labelled "C:" but its byte name is the temporary folder, so the paths below
        // it lead to real files, such as root + "/Users/u/a.txt".
        const NodePtr drive = std::make_shared<Directory>(nullptr, u"C:"_s, root);
        const NodePtr home = folder(folder(drive, u"Users"_s), u"u"_s);
        const NodePtr tmp = folder(drive, u"tmp"_s);
        const NodePtr a = std::make_shared<File>(home, u"a.txt"_s, QByteArray("a.txt"));
        const auto queued = act({a}, tmp, action);
        QCOMPARE(queued.size(), 1);
        const bool move = action == u"Move"_s;
        // These are the words shown for the job, not the command that is run. A copy reads
        // "/bin/cp -drx -n -t" and a move "/bin/mv -n -t", each followed by the destination and
        // the source.
        QCOMPARE(queued[0]->args.words, (QByteArrayList{move ? QByteArray("/bin/mv") : QByteArray("/bin/cp")}
                                         + (move ? QByteArrayList{} : QByteArrayList{"-drx"})
                                         + QByteArrayList{"-n", "-t", root + "/tmp", root + "/Users/u/a.txt"}));
        QCOMPARE(queued[0]->args.workdir, root + "/Users/u");
        QVERIFY(waitEnded(*queued[0]));
        if (move) {
            // The move does its work without a process: the file is in the destination with its
            // content although nothing was started.
            QVERIFY(fake->started.isEmpty());
            QCOMPARE(stateOf(*queued[0]), u"Done"_s);
            QCOMPARE(readBytes(root + "/tmp/a.txt").value_or(QByteArray()), QByteArray("A"));
            return;
        }
        // The fake system starts nothing: the job fails, and nothing is
        // left behind in the destination.
        QCOMPARE(fake->started.size(), 1);
        const QByteArrayList argv = fake->started.front().argv;
        // The command really run has -T and a full target path in the stage, in place of the -n
        // and -t of the shown words.
        QCOMPARE(argv.mid(0, 4), (QByteArrayList{"c:/cygwin/bin/cp", "-drx", "-T", root + "/Users/u/a.txt"}));
        // The middle of the stage's name is not known beforehand, so only the start and the end of
        // the path are compared. value() gives an empty array when the list is too short, which
        // fails the check without reading past the end.
        QVERIFY2(argv.value(4).startsWith(QByteArray(root + "/tmp/.ow-stage-")) && argv.value(4).endsWith("/a.txt"), argv.value(4).constData());
        QCOMPARE(stateOf(*queued[0]), u"Failed"_s);
        QVERIFY(snapshot(root + "/tmp").isEmpty());
    }

    // A move that replaces a file renames the new one into its place: the
    // old one is gone only once the new one is there, and nothing else is
    // left in the destination.
    void moveReplacesAFile()
    {
        TestDir disk;
        QVERIFY(disk.createDir("Users") && disk.createDir("Users/u") && disk.createDir("tmp"));
        QVERIFY(disk.createFile("Users/u/a.txt", "new") && disk.createFile("tmp/a.txt", "old"));
        const QByteArray root = disk.path();
        // The files exist on disk and are entered in the fake's table as well, so that a status
        // asked of the platform agrees with the disk.
        markRegular(root + "/Users/u/a.txt");
        markRegular(root + "/tmp/a.txt");
        const NodePtr drive = std::make_shared<Directory>(nullptr, u"C:"_s, root);
        const NodePtr home = folder(folder(drive, u"Users"_s), u"u"_s);
        const NodePtr tmp = folder(drive, u"tmp"_s);
        const NodePtr a = std::make_shared<File>(home, u"a.txt"_s, QByteArray("a.txt"));
        // The answer is prepared before the click, because the question is modal and is asked
        // while act() is still running.
        ModalAnswers answers({ModalAnswers::press(u"Replace"_s)});
        const auto queued = act({a}, tmp, u"Move"_s);
        QCOMPARE(answers.seen.size(), 1);
        QCOMPARE(queued.size(), 1);
        QVERIFY(waitEnded(*queued[0]));
        QCOMPARE(stateOf(*queued[0]), u"Done"_s);
        QCOMPARE(snapshot(root + "/tmp"), (QMap<QByteArray, QByteArray>{{"a.txt", "new"}}));
        QVERIFY(!QFile::exists(QFile::decodeName(root + "/Users/u/a.txt")));
        // Hidden entries are listed too, since a stage folder's name begins with a dot and would
        // otherwise be missed.
        QVERIFY(QDir(QFile::decodeName(root + "/tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size() == 1);
    }

    // Calls the node directly and not through a button, so it counts the jobs itself instead of
    // using act().
    void mkdirRunsCygwinMkdir()
    {
        WinTree t;
        const qsizetype before = jobCount();
        t.tmp->mkdir(u"new"_s);
        const auto queued = jobs().mid(before);
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued[0]->args.words, (QByteArrayList{"/bin/mkdir", "C:/tmp/new"}));
        QCOMPARE(queued[0]->cmd, u"$ mkdir C:/tmp/new"_s);
        QCOMPARE(startedWith(*queued[0]), (QByteArrayList{"c:/cygwin/bin/mkdir", "C:/tmp/new"}));
    }

    void unpack_data()
    {
        // Selects the tree that holds the archive, and with it the form of the path expected in
        // the command.
        QTest::addColumn<QString>("where");  // "drive" or "network"
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArrayList>("words");
        const QByteArray sevenZip = "src/res/7z.exe";
        QTest::newRow("zip") << u"drive"_s << u"x.zip"_s
                             << QByteArrayList{sevenZip, "x", "-bd", "-y", "-ox", "C:/Users/u/x.zip"};
        // The folder to unpack into is named after the archive less its last extension:
        // "my.photos.rar" gives "-omy.photos", not "-omy".
        QTest::newRow("rar, last extension only")
            << u"drive"_s << u"my.photos.rar"_s
            << QByteArrayList{sevenZip, "x", "-bd", "-y", "-omy.photos", "C:/Users/u/my.photos.rar"};
        QTest::newRow("gz") << u"drive"_s << u"x.gz"_s
                            << QByteArrayList{sevenZip, "x", "-bd", "-y", "-ox", "C:/Users/u/x.gz"};
        QTest::newRow("7z") << u"drive"_s << u"x.7z"_s
                            << QByteArrayList{sevenZip, "x", "-bd", "-y", "-ox", "C:/Users/u/x.7z"};
        // Cygwin's tar gets no drive letter with a colon. The comparison is literal, so the two
        // slashes after "C" belong to the expected form.
        QTest::newRow("tgz in the Cygwin form")
            << u"drive"_s << u"x.tgz"_s << QByteArrayList{"tar", "xzf", "/cygdrive/C//Users/u/x.tgz"};
        QTest::newRow("tar.bz2") << u"drive"_s << u"x.tar.bz2"_s
                                 << QByteArrayList{"tar", "xjf", "/cygdrive/C//Users/u/x.tar.bz2"};
        // Plain tar has no compression letter, against "z" for .tgz and "j" for .tar.bz2.
        QTest::newRow("tar") << u"drive"_s << u"x.tar"_s << QByteArrayList{"tar", "xf", "/cygdrive/C//Users/u/x.tar"};
        // A path on a share has no drive letter to translate and is passed on as it is.
        QTest::newRow("tgz on a share") << u"network"_s << u"x.tgz"_s
                                        << QByteArrayList{"tar", "xzf", "//srv/pub/x.tgz"};
    }
    void unpack()
    {
        QFETCH(QString, where);
        QFETCH(QString, name);
        QFETCH(QByteArrayList, words);
        WinTree t;
        // The share's top folder has no parent and the byte name "//srv", so the archive in "pub"
        // has the path //srv/pub/x.tgz.
        const NodePtr in = where == u"drive"_s
            ? t.home
            : folder(std::make_shared<Directory>(nullptr, u"srv"_s, QByteArray("//srv")), u"pub"_s);
        const NodePtr node = t.archive(in, name);
        markRegular(static_cast<Fs &>(*node).fspath());
        // A real destination: the archive is unpacked into a stage folder there.
        TestDir dest;
        const auto tmp = std::make_shared<Directory>(nullptr, u"tmp"_s, dest.path());
        const auto queued = act({node}, tmp, u"Unpack"_s);
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued[0]->args.words, words);
        // The job holds the placeholder "<stage>" as long as it has not run. The real folder is
        // put in its place for the process, as the check of the started workdir shows.
        QCOMPARE(queued[0]->args.workdir, QByteArray("<stage>"));
        QCOMPARE(queued[0]->cmd, u"$ unpack %1 to %2"_s.arg(QString::fromUtf8(static_cast<Fs &>(*node).fspath()),
                                                             QString::fromUtf8(dest.path())));
        // Neither 7-Zip nor tar is taken from the Cygwin folder by path;
        // 7-Zip is the one beside the program, not the working folder's.
        QByteArrayList started = words;
        if (started.front() == "src/res/7z.exe")
            started.front() = QCoreApplication::applicationDirPath().toUtf8() + "/src/res/7z.exe";
        QCOMPARE(startedWith(*queued[0]), started);
        QVERIFY(fake->started.back().workdir.startsWith(QByteArray(dest.path() + "/.ow-stage-")));
        // The stage is gone with the job.
        QVERIFY(QDir(QString::fromUtf8(dest.path())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }

    // Several archives do not share a job as copied files do. Each gets its own, in the order of
    // the selection and with the tool and path form of its type.
    void unpackOfSeveralArchives()
    {
        WinTree t;
        markRegular("C:/Users/u/a.zip");
        markRegular("C:/Users/u/b.tgz");
        const auto queued = act({t.archive(t.home, u"a.zip"_s), t.archive(t.home, u"b.tgz"_s)}, t.tmp, u"Unpack"_s);
        QCOMPARE(queued.size(), 2);
        QCOMPARE(queued[0]->args.words.back(), QByteArray("C:/Users/u/a.zip"));
        QCOMPARE(queued[1]->args.words.back(), QByteArray("/cygdrive/C//Users/u/b.tgz"));
    }

    void pack()
    {
        TestDir dir;
        // The names test the listing: "-a" could be taken for a switch, and ".hidden" must not be
        // packed.
        QVERIFY(dir.createDir("F") && dir.createFile("F/b") && dir.createFile("F/-a") && dir.createFile("F/.hidden"));
        QVERIFY(dir.createDir("F/sub") && dir.createFile("F/sub/x"));
        // A folder with nothing but hidden entries counts as empty, so "E" is to give no job.
        QVERIFY(dir.createDir("E") && dir.createFile("E/.only-hidden"));
        const auto base = std::make_shared<Directory>(nullptr, u"base"_s, dir.path());
        WinTree t;
        const auto queued = act({folder(base, u"E"_s), folder(base, u"F"_s), folder(base, u"missing"_s)}, t.tmp,
                                u"Pack"_s);
        // The empty folder and the one that cannot be read give no job.
        QCOMPARE(queued.size(), 1);
        const QByteArray F = dir.path("F");
        const QByteArrayList words = queued[0]->args.words;
        // The "--" ends the switches, so that the file "-a" after it is read as a name.
        QCOMPARE(words.mid(0, 7), (QByteArrayList{"src/res/7z.exe", "a", "-bd", "-y", "-r", "--", "<stage>/F.zip"}));
        QByteArrayList names = words.mid(7);
        // The order in which a folder is read is not fixed, so the names are sorted before
        // comparing. By bytes, "-a" comes before "b" and "sub".
        std::sort(names.begin(), names.end());
        QCOMPARE(names, (QByteArrayList{"-a", "b", "sub"}));
        // The job works inside the packed folder, which is why the names carry no path and the
        // archive has no "F" level.
        QCOMPARE(queued[0]->args.workdir, F);
        QCOMPARE(queued[0]->cmd, u"$ in %1: pack F"_s.arg(QString::fromUtf8(F)));
    }

    void linkMakesShortcuts()
    {
        TestDir dir;
        QVERIFY(dir.createDir("L") && dir.createDir("R") && dir.createFile("L/a.txt") && dir.createFile("L/d.lnk"));
        const auto L = std::make_shared<Directory>(nullptr, u"L"_s, dir.path("L"));
        const auto R = std::make_shared<Directory>(nullptr, u"R"_s, dir.path("R"));
        // A shortcut node shows its name without ".lnk"; the new shortcut
        // takes the shown name.
        const NodePtr a = std::make_shared<File>(L, u"a.txt"_s, QByteArray("a.txt"));
        const NodePtr d = std::make_shared<File>(L, u"d"_s, QByteArray("d.lnk"));
        const int rows = jobRows();
        // Shortcuts are made at once and not queued: no job is returned, but each of the two
        // entries adds a row to the list.
        const auto queued = act({a, d}, R, u"Link"_s);
        QVERIFY(queued.isEmpty());
        QCOMPARE(jobRows(), rows + 2);
        auto win = [](const QByteArray &p) { return QString::fromUtf8(p).replace(u'/', u'\\'); };
        QCOMPARE(fake->shortcutsMade.size(), 2);
        QCOMPARE(fake->shortcutsMade[0].path, win(dir.path("R/a.txt.lnk")));
        QCOMPARE(fake->shortcutsMade[0].target, win(dir.path("L/a.txt")));
        QCOMPARE(fake->shortcutsMade[1].path, win(dir.path("R/d.lnk")));
        QCOMPARE(fake->shortcutsMade[1].target, win(dir.path("L/d.lnk")));
        // The newest row is on top, so after linking a and then d, the command seen here is that
        // of d.
        QCOMPARE(topCommand(), u"$ link %1 to %2"_s.arg(QString::fromUtf8(dir.path("L/d.lnk")),
                                                         QString::fromUtf8(dir.path("R"))));
        QCOMPARE(topState(), u"Done"_s);
        // Read, not asked whether it exists: Qt on Windows follows a .lnk file.
        QVERIFY(readBytes(dir.path("R/a.txt.lnk")).has_value());

        // A shortcut of that name exists now: it is kept, and the entry fails.
        act({a}, R, u"Link"_s);
        // Still 2: the second attempt stops before the platform is asked to make a shortcut.
        QCOMPARE(fake->shortcutsMade.size(), 2);
        QCOMPARE(topState(), u"Failed"_s);
        auto *entry = static_cast<Kw_Job::EntryRow *>(Kw::d->jobm->jobsW->topLevelItem(0))->kw_entry;
        QCOMPARE(outputOf(*entry), win(dir.path("R/a.txt.lnk")) + u" already exists"_s);
        // The fake's shortcut file holds its target as text, so unchanged content shows that the
        // first one was not overwritten.
        QCOMPARE(readBytes(dir.path("R/a.txt.lnk")).value_or(QByteArray()), win(dir.path("L/a.txt")).toUtf8());
    }

    void shortcutFailureIsRecorded()
    {
        TestDir dir;
        QVERIFY(dir.createDir("L") && dir.createDir("R"));
        const auto L = std::make_shared<Directory>(nullptr, u"L"_s, dir.path("L"));
        const auto R = std::make_shared<Directory>(nullptr, u"R"_s, dir.path("R"));
        // The platform's text must reach the row's output word for word, with nothing added before
        // or after it.
        fake->shortcutError = u"Save: 0x80070005 (Access is denied.)"_s;
        act({std::make_shared<File>(L, u"a.txt"_s, QByteArray("a.txt"))}, R, u"Link"_s);
        QCOMPARE(topState(), u"Failed"_s);
        auto *entry = static_cast<Kw_Job::EntryRow *>(Kw::d->jobm->jobsW->topLevelItem(0))->kw_entry;
        QCOMPARE(outputOf(*entry), fake->shortcutError);
    }

    void propertiesOpenThePropertySheet()
    {
        WinTree t;
        const int rows = jobRows();
        act({t.file(u"a.txt"_s), t.file(u"b.txt"_s)}, t.tmp, u"Properties"_s);
        // Two files are selected but a sheet opens for the first one only. Its path keeps the
        // forward slashes.
        QCOMPARE(fake->propertySheets, QStringList{u"C:/Users/u/a.txt"_s});
        QCOMPARE(jobRows(), rows);
    }

    void openWithStartsTheShellChooser()
    {
        WinTree t;
        const int rows = jobRows();
        act({t.file(u"a b.txt"_s)}, t.tmp, u"Open..."_s);
        // Each word is an argument of its own, even the comma, and the path with a space stays one
        // unquoted word. Its slashes are turned into backslashes.
        QCOMPARE(fake->programs,
                 (QList<QByteArrayList>{{"Rundll32.exe", "shell32.dll", ",", "OpenAs_RunDLL", "C:\\Users\\u\\a b.txt"}}));
        QCOMPARE(jobRows(), rows);
    }

    void openIsRecorded_data()
    {
        QTest::addColumn<QString>("error");
        QTest::newRow("opened") << QString();
        QTest::newRow("failed") << u"1155 (No application is associated with the specified file.)"_s;
    }
    void openIsRecorded()
    {
        QFETCH(QString, error);
        fake->shellOpenError = error;
        WinTree t;
        // Opening makes no queued job but leaves a row on top of the list, which holds the
        // command, the state and any error from the shell.
        t.file(u"a.txt"_s)->open();
        QCOMPARE(fake->shellOpens, QStringList{u"C:\\Users\\u\\a.txt"_s});
        QCOMPARE(topCommand(), u"$ open: C:/Users/u/a.txt"_s);
        QCOMPARE(topState(), error.isEmpty() ? u"Done"_s : u"Failed"_s);
        auto *entry = static_cast<Kw_Job::EntryRow *>(Kw::d->jobm->jobsW->topLevelItem(0))->kw_entry;
        QCOMPARE(outputOf(*entry), error);
    }

    // A change of case names the same entry on Windows: no refusal, and no
    // no-clobber switch that would skip it.
    void rename_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArrayList>("words");  // empty: refused with a warning
        QTest::newRow("new name") << u"c.txt"_s
                                  << QByteArrayList{"/bin/mv", "-n", "-T", "C:/Users/u/a.txt", "C:/Users/u/c.txt"};
        // The -n is left out because "A.TXT" already exists there as a.txt: mv would take it for
        // another file in the way and do nothing.
        QTest::newRow("change of case") << u"A.TXT"_s
                                        << QByteArrayList{"/bin/mv", "-T", "C:/Users/u/a.txt", "C:/Users/u/A.TXT"};
        // The backslash separates folders on Windows, so this name would lead out of the folder.
        // It is refused before a job is made.
        QTest::newRow("backslash") << u"..\\x"_s << QByteArrayList();
    }
    void rename()
    {
        QFETCH(QString, typed);
        QFETCH(QByteArrayList, words);
        WinTree t;
        std::deque<ModalAnswers::Answer> script{ModalAnswers::type(typed)};
        // A refused name brings up a second dialog, the warning, which needs an answer of its own.
        if (words.isEmpty())
            script.push_back(ModalAnswers::ok());
        ModalAnswers answers(std::move(script));
        const auto queued = act({t.file(u"a.txt"_s)}, t.tmp, u"Rename"_s);
        QCOMPARE(answers.unexpected, 0);
        // Together with the check above, this fixes the number of dialogs: none without an answer
        // and no answer left over.
        QVERIFY(answers.allUsed());
        if (words.isEmpty()) {
            QVERIFY(queued.isEmpty());
            QCOMPARE(answers.seen.back().kind, u"warning"_s);
            return;
        }
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued[0]->args.words, words);
        QCOMPARE(queued[0]->args.workdir, QByteArray("C:/Users/u"));
        QCOMPARE(queued[0]->cmd, u"$ in C:/Users/u: rename a.txt to "_s + typed);
    }

    // "Home" lies directly below the root: it has no folder to work in.
    void nothingBelowTheRoot()
    {
        // Confirmation is on so that a Delete that gets too far shows up as a dialog, even if no
        // job follows.
        setOption(&Kw_Config::Config::confirmDelete, true);
        WinTree t;
        const NodePtr root = std::make_shared<Node>(nullptr, u"root"_s);
        const NodePtr home = std::make_shared<VfsRoot_WinTopFolder>(root, u"Home"_s, QByteArray("C:/Users/u"));
        // The script is empty, so a dialog has no answer waiting and is still recorded in "seen".
        ModalAnswers answers{std::deque<ModalAnswers::Answer>{}};
        const qsizetype before = jobCount();
        const int rows = jobRows();
        for (const QString &action : {u"Copy"_s, u"Move"_s, u"Delete"_s, u"Rename"_s}) {
            offerNodes(lp(), root, {home});
            rp()->showListing(t.tmp, {});
            auto &fs = static_cast<Fs &>(*home);
            // The callbacks are called directly, whether or not the panel shows a button for them,
            // so the actions themselves have to do nothing here.
            for (const Action &a : fs.actionButtonCallbacks)
                if (a.label == action)
                    a.callback(fs);
        }
        QCOMPARE(jobCount(), before);
        QCOMPARE(jobRows(), rows);
        QCOMPARE(answers.seen.size(), 0);
    }
};

// The class with Q_OBJECT is defined in a source file, so the moc output has to be included below
// it. Without that, its meta-object would be missing at link time.
OW_APP_TEST_MAIN(TestFileOpsWin)
#include "tst_fileops_win.moc"
