// The job queue with real tools: order, states and their display, the job
// status window, stopping queued and running jobs, and the crash path of
// the worker.

#include "app/Kw.h"
#include "app/Kw_Gui.h"
#include "app/Kw_Hosts.h"
#include "app/Kw_Ostrel.h"
#include "jobs/Kw_Job.h"
#include "testutil/detached.h"
#include "vfs/vfs_cmd.h"
#include "vfs/vfs_fs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <stdexcept>

using namespace Qt::StringLiterals;
using Kw_Job::Args;
using Kw_Job::JobManager;

namespace {

// Sits between the command and its output in every expected window text. For a job shown as "$ x"
// that ran without output, the window reads "Command:\n$ x\n\nOutput from command: \nOK".
const QString Heading = u"\n\nOutput from command: \n"_s;

// A job list, a job status window and a queue over them; records every
// command the worker starts.
struct Queue
{
    QTreeWidget jobsW;
    Kw_Gui::Jobstatus window;
    std::unique_ptr<JobManager> jm;
    // Guards started, which the worker appends to through the executer while the test reads it
    // from the main thread.
    QMutex startedLock;
    QList<QList<QByteArray>> started;

    Queue() { jm = std::make_unique<JobManager>(&jobsW, &window); }
    // Resets the manager by hand because members go in reverse order of declaration: started and
    // startedLock would otherwise be destroyed before jm, although the executer it was given still
    // uses both.
    ~Queue() { jm.reset(); }

    Kw_Job::Executer executer()
    {
        // The lambda keeps a pointer to this Queue, so the Queue must not move or end while jobs
        // can still start. The lock covers just the append and is released before the command
        // object is built.
        return [this](const Args &args) {
            {
                QMutexLocker locker(&startedLock);
                started.append(args.words);
            }
            return std::make_unique<vfs_fs::Cmd>(args);
        };
    }

    // Queues a shell script; answers its row.
    QTreeWidgetItem *add(const QByteArray &script, const QString &cmd, const QByteArray &workdir = {})
    {
        jm->addJob(executer(), {{"/bin/sh", "-c", script}, workdir}, cmd);
        // New rows are put at the top, so row 0 is this job only until the next one is added;
        // callers keep the pointer instead of an index.
        return jobsW.topLevelItem(0);
    }

    QList<QList<QByteArray>> startedCommands()
    {
        // Returns a copy made under the lock, so the caller can look through it while the worker
        // goes on adding.
        QMutexLocker locker(&startedLock);
        return started;
    }

    QString shown() const { return window.ui.output->toPlainText(); }
};

QString status(QTreeWidgetItem *row)
{
    return row->text(2);
}

} // namespace

// Each test builds its own Queue, so no rows or jobs carry over. Results from the worker show up
// in the rows while the event loop runs, which is why tests wait with the QTRY macros and use
// plain QCOMPARE only for what must hold at once.
class TestJobQueue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listAndWindowSetUp();
    void pressingRowOpensWindow();
    void threeJobsRunInOrder();
    void finishedJobInWindow_data();
    void finishedJobInWindow();
    void missingProgramFailsRed();
    void addJobDone_data();
    void addJobDone();
    void stoppedWhileQueuedNeverStarts();
    void stoppedWhileRunningAbortedThenFailed();
    void stopIgnoringToolEndsLaterWindowResponsive();
    void stopAsJobEndsKeepsOutcome();
    void detachedGrandchildDoesNotStallQueue();
    void windowFollowsOutput();
    void manyLinesAllShown();
    void workerFailureCrashes();
};

void TestJobQueue::listAndWindowSetUp()
{
    Queue q;
    QCOMPARE(q.jobsW.columnCount(), 3);
    QTreeWidgetItem *header = q.jobsW.headerItem();
    QCOMPARE(header->text(0), u"Time"_s);
    QCOMPARE(header->text(1), u"Command"_s);
    QCOMPARE(header->text(2), u"Status"_s);
    QVERIFY(q.jobsW.header()->isHidden());
    QVERIFY(!q.jobsW.header()->stretchLastSection());
    QCOMPARE(q.jobsW.header()->sectionResizeMode(0), QHeaderView::ResizeToContents);
    QCOMPARE(q.jobsW.header()->sectionResizeMode(1), QHeaderView::Stretch);
    QCOMPARE(q.jobsW.header()->sectionResizeMode(2), QHeaderView::ResizeToContents);
    // isHidden() asks about the button itself. isVisible() would be false here in any case,
    // because the window has not been shown yet.
    QVERIFY(q.window.ui.start->isHidden());
    QVERIFY(!q.jm->jobStatusWindowActive);
    QCOMPARE(q.jm->jobStatusWindowJob, nullptr);
}

