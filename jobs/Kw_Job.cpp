/*
 * Runs queued commands one after another on a single worker thread and shows their state in a tree
 * and a status window. A job is appended under the manager's lock and a token wakes the worker,
 * which starts the command, collects its output line by line and derives the outcome from its exit
 * status. Status text, output and the running job are shared between the threads under that lock,
 * while widgets are touched only on the main thread, reached through queued signals. Work that is
 * already finished gets a row of its own and never enters the queue. Quitting drops what is
 * waiting, stops the running command and waits for the worker to become idle.
 */
#include "jobs/Kw_Job.h"

#include "jobs/Kw_GuiJobstatus.h"
#include "util/dialogs.h"
#include "util/failure.h"
#include "util/threads.h"
#include "jobs/Kw_Progress.h"
#include "util/utils.h"

#include <QBrush>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMutexLocker>
#include <QProgressDialog>
#include <QTreeWidget>

#include <exception>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace Kw_Job {

namespace {

// These strings are both the state the code compares and the text the user sees, so a changed
// wording belongs here and nowhere else.
const QString Queued = u"Queued"_s;
const QString Running = u"Running"_s;
const QString Done = u"Done"_s;
const QString Failed = u"Failed"_s;
const QString Aborted = u"Aborted"_s;

// Cuts blanks and line ends from the end only: "ok \r\n" has 5 characters, n goes down to 2 and
// "ok" remains. Text of nothing but white space becomes empty.
void stripTrailingWhiteSpace(QString &text)
{
    qsizetype n = text.size();
    while (n > 0) {
        const char16_t c = text.at(n - 1).unicode();
        if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
            break;
        --n;
    }
    text.truncate(n);
}

} // namespace

EntryRow::EntryRow(Entry *entry)
    : QTreeWidgetItem(UserType)
    , kw_entry(entry)
{
}

Entry::Entry(const QString &cmd, JobManager *jobm)
    : cmd(cmd)
    , row(new EntryRow(this))
    , jobm(jobm)
{
    row->setText(1, cmd);
    // Inserted at index 0, so the newest entry is on top.
    jobm->jobsW->insertTopLevelItem(0, row);
    // Emitted on the worker thread, this is queued to the main thread.
    QObject::connect(&c, &Communicate::setStatus, jobm, [this] { setStatus2(); });
    QObject::connect(&c, &Communicate::progress, jobm, [this] { showProgress(); });
}

Entry::~Entry()
{
    // The row can outlive its entry; mouseButtonPressed() ignores a row whose pointer is null.
    row->kw_entry = nullptr;
}

// Stores a new state and announces it; with empty text it only announces the state already stored.
// It takes the lock itself when given text, so a caller must not hold it.
void Entry::setStatus(const QString &text)
{
    if (!text.isEmpty()) {
        QMutexLocker locker(&jobm->lock);
        statusString = text;
    }
    // On the main thread the slot runs inside this emit and takes the lock, which is not
    // recursive. The lock must therefore be free here, even for a call without text.
    Q_EMIT c.setStatus();
}

void Entry::setStatus2()
{
    // Cleared before the output is copied: a line added after the copy then finds the flag down
    // and sends another update. Cleared afterwards, that line could stay unseen until the next
    // one.
    updatePending_.store(false);
    QString status;
    QString shown;
    QString out;
    {
        // The texts are copied under the lock and the widgets filled after it is released, so the
        // worker is not held up by painting.
        QMutexLocker locker(&jobm->lock);
        status = statusString;
        shown = shownStatus(status);
        out = output;
    }

    row->setText(0, time2str(timenow()));
    row->setText(2, shown);
    if (status == Failed) {
        row->setBackground(2, QBrush(Qt::red));
        row->setForeground(2, QBrush(Qt::white));
    }

    if (!jobm->jobStatusWindowActive || jobm->jobStatusWindowJob != this)
        return;
    Ui_Jobstatus &ui = jobm->jobstatusW->ui;
    ui.output->clear();
    // A command that succeeded silently shows OK instead of an empty space; a failed or running
    // one stays empty.
    const QString shownOutput = out.isEmpty() && status == Done ? u"OK"_s : out;
    ui.output->setPlainText(u"Command:\n"_s + cmd + u"\n\nOutput from command: \n"_s + shownOutput);
    ui.status->setText(u"Status: "_s + shown);
    ui.start->setEnabled(status == Queued);
    ui.stop->setEnabled(status == Queued || status == Running);
}

