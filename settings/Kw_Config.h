#pragma once
// The settings store: reads the persistent settings once at start-up,
// applies them to the main window, the panels and the settings dialog, and
// writes everything back on OK, when a bookmark is added and at the normal
// end of the program. It keeps the live values of the options that
// other threads read while they run (listing, icons, copying, deleting).

#include "settings/Kw_Store.h"

#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <memory>

class Node;
class QMainWindow;

namespace Kw_Gui {
class Config;
}

namespace Kw_Config {

// What the store applies the settings to and reads them back from: the
// main window, the bookmarks, the folders the two panels show (0 left, 1
// right) and the global buttons. Start-up hands the application's own.
class Host
{
public:
    virtual ~Host() = default;
    virtual QMainWindow *mainWindow() = 0;
    virtual QStringList bookmarks() = 0;
    // Replaces the bookmarks and rebuilds both bookmarks menus.
    virtual void setBookmarks(const QStringList &bookmarks) = 0;
    // The virtual path of the folder a panel shows.
    virtual QString folderShown(int side) = 0;
    virtual void showFolder(int side, const QString &path) = 0;
    virtual void showFolder(int side, const std::shared_ptr<Node> &folder) = 0;
    // The dialog's OK has saved the settings.
    virtual void settingsAccepted() = 0;
    // Where the main window opens when no geometry was saved.
    virtual QRect firstStartGeometry() { return {100, 100, 400, 400}; }
};

class Config : public QObject
{
    Q_OBJECT
public:
    Config();

    // Applies the stored settings; called once at start-up with the
    // settings dialog window and what the settings are applied to, which
    // the store keeps for its later saves.
    void load(Kw_Gui::Config *configW, Host *host);
    // Writes every key, merged with what another running copy of the
    // program stored meanwhile (its bookmarks then show here too). The first
    // time the settings cannot be written in a run, the user is told once.
    void save();

    // The dialog's OK: save, then the global Refresh.
    void accepted();
    void useCurrentLeft();
    void useCurrentRight();
    void showHiddenStateChanged(int state);
    void showThumbsStateChanged(int state);
    void useInternalFileCopyStateChanged(int state);
    void showIconsStateChanged(int state);
    void confirmDeleteStateChanged(int state);
    void moveToTrashStateChanged(int state);
    void editInTerminalStateChanged(int state);
    void compareContentsStateChanged(int state);

    Kw_Store::Store settings;
    // The main window's geometry when not maximized, kept for saving while
    // it is maximized.
    QRect normalGeometry;
    bool settling = true;
    Kw_Gui::Config *configW = nullptr;
    Host *host = nullptr;
    bool rememberStartDirs = true;
    QString startDirLeft;
    QString startDirRight;
    // Folders given for this run (left, right; null for none): the panels
    // open there instead of at their start folders, which stay as they are.
    std::array<std::shared_ptr<Node>, 2> runStartFolders;

    // Check states 0 or 2; any non-zero value means on.
    std::atomic<int> showHidden{0};
    std::atomic<int> showThumbs{2};
    std::atomic<int> useInternalFileCopy{0};
    std::atomic<int> showIcons{0};
    std::atomic<int> confirmDelete{2};
    // Delete moves to the trash (Shift+Delete still deletes for good).
    std::atomic<int> moveToTrash{0};
    // Edit uses $VISUAL or $EDITOR in a terminal when one is set.
    std::atomic<int> editInTerminal{0};
    // Comparing folders reads the files of equal size.
    std::atomic<int> compareContents{0};

protected:
    // Follows the main window's normal geometry.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Says once per run that settings cannot be written, and why.
    void reportUnsaved(const QString &why);
    // Runs on the main thread after SIGTERM, SIGHUP or SIGINT.
    void endSignalled();

    bool unsavedReported_ = false;
};

// Makes SIGTERM, SIGHUP and SIGINT (a logout, a closed terminal, Ctrl+C)
// end the program the normal way, its settings saved, instead of at once.
// Called first thing by the program's main; a signal that comes before the
// settings are loaded is acted on once the event loop runs.
void catchEndSignals();

} // namespace Kw_Config
