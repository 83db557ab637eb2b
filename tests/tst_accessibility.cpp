// What a screen reader gets: every control of every window has a name of
// its own (no placeholder, no trailing blanks), the two lists say which
// folder they show, and an input box names its entry by its words.
#include "panel/Kw_ListView.h"
#include "testutil/modal.h"
#include "testutil/panelops.h"
#include "testutil/testapp.h"
#include "testutil/testdir.h"

#include "app/Kw_Dialog.h"
#include "app/Kw_Gui.h"
#include "panel/Kw_Panel.h"
#include "panel/Kw_Viewer.h"

#include <QAccessible>
#include <QInputDialog>
#include <QLineEdit>
#include <QSplitter>
#include <QTreeView>

using namespace Qt::StringLiterals;
using namespace panelops;

namespace {

bool interactive(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::EditableText:
    case QAccessible::List:
    case QAccessible::Tree:
    case QAccessible::Table:
    case QAccessible::ComboBox:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::Splitter:
    case QAccessible::Grip:
    case QAccessible::PageTab:
        return true;
    default:
        return false;
    }
}

// Every visible control below `iface` whose name is missing or not its
// own: "role objectName: problem".
void walk(QAccessibleInterface *iface, QStringList &problems, int depth = 0)
{
    if (!iface || depth > 40 || iface->state().invisible)
        return;
    const QAccessible::Role role = iface->role();
    const QString name = iface->text(QAccessible::Name);
    const QString who = u"%1 %2"_s.arg(int(role)).arg(iface->object() ? iface->object()->objectName() : u"?"_s);
    if (interactive(role)) {
        if (name.trimmed().isEmpty())
            problems << who + u": no name"_s;
        else if (name != name.trimmed())
            problems << who + u": blanks around \"%1\""_s.arg(name.trimmed());
    }
    for (const QAccessible::Text t : {QAccessible::Name, QAccessible::Description, QAccessible::Value})
        if (iface->text(t).contains(u"TextLabel"_s))
            problems << who + u": placeholder text"_s;
    // The rows of a list are its contents, not controls of their own.
    if (role == QAccessible::List || role == QAccessible::Tree || role == QAccessible::Table)
        return;
    for (int i = 0; i < iface->childCount(); ++i)
        walk(iface->child(i), problems, depth + 1);
}

QStringList problemsOf(QWidget *window)
{
    QStringList problems;
    walk(QAccessible::queryAccessibleInterface(window), problems);
    return problems;
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyControlIsNamed_data()
    {
        QTest::addColumn<QString>("window");
        for (const char *w : {"main", "configuration", "find", "job status", "help", "viewer"})
            QTest::newRow(w) << QString::fromLatin1(w);
    }
    void everyControlIsNamed()
    {
        QFETCH(QString, window);
        Ostrel *d = Kw::d;
        TestDir dir;
        QVERIFY(dir.createFile("a.txt", "a"));
        QWidget *w = window == u"viewer"_s          ? static_cast<QWidget *>(Kw_Viewer::Viewer::instance())
                     : window == u"main"_s          ? static_cast<QWidget *>(d->g.mw)
                     : window == u"configuration"_s ? static_cast<QWidget *>(d->g.config)
                     : window == u"find"_s          ? static_cast<QWidget *>(d->g.find)
                     : window == u"job status"_s    ? static_cast<QWidget *>(d->g.jobstatus)
                                                    : static_cast<QWidget *>(d->g.help);
        // The main window with its action buttons, the others as they open.
        if (window == u"main"_s || window == u"viewer"_s) {
            QVERIFY(showFolder(d->lp, dir.path()));
            QVERIFY(showFolder(d->rp, dir.path()));
            QVERIFY(selectNames(d->lp, {"a.txt"}));
        }
        if (window == u"viewer"_s) {
            QVERIFY(Kw_Viewer::Viewer::instance()->view(rowNode(d->lp, rowNamed(d->lp, u"a.txt"_s))));
            QTRY_VERIFY(!Kw_Viewer::Viewer::instance()->loading());
        }
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const QStringList problems = problemsOf(w);
        if (window != u"main"_s)
            w->hide();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u"\n"_s)));
    }

    // The two start-folder fields of the settings have names of their own.
    void startFolderFieldsAreTold()
    {
        Ui_Config &ui = Kw::d->g.config->ui;
        const QString left = QAccessible::queryAccessibleInterface(ui.leftStartDir)->text(QAccessible::Name);
        const QString right = QAccessible::queryAccessibleInterface(ui.rightStartDir)->text(QAccessible::Name);
        QCOMPARE(left, u"Left start folder"_s);
        QCOMPARE(right, u"Right start folder"_s);
    }

    // A list tells the folder it shows.
    void listsTellTheirFolder()
    {
        TestDir dir;
        QVERIFY(dir.createDir("sub"));
        Panel *lp = Kw::d->lp;
        QVERIFY(showFolder(lp, dir.path("sub")));
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(lp->view());
        QCOMPARE(list->text(QAccessible::Name), u"Left panel"_s);
        QCOMPARE(list->text(QAccessible::Description), u"Folder "_s + lp->cd()->path());
        QVERIFY(lp->cd()->path().endsWith(u"/sub"_s));
    }

    // Callers widen an input box with blanks after the words; the entry is
    // named by the words alone.
    void inputEntryNamedByItsWords()
    {
        QString name;
        const auto answered = answerModal<QInputDialog>([&name](QInputDialog *box) {
            if (auto *entry = box->findChild<QLineEdit *>())
                name = QAccessible::queryAccessibleInterface(entry)->text(QAccessible::Name);
            box->reject();
        });
        Kw_Dialog::Dialog(u"Rename"_s, u"New name:"_s + QString(140, u' '), u"a.txt"_s);
        QVERIFY(*answered);
        QCOMPARE(name, u"New name:"_s);
    }
};

OW_APP_TEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
