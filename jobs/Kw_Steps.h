#pragma once
// Runs a job made of steps (Kw_Plans::Step) on the job worker: external
// commands one after another, with the built-in steps between them (a
// private stage folder, renaming finished entries into place as the user's
// answer says, checks before anything runs and of what was made after).
// Each step shows in the job's output; a failed step ends the job, a failed
// entry of a copy or a move lets the others go on and fails the job at its
// end; the stage folder is removed in every outcome, also when the job is
// stopped.

#include "jobs/Kw_Plans.h"
#include "util/jobcmd.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vfs_fs {
class Cmd;
}

namespace Kw_Steps {

// Asks the user what to do with the names that are in the way in `folder`
// (`total` entries go there); none for Cancel. Runs on the main thread.
using Question = std::function<std::optional<Kw_Plans::Conflict>(const QList<QByteArray> &taken, qsizetype total,
                                                                 const QByteArray &folder)>;
// The question a job asks when it meets names in the way and was told to
// ask (Unpack). Without one, nothing is asked and such names are skipped.
// Main thread.
void setQuestion(Question question);

class StepsCmd : public Kw_Job::Cmd
{
public:
    explicit StepsCmd(std::vector<Kw_Plans::Step> steps);
    ~StepsCmd() override;

    QString readline() override;
    int finish() override;
    void stop() override;
    std::optional<qint64> writtenBytes() const override;
    std::optional<qint64> doneEntries() const override;

private:
    enum class Outcome { Placed, Skipped, Failed, CrossDevice };

    // Runs built-in steps up to the next command and starts it; false when
    // the job has ended.
    bool advance();
    void runBuiltIn(const Kw_Plans::Step &step);
    void startCommand(const Kw_Plans::Command &command, int warningStatus);
    void endCommand();
    // The job fails and ends.
    void fail(const QString &message);
    // One entry fails; the job goes on and fails at its end.
    void failEntry(const QString &message);
    bool stopped() const;
    bool ensureStage(const QByteArray &folder);
    void removeStage();
    QByteArray resolve(const QByteArray &word) const;
    // Whether `path` lies inside this job's stage.
    bool inStage(const QByteArray &path) const;
    void say(const QString &line);

    void check(const Kw_Plans::Step &step);
    void transfer(const Kw_Plans::Step &step);
    void placeStaged(const Kw_Plans::Step &step);
    void place(const Kw_Plans::Step &step);
    void verify(const Kw_Plans::Step &step);
    // Puts `from` into `folder` as `name` by `policy`: a rename, never
    // over anything but what the rule replaces.
    Outcome placeEntry(const QByteArray &from, const QByteArray &folder, const QByteArray &name,
                       Kw_Plans::Conflict policy, Kw_Plans::Verb verb, QByteArray *placedAs = nullptr);
    // The entries of the folder `from` into the folder `to`, one by one by
    // the Replace rule; true when all went in (`from` is then removed).
    bool mergeInto(const QByteArray &from, const QByteArray &to, Kw_Plans::Verb verb);
    std::optional<Kw_Plans::Conflict> ask(const QList<QByteArray> &taken, qsizetype total, const QByteArray &folder);

    std::vector<Kw_Plans::Step> steps_;
    size_t next_ = 0;
    std::deque<QString> lines_;
    QByteArray stage_;
    int status_ = 0;
    bool entryFailed_ = false;
    bool ended_ = false;
    int warningStatus_ = 0;
    const Kw_Plans::Probe disk_;

    // A question the job waits to have answered on the main thread.
    struct Waiting
    {
        std::mutex mutex;  // guards the fields below
        std::condition_variable cv;
        std::optional<Kw_Plans::Conflict> answer;
        bool done = false;
        bool stopped = false;
    };

    // Guards running_, stopped_, waiting_ and the counts against stop()
    // and writtenBytes().
    mutable std::mutex mutex_;
    std::shared_ptr<Waiting> waiting_;
    std::unique_ptr<vfs_fs::Cmd> running_;
    bool stopped_ = false;
    // What the commands that ended wrote, each by its last count; unknown
    // once one of them could not be read.
    qint64 written_ = 0;
    bool writtenUnknown_ = false;
    // The entries the commands that ended named; none until one names them.
    std::optional<qint64> done_;
};

// The executer of a job made of steps.
Kw_Job::Executer executer(std::vector<Kw_Plans::Step> steps);

// Renames without replacing an entry that exists at `to`; false with errno
// EEXIST when one does.
bool renameNoReplace(const QByteArray &from, const QByteArray &to);

} // namespace Kw_Steps
