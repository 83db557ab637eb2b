/*
 * Connects the lower folders to the running application. One part hands the real dialogs and the
 * crash path to dialogs and failure; the other answers the settings store through a single
 * SettingsHost. Both look up Kw::d at each call, so they can be set up before start-up has filled
 * it.
 */
#include "app/Kw_Hosts.h"

#include "app/Kw.h"
#include "app/Kw_Bugreport.h"
#include "app/Kw_Dialog.h"
#include "app/Kw_GlobalButtons.h"
#include "app/Kw_Gui.h"
#include "app/Kw_Ostrel.h"
#include "app/Kw_Window.h"
#include "panel/Kw_Panel.h"
#include "settings/Kw_Config.h"
#include "util/dialogs.h"
#include "util/failure.h"

namespace {

// Side 0 is the left panel and any other value the right one. The result is null until start-up
// has created that panel, so callers test it.
Panel *panel(int side)
{
    Ostrel *d = Kw::d;
    return d ? (side == 0 ? d->lp : d->rp) : nullptr;
}

class SettingsHost : public Kw_Config::Host
{
public:
    QMainWindow *mainWindow() override { return Kw::d ? Kw::d->g.mw : nullptr; }
    QStringList bookmarks() override { return Kw::d ? Kw::d->bookmarks : QStringList(); }
    void setBookmarks(const QStringList &bookmarks) override
    {
        Kw::d->bookmarks = bookmarks;
        for (int side = 0; side < 2; ++side)
            if (Panel *p = panel(side))
                p->updateBookmarksMenu();
    }
    QString folderShown(int side) override
    {
        Panel *p = panel(side);
        // An empty string means there is no panel or it has no folder yet.
        return p && p->cd() ? p->cd()->path() : QString();
    }
    void showFolder(int side, const QString &path) override
    {
        if (Panel *p = panel(side))
            p->setPathByString(path);
    }
    void showFolder(int side, const std::shared_ptr<Node> &folder) override
    {
        if (Panel *p = panel(side))
            p->setPath(folder);
    }
    void settingsAccepted() override
    {
        if (Kw::d && Kw::d->gb)
            Kw::d->gb->refresh();
    }
    QRect firstStartGeometry() override { return Kw_Window::firstStartGeometry(mainWindow()); }
};

void installNow()
{
    // The parent window is passed as a function because this first runs before main, when no
    // window exists.
    dialogs::install({
        Kw_Dialog::Dialog,
        Kw_Dialog::YesNo,
        Kw_Dialog::Choose,
        Kw_Dialog::MessageWarn,
        Kw_Dialog::MessageInfo,
        []() -> QWidget * { return Kw::d ? Kw::d->g.mw : nullptr; },
    });
    failure::install([](const QString &where, const std::function<void()> &body) { crashGuard(where, body); },
                     [](const QString &where) { crash(where); });
}

// Installed before main as well: a program that sets up only part of the
// application (a test's child process) still reports a failed background
// loop through the crash path and asks through the real dialogs.
[[maybe_unused]] const bool g_installedEarly = (installNow(), true);

} // namespace

namespace Kw_Hosts {

void install()
{
    installNow();
}

Kw_Config::Host *settingsHost()
{
    // Made on the first call and kept for the whole run; callers must not delete it.
    static SettingsHost host;
    return &host;
}

} // namespace Kw_Hosts
