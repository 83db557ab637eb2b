/*
 * Applies the Designer layouts of the main and help windows, and lets mayClose, when set, refuse a
 * close.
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
    if (mayClose && !mayClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

Help::Help(QWidget *parent)
    : QDialog(parent)
{
    ui.setupUi(this);
}

} // namespace Kw_Gui
