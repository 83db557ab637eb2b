#include "util/threads.h"

#include <array>
#include <atomic>

#ifdef Q_OS_LINUX
#include <pthread.h>
#endif

namespace threads {

namespace {

constexpr std::array<const char *, 8> kNames = {
    "ow-task", "ow-jobs", "ow-find", "ow-watch", "ow-preview", "ow-progress", "ow-killer", "ow-reaper",
};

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
