// The trash, through the real panels and the job queue: with the setting
// on, Delete moves the selection into the trash of its own file system (the
// home trash, or the top folder's of a mounted one, never across), with
// info files that keep the exact bytes of the original path; the Trash
// view lists the entries with their place and date and restores them,
// asking when a name is taken; Shift+Delete and the setting off delete for
// good; on Windows the shell's Recycle Bin takes the entries.
#include "panel/Kw_ListView.h"
#include "testutil/fakeplatform.h"
#include "testutil/panelops.h"
#include "testutil/stallfs.h"
#include "testutil/testapp.h"
#include "testutil/testdir.h"

#include "jobs/Kw_Trash.h"
#include "panel/Kw_Panel.h"
#include "panel/Kw_PanelModel.h"
#include "settings/Kw_Config.h"
#include "settings/Kw_GuiConfig.h"
#include "vfs/vfs_fs.h"
#include "vfs/vfs_trash.h"

#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <QTreeView>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace panelops;

namespace {

using Names = QList<QByteArray>;

void setOption(std::atomic<int> Kw_Config::Config::*option, bool on)
{
    (Kw::d->config->*option) = on ? 2 : 0;
}

QByteArray homeTrash()
{
    return vfs_trash::homeTrashPath();
}

// Names directly in a folder, sorted; none when it cannot be read.
Names namesIn(const QByteArray &dir)
{
    Names names;
    const QMap<QByteArray, QByteArray> all = snapshot(dir);
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        if (!it.key().contains('/'))
            names << it.key();
    return names;
}

// Shows the Trash in a panel and waits for its listing.
bool showTrash(Panel *p)
{
    p->setPathByString(u"/Trash"_s, false);
    return p->cd()->path() == u"/Trash"_s && QTest::qWaitFor([p] { return !p->waitingForChildren(); }, 10000);
}

// Selects the trashed entries whose original place is one of `paths`.
bool selectTrashed(Panel *p, const Names &paths)
{
    p->view()->clearSelection();
    int found = 0;
    for (int i = 0; i < rowCount(p); ++i) {
        const auto *e = dynamic_cast<const TrashEntry *>(rowNode(p, i).get());
        if (e && paths.contains(e->item.originalPath)) {
            p->view()->selectionModel()->select(p->model()->index(i, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
            ++found;
        }
    }
    p->setActionButtons(p->selectedNodes());
    return found == paths.size();
}

// Rows of the Trash view whose entries came from `folder`.
int trashedFrom(Panel *p, const QByteArray &folder)
{
    int n = 0;
    for (int i = 0; i < rowCount(p); ++i)
        if (const auto *e = dynamic_cast<const TrashEntry *>(rowNode(p, i).get()))
            n += e->item.originalPath.startsWith(QByteArray(folder + '/'));
    return n;
}

// Presses an action with the answers given, and waits for the job it queues.
QString pressAndRun(const QString &action, std::deque<ModalAnswers::Answer> answers, bool expectJob = true)
{
    ModalAnswers modal(std::move(answers));
    const qsizetype before = jobCount();
    if (!clickAction(action))
        return u"no %1 button"_s.arg(action);
    if (!QTest::qWaitFor([&] { return modal.allUsed(); }, 10000) || modal.unexpected)
        return u"dialogs not as expected"_s;
    if (!expectJob)
        return jobCount() == before ? QString() : u"a job was queued"_s;
    if (!QTest::qWaitFor([&] { return jobCount() == before + 1; }, 10000))
        return u"no job"_s;
    const auto job = jobs().last();
    if (!waitEnded(*job))
        return u"job did not end"_s;
    return stateOf(*job) == u"Done"_s ? QString() : u"%1: %2"_s.arg(stateOf(*job), outputOf(*job));
}

// Writes a file by its exact name bytes.
bool writeFile(const QByteArray &path, const QByteArray &content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, content.constData(), size_t(content.size())) == ssize_t(content.size());
    return ::close(fd) == 0 && ok;
}

// A folder in the home folder, on the home trash's file system.
class HomeDir
{
public:
    HomeDir()
        : dir_(QDir::homePath() + u"/trash-test-XXXXXX"_s)
    {
    }
    QByteArray path(const QByteArray &rel = {}) const
    {
        const QByteArray base = QFile::encodeName(dir_.path());
        return rel.isEmpty() ? base : base + '/' + rel;
    }
    bool file(const QByteArray &rel, const QByteArray &content) { return writeFile(path(rel), content); }

private:
    QTemporaryDir dir_;
};

// A tmpfs mounted for the test and unmounted after it.
class TmpfsMount
{
public:
    QString mount()
    {
        if (::getuid() != 0)
            return u"mounting a tmpfs needs root"_s;
        if (!dir_.createDir("mnt"))
            return u"no mount point"_s;
        if (::mount("tmpfs", dir_.path("mnt").constData(), "tmpfs", 0, "size=8m,mode=0755") != 0)
            return u"cannot mount a tmpfs: %1"_s.arg(QString::fromLocal8Bit(strerror(errno)));
        mounted_ = true;
        return {};
    }
    ~TmpfsMount()
    {
        if (mounted_)
            ::umount2(dir_.path("mnt").constData(), MNT_DETACH);
    }
    QByteArray path(const QByteArray &rel = {}) const { return rel.isEmpty() ? dir_.path("mnt") : dir_.path("mnt/" + rel); }

private:
    TestDir dir_;
    bool mounted_ = false;
};

} // namespace

class TestTrash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void infoPaths_data();
    void infoPaths();
    void brokenInfoFiles_data();
    void brokenInfoFiles();
    void roundTripInTheHomeFileSystem();
    void restoreAsksWhenTheNameIsTaken_data();
    void restoreAsksWhenTheNameIsTaken();
    void restoreNeverWaitsForAStalledPlace();
    void mountedFileSystemKeepsItsOwnTrash_data();
    void mountedFileSystemKeepsItsOwnTrash();
    void deletingForGood();
    void recycleBinOnWindows();
};

