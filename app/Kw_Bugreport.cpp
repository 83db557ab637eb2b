/*
 * Turns a failure that ends the process into a report, and brings that report back at a later
 * start. There are two ways out: crash builds its text with Qt for a C++ failure, while
 * fatalSignal uses only plain buffers that installCrashHandlers filled beforehand. Both write to
 * standard error and to the log, kill the tool groups and leave with status 1. They share
 * g_crashing, which makes a fatal signal wait once a report is under way. For the next start,
 * takePreviousLog copies the old log and empties it, and CheckForCrashReport shows the text found
 * in the state object.
 */
#include "app/Kw_Bugreport.h"

#include "app/Kw.h"
#include "app/Kw_Dialog.h"
#include "app/Kw_Ostrel.h"
#include "util/childprocess.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#ifndef Q_OS_WIN
#include <csignal>
#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

#ifndef Q_OS_WIN
// Room for the handlers of a thread whose own stack has overflowed.
constexpr size_t kAltStackSize = 64 * 1024;
constexpr int kMaxFrames = 128;

// Prepared at start-up: a signal handler may not allocate or convert.
char g_logPath[4096];
// False when no log was given or its path did not fit; the signal report then goes to standard
// error alone.
bool g_haveLogPath = false;
std::atomic<bool> g_crashing{false};

QString demangle(const char *name)
{
    int status = 0;
    char *plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // A name that cannot be demangled is shown as it came. The buffer is malloc'ed by the C++
    // runtime, hence the free below, which also accepts null.
    const QString text = QString::fromLocal8Bit(status == 0 && plain ? plain : name);
    std::free(plain);
    return text;
}

// One line per frame, outermost first, without crash's own frame.
QString callChain()
{
    void *frames[kMaxFrames];
    const int n = backtrace(frames, kMaxFrames);
    char **symbols = backtrace_symbols(frames, n);
    QString text;
    // backtrace lists the innermost call first, so counting down gives outermost first. Frames 0
    // and 1 are callChain itself and crash.
    for (int i = n - 1; i >= 2; --i) {
        // backtrace_symbols returns null when it runs out of memory; the bare addresses in
        // hexadecimal are still of use then.
        QString line = symbols ? QString::fromLocal8Bit(symbols[i]) : QString::number(quintptr(frames[i]), 16);
        // "binary(mangled+0x12) [0x...]": show the function readably.
        const qsizetype open = line.indexOf(u'(');
        const qsizetype plus = line.indexOf(u'+', open);
        // For "prog(_Z3foov+0x12) [0x40]" the text between the bracket and the plus is "_Z3foov",
        // and the line becomes "prog(foo()+0x12) [0x40]". With no name, as in "prog(+0x12)", plus
        // equals open + 1 and the line stays as it is.
        if (open >= 0 && plus > open + 1) {
            const QByteArray mangled = line.mid(open + 1, plus - open - 1).toLocal8Bit();
            line = line.left(open + 1) + demangle(mangled.constData()) + line.mid(plus);
        }
        text += u"  "_s + line + u'\n';
    }
    // One free is enough: backtrace_symbols puts the array and its strings in a single block.
    std::free(symbols);
    if (n == kMaxFrames)
        text.prepend(u"  (outer calls left out)\n"_s);
    return text;
}

void writeAll(int fd, const char *text, size_t length)
{
    // write may take only part of the text, so the loop goes on from where it stopped. It gives up
    // at the first error, so a full FIFO opened non-blocking cannot keep a dying process here.
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= size_t(n);
    }
}

void writeText(int fd, const char *text)
{
    writeAll(fd, text, std::strlen(text));
}

// Decimal digits without the C library's formatting (not signal-safe).
void writeNumber(int fd, int value)
{
    char digits[16];
    int i = sizeof digits;
    // Negating as unsigned also works for the smallest int, whose positive value does not fit in
    // an int.
    unsigned v = value < 0 ? 0u - unsigned(value) : unsigned(value);
    // Digits are filled in from the end: 11 puts '1' at index 15 and '1' at 14, and the last two
    // bytes are written. Using do-while makes 0 come out as "0", and stopping at i > 1 keeps a
    // place for the sign.
    do {
        digits[--i] = char('0' + v % 10);
        v /= 10;
    } while (v && i > 1);
    if (value < 0)
        digits[--i] = '-';
    writeAll(fd, digits + i, sizeof digits - size_t(i));
}

// Returns string literals only, so it can run inside a signal handler. The cases match the signals
// that installCrashHandlers catches; add to both together.
const char *signalName(int sig)
{
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "unknown";
    }
}

