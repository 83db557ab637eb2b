#include "util/childprocess.h"

#include "util/threads.h"

#include <QtGlobal>

#include <cstring>

using namespace Qt::StringLiterals;

LineSplitter::LineSplitter(qsizetype maxLine)
    : maxLine_(maxLine)
{
}

QByteArray LineSplitter::cutNote(qsizetype maxLine)
{
    return "\n[Line cut: more than " + QByteArray::number(maxLine)
        + " bytes without a line end; the rest of it is left out]\n";
}

void LineSplitter::feed(QByteArrayView data)
{
    if (data.isEmpty())
        return;
    if (skipLf_) {
        skipLf_ = false;
        if (data.front() == '\n')
            data = data.sliced(1);
    }
    if (skipping_) {
        for (qsizetype i = 0; i < data.size(); ++i) {
            const char c = data[i];
            if (c != '\n' && c != '\r')
                continue;
            skipping_ = false;
            qsizetype next = i + 1;
            if (c == '\r') {
                if (next < data.size()) {
                    if (data[next] == '\n')
                        ++next;
                } else {
                    skipLf_ = true;
                }
            }
            data = data.sliced(next);
            break;
        }
        if (skipping_)
            return;
    }
    buf_.append(data);
}

void LineSplitter::end()
{
    ended_ = true;
}

bool LineSplitter::next(QByteArray *line)
{
    const char *data = buf_.constData();
    const qsizetype size = buf_.size();
    for (qsizetype i = pos_ + scanned_; i < size; ++i) {
        const char c = data[i];
        if (c != '\n' && c != '\r')
            continue;
        if (i - pos_ > maxLine_) {
            *line = buf_.mid(pos_, maxLine_) + cutNote(maxLine_);
        } else {
            *line = buf_.mid(pos_, i - pos_);
            line->append('\n');
        }
        qsizetype next = i + 1;
        if (c == '\r') {
            if (next < size) {
                if (data[next] == '\n')
                    ++next;
            } else if (!ended_) {
                skipLf_ = true;
            }
        }
        consumeTo(next);
        return true;
    }
    scanned_ = size - pos_;
    if (scanned_ > maxLine_) {
        *line = buf_.mid(pos_, maxLine_) + cutNote(maxLine_);
        consumeTo(size);
        skipping_ = !ended_;
        return true;
    }
    if (ended_ && scanned_ > 0) {
        *line = buf_.mid(pos_);
        consumeTo(size);
        return true;
    }
    return false;
}

qsizetype LineSplitter::dropLinesWithout(QByteArrayView keep)
{
    qsizetype dropped = 0;
    // Only plain lines ("\n" ends, well below the cut): anything else is
    // left to next().
    while (!skipping_ && !skipLf_) {
        const qsizetype left = buf_.size() - pos_;
        const char *start = buf_.constData() + pos_;
        const auto *end = static_cast<const char *>(std::memchr(start, '\n', size_t(std::min(left, maxLine_))));
        if (!end || QByteArrayView(start, end - start).startsWith(keep)
            || std::memchr(start, '\r', size_t(end - start)))
            break;
        ++dropped;
        consumeTo(pos_ + (end - start) + 1);
    }
    return dropped;
}

void LineSplitter::consumeTo(qsizetype newPos)
{
    pos_ = newPos;
    scanned_ = 0;
    if (pos_ == buf_.size()) {
        // Keep a small buffer for the next piece; give back what a cut line
        // grew, and everything once the stream has ended.
        if (ended_ || buf_.capacity() > 64 * 1024)
            buf_.clear();
        else
            buf_.resize(0);
        pos_ = 0;
    } else if (pos_ >= 64 * 1024) {
        buf_.remove(0, pos_);
        pos_ = 0;
    }
}

ChildProcess::~ChildProcess() = default;

void ChildProcess::countNotes(const QByteArray &errorPrefix)
{
    countingNotes_ = true;
    errorPrefix_ = errorPrefix;
}

