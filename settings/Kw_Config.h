#pragma once
// The settings store: reads the persistent settings once at start-up,
// applies them to the main window, the panels and the settings dialog, and
// writes everything back on OK, when a bookmark is added and at the normal
// end of the program. It keeps the live values of the five options that
// other threads read while they run (listing, icons, copying, deleting).

#include <QObject>
#include <QRect>
#include <QSettings>
#include <QString>

#include <array>
#include <atomic>
#include <memory>

class Node;

namespace Kw_Gui {
class Config;
}

namespace Kw_Config {

class Config : public QObject
{
    Q_OBJECT
public:
    Config();

    // Applies the stored settings; called once at start-up with the
    // settings dialog window.
    void load(Kw_Gui::Config *configW);
    // Writes every key and flushes the store.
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

    QSettings settings;
    // The main window's geometry when not maximized, kept for saving while
    // it is maximized.
    QRect normalGeometry;
    bool settling = true;
    Kw_Gui::Config *configW = nullptr;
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

protected:
    // Follows the main window's normal geometry.
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace Kw_Config
