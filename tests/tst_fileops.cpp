// The file operations with real tools in temporary folders, driven through
// the panels and the action bar: the exact argument vectors, working folders
// and command strings; names that a tool could read as an option or a
// pattern; the confirmation and rename dialogs; and the openers, which must
// not hold up the window.
#include "panel/Kw_ListView.h"
#include "testutil/fakeplatform.h"
#include "testutil/panelops.h"
#include "testutil/testapp.h"
#include "testutil/testdir.h"

#include "app/Kw_Gui.h"
#include "icons/Kw_IconFactory.h"
#include "jobs/Kw_FileOps.h"
#include "jobs/Kw_Properties.h"
#include "panel/Kw_Panel.h"
#include "settings/Kw_Config.h"
#include "util/datafiles.h"
#include "vfs/vfs_fs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QProcess>
#include <QTreeWidget>

#include <cstdio>
#include <dirent.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace panelops;

namespace {

// A catalogue name may need room for an extension within 255 bytes.
QByteArray fit(const QByteArray &name, qsizetype suffix)
{
    // Names that already fit come back unchanged. The 255-byte catalogue name with suffix 4 is cut
    // to 251 bytes, so that adding ".zip" gives exactly 255 again. Callers must build the expected
    // name from the cut one as well.
    return name.size() + suffix > 255 ? name.left(255 - suffix) : name;
}

// Turns the words of a table row into the argument vector a job should hold. {L} becomes the
// source folder and {R} the destination, so "{L}/a.txt" with L = /tmp/t/L gives "/tmp/t/L/a.txt".
// Words without a placeholder, such as "<stage>", pass through as they are. The result is bytes,
// because that is what the jobs' words are compared as.
QList<QByteArray> expand(const QStringList &words, const QByteArray &L, const QByteArray &R)
{
    QList<QByteArray> out;
    for (const QString &w : words) {
        QByteArray b = w.toUtf8();
        b.replace("{L}", L);
        b.replace("{R}", R);
        out << b;
    }
    return out;
}

// The same replacement for text that is shown or handed to QFileInfo. The folders are decoded with
// QFile::decodeName because a job's command string is a QString.
QString expandText(QString s, const QByteArray &L, const QByteArray &R)
{
    return s.replace(u"{L}"_s, QFile::decodeName(L)).replace(u"{R}"_s, QFile::decodeName(R));
}

// Takes a pointer to member, so that one helper serves each atomic int option of the
// configuration. On is stored as 2 and off as 0. The value stays in force after the test; init()
// resets the two options used here.
void setOption(std::atomic<int> Kw_Config::Config::*option, bool on)
{
    (Kw::d->config->*option) = on ? 2 : 0;
}

// Runs a shell script with the given arguments ($1, $2, ...); true on success.
bool sh(const QString &script, const QStringList &args = {})
{
    // Forwarded channels let the tools' own messages appear in the test log, which helps when a
    // fixture cannot be built.
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    // With sh -c the first word after the script becomes $0. The extra "sh" fills that place, so
    // the caller's arguments start at $1.
    p.start(u"/bin/sh"_s, QStringList{u"-c"_s, script, u"sh"_s} + args);
    // waitForFinished() is false after 60 seconds or if the shell did not start. The exit status
    // is tested before the exit code because the code means nothing after a crash.
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Calls rename(2) on the raw bytes, so a name that is not valid UTF-8 needs no trip through
// QString. An existing file under the new name would be replaced.
bool renameBytes(const QByteArray &from, const QByteArray &to)
{
    return ::rename(from.constData(), to.constData()) == 0;
}

// Names stored in a zip archive, read from its central directory.
QList<QByteArray> zipNames(const QByteArray &path)
{
    // An unreadable archive becomes an empty array, in which no end record is found, so the caller
    // gets an empty list and its comparison fails.
    const QByteArray z = readBytes(path).value_or(QByteArray());
    // The end record sits at the tail of the archive, so the search runs backwards; the same four
    // bytes could turn up earlier in packed data. The record is at least 22 bytes long, and a
    // shorter remainder is refused before its fields are read.
    const qsizetype end = z.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || end + 22 > z.size())
        return {};
    // Zip numbers are little-endian. The uchar cast keeps bytes from 0x80 upwards from being
    // sign-extended into the higher half. Neither lambda checks bounds, so the caller must know
    // that the bytes are there.
    auto u16 = [&z](qsizetype at) { return quint16(uchar(z[at])) | quint16(uchar(z[at + 1])) << 8; };
    auto u32 = [&z, &u16](qsizetype at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    // The end record holds the number of entries at offset 10 and the start of the central
    // directory at offset 16.
    const int count = u16(end + 10);
    qsizetype at = u32(end + 16);
    QList<QByteArray> names;
    // Each directory entry has a fixed part of 46 bytes, followed by the name, the extra field and
    // the comment. The size test stops the walk if a wrong count or offset would lead past the end
    // of the file.
    for (int i = 0; i < count && at + 46 <= z.size(); ++i) {
        const int nameLen = u16(at + 28);
        const int extraLen = u16(at + 30);
        const int commentLen = u16(at + 32);
        names << z.mid(at + 46, nameLen);
        // Steps over the variable parts too, or the next header would be read from the wrong
        // place. An entry "d/" with no extra field and no comment takes 46 + 2 = 48 bytes.
        at += 46 + nameLen + extraLen + commentLen;
    }
    return names;
}

// Children of this process that have ended but were never collected.
int zombieChildren()
{
    // Walks /proc and counts the processes whose parent is this one and whose state is Z. If /proc
    // cannot be opened the answer is 0, the same as when there are no zombies.
    int zombies = 0;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return 0;
    const QByteArray me = QByteArray::number(qint64(::getpid()));
    while (const dirent *ent = ::readdir(proc)) {
        // Process folders have numeric names; the other entries of /proc are passed over.
        if (ent->d_name[0] < '0' || ent->d_name[0] > '9')
            continue;
        // A process may end between the directory read and this open, so a failure here just means
        // there is nothing left to count.
        QFile f(u"/proc/%1/stat"_s.arg(QString::fromLatin1(ent->d_name)));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        // The program name stands in parentheses and may itself contain spaces or parentheses, so
        // splitting starts after the last ')' and the space behind it. From "123 (a b) Z 77 ..."
        // this leaves "Z 77 ...", with the state in fields[0] and the parent's id in fields[1].
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1] == me && fields[0] == "Z")
            ++zombies;
    }
    ::closedir(proc);
    return zombies;
}

// The two folders of a test: the sources in L, the destination R.
struct Folders
{
    // Declared first so that the folder exists before the constructor body derives L and R from
    // it. L and R are absolute byte paths without a trailing slash, which is why the tests add '/'
    // themselves.
    TestDir dir;
    QByteArray L;
    QByteArray R;
    Folders()
    {
        // Both folders start empty. Tests compare complete snapshots of them, so whatever is found
        // later was put there by the test or by the job.
        dir.createDir("L");
        dir.createDir("R");
        L = dir.path("L");
        R = dir.path("R");
    }
    // Shows L in the panel on `side` and R in the other one.
    bool show(const QString &side = u"left"_s)
    {
        // The side moves the panels, not the folders: L is the source whichever panel shows it.
        // Files must be created before this call if their rows are to be selected. False means
        // that one of the two folders did not come up.
        Panel *src = side == u"left"_s ? lp() : rp();
        return showFolder(src, L) && showFolder(src->other(), R);
    }
    // Must be given the same side as show(), or the rows are looked for in the panel that shows R.
    Panel *sourcePanel(const QString &side = u"left"_s) { return side == u"left"_s ? lp() : rp(); }
};

