#include "vfs/vfs_asyncJobs.h"

#include "vfs/vfs_env.h"

#include <QString>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

using namespace Qt::StringLiterals;

namespace vfs_asyncJobs {

namespace {
std::atomic<int> g_running{0};
}

void JobManager::addJob(std::function<void()> task)
{
    // Counted before the thread starts so a waiter never sees zero while the
    // task is on its way; a thread that cannot start must not stay counted.
    ++g_running;
    try {
        std::thread([task = std::move(task)] {
            try {
                task();
            } catch (const std::exception &e) {
                vfsEnv().taskFailed(u"Listing task failed: "_s + QString::fromLocal8Bit(e.what()) + u'\n');
            } catch (...) {
                vfsEnv().taskFailed(u"Listing task failed: unknown failure\n"_s);
            }
            --g_running;
        }).detach();
    } catch (...) {
        --g_running;
        throw;
    }
}

int JobManager::running()
{
    return g_running.load();
}

} // namespace vfs_asyncJobs
