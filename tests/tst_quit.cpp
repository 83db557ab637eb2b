// Closing the main window while jobs are queued or running: the question,
// staying open on Cancel, and on OK the queued jobs dropped and the running
// tool stopped before the window goes.
#include "testutil/testapp.h"

#include "app/Kw_Gui.h"
#include "jobs/Kw_GuiJobstatus.h"
#include "jobs/Kw_Job.h"
#include "jobs/Kw_Steps.h"
#include "testutil/testdir.h"
#include "testutil/modal.h"
#include "vfs/vfs_fs.h"

#include <QApplication>
#include <QFile>
#include <QDir>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cerrno>
#include <csignal>

using namespace Qt::StringLiterals;

namespace {

QString status(QTreeWidgetItem *row)
{
    return row->text(2);
}

QTreeWidgetItem *addJob(const QByteArray &script, const QString &cmd, const QByteArray &workdir)
{
    Kw::d->jobm->addJob(&Fs::jobExecuter, {{"/bin/sh", "-c", script}, workdir}, cmd);
    return Kw::d->g.mw->ui.jobs->topLevelItem(0);
}

// Closes the main window as the user does, answering the question (if one
// comes) with OK or Cancel; the text of the question, or "" without one.
QString closeAnswering(bool ok)
{
    QString text;
    auto seen = answerModal<QMessageBox>([&](QMessageBox *box) {
        text = box->text();
        box->button(ok ? QMessageBox::Ok : QMessageBox::Cancel)->click();
    });
    Kw::d->g.mw->close();
    return text;
}

bool processGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

class TestQuit : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Closing is tried more than once in this process.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // Quitting waits until the stopped job has removed its stage, however
    // long its tool takes to end (this one ignores SIGTERM and ends by the
    // kill 2 s later), and says meanwhile what it waits for.
    void quitRemovesTheStageFirst()
    {
        QTreeWidget list;
        Kw_Gui::Jobstatus window;
        Kw_Job::JobManager jm(&list, &window);
        TestDir dir;
        Kw_Plans::Step stage;
        stage.kind = Kw_Plans::Step::Stage;
        stage.path = dir.path();
        Kw_Plans::Step tool;
        tool.command = {{"/bin/sh", "-c", "trap '' TERM; i=0; while :; do echo x > f$i; i=$((i+1)); sleep 0.02; done"},
                        Kw_Plans::stageToken};
        jm.addJob(Kw_Steps::executer({stage, tool}), {{"/bin/sh"}, {}}, u"$ staged"_s);
        const auto staged = [&] {
            const QStringList stages = QDir(QFile::decodeName(dir.path())).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
            return stages.size() == 1 && !QDir(QFile::decodeName(dir.path()) + u'/' + stages.front()).isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(staged(), 10000);

        QString note;
        auto seen = answerModal<QProgressDialog>([&](QProgressDialog *d) { note = d->labelText(); }, 10000);
        auto asked = answerModal<QMessageBox>([](QMessageBox *box) { box->button(QMessageBox::Ok)->click(); });
        QVERIFY(jm.confirmQuit());
        QVERIFY(QDir(QFile::decodeName(dir.path())).isEmpty());
        QCOMPARE(jm.pendingJobs(), 0);
        QVERIFY2(note.startsWith(u"Stopping the running job and removing what it left unfinished:\n$ staged"_s), qPrintable(note));
    }

    void nothingPendingClosesWithoutAsking()
    {
        Kw_Gui::MainWindow *mw = Kw::d->g.mw;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QTreeWidgetItem *row = addJob("true", u"$ quick"_s, QFile::encodeName(dir.path()));
        QTRY_COMPARE_WITH_TIMEOUT(status(row), u"Done"_s, 10000);

        QCOMPARE(closeAnswering(false), QString());
        QVERIFY(!mw->isVisible());
        mw->show();
    }

    void pendingJobsAskThenStop()
    {
        Kw_Gui::MainWindow *mw = Kw::d->g.mw;
        QVERIFY(mw->isVisible());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray wd = QFile::encodeName(dir.path());
        // The shell becomes the sleep, so the id it writes is the tool's.
        QTreeWidgetItem *running = addJob("echo $$ > tool.pid; exec sleep 60", u"$ long"_s, wd);
        QTreeWidgetItem *queued = addJob("touch queued-ran", u"$ queued"_s, wd);
        QFile pidFile(dir.filePath(u"tool.pid"_s));
        QTRY_VERIFY_WITH_TIMEOUT(pidFile.size() > 0 && status(running) == u"Running"_s, 10000);
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const pid_t tool = pid_t(pidFile.readAll().trimmed().toLongLong());
        QVERIFY(tool > 0);
        QCOMPARE(status(queued), u"Queued"_s);

        // Cancel: the window stays, and so does the work.
        QCOMPARE(closeAnswering(false), u"2 jobs are still queued or running. Stop them and quit?"_s);
        QVERIFY(mw->isVisible());
        QCOMPARE(status(running), u"Running"_s);
        QCOMPARE(status(queued), u"Queued"_s);
        QVERIFY(!processGone(tool));

        // OK: when the window has gone, so has the tool, and the queued job
        // never starts.
        QCOMPARE(closeAnswering(true), u"2 jobs are still queued or running. Stop them and quit?"_s);
        QVERIFY(!mw->isVisible());
        QVERIFY(processGone(tool));
        QCOMPARE(Kw::d->jobm->pendingJobs(), 0);
        QCOMPARE(status(queued), u"Aborted"_s);
        QTRY_COMPARE_WITH_TIMEOUT(status(running), u"Failed"_s, 10000);
        QVERIFY(!QFile::exists(dir.filePath(u"queued-ran"_s)));
    }
};

OW_APP_TEST_MAIN(TestQuit)
#include "tst_quit.moc"