QByteArray ChildProcess::readLine()
{
    QByteArray line;
    char chunk[32 * 1024];
    for (;;) {
        if (countingNotes_)
            notes_.fetch_add(lines_.dropLinesWithout(errorPrefix_), std::memory_order_relaxed);
        if (lines_.next(&line)) {
            if (countingNotes_ && !line.startsWith(errorPrefix_)) {
                notes_.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            return line;
        }
        if (atEnd_)
            return {};
        const qsizetype n = readSome(chunk, sizeof chunk);
        if (n == 0) {
            atEnd_ = true;
            lines_.end();
        } else {
            lines_.feed(QByteArrayView(chunk, n));
        }
    }
}

#ifndef Q_OS_WIN

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

extern char **environ;

namespace {

// The process groups of the tools running now, for ending them from any
// exit path, a signal handler included: a fixed table of atomics.
constexpr int MaxToolGroups = 64;
std::atomic<pid_t> g_toolGroups[MaxToolGroups];

void addToolGroup(pid_t pid)
{
    for (std::atomic<pid_t> &slot : g_toolGroups) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, pid))
            return;
    }
}

void dropToolGroup(pid_t pid)
{
    for (std::atomic<pid_t> &slot : g_toolGroups) {
        pid_t mine = pid;
        if (slot.compare_exchange_strong(mine, 0))
            return;
    }
}

#ifdef Q_OS_LINUX
// The text of a small file of /proc, null-terminated in `buf`; false when
// it cannot be read.
bool readProcFile(const char *path, char *buf, size_t size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t n;
    while ((n = ::read(fd, buf, size - 1)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    if (n <= 0)
        return false;
    buf[n] = 0;
    return true;
}

// The number after `field` in a /proc text; -1 when it is not there.
long long procField(const char *text, const char *field, int base)
{
    const char *at = std::strstr(text, field);
    if (!at)
        return -1;
    at += std::strlen(field);
    char *end = nullptr;
    const long long value = std::strtoll(at, &end, base);
    return end == at ? -1 : value;
}

// What a write in progress has put into the regular files the process has
// open for writing: their size past their position. One call copying a
// whole file (copy_file_range) is counted only when it returns, and it
// may run for a minute on a large file; the file's size grows meanwhile.
qint64 bytesInFlight(pid_t pid)
{
    char folder[48];
    std::snprintf(folder, sizeof folder, "/proc/%d/fd", int(pid));
    DIR *dir = ::opendir(folder);
    if (!dir)
        return 0;
    qint64 sum = 0;
    while (const dirent *e = ::readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        // Not the standard streams: the program's output goes to the job.
        if (end == e->d_name || *end != 0 || fd < 3)
            continue;
        char path[80];
        char info[512];
        std::snprintf(path, sizeof path, "/proc/%d/fdinfo/%ld", int(pid), fd);
        if (!readProcFile(path, info, sizeof info))
            continue;
        const long long flags = procField(info, "flags:", 8);
        const long long pos = procField(info, "pos:", 10);
        if (flags < 0 || pos < 0 || ((flags & O_ACCMODE) != O_WRONLY && (flags & O_ACCMODE) != O_RDWR))
            continue;
        std::snprintf(path, sizeof path, "/proc/%d/fd/%ld", int(pid), fd);
        struct stat st;
        if (::stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > pos)
            sum += st.st_size - pos;
    }
    ::closedir(dir);
    return sum;
}
#endif

// The bytes a process has written: the kernel's count ("wchar" of
// /proc/<pid>/io: every write, also through copy_file_range and sendfile,
// counted as each call returns) and what a call still under way has
// written. Readable for the process's own user while the process exists,
// a zombie included (its files are closed by then).
std::optional<qint64> writtenBytesOf(pid_t pid)
{
#ifdef Q_OS_LINUX
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/io", int(pid));
    char buf[512];
    if (!readProcFile(path, buf, sizeof buf))
        return std::nullopt;
    const long long written = procField(buf, "wchar: ", 10);
    if (written < 0)
        return std::nullopt;
    return qint64(written) + bytesInFlight(pid);
#else
    Q_UNUSED(pid);
    return std::nullopt;
#endif
}

class PosixChild final : public ChildProcess
{
public:
    // While only notes are read: a piece worth a read at once, and how long
    // a smaller one is left to grow.
    static constexpr int NotesPiece = 64 * 1024;
    static constexpr int NotesWaitUs = 5000;

    PosixChild(pid_t pid, int fd)
        : pid_(pid)
        , fd_(fd)
    {
        addToolGroup(pid);
    }

    ~PosixChild() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        ended_.notify_all();
        if (killer_.joinable())
            killer_.join();
        if (fd_ >= 0)
            ::close(fd_);
        // Nobody waits for this child any more: do not leave it running
        // unsupervised or as a zombie.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!reaped_) {
            signalGroup(SIGKILL);
            dropToolGroup(pid_);
            int st;
            while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
            }
        }
    }

    int finish() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (reaped_)
                return status_;
        }
        // Wait without reaping, so that the process id (and with it the
        // group id) stays reserved until the reap below happens under the
        // lock; stop() can then never signal a recycled id.
        siginfo_t info;
        while (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT) != 0) {
            if (errno != EINTR)
                throw std::system_error(errno, std::generic_category(), "waiting for a command");
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Its last count, while the ended program can still be asked.
            finalWritten_ = writtenBytesOf(pid_);
            // Off the table before its id can be given to another process.
            dropToolGroup(pid_);
            int st = 0;
            pid_t r;
            while ((r = ::waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
            }
            if (r < 0)
                throw std::system_error(errno, std::generic_category(), "waiting for a command");
            status_ = WIFSIGNALED(st) ? -WTERMSIG(st) : WEXITSTATUS(st);
            reaped_ = true;
        }
        ended_.notify_all();
        // No stop() can start a killer any more; this one wakes up at once.
        if (killer_.joinable())
            killer_.join();
        return status_;
    }

    void stop() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (reaped_ || stopping_)
            return;
        stopping_ = true;
        signalGroup(SIGTERM);
        killer_ = threads::start(threads::Kind::ChildKiller, [this] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!ended_.wait_for(lock, std::chrono::seconds(2), [this] { return reaped_ || closing_; }))
                signalGroup(SIGKILL);
        });
    }

    std::optional<qint64> writtenBytes() const override
    {
        // Under the lock, so the id asked about is still this child's.
        std::lock_guard<std::mutex> lock(mutex_);
        return reaped_ ? finalWritten_ : writtenBytesOf(pid_);
    }

