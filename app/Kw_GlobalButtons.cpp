/*
 * Wires the main window's refresh, configure and menu buttons, and its window-wide keys, to the
 * methods below. The constructor makes the shortcuts from the table in keys(), and toolTipOf()
 * reads the same table, so the keys and the tool tips agree. The methods that need the panels look
 * them up through Kw::d when they run, so this object can be built before the panels exist.
 * configure() and the Cancel handler share configShown: the first stores a closure holding the
 * dialog's values, the second runs it.
 */
#include "app/Kw_GlobalButtons.h"

#include "app/Kw.h"
#include "app/Kw_Dialog.h"
#include "app/Kw_Gui.h"
#include "app/Kw_Ostrel.h"
#include "panel/Kw_Compare.h"
#include "panel/Kw_Panel.h"
#include "settings/Kw_Config.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QKeySequence>
#include <QMenu>
#include <QShortcut>
#include <QPushButton>

using namespace Qt::StringLiterals;

GlobalButtons::GlobalButtons(Kw_Gui::MainWindow *mw, Kw_Gui::Config *configW_, Kw_Gui::Help *)
    : QObject(mw)
    , configW(configW_)
{
    Ui_MainWindow &ui = mw->ui;
    connect(ui.refresh, &QPushButton::clicked, this, &GlobalButtons::refresh);
    connect(ui.configure, &QPushButton::clicked, this, &GlobalButtons::configure);
    helpMenu = new QMenu(mw);
    ui.help->setMenu(helpMenu);
    helpMenu->addAction(u"Help"_s, this, &GlobalButtons::help);
    helpMenu->addAction(u"License agreement"_s, this, &GlobalButtons::help_agreement);
    helpMenu->addAction(u"About"_s, this, &GlobalButtons::help_about);
    helpMenu->addSeparator();
    helpMenu->addAction(u"Compare folders"_s, this, &GlobalButtons::compareFolders);

    // Keys of the whole window, wherever the keyboard is in it.
    for (const Key &k : keys()) {
        // The window owns the shortcut. A new name in keys() also needs a branch below, or its key
        // is taken but does nothing.
        auto *shortcut = new QShortcut(k.sequence, mw);
        shortcut->setContext(Qt::WindowShortcut);
        // Help is a menu entry here, so F1 leaves button null and is matched by name below. F9 and
        // F10 give ui.help and open its menu; Ctrl+, gives ui.configure and clicks it.
        QPushButton *button = k.button == u"Menu"_s ? ui.help : k.button == u"Configure"_s ? ui.configure : nullptr;
        if (k.button == u"Help"_s)
            connect(shortcut, &QShortcut::activated, this, &GlobalButtons::help);
        else if (button == ui.help)
            connect(shortcut, &QShortcut::activated, ui.help, &QPushButton::showMenu);
        else if (button)
            connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
    }
    ui.help->setToolTip(toolTipOf(u"Menu"_s));
    ui.configure->setToolTip(toolTipOf(u"Configure"_s));
    // Ctrl+R in a list lists that panel's folder again.
    ui.refresh->setToolTip(u"Refresh both panels"_s);

    // Cancel takes back what was changed since the dialog was shown; Escape
    // and the window's close button keep it, as they always did.
    if (QPushButton *cancel = configW->ui.buttonBox->button(QDialogButtonBox::Cancel))
        connect(cancel, &QPushButton::clicked, this, [this] {
            // Empty until configure() has run once.
            if (configShown)
                configShown();
        });
}

const QList<GlobalButtons::Key> &GlobalButtons::keys()
{
    // Built on the first call and then shared. The order here is the order of the keys in a tool
    // tip.
    static const QList<Key> all{
        {QKeySequence(Qt::Key_F1), u"Help"_s},
        {QKeySequence(Qt::Key_F9), u"Menu"_s},
        {QKeySequence(Qt::Key_F10), u"Menu"_s},
        {QKeySequence(Qt::CTRL | Qt::Key_Comma), u"Configure"_s},
    };
    return all;
}

// Collects each key listed for the name: "Configure" becomes "Configure (Ctrl+,)". A name without
// keys comes back unchanged.
QString GlobalButtons::toolTipOf(const QString &button)
{
    QStringList names;
    for (const Key &k : keys())
        if (k.button == button)
            names << k.sequence.toString(QKeySequence::PortableText);
    return names.isEmpty() ? button : u"%1 (%2)"_s.arg(button, names.join(u", "_s));
}

void GlobalButtons::refresh()
{
    Ostrel *d = Kw::d;
    // Setting the folder a panel already shows makes it list that folder again. Both panels must
    // exist by now.
    d->lp->setPath(d->lp->cd());
    d->rp->setPath(d->rp->cd());
}

void GlobalButtons::configure()
{
    // What Cancel puts back: the dialog as it is shown now.
    if (!configW->isVisible()) {
        Ui_Config &ui = configW->ui;
        const bool remember = ui.rememberStartFolders->isChecked();
        const QString left = ui.leftStartDir->text();
        const QString right = ui.rightStartDir->text();
        QList<std::pair<QCheckBox *, bool>> boxes;
        for (QCheckBox *box : {ui.showHidden, ui.showThumbs, ui.showIcons, ui.useInternalFileCopy, ui.confirmDelete})
            boxes.append({box, box->isChecked()});
        // The values are copied, but ui refers into the dialog, so configW must outlive this
        // closure. Calling configure() while the dialog is visible skips this and keeps the
        // earlier values for Cancel.
        configShown = [&ui, remember, left, right, boxes] {
            (remember ? ui.rememberStartFolders : ui.startAtSpecifiedFolders)->setChecked(true);
            ui.leftStartDir->setText(left);
            ui.rightStartDir->setText(right);
            // Each box's own handler puts its option back.
            for (const auto &[box, checked] : boxes)
                box->setChecked(checked);
        };
    }
    configW->show();
    // Brings a dialog that is already open, perhaps behind the main window, to the front.
    configW->raise();
    configW->activateWindow();
}

void GlobalButtons::compareFolders()
{
    Ostrel *d = Kw::d;
    // From the panel that has the keyboard, else the left one.
    Panel *from = d->rp->view()->hasFocus() ? d->rp : d->lp;
    Kw_Compare::compareFolders(from, d->config->compareContents.load() != 0);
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
