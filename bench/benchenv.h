#pragma once
// What every benchmark that runs the real program needs: offscreen, a HOME of
// its own (start-up writes its data folder there), the program started, and
// an empty folder "big" in a temporary work folder for the entries to time.
// Also what measures the GUI thread on a busy machine: its own processor
// time, and busy threads beside the measurement (`--load N`); and a tree of
// many small files to copy or delete.

#include "app/Kw_Main.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// `files` small files below a new folder `root`, a thousand to a folder
// (d0000/f000000.txt, ...); file i holds what `body(i)` answers.
template<typename Body>
inline bool makeFileTree(const QByteArray &root, int files, Body body)
{
    if (::mkdir(root.constData(), 0755) != 0)
        return false;
    char path[4096];
    constexpr int perFolder = 1000;
    for (int i = 0; i < files; ++i) {
        if (i % perFolder == 0) {
            std::snprintf(path, sizeof path, "%s/d%04d", root.constData(), i / perFolder);
            if (::mkdir(path, 0755) != 0)
                return false;
        }
        std::snprintf(path, sizeof path, "%s/d%04d/f%06d.txt", root.constData(), i / perFolder, i);
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        const QByteArray content = body(i);
        const bool ok = ::write(fd, content.constData(), size_t(content.size())) == ssize_t(content.size());
        ::close(fd);
        if (!ok)
            return false;
    }
    return true;
}

// The calling thread's own processor time in nanoseconds: on a loaded
// machine a gap between two ticks of a timer also holds time the thread
// only waited for a processor; this tells its own work apart.
inline qint64 threadCpuNs()
{
    timespec ts {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// How long the calling thread has waited, runnable, for a processor, in
// nanoseconds, from the scheduler's own count; -1 where the system does not
// tell. Beside the wall time and the thread's own time of a stall, it tells
// waiting for a processor from waiting on something else (a lock, a page
// read from disk).
inline qint64 threadRunDelayNs()
{
    static thread_local const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buf[128];
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0)
        return -1;
    buf[n] = 0;
    unsigned long long running = 0, waiting = 0;
    if (std::sscanf(buf, "%llu %llu", &running, &waiting) != 2)
        return -1;
    return qint64(waiting);
}

// Takes "--load N" (or "--load=N") out of the arguments, so the others keep
// their places; 0 when it is not given.
inline int takeLoadOption(int &argc, char **argv)
{
    int load = 0;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--load") == 0 && i + 1 < argc)
            load = std::atoi(argv[++i]);
        else if (std::strncmp(argv[i], "--load=", 7) == 0)
            load = std::atoi(argv[i] + 7);
        else
            argv[out++] = argv[i];
    }
    argc = out;
    argv[argc] = nullptr;
    return std::max(0, load);
}

// A loaded desktop: threads that keep a processor each busy, at the normal
// priority every other program has, for as long as the object lives.
class BusyLoad
{
public:
    explicit BusyLoad(int threads)
    {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] {
                quint64 x = 88172645463325252ULL;
                while (!stop_.load(std::memory_order_relaxed)) {
                    for (int k = 0; k < 100000; ++k) {
                        x ^= x << 13;
                        x ^= x >> 7;
                        x ^= x << 17;
                    }
                    sink_.fetch_add(x & 1, std::memory_order_relaxed);
                }
            });
    }
    ~BusyLoad()
    {
        stop_ = true;
        for (std::thread &t : threads_)
            t.join();
    }
    BusyLoad(const BusyLoad &) = delete;
    BusyLoad &operator=(const BusyLoad &) = delete;
    int threads() const { return int(threads_.size()); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<quint64> sink_{0};
    std::vector<std::thread> threads_;
};

// The system's load average as /proc gives it (three figures, then the
// running and all threads), for the record of a run.
inline QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readLine().trimmed() : QByteArray("unknown");
}

struct BenchEnv
{
    QTemporaryDir home;
    QTemporaryDir work{QDir::tempPath() + QStringLiteral("/ow_bench_XXXXXX")};

    // Starts the program and makes the folder; its path, or empty (with a
    // message) when a temporary folder cannot be made.
    QByteArray start(char **argv, int entries)
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!home.isValid() || !work.isValid()) {
            std::fprintf(stderr, "cannot make a temporary folder\n");
            return {};
        }
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path() + QStringLiteral("/.cache")));
        static int s_argc = 1;
        Kw_Main::startup(s_argc, argv);
        const QByteArray dir = QFile::encodeName(work.path()) + "/big";
        ::mkdir(dir.constData(), 0755);
        std::printf("generating %d entries in %s ...\n", entries, dir.constData());
        std::fflush(stdout);
        return dir;
    }
};