void TestJobQueue::pressingRowOpensWindow()
{
    Queue q;
    q.jm->addJobDone(u"$ open: /tmp/a.txt"_s);
    q.jobsW.show();
    // The list has to be on screen first, so that the row has a real rectangle and the press
    // reaches it.
    QVERIFY(QTest::qWaitForWindowExposed(&q.jobsW));
    QTreeWidgetItem *row = q.jobsW.topLevelItem(0);
    // A press without a release is enough to open the window. visualItemRect() answers in viewport
    // coordinates, so the event goes to the viewport and not to the tree widget.
    QTest::mousePress(q.jobsW.viewport(), Qt::LeftButton, {}, q.jobsW.visualItemRect(row).center());
    QTRY_VERIFY(q.window.isVisible());
    QVERIFY(q.jm->jobStatusWindowActive);
    QCOMPARE(q.shown(), u"Command:\n$ open: /tmp/a.txt"_s + Heading + u"OK"_s);
    QVERIFY(q.window.ui.start->isHidden());

    q.window.ui.close->click();
    QVERIFY(!q.window.isVisible());
    QVERIFY(!q.jm->jobStatusWindowActive);
}

void TestJobQueue::threeJobsRunInOrder()
{
    Queue q;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // All three scripts share one work folder, and so the same "busy" and "order". The sleep keeps
    // "busy" in place long enough for a second job running at the same time to hit it, and its
    // "overlap" line would then spoil the final comparison.
    const QByteArray wd = QFile::encodeName(dir.path());
    // "mkdir busy" fails while another job holds it: jobs must not overlap.
    const QByteArray body = "mkdir busy || echo overlap >> order; sleep 0.2; echo %1 >> order; rmdir busy";
    // replace() changes the array it is called on, so each script starts from a fresh copy of
    // body.
    QTreeWidgetItem *first = q.add(QByteArray(body).replace("%1", "1"), u"$ job 1"_s, wd);
    QTreeWidgetItem *second = q.add(QByteArray(body).replace("%1", "2"), u"$ job 2"_s, wd);
    QTreeWidgetItem *third = q.add(QByteArray(body).replace("%1", "3"), u"$ job 3"_s, wd);

    // Newest first.
    QCOMPARE(q.jobsW.topLevelItemCount(), 3);
    QCOMPARE(q.jobsW.topLevelItem(0)->text(1), u"$ job 3"_s);
    QCOMPARE(q.jobsW.topLevelItem(1)->text(1), u"$ job 2"_s);
    QCOMPARE(q.jobsW.topLevelItem(2)->text(1), u"$ job 1"_s);

    // Only the last job is waited for. The other two are then compared without waiting, so a third
    // job that finishes ahead of them fails the test.
    QTRY_COMPARE_WITH_TIMEOUT(status(third), u"Done"_s, 20000);
    QCOMPARE(status(first), u"Done"_s);
    QCOMPARE(status(second), u"Done"_s);
    QVERIFY(!first->text(0).isEmpty());

    QFile order(dir.filePath(u"order"_s));
    QVERIFY(order.open(QIODevice::ReadOnly));
    QCOMPARE(order.readAll(), QByteArray("1\n2\n3\n"));
}