void writeSignalReport(int fd, int sig, void *const *frames, int n)
{
    writeText(fd, "Fatal signal ");
    writeNumber(fd, sig);
    writeText(fd, " (");
    writeText(fd, signalName(sig));
    writeText(fd, ")\nCalls, innermost first:\n");
    // Writes straight to the descriptor without using the heap, unlike backtrace_symbols. Names
    // stay mangled here because demangling allocates.
    backtrace_symbols_fd(frames, n, fd);
    if (n == kMaxFrames)
        writeText(fd, "(outer calls left out)\n");
}

// Only async-signal-safe calls from here on: the heap, locks and Qt may be
// in any state.
void fatalSignal(int sig, siginfo_t *, void *)
{
    // A second fault (another thread, or this handler) waits for the first
    // report to end the process.
    if (g_crashing.exchange(true)) {
        for (;;)
            pause();
    }
    void *frames[kMaxFrames];
    const int n = backtrace(frames, kMaxFrames);
    writeText(STDOUT_FILENO, "Crash dumping now ");
    if (g_haveLogPath)
        writeText(STDOUT_FILENO, g_logPath);
    writeText(STDOUT_FILENO, "\n");
    // Standard error comes first, so the report is out even when the log cannot be opened. The
    // same frames are then written again to the log.
    writeSignalReport(STDERR_FILENO, sig, frames, n);
    if (g_haveLogPath) {
        const int fd = ::open(g_logPath, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd >= 0) {
            writeSignalReport(fd, sig, frames, n);
            ::close(fd);
        }
    }
    // No tool of a job goes on without the program.
    signalToolGroups(SIGKILL);
    // _exit runs no exit handlers and no static destructors, which could hang or fault again on
    // damaged state.
    _exit(1);
}

void terminated()
{
    crash(u"Terminated"_s);
}
#endif

// The failure being handled: its type and its message.
QString currentFailure()
{
    // These defaults stay for whatever the runtime cannot tell. A std::runtime_error("disk full")
    // gives "std::runtime_error: disk full"; a thrown int has a type but no message and gives
    // "int: unknown failure".
    QString type = u"unknown type"_s;
    QString message = u"unknown failure"_s;
    // Must come before the rethrow below: a bare throw with nothing in flight calls
    // std::terminate, whose handler leads back into crash.
    if (!std::current_exception())
        return u"no failure is being handled"_s;
#ifndef Q_OS_WIN
    if (const std::type_info *t = abi::__cxa_current_exception_type())
        type = demangle(t->name());
#endif
    try {
        throw;
    } catch (const std::exception &e) {
#ifdef Q_OS_WIN
        type = QString::fromLatin1(typeid(e).name());
#endif
        message = QString::fromLocal8Bit(e.what());
    } catch (...) {
    }
    return type + u": "_s + message;
}

} // namespace

void crash()
{
    crash(QString());
}

void crash(const QString &where)
{
    // The failure has to be read while it is still being handled, so crash is called from inside a
    // catch block or from the terminate handler.
    QString report = where.isEmpty() ? QString() : where + u": "_s;
    report += currentFailure() + u'\n';
#ifndef Q_OS_WIN
    report += u"Calls, outermost first:\n"_s + callChain();
    // Another thread's fatal signal now waits for this report.
    g_crashing.store(true);
#endif
    const QByteArray text = report.toUtf8();
    const Ostrel *d = Kw::d;
    // A crash may come before the state object exists or when no log is in use; the report then
    // goes to standard error only.
    const bool haveLog = d && d->logfile;
    std::printf("Crash dumping now %s\n", haveLog ? qPrintable(*d->logfile) : "");
    // std::_Exit need not flush the stdio buffers, so each stream is flushed by hand.
    std::fflush(stdout);
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
    if (haveLog) {
#ifndef Q_OS_WIN
        // Non-blocking: a FIFO without a reader must not hold the exit up.
        const int fd = ::open(QFile::encodeName(*d->logfile).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // The file was truncated on opening, so afterwards the log holds this report and
            // nothing else.
            writeAll(fd, text.constData(), size_t(text.size()));
            ::close(fd);
        }
#else
        QFile log(*d->logfile);
        if (log.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            log.write(text);
            log.close();
        }
#endif
    }
#ifndef Q_OS_WIN
    // No tool of a job goes on without the program.
    signalToolGroups(SIGKILL);
#endif
    // At once: no destructors, no other thread's clean-up.
    std::_Exit(1);
}

CrashThreadStack::CrashThreadStack()
{
#ifndef Q_OS_WIN
    // Without memory, or when sigaltstack refuses, stack_ stays null and the thread runs on
    // without an alternate stack.
    stack_ = std::malloc(kAltStackSize);
    if (!stack_)
        return;
    stack_t ss{};
    ss.ss_sp = stack_;
    ss.ss_size = kAltStackSize;
    if (sigaltstack(&ss, nullptr) != 0) {
        std::free(stack_);
        stack_ = nullptr;
    }
#endif
}

