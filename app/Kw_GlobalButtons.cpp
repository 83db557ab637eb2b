/*
 * Connects the main window's refresh, configure and help controls to their actions. The
 * constructor wires two buttons and hangs a menu on the third; the slots then act on the panels
 * through Kw::d, on the settings dialog through configW, or on the help window through TextDialog.
 * Kw::d is read when an action runs, not here, so it must be set before the first click.
 */
#include "app/Kw_GlobalButtons.h"

#include "app/Kw.h"
#include "app/Kw_Dialog.h"
#include "app/Kw_Gui.h"
#include "app/Kw_Ostrel.h"
#include "panel/Kw_Panel.h"

#include <QMenu>
#include <QPushButton>

using namespace Qt::StringLiterals;

GlobalButtons::GlobalButtons(Kw_Gui::MainWindow *mw, Kw_Gui::Config *configW_, Kw_Gui::Help *)
    : QObject(mw)
    , configW(configW_)
{
    Ui_MainWindow &ui = mw->ui;
    connect(ui.refresh, &QPushButton::clicked, this, &GlobalButtons::refresh);
    connect(ui.configure, &QPushButton::clicked, this, &GlobalButtons::configure);
    // Owned by mw, which deletes it.
    helpMenu = new QMenu(mw);
    ui.help->setMenu(helpMenu);
    helpMenu->addAction(u"Help"_s, this, &GlobalButtons::help);
    helpMenu->addAction(u"License agreement"_s, this, &GlobalButtons::help_agreement);
    helpMenu->addAction(u"About"_s, this, &GlobalButtons::help_about);
}

void GlobalButtons::refresh()
{
    Ostrel *d = Kw::d;
    // Setting a panel to its current folder makes it list that folder anew.
    d->lp->setPath(d->lp->cd);
    d->rp->setPath(d->rp->cd);
}

void GlobalButtons::configure()
{
    configW->show();
    configW->raise();
    configW->activateWindow();
}

void GlobalButtons::help()
{
    Kw_Dialog::TextDialog(u"Help"_s, std::nullopt, u"src/res/helptext.html"_s);
}

void GlobalButtons::help_agreement()
{
    Kw_Dialog::TextDialog(u"License"_s, std::nullopt, u"src/res/license.html"_s);
}

void GlobalButtons::help_about()
{
    Kw_Dialog::MessageInfo(u"About"_s, u"Ostrel Wendrel "_s + Kw::d->version
                                           + u"\nWritten by the Ostrel Wendrel developers, free software under the "
                                             "GNU General Public License, version 3 or later."_s);
}
