// The Refresh, Configure and Menu buttons of the main window, on the real
// start-up: the menu's entries, the About box, the two documents in the
// help window, the settings dialog and re-listing both panels.
#include "testutil/modal.h"
#include "testutil/panelops.h"
#include "testutil/testapp.h"
#include "testutil/testdir.h"

#include "app/Kw_GlobalButtons.h"
#include "app/Kw_Gui.h"
#include "panel/Kw_Panel.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {

// Runs the event loop for up to 20 seconds until neither panel still waits for its children, and
// returns false if the time runs out, so callers wrap it in QVERIFY. Rows read before this returns
// true may belong to a listing that is still being filled.
bool panelsListed()
{
    return QTest::qWaitFor([] { return !Kw::d->lp->waitingForChildren() && !Kw::d->rp->waitingForChildren(); },
                           20000);
}

Ui_MainWindow &mainUi()
{
    return Kw::d->g.mw->ui;
}

// Matches the whole text exactly and takes the first hit. With no match it returns null, and the
// callers trigger the result straight away, so the texts passed in must be those pinned by
// menuHoldsTheThreeEntriesInOrder.
QAction *menuEntry(const QString &text)
{
    for (QAction *a : Kw::d->gb->helpMenu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

} // namespace

class TestGlobalButtons : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void menuHoldsTheThreeEntriesInOrder()
    {
        QCOMPARE(mainUi().help->text(), u"Menu"_s);
        QCOMPARE(mainUi().help->menu(), Kw::d->gb->helpMenu);
        QStringList texts;
        for (QAction *a : Kw::d->gb->helpMenu->actions())
            texts << a->text();
        // The whole list is compared, so an action added, dropped or moved fails here. The fourth
        // action carries no text.
        QCOMPARE(texts, (QStringList{u"Help"_s, u"License agreement"_s, u"About"_s, QString(), u"Compare folders"_s}));

        // Pressing the button pops the menu up.
        QString popped;
        // The answer is armed before the click because a button's menu can run its own event loop
        // inside the click; code placed after the click would then wait for a menu that nobody
        // closes.
        auto answered = answerPopup<QMenu>([&](QMenu *m) {
            popped = m == Kw::d->gb->helpMenu ? u"helpMenu"_s : u"other"_s;
            m->close();
        });
        QTest::mouseClick(mainUi().help, Qt::LeftButton);
        // Retried rather than checked once, since the popup may be answered only after the click
        // has returned.
        QTRY_VERIFY(*answered);
        QCOMPARE(popped, u"helpMenu"_s);
    }

    void aboutShowsVersionAndMaker()
    {
        QString title, text;
        // Armed before the trigger for the same reason as a popup. The texts are copied out while
        // the box is still open, and accept() then ends it.
        auto answered = answerModal<QMessageBox>([&](QMessageBox *box) {
            title = box->windowTitle();
            text = box->text();
            box->accept();
        });
        menuEntry(u"About"_s)->trigger();
        // Checked without waiting: trigger() has to come back only once the box was shown and
        // answered.
        QVERIFY(*answered);
        QCOMPARE(title, u"About"_s);
        const QStringList lines = text.split(u'\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], u"Ostrel Wendrel 1.0.3"_s);
        QVERIFY(!lines[1].trimmed().isEmpty());
    }

    // Help, closed with OK, then the licence: the one help window again,
    // application-modal both times.
    void helpThenLicenseInTheSameWindow()
    {
        Kw_Gui::Help *help = Kw::d->g.help;
        menuEntry(u"Help"_s)->trigger();
        // No answer is armed here, unlike for the About box: the help window is modal but
        // trigger() returns while it is still showing, so the test can inspect it directly.
        QVERIFY(help->isVisible());
        QCOMPARE(help->windowTitle(), u"Help"_s);
        QCOMPARE(QApplication::activeModalWidget(), help);
        const QString guide = help->ui.helpText->toPlainText();
        // Each topic is passed as the failure message, so a failing run names the one that the
        // guide lacks.
        for (const QString &topic : {u"Bookmarks"_s, u"Alt"_s, u"Ctrl"_s, u"job status window"_s, u"Unpack"_s,
                                     u"Create directory?"_s, u"Find"_s})
            QVERIFY2(guide.contains(topic), qPrintable(topic));
        QTest::mouseClick(help->ui.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QVERIFY(!help->isVisible());

        menuEntry(u"License agreement"_s)->trigger();
        QVERIFY(help->isVisible());
        QCOMPARE(help->windowTitle(), u"License"_s);
        QCOMPARE(QApplication::activeModalWidget(), help);
        QVERIFY(help->ui.helpText->toPlainText().contains(u"GNU GENERAL PUBLIC LICENSE"_s));
        // The guide was seen to contain this word above, so its absence shows that the licence
        // replaced the text and was not appended to it.
        QVERIFY(!help->ui.helpText->toPlainText().contains(u"Bookmarks"_s));
        QTest::mouseClick(help->ui.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QVERIFY(!help->isVisible());
    }

    // The licence shown is the one at the root of the source tree.
    void licenseDocumentMatchesLicenseFile()
    {
        // The path is relative, so the test must run with the root of the source tree as its
        // working directory.
        QFile root(u"LICENSE"_s);
        QVERIFY(root.open(QIODevice::ReadOnly));
        menuEntry(u"License agreement"_s)->trigger();
        const QString shown = Kw::d->g.help->ui.helpText->toPlainText();
        Kw::d->g.help->close();
        // Reading the first line moves the file position on, so readAll() below yields only the
        // rest. That rest is compared with runs of white space collapsed on both sides, which
        // leaves line wrapping and indentation out of the comparison; the first line is only
        // trimmed, so its inner spacing must match.
        const QString first = QString::fromUtf8(root.readLine()).trimmed();
        QVERIFY(shown.contains(first));
        QVERIFY(shown.simplified().contains(QString::fromUtf8(root.readAll()).simplified()));
    }

    // Configure while the dialog is shown keeps it shown with what it holds.
    void configureWhileShown()
    {
        Kw_Gui::Config *dlg = Kw::d->g.config;
        QTest::mouseClick(mainUi().configure, Qt::LeftButton);
        QVERIFY(dlg->isVisible());
        QVERIFY(!dlg->isModal());
        QCheckBox *box = dlg->ui.showHidden;
        const bool before = box->isChecked();
        // The box is flipped away from its initial state so that a dialog reloading its values on
        // the second click would show up as a change back.
        box->setChecked(!before);
        QTest::mouseClick(mainUi().configure, Qt::LeftButton);
        QVERIFY(dlg->isVisible());
        QCOMPARE(box->isChecked(), !before);
        // Put back before rejecting, so the edit does not linger in the widget for later tests.
        box->setChecked(before);
        dlg->reject();
        QVERIFY(!dlg->isVisible());
    }

    // Refresh, and the settings dialog's OK through it, list both folders
    // again: an entry made behind the panels' back appears in both.
    void refreshListsBothPanelsAgain_data()
    {
        QTest::addColumn<bool>("throughSettingsOk");
        QTest::newRow("Refresh button") << false;
        QTest::newRow("settings OK") << true;
    }

    void refreshListsBothPanelsAgain()
    {
        QFETCH(bool, throughSettingsOk);
        TestDir dir;
        QVERIFY(dir.isValid());
        // Panels take paths below /Files/Local, so a folder /tmp/x is opened as
        // /Files/Local/tmp/x. The canonical form resolves symbolic links in the temporary path
        // first.
        const QString path = u"/Files/Local"_s + QFileInfo(QFile::decodeName(dir.path())).canonicalFilePath();
        Panel *lp = Kw::d->lp;
        Panel *rp = Kw::d->rp;
        lp->setPathByString(path);
        rp->setPathByString(path);
        QVERIFY(panelsListed());
        QVERIFY(dir.createFile("arrived"));
        // The file is created after both listings have finished and must still be missing;
        // otherwise finding it later would prove nothing about the refresh. A row of -1 means not
        // found.
        QCOMPARE(panelops::rowNamed(lp, u"arrived"_s), -1);
        if (throughSettingsOk) {
            Kw_Gui::Config *dlg = Kw::d->g.config;
            dlg->show();
            QTest::mouseClick(dlg->ui.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        } else {
            QTest::mouseClick(mainUi().refresh, Qt::LeftButton);
        }
        // The wait tests its condition at once, so it relies on the click having already put the
        // panels into the waiting state when it returns. If they were not yet waiting, the old
        // rows would be read.
        QVERIFY(panelsListed());
        QVERIFY(panelops::rowNamed(lp, u"arrived"_s) >= 0);
        QVERIFY(panelops::rowNamed(rp, u"arrived"_s) >= 0);
    }
};

OW_APP_TEST_MAIN(TestGlobalButtons)

#include "tst_globalbuttons.moc"
