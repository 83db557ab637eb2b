// The state the real start-up leaves behind, the refresh signal's delivery,
// and failures inside event handlers.
#include "panel/Kw_ListView.h"
#include "testutil/testapp.h"

#include "app/Kw_Gui.h"
#include "app/Kw_Refresh.h"
#include "panel/Kw_Panel.h"
#include "panel/Kw_PanelModel.h"
#include "testutil/fakeplatform.h"
#include "util/utils.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTemporaryFile>
#include <QTimer>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Throws on one event type and counts the next one, so a test can tell whether events are still
// delivered after a failure.
class Thrower : public QObject
{
public:
    int handled = 0;
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User)
            throw std::runtime_error("handler failed");
        if (e->type() == QEvent::User + 1) {
            ++handled;
            return true;
        }
        return QObject::event(e);
    }
};

} // namespace

// All the tests share one started program and run in the order they are declared. The first ones
// check what start-up left behind, so a test that moves a panel or resizes the window must not be
// put before them.
class TestApp : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void stateAfterStartup()
    {
        Ostrel *d = Kw::d;
        QCOMPARE(d->version, u"1.0.3"_s);
        QVERIFY(d->config && d->qtapp && d->iconFactory && d->ab && d->refresh && d->vfsJobm);
        QVERIFY(d->g.mw && d->g.config && d->g.jobstatus && d->g.help && d->g.find);
        QVERIFY(d->g.mw->isVisible());
        // The casts give the braced list one element type, which cannot be deduced from pointers
        // to different classes.
        for (QWidget *w : {static_cast<QWidget *>(d->g.config), static_cast<QWidget *>(d->g.jobstatus),
                           static_cast<QWidget *>(d->g.help), static_cast<QWidget *>(d->g.find)})
            QVERIFY(!w->isVisible());
        QCOMPARE(d->lp->other(), d->rp);
        QCOMPARE(d->rp->other(), d->lp);
        QCOMPARE(d->lp->panelIdx(), 0);
        QCOMPARE(d->rp->panelIdx(), 1);
        QVERIFY(d->tempfile && d->tempfile->isOpen());
        // Start-up sets this variable in the real process environment, on every platform where
        // this test runs.
        QCOMPARE(qgetenv("CYGWIN"), QByteArray("nodosfilewarning"));
    }

    void mainWindow()
    {
        Ui_MainWindow &ui = Kw::d->g.mw->ui;
        QCOMPARE(Kw::d->g.mw->windowTitle(), u"Ostrel Wendrel"_s);
        QVERIFY(!Kw::d->g.mw->windowIcon().isNull());
        // Each tool tip names the button and its keys.
        QCOMPARE(ui.left_back->toolTip(), u"Back (Alt+Left)"_s);
        QCOMPARE(ui.right_back->toolTip(), u"Back (Alt+Left)"_s);
        QCOMPARE(ui.left_up->toolTip(), u"Up (Backspace, Alt+Up)"_s);
        QCOMPARE(ui.right_up->toolTip(), u"Up (Backspace, Alt+Up)"_s);
        QCOMPARE(ui.toleft->toolTip(), u"Set the left path to the same as the right path (Ctrl+Shift+Left)"_s);
        QCOMPARE(ui.toright->toolTip(), u"Set the right path to the same as the left path (Ctrl+Shift+Right)"_s);
        QCOMPARE(ui.left_find->toolTip(), u"Find (Ctrl+F, Alt+F7)"_s);
        QCOMPARE(ui.right_history->toolTip(), u"History (Alt+Down)"_s);
        QCOMPARE(ui.left_bookmarks->toolTip(), u"Bookmarks (Ctrl+D, Alt+D)"_s);
        QCOMPARE(ui.help->toolTip(), u"Menu (F9, F10)"_s);
        QCOMPARE(ui.configure->toolTip(), u"Configure (Ctrl+,)"_s);
        for (QAbstractButton *b : {static_cast<QAbstractButton *>(ui.left_up), static_cast<QAbstractButton *>(ui.right_up),
                                   static_cast<QAbstractButton *>(ui.toleft), static_cast<QAbstractButton *>(ui.toright),
                                   static_cast<QAbstractButton *>(ui.left_back), static_cast<QAbstractButton *>(ui.right_back)})
            QVERIFY(!b->icon().isNull());
        // The job list starts at its minimum height; extra height goes to
        // the panels.
        const QList<int> before = ui.splitter->sizes();
        // Index 1 of the splitter is the job list and index 0 the panels.
        QCOMPARE(before.value(1), ui.jobs->minimumHeight());
        Kw::d->g.mw->resize(Kw::d->g.mw->width(), Kw::d->g.mw->height() + 200);
        // The new sizes may only arrive once events are processed, so this comparison is retried.
        // Of the 200 extra pixels none may reach index 1.
        QTRY_COMPARE(ui.splitter->sizes().value(1), before.value(1));
    }

    // Relies on both panels still being where start-up put them, at "/" with its two entries.
    void panelsShowTopLevel()
    {
        for (Panel *p : {Kw::d->lp, Kw::d->rp}) {
            QCOMPARE(p->model()->rowCount(), 2);
            QCOMPARE(p->model()->index(0, 0).data().toString(), u"Files"_s);
            QCOMPARE(p->model()->index(1, 0).data().toString(), u"Trash"_s);
            QCOMPARE(p->statusLine()->text(), u"0/2"_s);
            QCOMPARE(p->pathEntry()->text(), u"/"_s);
            QVERIFY(p->view()->isSortingEnabled());
        }
        // Both panels show "/", yet the history holds it once.
        QCOMPARE(Kw::d->history, QStringList{u"/"_s});
    }

    // The count is compared straight after the emission, with no event processing between, so a
    // queued delivery would fail here.
    void refreshRunsAtOnceOnTheMainThread()
    {
        int calls = 0;
        auto c = connect(Kw::d->refresh, &Refresh::refreshSig, Kw::d->refresh, [&calls] { ++calls; });
        emitRefreshSig();
        QCOMPARE(calls, 1);
        // The handler refers to a local variable while the refresh object lives on, so it must be
        // disconnected before this function returns.
        disconnect(c);
    }

    // Emissions from another thread must wait for the main loop and must not be merged: five of
    // them give five calls, each on the main thread.
    void refreshFromOtherThreadsIsQueuedOncePerEmission()
    {
        std::atomic<int> calls{0};
        auto c = connect(Kw::d->refresh, &Refresh::refreshSig, Kw::d->refresh, [&calls] {
            // A failed comparison returns from the handler before the count goes up, so the wait
            // for five calls below fails too.
            QCOMPARE(QThread::currentThread(), qApp->thread());
            ++calls;
        });
        std::thread t([] {
            for (int i = 0; i < 5; ++i)
                emitRefreshSig();
        });
        t.join();
        // The thread has ended but the main loop has not run since, so nothing may have been
        // delivered yet.
        QCOMPARE(calls.load(), 0);
        QTRY_COMPARE(calls.load(), 5);
        // One more round of events shows that no sixth call follows.
        QCoreApplication::processEvents();
        QCOMPARE(calls.load(), 5);
        disconnect(c);
    }

    // The first two rows differ only in the closing semicolon and expect the same result: a
    // separator is added when it is missing and not doubled when it is there.
    void windowsToolPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("cygwinBeside");
        QTest::addColumn<QString>("expected"); // %CWD% stands for the working folder
        QTest::newRow("plain") << u"C:\\bin"_s << false << u"C:\\bin;c:\\cygwin\\bin;"_s;
        QTest::newRow("ends-with-separator") << u"C:\\bin;"_s << false << u"C:\\bin;c:\\cygwin\\bin;"_s;
        // The same Cygwin installation as the command runner takes: never
        // one the working folder holds.
        QTest::newRow("working-folder-src-not-taken") << u"C:\\bin;"_s << true << u"C:\\bin;c:\\cygwin\\bin;"_s;
    }
    // Changes the PATH and working folder of the whole test process, so both are saved first and
    // put back before the results are compared. A failing comparison returns at once and would
    // otherwise leave them changed for later tests.
    void windowsToolPath()
    {
        QFETCH(QString, path);
        QFETCH(bool, cygwinBeside);
        QFETCH(QString, expected);
        const QByteArray oldPath = qgetenv("PATH");
        const QString oldCwd = QDir::currentPath();
        QTemporaryDir cwd;
        // Puts a decoy installation in the working folder. The row that asks for it still expects
        // c:\cygwin\bin.
        if (cygwinBeside)
            QVERIFY(QDir(cwd.path()).mkpath(u"src/cygwin/bin"_s));
        QVERIFY(QDir::setCurrent(cwd.path()));
        {
            auto fake = std::make_unique<FakeWinPlatform>();
            // The starting PATH is given through the fake platform, while the result is read below
            // from the real process environment.
            fake->envVars.insert(u"PATH"_s, path);
            ScopedPlatform win(std::move(fake));
            Kw_Main::prepareEnvironment();
        }
        const QString got = QString::fromLocal8Bit(qgetenv("PATH"));
        // Leaves the temporary folder before it is removed at the end of the function.
        QDir::setCurrent(oldCwd);
        qputenv("PATH", oldPath);
        QCOMPARE(got, expected.replace(u"%CWD%"_s, genericPathToWindows(cwd.path())));
        QCOMPARE(qgetenv("CYGWIN"), QByteArray("nodosfilewarning"));
    }

    // Covers both ways a handler can fail, an event override and a slot. Each time the proof is
    // that an event handled afterwards still raises the count.
    void failureInAHandlerDoesNotEndTheLoop()
    {
        Thrower t;
        // Both events are queued and delivered in this order, so the count can reach 1 only if the
        // loop survives the exception from the first.
        QCoreApplication::postEvent(&t, new QEvent(QEvent::User));
        QCoreApplication::postEvent(&t, new QEvent(QEvent::Type(QEvent::User + 1)));
        QTRY_COMPARE(t.handled, 1);
        // A signal handler that fails is abandoned the same way.
        QTimer timer;
        // A single shot makes the slot throw once. It also lets isActive() turn false by itself,
        // which the wait below needs.
        timer.setSingleShot(true);
        int after = 0;
        connect(&timer, &QTimer::timeout, this, [] { throw std::runtime_error("slot failed"); });
        connect(&timer, &QTimer::timeout, this, [&after] { ++after; });
        timer.start(0);
        QTRY_VERIFY(!timer.isActive());
        // The count goes from 1 to 2 only if events are still delivered after the slot's
        // exception.
        QCoreApplication::postEvent(&t, new QEvent(QEvent::Type(QEvent::User + 1)));
        QTRY_COMPARE(t.handled, 2);
    }
};

// Start-up runs before the test object is made, so Kw::d is already set up when the first test
// uses it. The include after it is needed because a Q_OBJECT class is declared in this source
// file.
OW_APP_TEST_MAIN(TestApp)
#include "tst_app.moc"
