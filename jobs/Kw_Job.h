#pragma once

// The job queue: every file operation becomes a row of the job list. Queued
// jobs run one at a time, in the order queued, on one worker thread that
// lives as long as the program; operations that finish at once are recorded
// as rows that are already Done or Failed. The job status window shows one
// entry's command, output and state and can stop it.

#include "util/jobcmd.h"

namespace Kw_Progress {
struct Measure;
}

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTreeWidgetItem>
#include <QWaitCondition>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QTreeWidget;

namespace Kw_Gui {
class Jobstatus;
}

namespace Kw_Progress {
class Progress;
}

namespace Kw_Job {

class JobManager;

// Carries an entry's state changes to the main thread.
class Communicate : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void setStatus();
    // A running job has got further; only its state text changes.
    void progress();
};

class Entry;

// A row of the job list; refers back to its entry.
class EntryRow : public QTreeWidgetItem
{
public:
    explicit EntryRow(Entry *entry);

    Entry *kw_entry;
};

class Entry
{
public:
    Entry(const QString &cmd, JobManager *jobm);
    virtual ~Entry();

    // Sets the state when text is not empty; always has the display updated
    // (at once on the main thread, queued from the worker).
    void setStatus(const QString &text = QString());
    // The display update; main thread only.
    void setStatus2();
    // Shows a running job's progress in its Status cell and, when the job
    // status window shows it, in the window's status line; main thread only.
    void showProgress();

    const QString cmd;
    // Guarded by the job queue's lock.
    QString statusString;
    QString output;

    EntryRow *row;
    JobManager *const jobm;
    Communicate c;

protected:
    // The text shown for `status`; called with the job queue's lock held.
    virtual QString shownStatus(const QString &status) const;

private:
    friend class JobManager;
    std::atomic<bool> progressPending_{false};
    // An output-line update is waiting for the main thread; further lines
    // need no update of their own until it has run.
    std::atomic<bool> updatePending_{false};
};

class Job : public Entry
{
public:
    Job(const QString &cmd, JobManager *jobm, Executer executer, Args args);
    ~Job() override;

    const Args args;
    // What the job's progress follows as its plan tells it; else it is read
    // from `measured` (commands in the order they run), else from `args`.
    std::shared_ptr<const Kw_Progress::Measure> measure;
    QList<Args> measured;
    const Executer executer;
    // Guarded by the job queue's lock.
    bool processed = false;
    std::unique_ptr<Cmd> runCmd;
    // Set once before the command starts, kept after it ended.
    std::unique_ptr<Kw_Progress::Progress> progress;

protected:
    QString shownStatus(const QString &status) const override;
};

// An operation done at once; the error text, when given, is its output.
class JobDone : public Entry
{
public:
    JobDone(const QString &cmd, JobManager *jobm, const QString &error);
};

class JobManager : public QObject
{
    Q_OBJECT
public:
    JobManager(QTreeWidget *jobsW, Kw_Gui::Jobstatus *jobstatusW, QObject *parent = nullptr);
    // The application keeps its queue until the process ends. Tearing one
    // down (tests) stops the running command and waits for the worker.
    ~JobManager() override;

    void addJob(const Executer &executer, const Args &args, const QString &cmd,
                QList<Args> measured = {});
    // A job of a plan, whose progress follows what the plan says.
    void addJob(const Executer &executer, const Args &args, const QString &cmd, const Kw_Progress::Measure &measure);
    void addJobDone(const QString &cmd, const QString &error = QString());

    // Jobs still queued or running (a stopped one counts until its command
    // has ended).
    qsizetype pendingJobs();
    // The program is quitting: the queue takes no more work, and nothing
    // more is to be asked for it.
    bool quitting() const { return quitting_.load(); }
    // Asked before the main window closes: with jobs pending, asks whether
    // to stop them and quit; on yes stops them as stopForQuit does. Answers
    // whether to close.
    bool confirmQuit();
    // The queue ends for good: queued jobs are dropped, the running command
    // is stopped as Stop Job does, and this waits (the event loop going on,
    // a note shown after a moment) until the job has ended and removed its
    // stage; no further job starts. At once when nothing runs.
    void stopForQuit();

    void closeClicked();
    void stopClicked();
    void mouseButtonPressed(QTreeWidgetItem *row);

    // The worker loop; runs on the worker thread.
    void jobTask();

    QTreeWidget *const jobsW;
    Kw_Gui::Jobstatus *const jobstatusW;

    // Guards `jobs`, each job's `processed`, `runCmd`, `output` and
    // `statusString`, and `runningJob`.
    QMutex lock;
    QList<std::shared_ptr<Job>> jobs;
    std::shared_ptr<Job> runningJob;

    // Main thread only.
    bool jobStatusWindowActive = false;
    Entry *jobStatusWindowJob = nullptr;

private:
    // Wake-up tokens for the worker, one per queued job.
    class TokenQueue
    {
    public:
        void put();
        // False once the queue is closed.
        bool take();
        void close();

    private:
        std::mutex mutex_;
        std::condition_variable cv_;
        qsizetype tokens_ = 0;
        bool closed_ = false;
    };

    // Puts a job made by addJob at the end of the queue.
    void queue(const std::shared_ptr<Job> &job);
    void runJob(const std::shared_ptr<Job> &job);

    void waitUntilIdle();

    // How long quitting waits for the stopped job before it says so.
    static constexpr int QuitNoteAfterMs = 500;

    TokenQueue q;
    // The worker is between taking a job and recording its outcome; guarded
    // by `lock`, and `idle_` is woken when it is cleared.
    bool busy_ = false;
    QWaitCondition idle_;
    qsizetype jobIndex = 0;  // worker thread only
    // Every entry ever made, so rows can refer to them; main thread only.
    std::vector<std::unique_ptr<Entry>> doneEntries_;
    std::atomic<bool> quitting_{false};
    std::thread worker_;
};

} // namespace Kw_Job