void TestJobQueue::finishedJobInWindow_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("output");

    QTest::newRow("done-without-output-says-ok") << QByteArray("true") << u"Done"_s << u"OK"_s;
    QTest::newRow("failed-without-output-says-nothing") << QByteArray("exit 1") << u"Failed"_s << QString();
    QTest::newRow("failed-with-output") << QByteArray("echo bad >&2; exit 2") << u"Failed"_s << u"bad"_s;
    // Only the end is stripped: the blank line in the middle and the indentation before "b" stay,
    // while the blank, the tab and the newlines after it go.
    QTest::newRow("trailing-white-space-stripped")
        << QByteArray("printf 'a\\n\\n  b \\t\\n\\n\\n'") << u"Done"_s << u"a\n\n  b"_s;
    QTest::newRow("white-space-only-output-is-ok") << QByteArray("printf ' \\n\\t\\n'") << u"Done"_s << u"OK"_s;
    // A CR followed by LF counts as one line break, so no empty line appears between "x" and "y".
    QTest::newRow("crlf-lines") << QByteArray("printf 'x\\r\\ny\\r\\n'") << u"Done"_s << u"x\ny"_s;
    // The doubled percent signs are for the shell's printf, which prints "10%", "50%" and "100%".
    // A CR on its own also ends a line, so each progress step stays visible on a line of its own.
    QTest::newRow("cr-progress") << QByteArray("printf '10%%\\r50%%\\r100%%\\n'") << u"Done"_s << u"10%\n50%\n100%"_s;
    QTest::newRow("stderr-in-order") << QByteArray("echo o1; echo e1 >&2; echo o2; echo e2 >&2")
                                     << u"Done"_s << u"o1\ne1\no2\ne2"_s;
    // With nothing on standard input, read fails at once and the else branch prints "eof". A tool
    // that asks a question therefore cannot hold up the queue by waiting for an answer.
    QTest::newRow("stdin-is-empty") << QByteArray("if read a; then echo got; else echo eof; fi")
                                    << u"Done"_s << u"eof"_s;
}

void TestJobQueue::finishedJobInWindow()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, state);
    QFETCH(QString, output);

    Queue q;
    const QString cmd = u"$ in /tmp: run it"_s;
    QTreeWidgetItem *row = q.add(script, cmd);
    // Waits for either end state and compares afterwards, so a wrong outcome is reported with its
    // actual text instead of as a timeout.
    QTRY_VERIFY_WITH_TIMEOUT(status(row) == u"Done"_s || status(row) == u"Failed"_s, 10000);
    QCOMPARE(status(row), state);
    const bool red = state == u"Failed"_s;
    // Compares two truth values, so a job that is Done is also checked for not being red, and on
    // the next line for not having white text.
    QCOMPARE(row->background(2).color() == QColor(Qt::red), red);
    QCOMPARE(row->foreground(2).color() == QColor(Qt::white), red);

    q.jm->mouseButtonPressed(row);
    QVERIFY(q.window.isVisible());
    QCOMPARE(q.shown(), u"Command:\n"_s + cmd + Heading + output);
    QCOMPARE(q.window.ui.status->text(), u"Status: "_s + state);
    QVERIFY(!q.window.ui.stop->isEnabled());
    QVERIFY(!q.window.ui.start->isEnabled());
    QVERIFY(q.window.ui.start->isHidden());
}

void TestJobQueue::missingProgramFailsRed()
{
    Queue q;
    q.jm->addJob(q.executer(), {{"ow-no-such-tool", "-v", "a b"}, {}}, u"$ in /x: copy a b to /y"_s);
    QTreeWidgetItem *row = q.jobsW.topLevelItem(0);
    QTRY_COMPARE_WITH_TIMEOUT(status(row), u"Failed"_s, 10000);
    QCOMPARE(row->background(2).color(), QColor(Qt::red));
    QCOMPARE(row->foreground(2).color(), QColor(Qt::white));

    q.jm->mouseButtonPressed(row);
    // The words are joined with single blanks and no quoting, so the one argument "a b" looks like
    // two. The error text comes from the system for ENOENT, which keeps the expectation
    // independent of the language in use.
    const QString message = u"Command failed: \"ow-no-such-tool -v a b\"\n"
                            "Error code: %1 (%2)\n"
                            "This usually means that the executable program ow-no-such-tool "
                            "could not be found to run the command."_s.arg(ENOENT)
                                .arg(qt_error_string(ENOENT));
    QCOMPARE(q.shown(), u"Command:\n$ in /x: copy a b to /y"_s + Heading + message);
    QCOMPARE(q.window.ui.status->text(), u"Status: Failed"_s);

    // The next job still runs.
    QTreeWidgetItem *next = q.add("true", u"$ next"_s);
    QTRY_COMPARE_WITH_TIMEOUT(status(next), u"Done"_s, 10000);
}

