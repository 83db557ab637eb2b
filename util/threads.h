#pragma once
// The one place that starts the program's threads. Each thread gets a kind
// (its name as the system shows it, at most 15 bytes) and is counted while it
// runs, so a test or a report can list what runs. Short background work does
// not get a thread of its own: it goes to the task runner's workers
// (vfs/vfs_asyncJobs.h), which are started here too.

#include <QList>
#include <QString>

#include <functional>
#include <thread>
#include <utility>

namespace threads {

// The kinds of thread the program starts.
enum class Kind {
    TaskWorker,       // a worker of the background task runner
    JobWorker,        // runs the queued jobs one at a time
    FindWorker,       // runs the searches one at a time
    FindLookahead,    // lists folders ahead of a search's walk
    ChangeWatcher,    // one per panel
    PreviewDecoder,   // decodes the picture the preview pane shows
    ProgressSampler,  // one per running job that shows progress
    ChildKiller,      // ends a stopped command after its grace time
    ProgramReaper,    // waits for a program started for the user
};

// The system name of a kind ("ow-task", "ow-jobs", ...).
const char *name(Kind kind);

// Starts a thread of this kind running `body`. The thread is named (and,
// for work behind the window, given a lower processor priority than the
// GUI thread) before `body` runs, and counted until it returns.
std::thread start(Kind kind, std::function<void()> body);

// Threads of this kind running now.
int running(Kind kind);

// Every kind with the number of its threads running now (kinds with none
// left out).
QList<std::pair<QString, int>> census();

} // namespace threads
