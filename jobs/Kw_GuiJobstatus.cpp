/*
 * Builds a job's status dialog purely from its Designer layout.
 */
#include "jobs/Kw_GuiJobstatus.h"

namespace Kw_Gui {

Jobstatus::Jobstatus(QWidget *parent)
    : QDialog(parent)
{
    ui.setupUi(this);
}

} // namespace Kw_Gui
