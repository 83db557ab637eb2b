#include "app/Kw_Main.h"

#include "app/Kw.h"
#include "app/Kw_Application.h"
#include "app/Kw_Bugreport.h"
#include "app/Kw_CommandLine.h"
#include "app/Kw_GlobalButtons.h"
#include "app/Kw_Gui.h"
#include "app/Kw_Hosts.h"
#include "app/Kw_Ostrel.h"
#include "app/Kw_Refresh.h"
#include "app/Kw_VfsEnv.h"
#include "find/Kw_Find.h"
#include "icons/Kw_IconFactory.h"
#include "icons/Kw_Preview.h"
#include "jobs/Kw_FileOps.h"
#include "jobs/Kw_Edit.h"
#include "jobs/Kw_Job.h"
#include "jobs/Kw_Stages.h"
#include "jobs/Kw_Trash.h"
#include "panel/Kw_ActionButtons.h"
#include "panel/Kw_Panel.h"
#include "panel/Kw_PanelKeys.h"
#include "settings/Kw_Config.h"
#include "util/datafiles.h"
#include "util/platform.h"
#include "util/utils.h"
#include "vfs/vfs_asyncJobs.h"
#include "vfs/vfs_notify.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QSplitter>
#include <QStyle>
#include <QTemporaryFile>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

using namespace Qt::StringLiterals;

namespace Kw_Main {

namespace {

std::function<void()> g_beforeEventLoop;

// Data folder and log file; any failure ends this step silently and
// leaves the members as they are at that moment. The folder's parents are
// made too: a crash in an account's first run is reported as well.
void prepareDataFolder(Ostrel &d)
{
    QString folder;
    if (platform().isWindows()) {
        folder = platform().env(u"appdata"_s);
        if (folder.isEmpty())
            return;
        folder += u"\\Ostrel"_s;
    } else {
        // Without a home folder there is no place of the user's for the log
        // (not "/.config", made as root).
        const QString home = platform().env(u"HOME"_s);
        if (!QDir::isAbsolutePath(home) || QDir::cleanPath(home) == u"/"_s)
            return;
        folder = home + u"/.config/Ostrel"_s;
    }
    d.appdata = folder;
    QDir dir(folder);
    if (!dir.exists() && !QDir().mkpath(folder))
        return;
    const QString log = dir.filePath(u"ostrel_wendrel.log"_s);
    d.logfile = log;
    // Only the end of a runaway log is worth showing; anything but a regular
    // file (a FIFO, a device) is neither read nor emptied.
    CrashReport report = takePreviousLog(log, dir.filePath(u"last_crash_report.txt"_s));
    d.previousLog = std::move(report.text);
    d.previousLogSize = report.size;
    d.crashReportFile = std::move(report.savedIn);
}

// Qt ends the process through a fatal message when it cannot reach the
// display or load a platform plugin. That is the environment, not a fault of
// the program: it is said plainly, without a crash report.
QtMessageHandler g_qtMessages = nullptr;

void noDisplayMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        if (g_qtMessages)
            g_qtMessages(type, context, message);
        return;
    }
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    std::fprintf(stderr,
                 "ostrel_wendrel: cannot open a window: no display could be used (DISPLAY=%s, WAYLAND_DISPLAY=%s).\n"
                 "Start it in a graphical session, or choose a display with -platform or QT_QPA_PLATFORM.\n",
                 display.isEmpty() ? "(unset)" : display.constData(), wayland.isEmpty() ? "(unset)" : wayland.constData());
    std::fflush(stderr);
    std::_Exit(1);
}

Application *makeApplication(int &argc, char **argv)
{
    g_qtMessages = qInstallMessageHandler(noDisplayMessage);
    auto *app = new Application(argc, argv);
    qInstallMessageHandler(g_qtMessages);
    return app;
}

} // namespace

// On Windows the tools started by name (tar) come from the same Cygwin
// installation as those the runner starts by their path.
void prepareEnvironment()
{
    qputenv("CYGWIN", "nodosfilewarning");
    if (!platform().isWindows())
        return;
    QString path = platform().env(u"PATH"_s);
    if (!path.endsWith(u';'))
        path += u';';
    path += genericPathToWindows(cygwinRoot()) + u"\\bin;"_s;
    qputenv("PATH", path.toLocal8Bit());
}