void Entry::showProgress()
{
    progressPending_.store(false);
    QString shown;
    {
        QMutexLocker locker(&jobm->lock);
        // The outcome's own update shows it; a late tick must not hide it.
        if (statusString != Running)
            return;
        shown = shownStatus(statusString);
    }
    row->setText(2, shown);
    if (jobm->jobStatusWindowActive && jobm->jobStatusWindowJob == this)
        jobm->jobstatusW->ui.status->setText(u"Status: "_s + shown);
}

// Called with the manager's lock held, so an override must not take it again.
QString Entry::shownStatus(const QString &status) const
{
    return status;
}

Job::Job(const QString &cmd, JobManager *jobm, Executer executer, Args args)
    : Entry(cmd, jobm)
    , args(std::move(args))
    , executer(std::move(executer))
{
}

Job::~Job() = default;

QString Job::shownStatus(const QString &status) const
{
    // The progress object is handed to the job under the same lock, so it is either not there yet
    // or complete.
    if (status == Running && progress)
        return progress->statusText(status);
    return status;
}

JobDone::JobDone(const QString &cmd, JobManager *jobm, const QString &error)
    : Entry(cmd, jobm)
{
    output = error;
}

void JobManager::TokenQueue::put()
{
    {
        std::lock_guard<std::mutex> locker(mutex_);
        ++tokens_;
    }
    cv_.notify_one();
}

// Blocks until there is a token or the queue is closed. Closing wins over tokens still left, so
// the worker ends without working them off.
bool JobManager::TokenQueue::take()
{
    std::unique_lock<std::mutex> locker(mutex_);
    // The condition is tested before waiting too, so a token put while the worker was busy is not
    // lost.
    cv_.wait(locker, [this] { return tokens_ > 0 || closed_; });
    if (closed_)
        return false;
    --tokens_;
    return true;
}

void JobManager::TokenQueue::close()
{
    {
        std::lock_guard<std::mutex> locker(mutex_);
        closed_ = true;
    }
    cv_.notify_all();
}

JobManager::JobManager(QTreeWidget *jobsW, Kw_Gui::Jobstatus *jobstatusW, QObject *parent)
    : QObject(parent)
    , jobsW(jobsW)
    , jobstatusW(jobstatusW)
{
    jobsW->setColumnCount(3);
    jobsW->setHeaderLabels({u"Time"_s, u"Command"_s, u"Status"_s});
    jobsW->header()->hide();
    jobsW->header()->setStretchLastSection(false);
    jobsW->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    jobsW->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    jobsW->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);

    connect(jobsW, &QTreeWidget::itemPressed, this, [this](QTreeWidgetItem *row) { mouseButtonPressed(row); });
    connect(jobstatusW->ui.close, &QPushButton::clicked, this, &JobManager::closeClicked);
    connect(jobstatusW->ui.stop, &QPushButton::clicked, this, &JobManager::stopClicked);

    jobstatusW->ui.start->hide();

    // Started last, when the columns and buttons are set up.
    worker_ = threads::start(threads::Kind::JobWorker, [this] { failure::guarded(u"Job worker"_s, [this] { jobTask(); }); });
}

JobManager::~JobManager()
{
    // Set before the queue is closed, so that the worker, once its command has ended, leaves its
    // inner loop instead of taking the next job. Without the stop below, the join would last as
    // long as the command does.
    quitting_.store(true);
    {
        QMutexLocker locker(&lock);
        if (runningJob)
            runningJob->runCmd->stop();
    }
    q.close();
    if (worker_.joinable())
        worker_.join();
}

// The executer is not called here but later on the worker. The measured arguments, if there are
// some, replace the job's own when its work is counted.
void JobManager::addJob(const Executer &executer, const Args &args, const QString &cmd, QList<Args> measured)
{
    auto job = std::make_shared<Job>(cmd, this, executer, args);
    job->measured = std::move(measured);
    queue(job);
}

void JobManager::addJob(const Executer &executer, const Args &args, const QString &cmd,
                        const Kw_Progress::Measure &measure)
{
    auto job = std::make_shared<Job>(cmd, this, executer, args);
    job->measure = std::make_shared<const Kw_Progress::Measure>(measure);
    queue(job);
}

void JobManager::queue(const std::shared_ptr<Job> &job)
{
    // Set before the job is appended: the worker may take it at once, and a late Queued would
    // overwrite its Running.
    job->setStatus(Queued);
    {
        QMutexLocker locker(&lock);
        jobs.append(job);
    }
    // Put after the append, since a worker woken earlier could find no job and use up the token.
    q.put();
}