CrashThreadStack::~CrashThreadStack()
{
#ifndef Q_OS_WIN
    if (!stack_)
        return;
    stack_t ss{};
    // The stack is disabled before it is freed, or a later signal would run its handler on
    // released memory. sigaltstack acts on the calling thread, so the object must be destroyed on
    // the thread that made it.
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    std::free(stack_);
#endif
}

void installCrashHandlers(const std::optional<QString> &logfile)
{
#ifndef Q_OS_WIN
    // Cleared first, so a call without a path, or with one too long, leaves no older path in
    // force.
    g_haveLogPath = false;
    if (logfile) {
        const QByteArray path = QFile::encodeName(*logfile);
        // Strictly less leaves room for the closing NUL, which the copy includes: 4095 bytes fit,
        // 4096 do not.
        if (size_t(path.size()) < sizeof g_logPath) {
            std::memcpy(g_logPath, path.constData(), size_t(path.size()) + 1);
            g_haveLogPath = true;
        }
    }
    static bool installed = false;
    // A later call changes only the log path; the handlers are set up once.
    if (installed)
        return;
    installed = true;
    // The first backtrace loads the unwinder; not inside a handler.
    void *warmUp[2];
    backtrace(warmUp, 2);
    // The main thread keeps its alternate stack for the whole run.
    static char mainAltStack[kAltStackSize];
    stack_t ss{};
    ss.ss_sp = mainAltStack;
    ss.ss_size = sizeof mainAltStack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa{};
    sa.sa_sigaction = fatalSignal;
    // SA_ONSTACK makes the handler use the alternate stack. On a stack overflow the normal one has
    // no room left to run it.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        sigaction(sig, &sa, nullptr);
    // crash leaves through std::_Exit, so the usual abort, and a second report through SIGABRT,
    // does not follow.
    std::set_terminate(terminated);
#else
    Q_UNUSED(logfile);
#endif
}

PreviousLog readPreviousLog(const QString &path, qint64 maxBytes)
{
    PreviousLog log;
#ifndef Q_OS_WIN
    // Non-blocking open: a FIFO without a writer would wait for ever.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return log;
    struct stat st{};
    // The check is made on the open descriptor, so it holds for the very file that is read, even
    // if the path is replaced meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        log.regular = true;
        log.size = st.st_size;
        // With 5,000,000 bytes and a limit of 1,048,576, reading starts at 3,951,424. A shorter
        // file is read from 0.
        const qint64 start = std::max<qint64>(0, st.st_size - maxBytes);
        if (::lseek(fd, off_t(start), SEEK_SET) == off_t(start)) {
            log.text.resize(qsizetype(st.st_size - start));
            qsizetype got = 0;
            while (got < log.text.size()) {
                const ssize_t n = ::read(fd, log.text.data() + got, size_t(log.text.size() - got));
                if (n <= 0)
                    break;
                got += n;
            }
            // Drops the part of the buffer that was never filled, if the file shrank or a read
            // failed.
            log.text.truncate(got);
        }
    }
    ::close(fd);
#else
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.isSequential())
        return log;
    log.regular = true;
    log.size = f.size();
    f.seek(std::max<qint64>(0, log.size - maxBytes));
    log.text = f.read(maxBytes);
#endif
    return log;
}

bool emptyLog(const QString &path)
{
#ifndef Q_OS_WIN
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    struct stat st{};
    // The open above does not ask for truncation, so the type can be checked before anything is
    // changed.
    const bool emptied = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) == 0;
    ::close(fd);
    return emptied;
#else
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate);
#endif
}

CrashReport takePreviousLog(const QString &log, const QString &copy, qint64 maxBytes)
{
    // Must run before emptyLog, which destroys what is read here.
    const PreviousLog previous = readPreviousLog(log, maxBytes);
    // A missing log is created. One that exists but is not regular, or could not be opened for
    // reading, is left as it is and counts as not emptied.
    const bool emptied = (previous.regular || !QFileInfo::exists(log)) && emptyLog(log);
    CrashReport report;
    if (previous.text.isEmpty())
        return report;
    // Only a log that kept its text can turn up twice. The raw bytes are compared, both cut to the
    // same limit.
    if (!emptied) {
        const PreviousLog kept = readPreviousLog(copy, maxBytes);
        if (kept.regular && kept.text == previous.text)
            return report;
    }
    report.text = QString::fromUtf8(previous.text);
    report.size = previous.size;
    // QSaveFile replaces the copy only on commit, so a failed write leaves the earlier copy whole.
    // If the copy fails after the log was emptied, savedIn stays unset and the page says so.
    QSaveFile out(copy);
    if (out.open(QIODevice::WriteOnly) && out.write(previous.text) == previous.text.size() && out.commit())
        report.savedIn = copy;
    else if (!emptied)
        report.savedIn = log;
    return report;
}

