#include "vfs/vfs_asyncJobs.h"

#include <QString>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

namespace vfs_asyncJobs {

namespace {
std::atomic<int> g_running{0};
}

void JobManager::addJob(std::function<void()> task)
{
    ++g_running;
    std::thread([task = std::move(task)] {
        try {
            task();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "listing task failed: %s\n", e.what());
            std::fflush(stderr);
            std::_Exit(1);
        } catch (...) {
            std::fprintf(stderr, "listing task failed\n");
            std::fflush(stderr);
            std::_Exit(1);
        }
        --g_running;
    }).detach();
}

int JobManager::running()
{
    return g_running.load();
}

} // namespace vfs_asyncJobs
