// What Copy, Move, Unpack, Delete and Pack may change, with real tools in
// real folders: names that exist in the destination under each answer of
// the question, an entry that appears after it, links in the destination,
// a destination that is gone, archives that plant links or hold themselves,
// a file system mounted inside a folder being deleted, and links that would
// make zip walk for ever. Every case compares what changed and what did not
// byte for byte, the folder around the destination included.
#include "testutil/panelops.h"
#include "testutil/stallfs.h"
#include "testutil/testapp.h"
#include "testutil/testdir.h"

#include "app/Kw_Gui.h"
#include "panel/Kw_ActionButtons.h"
#include "panel/Kw_Panel.h"
#include "jobs/Kw_Steps.h"
#include "settings/Kw_Config.h"
#include "vfs/vfs_cmd.h"
#include "vfs/vfs_fs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace panelops;

namespace {

using Tree = QMap<QByteArray, QByteArray>;

bool sh(const QString &script, const QStringList &args = {})
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(u"/bin/sh"_s, QStringList{u"-c"_s, script, u"sh"_s} + args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void setOption(std::atomic<int> Kw_Config::Config::*option, bool on)
{
    (Kw::d->config->*option) = on ? 2 : 0;
}

// L holds the sources, R is the destination, O lies beside them: nothing
// may ever change there.
struct Folders
{
    TestDir dir;
    QByteArray L, R, O;
    Folders()
    {
        dir.createDir("L");
        dir.createDir("R");
        dir.createDir("O");
        dir.createFile("O/victim", "untouched");
        L = dir.path("L");
        R = dir.path("R");
        O = dir.path("O");
    }
    bool show() { return showFolder(lp(), L) && showFolder(rp(), R); }
};

// A file system mounted for the time of a test: a tmpfs of `size`, or a
// bind mount of another folder; unmounted when the test ends.
struct Mounted
{
    QByteArray at;
    bool ok = false;
    Mounted(const QByteArray &folder, const char *size)
        : at(folder)
        , ok(::mount("tmpfs", folder.constData(), "tmpfs", 0, QByteArray(QByteArray("size=") + size).constData()) == 0)
    {
    }
    Mounted(const QByteArray &what, const QByteArray &folder)
        : at(folder)
        , ok(::mount(what.constData(), folder.constData(), nullptr, MS_BIND, nullptr) == 0)
    {
    }
    ~Mounted()
    {
        if (ok)
            ::umount2(at.constData(), MNT_DETACH);
    }
};

// Names in a folder, hidden ones (a stage) included.
QStringList allNames(const QByteArray &folder)
{
    return QDir(QFile::decodeName(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// Holds the job queue until release() is called; jobs queued meanwhile wait.
struct Hold
{
    QByteArray go;
    std::shared_ptr<Kw_Job::Job> job;
    explicit Hold(const QByteArray &folder)
        : go(folder + "/go")
    {
        Kw::d->jobm->addJob(&Fs::jobExecuter, {{"/bin/sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.05; done", go}, {}},
                            u"hold"_s);
        job = jobs().back();
    }
    bool release() { return QFile(QFile::decodeName(go)).open(QIODevice::WriteOnly) && waitEnded(*job); }
};

} // namespace

class TestFileOpsSafety : public QObject
{
    Q_OBJECT

    QList<std::shared_ptr<Kw_Job::Job>> act(Panel *p, const QList<QByteArray> &names, const QString &action)
    {
        const qsizetype before = jobCount();
        if (!selectNames(p, names) || !clickAction(action))
            return {};
        return jobs().mid(before);
    }

    // Waits for every job and answers whether all ended in this state.
    bool allEnded(const QList<std::shared_ptr<Kw_Job::Job>> &queued, const QString &state)
    {
        for (const auto &job : queued)
            if (!waitEnded(*job) || stateOf(*job) != state) {
                qWarning("%s: %s\n%s", qPrintable(job->cmd), qPrintable(stateOf(*job)), qPrintable(outputOf(*job)));
                return false;
            }
        return true;
    }

private Q_SLOTS:
    void initTestCase() { Kw::d->g.mw->show(); }
    void init()
    {
        setOption(&Kw_Config::Config::confirmDelete, false);
        setOption(&Kw_Config::Config::useInternalFileCopy, false);
    }
    void cleanup()
    {
        lp()->setPathByString(u"/"_s);
        rp()->setPathByString(u"/"_s);
    }

    // ---------------------------------------------------------------- conflicts

    void conflicts_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<Tree>("right");     // R afterwards
        QTest::addColumn<bool>("sourcesGone");  // L emptied of the sources (a move that went through)
        QTest::addColumn<QString>("said");   // in the job's output

        // L: a.txt "new", d/{f "new", g "new"}, free.txt; R: a.txt "old", d/{f "old", h "old"}
        const Tree untouched{{"a.txt", "old"}, {"d", "<dir>"}, {"d/f", "old"}, {"d/h", "old"}};
        Tree copiedFree = untouched;
        copiedFree["free.txt"] = "free";
        Tree replaced{{"a.txt", "new"}, {"d", "<dir>"}, {"d/f", "new"}, {"d/g", "new"}, {"d/h", "old"}, {"free.txt", "free"}};
        Tree both = copiedFree;
        both["a (2).txt"] = "new";
        both["d (2)"] = "<dir>";
        both["d (2)/f"] = "new";
        both["d (2)/g"] = "new";
        for (const QString &action : {u"Copy"_s, u"Move"_s}) {
            const bool move = action == u"Move"_s;
            QTest::addRow("%s, replace: files replaced, folders merged", qPrintable(action))
                << action << u"Replace"_s << replaced << move << QString();
            QTest::addRow("%s, skip existing", qPrintable(action))
                << action << u"Skip existing"_s << copiedFree << false << u"Skipped a.txt: it already exists in"_s;
            QTest::addRow("%s, keep both", qPrintable(action))
                << action << u"Keep both"_s << both << move << u"Kept both: a.txt goes in as a (2).txt"_s;
            QTest::addRow("%s, cancel", qPrintable(action)) << action << u"Cancel"_s << untouched << false << QString();
        }
    }
    void conflicts()
    {
        QFETCH(QString, action);
        QFETCH(QString, answer);
        QFETCH(Tree, right);
        QFETCH(bool, sourcesGone);
        QFETCH(QString, said);
        Folders f;
        QVERIFY(f.dir.createFile("L/a.txt", "new") && f.dir.createDir("L/d") && f.dir.createFile("L/d/f", "new")
                && f.dir.createFile("L/d/g", "new") && f.dir.createFile("L/free.txt", "free"));
        QVERIFY(f.dir.createFile("R/a.txt", "old") && f.dir.createDir("R/d") && f.dir.createFile("R/d/f", "old")
                && f.dir.createFile("R/d/h", "old"));
        QVERIFY(f.show());
        const Tree left = snapshot(f.L);

        ModalAnswers answers({ModalAnswers::press(answer)});
        const auto queued = act(lp(), {"a.txt", "d", "free.txt"}, action);
        QCOMPARE(answers.unexpected, 0);
        QCOMPARE(answers.seen.size(), 1);
        QCOMPARE(answers.seen[0].title, action);
        QVERIFY2(answers.seen[0].text.startsWith(u"2 of the 3 entries already exist in "_s), qPrintable(answers.seen[0].text));
        QVERIFY(answers.seen[0].text.contains(u"    a.txt\n    d\n"_s));
        QVERIFY(answers.seen[0].text.contains(u"merged"_s));
        if (answer == u"Cancel"_s) {
            QVERIFY(queued.isEmpty());
        } else {
            QCOMPARE(queued.size(), 1);
            QVERIFY(allEnded(queued, u"Done"_s));
            QVERIFY2(outputOf(*queued[0]).contains(said), qPrintable(outputOf(*queued[0])));
        }
        QCOMPARE(snapshot(f.R), right);
        if (action == u"Move"_s && answer != u"Cancel"_s)
            QCOMPARE(snapshot(f.L), sourcesGone ? Tree{} : (Tree{{"a.txt", "new"}, {"d", "<dir>"}, {"d/f", "new"}, {"d/g", "new"}}));
        else
            QCOMPARE(snapshot(f.L), left);
        QCOMPARE(snapshot(f.O), (Tree{{"victim", "untouched"}}));
    }

    // No question is asked when nothing is in the way, but what appears in
    // the destination while the job waits in the queue is not replaced: the
    // other entries go in, and the job fails naming those it could not do.
    void entryAppearingAfterTheQuestion_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("copy") << u"Copy"_s;
        QTest::newRow("move") << u"Move"_s;
    }
    void entryAppearingAfterTheQuestion()
    {
        QFETCH(QString, action);
        Folders f;
        QVERIFY(f.dir.createFile("L/a", "mine") && f.dir.createDir("L/d") && f.dir.createFile("L/d/x", "mine")
                && f.dir.createFile("L/b", "B"));
        QVERIFY(f.show());
        Hold hold(f.dir.path());
        ModalAnswers answers{std::deque<ModalAnswers::Answer>{}};
        const auto queued = act(lp(), {"a", "d", "b"}, action);
        QCOMPARE(answers.seen.size(), 0);
        QCOMPARE(queued.size(), 1);
        QVERIFY(f.dir.createFile("R/a", "precious") && f.dir.createDir("R/d") && f.dir.createFile("R/d/y", "precious"));
        QVERIFY(hold.release());
        QVERIFY(allEnded(queued, u"Failed"_s));
        QCOMPARE(snapshot(f.R), (Tree{{"a", "precious"}, {"b", "B"}, {"d", "<dir>"}, {"d/y", "precious"}}));
        const QString out = outputOf(*queued[0]);
        QVERIFY2(out.contains(u"a is not %1: a appeared in"_s.arg(action == u"Move"_s ? u"moved"_s : u"copied"_s))
                     && out.contains(u"d appeared in"_s),
                 qPrintable(out));
        if (action == u"Move"_s)
            QCOMPARE(snapshot(f.L), (Tree{{"a", "mine"}, {"d", "<dir>"}, {"d/x", "mine"}}));
    }

    // A link of the same name in the destination is replaced as a link: what
    // it points to is never written.
    void linkInTheDestination_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("copy") << u"Copy"_s;
        QTest::newRow("move") << u"Move"_s;
    }
    void linkInTheDestination()
    {
        QFETCH(QString, action);
        Folders f;
        QVERIFY(f.dir.createFile("L/victim", "new") && f.dir.createSymlink(f.O + "/victim", "R/victim"));
        QVERIFY(f.show());
        ModalAnswers answers({ModalAnswers::press(u"Replace"_s)});
        const auto queued = act(lp(), {"victim"}, action);
        QCOMPARE(answers.seen.size(), 1);
        QVERIFY(allEnded(queued, u"Done"_s));
        QCOMPARE(snapshot(f.R), (Tree{{"victim", "new"}}));
        QCOMPARE(snapshot(f.O), (Tree{{"victim", "untouched"}}));
    }

    // -t: a destination that is gone when the job runs fails the job; it does
    // not become the copied file or the moved folder.
    void vanishedDestination_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QByteArray>("source");
        QTest::newRow("copy a file") << u"Copy"_s << QByteArray("a");
        QTest::newRow("move a folder") << u"Move"_s << QByteArray("d");
        QTest::newRow("link") << u"Link"_s << QByteArray("a");
    }
    void vanishedDestination()
    {
        QFETCH(QString, action);
        QFETCH(QByteArray, source);
        Folders f;
        QVERIFY(f.dir.createFile("L/a", "A") && f.dir.createDir("L/d") && f.dir.createFile("L/d/x", "X"));
        QVERIFY(f.show());
        const Tree left = snapshot(f.L);
        Hold hold(f.dir.path());
        const auto queued = act(lp(), {source}, action);
        QCOMPARE(queued.size(), 1);
        QVERIFY(QDir(QFile::decodeName(f.R)).removeRecursively());
        QVERIFY(hold.release());
        QVERIFY(allEnded(queued, u"Failed"_s));
        QVERIFY(!statFile(f.R).st);
        QCOMPARE(snapshot(f.L), left);
    }