namespace {

// Ends inside an open preformatted block that tail closes; crashReportPage fills in %1 and puts
// the escaped log between the two.
const QString head = uR"(<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0 Transitional//EN">
<html>
<head>
<meta http-equiv="content-type" content="text/html; charset=utf-8">
<title></title>
<style type="text/css">
p { color: #000000 }
h2 { color: #000000 }
a:link { color: #0000ff }
a:visited { color: #800080 }
</style>
</head>
<body lang="en-US" dir="ltr">
<h2><span style="font-family: Arial, sans-serif; font-size: 20pt; font-style: normal">Oops! It seems Ostrel Wendrel crashed...</span></h2>
<p style="font-family: Arial, sans-serif; font-size: 16pt">Below is the report of the failure. %1 Copy it with "Copy report" and include it when you report the problem.</p>
<p style="font-family: Arial, sans-serif; font-size: 16pt">Many thanks for your patience...</p>
<p style="font-family: Arial, sans-serif; font-size: 16pt">Error message:</p>
<p style="font-family: 'Courier New', monospace; font-size: 16pt"><pre>)"_s;

const QString tail = uR"(</pre></p>
<p style="font-family: Arial, sans-serif; font-size: 16pt"> </p>
<p style="margin-bottom: 0cm"><br></p>
</body>
</html>
)"_s;

QString escapeLog(const QString &log)
{
    QString out;
    out.reserve(log.size() + log.size() / 16);
    // Control characters are replaced first; the backslash form this gives holds nothing that
    // needs escaping.
    for (const QChar c : printableLog(log)) {
        switch (c.unicode()) {
        case u'&':
            out += u"&amp;"_s;
            break;
        case u'<':
            out += u"&lt;"_s;
            break;
        case u'>':
            out += u"&gt;"_s;
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

QString printableLog(const QString &log)
{
    QString out;
    out.reserve(log.size());
    for (const QChar c : log) {
        const char16_t u = c.unicode();
        // An escape character, 0x1b, becomes the four characters \x1b.
        if ((u < 0x20 && u != u'\n' && u != u'\t') || u == 0x7f)
            out += u"\\x%1"_s.arg(uint(u), 2, 16, QChar(u'0'));
        else
            out += c;
    }
    return out;
}

QString crashReportPage(const QString &log, qint64 logSize, qint64 maxShown, const std::optional<QString> &savedIn)
{
    QByteArray bytes = log.toUtf8();
    // The file may have been larger than the text kept of it, so the larger of the two counts as
    // the whole.
    const qint64 whole = std::max<qint64>(logSize, bytes.size());
    if (bytes.size() > maxShown) {
        // For 300,000 bytes and a limit of 262,144 the cut is at 37,856. A line break at 37,900
        // moves it to 37,901; with none within 4096 bytes it only skips UTF-8 continuation bytes.
        qsizetype cut = bytes.size() - qsizetype(maxShown);
        // Start at a line if one begins near the cut, else at a character.
        const qsizetype nl = bytes.indexOf('\n', cut);
        if (nl >= 0 && nl - cut < 4096)
            cut = nl + 1;
        else
            while (cut < bytes.size() && (uchar(bytes[cut]) & 0xC0) == 0x80)
                ++cut;
        bytes = bytes.mid(cut);
    }
    QString shown = QString::fromUtf8(bytes);
    const qint64 leftOut = whole - bytes.size();
    if (leftOut > 0)
        shown.prepend(u"[The log holds %1 bytes; the first %2 bytes are left out here.]\n"_s.arg(whole).arg(leftOut));
    const QString where = savedIn ? u"It is kept in %1."_s.arg(escapeLog(QDir::toNativeSeparators(*savedIn)))
                                  : u"It could not be kept in a file."_s;
    // The place is filled in before the log is added, so a "%1" inside the log is left alone.
    return head.arg(where) + escapeLog(shown) + tail;
}

void CheckForCrashReport()
{
    const Ostrel *d = Kw::d;
    // TextDialog takes an empty text as a request for a file, so it must not be called without a
    // report.
    if (d->previousLog.isEmpty())
        return;
    Kw_Dialog::TextDialog(u"Oops"_s, crashReportPage(d->previousLog, d->previousLogSize, 256 * 1024, d->crashReportFile),
                          std::nullopt, printableLog(d->previousLog));
}
