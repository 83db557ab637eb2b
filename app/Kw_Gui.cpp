#include "app/Kw_Gui.h"

namespace Kw_Gui {

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    ui.setupUi(this);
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
