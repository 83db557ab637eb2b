/*
 * Builds the settings dialog's widgets during construction.
 */
#include "settings/Kw_GuiConfig.h"

namespace Kw_Gui {

Config::Config(QWidget *parent)
    : QDialog(parent)
{
    // The widget pointers in ui are unset until this runs.
    ui.setupUi(this);
}

} // namespace Kw_Gui
