// The command runner: line splitting, the child process (exact argument
// bytes, merged output, null standard input, stop with a late kill) and the
// file-system command with its start-failure message and Windows forms.

#include "testutil/detached.h"
#include "testutil/fakeplatform.h"
#include "util/childprocess.h"
#include "util/platform.h"
#include "vfs/vfs_cmd.h"
#include "vfs/vfs_fs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Words appended after the script become $0, $1 and so on inside the shell, which some tests use
// to pass arguments.
QList<QByteArray> sh(const QByteArray &script)
{
    return {"/bin/sh", "-c", script};
}

// All lines of a started child, then its exit status.
struct Run
{
    QList<QByteArray> lines;
    // The exit code, or the negated signal number if a signal ended the child. It is 1000 if the
    // child could not be started.
    int status = 0;
};

// Reads all output before asking for the status. An empty workdir leaves the child in the
// program's own folder.
Run runAll(const QList<QByteArray> &argv, const QByteArray &workdir = {})
{
    ChildStart started = startChildProcess(argv, workdir);
    Run run;
    if (!started.process) {
        qWarning("start failed: %s", qPrintable(started.error));
        // Lies outside the exit codes 0 to 255 and the negated signal numbers, so no expected
        // status matches it by chance.
        run.status = 1000;
        return run;
    }
    // An empty array means the end of the output. A blank line arrives as "\n" and so does not end
    // the loop early.
    for (QByteArray line; !(line = started.process->readLine()).isEmpty();)
        run.lines.append(line);
    run.status = started.process->finish();
    return run;
}

} // namespace

// Apart from the splitter tests, most cases start real programs through /bin/sh. The Windows cases
// install a FakeWinPlatform, which records what would have been started.
class TestCmd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void lineSplitting_data();
    void lineSplitting();
    void splitterBoundsMemory();

    void childOutput_data();
    void childOutput();
    void childExitStatus_data();
    void childExitStatus();
    void stdinIsNull();
    void argumentBytesUnchanged();
    void workingFolder();
    void startFailures_data();
    void startFailures();
    void hugeLineIsCut();
    void lateReaderGetsAllOutput();
    void notesAreCountedNotRead();
    void stopEndsGroup();
    void stopIgnoredTermKillsLater();
    void stopAfterEndDoesNothing();
    void detachedGrandchildDoesNotHoldEnd_data();
    void detachedGrandchildDoesNotHoldEnd();

    void cmdReadsDecodedLines();
    void cmdStartFailureMessage();
    void cmdWindowsCygwinPrefix_data();
    void cmdWindowsCygwinPrefix();
    void cmdWindowsFailureNamesPrefixedProgram();
};

// QTest calls this once before the first test, so the children of all tests start under it. An
// ignored signal stays ignored across exec unless it is reset, and the pipe-signal-default row
// checks that reset.
void TestCmd::initTestCase()
{
    // Like many programs, this one ignores SIGPIPE; children must not
    // inherit that.
    std::signal(SIGPIPE, SIG_IGN);
}

