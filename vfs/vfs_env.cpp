/*
 * Keeps the installed environment in one atomic pointer, with a neutral object answering while
 * that pointer is null.
 */
#include "vfs/vfs_env.h"

#include "vfs/vfs_asyncJobs.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<VfsEnv *> g_env{nullptr};

// Never destroyed: background threads may still ask while the process ends.
VfsEnv &neutral()
{
    static VfsEnv *const env = new VfsEnv;
    return *env;
}

} // namespace

VfsEnv::~VfsEnv() = default;

void VfsEnv::runInBackground(std::function<void()> task)
{
    vfs_asyncJobs::JobManager::instance().addJob(std::move(task));
}

void VfsEnv::taskFailed(const QString &message)
{
    std::fputs(message.toLocal8Bit().constData(), stderr);
    std::abort();
}

VfsEnv &vfsEnv()
{
    VfsEnv *env = g_env.load(std::memory_order_acquire);
    return env ? *env : neutral();
}

void setVfsEnv(VfsEnv *env)
{
    // Pairs with the acquire load in vfsEnv(): a thread that sees the pointer also sees what was
    // written before installing it.
    g_env.store(env, std::memory_order_release);
}