namespace {

// The program's windows, each with the program's icon; the main window is
// not shown yet.
void makeWindows(Ostrel &d, const QString &iconPath)
{
    const QIcon windowIcon(iconPath);
    d.g.mw = new Kw_Gui::MainWindow;
    d.g.mw->setWindowIcon(windowIcon);
    d.g.config = new Kw_Gui::Config;
    d.g.config->setWindowIcon(windowIcon);
    d.g.jobstatus = new Kw_Gui::Jobstatus;
    d.g.jobstatus->setWindowIcon(windowIcon);
    d.g.help = new Kw_Gui::Help;
    d.g.help->setWindowIcon(windowIcon);
    d.g.find = new Kw_Gui::Find;
    d.g.find->setWindowIcon(windowIcon);
}

// What the panels are handed: the task runner, the settings, the preview,
// the shared history and bookmarks, and the ways to the find window, the
// hidden-files option and the change watchers.
PanelServices panelServices(Ostrel &d)
{
    PanelServices services;
    services.tasks = &vfs_asyncJobs::JobManager::instance();
    services.config = d.config;
    services.preview = d.preview;
    services.history = &d.history;
    services.bookmarks = &d.bookmarks;
    services.find = [](Panel *p) {
        if (Kw::d && Kw::d->find)
            Kw::d->find->show(p);
    };
    // The option of the settings dialog, which shows it at once.
    services.watcher = [](int index) -> Notify * {
        return Kw::d && index >= 0 && index < 2 ? Kw::d->fsNotify[size_t(index)] : nullptr;
    };
    services.toggleHidden = [] {
        if (Kw::d && Kw::d->g.config) {
            Kw::d->g.config->ui.showHidden->toggle();
            if (Kw::d->gb)
                Kw::d->gb->refresh();
        }
    };
    return services;
}

// The buttons' standard icons, the job list's share of the height and the
// tool tips that name the keys.
void dressMainWindow(Kw_Gui::MainWindow *mw)
{
    Ui_MainWindow &ui = mw->ui;
    QStyle *style = mw->style();
    ui.left_up->setIcon(style->standardIcon(QStyle::SP_ArrowUp));
    ui.right_up->setIcon(style->standardIcon(QStyle::SP_ArrowUp));
    ui.toright->setIcon(style->standardIcon(QStyle::SP_ArrowForward));
    ui.toleft->setIcon(style->standardIcon(QStyle::SP_ArrowBack));
    ui.left_back->setIcon(style->standardIcon(QStyle::SP_ArrowBack));
    ui.right_back->setIcon(style->standardIcon(QStyle::SP_ArrowBack));
    // The job list starts at its minimum; extra height goes to the panels.
    ui.splitter->setSizes({8000, 1});
    ui.splitter->setStretchFactor(0, 1);
    ui.splitter->setStretchFactor(1, 0);
    if (QSplitterHandle *handle = ui.splitter->handle(1)) {
        handle->setAccessibleName(u"Height of the job list"_s);
        handle->setAccessibleDescription(u"Drag to give the job list more or less room"_s);
    }
    // Each tool tip names the button's keys too.
    const std::pair<QAbstractButton *, QString> tips[] = {
        {ui.left_back, u"Back"_s},           {ui.right_back, u"Back"_s},
        {ui.left_up, u"Up"_s},               {ui.right_up, u"Up"_s},
        {ui.left_history, u"History"_s},     {ui.right_history, u"History"_s},
        {ui.left_bookmarks, u"Bookmarks"_s}, {ui.right_bookmarks, u"Bookmarks"_s},
        {ui.left_find, u"Find"_s},           {ui.right_find, u"Find"_s},
        {ui.toleft, u"Set the left path to the same as the right path"_s},
        {ui.toright, u"Set the right path to the same as the left path"_s},
    };
    for (const auto &[button, command] : tips)
        button->setToolTip(PanelKeys::toolTipOf(command));
}

} // namespace