void TestTrash::init()
{
    setOption(&Kw_Config::Config::moveToTrash, true);
    setOption(&Kw_Config::Config::confirmDelete, true);
}

void TestTrash::cleanup()
{
    setOption(&Kw_Config::Config::moveToTrash, false);
    lp()->setPathByString(u"/"_s);
    rp()->setPathByString(u"/"_s);
    // Each test starts with an empty home trash.
    QDir(QFile::decodeName(homeTrash())).removeRecursively();
}

void TestTrash::infoPaths_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("plain") << QByteArray("/home/u/a-b_c.d~") << QByteArray("/home/u/a-b_c.d~");
    QTest::newRow("blank and percent") << QByteArray("/a b%c") << QByteArray("/a%20b%25c");
    QTest::newRow("not utf-8") << QByteArray("/x/caf\xE9\xFF") << QByteArray("/x/caf%E9%FF");
    QTest::newRow("utf-8") << u"/x/é"_s.toUtf8() << QByteArray("/x/%C3%A9");
    QTest::newRow("line end and equals") << QByteArray("/a\nb=c") << QByteArray("/a%0Ab%3Dc");
    QTest::newRow("relative") << QByteArray("sub/f.txt") << QByteArray("sub/f.txt");
}

void TestTrash::infoPaths()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, encoded);
    QCOMPARE(vfs_trash::encodePath(path), encoded);
    const QDateTime when(QDate(2024, 3, 5), QTime(7, 8, 9));
    const QByteArray text = vfs_trash::infoText(path, when);
    QCOMPARE(text, "[Trash Info]\nPath=" + encoded + "\nDeletionDate=2024-03-05T07:08:09\n");
    const auto info = vfs_trash::parseInfo(text);
    QVERIFY(info);
    QCOMPARE(info->path, path);
    QCOMPARE(info->deletionDate, u"2024-03-05T07:08:09"_s);
}