void TestJobQueue::addJobDone_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("output");
    QTest::newRow("no-error") << QString() << u"Done"_s << u"OK"_s;
    // An error that is empty but not null must count as no error, just like the null string in the
    // row above.
    QTest::newRow("empty-error") << u""_s << u"Done"_s << u"OK"_s;
    QTest::newRow("error") << u"Could not open it"_s << u"Failed"_s << u"Could not open it"_s;
}

void TestJobQueue::addJobDone()
{
    QFETCH(QString, error);
    QFETCH(QString, state);
    QFETCH(QString, output);

    Queue q;
    q.jm->addJobDone(u"$ open: /a"_s, error);
    QTreeWidgetItem *row = q.jobsW.topLevelItem(0);
    QCOMPARE(status(row), state);
    QVERIFY(!row->text(0).isEmpty());
    QCOMPARE(row->background(2).color() == QColor(Qt::red), state == u"Failed"_s);
    // A job added as done gets a row but no entry in jobs, so nothing is left for the worker to
    // pick up. Its state is set within the call, hence no waiting in this test.
    QVERIFY(q.jm->jobs.isEmpty());

    q.jm->mouseButtonPressed(row);
    QCOMPARE(q.shown(), u"Command:\n$ open: /a"_s + Heading + output);
    QVERIFY(!q.window.ui.stop->isEnabled());
}

void TestJobQueue::stoppedWhileQueuedNeverStarts()
{
    Queue q;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray wd = QFile::encodeName(dir.path());
    // The blocker loops until the file "go" exists, so the victim is certain to be still queued
    // when it is stopped, however slow the machine is.
    QTreeWidgetItem *blocker = q.add("echo waiting; while [ ! -e go ]; do sleep 0.02; done", u"$ blocker"_s, wd);
    QTreeWidgetItem *victim = q.add("touch victim-ran", u"$ victim"_s, wd);
    QTreeWidgetItem *after = q.add("touch after-ran", u"$ after"_s, wd);
    QTRY_COMPARE_WITH_TIMEOUT(status(blocker), u"Running"_s, 10000);
    QCOMPARE(status(victim), u"Queued"_s);

    q.jm->mouseButtonPressed(victim);
    QVERIFY(q.window.ui.stop->isEnabled());
    QVERIFY(!q.window.ui.start->isVisible());
    // Stop acts on the job shown in the window, so the victim's row has to be pressed first. The
    // row changes within the click, without any help from the worker.
    q.window.ui.stop->click();
    QCOMPARE(status(victim), u"Aborted"_s);
    QCOMPARE(q.window.ui.status->text(), u"Status: Aborted"_s);
    QVERIFY(!q.window.ui.stop->isEnabled());
    q.window.ui.close->click();

    QFile go(dir.filePath(u"go"_s));
    QVERIFY(go.open(QIODevice::WriteOnly));
    go.close();
    // "after" stands behind the victim in the queue, so once it is done the victim's turn has
    // passed and the checks below are final.
    QTRY_COMPARE_WITH_TIMEOUT(status(after), u"Done"_s, 10000);
    QCOMPARE(status(blocker), u"Done"_s);
    QCOMPARE(status(victim), u"Aborted"_s);
    QVERIFY(!QFile::exists(dir.filePath(u"victim-ran"_s)));
    QVERIFY(QFile::exists(dir.filePath(u"after-ran"_s)));
    // The two are the blocker and "after": for a job aborted in the queue the executer is not even
    // called.
    QCOMPARE(q.startedCommands().size(), 2);
}

void TestJobQueue::stoppedWhileRunningAbortedThenFailed()
{
    Queue q;
    // The sleep is far longer than the waits below, so only the stop can end this job in time, and
    // "never" must not turn up in the output.
    QTreeWidgetItem *row = q.add("echo started; sleep 60; echo never", u"$ long"_s);
    q.jm->mouseButtonPressed(row);
    QTRY_VERIFY_WITH_TIMEOUT(q.shown().endsWith(u"started\n"_s), 10000);
    QCOMPARE(q.window.ui.status->text(), u"Status: Running"_s);
    QVERIFY(q.window.ui.stop->isEnabled());

    q.window.ui.stop->click();
    // Shown at once, before the worker has seen the command end.
    QCOMPARE(status(row), u"Aborted"_s);
    QCOMPARE(q.window.ui.status->text(), u"Status: Aborted"_s);
    QVERIFY(!q.window.ui.stop->isEnabled());

    // Aborted is only the state in between. Once the worker sees the stopped command end, the
    // outcome becomes Failed, and the newline after "started" is stripped as for any finished job.
    QTRY_COMPARE_WITH_TIMEOUT(status(row), u"Failed"_s, 10000);
    QCOMPARE(q.window.ui.status->text(), u"Status: Failed"_s);
    QCOMPARE(q.shown(), u"Command:\n$ long"_s + Heading + u"started"_s);
    QCOMPARE(row->background(2).color(), QColor(Qt::red));
}

