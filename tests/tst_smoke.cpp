// The real start-up, run offscreen: both panels show the top of the tree.
#include "testutil/testapp.h"

#include "app/Kw_Gui.h"
#include "panel/Kw_Panel.h"

#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

// Reads the two panels that the application's start-up left in Kw::d; nothing is navigated first.
// The one history list must hold "/" a single time, although both panels show that path.
class TestSmoke : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void panelsShowTopLevel()
    {
        for (Panel *p : {Kw::d->lp, Kw::d->rp}) {
            QCOMPARE(p->treeW->topLevelItemCount(), 1);
            QCOMPARE(p->treeW->topLevelItem(0)->text(0), u"Files"_s);
            QCOMPARE(p->statusW->text(), u"0/1"_s);
            QCOMPARE(p->pathW->text(), u"/"_s);
        }
        QCOMPARE(Kw::d->history, QStringList{u"/"_s});
    }
};

OW_APP_TEST_MAIN(TestSmoke)
#include "tst_smoke.moc"