void TestTrash::brokenInfoFiles_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("no group") << QByteArray("Path=/a\n");
    QTest::newRow("other group") << QByteArray("[Desktop Entry]\nPath=/a\n");
    QTest::newRow("no path") << QByteArray("[Trash Info]\nDeletionDate=2024-01-01T00:00:00\n");
    QTest::newRow("empty path") << QByteArray("[Trash Info]\nPath=\n");
    QTest::newRow("nul in path") << QByteArray("[Trash Info]\nPath=/a%00b\n");
}

void TestTrash::brokenInfoFiles()
{
    QFETCH(QByteArray, text);
    QVERIFY(!vfs_trash::parseInfo(text));
}

// The program started on an empty store: the setting is off.
void TestTrash::initTestCase()
{
    QVERIFY(!Kw::d->config->settings.contains(u"moveToTrash"_s));
    QCOMPARE(Kw::d->config->moveToTrash.load(), 0);
    QVERIFY(!Kw_Trash::enabled());
    QVERIFY(!Kw::d->g.config->ui.moveToTrash->isChecked());
    QCOMPARE(Kw::d->g.config->ui.moveToTrash->text(), u"Move deleted entries to the trash"_s);
}

// Files, a folder and a name that is not UTF-8 go to the home trash and
// come back byte for byte.
void TestTrash::roundTripInTheHomeFileSystem()
{
    HomeDir dir;
    const QByteArray odd("caf\xE9.txt");
    QVERIFY(dir.file("a.txt", "A") && dir.file(odd, "odd"));
    QVERIFY(QDir().mkpath(QFile::decodeName(dir.path("sub/deeper"))) && dir.file("sub/deeper/f", "F"));
    const auto before = snapshot(dir.path());

    QVERIFY(showFolder(lp(), dir.path()));
    QVERIFY(showFolder(rp(), dir.path()));
    QVERIFY(selectNames(lp(), {"a.txt", odd, "sub"}));
    QCOMPARE(pressAndRun(u"Delete"_s, {ModalAnswers::ok()}), QString());
    QVERIFY(jobs().last()->cmd.contains(u"move to the trash"_s));
    QCOMPARE(namesIn(dir.path()), Names{});
    QCOMPARE(namesIn(homeTrash() + "/files"), (Names{"a.txt", odd, "sub"}));
    QCOMPARE(readBytes(homeTrash() + "/files/sub/deeper/f"), QByteArray("F"));
    const auto info = readBytes(homeTrash() + "/info/" + odd + ".trashinfo");
    QVERIFY(info);
    QVERIFY2(info->contains(QByteArray("\nPath=" + vfs_trash::encodePath(dir.path(odd)) + "\n")), info->constData());
    QVERIFY(info->contains("caf%E9.txt"));

    // The Trash view lists them with their place and date.
    QVERIFY(showTrash(rp()));
    QCOMPARE(trashedFrom(rp(), dir.path()), 3);
    const QStringList labels = headerLabels(rp());
    QCOMPARE(labels.mid(0, 3), (QStringList{u"Name"_s, u"Original place"_s, u"Deleted"_s}));
    const int row = rowNamed(rp(), u"a.txt"_s);
    QVERIFY(row >= 0);
    QCOMPARE(rowText(rp(), row, 1), QFile::decodeName(dir.path()));
    QVERIFY(!rowText(rp(), row, 2).isEmpty());

    QVERIFY(selectTrashed(rp(), {dir.path("a.txt"), dir.path(odd), dir.path("sub")}));
    QCOMPARE(pressAndRun(u"Restore"_s, {}), QString());
    QCOMPARE(snapshot(dir.path()), before);
    QCOMPARE(namesIn(homeTrash() + "/files"), Names{});
    QCOMPARE(namesIn(homeTrash() + "/info"), Names{});
    QTRY_COMPARE(trashedFrom(rp(), dir.path()), 0);
}