Ostrel *startup(int &argc, char **argv, bool takeFolderArguments)
{
    // The window icon file.
    const QString iconFile = u"src/icons/ostrel.png"_s;
    // The state object.
    auto *d = new Ostrel;
    d->version = QStringLiteral(OW_VERSION);
    // Data folder and log, before anything can fail into the log.
    prepareDataFolder(*d);
    installCrashHandlers(d->logfile);
    // Stages of this run are journaled from here on; those of runs that
    // ended without removing theirs go, in the background.
    if (d->logfile)
        Kw_Stages::start(*d->appdata);
    Kw::d = d;
    Kw_VfsEnv::install();
    Kw_Hosts::install();
    d->tempfile = new QTemporaryFile;
    d->tempfile->open();
    d->config = new Kw_Config::Config;
    // One change watcher per panel, each with its own thread from now on.
    d->fsNotify = {Notify::create().release(), Notify::create().release()};
    d->qtapp = makeApplication(argc, argv);
    initLocale();
    // Read once the application has taken its own options out of argv.
    const QList<QByteArray> folders =
        takeFolderArguments ? Kw_CommandLine::folderArguments(argc, argv, stderr) : QList<QByteArray>();
    // The icon factory needs the application; the windows need icons.
    d->iconFactory = new IconFactory(d->config);
    makeWindows(*d, dataFilePath(iconFile));
    Kw_Gui::MainWindow *mw = d->g.mw;
    mw->show();
    Ui_MainWindow &ui = mw->ui;
    // The preview areas start hidden (the hover preview shows them).
    d->preview = new Preview(ui.left_preview_container, ui.right_preview_container, ui.left_preview_gv,
                             ui.right_preview_gv, ui.left_preview_text, ui.right_preview_text, ui.left_tree,
                             ui.right_tree);
    ui.right_preview_container->hide();
    ui.left_preview_container->hide();
    d->ab = new ActionButtons(ui.actionButtonsLayout, ui.centralwidget);
    d->gb = new GlobalButtons(mw, d->g.config, d->g.help);
    d->history.clear();
    d->bookmarks.clear();
    // The panels; their start below uses the icons, the bar and refresh.
    const PanelServices services = panelServices(*d);
    d->lp = new Panel(mw, ui.left_tree, ui.left_path, ui.left_status, ui.left_up, d->ab, 0, ui.toleft,
                      ui.left_history, ui.left_bookmarks, ui.left_back, ui.left_find, services);
    d->rp = new Panel(mw, ui.right_tree, ui.right_path, ui.right_status, ui.right_up, d->ab, 1, ui.toright,
                      ui.right_history, ui.right_bookmarks, ui.right_back, ui.right_find, services);
    d->lp->setOther(d->rp);
    d->rp->setOther(d->lp);
    d->refresh = new Refresh;
    QObject::connect(d->refresh, &Refresh::refreshSig, d->refresh, &periodicTimer);
    // Right panel first: both show the top of the tree when this returns.
    d->rp->start();
    d->lp->start();
    dressMainWindow(mw);
    // The find worker waits for its first search from here on.
    d->find = new Kw_Find::Find(d->g.find);
    d->jobm = new Kw_Job::JobManager(ui.jobs, d->g.jobstatus);
    mw->mayClose = [jobm = d->jobm] { return jobm->confirmQuit(); };
    Kw_FileOps::use(d->jobm, d->config);
    Kw_Trash::use(d->jobm, d->config);
    Kw_Edit::use(d->config);
    // Background listings may start from here on.
    d->vfsJobm = &vfs_asyncJobs::JobManager::instance();
    prepareEnvironment();
    // Folders from the command line replace the start folders for this run.
    for (qsizetype i = 0; i < folders.size(); ++i)
        d->config->runStartFolders[size_t(i)] = Kw_CommandLine::startFolder(i == 0 ? d->lp : d->rp, folders[i], stderr);
    d->config->load(d->g.config, Kw_Hosts::settingsHost());
    CheckForCrashReport();
    return d;
}

void shutdown()
{
    Ostrel *d = Kw::d;
    // However the event loop ended (the window closed, a logout's signal):
    // no job's tool goes on, and no stage is left.
    if (d->jobm)
        d->jobm->stopForQuit();
    for (Notify *n : d->fsNotify)
        if (n)
            n->stop();
    d->config->save();
    if (d->tempfile)
        d->tempfile->close();
    Kw_Stages::stopJournal();
}

void setBeforeEventLoopHook(std::function<void()> hook)
{
    g_beforeEventLoop = std::move(hook);
}

int main(int argc, char **argv)
{
    // Answered before anything else, so they need no display.
    if (const std::optional<int> status = Kw_CommandLine::earlyExit(argc, argv, stdout))
        return *status;
    try {
        // Before anything else, so a logout during start-up still saves.
        Kw_Config::catchEndSignals();
        static int s_argc = argc;
        Ostrel *d = startup(s_argc, argv, true);
        if (g_beforeEventLoop)
            g_beforeEventLoop();
        // A smoke test of an installation: start up completely, then end as
        // if the user had closed the window.
        if (!qEnvironmentVariableIsEmpty("OW_QUIT_AFTER_START"))
            QTimer::singleShot(0, d->g.mw, &QWidget::close);
        d->qtapp->exec();
        shutdown();
        return 0;
    } catch (const DataFileError &e) {
        // A broken installation, not a fault of the program: no report.
        std::fprintf(stderr, "ostrel_wendrel: cannot start: %s\n", e.what());
        std::fflush(stderr);
        return 1;
    } catch (...) {
        crash(u"Failure in the main program"_s);
    }
}

} // namespace Kw_Main