// Each string in chunks is fed as a separate piece, to place the piece borders where they matter.
// Expected lines have their ends turned into "\n".
void TestCmd::lineSplitting_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<qsizetype>("maxLine");
    QTest::addColumn<QList<QByteArray>>("expected");

    // For rows in which the length limit plays no part.
    const qsizetype big = LineSplitter::DefaultMaxLine;
    // Taken from the splitter itself, so the rows do not depend on the wording of the note.
    const QByteArray note4 = LineSplitter::cutNote(4);
    using L = QList<QByteArray>;

    QTest::newRow("lf") << L{"a\nb\n"} << big << L{"a\n", "b\n"};
    QTest::newRow("crlf") << L{"a\r\nb\r\n"} << big << L{"a\n", "b\n"};
    // A lone CR ends a line, so each step of a progress display becomes a line of its own.
    QTest::newRow("cr-progress") << L{"10%\r20%\r30%\n"} << big << L{"10%\n", "20%\n", "30%\n"};
    // The CR ends "a", and the LF that opens the next piece belongs to that same end. Forgetting
    // the CR between pieces would add an empty line here.
    QTest::newRow("cr-ends-piece-lf-next") << L{"a\r", "\nb\n"} << big << L{"a\n", "b\n"};
    QTest::newRow("cr-ends-piece-text-next") << L{"a\r", "b\n"} << big << L{"a\n", "b\n"};
    // Here the next piece opens with another CR, which does not belong to the first. It forms a
    // CRLF pair of its own and yields an empty line.
    QTest::newRow("cr-ends-piece-crlf-next") << L{"a\r", "\r\n"} << big << L{"a\n", "\n"};
    QTest::newRow("cr-cr-lf") << L{"a\r\r\n"} << big << L{"a\n", "\n"};
    // LF followed by CR is not a pair: each ends a line, which leaves an empty one between "a" and
    // "b".
    QTest::newRow("lf-cr") << L{"a\n\rb\n"} << big << L{"a\n", "\n", "b\n"};
    QTest::newRow("byte-by-byte") << L{"a", "\r", "\n", "b", "\r", "\n", "c"} << big << L{"a\n", "b\n", "c"};
    QTest::newRow("split-line") << L{"ab", "cd", "\n"} << big << L{"abcd\n"};
    // A last line without an end comes out as it is, with no "\n" added, so a reader can tell the
    // difference. A final CR, as in the next row, does count as an end.
    QTest::newRow("last-line-without-end") << L{"a\nb"} << big << L{"a\n", "b"};
    QTest::newRow("trailing-cr-at-end") << L{"a\r"} << big << L{"a\n"};
    QTest::newRow("nothing") << L{} << big << L{};
    QTest::newRow("empty-lines") << L{"\n\n"} << big << L{"\n", "\n"};
    // The length is given because the literal holds a NUL byte, at which the constructor would
    // otherwise stop: ff, fe, 00, x and the line end make 5.
    QTest::newRow("bytes-kept") << L{QByteArray("\xff\xfe\0x\n", 5)} << big << L{QByteArray("\xff\xfe\0x\n", 5)};
    // The limit counts the text without its line end, so four letters and an LF still fit a limit
    // of 4.
    QTest::newRow("exactly-max") << L{"abcd\n"} << qsizetype(4) << L{"abcd\n"};
    QTest::newRow("cut") << L{"abcdefgh\nxy\n"} << qsizetype(4) << L{"abcd" + note4, "xy\n"};
    // The limit of 4 is reached at the "d" of the second piece. Everything up to the CR is
    // skipped, and the LF that opens the last piece still belongs to that CR, so "ok" follows with
    // no empty line before it.
    QTest::newRow("cut-rest-skipped-over-pieces")
        << L{"abc", "defg", "hij", "klm\r", "\nok\n"} << qsizetype(4) << L{"abcd" + note4, "ok\n"};
    QTest::newRow("cut-rest-ends-with-cr") << L{"abcdefg\rok\n"} << qsizetype(4) << L{"abcd" + note4, "ok\n"};
    QTest::newRow("cut-at-end") << L{"abcdefg"} << qsizetype(4) << L{"abcd" + note4};
}

void TestCmd::lineSplitting()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(qsizetype, maxLine);
    QFETCH(QList<QByteArray>, expected);

    LineSplitter splitter(maxLine);
    QList<QByteArray> lines;
    QByteArray line;
    for (const QByteArray &chunk : chunks) {
        splitter.feed(chunk);
        // Drained after each piece, as a reader of a pipe would do, so lines must come out
        // correctly before later pieces are known.
        while (splitter.next(&line))
            lines.append(line);
    }
    // Tells the splitter that nothing follows, so that an unfinished last line is handed out, such
    // as the "c" of the byte-by-byte row.
    splitter.end();
    while (splitter.next(&line))
        lines.append(line);
    QCOMPARE(lines, expected);
}