void TestTrash::restoreAsksWhenTheNameIsTaken_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<Names>("names");        // in the folder afterwards
    QTest::addColumn<QByteArray>("atPlace"); // a.txt's content afterwards
    QTest::addColumn<Names>("trashed");      // left in the trash
    QTest::newRow("keep both") << u"Keep both"_s << Names{"a (2).txt", "a.txt", "b.txt"} << QByteArray("new")
                               << Names{};
    // What stood there goes to the trash, under a free name there.
    QTest::newRow("replace") << u"Replace"_s << Names{"a.txt", "b.txt"} << QByteArray("old")
                             << Names{"a (2).txt"};
    QTest::newRow("skip") << u"Skip existing"_s << Names{"a.txt", "b.txt"} << QByteArray("new") << Names{"a.txt"};
    QTest::newRow("cancel") << u"Cancel"_s << Names{"a.txt"} << QByteArray("new") << Names{"a.txt", "b.txt"};
}

// a.txt and b.txt are trashed; a new a.txt appears; both are restored.
void TestTrash::restoreAsksWhenTheNameIsTaken()
{
    QFETCH(QString, answer);
    QFETCH(Names, names);
    QFETCH(QByteArray, atPlace);
    QFETCH(Names, trashed);
    setOption(&Kw_Config::Config::confirmDelete, false);
    HomeDir dir;
    QVERIFY(dir.file("a.txt", "old") && dir.file("b.txt", "b"));
    QVERIFY(showFolder(lp(), dir.path()));
    QVERIFY(showFolder(rp(), dir.path()));
    QVERIFY(selectNames(lp(), {"a.txt", "b.txt"}));
    QCOMPARE(pressAndRun(u"Delete"_s, {}), QString());
    QVERIFY(dir.file("a.txt", "new"));

    QVERIFY(showTrash(rp()));
    QVERIFY(selectTrashed(rp(), {dir.path("a.txt"), dir.path("b.txt")}));
    ModalAnswers::Answer press = ModalAnswers::press(answer);
    QCOMPARE(pressAndRun(u"Restore"_s, {press}, answer != u"Cancel"_s), QString());
    QCOMPARE(namesIn(dir.path()), names);
    QCOMPARE(readBytes(dir.path("a.txt")), atPlace);
    if (answer == u"Keep both"_s)
        QCOMPARE(readBytes(dir.path("a (2).txt")), QByteArray("old"));
    if (names.contains("b.txt"))
        QCOMPARE(readBytes(dir.path("b.txt")), QByteArray("b"));
    QCOMPARE(namesIn(homeTrash() + "/files"), trashed);
    if (answer == u"Replace"_s)
        QCOMPARE(readBytes(homeTrash() + "/files/a (2).txt"), QByteArray("new"));
}

