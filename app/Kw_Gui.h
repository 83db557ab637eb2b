#pragma once

// The five windows of the program. Each one only applies its Designer layout;
// the controllers (panels, job queue, find, settings store, global buttons)
// wire up the behaviour and reach the widgets through the public `ui` member.

#include <QDialog>
#include <QMainWindow>

#include <functional>

#include "ui_Config.h"
#include "ui_Find.h"
#include "ui_Help.h"
#include "ui_Jobstatus.h"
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

// Settings dialog; OK accepts, Escape and the close button reject.
class Config : public QDialog
{
    Q_OBJECT
public:
    explicit Config(QWidget *parent = nullptr);

    Ui_Config ui;
};

// Shows HTML documents and the crash report; application-modal.
class Help : public QDialog
{
    Q_OBJECT
public:
    explicit Help(QWidget *parent = nullptr);

    Ui_Help ui;
};

class Find : public QDialog
{
    Q_OBJECT
public:
    explicit Find(QWidget *parent = nullptr);

    Ui_Find ui;
};

// Output and state of one job; application-modal.
class Jobstatus : public QDialog
{
    Q_OBJECT
public:
    explicit Jobstatus(QWidget *parent = nullptr);

    Ui_Jobstatus ui;
};

} // namespace Kw_Gui