void TestCmd::splitterBoundsMemory()
{
    // 64 MB without a line end in pieces, as a pipe delivers them: one cut
    // line comes out at once, the rest is skipped, and the next line is whole.
    LineSplitter splitter(1024);
    // 2048 pieces of 32 KiB make 64 MiB, all of it one line, against a limit of 1024 bytes.
    const QByteArray piece(32 * 1024, 'x');
    QList<QByteArray> lines;
    QByteArray line;
    for (int i = 0; i < 2048; ++i) {
        splitter.feed(piece);
        while (splitter.next(&line))
            lines.append(line);
    }
    // The "y" still belongs to the oversized line and is skipped with it. Its LF ends the
    // skipping, so "next" is read whole.
    splitter.feed("y\nnext\n");
    splitter.end();
    while (splitter.next(&line))
        lines.append(line);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), QByteArray(1024, 'x') + LineSplitter::cutNote(1024));
    QCOMPARE(lines.at(1), QByteArray("next\n"));
}

void TestCmd::childOutput_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QList<QByteArray>>("expected");
    using L = QList<QByteArray>;

    // The order across the two streams can be relied on only if both are written to the same pipe.
    QTest::newRow("stderr-interleaved-in-order")
        << QByteArray("echo out1; echo err1 >&2; echo out2; echo err2 >&2; echo out3")
        << L{"out1\n", "err1\n", "out2\n", "err2\n", "out3\n"};
    // The doubled backslashes leave the escapes for the shell's printf, which produces the real CR
    // and LF bytes.
    QTest::newRow("crlf") << QByteArray("printf 'a\\r\\nb\\r\\n'") << L{"a\n", "b\n"};
    // The pause makes CR and LF likely to arrive in separate reads, the live form of the
    // cr-ends-piece-lf-next row. They must still count as one line end.
    QTest::newRow("cr-progress") << QByteArray("printf '10%%\\r'; sleep 0.1; printf '\\n'; printf '50%%\\r100%%\\n'")
                                 << L{"10%\n", "50%\n", "100%\n"};
    QTest::newRow("nothing") << QByteArray("true") << L{};
    QTest::newRow("no-final-line-end") << QByteArray("printf 'a\\nb'") << L{"a\n", "b"};
}

void TestCmd::childOutput()
{
    QFETCH(QByteArray, script);
    QFETCH(QList<QByteArray>, expected);
    const Run run = runAll(sh(script));
    QCOMPARE(run.lines, expected);
    QCOMPARE(run.status, 0);
}

void TestCmd::childExitStatus_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("status");
    QTest::newRow("success") << QByteArray("exit 0") << 0;
    QTest::newRow("failure") << QByteArray("exit 3") << 3;
    // Death by a signal is reported as its negated number, which keeps it apart from exit codes:
    // SIGKILL is 9, so -9.
    QTest::newRow("killed-by-signal") << QByteArray("kill -KILL $$") << -9;
    // With SIGPIPE still ignored in the child, this kill would have no effect and the shell would
    // end with status 0.
    QTest::newRow("pipe-signal-default") << QByteArray("kill -PIPE $$") << -13;
}

void TestCmd::childExitStatus()
{
    QFETCH(QByteArray, script);
    QFETCH(int, status);
    QCOMPARE(runAll(sh(script)).status, status);
}

void TestCmd::stdinIsNull()
{
    // A tool that asks a question must see the end of its input, not hang.
    const Run run = runAll(sh("if read answer; then echo got; else echo eof; fi; cat"));
    // read fails at once at the end of input, so the else branch prints. The cat that follows also
    // sees the end and adds nothing; on an open input it would wait.
    QCOMPARE(run.lines, QList<QByteArray>{"eof\n"});
    QCOMPARE(run.status, 0);
}