protected:
    qsizetype readSome(char *buf, qsizetype size) override
    {
        using Clock = std::chrono::steady_clock;
        if (fd_ < 0)
            return 0;
        for (;;) {
            // The pipe closes when the last process holding its write end
            // ends, and a detached grandchild may hold it for ever. Once the
            // program itself has ended, its output gets a short grace and
            // then counts as complete.
            if (!exitedAt_ && programEnded())
                exitedAt_ = Clock::now();
            int timeoutMs = ExitCheckMs;
            bool graceOver = false;
            if (exitedAt_) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    *exitedAt_ + std::chrono::milliseconds(OutputGraceMs) - Clock::now());
                // What is in the pipe when the grace is over is still read
                // to its end, however late this reader comes back (a loaded
                // machine): only the wait for more is cut short.
                graceOver = left.count() <= 0;
                if (graceOver && !lastBytes_) {
                    int pending = 0;
                    lastBytes_ = ::ioctl(fd_, FIONREAD, &pending) == 0 ? qint64(pending) : 0;
                }
                if (graceOver && *lastBytes_ <= 0) {
                    closeOutput();
                    return 0;
                }
                timeoutMs = graceOver ? 0 : int(std::min<qint64>(left.count(), ExitCheckMs));
            }
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, timeoutMs);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                throw std::system_error(errno, std::generic_category(), "reading the output of a command");
            }
            if (ready == 0 && graceOver) {
                closeOutput();
                return 0;
            }
            if (ready == 0)
                continue;
            // A tool that names each entry it does writes a line per entry:
            // read in pieces of some size, not at every line it writes, so
            // it is not woken for (the notes are counted, not shown).
            if (countingNotes() && !exitedAt_) {
                int pending = 0;
                if (::ioctl(fd_, FIONREAD, &pending) == 0 && pending < NotesPiece)
                    ::usleep(NotesWaitUs);
            }
            if (graceOver)
                size = std::min<qint64>(size, *lastBytes_);
            const ssize_t n = ::read(fd_, buf, size_t(size));
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                throw std::system_error(errno, std::generic_category(), "reading the output of a command");
            }
            if (n == 0)
                closeOutput();
            else if (graceOver)
                *lastBytes_ -= n;
            return n;
        }
    }

