#pragma once
// Deleting into the trash and back out of it. With the setting "Move
// deleted entries to the trash" on, Delete moves the selection into the
// trash of its own file system (vfs_trash; on Windows the Recycle Bin) as a
// job of the queue, after the question Delete asks; Shift+Delete deletes
// for good as Delete does with the setting off. The entries of the trash
// view are restored to where they came from, asking once what to do with
// names that are taken there, or removed for good. Every job says in its
// output what it did with each entry.

#include "jobs/Kw_Plans.h"
#include "util/jobcmd.h"
#include "vfs/vfs_env.h"
#include "vfs/vfs_trash.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class Node;
namespace Kw_Config {
class Config;
}
namespace Kw_Job {
class JobManager;
}

namespace Kw_Trash {

// The job queue and the settings, set by start-up once both exist; until
// then nothing is queued and the setting counts as off.
void use(Kw_Job::JobManager *jobs, const Kw_Config::Config *config);

// The setting is on.
bool enabled();

// While one lives (Shift+Delete), Delete deletes for good whatever the
// setting says.
class ForGood
{
public:
    ForGood();
    ~ForGood();
    ForGood(const ForGood &) = delete;
    ForGood &operator=(const ForGood &) = delete;

private:
    bool was_;
};
bool forGood();

// The Delete button with the setting on: the panels' selection goes to
// the trash (main thread).
void trashSelection(Node &node);
// The buttons of a trashed entry: the panels' selection of trashed entries
// is restored or removed for good (main thread).
void run(TrashOp op, Node &node);

// The file operations, done at once by the caller's thread (the job
// worker). Each answers "" on success, else the reason, and leaves things
// as they were when it fails.
//
// Moves an entry into its trash: the info file first (under a free name),
// then the entry renamed into files/; nothing is ever copied.
QString moveToTrash(const QByteArray &fspath, vfs_trash::Item *trashed = nullptr);
// Puts a trashed entry at `target`, never replacing an entry there; the
// folders that lead to it are made when they are gone. Its info file goes.
QString restore(const vfs_trash::Item &item, const QByteArray &target);
// Removes a trashed entry and its info file for good, without following a
// link or crossing into another file system.
QString erase(const vfs_trash::Item &item);

// One trashed entry to put back: where it goes, and whether the entry
// there now is moved to the trash first.
struct Restore
{
    vfs_trash::Item item;
    QByteArray target;
    bool replace = false;
};
// The original places (or their folders) that are taken, on the disk or
// by an entry restored before in the same list.
QList<QByteArray> restoreConflicts(const std::vector<vfs_trash::Item> &items,
                                   const std::function<bool(const QByteArray &)> &exists);
// Where each entry goes, taken places handled as `answer` says (skipped
// entries are left out).
std::vector<Restore> planRestore(const std::vector<vfs_trash::Item> &items, Kw_Plans::Conflict answer,
                                 const std::function<bool(const QByteArray &)> &exists);

// What the jobs run.
Kw_Job::Executer trashExecuter(QList<QByteArray> paths);
// Windows: the shell's Recycle Bin (Windows paths).
Kw_Job::Executer recycleExecuter(QStringList paths);
// Decides where each entry goes when the job runs (taken places handled as
// `answer` says), then puts them back; a skipped entry is named.
Kw_Job::Executer restoreExecuter(std::vector<vfs_trash::Item> items, Kw_Plans::Conflict answer);
Kw_Job::Executer eraseExecuter(std::vector<vfs_trash::Item> items);

} // namespace Kw_Trash
