/*
 * Builds each window from its generated form; only the main window adds behaviour, letting
 * mayClose veto a close.
 */
#include "app/Kw_Gui.h"

#include <QCloseEvent>

namespace Kw_Gui {

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    ui.setupUi(this);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // With no mayClose set, the window closes; a false answer keeps it open.
    if (mayClose && !mayClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

Config::Config(QWidget *parent)
    : QDialog(parent)
{
    ui.setupUi(this);
}

Help::Help(QWidget *parent)
    : QDialog(parent)
{
    ui.setupUi(this);
}

Find::Find(QWidget *parent)
    : QDialog(parent)
{
    ui.setupUi(this);
}

Jobstatus::Jobstatus(QWidget *parent)
    : QDialog(parent)
{
    ui.setupUi(this);
}

} // namespace Kw_Gui
