#pragma once
// The background task runner: every task gets a thread of its own that ends
// with the task, so a slow folder never holds up another listing.

#include <functional>

namespace vfs_asyncJobs {

class JobManager
{
public:
    JobManager() = default;

    // Starts a new thread for the task and returns at once. A failure that
    // escapes the task ends the process (see VfsEnv::taskFailed).
    void addJob(std::function<void()> task);

    // Number of tasks running now.
    static int running();
};

} // namespace vfs_asyncJobs