private:
    // Whether the program has ended, without reaping it: its id stays
    // reserved until finish() reaps it under the lock.
    bool programEnded() const
    {
        siginfo_t info{};
        if (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return errno != EINTR;  // ECHILD: already reaped
        return info.si_pid != 0;
    }

    void closeOutput()
    {
        ::close(fd_);
        fd_ = -1;
    }

    // Called with mutex_ held and the child not yet reaped.
    void signalGroup(int sig)
    {
        // The child leads its own group; if it has left it, signal it alone.
        if (::kill(-pid_, sig) != 0)
            ::kill(pid_, sig);
    }

    const pid_t pid_;
    int fd_;  // used by the reading thread only
    std::optional<std::chrono::steady_clock::time_point> exitedAt_;  // reading thread only
    // Bytes left to read once the grace after the end is over (reading
    // thread only).
    std::optional<qint64> lastBytes_;
    mutable std::mutex mutex_;  // guards the fields below
    std::condition_variable ended_;
    bool reaped_ = false;
    std::optional<qint64> finalWritten_;
    bool stopping_ = false;
    bool closing_ = false;
    int status_ = 0;
    std::thread killer_;
};

// Keeps a pipe end off 0, 1 and 2, where the child's own file actions would
// clobber it when the parent runs with a standard stream closed.
int aboveStdStreams(int fd)
{
    if (fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int err = errno;
    ::close(fd);
    errno = err;
    return moved;
}

ChildStart failure(int err)
{
    return {nullptr, u"%1 (%2)"_s.arg(err).arg(qt_error_string(err))};
}

#ifdef Q_OS_LINUX
// Where execvp would find `program`: as it is when it holds a "/", else in
// the first folder of PATH that holds it executable. ENOENT or EACCES as
// execvp would report them.
int findProgram(const QByteArray &program, const QByteArray &workdir, QByteArray *found)
{
    if (program.contains('/')) {
        *found = program;
        return 0;
    }
    const char *pathVar = ::getenv("PATH");
    const QByteArray path = pathVar ? QByteArray(pathVar) : QByteArray("/bin:/usr/bin");
    int error = ENOENT;
    for (QByteArray dir : path.split(':')) {
        // A relative folder of PATH is taken where the program will run.
        if (dir.isEmpty())
            dir = ".";
        if (!dir.startsWith('/') && !workdir.isEmpty())
            dir = workdir + '/' + dir;
        const QByteArray candidate = dir + '/' + program;
        struct stat st;
        if (::stat(candidate.constData(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        if (::access(candidate.constData(), X_OK) == 0) {
            *found = candidate;
            return 0;
        }
        error = EACCES;
    }
    return error;
}

// In the child between fork and exec only system calls: another thread of
// the program may hold any lock. Reports a failure's number on `report`.
[[noreturn]] void childFailed(int report, int error)
{
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

void closeFrom(unsigned first, unsigned last)
{
    if (first > last)
        return;
    if (::close_range(first, last, 0) == 0)
        return;
    for (unsigned fd = first; fd <= std::min(last, 4095u); ++fd)
        ::close(int(fd));
}

// A tool in a process group of its own that the system kills when this
// program dies, however it dies: forked by hand, as posix_spawn has no
// way to ask for the parent-death signal.
int spawnTool(const QList<QByteArray> &argv, const QByteArray &workdir, int outFd, int errFd, pid_t *pid)
{
    QByteArray program;
    if (const int error = findProgram(argv.front(), workdir, &program))
        return error;
    std::vector<char *> args;
    args.reserve(size_t(argv.size()) + 1);
    for (const QByteArray &word : argv)
        args.push_back(const_cast<char *>(word.constData()));
    args.push_back(nullptr);
    const char *folder = workdir.isEmpty() ? nullptr : workdir.constData();

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;
    // Off 0, 1 and 2, which the child sets up as its own.
    report[0] = aboveStdStreams(report[0]);
    report[1] = aboveStdStreams(report[1]);
    if (report[0] < 0 || report[1] < 0) {
        const int err = errno;
        for (int fd : report)
            if (fd >= 0)
                ::close(fd);
        return err;
    }
    const pid_t parent = ::getpid();
    // The child starts with every signal blocked, so no handler of this
    // program runs in it before the defaults are back.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The program died before the request took hold.
        if (::getppid() != parent)
            ::_exit(127);
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            ::sigaction(sig, &byDefault, nullptr);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null < 0 || ::dup2(null, 0) < 0)
            childFailed(report[1], errno);
        if ((outFd >= 0 && ::dup2(outFd, 1) < 0) || (errFd >= 0 && ::dup2(errFd, 2) < 0))
            childFailed(report[1], errno);
        if (folder && ::chdir(folder) != 0)
            childFailed(report[1], errno);
        // Descriptors that other threads opened without close-on-exec
        // stay here; the report pipe closes itself on exec.
        closeFrom(3, unsigned(report[1]) - 1);
        closeFrom(unsigned(report[1]) + 1, ~0u);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program.constData(), args.data(), environ);
        childFailed(report[1], errno);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return forkError;
    }
    int error = 0;
    ssize_t n;
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == ssize_t(sizeof error)) {
        int st;
        while (::waitpid(child, &st, 0) < 0 && errno == EINTR) {
        }
        return error;
    }
    *pid = child;
    return 0;
}
#endif

} // namespace

