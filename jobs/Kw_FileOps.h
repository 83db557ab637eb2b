#pragma once
// The file operations behind the action buttons of the file-system nodes,
// and opening a file and creating a folder for the panels. Each takes the
// selection and the destination from the panels, asks what must be asked
// and hands the plan of Kw_Plans to the job queue (or does its calls at
// once, recording them in the job list). None waits for its job or
// refreshes a panel: the panels see the result through change notification.

#include "jobs/Kw_Plans.h"
#include "vfs/vfs_env.h"

#include <QString>

class Fs;
namespace Kw_Config {
class Config;
}
namespace Kw_Job {
class JobManager;
}

namespace Kw_FileOps {

// The job queue and the settings the operations use, set by start-up once
// both exist; until then nothing is queued and each option has its default.
void use(Kw_Job::JobManager *jobs, const Kw_Config::Config *config);

// Carries out the operation of a button pressed on `node`.
void run(FileOp op, Fs &node);
void open(Fs &file);
void mkdir(Fs &folder, const QString &name);

// Copies, moves or links the selection's sources into its destination as
// the buttons do, after the questions they ask (drops and pastes). False
// when the user cancelled or there was nothing to do. A copy or a move asks
// and queues once the destination has been looked at, after the return.
bool transfer(FileOp op, const Kw_Plans::Selection &sel);

// Copies and moves whose destination is still being looked at, their
// question and job still to come.
int lookupsPending();

// Queues the plan's jobs and does its calls; no question is asked.
void carryOut(const Kw_Plans::Plan &plan, const Fs *firstSource = nullptr);

using Kw_Plans::renameInstruction;
using Kw_Plans::unzipArchiveArgument;

} // namespace Kw_FileOps