// An entry whose place lies on a mount that stopped answering: pressing
// Restore returns at once, and the question and the job follow once the
// mount answers.
void TestTrash::restoreNeverWaitsForAStalledPlace()
{
    setOption(&Kw_Config::Config::confirmDelete, false);
    StallFs fs;
    QVERIFY(fs.source().createDir("slow"));
    if (const QString why = fs.mount(); !why.isEmpty())
        QSKIP(qPrintable(why));
    HomeDir dir;
    QVERIFY(dir.file("a.txt", "a"));
    QVERIFY(showFolder(lp(), dir.path()));
    QVERIFY(selectNames(lp(), {"a.txt"}));
    QCOMPARE(pressAndRun(u"Delete"_s, {}), QString());
    // Its recorded place is moved onto the stalled mount.
    const QByteArray place = fs.path("slow/a.txt");
    QVERIFY(writeFile(homeTrash() + "/info/a.txt.trashinfo",
                      vfs_trash::infoText(place, QDateTime::currentDateTime())));
    QVERIFY(showTrash(rp()));
    QVERIFY(selectTrashed(rp(), {place}));

    fs.hold("slow", "getattr", 5);
    const qsizetype before = jobCount();
    QVERIFY(clickAction(u"Restore"_s));
    QVERIFY(QTest::qWaitFor([&] { return fs.held("getattr", "slow") || fs.held("getattr", "slow/a.txt"); }, 10000));
    QCOMPARE(jobCount(), before);  // the window answered while the place was looked at
    fs.releaseAll();
    // The place is free: no question, and the job says what it did (the
    // mount is read-only, so the entry stays in the trash).
    QVERIFY(QTest::qWaitFor([&] { return jobCount() == before + 1; }, 10000));
    QVERIFY(waitEnded(*jobs().last()));
    QCOMPARE(stateOf(*jobs().last()), u"Failed"_s);
    QCOMPARE(namesIn(homeTrash() + "/files"), Names{"a.txt"});
}

void TestTrash::mountedFileSystemKeepsItsOwnTrash_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QByteArray>("trash");  // relative to the mount; empty: refused
    QTest::newRow("own trash made") << u"none"_s << QByteArray(".Trash-0");
    QTest::newRow("administrator's sticky trash") << u"sticky"_s << QByteArray(".Trash/0");
    QTest::newRow("not sticky: own trash") << u"not sticky"_s << QByteArray(".Trash-0");
    QTest::newRow("own trash is a link: refused") << u"link"_s << QByteArray();
}

void TestTrash::mountedFileSystemKeepsItsOwnTrash()
{
    QFETCH(QString, setup);
    QFETCH(QByteArray, trash);
    setOption(&Kw_Config::Config::confirmDelete, false);
    TmpfsMount mnt;
    if (const QString why = mnt.mount(); !why.isEmpty())
        QSKIP(qPrintable(why));
    HomeDir elsewhere;
    QVERIFY(::mkdir(mnt.path("sub").constData(), 0755) == 0);
    QVERIFY(writeFile(mnt.path("sub/f\xFF.txt"), "data"));
    if (setup == u"sticky"_s || setup == u"not sticky"_s) {
        QVERIFY(::mkdir(mnt.path(".Trash").constData(), 0777) == 0);
        QVERIFY(::chmod(mnt.path(".Trash").constData(), setup == u"sticky"_s ? 01777 : 0777) == 0);
    } else if (setup == u"link"_s) {
        QVERIFY(::symlink(elsewhere.path().constData(), mnt.path(".Trash-0").constData()) == 0);
    }

    QVERIFY(showFolder(lp(), mnt.path("sub")));
    QVERIFY(selectNames(lp(), {"f\xFF.txt"}));
    const QString outcome = pressAndRun(u"Delete"_s, {});
    // Never the home trash: that is another file system.
    QCOMPARE(namesIn(homeTrash() + "/files"), Names{});
    if (trash.isEmpty()) {
        QVERIFY2(outcome.startsWith(u"Failed"_s), qPrintable(outcome));
        QVERIFY(outcome.contains(u"not moved to the trash"_s));
        QCOMPARE(readBytes(mnt.path("sub/f\xFF.txt")), QByteArray("data"));
        QCOMPARE(namesIn(elsewhere.path()), Names{});
        return;
    }
    QCOMPARE(outcome, QString());
    QCOMPARE(namesIn(mnt.path("sub")), Names{});
    QCOMPARE(readBytes(mnt.path(trash + "/files/f\xFF.txt")), QByteArray("data"));
    const auto info = readBytes(mnt.path(trash + "/info/f\xFF.txt.trashinfo"));
    QVERIFY(info);
    // Relative to the top of the file system, so it restores wherever the
    // disk is mounted next time.
    QVERIFY2(info->contains("\nPath=sub/f%FF.txt\n"), info->constData());
    struct stat st {};
    QCOMPARE(::lstat(mnt.path(trash).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0700));

    QVERIFY(showTrash(rp()));
    QVERIFY(selectTrashed(rp(), {mnt.path("sub/f\xFF.txt")}));
    QCOMPARE(pressAndRun(u"Restore"_s, {}), QString());
    QCOMPARE(readBytes(mnt.path("sub/f\xFF.txt")), QByteArray("data"));
    QCOMPARE(namesIn(mnt.path(trash + "/files")), Names{});
    QCOMPARE(namesIn(mnt.path(trash + "/info")), Names{});
}

