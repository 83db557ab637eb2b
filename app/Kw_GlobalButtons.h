#pragma once
// The buttons that act on the program as a whole: Refresh lists both panels
// again, Configure shows the settings dialog, and Menu offers the user's
// guide, the licence and the About box.

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QMenu;

namespace Kw_Gui {
class MainWindow;
class Config;
class Help;
}

class GlobalButtons : public QObject
{
    Q_OBJECT
public:
    // The help window is not kept: the documents go through TextDialog.
    GlobalButtons(Kw_Gui::MainWindow *mw, Kw_Gui::Config *configW, Kw_Gui::Help *helpW);

    // Both panels list the folder they show again (also after settings OK).
    void refresh();
    // Shows the settings dialog, not modal; one already shown keeps its values.
    void configure();
    // The panels' folders compared (the Menu's "Compare folders").
    void compareFolders();
    void help();
    void help_agreement();
    void help_about();

    // The window's own keys (F1 Help, F9 and F10 the Menu, Ctrl+, Configure)
    // and a button's tool tip naming them ("Menu (F9, F10)").
    struct Key
    {
        QKeySequence sequence;
        QString button;
    };
    static const QList<Key> &keys();
    static QString toolTipOf(const QString &button);

    Kw_Gui::Config *configW = nullptr;
    QMenu *helpMenu = nullptr;
    // Puts the settings dialog back as it was when last shown (Cancel).
    std::function<void()> configShown;
};
