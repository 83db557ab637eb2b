#pragma once
// The crash path and the crash report. A failure that nothing handled is
// written to standard error and into the log file, and the process ends at
// once with exit status 1; the next start shows what the log holds.

#include <QByteArray>
#include <QString>

#include <optional>

// Reports the failure being handled (its type, its message and the calls
// that led here, outermost first) and ends the process with exit status 1.
// Any thread may call it; called outside a handler it reports an unknown
// failure. `where` names the part of the program that gave up.
[[noreturn]] void crash();
[[noreturn]] void crash(const QString &where);

// Runs `body`; any failure that escapes it goes to crash. For the loops of
// background threads and around the whole run. The thread gets an alternate
// signal stack for the time, so a stack overflow in it is reported too.
class CrashThreadStack
{
public:
    CrashThreadStack();
    ~CrashThreadStack();
    CrashThreadStack(const CrashThreadStack &) = delete;
    CrashThreadStack &operator=(const CrashThreadStack &) = delete;

private:
    void *stack_ = nullptr;
};

template<typename F>
void crashGuard(const QString &where, F &&body)
{
    CrashThreadStack altStack;
    try {
        body();
    } catch (...) {
        crash(where);
    }
}

// Fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) and
// std::terminate also leave a report in `logfile` (none when unset). Call
// once at start-up, as soon as the log's path is known.
void installCrashHandlers(const std::optional<QString> &logfile);

// What start-up keeps of the previous run's log.
struct PreviousLog
{
    QByteArray text;  // the end of the file, at most the bytes asked for
    qint64 size = 0;  // the whole file's size
    bool regular = false;
};

// Reads at most the last `maxBytes` of `path`, only if it is a regular file:
// a FIFO or a device never blocks or streams endlessly into start-up.
PreviousLog readPreviousLog(const QString &path, qint64 maxBytes);
// Empties (or creates) the log; anything but a regular file is left alone.
// True when the log is now an empty regular file.
bool emptyLog(const QString &path);

// What start-up makes of the previous run's log at `log`: the report to
// show and a copy of it kept at `copy`, since the log itself is emptied. A
// log that cannot be emptied (read-only, say) still holds the report at
// the next start: when the copy shows it is the one already shown, nothing
// is shown again.
struct CrashReport
{
    QString text;  // empty: nothing to show
    qint64 size = 0;
    std::optional<QString> savedIn;  // where the report can still be read
};
CrashReport takePreviousLog(const QString &log, const QString &copy, qint64 maxBytes = 1024 * 1024);

// The log as text to read and to paste: control characters other than line
// breaks and tabs (a NUL would end the text early) are written as \xNN.
QString printableLog(const QString &log);

// The report page: a fixed head saying where the report is kept (`savedIn`),
// the log (escaped; at most its last `maxShown` bytes, with a line saying how
// much was left out of the `logSize` bytes the file held) and a fixed tail.
QString crashReportPage(const QString &log, qint64 logSize, qint64 maxShown = 256 * 1024,
                        const std::optional<QString> &savedIn = std::nullopt);

// Shows the previous run's report in the help window, if there is one, with
// a button that copies it to the clipboard.
void CheckForCrashReport();