// Shift+Delete, and Delete with the setting off, delete as Delete always
// did: nothing goes to the trash.
void TestTrash::deletingForGood()
{
    HomeDir dir;
    QVERIFY(dir.file("a.txt", "a") && dir.file("b.txt", "b"));
    QVERIFY(showFolder(lp(), dir.path()));
    QVERIFY(showFolder(rp(), dir.path()));
    QVERIFY(giveKeyboard(lp()));
    QVERIFY(setCurrentRow(lp(), "a.txt"));
    {
        ModalAnswers modal({ModalAnswers::ok()});
        const qsizetype before = jobCount();
        QTest::keyClick(lp()->view(), Qt::Key_Delete, Qt::ShiftModifier);
        QTRY_COMPARE(jobCount(), before + 1);
        QVERIFY(waitEnded(*jobs().last()));
        QCOMPARE(stateOf(*jobs().last()), u"Done"_s);
        QCOMPARE(modal.unexpected, 0);
        QVERIFY(modal.seen.value(0).text.startsWith(u"Are you sure you want to delete"_s));
    }
    QVERIFY(jobs().last()->cmd.contains(u": delete a.txt"_s));
    QVERIFY(!Kw_Trash::forGood());
    setOption(&Kw_Config::Config::moveToTrash, false);
    QTRY_VERIFY(selectNames(lp(), {"b.txt"}));
    QCOMPARE(pressAndRun(u"Delete"_s, {ModalAnswers::ok()}), QString());
    QCOMPARE(namesIn(dir.path()), Names{});
    QCOMPARE(namesIn(homeTrash() + "/files"), Names{});
}

// On Windows the shell's Recycle Bin takes the entries, as a job.
void TestTrash::recycleBinOnWindows()
{
    auto *fake = new FakeWinPlatform;
    ScopedPlatform scoped{std::unique_ptr<Platform>(fake)};
    const NodePtr drive = std::make_shared<Directory>(nullptr, u"C:"_s, QByteArray("C:/"));
    const NodePtr home = std::make_shared<Directory>(drive, u"docs"_s, QByteArray("docs"));
    const NodeList files{std::make_shared<File>(home, u"a b.txt"_s, QByteArray("a b.txt")),
                         std::make_shared<File>(home, u"c.txt"_s, QByteArray("c.txt"))};
    offerNodes(lp(), home, files);
    QCOMPARE(pressAndRun(u"Delete"_s, {ModalAnswers::ok()}), QString());
    QCOMPARE(jobs().last()->cmd, u"$ in C:/docs: move to the recycle bin a b.txt, c.txt"_s);
    QCOMPARE(fake->recycled, (QList<QStringList>{{u"C:\\docs\\a b.txt"_s, u"C:\\docs\\c.txt"_s}}));

    fake->recycleError = u"The shell could not move the entries to the recycle bin (code 0x78)."_s;
    offerNodes(lp(), home, files);
    QVERIFY(pressAndRun(u"Delete"_s, {ModalAnswers::ok()}).startsWith(u"Failed: The shell could not"_s));
    offerNodes(lp(), lp()->cd(), {});
}

OW_APP_TEST_MAIN(TestTrash)
#include "tst_trash.moc"
