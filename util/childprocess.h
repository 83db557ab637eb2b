#pragma once

// Runs one external program with an exact byte argument vector (no shell),
// its standard output and error merged into one stream that is read line by
// line. The job worker reads and waits; the main thread may stop the program
// at any time, also while the worker is blocked reading or waiting.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

// Cuts a byte stream into lines. Every "\r\n", "\r" and "\n" ends a line and
// is handed out as "\n". A "\r" that ends the data seen so far ends its line
// at once (progress meters write "\r" and then wait); a "\n" that arrives
// first in the next piece is then the second half of "\r\n" and is dropped.
// A line longer than maxLine bytes is cut to maxLine bytes plus a note, and
// the rest of it is skipped, so a stream without line ends holds at most
// maxLine bytes plus one piece in memory.
class LineSplitter
{
public:
    static constexpr qsizetype DefaultMaxLine = 256 * 1024;

    explicit LineSplitter(qsizetype maxLine = DefaultMaxLine);

    void feed(QByteArrayView data);
    // No more data will come: a last line without line end becomes available.
    void end();
    // The next line including its "\n" (a last line without one as it is);
    // false when no complete line is buffered.
    bool next(QByteArray *line);

    static QByteArray cutNote(qsizetype maxLine);

    // Drops the complete lines at the front that do not begin with `keep`,
    // up to the first one that does, without copying them out; answers how
    // many. (A tool's notes, counted and not shown.)
    qsizetype dropLinesWithout(QByteArrayView keep);

private:
    void consumeTo(qsizetype newPos);

    qsizetype maxLine_;
    QByteArray buf_;
    qsizetype pos_ = 0;      // start of the first line not handed out
    qsizetype scanned_ = 0;  // bytes from pos_ on known to hold no line end
    bool skipLf_ = false;    // a "\r" ended the last line at the end of the data
    bool skipping_ = false;  // inside the rest of a cut line
    bool ended_ = false;
};

class ChildProcess
{
public:
    virtual ~ChildProcess();

    // How long the output is still read after the program itself has
    // ended, for what it wrote last; a process it left behind that keeps
    // the output open does not hold up the end any longer than this.
    static constexpr int OutputGraceMs = 1000;
    // How often a reader waiting for output looks whether the program ended.
    static constexpr int ExitCheckMs = 100;

    // The next output line ending in "\n"; the last line may lack it; empty
    // at the end of the output (when the output closes, or OutputGraceMs
    // after the program ended). Throws std::system_error when reading fails.
    QByteArray readLine();
    // Waits for the end: the exit status, or the negative signal number when
    // a signal ended the program. Throws std::system_error on failure.
    virtual int finish() = 0;
    // Asks the program (with everything it started) to end and kills it
    // 2 seconds later if it has not; returns at once. Does nothing once the
    // program has ended and finish has seen it.
    virtual void stop() = 0;
    // The bytes the program has written so far (to files, pipes and the
    // output alike), as the system counts them; the count stays readable
    // once the program has ended. None where the system does not tell.
    // Any thread.
    virtual std::optional<qint64> writtenBytes() const { return std::nullopt; }

    // From now on lines that do not begin with `errorPrefix` are counted
    // and not handed out: the notes of a tool that names each entry it has
    // done (rm -v), whose errors begin with its own name. Before the first
    // readLine.
    void countNotes(const QByteArray &errorPrefix);
    // The notes counted so far; any thread.
    qint64 notesCounted() const { return notes_.load(std::memory_order_relaxed); }

protected:
    // Reads the next piece of output into buf; 0 at its end.
    virtual qsizetype readSome(char *buf, qsizetype size) = 0;
    // Only notes are expected: reading may wait for more to pile up.
    bool countingNotes() const { return countingNotes_; }

private:
    LineSplitter lines_;
    bool atEnd_ = false;
    bool countingNotes_ = false;
    QByteArray errorPrefix_;
    std::atomic<qint64> notes_{0};
};

struct ChildStart
{
    std::unique_ptr<ChildProcess> process;
    // When process is null: the system's number and text for the failure.
    QString error;
};

// Starts argv[0] (looked up in PATH when it holds no "/") with argv as its
// arguments, in workdir when that is not empty, with standard input from the
// null device and standard output and error into one pipe. The program runs
// in a process group of its own, which stop() and signalToolGroups() end;
// on Linux the system also kills it when this program dies.
ChildStart startChildProcess(const QList<QByteArray> &argv, const QByteArray &workdir);

#ifdef Q_OS_WIN
#include <string>

// The Windows command line of an argument vector, each word quoted so that
// the program's parser gives it back unchanged: Cygwin's for the tools of a
// Cygwin folder, the C runtime's for any other program.
std::wstring windowsCommandLine(const QList<QByteArray> &argv);
#endif

#ifndef Q_OS_WIN
#include <sys/types.h>

// As startChildProcess, with the program's standard output going into the
// file `stdoutFd` and only its errors into the pipe read as lines.
ChildStart startChildProcess(const QList<QByteArray> &argv, const QByteArray &workdir, int stdoutFd);

// Sends `sig` to the process group of every program started by
// startChildProcess that has not been collected yet. Safe in a signal
// handler and on the crash path.
void signalToolGroups(int sig);

enum class SpawnGroup { OwnProcessGroup, OwnSession };
// Starts argv[0] (looked up in PATH when it holds no "/") with the exact
// bytes of argv, standard input from the null device, standard output into
// outFd and standard error into errFd (this program's own where < 0),
// descriptors from 3 up closed and default signal handling, in workdir when
// it is not empty. Answers 0 and the child's pid, or the error number.
int spawnProgram(const QList<QByteArray> &argv, const QByteArray &workdir, int outFd, int errFd, SpawnGroup group,
                 pid_t *pid);
#endif