void TestJobQueue::stopIgnoringToolEndsLaterWindowResponsive()
{
    Queue q;
    // The empty trap makes the shell ignore SIGTERM, and the sleeps it starts inherit that.
    // "ready" is printed after the trap is set, so waiting for it makes sure the stop does not
    // come too early.
    QTreeWidgetItem *row = q.add("trap '' TERM; echo ready; while :; do sleep 0.05; done", u"$ stubborn"_s);
    q.jm->mouseButtonPressed(row);
    QTRY_VERIFY_WITH_TIMEOUT(q.shown().endsWith(u"ready\n"_s), 10000);

    // The main thread keeps handling events while the kill is pending.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(20);

    QElapsedTimer clock;
    clock.start();
    q.window.ui.stop->click();
    QVERIFY2(clock.elapsed() < 500, "Stop Job must return at once");
    QCOMPARE(status(row), u"Aborted"_s);

    QTRY_COMPARE_WITH_TIMEOUT(status(row), u"Failed"_s, 15000);
    const qint64 took = clock.elapsed();
    // The lower bound shows that the tool was given time to end by itself before it was killed;
    // the upper one, that the kill did come.
    QVERIFY2(took >= 1800 && took < 10000, qPrintable(u"ended after %1 ms"_s.arg(took)));
    // At 20 ms a tick, 1800 ms leave room for about 90 ticks. Asking for 20 allows for a busy
    // machine but still catches a main thread that is blocked while it waits.
    QVERIFY2(ticks >= 20, qPrintable(u"only %1 timer ticks while waiting"_s.arg(ticks)));
    QCOMPARE(q.shown(), u"Command:\n$ stubborn"_s + Heading + u"ready"_s);
}

void TestJobQueue::stopAsJobEndsKeepsOutcome()
{
    // The button was enabled when pressed, but the job ended just before.
    Queue q;
    QTreeWidgetItem *row = q.add("echo fine", u"$ quick"_s);
    QTRY_COMPARE_WITH_TIMEOUT(status(row), u"Done"_s, 10000);
    q.jm->mouseButtonPressed(row);
    // The slot is called directly because click() does nothing on a disabled button, and the
    // button is disabled once the job is done.
    q.jm->stopClicked();
    QCOMPARE(status(row), u"Done"_s);
    QCOMPARE(q.window.ui.status->text(), u"Status: Done"_s);
}

