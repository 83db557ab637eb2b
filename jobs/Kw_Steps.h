#pragma once
// Runs a job made of steps (Kw_Plans::Step) on the job worker: external
// commands one after another, with the small built-in steps between them
// (a private stage folder, moving its entries into place without replacing
// anything, a check of the archive). Each step shows in the job's output; a
// failed step ends the job; the stage folder is removed in every outcome,
// also when the job is stopped.

#include "jobs/Kw_Plans.h"
#include "util/jobcmd.h"

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace vfs_fs {
class Cmd;
}

namespace Kw_Steps {

class StepsCmd : public Kw_Job::Cmd
{
public:
    explicit StepsCmd(std::vector<Kw_Plans::Step> steps);
    ~StepsCmd() override;

    QString readline() override;
    int finish() override;
    void stop() override;
    std::optional<qint64> writtenBytes() const override;

private:
    // Runs built-in steps up to the next command and starts it; false when
    // the job has ended.
    bool advance();
    bool runBuiltIn(const Kw_Plans::Step &step);
    void startCommand(const Kw_Plans::Command &command);
    Kw_Plans::Command stillFree(const Kw_Plans::Step &step);
    void place(const Kw_Plans::Step &step);
    void endCommand();
    void fail(const QString &message);
    void removeStage();
    QByteArray resolve(const QByteArray &word) const;
    void say(const QString &line);

    std::vector<Kw_Plans::Step> steps_;
    size_t next_ = 0;
    std::deque<QString> lines_;
    QByteArray stage_;
    int status_ = 0;
    bool ended_ = false;

    // Guards running_, stopped_ and the counts against stop() and
    // writtenBytes().
    mutable std::mutex mutex_;
    std::unique_ptr<vfs_fs::Cmd> running_;
    bool stopped_ = false;
    // What the commands that ended wrote, each by its last count; unknown
    // once one of them could not be read.
    qint64 written_ = 0;
    bool writtenUnknown_ = false;
};

// The executer of a job made of steps.
Kw_Job::Executer executer(std::vector<Kw_Plans::Step> steps);

// Renames without replacing an entry that exists at `to`; false with errno
// EEXIST when one does.
bool renameNoReplace(const QByteArray &from, const QByteArray &to);

} // namespace Kw_Steps