// Must run on the main thread, as creating an entry inserts a tree row. An empty error means Done;
// any other text becomes the output of a Failed entry.
void JobManager::addJobDone(const QString &cmd, const QString &error)
{
    auto entry = std::make_unique<JobDone>(cmd, this, error);
    entry->setStatus(error.isEmpty() ? Done : Failed);
    doneEntries_.push_back(std::move(entry));
}

qsizetype JobManager::pendingJobs()
{
    QMutexLocker locker(&lock);
    qsizetype n = 0;
    for (const std::shared_ptr<Job> &job : std::as_const(jobs)) {
        // A stopped job already reads Aborted while its command is still ending; comparing with
        // runningJob keeps it counted until then.
        if (job == runningJob || job->statusString == Queued || job->statusString == Running)
            ++n;
    }
    return n;
}

bool JobManager::confirmQuit()
{
    const qsizetype pending = pendingJobs();
    if (pending == 0)
        return true;
    if (!dialogs::yesNo(u"Quit"_s,
                        pending == 1 ? u"1 job is still queued or running. Stop it and quit?"_s
                                     : u"%1 jobs are still queued or running. Stop them and quit?"_s.arg(pending)))
        return false;

    stopForQuit();
    return true;
}

void JobManager::stopForQuit()
{
    QList<std::shared_ptr<Job>> dropped;
    {
        QMutexLocker locker(&lock);
        // The worker takes no further job from here on, and a command that
        // is just starting is stopped as soon as it has started.
        quitting_.store(true);
        for (const std::shared_ptr<Job> &job : std::as_const(jobs)) {
            // Processed jobs are running, finished or already stopped and keep their state; the
            // rest were never started and become Aborted.
            if (job->processed)
                continue;
            job->processed = true;
            job->statusString = Aborted;
            dropped.append(job);
        }
        if (runningJob)
            runningJob->runCmd->stop();
    }
    // Announced after unlocking, because each update takes the lock again on this thread.
    for (const std::shared_ptr<Job> &job : std::as_const(dropped))
        job->setStatus();
    waitUntilIdle();
}

void JobManager::waitUntilIdle()
{
    // Nothing the program started may outlive it unnoticed: the stopped job
    // ends and removes its stage, however long that takes. The window keeps
    // painting meanwhile (no input reaches it), and after a moment a note
    // says what the program is waiting for.
    QElapsedTimer waited;
    waited.start();
    std::unique_ptr<QProgressDialog> note;
    QMutexLocker locker(&lock);
    while (busy_) {
        // Waiting releases the lock, so the worker can finish. A wake-up leads back to the busy_
        // test; only a timeout of 50 ms goes on to the painting below.
        if (idle_.wait(&lock, QDeadlineTimer(50)))
            continue;
        const QString cmd = runningJob ? runningJob->cmd : QString();
        // Released before events are handled, since queued status updates run there and take the
        // lock.
        locker.unlock();
        if (!note && waited.elapsed() >= QuitNoteAfterMs && QCoreApplication::instance()) {
            note = std::make_unique<QProgressDialog>(
                u"Stopping the running job and removing what it left unfinished:\n%1"_s.arg(cmd), QString(), 0, 0,
                jobsW->window());
            note->setWindowTitle(u"Quit"_s);
            note->setWindowModality(Qt::ApplicationModal);
            note->setMinimumDuration(0);
            note->show();
        }
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        locker.relock();
    }
}

void JobManager::closeClicked()
{
    // Only the window goes away; the job carries on, and updates no longer fill the window.
    jobStatusWindowActive = false;
    jobstatusW->hide();
}

void JobManager::stopClicked()
{
    // The entry may be one that was recorded as finished, which has no command to stop.
    auto *job = dynamic_cast<Job *>(jobStatusWindowJob);
    if (!job)
        return;
    {
        QMutexLocker locker(&lock);
        // The button may have been pressed just as the job ended; a finished
        // job keeps its real outcome.
        if (job->statusString != Queued && job->statusString != Running)
            return;
        // For a job still waiting, this makes the worker pass over it, so it never starts.
        job->processed = true;
        job->statusString = Aborted;
    }
    // Shown before the command is stopped, so the worker cannot replace it
    // with the outcome before the user has seen it.
    job->setStatus();
    // The lock was given up for the update, so the job may have ended meanwhile. It is stopped
    // only if it is still the running one; one that is just starting is caught by the check in
    // runJob().
    QMutexLocker locker(&lock);
    if (runningJob.get() == job)
        job->runCmd->stop();
}

