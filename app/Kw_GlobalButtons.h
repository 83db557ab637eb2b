#pragma once
// The buttons that act on the program as a whole: Refresh lists both panels
// again, Configure shows the settings dialog, and Menu offers the user's
// guide, the licence and the About box.

#include <QObject>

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
    void help();
    void help_agreement();
    void help_about();

    Kw_Gui::Config *configW = nullptr;
    QMenu *helpMenu = nullptr;
};
