#pragma once
// The find window of the program's windows (Kw_Gui): it only applies its
// Designer layout; the find controller wires up the behaviour.

#include <QDialog>

#include "ui_Find.h"

namespace Kw_Gui {

class Find : public QDialog
{
    Q_OBJECT
public:
    explicit Find(QWidget *parent = nullptr);

    Ui_Find ui;
};

} // namespace Kw_Gui