void TestCmd::argumentBytesUnchanged()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Option-like words, line breaks, quotes, wildcards, bytes that are not valid UTF-8, a very
    // long word and an empty one: each would change if it passed through a shell command line or a
    // text conversion on the way.
    const QList<QByteArray> names{
        "-rf", "--", "a\nb", "quote\"s'", "$(touch pwned)", "*", "[1]", "back\\slash",
        "sp ace", "\xff\xfe-invalid-\xc3", "a\rb", QByteArray(255, 'n'), "",
    };
    // The child writes each argument it got, NUL-terminated, into a file.
    QList<QByteArray> argv = sh("printf '%s\\0' \"$@\" > args.bin");
    // The first word after the script becomes $0, which "$@" leaves out. Without this filler the
    // first name would be missing from the file.
    argv.append("sh");
    argv.append(names);
    const Run run = runAll(argv, QFile::encodeName(dir.path()));
    QCOMPARE(run.status, 0);

    QFile out(dir.filePath(u"args.bin"_s));
    QVERIFY(out.open(QIODevice::ReadOnly));
    // NUL serves as the separator because it is the one byte an argument cannot contain, so even
    // names with line breaks stay distinct.
    QByteArray expected;
    for (const QByteArray &name : names)
        expected += name + '\0';
    QCOMPARE(out.readAll(), expected);
    // This file would exist if a shell had evaluated the "$(touch pwned)" argument.
    QVERIFY(!QFile::exists(dir.filePath(u"pwned"_s)));
}

void TestCmd::workingFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray odd = QFile::encodeName(dir.path()) + "/we\nird \xff-dir";
    // Made with the system call, since the name holds a byte that is not valid UTF-8 and might not
    // survive a conversion through QString.
    QVERIFY(::mkdir(odd.constData(), 0700) == 0);

    // "pwd -P" prints the folder followed by "\n"; a newline in the name
    // splits it into two lines.
    const Run run = runAll({"/bin/pwd", "-P"}, odd);
    QCOMPARE(run.status, 0);
    // The -P option resolves symbolic links, so the temporary folder has to be compared in its
    // canonical form. Joining the lines restores the name that was split.
    QCOMPARE(run.lines.join(), QDir(dir.path()).canonicalPath().toLocal8Bit() + "/we\nird \xff-dir\n");

    // Without a folder the child runs in the program's own.
    const Run here = runAll({"/bin/pwd", "-P"});
    QCOMPARE(here.lines, QList<QByteArray>{QDir::current().canonicalPath().toLocal8Bit() + '\n'});
    // QTemporaryDir cannot remove a name that is not valid UTF-8.
    QVERIFY(::rmdir(odd.constData()) == 0);
}

void TestCmd::startFailures_data()
{
    QTest::addColumn<QList<QByteArray>>("argv");
    QTest::addColumn<QByteArray>("workdir");
    QTest::addColumn<int>("errorNumber");

    QTest::newRow("missing-program") << QList<QByteArray>{"ow-no-such-program-xyz", "a"} << QByteArray() << ENOENT;
    QTest::newRow("missing-absolute-program") << QList<QByteArray>{"/nonexistent/bin/cp"} << QByteArray() << ENOENT;
    // The relative path is looked up in the child's working folder, where the test below creates
    // plain.txt.
    QTest::newRow("not-executable") << QList<QByteArray>{"./plain.txt"} << QByteArray() << EACCES;
    // The program itself is a usual one, so the error must come from the folder.
    QTest::newRow("missing-folder") << QList<QByteArray>{"/bin/true"} << QByteArray("/nonexistent/folder") << ENOENT;
    // An empty command is reported like a missing program and does not start anything.
    QTest::newRow("no-words") << QList<QByteArray>{} << QByteArray() << ENOENT;
}