void JobManager::mouseButtonPressed(QTreeWidgetItem *row)
{
    auto *entryRow = dynamic_cast<EntryRow *>(row);
    if (!entryRow || !entryRow->kw_entry)
        return;
    jobStatusWindowActive = true;
    jobStatusWindowJob = entryRow->kw_entry;
    // Without text this changes no state; it fills the window with this entry before it is shown.
    jobStatusWindowJob->setStatus();
    jobstatusW->show();
}

void JobManager::jobTask()
{
    // One token may cover several jobs: if three are queued during a run, the inner loop does all
    // three, and their leftover tokens each find the list exhausted and return to waiting.
    while (q.take()) {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                QMutexLocker locker(&lock);
                if (quitting_.load() || jobIndex >= jobs.size())
                    break;
                job = jobs.at(jobIndex);
                if (job->processed) {
                    ++jobIndex;
                    continue;
                }
                // Taken and marked Running in one step, so a Stop in between
                // cannot be overwritten.
                job->processed = true;
                job->statusString = Running;
                busy_ = true;
            }
            job->setStatus();
            runJob(job);
            {
                QMutexLocker locker(&lock);
                busy_ = false;
            }
            idle_.wakeAll();
            ++jobIndex;
        }
    }
}

// Runs one job to its end on the worker. It ends early as Failed when counting is interrupted or
// the command reports an error on creation; otherwise the exit status decides.
void JobManager::runJob(const std::shared_ptr<Job> &job)
{
    // What the job will do is counted before its tool starts, so the
    // tool's own work does not skew the count.
    std::unique_ptr<Kw_Progress::Progress> progress =
        job->measure ? Kw_Progress::Progress::forMeasure(*job->measure)
                     : Kw_Progress::Progress::forJob(job->measured.isEmpty() ? QList<Args>{job->args} : job->measured);
    if (progress) {
        // The callback lets a long count be given up when Stop is pressed or the program quits.
        const bool counted = progress->prepare([this, &job] {
            QMutexLocker locker(&lock);
            return job->statusString == Aborted || quitting_.load();
        });
        if (!counted) {
            {
                QMutexLocker locker(&lock);
                job->output += u"Stopped before the command started."_s;
                job->statusString = Failed;
            }
            job->setStatus();
            return;
        }
    }

    std::unique_ptr<Cmd> made = job->executer(job->args);
    Cmd *cmd = made.get();
    if (!cmd->error.isNull()) {
        {
            QMutexLocker locker(&lock);
            job->output += cmd->error;
            job->statusString = Failed;
            job->runCmd = std::move(made);
        }
        job->setStatus();
        return;
    }

    Kw_Progress::Progress *sampling = progress.get();
    {
        QMutexLocker locker(&lock);
        job->runCmd = std::move(made);
        job->progress = std::move(progress);
        // From here on Stop and quitting can reach the command. A stop that came earlier found no
        // running job to act on, hence the check below under the same lock.
        runningJob = job;
        // Stop pressed while the command was being started.
        if (job->statusString == Aborted || quitting_.load())
            cmd->stop();
    }
    Entry *entry = job.get();
    if (sampling) {
        // The command outlives the sampling: it is stopped below, before the
        // command is let go.
        sampling->readWrittenFrom([cmd] { return cmd->writtenBytes(); });
        sampling->readDoneFrom([cmd] { return cmd->doneEntries(); });
        sampling->start([entry] {
            // At most one progress signal is under way; showProgress() clears the flag, so a slow
            // window is not flooded with ticks.
            if (!entry->progressPending_.exchange(true))
                Q_EMIT entry->c.progress();
        });
    }
    for (;;) {
        const QString line = cmd->readline();
        // An empty string is taken as the end of the output.
        if (line.isEmpty())
            break;
        if (sampling)
            sampling->line(line);
        {
            QMutexLocker locker(&lock);
            job->output += line;
        }
        // Many lines may arrive before the main thread gets to the update; they share one signal,
        // which shows all output so far.
        if (!job->updatePending_.exchange(true))
            Q_EMIT job->c.setStatus();
    }
    // Sampling ends with the output: the tool has done its work.
    if (sampling)
        sampling->stop();
    const int status = cmd->finish();
    {
        QMutexLocker locker(&lock);
        // Cleared together with setting the outcome, so a Stop sees either a running command or a
        // finished job, never a mix.
        runningJob.reset();
        stripTrailingWhiteSpace(job->output);
        job->statusString = status != 0 ? Failed : Done;
    }
    job->setStatus();
}

} // namespace Kw_Job