    // What cannot be done safely is refused before anything runs: a folder
    // merged into the folder that holds it, copied or moved into itself. The
    // whole tree stays as it was, and the job says why.
    void refusedBeforeAnythingRuns_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QByteArray>("left");   // shown folder with the source, below the test folder
        QTest::addColumn<QByteArray>("right");  // the destination
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("answer");    // to the question; empty: none is asked
        QTest::addColumn<QString>("said");
        QTest::newRow("move: a folder merged into the folder that holds it")
            << u"Move"_s << QByteArray("R/A") << QByteArray("R") << QByteArray("A") << u"Replace"_s
            << u"A in %1/R holds the %1/R/A/A that would be merged into it. Nothing is moved."_s;
        QTest::newRow("copy: the same") << u"Copy"_s << QByteArray("R/A") << QByteArray("R") << QByteArray("A")
                                        << u"Replace"_s << u"Nothing is copied."_s;
        QTest::newRow("move: a folder onto itself") << u"Move"_s << QByteArray("X") << QByteArray("X/e") << QByteArray("e")
                                                    << u"Replace"_s << u"e cannot be moved into itself"_s;
        QTest::newRow("copy: a folder into itself") << u"Copy"_s << QByteArray("X") << QByteArray("X/e")
                                                    << QByteArray("e") << u"Replace"_s << u"e cannot be copied into itself"_s;
    }
    void refusedBeforeAnythingRuns()
    {
        QFETCH(QString, action);
        QFETCH(QByteArray, left);
        QFETCH(QByteArray, right);
        QFETCH(QByteArray, source);
        QFETCH(QString, answer);
        QFETCH(QString, said);
        TestDir dir;
        QVERIFY(dir.createDir("R") && dir.createDir("R/A") && dir.createDir("R/A/A") && dir.createDir("R/A/A/A"));
        QVERIFY(dir.createFile("R/A/own.txt", "own") && dir.createFile("R/A/A/f.txt", "f") && dir.createFile("R/A/A/A/g.txt", "g"));
        QVERIFY(dir.createDir("X") && dir.createDir("X/e") && dir.createDir("X/e/e") && dir.createFile("X/e/e/h", "h"));
        QVERIFY(showFolder(lp(), dir.path(left)) && showFolder(rp(), dir.path(right)));
        const Tree before = snapshot(dir.path());
        ModalAnswers answers({ModalAnswers::press(answer)});
        const auto queued = act(lp(), {source}, action);
        QCOMPARE(answers.seen.size(), 1);
        QCOMPARE(queued.size(), 1);
        QVERIFY(allEnded(queued, u"Failed"_s));
        const QString out = outputOf(*queued[0]);
        QVERIFY2(out.contains(said.arg(QFile::decodeName(dir.path()))), qPrintable(out));
        QCOMPARE(snapshot(dir.path()), before);
        QCOMPARE(allNames(dir.path(right)).filter(u".ow-stage"_s), QStringList());
    }

    // Two Keep-both jobs queued before either runs each take a free name
    // when they run: nothing is merged into the other's entry or dropped.
    void keepBothDecidedWhenTheJobRuns_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("second");  // the second copy's name
        QTest::newRow("copy of files") << u"Copy"_s << QByteArray("a.txt") << QByteArray("a (3).txt");
        QTest::newRow("copy of folders") << u"Copy"_s << QByteArray("d") << QByteArray("d (3)");
        QTest::newRow("move of files") << u"Move"_s << QByteArray("a.txt") << QByteArray("a (3).txt");
        QTest::newRow("move of folders") << u"Move"_s << QByteArray("d") << QByteArray("d (3)");
    }
    void keepBothDecidedWhenTheJobRuns()
    {
        QFETCH(QString, action);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, second);
        const bool folder = !name.contains('.');
        TestDir dir;
        QVERIFY(dir.createDir("L1") && dir.createDir("L2") && dir.createDir("R"));
        for (const QByteArray side : {"L1", "L2", "R"}) {
            if (folder)
                QVERIFY(dir.createDir(side + "/" + name) && dir.createFile(side + "/" + name + "/" + side, side));
            else
                QVERIFY(dir.createFile(side + "/" + name, side));
        }
        QVERIFY(showFolder(rp(), dir.path("R")));
        Hold hold(dir.path());
        QList<std::shared_ptr<Kw_Job::Job>> queued;
        for (const QByteArray side : {"L1", "L2"}) {
            QVERIFY(showFolder(lp(), dir.path(side)));
            ModalAnswers answers({ModalAnswers::press(u"Keep both"_s)});
            queued += act(lp(), {name}, action);
            QCOMPARE(answers.seen.size(), 1);
        }
        QCOMPARE(queued.size(), 2);
        QVERIFY(hold.release());
        QVERIFY(allEnded(queued, u"Done"_s));
        const QByteArray first = folder ? name + " (2)" : QByteArray("a (2).txt");
        Tree expected;
        auto add = [&](const QByteArray &as, const QByteArray &from) {
            if (!folder) {
                expected[as] = from;
                return;
            }
            expected[as] = "<dir>";
            expected[as + "/" + from] = from;
        };
        add(name, "R");
        add(first, "L1");
        add(second, "L2");
        QCOMPARE(snapshot(dir.path("R")), expected);
        QVERIFY(outputOf(*queued[0]).contains(u"goes in as "_s + QString::fromUtf8(first)));
        QVERIFY(outputOf(*queued[1]).contains(u"goes in as "_s + QString::fromUtf8(second)));
        if (action == u"Move"_s)
            QVERIFY(snapshot(dir.path("L1")).isEmpty() && snapshot(dir.path("L2")).isEmpty());
    }

    // Keep both of a name as long as the system takes stays within the
    // limit, and the entry after it in the job is done too.
    void keepBothOfALongName()
    {
        Folders f;
        const QByteArray longName = QByteArray(251, 'n') + ".txt";
        QVERIFY(f.dir.createFile("L/" + longName, "new") && f.dir.createFile("R/" + longName, "old"));
        QVERIFY(f.dir.createFile("L/after", "after"));
        QVERIFY(f.show());
        ModalAnswers answers({ModalAnswers::press(u"Keep both"_s)});
        const auto queued = act(lp(), {longName, "after"}, u"Copy"_s);
        QVERIFY(allEnded(queued, u"Done"_s));
        const QByteArray kept = QByteArray(247, 'n') + " (2).txt";
        QCOMPARE(kept.size(), 255);
        QCOMPARE(snapshot(f.R), (Tree{{longName, "old"}, {kept, "new"}, {"after", "after"}}));
    }

    // A Replace that fails (the destination fills up) leaves the old file as
    // it was, and nothing partial under its name or beside it.
    void replaceOnAFullDisk_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("copy") << u"Copy"_s;
        QTest::newRow("move") << u"Move"_s;
    }
    void replaceOnAFullDisk()
    {
        QFETCH(QString, action);
        Folders f;
        const Mounted small(f.R, "1m");
        if (!small.ok)
            QSKIP("mounting a tmpfs needs root");
        const QByteArray old(600 * 1000, 'o');
        const QByteArray big(1200 * 1000, 'n');
        QVERIFY(f.dir.createFile("R/a.bin", old) && f.dir.createFile("L/a.bin", big));
        QVERIFY(f.show());
        ModalAnswers answers({ModalAnswers::press(u"Replace"_s)});
        const auto queued = act(lp(), {"a.bin"}, action);
        QCOMPARE(answers.seen.size(), 1);
        QVERIFY(allEnded(queued, u"Failed"_s));
        QCOMPARE(allNames(f.R), QStringList{u"a.bin"_s});
        QCOMPARE(readBytes(f.R + "/a.bin").value_or(QByteArray()), old);
        QCOMPARE(readBytes(f.L + "/a.bin").value_or(QByteArray()), big);
    }

    // One entry that cannot be replaced fails alone: the link beside it in
    // the same job is replaced (as a link), and the folder in the way of the
    // file stays as it was.
    void oneFailedEntryLeavesTheOthers()
    {
        Folders f;
        QVERIFY(f.dir.createFile("L/a", "file") && f.dir.createSymlink("new-target", "L/lnk"));
        QVERIFY(f.dir.createDir("R/a") && f.dir.createFile("R/a/kept", "kept") && f.dir.createSymlink("old-target", "R/lnk"));
        QVERIFY(f.show());
        ModalAnswers answers({ModalAnswers::press(u"Replace"_s)});
        const auto queued = act(lp(), {"a", "lnk"}, u"Copy"_s);
        QVERIFY(allEnded(queued, u"Failed"_s));
        QCOMPARE(snapshot(f.R), (Tree{{"a", "<dir>"}, {"a/kept", "kept"}, {"lnk", "-> new-target"}}));
        QVERIFY2(outputOf(*queued[0]).contains(u"it cannot replace the folder of that name"_s), qPrintable(outputOf(*queued[0])));
        QCOMPARE(allNames(f.R).size(), 2);
    }

    // A folder moved onto a folder (a merge) keeps what mv keeps of every
    // entry it moves in: times, modes, owners and extended attributes; on
    // one file system by renames, across file systems by a copy that
    // keeps them.
    void mergedMoveKeepsMetadata_data()
    {
        QTest::addColumn<bool>("acrossFileSystems");
        QTest::newRow("one file system") << false;
        QTest::newRow("across file systems") << true;
    }
    void mergedMoveKeepsMetadata()
    {
        QFETCH(bool, acrossFileSystems);
        Folders f;
        std::unique_ptr<Mounted> other;
        if (acrossFileSystems) {
            other = std::make_unique<Mounted>(f.R, "4m");
            if (!other->ok)
                QSKIP("mounting a tmpfs needs root");
        }
        QVERIFY(f.dir.createDir("L/d") && f.dir.createDir("L/d/sub") && f.dir.createFile("L/d/sub/f", "moved"));
        QVERIFY(f.dir.createFile("L/d/g", "moved too") && f.dir.createSymlink("g", "L/d/link"));
        QVERIFY(f.dir.createDir("R/d") && f.dir.createFile("R/d/g", "old") && f.dir.createFile("R/d/h", "stays"));
        const QByteArray file = f.L + "/d/sub/f";
        QVERIFY(::chmod(file.constData(), 0640) == 0);
        const bool root = ::geteuid() == 0;
        if (root)
            QVERIFY(::lchown(file.constData(), 4321, 4321) == 0);
        const bool xattrs = ::setxattr(file.constData(), "user.ow", "kept", 4, 0) == 0;
        const timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
        QVERIFY(::utimes(file.constData(), times) == 0);
        QVERIFY(f.show());
        ModalAnswers answers({ModalAnswers::press(u"Replace"_s)});
        const auto queued = act(lp(), {"d"}, u"Move"_s);
        QVERIFY(allEnded(queued, u"Done"_s));
        QCOMPARE(snapshot(f.R), (Tree{{"d", "<dir>"}, {"d/g", "moved too"}, {"d/h", "stays"}, {"d/link", "-> g"},
                                      {"d/sub", "<dir>"}, {"d/sub/f", "moved"}}));
        QVERIFY(snapshot(f.L).isEmpty());
        struct stat st;
        const QByteArray moved = f.R + "/d/sub/f";
        QVERIFY(::lstat(moved.constData(), &st) == 0);
        QCOMPARE(qint64(st.st_mtim.tv_sec), qint64(1000000000));
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
        if (root)
            QCOMPARE(st.st_uid, uid_t(4321));
        if (xattrs) {
            char value[16] = {};
            QCOMPARE(::getxattr(moved.constData(), "user.ow", value, sizeof value), ssize_t(4));
            QCOMPARE(QByteArray(value), QByteArray("kept"));
        }
        QCOMPARE(allNames(f.R), QStringList{u"d"_s});
    }

    // A folder that holds another file system's mount point: a copy would
    // leave its content out and a move to another file system would empty
    // it, so both are refused before anything runs; a move within one file
    // system is a rename, which takes the mount along.
    void mountInsideTheSource_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("toOtherFileSystem");
        QTest::addColumn<QString>("said");  // empty: done
        QTest::newRow("copy") << u"Copy"_s << false << u"which a copy would leave out. Nothing is copied."_s;
        QTest::newRow("move to another file system") << u"Move"_s << true << u"it can be moved only within its own file system"_s;
        QTest::newRow("move within one file system") << u"Move"_s << false << QString();
    }
    void mountInsideTheSource()
    {
        QFETCH(QString, action);
        QFETCH(bool, toOtherFileSystem);
        QFETCH(QString, said);
        Folders f;
        QVERIFY(f.dir.createDir("L/d") && f.dir.createDir("L/d/mnt") && f.dir.createFile("L/d/own", "own"));
        QVERIFY(f.dir.createFile("O/inside", "in"));
        std::unique_ptr<Mounted> other;
        if (toOtherFileSystem) {
            other = std::make_unique<Mounted>(f.R, "1m");
            if (!other->ok)
                QSKIP("mounting needs root");
        }
        auto bind = std::make_unique<Mounted>(f.O, f.L + "/d/mnt");
        if (!bind->ok)
            QSKIP("mounting needs root");
        QVERIFY(f.show());
        const auto queued = act(lp(), {"d"}, action);
        QCOMPARE(queued.size(), 1);
        QVERIFY(waitEnded(*queued[0]));
        const QString out = outputOf(*queued[0]);
        if (said.isEmpty()) {
            QCOMPARE(stateOf(*queued[0]), u"Done"_s);
            // The mount went along with its folder.
            bind->at = f.R + "/d/mnt";
            QCOMPARE(readBytes(f.R + "/d/mnt/inside").value_or(QByteArray()), QByteArray("in"));
            QCOMPARE(readBytes(f.R + "/d/own").value_or(QByteArray()), QByteArray("own"));
            return;
        }
        QCOMPARE(stateOf(*queued[0]), u"Failed"_s);
        QVERIFY2(out.contains(said) && out.contains(u"holds the mounted file system"_s), qPrintable(out));
        QCOMPARE(allNames(f.R), QStringList());
        QCOMPARE(snapshot(f.O), (Tree{{"inside", "in"}, {"victim", "untouched"}}));
        QCOMPARE(readBytes(f.L + "/d/own").value_or(QByteArray()), QByteArray("own"));
    }

    // A move to another file system stopped while it copies (quit stops it
    // the same way): nothing partial under the real name, the source as it
    // was, and the stage gone. The copying tool stands in for cp: it makes
    // part of the copy and waits.
    void stoppedMoveLeavesNothingPartial()
    {
        Folders f;
        const Mounted other(f.R, "1m");
        if (!other.ok)
            QSKIP("mounting a tmpfs needs root");
        QVERIFY(f.dir.createDir("L/d") && f.dir.createFile("L/d/a", "A") && f.dir.createFile("L/d/b", "B"));
        const Tree before = snapshot(f.L);
        Kw_Plans::Step move;
        move.kind = Kw_Plans::Step::Transfer;
        move.sources = {f.L + "/d"};
        move.path = f.R;
        move.moving = true;
        move.command = {{"/bin/sh", "-c", "mkdir \"$3\" && echo part > \"$3/a\" && echo ready && while :; do sleep 0.05; done",
                         "sh"},
                        f.L};
        Kw::d->jobm->addJob(Kw_Steps::executer({move}), {{"/bin/sh"}, {}}, u"$ move d"_s);
        const auto job = jobs().back();
        QTRY_VERIFY_WITH_TIMEOUT(outputOf(*job).contains(u"ready"_s), 10000);
        QCOMPARE(allNames(f.R).size(), 1);  // the stage
        Kw::d->jobm->mouseButtonPressed(job->row);
        Kw::d->jobm->stopClicked();
        Kw::d->jobm->closeClicked();
        QVERIFY(waitEnded(*job));
        QCOMPARE(stateOf(*job), u"Failed"_s);
        QCOMPARE(allNames(f.R), QStringList());
        QCOMPARE(snapshot(f.L), before);
    }

    // A destination on a mount that stopped answering: pressing Copy or
    // Move returns at once, and the job follows once the mount answers
    // (it is read-only: the job fails and the source stays).
    void stalledDestinationNeverHoldsTheWindow_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("copy") << u"Copy"_s;
        QTest::newRow("move") << u"Move"_s;
    }
    void stalledDestinationNeverHoldsTheWindow()
    {
        QFETCH(QString, action);
        StallFs fs;
        QVERIFY(fs.source().createDir("slow"));
        if (const QString why = fs.mount(); !why.isEmpty())
            QSKIP(qPrintable(why));
        Folders f;
        QVERIFY(f.dir.createFile("L/a.txt", "a"));
        QVERIFY(showFolder(lp(), f.L) && showFolder(rp(), fs.path("slow")));
        QVERIFY(selectNames(lp(), {"a.txt"}));
        fs.hold("slow", "getattr", 10);
        const qsizetype before = jobCount();
        ActionButton *button = nullptr;
        for (ActionButton *b : std::as_const(Kw::d->ab->buttons))
            if (b->text() == action)
                button = b;
        QVERIFY(button);
        button->click();
        QVERIFY(QTest::qWaitFor([&] { return fs.held("getattr", "slow") || fs.held("getattr", "slow/a.txt"); }, 10000));
        QCOMPARE(jobCount(), before);  // the window answered while the destination was looked at
        fs.releaseAll();
        QVERIFY(QTest::qWaitFor([&] { return jobCount() == before + 1; }, 10000));
        QVERIFY(allEnded({jobs().last()}, u"Failed"_s));
        QCOMPARE(readBytes(f.L + "/a.txt").value_or(QByteArray()), QByteArray("a"));
    }

    // ---------------------------------------------------------------- unpack

    // The first archive plants a link "evil" to a folder outside, the second
    // a file "evil/pwned": unpacked one after the other, nothing may land
    // outside, whether the link is absolute or relative.
    void twoArchiveLinkAttack_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("pack");  // shell: pack the contents of the current folder into $1
        QTest::addColumn<bool>("relative");
        const QString tar = u"tar czf \"$1\" *"_s;
        const QString zip = u"zip -qry \"$1\" *"_s;
        const QString sevenZip = u"7za a -bd -snl \"$1\" * > /dev/null"_s;
        for (const bool relative : {false, true}) {
            const char *how = relative ? "relative" : "absolute";
            QTest::addRow("tar, %s link", how) << u"tgz"_s << tar << relative;
            QTest::addRow("zip, %s link", how) << u"zip"_s << zip << relative;
            QTest::addRow("7z, %s link", how) << u"7z"_s << sevenZip << relative;
        }
    }
    void twoArchiveLinkAttack()
    {
        QFETCH(QString, ext);
        QFETCH(QString, pack);
        QFETCH(bool, relative);
        Folders f;
        QVERIFY(f.dir.createDir("s1") && f.dir.createDir("s2") && f.dir.createDir("s2/evil"));
        QVERIFY(f.dir.createSymlink(relative ? QByteArray("../O") : f.O, "s1/evil"));
        QVERIFY(f.dir.createFile("s2/evil/pwned", "pwned"));
        const QString one = QFile::decodeName(f.L) + u"/one."_s + ext;
        const QString two = QFile::decodeName(f.L) + u"/two."_s + ext;
        QVERIFY(sh(u"cd \"$2\" && "_s + pack, {one, QFile::decodeName(f.dir.path("s1"))}));
        QVERIFY(sh(u"cd \"$2\" && "_s + pack, {two, QFile::decodeName(f.dir.path("s2"))}));
        QVERIFY(f.show());
        const Tree left = snapshot(f.L);

        const auto first = act(lp(), {"one." + ext.toUtf8()}, u"Unpack"_s);
        QCOMPARE(first.size(), 1);
        QVERIFY(waitEnded(*first[0]));
        const bool sevenZip = ext == u"7z"_s;
        if (sevenZip && relative) {
            // 7-Zip refuses a link that leaves the folder by itself.
            QCOMPARE(stateOf(*first[0]), u"Failed"_s);
            QVERIFY(snapshot(f.R).isEmpty());
        } else {
            QVERIFY(allEnded(first, u"Done"_s));
            const Tree planted = snapshot(f.R);
            QCOMPARE(planted.keys(), QByteArrayList{"evil"});
            // 7-Zip makes an absolute link relative to where it unpacks.
            if (!sevenZip)
                QCOMPARE(planted.value("evil"), "-> " + (relative ? QByteArray("../O") : f.O));
        }
        const Tree planted = snapshot(f.R);
        QVERIFY(showFolder(lp(), f.L));
        // The name taken by the first archive is asked about when the
        // second one meets it.
        ModalAnswers answers({ModalAnswers::press(u"Skip existing"_s)});
        const auto second = act(lp(), {"two." + ext.toUtf8()}, u"Unpack"_s);
        QCOMPARE(second.size(), 1);
        QVERIFY(waitEnded(*second[0]));
        if (!planted.isEmpty()) {
            QVERIFY2(outputOf(*second[0]).contains(u"Skipped evil: it already exists in"_s),
                     qPrintable(outputOf(*second[0])));
            QCOMPARE(snapshot(f.R), planted);
        }
        QCOMPARE(snapshot(f.O), (Tree{{"victim", "untouched"}}));
        QCOMPARE(snapshot(f.L), left);
    }

    // An archive holding a member of its own name, unpacked in its own
    // folder, stays the archive it was.
    void selfContainingZip()
    {
        Folders f;
        QVERIFY(f.dir.createDir("s") && f.dir.createFile("s/self.zip", "inner\n") && f.dir.createFile("s/other", "o"));
        QVERIFY(sh(u"cd \"$1\" && zip -q \"$2\" self.zip other"_s,
                   {QFile::decodeName(f.dir.path("s")), QFile::decodeName(f.L + "/self.zip")}));
        const QByteArray archive = readBytes(f.L + "/self.zip").value_or(QByteArray());
        QVERIFY(archive.size() > 100);
        QVERIFY(showFolder(lp(), f.L) && showFolder(rp(), f.L));
        ModalAnswers answers({ModalAnswers::press(u"Skip existing"_s)});
        const auto queued = act(lp(), {"self.zip"}, u"Unpack"_s);
        QVERIFY(allEnded(queued, u"Done"_s));
        QVERIFY(outputOf(*queued[0]).contains(u"Skipped self.zip"_s));
        QCOMPARE(snapshot(f.L), (Tree{{"self.zip", archive}, {"other", "o"}}));
    }

    // Unpack into a folder that already holds some of the archive's
    // entries: they are kept, the others come in, and the stage is gone.
    void unpackKeepsExistingEntries()
    {
        Folders f;
        QVERIFY(f.dir.createDir("s") && f.dir.createDir("s/d") && f.dir.createFile("s/a", "new") && f.dir.createFile("s/d/x", "new")
                && f.dir.createFile("s/b", "new"));
        QVERIFY(sh(u"cd \"$1\" && tar czf \"$2\" a b d"_s,
                   {QFile::decodeName(f.dir.path("s")), QFile::decodeName(f.L + "/x.tgz")}));
        QVERIFY(f.dir.createFile("R/a", "old") && f.dir.createDir("R/d") && f.dir.createFile("R/d/y", "old"));
        QVERIFY(f.show());
        ModalAnswers answers({ModalAnswers::press(u"Skip existing"_s)});
        const auto queued = act(lp(), {"x.tgz"}, u"Unpack"_s);
        QVERIFY(allEnded(queued, u"Done"_s));
        QCOMPARE(snapshot(f.R), (Tree{{"a", "old"}, {"b", "new"}, {"d", "<dir>"}, {"d/y", "old"}}));
        QCOMPARE(answers.seen.size(), 1);
        QVERIFY2(answers.seen[0].text.startsWith(u"2 of the 3 entries already exist in "_s), qPrintable(answers.seen[0].text));
    }

    // Unpack asks the question Copy asks once it has met names that are
    // taken (the job waits for the answer), and does what it was told.
    void unpackAsksWhenNamesAreTaken_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("state");
        QTest::addColumn<Tree>("right");
        const Tree old{{"a", "old"}, {"d", "<dir>"}, {"d/y", "old"}};
        QTest::newRow("replace: files replaced, folders merged")
            << u"Replace"_s << u"Done"_s
            << Tree{{"a", "new"}, {"b", "new"}, {"d", "<dir>"}, {"d/x", "new"}, {"d/y", "old"}};
        QTest::newRow("keep both") << u"Keep both"_s << u"Done"_s
                                   << Tree{{"a", "old"}, {"a (2)", "new"}, {"b", "new"}, {"d", "<dir>"}, {"d/y", "old"},
                                           {"d (2)", "<dir>"}, {"d (2)/x", "new"}};
        QTest::newRow("cancel: nothing unpacked") << u"Cancel"_s << u"Failed"_s << old;
    }
    void unpackAsksWhenNamesAreTaken()
    {
        QFETCH(QString, answer);
        QFETCH(QString, state);
        QFETCH(Tree, right);
        Folders f;
        QVERIFY(f.dir.createDir("s") && f.dir.createDir("s/d") && f.dir.createFile("s/a", "new") && f.dir.createFile("s/d/x", "new")
                && f.dir.createFile("s/b", "new"));
        QVERIFY(sh(u"cd \"$1\" && tar czf \"$2\" a b d"_s,
                   {QFile::decodeName(f.dir.path("s")), QFile::decodeName(f.L + "/x.tgz")}));
        QVERIFY(f.dir.createFile("R/a", "old") && f.dir.createDir("R/d") && f.dir.createFile("R/d/y", "old"));
        QVERIFY(f.show());
        ModalAnswers answers({ModalAnswers::press(answer)});
        const auto queued = act(lp(), {"x.tgz"}, u"Unpack"_s);
        QVERIFY(allEnded(queued, state));
        QCOMPARE(answers.seen.size(), 1);
        QCOMPARE(answers.seen[0].title, u"Unpack"_s);
        QVERIFY2(answers.seen[0].text.startsWith(u"2 of the 3 entries already exist in "_s), qPrintable(answers.seen[0].text));
        QVERIFY(answers.seen[0].text.contains(u"    a\n    d\n"_s));
        QCOMPARE(snapshot(f.R), right);
        QCOMPARE(allNames(f.R).filter(u".ow-stage"_s), QStringList());
    }

    // A gz or bz2 file unpacks into the destination, and the archive stays,
    // also where nothing can be written (a folder mounted read-only).
    void singleFileUnpackKeepsTheArchive_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("pack");
        QTest::newRow("gz") << u"gz"_s << u"gzip -c"_s;
        QTest::newRow("bz2") << u"bz2"_s << u"bzip2 -c"_s;
    }
    void singleFileUnpackKeepsTheArchive()
    {
        QFETCH(QString, ext);
        QFETCH(QString, pack);
        Folders f;
        QVERIFY(f.dir.createFile("notes.txt", "the text\n"));
        const QByteArray archive = f.L + "/notes.txt." + ext.toUtf8();
        QVERIFY(sh(pack + u" \"$1\" > \"$2\""_s, {QFile::decodeName(f.dir.path("notes.txt")), QFile::decodeName(archive)}));
        const QByteArray packed = readBytes(archive).value_or(QByteArray());
        const Mounted readOnly(f.L, f.L);
        const bool ro = readOnly.ok && ::mount(nullptr, f.L.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        QVERIFY(f.show());
        const auto queued = act(lp(), {"notes.txt." + ext.toUtf8()}, u"Unpack"_s);
        QVERIFY(allEnded(queued, u"Done"_s));
        QCOMPARE(snapshot(f.R), (Tree{{"notes.txt", "the text\n"}}));
        QCOMPARE(readBytes(archive).value_or(QByteArray()), packed);
        QCOMPARE(allNames(f.L), QStringList{u"notes.txt."_s + ext});
        if (!ro)
            qInfo("the archive's folder could not be made read-only here; the rest was checked");
    }

    // unzip's status 1 is a warning (here: an absolute member name it made
    // relative): everything is unpacked and the job is Done, saying so.
    void unzipWarningIsAWarning()
    {
        Folders f;
        const QByteArray zip = QByteArray::fromHex(
            "504b03041400000000004d20225e86a610360500000005000000080000002f6162732e74787468656c6c6f504b030414000000"
            "00004d20225e47dddc790200000002000000060000006f6b2e7478746f6b504b010214031400000000004d20225e86a6103605"
            "000000050000000800000000000000000000008001000000002f6162732e747874504b010214031400000000004d20225e47dd"
            "dc79020000000200000006000000000000000000000080012b0000006f6b2e747874504b050600000000020002006a00000051"
            "0000000000");
        QVERIFY(f.dir.createFile("L/abs.zip", zip));
        QVERIFY(f.show());
        const auto queued = act(lp(), {"abs.zip"}, u"Unpack"_s);
        QVERIFY(allEnded(queued, u"Done"_s));
        QCOMPARE(snapshot(f.R), (Tree{{"abs.txt", "hello"}, {"ok.txt", "ok"}}));
        const QString out = outputOf(*queued[0]);
        QVERIFY2(out.contains(u"stripped absolute path spec"_s) && out.contains(u"status 1, a warning"_s), qPrintable(out));
    }

    // An archive without members unpacks to nothing, and the job says so
    // rather than a bare "OK".
    void emptyArchiveSaysSo()
    {
        Folders f;
        QVERIFY(sh(u"tar czf \"$1\" -T /dev/null"_s, {QFile::decodeName(f.L + "/empty.tgz")}));
        QVERIFY(f.show());
        const auto queued = act(lp(), {"empty.tgz"}, u"Unpack"_s);
        QVERIFY(allEnded(queued, u"Done"_s));
        QVERIFY2(outputOf(*queued[0]).contains(u"The archive holds nothing; nothing is unpacked."_s),
                 qPrintable(outputOf(*queued[0])));
        QCOMPARE(allNames(f.R), QStringList());
    }

    // Stopped while the tool unpacks: what it wrote stays in the stage, and
    // the stage is removed with the job.
    void stoppedUnpackLeavesNothing()
    {
        Folders f;
        QVERIFY(f.dir.createFile("L/x.tgz", "not read") && f.dir.createDir("bin"));
        QVERIFY(f.dir.createFile("bin/tar", "#!/bin/sh\necho partial > part\necho ready\nwhile :; do sleep 0.05; done\n"));
        QVERIFY(QFile::setPermissions(QFile::decodeName(f.dir.path("bin/tar")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", f.dir.path("bin") + ':' + oldPath);
        const auto restore = qScopeGuard([&] { qputenv("PATH", oldPath); });
        QVERIFY(f.show());
        const auto queued = act(lp(), {"x.tgz"}, u"Unpack"_s);
        QCOMPARE(queued.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(outputOf(*queued[0]).contains(u"ready"_s), 10000);
        QCOMPARE(QDir(QFile::decodeName(f.R)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 1);
        Kw::d->jobm->mouseButtonPressed(queued[0]->row);
        Kw::d->jobm->stopClicked();
        QVERIFY(waitEnded(*queued[0]));
        QCOMPARE(stateOf(*queued[0]), u"Failed"_s);
        QVERIFY(snapshot(f.R).isEmpty());
        QVERIFY(QDir(QFile::decodeName(f.R)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }

    // A FIFO named like an archive is refused when queued; the queue goes on.
    void fifoArchive_data()
    {
        QTest::addColumn<QByteArray>("name");
        for (const char *n : {"f.zip", "f.7z", "f.tar", "f.tgz", "f.bz2"})
            QTest::newRow(n) << QByteArray(n);
    }
    void fifoArchive()
    {
        QFETCH(QByteArray, name);
        Folders f;
        QVERIFY(f.dir.createFifo("L/" + name));
        QVERIFY(f.show());
        const qsizetype before = jobCount();
        QVERIFY(selectNames(lp(), {name}) && clickAction(u"Unpack"_s));
        QCOMPARE(jobCount(), before);
        QCOMPARE(topState(), u"Failed"_s);
        QCOMPARE(topCommand(), u"$ unpack %1/%2 to %3"_s.arg(QFile::decodeName(f.L), QFile::decodeName(name),
                                                              QFile::decodeName(f.R)));
        // A job queued after it runs.
        Kw::d->jobm->addJob(&Fs::jobExecuter, {{"/bin/true"}, {}}, u"after"_s);
        QVERIFY(waitEnded(*jobs().back(), 10000));
    }

    // ---------------------------------------------------------------- delete

    // A folder that holds a mounted file system is not deleted: not through
    // a bind mount of the same file system (which rm's own guard cannot
    // tell), nor another file system.
    void deleteStaysOnItsFileSystem_data()
    {
        QTest::addColumn<bool>("bind");
        QTest::newRow("bind mount") << true;
        QTest::newRow("tmpfs") << false;
    }
    void deleteStaysOnItsFileSystem()
    {
        QFETCH(bool, bind);
        Folders f;
        QVERIFY(f.dir.createDir("L/d") && f.dir.createDir("L/d/mnt") && f.dir.createFile("L/d/own", "x"));
        const QByteArray mnt = f.L + QByteArray("/d/mnt");
        const int mounted = bind ? ::mount(f.O.constData(), mnt.constData(), nullptr, MS_BIND, nullptr)
                                 : ::mount("tmpfs", mnt.constData(), "tmpfs", 0, "size=1m");
        if (mounted != 0)
            QSKIP("mounting is not allowed here");
        const auto unmount = qScopeGuard([&] { ::umount2(mnt.constData(), MNT_DETACH); });
        QVERIFY(bind || f.dir.createFile("L/d/mnt/inside", "in"));
        QVERIFY(f.show());
        const auto queued = act(lp(), {"d"}, u"Delete"_s);
        QCOMPARE(queued.size(), 1);
        QVERIFY(allEnded(queued, u"Failed"_s));
        QVERIFY2(outputOf(*queued[0]).contains(u"holds the mounted file system"_s), qPrintable(outputOf(*queued[0])));
        QCOMPARE(snapshot(f.O), (Tree{{"victim", "untouched"}}));
        QVERIFY(statFile(f.L + "/d/own").st);
        if (!bind)
            QCOMPARE(readBytes(mnt + "/inside").value_or(QByteArray()), QByteArray("in"));
    }

    // ---------------------------------------------------------------- pack

    // Links are stored as links: one to "/" and one to its own folder.
    void packStoresLinks()
    {
        Folders f;
        QVERIFY(f.dir.createDir("L/d") && f.dir.createFile("L/d/f", "F"));
        QVERIFY(f.dir.createSymlink(".", "L/d/self") && f.dir.createSymlink("/", "L/d/root"));
        QVERIFY(f.show());
        const auto queued = act(lp(), {"d"}, u"Pack"_s);
        QVERIFY(allEnded(queued, u"Done"_s));
        QVERIFY(sh(u"cd \"$1\" && mkdir x && cd x && unzip -q ../L/d.zip && [ -L d/self ] && [ -L d/root ] && [ \"$(find . | wc -l)\" -eq 5 ]"_s,
                   {QFile::decodeName(f.dir.path())}));
        // Nothing but the folder and its archive: the stage is gone.
        QCOMPARE(snapshot(f.L).keys(), (QByteArrayList{"d", "d.zip", "d/f", "d/root", "d/self"}));
    }

    // An existing archive is never added to: replaced when the user says so,
    // left as it was otherwise.
    void packOntoAnExistingArchive_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("replace") << u"Replace"_s;
        QTest::newRow("cancel") << u"Cancel"_s;
    }
    void packOntoAnExistingArchive()
    {
        QFETCH(QString, answer);
        Folders f;
        QVERIFY(f.dir.createDir("L/d") && f.dir.createFile("L/d/new", "N"));
        QVERIFY(f.dir.createDir("s") && f.dir.createDir("s/d") && f.dir.createFile("s/d/old", "O"));
        QVERIFY(sh(u"cd \"$1\" && zip -qr \"$2\" d"_s, {QFile::decodeName(f.dir.path("s")), QFile::decodeName(f.L + "/d.zip")}));
        const QByteArray before = readBytes(f.L + "/d.zip").value_or(QByteArray());
        QVERIFY(f.show());
        ModalAnswers answers({ModalAnswers::press(answer)});
        const auto queued = act(lp(), {"d"}, u"Pack"_s);
        QCOMPARE(answers.seen.size(), 1);
        QVERIFY(answers.seen[0].text.contains(u"d.zip already exists"_s));
        if (answer == u"Cancel"_s) {
            QVERIFY(queued.isEmpty());
            QCOMPARE(readBytes(f.L + "/d.zip").value_or(QByteArray()), before);
            return;
        }
        QVERIFY(allEnded(queued, u"Done"_s));
        QVERIFY(sh(u"cd \"$1\" && unzip -Z1 L/d.zip | sort | tr '\\n' ' ' | grep -qx 'd/ d/new '"_s,
                   {QFile::decodeName(f.dir.path())}));
        QCOMPARE(snapshot(f.L).keys(), (QByteArrayList{"d", "d.zip", "d/new"}));
    }
};

OW_APP_TEST_MAIN(TestFileOpsSafety)
#include "tst_fileops_safety.moc"