void TestCmd::startFailures()
{
    QFETCH(QList<QByteArray>, argv);
    QFETCH(QByteArray, workdir);
    QFETCH(int, errorNumber);
    // A file without execute bits, which not even root may run.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile plain(dir.filePath(u"plain.txt"_s));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write("#!/bin/sh\n");
    plain.close();
    QVERIFY(plain.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    // Rows without a folder of their own run in the temporary one, so "./plain.txt" can be found.
    // The missing-folder row keeps its path.
    if (workdir.isEmpty())
        workdir = QFile::encodeName(dir.path());

    const ChildStart started = startChildProcess(argv, workdir);
    QVERIFY(!started.process);
    // The error holds the number followed by the system's text in parentheses, the same form that
    // the command's failure message shows after "Error code:".
    QCOMPARE(started.error, u"%1 (%2)"_s.arg(errorNumber).arg(qt_error_string(errorNumber)));
}

void TestCmd::hugeLineIsCut()
{
    // Megabytes without a line end arrive as one cut line; the lines after it
    // are read as usual.
    const Run run = runAll(sh("head -c 8000000 /dev/zero | tr '\\000' x; echo; echo after"));
    QCOMPARE(run.status, 0);
    // The bare echo supplies the end of the long line, so it adds no empty line and only "after"
    // follows.
    QCOMPARE(run.lines.size(), 2);
    const qsizetype max = LineSplitter::DefaultMaxLine;
    QCOMPARE(run.lines.at(0), QByteArray(max, 'x') + LineSplitter::cutNote(max));
    QCOMPARE(run.lines.at(1), QByteArray("after\n"));
}

void TestCmd::lateReaderGetsAllOutput()
{
    // A reader that comes back late, as on a loaded machine, after the
    // program has ended and past the grace its output gets: what the
    // program left in the pipe is still read to its end. (The pauses stand
    // for a reader that the system did not run.)
    ChildStart started = startChildProcess(sh("echo a; head -c 60000 /dev/zero | tr '\\000' x; echo; echo after"), {});
    QVERIFY(started.process);
    // The output is 2 + 60001 + 6 = 60009 bytes, which fits the usual 64 KiB pipe buffer on Linux.
    // The child can therefore write everything and end while nobody reads.
    QTest::qSleep(ChildProcess::OutputGraceMs + 500);
    QCOMPARE(started.process->readLine(), QByteArray("a\n"));
    QTest::qSleep(ChildProcess::OutputGraceMs + 500);
    QCOMPARE(started.process->readLine(), QByteArray(60000, 'x') + '\n');
    QCOMPARE(started.process->readLine(), QByteArray("after\n"));
    QCOMPARE(started.process->readLine(), QByteArray());
    QCOMPARE(started.process->finish(), 0);
}

void TestCmd::notesAreCountedNotRead()
{
    // A tool that names each entry it has done: those lines are counted;
    // its errors, which begin with its name, are read.
    ChildStart started = startChildProcess(sh("echo removed a; echo '/bin/sh: trouble'; echo removed b"), {});
    QVERIFY(started.process);
    // Set before the first read, so that no line is handed out uncounted. Lines that begin with
    // this prefix are still returned by readLine; the others only raise the count.
    started.process->countNotes("/bin/sh: ");
    QCOMPARE(started.process->readLine(), QByteArray("/bin/sh: trouble\n"));
    QCOMPARE(started.process->readLine(), QByteArray());
    QCOMPARE(started.process->notesCounted(), qint64(2));
    QCOMPARE(started.process->finish(), 0);

    // rm -v through the job's command: every entry it removes, nothing read.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray tree = QFile::encodeName(dir.path()) + "/tree";
    QVERIFY(QDir().mkpath(QFile::decodeName(tree + "/sub")));
    // One name holds a line break, to check that it still counts as a single entry.
    for (const char *name : {"/a", "/b", "/sub/c", "/sub/odd\nname"}) {
        QFile f(QFile::decodeName(tree + name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    vfs_fs::Cmd cmd({{"/bin/rm", "-rfv", "--one-file-system", tree}, {}});
    QVERIFY(cmd.error.isNull());
    // Has no value until counting is switched on, which sets "not counted" apart from "zero
    // entries done".
    QVERIFY(!cmd.doneEntries());
    cmd.countNotes();
    // Nothing went wrong, so every line was a note and the first read already reports the end.
    QCOMPARE(cmd.readline(), QString());
    QCOMPARE(cmd.finish(), 0);
    // Four files and the folders sub and tree make six; folders count as entries too.
    QCOMPARE(cmd.doneEntries(), std::optional<qint64>(6));
    QVERIFY(!QFileInfo::exists(QFile::decodeName(tree)));
}

void TestCmd::stopEndsGroup()
{
    // The shell and the sleep it started both end: the output pipe closes.
    ChildStart started = startChildProcess(sh("echo started; sleep 60; echo never"), {});
    QVERIFY(started.process);
    ChildProcess &child = *started.process;
    // Waits until the script is running, so the stop meets a live shell and not one still
    // starting.
    QCOMPARE(child.readLine(), QByteArray("started\n"));

    QElapsedTimer clock;
    clock.start();
    child.stop();
    QCOMPARE(child.readLine(), QByteArray());
    QCOMPARE(child.finish(), -SIGTERM);
    // Stays below the 1800 ms that the next test requires before a forced kill, so an end brought
    // about by that kill would not pass here.
    QVERIFY2(clock.elapsed() < 1500, "SIGTERM alone should have ended it");
}

void TestCmd::stopIgnoredTermKillsLater()
{
    // An ignored signal is inherited by started programs, so the sleeps survive SIGTERM as well.
    // The word "ready" is printed after the trap is set; a stop before that could still end the
    // shell.
    ChildStart started = startChildProcess(sh("trap '' TERM; echo ready; while :; do sleep 0.05; done"), {});
    QVERIFY(started.process);
    ChildProcess &child = *started.process;
    QCOMPARE(child.readLine(), QByteArray("ready\n"));

    // The reader blocks in readLine and finish on its own thread, as the job
    // worker does, while this thread stops the child.
    int status = 0;
    // A value the child never prints, so the later comparison with an empty array proves that the
    // read has returned.
    QByteArray rest = "unset";
    QThread *reader = QThread::create([&] {
        rest = child.readLine();
        status = child.finish();
    });
    // Created before the thread starts, so that the finished signal cannot be missed.
    QSignalSpy finished(reader, &QThread::finished);
    reader->start();

    QElapsedTimer clock;
    clock.start();
    child.stop();
    // The caller of stop may be a thread that must stay responsive, so the forced kill has to come
    // later without holding it up.
    QVERIFY2(clock.elapsed() < 500, "stop must not wait for the kill");
    child.stop();  // a second press changes nothing

    QVERIFY(finished.wait(15000));
    const qint64 took = clock.elapsed();
    // The lower bound shows that the program got time to end by itself and that the second stop
    // did not bring the kill forward. The upper bound shows that the kill did come.
    QVERIFY2(took >= 1800 && took < 10000, qPrintable(u"ended after %1 ms"_s.arg(took)));
    QCOMPARE(rest, QByteArray());
    QCOMPARE(status, -SIGKILL);
    delete reader;
}

void TestCmd::stopAfterEndDoesNothing()
{
    ChildStart started = startChildProcess(sh("exit 4"), {});
    QVERIFY(started.process);
    QCOMPARE(started.process->readLine(), QByteArray());
    // Stopping afterwards must not alter this status: finish is asked again below and has to
    // repeat 4.
    QCOMPARE(started.process->finish(), 4);
    started.process->stop();
    QCOMPARE(started.process->finish(), 4);
}

void TestCmd::detachedGrandchildDoesNotHoldEnd_data()
{
    // The enum travels as a plain int and is cast back to How when the script is built.
    QTest::addColumn<int>("how");
    QTest::addColumn<QByteArray>("rest");  // after the grandchild has started
    QTest::addColumn<bool>("stop");
    QTest::addColumn<int>("status");

    const int setsid = DetachedGrandchild::Setsid, doubleFork = DetachedGrandchild::DoubleFork;
    // The stopped rows sleep for 60 s, so only the stop can end them in time. The ended rows exit
    // by themselves, and the last one also checks that a failure code gets through.
    QTest::newRow("stopped-setsid") << setsid << QByteArray("echo started; sleep 60") << true << -SIGTERM;
    QTest::newRow("stopped-double-fork") << doubleFork << QByteArray("echo started; sleep 60") << true << -SIGTERM;
    QTest::newRow("ended-setsid") << setsid << QByteArray("echo started; exit 0") << false << 0;
    QTest::newRow("ended-double-fork-failing") << doubleFork << QByteArray("echo started; exit 3") << false << 3;
}

void TestCmd::detachedGrandchildDoesNotHoldEnd()
{
    // The grandchild escapes the group kill and keeps the output pipe open
    // for 100 s; the reader still ends soon after the program has.
    QFETCH(int, how);
    QFETCH(QByteArray, rest);
    QFETCH(bool, stop);
    QFETCH(int, status);

    DetachedGrandchild grandchild;
    ChildStart started = startChildProcess(sh(grandchild.script(DetachedGrandchild::How(how)) + rest), {});
    QVERIFY(started.process);
    ChildProcess &child = *started.process;
    QCOMPARE(child.readLine(), QByteArray("started\n"));
    // The grandchild must be running before the program ends; otherwise nothing would hold the
    // pipe and the test would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(grandchild.alive(), 10000);

    int got = 1000;
    QByteArray tail = "unset";
    QThread *reader = QThread::create([&] {
        tail = child.readLine();
        got = child.finish();
    });
    QSignalSpy finished(reader, &QThread::finished);
    reader->start();
    if (stop)
        child.stop();
    // Far shorter than the 100 s for which the grandchild holds the pipe, so a reader that waits
    // for it is noticed here.
    const bool ended = finished.wait(20000);
    if (!ended) {
        // Let the blocked reader go before failing.
        ::kill(grandchild.pid(), SIGKILL);
        // The thread has to end before it is deleted, because destroying a running QThread aborts
        // the program and its function still refers to locals of this test.
        QVERIFY(finished.wait(20000));
    }
    // Deleted before the checks, since a failing check returns from the function at once.
    delete reader;
    QVERIFY2(ended, "the reader waited for the grandchild");
    QCOMPARE(tail, QByteArray());
    QCOMPARE(got, status);
    // Shows that the reader ended while the pipe was still held, and not because the grandchild
    // had died.
    QVERIFY(grandchild.alive());
}

void TestCmd::cmdReadsDecodedLines()
{
    vfs_fs::Cmd cmd({sh("printf 'caf\\303\\251\\r\\n'; echo err >&2; exit 2"), {}});
    QVERIFY(cmd.error.isNull());
    // The octal escapes are the two UTF-8 bytes of "é". The text is decoded and the CRLF has
    // become "\n" by the time it gets here.
    QCOMPARE(cmd.readline(), u"café\n"_s);
    QCOMPARE(cmd.readline(), u"err\n"_s);
    QCOMPARE(cmd.readline(), QString());
    QCOMPARE(cmd.finish(), 2);
}

void TestCmd::cmdStartFailureMessage()
{
    vfs_fs::Cmd cmd({{"ow-no-such-program", "-x", "a b"}, {}});
    // A failed start is reported through error. The words are joined with single spaces and
    // without quotes, so the argument "a b" reads like two.
    QCOMPARE(cmd.error,
             u"Command failed: \"ow-no-such-program -x a b\"\n"
             "Error code: %1 (%2)\n"
             "This usually means that the executable program ow-no-such-program "
             "could not be found to run the command."_s.arg(ENOENT)
                 .arg(qt_error_string(ENOENT)));
}

void TestCmd::cmdWindowsCygwinPrefix_data()
{
    QTest::addColumn<QByteArray>("program");
    QTest::addColumn<bool>("cygwinBeside");
    QTest::addColumn<QByteArray>("started");

    // A program given under /bin is started from the fixed Cygwin folder, while a bare name such
    // as zip passes unchanged and is left to the search path.
    QTest::newRow("bin-mv-standard-place") << QByteArray("/bin/mv") << false << QByteArray("c:/cygwin/bin/mv");
    // The same Cygwin installation as start-up puts on PATH: tools planted in
    // the working folder are never started.
    QTest::newRow("bin-mv-working-folder-src-not-taken") << QByteArray("/bin/mv") << true << QByteArray("c:/cygwin/bin/mv");
    QTest::newRow("zip-by-search-path") << QByteArray("zip") << false << QByteArray("zip");
    QTest::newRow("zip-beside") << QByteArray("zip") << true << QByteArray("zip");
    // The program's own 7-Zip is never the one a working folder holds.
    QTest::newRow("7z-beside-program") << QByteArray("src/res/7z.exe") << true << QByteArray("%EXE%/src/res/7z.exe");
}

void TestCmd::cmdWindowsCygwinPrefix()
{
    QFETCH(QByteArray, program);
    QFETCH(bool, cygwinBeside);
    QFETCH(QByteArray, started);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Plants a Cygwin folder and a 7z.exe in the working folder as decoys, which must not
    // influence the program that is chosen.
    if (cygwinBeside) {
        QVERIFY(QDir(dir.path()).mkpath(u"src/cygwin/bin"_s));
        QVERIFY(QDir(dir.path()).mkpath(u"src/res"_s));
        QFile planted(dir.path() + u"/src/res/7z.exe"_s);
        QVERIFY(planted.open(QIODevice::WriteOnly));
    }
    // The program's folder differs from one build to the next, so the row holds a placeholder that
    // is filled in here.
    started.replace("%EXE%", QCoreApplication::applicationDirPath().toUtf8());
    started.replace("%CWD%", dir.path().toUtf8());
    // The current folder belongs to the whole process. It is put back before the comparisons,
    // because a failing one returns early and would leave later tests in a deleted folder.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));

    // Ownership passes to the unique_ptr on the next line; the plain pointer is kept to read the
    // recorded starts.
    auto *fake = new FakeWinPlatform;
    ScopedPlatform scoped{std::unique_ptr<Platform>(fake)};
    vfs_fs::Cmd cmd({{program, "a", "b"}, "C:/work"});
    QDir::setCurrent(previous);

    QCOMPARE(fake->started.size(), 1);
    QCOMPARE(fake->started.at(0).argv, (QList<QByteArray>{started, "a", "b"}));
    // The command's own folder reaches the platform as given, independent of the current folder
    // set above.
    QCOMPARE(fake->started.at(0).workdir, QByteArray("C:/work"));
}

void TestCmd::cmdWindowsFailureNamesPrefixedProgram()
{
    auto *fake = new FakeWinPlatform;
    // Makes the fake refuse the start with this text, which has to appear unchanged in the
    // message.
    fake->startError = u"2 (The system cannot find the file specified.)"_s;
    ScopedPlatform scoped{std::unique_ptr<Platform>(fake)};
    vfs_fs::Cmd cmd({{"/bin/rm", "-rf", "C:/x y"}, {}});

    // The message names the path that was really tried, c:/cygwin/bin/rm, and not the /bin/rm that
    // was asked for, so a user can see where the program was expected.
    QCOMPARE(cmd.error,
             u"Command failed: \"c:/cygwin/bin/rm -rf C:/x y\"\n"
             "Error code: 2 (The system cannot find the file specified.)\n"
             "This usually means that the executable program c:/cygwin/bin/rm "
             "could not be found to run the command."_s);
}

// The QCoreApplication made here supplies the event loop for the signal waits and the application
// folder used by the 7-Zip row.
QTEST_GUILESS_MAIN(TestCmd)
#include "tst_cmd.moc"