void signalToolGroups(int sig)
{
    for (std::atomic<pid_t> &slot : g_toolGroups)
        if (const pid_t pid = slot.load(); pid > 0)
            ::kill(-pid, sig);
}

int spawnProgram(const QList<QByteArray> &argv, const QByteArray &workdir, int outFd, int errFd, SpawnGroup group,
                 pid_t *pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    if (errFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    if (!workdir.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, workdir.constData());
    // Descriptors that other threads opened without close-on-exec stay here.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (group == SpawnGroup::OwnProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    } else {
        flags |= POSIX_SPAWN_SETSID;
    }
    posix_spawnattr_setflags(&attr, flags);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attr, &signals);
    // Ignored signals (SIGPIPE is a common one) would stay ignored in the
    // child; the tools expect the default behaviour.
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attr, &signals);

    std::vector<char *> args;
    args.reserve(size_t(argv.size()) + 1);
    for (const QByteArray &word : argv)
        args.push_back(const_cast<char *>(word.constData()));
    args.push_back(nullptr);

    // glibc's posix_spawnp reports a failing file action or exec through its
    // result, so a missing program or folder is caught here.
    const int rc = ::posix_spawnp(pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

ChildStart startChildProcess(const QList<QByteArray> &argv, const QByteArray &workdir)
{
    return startChildProcess(argv, workdir, -1);
}

ChildStart startChildProcess(const QList<QByteArray> &argv, const QByteArray &workdir, int stdoutFd)
{
    if (argv.isEmpty() || argv.front().isEmpty())
        return failure(ENOENT);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return failure(errno);
#ifdef F_SETPIPE_SZ
    // Room for a burst of output while the reader is elsewhere: the tool
    // seldom waits for it.
    ::fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
#endif
    fds[0] = aboveStdStreams(fds[0]);
    fds[1] = aboveStdStreams(fds[1]);
    if (fds[0] < 0 || fds[1] < 0) {
        const int err = errno;
        for (int fd : fds) {
            if (fd >= 0)
                ::close(fd);
        }
        return failure(err);
    }

    pid_t pid = -1;
    // stdoutFd is kept off 0, 1 and 2 as the pipe is.
    int outFd = fds[1];
    if (stdoutFd >= 0) {
        outFd = stdoutFd > 2 ? stdoutFd : ::fcntl(stdoutFd, F_DUPFD_CLOEXEC, 3);
        if (outFd < 0) {
            const int err = errno;
            ::close(fds[0]);
            ::close(fds[1]);
            return failure(err);
        }
    }
#ifdef Q_OS_LINUX
    const int rc = spawnTool(argv, workdir, outFd, fds[1], &pid);
#else
    const int rc = spawnProgram(argv, workdir, outFd, fds[1], SpawnGroup::OwnProcessGroup, &pid);
#endif
    if (outFd != fds[1] && outFd != stdoutFd)
        ::close(outFd);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return failure(rc);
    }
    return {std::make_unique<PosixChild>(pid, fds[0]), {}};
}

#endif // !Q_OS_WIN
