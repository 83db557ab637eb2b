#pragma once
// The job status window of the program's windows (Kw_Gui): it only applies
// its Designer layout; the job queue wires up the behaviour.

#include <QDialog>

#include "ui_Jobstatus.h"

namespace Kw_Gui {

// Output and state of one job; application-modal.
class Jobstatus : public QDialog
{
    Q_OBJECT
public:
    explicit Jobstatus(QWidget *parent = nullptr);

    Ui_Jobstatus ui;
};

} // namespace Kw_Gui
