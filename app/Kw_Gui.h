#pragma once

// The five windows of the program. Each one only applies its Designer layout;
// the controllers (panels, job queue, find, settings store, global buttons)
// wire up the behaviour and reach the widgets through the public `ui` member.
// The windows of the settings, the job queue and find are declared beside
// their controllers, which sit below this folder.

#include "find/Kw_GuiFind.h"
#include "jobs/Kw_GuiJobstatus.h"
#include "settings/Kw_GuiConfig.h"

#include <QDialog>
#include <QMainWindow>

#include <functional>

#include "ui_Help.h"
#include "ui_MainWindow.h"

namespace Kw_Gui {

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    Ui_MainWindow ui;
    // Asked when the user closes the window; false keeps it open.
    std::function<bool()> mayClose;

protected:
    void closeEvent(QCloseEvent *event) override;
};

// Shows HTML documents and the crash report; application-modal.
class Help : public QDialog
{
    Q_OBJECT
public:
    explicit Help(QWidget *parent = nullptr);

    Ui_Help ui;
};

} // namespace Kw_Gui
