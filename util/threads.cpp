#include "util/threads.h"

#include <array>
#include <atomic>

#ifdef Q_OS_LINUX
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#endif

namespace threads {

namespace {

constexpr std::array<const char *, 9> kNames = {
    "ow-task",     "ow-jobs",   "ow-find",   "ow-lookahead", "ow-watch",
    "ow-preview", "ow-progress", "ow-killer", "ow-reaper",
};

// How many steps of the system's niceness below the GUI thread a kind runs.
// Work behind the window yields the processor to it on a busy machine, so
// painting and input go first. The job worker keeps the GUI thread's
// priority: the copying tools it starts take it over, and a job is work
// the user asked for. The killer and the reaper start or wait for programs
// the user runs, which must not inherit a lower priority.
constexpr std::array<int, kNames.size()> kNicer = {3, 0, 3, 3, 3, 3, 3, 0, 0};

#ifdef Q_OS_LINUX
void lowerPriority(Kind kind)
{
    const int nicer = kNicer[size_t(kind)];
    if (nicer == 0)
        return;
    // Counted from the process's (the GUI thread's) own niceness, so a
    // thread started by another background thread is not lowered twice.
    errno = 0;
    const int base = ::getpriority(PRIO_PROCESS, id_t(::getpid()));
    if (errno != 0)
        return;
    const auto tid = id_t(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, tid, std::min(19, base + nicer));
}
#endif

std::array<std::atomic<int>, kNames.size()> g_running{};

} // namespace

const char *name(Kind kind)
{
    return kNames[size_t(kind)];
}

std::thread start(Kind kind, std::function<void()> body)
{
    // Counted before the thread starts, so a census taken right after
    // start() returns sees it; a thread that cannot start is not counted.
    std::atomic<int> &count = g_running[size_t(kind)];
    ++count;
    try {
        return std::thread([kind, &count, body = std::move(body)] {
#ifdef Q_OS_LINUX
            ::pthread_setname_np(::pthread_self(), name(kind));
            lowerPriority(kind);
#endif
            struct Uncount
            {
                std::atomic<int> &c;
                ~Uncount() { --c; }
            } uncount{count};
            body();
        });
    } catch (...) {
        --count;
        throw;
    }
}

int running(Kind kind)
{
    return g_running[size_t(kind)].load();
}

QList<std::pair<QString, int>> census()
{
    QList<std::pair<QString, int>> out;
    for (size_t i = 0; i < kNames.size(); ++i)
        if (const int n = g_running[i].load())
            out.append({QString::fromLatin1(kNames[i]), n});
    return out;
}

} // namespace threads