void TestJobQueue::detachedGrandchildDoesNotStallQueue()
{
    // Both tools leave a process behind that holds their output open for
    // 100 s; one is stopped, one ends by itself, and the queue goes on.
    Queue q;
    DetachedGrandchild first, second;
    QTreeWidgetItem *stopped = q.add(first.script(DetachedGrandchild::Setsid) + "echo started; sleep 60", u"$ stopped"_s);
    QTreeWidgetItem *ended = q.add(second.script(DetachedGrandchild::DoubleFork) + "echo ended", u"$ ended"_s);
    QTreeWidgetItem *after = q.add("echo after", u"$ after"_s);
    q.jm->mouseButtonPressed(stopped);
    // Also waits for the detached process to be alive, since a stop before it exists would not
    // test anything.
    QTRY_VERIFY_WITH_TIMEOUT(q.shown().endsWith(u"started\n"_s) && first.alive(), 10000);

    q.window.ui.stop->click();
    QCOMPARE(status(stopped), u"Aborted"_s);
    QTRY_COMPARE_WITH_TIMEOUT(status(stopped), u"Failed"_s, 15000);
    QCOMPARE(q.shown(), u"Command:\n$ stopped"_s + Heading + u"started"_s);
    QTRY_COMPARE_WITH_TIMEOUT(status(ended), u"Done"_s, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(status(after), u"Done"_s, 15000);
    // Shows that the process still held the output open when the queue moved on. Had it ended
    // earlier, the waits above would prove nothing.
    QVERIFY(second.alive());
}

void TestJobQueue::windowFollowsOutput()
{
    Queue q;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QTreeWidgetItem *row = q.add("echo first; while [ ! -e go ]; do sleep 0.02; done; echo second",
                                 u"$ live"_s, QFile::encodeName(dir.path()));
    QVERIFY(!q.window.isVisible());
    q.jm->mouseButtonPressed(row);
    // While the job runs, the text keeps its last newline; it is stripped only at the end, as the
    // comparison after Done shows.
    QTRY_COMPARE_WITH_TIMEOUT(q.shown(), u"Command:\n$ live"_s + Heading + u"first\n"_s, 10000);
    QCOMPARE(status(row), u"Running"_s);

    QFile go(dir.filePath(u"go"_s));
    QVERIFY(go.open(QIODevice::WriteOnly));
    go.close();
    QTRY_COMPARE_WITH_TIMEOUT(status(row), u"Done"_s, 10000);
    QCOMPARE(q.shown(), u"Command:\n$ live"_s + Heading + u"first\nsecond"_s);
}

void TestJobQueue::manyLinesAllShown()
{
    // Lines arrive faster than the window is redrawn; none may be lost.
    Queue q;
    QTreeWidgetItem *row = q.add("i=1; while [ $i -le 20000 ]; do echo $i; i=$((i+1)); done", u"$ chatty"_s);
    q.jm->mouseButtonPressed(row);
    QTRY_COMPARE_WITH_TIMEOUT(status(row), u"Done"_s, 30000);
    QStringList expected;
    for (int i = 1; i <= 20000; ++i)
        expected.append(QString::number(i));
    // Compared without waiting: when the row says Done, the window must already hold every line,
    // up to "20000" without its newline.
    QCOMPARE(q.shown(), u"Command:\n$ chatty"_s + Heading + expected.join(u'\n'));
}

void TestJobQueue::workerFailureCrashes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(u"ostrel_wendrel.log"_s);
    QFile old(log);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("stale text that must be replaced\n");
    old.close();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The variable makes main() of this same program run crashingChild() instead of the tests,
    // with the path as its log file.
    env.insert(u"TST_JOBQUEUE_CRASH_LOG"_s, log);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(30000));
    // The crash path must leave through an ordinary exit with code 1, not through a signal. Code 3
    // would mean that the child's own time limit ran out.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 1);
    const QByteArray err = child.readAllStandardError();
    QVERIFY2(err.contains("executer broke"), err.constData());

    QFile report(log);
    QVERIFY(report.open(QIODevice::ReadOnly));
    const QByteArray text = report.readAll();
    QVERIFY2(text.contains("Job worker") && text.contains("executer broke"), text.constData());
    QVERIFY(!text.contains("stale"));
}

// Run as a child by workerFailureCrashes: a failure escapes the worker.
static int crashingChild(int argc, char **argv, const QString &log)
{
    QApplication app(argc, argv);
    auto *d = new Ostrel;
    d->logfile = log;
    Kw::d = d;
    Kw_Hosts::install();
    QTreeWidget jobsW;
    Kw_Gui::Jobstatus window;
    JobManager jm(&jobsW, &window);
    // The executer throws instead of returning a command, so the exception is raised in the worker
    // and not in a tool it runs.
    jm.addJob([](const Args &) -> std::unique_ptr<Kw_Job::Cmd> { throw std::runtime_error("executer broke"); },
              {{"true"}, {}}, u"$ broken"_s);
    // Ends the child if the failure goes unnoticed, within the 30 s the parent waits. _Exit skips
    // destructors, so a stuck worker cannot hold it up.
    QTimer::singleShot(20000, &app, [] { std::_Exit(3); });
    return app.exec();
}

int main(int argc, char **argv)
{
    // Has to come before the tests are run: the child is this same program, and would otherwise
    // run the whole suite and start children of its own.
    if (qEnvironmentVariableIsSet("TST_JOBQUEUE_CRASH_LOG"))
        return crashingChild(argc, argv, qEnvironmentVariable("TST_JOBQUEUE_CRASH_LOG"));
    QApplication app(argc, argv);
    TestJobQueue test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_jobqueue.moc"
