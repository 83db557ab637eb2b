#pragma once
// The application state object: one plain record per process, filled by
// start-up in a fixed order and kept until the process ends. Components find
// each other through it (Kw::d) and are not passed around otherwise.

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

class QApplication;
class QTemporaryFile;
class IconFactory;
class Preview;
class ActionButtons;
class GlobalButtons;
class Panel;
class Refresh;
class Notify;

namespace Kw_Gui {
class MainWindow;
class Config;
class Jobstatus;
class Help;
class Find;
}
namespace Kw_Config {
class Config;
}
namespace Kw_Find {
class Find;
}
namespace Kw_Job {
class JobManager;
}
namespace vfs_asyncJobs {
class JobManager;
}

// The windows, created at start-up step 10 and owned for the whole run.
struct Gui
{
    Kw_Gui::MainWindow *mw = nullptr;
    Kw_Gui::Config *config = nullptr;
    Kw_Gui::Jobstatus *jobstatus = nullptr;
    Kw_Gui::Help *help = nullptr;
    Kw_Gui::Find *find = nullptr;
};

class Ostrel
{
public:
    QString version;
    std::optional<QString> appdata;
    std::optional<QString> logfile;
    QString previousLog;
    // The previous log's whole size in bytes; previousLog may hold only its end.
    qint64 previousLogSize = 0;
    // Where the previous run's report can still be read once the log is
    // emptied, if anywhere.
    std::optional<QString> crashReportFile;
    QTemporaryFile *tempfile = nullptr;
    Kw_Config::Config *config = nullptr;
    std::array<Notify *, 2> fsNotify{nullptr, nullptr};
    QApplication *qtapp = nullptr;
    IconFactory *iconFactory = nullptr;
    Gui g;
    Preview *preview = nullptr;
    ActionButtons *ab = nullptr;
    GlobalButtons *gb = nullptr;
    QStringList history;
    QStringList bookmarks;
    Panel *lp = nullptr;
    Panel *rp = nullptr;
    Refresh *refresh = nullptr;
    Kw_Find::Find *find = nullptr;
    Kw_Job::JobManager *jobm = nullptr;
    vfs_asyncJobs::JobManager *vfsJobm = nullptr;
};