using Tree = QMap<QByteArray, QByteArray>;

} // namespace

// The tests share one pattern. Folders supplies L and R, show() puts them in the panels, act()
// selects rows and presses a button, and the returned jobs are compared before waitEnded() and a
// snapshot prove the effect on disk. Where an action opens dialogs, a ModalAnswers object must
// exist before act(), because the boxes are answered while the button is being pressed. The _data
// slots feed the test of the same name row by row.
class TestFileOps : public QObject
{
    Q_OBJECT

    // Presses an action for the named rows and answers what the new jobs are.
    QList<std::shared_ptr<Kw_Job::Job>> act(Panel *p, const QList<QByteArray> &names, const QString &action)
    {
        // New jobs are taken to be those behind the old count, so nothing else may queue jobs
        // during the call. If a row or button is missing the list is empty, and the caller's check
        // of the size reports it; the warning tells which of the two it was.
        const qsizetype before = jobCount();
        if (!selectNames(p, names)) {
            qWarning("rows not found");
            return {};
        }
        if (!clickAction(action)) {
            qWarning("no %s button", qPrintable(action));
            return {};
        }
        return jobs().mid(before);
    }

    // One table for the copy, move, delete, rename and pack and unpack tests. It stands outside
    // the slots section, as QtTest would otherwise run it as a test of its own.
    void catalogue()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("decoy");  // a name the first one could be mistaken for
        QTest::addColumn<bool>("typeable");     // can be entered as a new name
        QTest::newRow("leading dash") << QByteArray("-rf") << QByteArray() << true;
        // Code that splits a list of names at line ends would act on "new", so that is the decoy.
        QTest::newRow("newline") << QByteArray("new\nline") << QByteArray("new") << true;
        QTest::newRow("quotes") << QByteArray("say \"hi\" it's") << QByteArray() << true;
        // A shell that expands this name would create a file "pwned", which the snapshots or the
        // check in copyCatalogue() would show.
        QTest::newRow("command substitution") << QByteArray("$(touch pwned)") << QByteArray() << true;
        // Read as a pattern, st*r matches stXr too. The decoys of the following rows work in the
        // same way: q? matches qa, and a[1] matches a1.
        QTest::newRow("star") << QByteArray("st*r") << QByteArray("stXr") << true;
        QTest::newRow("question mark") << QByteArray("q?") << QByteArray("qa") << true;
        QTest::newRow("brackets") << QByteArray("a[1]") << QByteArray("a1") << true;
        // The name on disk is g\[1]. If the backslash is taken literally and [1] as a set, the
        // pattern matches the decoy g\1.
        QTest::newRow("backslash and brackets") << QByteArray("g\\[1]") << QByteArray("g\\1") << true;
        // Shows up text building that fills in a name first and then replaces placeholders in the
        // result once more.
        QTest::newRow("percent placeholders") << QByteArray("%1 %2") << QByteArray() << true;
        // 0xff cannot occur in UTF-8, and 0xc3 opens a two-byte sequence that has no second byte
        // here. Not typeable, so renameCatalogue() leaves out its second half.
        QTest::newRow("invalid UTF-8") << QByteArray("in\xffval\xc3") << QByteArray() << false;
        // 255 bytes is the usual limit for one name on Linux file systems, so nothing can be
        // appended to it. Tests that need an extension shorten it with fit().
        QTest::newRow("255 bytes") << QByteArray(255, 'n') << QByteArray() << true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Dialogs open on the main window.
        Kw::d->g.mw->show();
    }

    void init()
    {
        // Runs before each data row. With the confirmation off, Delete queues its job without a
        // dialog; with the internal copy off, Copy goes through /bin/cp, as the table in
        // commands_data() expects. A test that wants another setting changes it after this point.
        setOption(&Kw_Config::Config::confirmDelete, false);
        setOption(&Kw_Config::Config::useInternalFileCopy, false);
    }

    void cleanup()
    {
        // Moves both panels away from the temporary folders. This also runs after a failed test,
        // so the next one starts from the same place. The test's local Folders object is gone by
        // then.
        lp()->setPathByString(u"/"_s);
        rp()->setPathByString(u"/"_s);
    }

    // ---------------------------------------------------------------- table

    void commands_data()
    {
        // The words, workdir, cmd and made columns are templates: commands() puts the real folders
        // in for {L} and {R}. "<stage>" is not a placeholder of the test but the literal text the
        // job is expected to hold.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("side");  // panel with the selection
        QTest::addColumn<QByteArrayList>("names");
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("workdir");
        QTest::addColumn<QString>("cmd");
        QTest::addColumn<QString>("made");  // an entry that exists afterwards

        const QByteArrayList ab{"a.txt", "b.txt"};
        // The destination comes first, through -t, and the sources follow as full paths. These
        // begin with '/', so a file name with a leading dash cannot be read as an option. The
        // command string, in contrast, shows bare names.
        QTest::newRow("copy from the left")
            << u"Copy"_s << u"left"_s << ab << QStringList{u"/bin/cp"_s, u"-drx"_s, u"-n"_s, u"-t"_s, u"{R}"_s, u"{L}/a.txt"_s, u"{L}/b.txt"_s}
            << u"{L}"_s << u"$ in {L}: copy a.txt, b.txt to {R}"_s << u"{R}/b.txt"_s;
        // Here the right panel shows L and the left one shows R, so the expected words are the
        // same as in the row above.
        QTest::newRow("copy from the right into the left folder")
            << u"Copy"_s << u"right"_s << ab << QStringList{u"/bin/cp"_s, u"-drx"_s, u"-n"_s, u"-t"_s, u"{R}"_s, u"{L}/a.txt"_s, u"{L}/b.txt"_s}
            << u"{L}"_s << u"$ in {L}: copy a.txt, b.txt to {R}"_s << u"{R}/a.txt"_s;
        // The file inside the copied folder is looked for, which proves that the copy went down
        // into it.
        QTest::newRow("copy a folder")
            << u"Copy"_s << u"left"_s << QByteArrayList{"d"} << QStringList{u"/bin/cp"_s, u"-drx"_s, u"-n"_s, u"-t"_s, u"{R}"_s, u"{L}/d"_s}
            << u"{L}"_s << u"$ in {L}: copy d to {R}"_s << u"{R}/d/f"_s;
        // The words are compared in order, so the folder must come before the file both in the
        // arguments and in the command string.
        QTest::newRow("move")
            << u"Move"_s << u"left"_s << QByteArrayList{"d", "a.txt"}
            << QStringList{u"/bin/mv"_s, u"-n"_s, u"-t"_s, u"{R}"_s, u"{L}/d"_s, u"{L}/a.txt"_s} << u"{L}"_s
            << u"$ in {L}: move d, a.txt to {R}"_s << u"{R}/d/f"_s;
        // Nothing new is made by a deletion, so this row looks for b.txt, which was not selected
        // and has to survive.
        QTest::newRow("delete")
            << u"Delete"_s << u"left"_s << QByteArrayList{"d", "a.txt"}
            << QStringList{u"/bin/rm"_s, u"-rf"_s, u"--one-file-system"_s, u"{L}/d"_s, u"{L}/a.txt"_s} << u"{L}"_s
            << u"$ in {L}: delete d, a.txt"_s << u"{L}/b.txt"_s;
        // The job has no working folder, and the command string therefore names the sources by
        // full path. The check for d/f goes through the new link into the source folder.
        QTest::newRow("link, one ln for all")
            << u"Link"_s << u"left"_s << QByteArrayList{"d", "a.txt"}
            << QStringList{u"/bin/ln"_s, u"-s"_s, u"-t"_s, u"{R}"_s, u"{L}/d"_s, u"{L}/a.txt"_s} << QString()
            << u"$ link {L}/d, {L}/a.txt to {R}"_s << u"{R}/d/f"_s;
        // The archive is written under "<stage>" and is found in the source folder once the job
        // has ended, not in R. The leading "./" keeps a name that starts with a dash from being
        // read as an option.
        QTest::newRow("pack")
            << u"Pack"_s << u"left"_s << QByteArrayList{"d"}
            << QStringList{u"zip"_s, u"-r"_s, u"-y"_s, u"-nw"_s, u"<stage>/d.zip"_s, u"./d"_s} << u"{L}"_s << u"$ in {L}: pack d"_s
            << u"{L}/d.zip"_s;
        // Each row holds the archive, the tool with its options, and the entry that must exist
        // afterwards. gzip and bzip2 write to standard output with -dc, so there the result is
        // named after the archive: w.gz gives w.
        const QStringList unpackRows[] = {
            {u"x.tgz"_s, u"tar xzf"_s, u"{R}/tgzfile"_s},       {u"y.zip"_s, u"unzip -oqq"_s, u"{R}/zipfile"_s},
            {u"z.7z"_s, u"7za x -spd"_s, u"{R}/7zfile"_s},      {u"v.tar.bz2"_s, u"tar xjf"_s, u"{R}/bz2file"_s},
            {u"u.tar"_s, u"tar xf"_s, u"{R}/tarfile"_s},        {u"w.gz"_s, u"gzip -dc"_s, u"{R}/w"_s},
            {u"t.bz2"_s, u"bzip2 -dc"_s, u"{R}/t"_s},
        };
        for (const QStringList &r : unpackRows) {
            // "tar xzf" becomes two words and the archive's full path the third, so x.tgz expects
            // tar, xzf, {L}/x.tgz.
            QStringList words = r[1].split(u' ');
            words << u"{L}/"_s + r[0];
            QTest::addRow("unpack %s", qPrintable(r[0]))
                << u"Unpack"_s << u"left"_s << QByteArrayList{r[0].toUtf8()} << words
                << (r[2].startsWith(u"{L}"_s) ? u"{R}"_s : u"<stage>"_s)
                << u"$ unpack {L}/%1 to {R}"_s.arg(r[0]) << r[2];
        }
        QTest::newRow("unpack from the right")
            << u"Unpack"_s << u"right"_s << QByteArrayList{"x.tgz"} << QStringList{u"tar"_s, u"xzf"_s, u"{L}/x.tgz"_s}
            << u"<stage>"_s << u"$ unpack {L}/x.tgz to {R}"_s << u"{R}/tgzfile"_s;
    }

    void commands()
    {
        QFETCH(QString, action);
        QFETCH(QString, side);
        QFETCH(QByteArrayList, names);
        QFETCH(QStringList, words);
        QFETCH(QString, workdir);
        QFETCH(QString, cmd);
        QFETCH(QString, made);

        // L receives the same files for every row, though a row selects just some of them; the
        // rest show that an action keeps to its selection.
        Folders f;
        QVERIFY(f.dir.createFile("L/a.txt", "A") && f.dir.createFile("L/b.txt", "B"));
        QVERIFY(f.dir.createDir("L/d") && f.dir.createFile("L/d/f", "F"));
        QVERIFY(f.dir.createDir("stage"));
        // In the script $1 is L and $2 the stage folder. The sample files are made in the stage
        // folder, so the archives contain bare names and R holds none of them before unpacking.
        // set -e makes a missing tool fail here instead of later in the job.
        QVERIFY(sh(u"set -e; cd \"$2\"; "
                   "echo tgz > tgzfile; tar czf \"$1/x.tgz\" tgzfile; "
                   "echo zip > zipfile; zip -q \"$1/y.zip\" zipfile; "
                   "echo 7z > 7zfile; 7za a -bd \"$1/z.7z\" 7zfile > /dev/null; "
                   "echo bz > bz2file; tar cjf \"$1/v.tar.bz2\" bz2file; "
                   "echo tar > tarfile; tar cf \"$1/u.tar\" tarfile; "
                   "echo gz > w; gzip -c w > \"$1/w.gz\"; echo bz > t; bzip2 -c t > \"$1/t.bz2\""_s,
                   {QFile::decodeName(f.L), QFile::decodeName(f.dir.path("stage"))}));
        QVERIFY(f.show(side));

        // One press has to give one job, however many rows are selected.
        const auto queued = act(f.sourcePanel(side), names, action);
        QCOMPARE(queued.size(), 1);
        const Kw_Job::Job &job = *queued.front();
        QCOMPARE(job.args.words, expand(words, f.L, f.R));
        // expand() works on lists, so the single folder is wrapped and unwrapped. An empty
        // template stays empty, which is what the link row expects.
        QCOMPARE(job.args.workdir, expand({workdir}, f.L, f.R).front());
        QCOMPARE(job.cmd, expandText(cmd, f.L, f.R));
        // The job list must show the new job at the top, with the same text.
        QCOMPARE(topCommand(), job.cmd);
        // Both selections are taken by the action.
        QVERIFY(selectedCount(lp()) == 0 && selectedCount(rp()) == 0);

        QVERIFY(waitEnded(job));
        // The state is compared before the files, so a tool that failed is reported as such and
        // not as a missing entry.
        QCOMPARE(stateOf(job), u"Done"_s);
        QVERIFY2(QFileInfo::exists(expandText(made, f.L, f.R)), qPrintable(outputOf(job)));
    }

    // Calls mkdir() on the folder node directly, without the button or a dialog. The name contains
    // a space and a dash; it must arrive as part of one argument behind the full path of L, with
    // no working folder set.
    void mkdirQueuesFullPath()
    {
        Folders f;
        QVERIFY(f.show());
        const qsizetype before = jobCount();
        lp()->cd()->mkdir(u"new -dir"_s);
        const auto queued = jobs().mid(before);
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued[0]->args.words, (QByteArrayList{"/bin/mkdir", f.L + "/new -dir"}));
        QVERIFY(queued[0]->args.workdir.isEmpty());
        QCOMPARE(queued[0]->cmd, u"$ mkdir "_s + QFile::decodeName(f.L) + u"/new -dir"_s);
        QVERIFY(waitEnded(*queued[0]));
        QCOMPARE(snapshot(f.L), (Tree{{"new -dir", "<dir>"}}));
    }

    // ---------------------------------------------------------------- names

    void copyCatalogue_data() { catalogue(); }
    // Copies a file whose name is one of the catalogue's and demands that R holds exactly that
    // file. A decoy in R would mean the name was read as a pattern; a changed L would mean the
    // source was touched.
    void copyCatalogue()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, decoy);
        Folders f;
        QVERIFY(f.dir.createFile("L/" + name, "right"));
        if (!decoy.isEmpty())
            QVERIFY(f.dir.createFile("L/" + decoy, "decoy"));
        QVERIFY(f.show());
        const auto left = snapshot(f.L);

        const auto queued = act(lp(), {name}, u"Copy"_s);
        QCOMPARE(queued.size(), 1);
        // The three-argument form of arg() replaces in a single pass. Chained calls would go on to
        // replace the %1 and %2 inside the catalogue name "%1 %2".
        QCOMPARE(queued[0]->cmd, u"$ in %1: copy %2 to %3"_s.arg(QFile::decodeName(f.L), QFile::decodeName(name),
                                                                  QFile::decodeName(f.R)));
        QVERIFY(waitEnded(*queued[0]));
        QCOMPARE(stateOf(*queued[0]), u"Done"_s);
        QCOMPARE(snapshot(f.R), (Tree{{name, "right"}}));
        QCOMPARE(snapshot(f.L), left);
        // The snapshots cover L and R; this looks in the folder above both.
        QVERIFY(!QFileInfo::exists(QFile::decodeName(f.dir.path("pwned"))));
    }

    void moveCatalogue_data() { catalogue(); }
    // Uses a folder with a file in it, so the move has to carry the content along under the odd
    // name.
    void moveCatalogue()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, decoy);
        Folders f;
        QVERIFY(f.dir.createDir("L/" + name) && f.dir.createFile("L/" + name + "/inner", "right"));
        if (!decoy.isEmpty())
            QVERIFY(f.dir.createFile("L/" + decoy, "decoy"));
        QVERIFY(f.show());
        // Taken before the move and then reduced by the two entries that leave, so that a decoy
        // which disappears fails the last comparison.
        auto left = snapshot(f.L);

        const auto queued = act(lp(), {name}, u"Move"_s);
        QCOMPARE(queued.size(), 1);
        QVERIFY(waitEnded(*queued[0]));
        QCOMPARE(stateOf(*queued[0]), u"Done"_s);
        QCOMPARE(snapshot(f.R), (Tree{{name, "<dir>"}, {name + "/inner", "right"}}));
        left.remove(name);
        left.remove(name + "/inner");
        QCOMPARE(snapshot(f.L), left);
    }

    void deleteCatalogue_data() { catalogue(); }
    // The file "keep" is there in every row. Rows with a decoy also show that rm is handed the
    // name itself and not a pattern.
    void deleteCatalogue()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, decoy);
        Folders f;
        QVERIFY(f.dir.createFile("L/" + name, "gone"));
        QVERIFY(f.dir.createFile("L/keep", "kept"));
        if (!decoy.isEmpty())
            QVERIFY(f.dir.createFile("L/" + decoy, "decoy"));
        QVERIFY(f.show());
        auto left = snapshot(f.L);

        const auto queued = act(lp(), {name}, u"Delete"_s);
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued[0]->args.words, (QByteArrayList{"/bin/rm", "-rf", "--one-file-system", f.L + '/' + name}));
        QCOMPARE(queued[0]->cmd, u"$ in %1: delete %2"_s.arg(QFile::decodeName(f.L), QFile::decodeName(name)));
        QVERIFY(waitEnded(*queued[0]));
        QCOMPARE(stateOf(*queued[0]), u"Done"_s);
        left.remove(name);
        QCOMPARE(snapshot(f.L), left);
    }

    void renameCatalogue_data() { catalogue(); }
    // Works in both directions: first from the catalogue name to "renamed", then from "plain" to
    // the catalogue name. The expected tree is carried from one half to the other, because the
    // second starts with what the first left behind.
    void renameCatalogue()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, decoy);
        QFETCH(bool, typeable);
        Folders f;
        QVERIFY(f.dir.createFile("L/" + name, "first"));
        QVERIFY(f.dir.createFile("L/plain", "second"));
        if (!decoy.isEmpty())
            QVERIFY(f.dir.createFile("L/" + decoy, "decoy"));
        QVERIFY(f.show());
        auto expected = snapshot(f.L);

        // The odd name to a plain one.
        {
            // The enclosing block ends the life of this set of answers before the second half
            // makes its own.
            ModalAnswers answers({ModalAnswers::type(u"renamed"_s)});
            const auto queued = act(lp(), {name}, u"Rename"_s);
            QCOMPARE(answers.seen.size(), 1);
            // Undecodable bytes are shown as stand-ins that map back.
            QCOMPARE(answers.seen[0].prefill, Kw_Plans::editableName(name, {}));
            QCOMPARE(queued.size(), 1);
            // -T makes mv treat the target as the new name itself, even if a folder of that name
            // exists, and -n keeps it from replacing a file there.
            QCOMPARE(queued[0]->args.words,
                     (QByteArrayList{"/bin/mv", "-n", "-T", f.L + '/' + name, f.L + "/renamed"}));
            QCOMPARE(queued[0]->args.workdir, f.L);
            QCOMPARE(queued[0]->cmd,
                     u"$ in %1: rename %2 to renamed"_s.arg(QFile::decodeName(f.L), QFile::decodeName(name)));
            QVERIFY(waitEnded(*queued[0]));
            QCOMPARE(stateOf(*queued[0]), u"Done"_s);
            expected.remove(name);
            expected["renamed"] = "first";
            QCOMPARE(snapshot(f.L), expected);
        }
        // The second half types the name as text, which cannot stand for undecodable bytes in the
        // way decodeName() would supply them.
        if (!typeable)
            return;
        // A plain name to the odd one.
        QVERIFY(showFolder(lp(), f.L));
        ModalAnswers answers({ModalAnswers::type(QFile::decodeName(name))});
        const auto queued = act(lp(), {"plain"}, u"Rename"_s);
        QCOMPARE(queued.size(), 1);
        // The target is the last word, and it must equal the typed name byte for byte behind the
        // path of L.
        QCOMPARE(queued[0]->args.words.back(), f.L + '/' + name);
        QVERIFY(waitEnded(*queued[0]));
        QCOMPARE(stateOf(*queued[0]), u"Done"_s);
        expected.remove("plain");
        expected[name] = "second";
        QCOMPARE(snapshot(f.L), expected);
    }

    void packCatalogue_data() { catalogue(); }
    void packCatalogue()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, decoy);
        // Room for ".zip" is needed because the archive is named after the folder: 251 bytes plus
        // 4 is 255.
        const QByteArray folder = fit(name, 4);
        Folders f;
        QVERIFY(f.dir.createDir("L/" + folder) && f.dir.createFile("L/" + folder + "/f", "right"));
        if (!decoy.isEmpty())
            QVERIFY(f.dir.createDir("L/" + decoy) && f.dir.createFile("L/" + decoy + "/g", "decoy"));
        QVERIFY(f.show());
        auto expected = snapshot(f.L);

        const auto queued = act(lp(), {folder}, u"Pack"_s);
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued[0]->cmd, u"$ in %1: pack %2"_s.arg(QFile::decodeName(f.L), QFile::decodeName(folder)));
        QVERIFY(waitEnded(*queued[0]));
        QVERIFY2(stateOf(*queued[0]) == u"Done"_s, qPrintable(outputOf(*queued[0])));
        const QByteArray zip = f.L + '/' + folder + ".zip";
        // The names are read from the archive's bytes rather than from a tool's listing, which
        // might alter line breaks or undecodable bytes. They are sorted because their order in the
        // archive does not matter here; the folder's own entry comes first, being a prefix of the
        // other.
        QList<QByteArray> stored = zipNames(zip);
        std::sort(stored.begin(), stored.end());
        QCOMPARE(stored, (QByteArrayList{folder + '/', folder + "/f"}));
        const auto after = snapshot(f.L);
        QVERIFY(after.contains(folder + ".zip"));
        // A zip archive contains time stamps, so its bytes cannot be predicted. The value found is
        // copied over, and the comparison then covers everything else in L.
        expected[folder + ".zip"] = after.value(folder + ".zip");
        QCOMPARE(after, expected);
    }

    void unpackCatalogue_data() { catalogue(); }
    void unpackCatalogue()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, decoy);
        Folders f;
        QVERIFY(f.dir.createDir("stage"));
        // Archives are made under plain names, then given the odd ones.
        QVERIFY(sh(u"set -e; cd \"$1\"; for k in right decoy; do "
                   "echo $k > zip-$k; zip -q $k.zip zip-$k; "
                   "echo $k > tgz-$k; tar czf $k.tgz tgz-$k; "
                   "echo $k > 7z-$k; 7za a -bd $k.7z 7z-$k > /dev/null; done"_s,
                   {QFile::decodeName(f.dir.path("stage"))}));
        // One archive of each kind is given the same odd base name, and all three are unpacked
        // with a single press.
        const QByteArrayList exts{".zip", ".tgz", ".7z"};
        QByteArrayList archives;
        for (const QByteArray &ext : exts) {
            // The cut depends on the extension: the name of 255 bytes keeps 251 before ".zip" or
            // ".tgz" and 252 before ".7z".
            const QByteArray archive = fit(name, ext.size()) + ext;
            QVERIFY(renameBytes(f.dir.path("stage/right" + ext), f.L + '/' + archive));
            archives << archive;
            if (!decoy.isEmpty())
                QVERIFY(renameBytes(f.dir.path("stage/decoy" + ext), f.L + '/' + fit(decoy, ext.size()) + ext));
        }
        QVERIFY(f.show());
        const auto left = snapshot(f.L);

        const auto queued = act(lp(), archives, u"Unpack"_s);
        // Each archive gets a job of its own, unlike copying or deleting, where one job takes all
        // sources.
        QCOMPARE(queued.size(), 3);
        for (const auto &job : queued) {
            QCOMPARE(job->args.workdir, QByteArray("<stage>"));
            QVERIFY(waitEnded(*job));
            QVERIFY2(stateOf(*job) == u"Done"_s, qPrintable(job->cmd + u"\n"_s + outputOf(*job)));
        }
        // The packed file names differ by kind, so each archive has to account for its own entry.
        // Opening a decoy would leave "zip-decoy" or the like. The line end in the content comes
        // from echo.
        QCOMPARE(snapshot(f.R), (Tree{
                                    {"zip-right", "right\n"}, {"tgz-right", "right\n"}, {"7z-right", "right\n"}}));
        QCOMPARE(snapshot(f.L), left);
    }

    // unzip and 7za read patterns in archive names; each must unpack the one
    // archive named, whatever else matches the pattern.
    void unpackPatternNames_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QByteArray>("decoy");
        QTest::addColumn<QByteArray>("argument");  // the archive argument handed to unzip
        // A set holding just one character matches that character and nothing else, so [[] stands
        // for a literal opening bracket. The closing bracket needs no such treatment.
        QTest::newRow("brackets") << QByteArray("a[1].zip") << QByteArray("a1.zip") << QByteArray("a[[]1].zip");
        QTest::newRow("star") << QByteArray("s*r.zip") << QByteArray("sXr.zip") << QByteArray("s[*]r.zip");
        QTest::newRow("question mark") << QByteArray("q?.zip") << QByteArray("qa.zip") << QByteArray("q[?].zip");
        // The name is g\[1].zip. Since it contains a pattern character, its backslash is doubled
        // too, and the argument reads g\\[[]1].zip.
        QTest::newRow("backslash with pattern")
            << QByteArray("g\\[1].zip") << QByteArray("g\\1.zip") << QByteArray("g\\\\[[]1].zip");
        // Without a pattern character the name is passed on unchanged, with its single backslash.
        QTest::newRow("backslash alone") << QByteArray("b\\c.zip") << QByteArray("bc.zip") << QByteArray("b\\c.zip");
        // An empty argument column means that the word is not compared. For 7z just the outcome
        // counts: the right archive's file, and no other, in R.
        QTest::newRow("7z star") << QByteArray("h*.7z") << QByteArray("hX.7z") << QByteArray();
        QTest::newRow("7z question mark") << QByteArray("h?.7z") << QByteArray("hY.7z") << QByteArray();
    }
    void unpackPatternNames()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QByteArray, decoy);
        QFETCH(QByteArray, argument);
        Folders f;
        QVERIFY(f.dir.createDir("stage"));
        // Chooses the tool that builds the two archives. Both are built under plain names and then
        // moved into L under the odd ones, so the building itself does not meet the patterns.
        const bool sevenZip = archive.endsWith(".7z");
        QVERIFY(sh(sevenZip ? u"set -e; cd \"$1\"; for k in right decoy; do echo $k > $k; 7za a -bd $k.7z $k > /dev/null; done"_s
                            : u"set -e; cd \"$1\"; for k in right decoy; do echo $k > $k; zip -q $k.zip $k; done"_s,
                   {QFile::decodeName(f.dir.path("stage"))}));
        const QByteArray ext = sevenZip ? ".7z" : ".zip";
        QVERIFY(renameBytes(f.dir.path("stage/right" + ext), f.L + '/' + archive));
        QVERIFY(renameBytes(f.dir.path("stage/decoy" + ext), f.L + '/' + decoy));
        QVERIFY(f.show());

        const auto queued = act(lp(), {archive}, u"Unpack"_s);
        QCOMPARE(queued.size(), 1);
        if (!argument.isEmpty())
            QCOMPARE(queued[0]->args.words.back(), f.L + '/' + argument);
        QVERIFY(waitEnded(*queued[0]));
        QVERIFY2(stateOf(*queued[0]) == u"Done"_s, qPrintable(outputOf(*queued[0])));
        QCOMPARE(snapshot(f.R), (Tree{{"right", "right\n"}}));
    }

    // Tests the conversion on its own, without files or jobs.
    void unzipArgumentOnlyTouchesTheName_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("argument");
        QTest::newRow("plain") << QByteArray("/x/a.zip") << QByteArray("/x/a.zip");
        // Pattern characters in the folder part stay as they are; the conversion starts behind the
        // last slash. The next row has both kinds: x[1] is kept while a[2].zip becomes a[[]2].zip.
        QTest::newRow("pattern in a folder name") << QByteArray("/x[1]/*/a.zip") << QByteArray("/x[1]/*/a.zip");
        QTest::newRow("pattern in both") << QByteArray("/x[1]/a[2].zip") << QByteArray("/x[1]/a[[]2].zip");
        QTest::newRow("closing bracket alone") << QByteArray("/x/e]f.zip") << QByteArray("/x/e]f.zip");
    }
    void unzipArgumentOnlyTouchesTheName()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, argument);
        QCOMPARE(Kw_FileOps::unzipArchiveArgument(path), argument);
    }

    // ---------------------------------------------------------------- dialogs

    void deleteConfirmation_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("confirmation off") << false << QString() << true;
        QTest::newRow("confirmed") << true << u"ok"_s << true;
        QTest::newRow("cancelled") << true << u"cancel"_s << false;
    }
    // With the confirmation off the script of answers is empty, and the zero count of unexpected
    // dialogs shows that no question came up. With it on, exactly one question must appear, and
    // cancelling must leave no job and an unchanged folder.
    void deleteConfirmation()
    {
        QFETCH(bool, confirm);
        QFETCH(QString, answer);
        QFETCH(bool, deleted);
        setOption(&Kw_Config::Config::confirmDelete, confirm);
        Folders f;
        QVERIFY(f.dir.createFile("L/a.txt") && f.dir.createDir("L/d"));
        QVERIFY(f.show());
        const auto before = snapshot(f.L);

        std::deque<ModalAnswers::Answer> script;
        if (!answer.isEmpty())
            script.push_back(answer == u"ok"_s ? ModalAnswers::ok() : ModalAnswers::cancel());
        ModalAnswers answers(std::move(script));
        const auto queued = act(lp(), {"d", "a.txt"}, u"Delete"_s);
        QVERIFY(answers.allUsed());
        QCOMPARE(answers.unexpected, 0);
        if (confirm) {
            QCOMPARE(answers.seen.size(), 1);
            QCOMPARE(answers.seen[0].kind, u"question"_s);
            QCOMPARE(answers.seen[0].title, u"Confirm"_s);
            QCOMPARE(answers.seen[0].text,
                     u"Are you sure you want to delete the following files in %1?\nd, a.txt"_s.arg(QFile::decodeName(f.L)));
        }
        // Read before the wait: the decision has to show in the number of queued jobs, not merely
        // in the files.
        QCOMPARE(queued.size(), deleted ? 1 : 0);
        if (deleted) {
            QVERIFY(waitEnded(*queued[0]));
            QVERIFY(snapshot(f.L).isEmpty());
        } else {
            QCOMPARE(snapshot(f.L), before);
        }
    }

    void renameAsksPerEntry_data()
    {
        QTest::addColumn<QStringList>("typed");  // "<cancel>" cancels; the prefill keeps the name
        QTest::addColumn<int>("asked");
        QTest::addColumn<Tree>("after");
        // Cancelling at b ends the round, so c is not asked for. The rename of a had been accepted
        // before and still takes place.
        QTest::newRow("second cancelled")
            << QStringList{u"a2"_s, u"<cancel>"_s} << 2
            << Tree{{"a2", "A"}, {"b", "B"}, {"c", "C"}};
        // The first box ends the round, so nothing changes and b and c are not asked for.
        QTest::newRow("empty name stops like cancel")
            << QStringList{u""_s} << 1 << Tree{{"a", "A"}, {"b", "B"}, {"c", "C"}};
        // Typing b for b changes nothing, but the round goes on and c becomes c2.
        QTest::newRow("unchanged name skipped")
            << QStringList{u"a2"_s, u"b"_s, u"c2"_s} << 3
            << Tree{{"a2", "A"}, {"b", "B"}, {"c2", "C"}};
    }
    void renameAsksPerEntry()
    {
        QFETCH(QStringList, typed);
        QFETCH(int, asked);
        QFETCH(Tree, after);
        Folders f;
        QVERIFY(f.dir.createFile("L/a", "A") && f.dir.createFile("L/b", "B") && f.dir.createFile("L/c", "C"));
        QVERIFY(f.show());
        std::deque<ModalAnswers::Answer> script;
        for (const QString &t : typed)
            script.push_back(t == u"<cancel>"_s ? ModalAnswers::cancel() : ModalAnswers::type(t));
        ModalAnswers answers(std::move(script));
        const auto queued = act(lp(), {"a", "b", "c"}, u"Rename"_s);
        QCOMPARE(answers.unexpected, 0);
        QCOMPARE(answers.seen.size(), asked);
        const QStringList prefills{u"a"_s, u"b"_s, u"c"_s};
        for (int i = 0; i < asked; ++i) {
            QCOMPARE(answers.seen[i].kind, u"input"_s);
            QCOMPARE(answers.seen[i].title, u"Rename"_s);
            // The label is padded with blanks: 14 characters of text and 135 blanks make the 149
            // checked below.
            QCOMPARE(answers.seen[i].text, u"Enter new name"_s + QString(135, u' '));
            QCOMPARE(answers.seen[i].text.size(), 149);
            QCOMPARE(answers.seen[i].prefill, prefills[i]);
        }
        // How many jobs there are depends on the row, so all of them are waited for and the final
        // tree decides.
        for (const auto &job : queued)
            QVERIFY(waitEnded(*job));
        QCOMPARE(snapshot(f.L), after);
    }

    // A new name must stay in the folder and must not take an existing
    // entry's place; a refused name is reported and the next entry is asked.
    void renameRefused_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("warning");  // start of the warning text
        QTest::newRow("slash") << u"../escaped"_s << u"\"../escaped\" cannot be a new name"_s;
        QTest::newRow("into a subfolder") << u"sub/x"_s << u"\"sub/x\" cannot be a new name"_s;
        QTest::newRow("dot") << u"."_s << u"\".\" cannot be a new name"_s;
        QTest::newRow("dot dot") << u".."_s << u"\"..\" cannot be a new name"_s;
        QTest::newRow("existing file") << u"other"_s << u"other already exists in "_s;
        QTest::newRow("existing folder") << u"sub"_s << u"sub already exists in "_s;
    }
    // Three dialogs are expected in this order: the name box for a, the warning about the refused
    // name, and the name box for b. One job must come out of it, the rename of b to b2, while a
    // keeps its name and content.
    void renameRefused()
    {
        QFETCH(QString, typed);
        QFETCH(QString, warning);
        Folders f;
        QVERIFY(f.dir.createFile("L/a", "A") && f.dir.createFile("L/b", "B") && f.dir.createFile("L/other", "O"));
        QVERIFY(f.dir.createDir("L/sub"));
        QVERIFY(f.show());
        const auto before = snapshot(f.L);
        ModalAnswers answers({ModalAnswers::type(typed), ModalAnswers::ok(), ModalAnswers::type(u"b2"_s)});
        const auto queued = act(lp(), {"a", "b"}, u"Rename"_s);
        QCOMPARE(answers.unexpected, 0);
        QVERIFY(answers.allUsed());
        QCOMPARE(answers.seen[1].kind, u"warning"_s);
        QCOMPARE(answers.seen[1].title, u"Rename"_s);
        QVERIFY2(answers.seen[1].text.startsWith(warning), qPrintable(answers.seen[1].text));
        // The third box starts out with b, which proves that the refusal skipped a and did not end
        // the round.
        QCOMPARE(answers.seen[2].prefill, u"b"_s);
        QCOMPARE(queued.size(), 1);
        QVERIFY(waitEnded(*queued[0]));
        auto expected = before;
        expected.remove("b");
        expected["b2"] = "B";
        QCOMPARE(snapshot(f.L), expected);
        // Looks above L, where "../escaped" would have landed. value() gives an empty array for a
        // missing key, whereas the moved file would have given "A".
        QCOMPARE(snapshot(f.dir.path()).value("escaped"), QByteArray());
    }

    // A name that is not valid UTF-8 keeps its undecodable bytes through an
    // edit in the Rename box: typed keys change only what they touch.
    void renameKeepsUndecodableBytes_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("atStart");  // typed at the start, else at the end
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("renamed");
        // The literal is split before the 2 because a hex escape takes in all hex digits that
        // follow; unsplit, it would read \xc32.
        QTest::newRow("typed at the end") << QByteArray("in\xffval\xc3") << false << u"2"_s << QByteArray("in\xffval\xc3" "2");
        QTest::newRow("typed at the start") << QByteArray("in\xffval\xc3") << true << u"new-"_s
                                            << QByteArray("new-in\xffval\xc3");
        // A complete two-byte character is followed by 0xff and by the first two bytes of a
        // three-byte sequence. The valid part must come through as well as the broken parts on its
        // right.
        QTest::newRow("valid and undecodable side by side")
            << QByteArray("caf\xc3\xa9\xff\xe2\x82") << false << u"!"_s << QByteArray("caf\xc3\xa9\xff\xe2\x82!");
        // 0x80 is a continuation byte with no lead byte, and 0xc0 0xaf is an overlong form of the
        // slash. Neither may be repaired or turned into a real slash.
        QTest::newRow("a lone continuation byte and an overlong form")
            << QByteArray("\x80-\xc0\xaf") << false << u"x"_s << QByteArray("\x80-\xc0\xafx");
    }
    void renameKeepsUndecodableBytes()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, atStart);
        QFETCH(QString, typed);
        QFETCH(QByteArray, renamed);
        Folders f;
        QVERIFY(f.dir.createFile("L/" + name, "kept"));
        QVERIFY(f.show());
        ModalAnswers answers({[=](QWidget *w) {
            auto *input = qobject_cast<QInputDialog *>(w);
            auto *edit = input ? input->findChild<QLineEdit *>() : nullptr;
            // If another dialog came up, it is closed so that its event loop ends and the test can
            // fail on the missing job instead of hanging.
            if (!edit) {
                if (auto *dlg = qobject_cast<QDialog *>(w))
                    dlg->reject();
                return;
            }
            // Home or End also clears any selection in the box. Otherwise the first typed key
            // could replace the whole prefilled name.
            QTest::keyClick(edit, atStart ? Qt::Key_Home : Qt::Key_End);
            QTest::keyClicks(edit, typed);
            input->accept();
        }});
        const auto queued = act(lp(), {name}, u"Rename"_s);
        QCOMPARE(answers.unexpected, 0);
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued[0]->args.words.back(), f.L + '/' + renamed);
        QVERIFY(waitEnded(*queued[0]));
        QCOMPARE(stateOf(*queued[0]), u"Done"_s);
        QCOMPARE(snapshot(f.L), (Tree{{renamed, "kept"}}));
    }

    // The name z is free when a is asked for and taken when b is asked for. The second box opens
    // during the same press, when the first rename may not have run yet, so the refusal must hold
    // whether or not z is on disk.
    void renameTwoOntoOneName()
    {
        Folders f;
        QVERIFY(f.dir.createFile("L/a", "A") && f.dir.createFile("L/b", "B"));
        QVERIFY(f.show());
        ModalAnswers answers({ModalAnswers::type(u"z"_s), ModalAnswers::type(u"z"_s), ModalAnswers::ok()});
        const auto queued = act(lp(), {"a", "b"}, u"Rename"_s);
        QCOMPARE(answers.unexpected, 0);
        QVERIFY(answers.allUsed());
        QCOMPARE(answers.seen[2].kind, u"warning"_s);
        QCOMPARE(queued.size(), 1);
        QVERIFY(waitEnded(*queued[0]));
        QCOMPARE(snapshot(f.L), (Tree{{"z", "A"}, {"b", "B"}}));
    }

    // An entry that appears under the new name after the rename was asked
    // for (an earlier job makes it while the rename waits in the queue) is
    // not overwritten when the rename runs.
    void renameDoesNotOverwriteLateEntry()
    {
        Folders f;
        QVERIFY(f.dir.createFile("L/a", "A"));
        QVERIFY(f.show());
        // Holds the queue until the file "go" appears.
        Kw::d->jobm->addJob(&Fs::jobExecuter,
                            {{"/bin/sh", "-c", "while [ ! -e go ]; do sleep 0.05; done"}, f.dir.path()}, u"hold"_s);
        // Taken at once, while the holding job is still the last one in the list.
        const auto hold = jobs().back();
        ModalAnswers answers({ModalAnswers::type(u"late"_s)});
        const auto queued = act(lp(), {"a"}, u"Rename"_s);
        QCOMPARE(queued.size(), 1);
        // Proves that the rename really waits behind the holding job; otherwise the entry made
        // next would not be a late one.
        QCOMPARE(stateOf(*queued[0]), u"Queued"_s);
        // The order matters: "late" has to exist before "go" releases the queue, or the rename
        // could run first. "go" lies in the folder above L, the working folder of the holding job.
        QVERIFY(f.dir.createFile("L/late", "precious") && f.dir.createFile("go"));
        QVERIFY(waitEnded(*hold));
        QVERIFY(waitEnded(*queued[0]));
        QCOMPARE(snapshot(f.L), (Tree{{"a", "A"}, {"late", "precious"}}));
        // And the job says it did not rename.
        QCOMPARE(stateOf(*queued[0]), u"Failed"_s);
        QVERIFY2(outputOf(*queued[0]).contains(u"a was not renamed: late turned up in"_s), qPrintable(outputOf(*queued[0])));
    }

    // ---------------------------------------------------------------- others

    void unpackOfPicturesQueuesNothing()
    {
        Folders f;
        QVERIFY(f.dir.createFile("L/photo.jpg", "x") && f.dir.createFile("L/shot.png", "y"));
        QVERIFY(f.show());
        const qsizetype before = jobCount();
        QVERIFY(selectNames(lp(), {"photo.jpg", "shot.png"}));
        auto *pic = dynamic_cast<Fs *>(nodeNamed(lp(), "photo.jpg").get());
        QVERIFY(pic);
        // Calls the callback itself, so the result does not depend on whether the action bar
        // offers an Unpack button for pictures.
        pic->cb_unpack();
        QCOMPARE(jobCount(), before);
    }

    void nothingWithoutFileSystemFolders()
    {
        // With the confirmation on, a deletion that went ahead would also open a dialog, and the
        // count of dialogs at the end would show it.
        setOption(&Kw_Config::Config::confirmDelete, true);
        Folders f;
        QVERIFY(f.dir.createFile("L/a.zip", "x"));
        // Destination outside the file system: the root of the other panel.
        QVERIFY(showFolder(lp(), f.L));
        rp()->setPathByString(u"/"_s);
        QVERIFY(QTest::qWaitFor([] { return !rp()->waitingForChildren(); }, 5000));
        const qsizetype before = jobCount();
        const int rows = jobRows();
        // An empty script: no dialog is expected for any of the actions below.
        ModalAnswers answers{std::deque<ModalAnswers::Answer>{}};
        // The row is selected anew for each action, because an action may take the selection with
        // it. The callbacks are called straight from the node, without the buttons.
        for (const QString &action : {u"Copy"_s, u"Move"_s, u"Link"_s, u"Unpack"_s}) {
            QVERIFY(selectNames(lp(), {"a.zip"}));
            auto *node = dynamic_cast<Fs *>(nodeNamed(lp(), "a.zip").get());
            for (const Action &a : node->actionButtonCallbacks)
                if (a.label == action)
                    a.callback(*node);
        }
        // Sources directly below the root of the tree: "Local" has no folder.
        lp()->setPathByString(u"/Files"_s);
        // Waits until the children have arrived, so that row 0 exists when it is fetched.
        QVERIFY(QTest::qWaitFor([] { return !lp()->waitingForChildren() && rowCount(lp()) == 1; }, 5000));
        const NodePtr local = rowNode(lp(), 0);
        // This check comes before the static casts below, which do not verify the type themselves.
        QVERIFY(dynamic_cast<RootDirectory *>(local.get()));
        lp()->view()->selectAll();
        static_cast<Fs &>(*local).cb_delete();
        lp()->view()->selectAll();
        static_cast<Fs &>(*local).cb_copy();
        QCOMPARE(jobCount(), before);
        // Counts the rows of the job list besides the jobs, so that an entry shown without a job
        // would be noticed too.
        QCOMPARE(jobRows(), rows);
        QCOMPARE(answers.seen.size(), 0);
    }

    void linkMakesLinks()
    {
        Folders f;
        QVERIFY(f.dir.createFile("L/-a", "A") && f.dir.createDir("L/d"));
        QVERIFY(f.show(u"right"_s));
        const auto queued = act(rp(), {"d", "-a"}, u"Link"_s);
        QCOMPARE(queued.size(), 1);
        QVERIFY(waitEnded(*queued[0]));
        QCOMPARE(stateOf(*queued[0]), u"Done"_s);
        // The snapshot gives a link as "-> " and its target. The targets are full paths, so the
        // links work from R although the sources lie in L, and the name -a is not mistaken for an
        // option.
        QCOMPARE(snapshot(f.R), (Tree{{"-a", "-> " + f.L + "/-a"}, {"d", "-> " + f.L + "/d"}}));
    }

    void propertiesOfFirstSource()
    {
        Folders f;
        QVERIFY(f.dir.createFile("L/b.txt", "x") && f.dir.createFile("L/c.txt", "y"));
        QVERIFY(f.show());
        const qsizetype before = jobCount();
        const int rows = jobRows();
        QVERIFY(selectNames(lp(), {"b.txt", "c.txt"}));
        QVERIFY(clickAction(u"Properties"_s));
        PropertiesDialog *shown = nullptr;
        // Searches the visible top-level windows, since the press returns while the dialog is
        // still open. The title must name b.txt, the first of the two selected files.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<PropertiesDialog *>(w); d && d->isVisible())
                shown = d;
        QVERIFY(shown);
        QCOMPARE(shown->windowTitle(), u"Properties of b.txt"_s);
        QCOMPARE(jobCount(), before);
        QCOMPARE(jobRows(), rows);
        // Closed here so that it does not stay on the screen during the tests that follow.
        shown->close();
    }

    void openWithStartsTheChooser()
    {
        Folders f;
        QVERIFY(f.dir.createFile("L/-x y.txt", "x") && f.dir.createFile("L/z.txt", "y"));
        QVERIFY(f.show());
        // The raw pointer is kept for reading the recorded starts, while the ScopedPlatform takes
        // ownership through the unique_ptr. It may be used as long as scoped lives, which here is
        // until the end of the test.
        auto *fake = new RecordingPosixPlatform;
        ScopedPlatform scoped{std::unique_ptr<Platform>(fake)};
        const int rows = jobRows();
        QVERIFY(selectNames(lp(), {"-x y.txt", "z.txt"}));
        QVERIFY(clickAction(u"Open..."_s));
        QCOMPARE(fake->programs.size(), 1);
        const QByteArrayList argv = fake->programs[0];
        QCOMPARE(argv.size(), 2);
        // The chooser built beside the program, never one in the working folder.
        QVERIFY(argv[0].endsWith("src/kw_openwith"));
        QVERIFY(QFileInfo(QFile::decodeName(argv[0])).isAbsolute());
        QCOMPARE(argv[0], QFile::encodeName(helperProgramPath(u"src/kw_openwith"_s)));
        // Two files are selected, but the program gets just the first one, as a full path in a
        // single argument. The leading dash of the name therefore does not stand at the start of
        // the word.
        QCOMPARE(argv[1], f.L + "/-x y.txt");
        QCOMPARE(jobRows(), rows);
    }

    // xdg-open runs on its own: the window goes on at once, the start is
    // recorded, the path arrives byte for byte and the ended program is
    // collected.
    void openDoesNotWait()
    {
        Folders f;
        // Quotes, a command substitution, a line break and an undecodable byte in one name: it
        // would come out changed if it passed through a shell or was re-encoded on the way.
        const QByteArray name("it's \"$(x)\"\n\xff.txt");
        QVERIFY(f.dir.createFile("L/" + name, "x"));
        QVERIFY(f.dir.createDir("bin"));
        const QByteArray seen = f.dir.path("seen");
        QVERIFY(f.dir.createFile("bin/xdg-open", "#!/bin/sh\nsleep 2\nprintf '%s' \"$1\" > \"$OW_SEEN.tmp\"\n"
                                                 "mv \"$OW_SEEN.tmp\" \"$OW_SEEN\"\n"));
        QVERIFY(QFile::setPermissions(QFile::decodeName(f.dir.path("bin/xdg-open")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QByteArray oldPath = qgetenv("PATH");
        // The test's folder goes in front, so its xdg-open is found first, while sh, sleep and mv
        // still come from the old path.
        qputenv("PATH", f.dir.path("bin") + ':' + oldPath);
        qputenv("OW_SEEN", seen);
        QVERIFY(f.show());
        auto node = nodeNamed(lp(), name);
        QVERIFY(node);

        QElapsedTimer clock;
        clock.start();
        node->open();
        const qint64 took = clock.elapsed();
        qputenv("PATH", oldPath);
        QVERIFY2(took < 1000, qPrintable(QString::number(took)));
        QCOMPARE(topCommand(), u"$ open: "_s + QFile::decodeName(f.L + '/' + name));
        // Already Done although the program is still asleep: the entry records that the start
        // succeeded, not that the program has ended.
        QCOMPARE(topState(), u"Done"_s);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QFile::decodeName(seen)), 15000);
        QFile out(QFile::decodeName(seen));
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), f.L + '/' + name);
        // The program ends shortly after writing its file and is collected some time later, so the
        // count is polled for up to ten seconds instead of being read once.
        QTRY_COMPARE_WITH_TIMEOUT(zombieChildren(), 0, 10000);
    }

    void openWithoutOpenerFails()
    {
        Folders f;
        QVERIFY(f.dir.createFile("L/a.txt", "x") && f.dir.createDir("empty"));
        QVERIFY(f.show());
        auto node = nodeNamed(lp(), "a.txt");
        QVERIFY(node);
        const QByteArray oldPath = qgetenv("PATH");
        // The path consists of one empty folder, so no xdg-open can be found, whatever the machine
        // has installed.
        qputenv("PATH", f.dir.path("empty"));
        node->open();
        // Put back before the first comparison, because a failed one leaves the test at once and
        // the following tests need their tools.
        qputenv("PATH", oldPath);
        QCOMPARE(topCommand(), u"$ open: "_s + QFile::decodeName(f.L) + u"/a.txt"_s);
        QCOMPARE(topState(), u"Failed"_s);
        // The newest entry is the top row of the job list. The row leads to its entry, whose
        // output must give the system's reason for the failed start.
        QTreeWidgetItem *row = Kw::d->jobm->jobsW->topLevelItem(0);
        auto *entry = static_cast<Kw_Job::EntryRow *>(row)->kw_entry;
        QVERIFY(outputOf(*entry).contains(u"No such file"_s));
    }
};

// The generated moc code is included below because the class with Q_OBJECT is declared in this
// source file and not in a header.
OW_APP_TEST_MAIN(TestFileOps)
#include "tst_fileops.moc"
