#pragma once
// The settings dialog window of the program's windows (Kw_Gui): it only applies
// its Designer layout; the settings store wires up the behaviour.

#include <QDialog>

#include "ui_Config.h"

namespace Kw_Gui {

// Settings dialog; OK accepts, Escape and the close button reject.
class Config : public QDialog
{
    Q_OBJECT
public:
    explicit Config(QWidget *parent = nullptr);

    Ui_Config ui;
};

} // namespace Kw_Gui
