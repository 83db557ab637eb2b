/*
 * Applies the Designer layout to the find dialog, nothing more.
 */
#include "find/Kw_GuiFind.h"

namespace Kw_Gui {

Find::Find(QWidget *parent)
    : QDialog(parent)
{
    ui.setupUi(this);
}

} // namespace Kw_Gui
