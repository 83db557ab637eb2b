// The panels' keys, pressed for real on the lists of the running program
// over real folders: the action keys do what their buttons do (and nothing
// when the button is absent), F7 makes a folder, Enter, Backspace and the
// Alt arrows move around, Tab gives the keyboard to the other panel, and
// typing jumps to a row also when names are not valid UTF-8.
#include "panel/Kw_ListView.h"
#include "testutil/modal.h"
#include "testutil/panelops.h"
#include "testutil/testapp.h"
#include "testutil/testdir.h"

#include "app/Kw_Gui.h"
#include "jobs/Kw_Properties.h"
#include "panel/Kw_ActionButtons.h"
#include "panel/Kw_Panel.h"
#include "panel/Kw_PanelKeys.h"
#include "panel/Kw_PanelModel.h"
#include "settings/Kw_Config.h"
#include "vfs/vfs_fs.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QTreeView>

using namespace Qt::StringLiterals;
using namespace panelops;

namespace {

using Names = QList<QByteArray>;

// The names directly in a folder, sorted.
Names namesIn(const QByteArray &dir)
{
    Names names;
    const QMap<QByteArray, QByteArray> all = snapshot(dir);
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (!it.key().contains('/'))
            names << it.key();
    }
    return names;
}

// The names of the selected rows, sorted.
QStringList selectedNames(Panel *p)
{
    QStringList names;
    for (const QModelIndex &i : p->view()->selectionModel()->selectedRows())
        if (const NodePtr n = p->model()->nodeAt(i))
            names << n->name;
    names.sort();
    return names;
}

QByteArray currentName(Panel *p)
{
    const auto *fs = dynamic_cast<const Fs *>(p->model()->nodeAt(p->view()->currentIndex()).get());
    return fs ? fs->fsname : QByteArray();
}

} // namespace

class TestPanelKeys : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void actionKeys_data();
    void actionKeys();
    void keyOfAbsentButtonDoesNothing();
    void propertiesKey();
    void newFolderKey();
    void movingAround();
    void tabGivesKeyboardToOtherPanel();
    void typeAheadFindsNamesNotUtf8();
    void toolTipsNameKeys();
    void windowKeys_data();
    void windowKeys();
    void selectionKeys();
    void spaceCountsFolder();
    void rowCurrentAfterFolderChange();
    void hiddenFilesKey();
};

void TestPanelKeys::actionKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("mods");
    QTest::addColumn<QString>("answer");  // typed into the one dialog, "OK" to confirm, empty: none
    QTest::addColumn<Names>("left");
    QTest::addColumn<Names>("right");

    QTest::newRow("F5-copy") << int(Qt::Key_F5) << Qt::KeyboardModifiers() << QString()
                             << Names{"a.txt", "b.txt"} << Names{"a.txt", "z.txt"};
    QTest::newRow("F6-move") << int(Qt::Key_F6) << Qt::KeyboardModifiers() << QString() << Names{"b.txt"}
                             << Names{"a.txt", "z.txt"};
    QTest::newRow("F2-rename") << int(Qt::Key_F2) << Qt::KeyboardModifiers() << u"c.txt"_s
                               << Names{"b.txt", "c.txt"} << Names{"z.txt"};
    QTest::newRow("shift-F6-rename") << int(Qt::Key_F6) << Qt::KeyboardModifiers(Qt::ShiftModifier) << u"c.txt"_s
                                     << Names{"b.txt", "c.txt"} << Names{"z.txt"};
    QTest::newRow("F8-delete") << int(Qt::Key_F8) << Qt::KeyboardModifiers() << u"OK"_s << Names{"b.txt"}
                               << Names{"z.txt"};
    QTest::newRow("Delete-delete") << int(Qt::Key_Delete) << Qt::KeyboardModifiers() << u"OK"_s
                                   << Names{"b.txt"} << Names{"z.txt"};
    QTest::newRow("Delete-declined") << int(Qt::Key_Delete) << Qt::KeyboardModifiers() << u"Cancel"_s
                                     << Names{"a.txt", "b.txt"} << Names{"z.txt"};
    QTest::newRow("ctrl-shift-F5-link") << int(Qt::Key_F5) << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier)
                                        << QString() << Names{"a.txt", "b.txt"} << Names{"a.txt", "z.txt"};
}

// The current row (nothing selected) of the left panel is acted on, the
// right panel's folder is the destination.
void TestPanelKeys::actionKeys()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, mods);
    QFETCH(QString, answer);
    QFETCH(Names, left);
    QFETCH(Names, right);

    TestDir dir;
    QVERIFY(dir.createDir("l") && dir.createDir("r"));
    QVERIFY(dir.createFile("l/a.txt", "a") && dir.createFile("l/b.txt", "b") && dir.createFile("r/z.txt", "z"));
    QVERIFY(showFolder(lp(), dir.path("l")));
    QVERIFY(showFolder(rp(), dir.path("r")));
    QVERIFY(giveKeyboard(lp()));
    QVERIFY(setCurrentRow(lp(), "a.txt"));

    std::deque<ModalAnswers::Answer> answers;
    if (answer == u"OK"_s)
        answers.push_back(ModalAnswers::ok());
    else if (answer == u"Cancel"_s)
        answers.push_back(ModalAnswers::cancel());
    else if (!answer.isEmpty())
        answers.push_back(ModalAnswers::type(answer));
    const bool expectJob = answer != u"Cancel"_s;
    ModalAnswers modal(answers);

    const qsizetype before = jobCount();
    QTest::keyClick(lp()->view(), Qt::Key(key), mods);
    QTRY_VERIFY(modal.allUsed());
    QCOMPARE(modal.unexpected, 0);
    if (expectJob) {
        QTRY_COMPARE(jobCount(), before + 1);
        QVERIFY(waitEnded(*jobs().last()));
        QCOMPARE(stateOf(*jobs().last()), u"Done"_s);
    } else {
        QCOMPARE(jobCount(), before);
    }
    QCOMPARE(namesIn(dir.path("l")), left);
    QCOMPARE(namesIn(dir.path("r")), right);
}

void TestPanelKeys::keyOfAbsentButtonDoesNothing()
{
    TestDir dir;
    QVERIFY(dir.createDir("l"));
    QVERIFY(dir.createFile("l/a.txt", "a"));
    QVERIFY(showFolder(lp(), dir.path("l")));
    // The top of the tree is no folder to copy into: no Copy, no Move.
    rp()->setPathByString(u"/"_s);
    QTRY_VERIFY(!rp()->waitingForChildren());
    QVERIFY(giveKeyboard(lp()));
    QVERIFY(setCurrentRow(lp(), "a.txt"));

    ModalAnswers modal({});
    const qsizetype before = jobCount();
    QTest::keyClick(lp()->view(), Qt::Key_F5);
    QTest::keyClick(lp()->view(), Qt::Key_F6);
    QVERIFY(!lp()->actionButtons()->buttons.isEmpty());
    for (const ActionButton *b : std::as_const(lp()->actionButtons()->buttons))
        QVERIFY(b->text() != u"Copy"_s && b->text() != u"Move"_s);
    QCOMPARE(jobCount(), before);
    QCOMPARE(modal.unexpected, 0);
    QCOMPARE(namesIn(dir.path("l")), Names{"a.txt"});

    // Nothing current in an empty folder: Delete has nothing to act on.
    QVERIFY(dir.createDir("empty"));
    QVERIFY(showFolder(lp(), dir.path("empty")));
    QTest::keyClick(lp()->view(), Qt::Key_Delete);
    QCOMPARE(jobCount(), before);
    QCOMPARE(modal.unexpected, 0);
}

void TestPanelKeys::propertiesKey()
{
    TestDir dir;
    QVERIFY(dir.createFile("a.txt", "a"));
    QVERIFY(showFolder(lp(), dir.path()));
    QVERIFY(showFolder(rp(), dir.path()));
    QVERIFY(giveKeyboard(lp()));
    QVERIFY(setCurrentRow(lp(), "a.txt"));
    auto shown = [] {
        const QWidgetList tops = QApplication::topLevelWidgets();
        return std::count_if(tops.cbegin(), tops.cend(), [](QWidget *w) {
            return qobject_cast<PropertiesDialog *>(w) && w->isVisible();
        });
    };
    const auto before = shown();
    QTest::keyClick(lp()->view(), Qt::Key_Return, Qt::AltModifier);
    QTRY_COMPARE(shown(), before + 1);
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<PropertiesDialog *>(w))
            w->close();
    }
}

void TestPanelKeys::newFolderKey()
{
    TestDir dir;
    QVERIFY(showFolder(lp(), dir.path()));
    QVERIFY(giveKeyboard(lp()));

    {
        ModalAnswers modal({ModalAnswers::type(u"made here"_s)});
        const qsizetype before = jobCount();
        QTest::keyClick(lp()->view(), Qt::Key_F7);
        QTRY_VERIFY(modal.allUsed());
        QCOMPARE(modal.seen.value(0).title, u"Create folder"_s);
        QTRY_COMPARE(jobCount(), before + 1);
        QVERIFY(waitEnded(*jobs().last()));
        QCOMPARE(namesIn(dir.path()), Names{"made here"});
        // The panel shows it once the change is seen.
        QTRY_VERIFY(rowNamed(lp(), u"made here"_s) >= 0);
    }
    // A path is not a name: nothing is made anywhere.
    for (const QString &bad : {u"../escape"_s, u"a/b"_s, u".."_s}) {
        ModalAnswers modal({ModalAnswers::type(bad), ModalAnswers::ok()});
        const qsizetype before = jobCount();
        QTest::keyClick(lp()->view(), Qt::Key_F7);
        QTRY_VERIFY(modal.allUsed());
        QCOMPARE(modal.seen.value(1).kind, u"warning"_s);
        QCOMPARE(jobCount(), before);
    }
    QCOMPARE(namesIn(dir.path()), Names{"made here"});
    // Cancel makes nothing.
    ModalAnswers modal({ModalAnswers::cancel()});
    const qsizetype before = jobCount();
    QTest::keyClick(lp()->view(), Qt::Key_F7);
    QTRY_VERIFY(modal.allUsed());
    QCOMPARE(jobCount(), before);
}

void TestPanelKeys::movingAround()
{
    TestDir dir;
    QVERIFY(dir.createDir("top") && dir.createDir("top/inner"));
    QVERIFY(dir.createFile("top/inner/f", "f"));
    QVERIFY(showFolder(lp(), dir.path("top")));
    QVERIFY(giveKeyboard(lp()));
    const QString top = lp()->cd()->path();

    // Enter on a folder enters it.
    QVERIFY(setCurrentRow(lp(), "inner"));
    QTest::keyClick(lp()->view(), Qt::Key_Return);
    QTRY_COMPARE(lp()->cd()->path(), top + u"/inner"_s);
    QTRY_VERIFY(!lp()->waitingForChildren());
    // Backspace goes up, Alt+Left back into it, Alt+Up up again.
    QTest::keyClick(lp()->view(), Qt::Key_Backspace);
    QTRY_COMPARE(lp()->cd()->path(), top);
    QTest::keyClick(lp()->view(), Qt::Key_Left, Qt::AltModifier);
    QTRY_COMPARE(lp()->cd()->path(), top + u"/inner"_s);
    QTest::keyClick(lp()->view(), Qt::Key_Up, Qt::AltModifier);
    QTRY_COMPARE(lp()->cd()->path(), top);
    QTRY_VERIFY(!lp()->waitingForChildren());

    // Ctrl+R lists the folder again, also while a selection holds
    // automatic re-listing back.
    QVERIFY(selectNames(lp(), {"inner"}));
    QVERIFY(lp()->refreshLocked());
    QVERIFY(dir.createFile("top/new.txt", "n"));
    QTest::keyClick(lp()->view(), Qt::Key_R, Qt::ControlModifier);
    QTRY_VERIFY(rowNamed(lp(), u"new.txt"_s) >= 0);

    // Ctrl+L goes to the path entry.
    QTest::keyClick(lp()->view(), Qt::Key_L, Qt::ControlModifier);
    QTRY_VERIFY(lp()->pathEntry()->hasFocus());
    QCOMPARE(lp()->pathEntry()->selectedText(), lp()->pathEntry()->text());
}

void TestPanelKeys::tabGivesKeyboardToOtherPanel()
{
    TestDir dir;
    QVERIFY(dir.createFile("a", "a") && dir.createFile("b", "b") && dir.createFile("c", "c"));
    QVERIFY(showFolder(lp(), dir.path()));
    QVERIFY(showFolder(rp(), dir.path()));
    QVERIFY(setCurrentRow(rp(), "c"));
    QVERIFY(giveKeyboard(lp()));
    QVERIFY(setCurrentRow(lp(), "b"));

    QTest::keyClick(lp()->view(), Qt::Key_Tab);
    QTRY_VERIFY(rp()->view()->hasFocus());
    QCOMPARE(currentName(rp()), QByteArray("c"));
    QTest::keyClick(rp()->view(), Qt::Key_Backtab, Qt::ShiftModifier);
    QTRY_VERIFY(lp()->view()->hasFocus());
    QCOMPARE(currentName(lp()), QByteArray("b"));
    // The keys now act on the panel that has the keyboard.
    QTest::keyClick(lp()->view(), Qt::Key_Down);
    QCOMPARE(currentName(lp()), QByteArray("c"));
    QCOMPARE(currentName(rp()), QByteArray("c"));
}

void TestPanelKeys::typeAheadFindsNamesNotUtf8()
{
    TestDir dir;
    QVERIFY(dir.createDir("l") && dir.createDir("r"));
    // Latin-1 bytes, not UTF-8: "café 1", "café 2"; and a name starting
    // with a byte that decodes to nothing readable.
    QVERIFY(dir.createFile("l/cab", "0"));
    QVERIFY(dir.createFile("l/caf\xe9 1", "1"));
    QVERIFY(dir.createFile("l/caf\xe9 2", "2"));
    QVERIFY(dir.createFile("l/\xff" "dummy", "3"));
    QVERIFY(dir.createFile("l/zebra", "4"));
    QVERIFY(showFolder(lp(), dir.path("l")));
    QVERIFY(showFolder(rp(), dir.path("r")));
    QVERIFY(giveKeyboard(lp()));

    // An empty search ends the one typed before, without waiting for it to
    // time out.
    lp()->view()->keyboardSearch(QString());
    QVERIFY(setCurrentRow(lp(), "cab"));
    QTest::keyClicks(lp()->view(), u"caf"_s);
    QTRY_COMPARE(currentName(lp()), QByteArray("caf\xe9 1"));
    // And the key acts on that very file: its exact bytes are copied.
    const qsizetype before = jobCount();
    QTest::keyClick(lp()->view(), Qt::Key_F5);
    QTRY_COMPARE(jobCount(), before + 1);
    QVERIFY(waitEnded(*jobs().last()));
    QCOMPARE(namesIn(dir.path("r")), Names{"caf\xe9 1"});
    QCOMPARE(readBytes(dir.path("r/caf\xe9 1")).value_or("?"), QByteArray("1"));

    // A new search, from where the list stands.
    lp()->view()->keyboardSearch(QString());
    QTest::keyClicks(lp()->view(), u"z"_s);
    QTRY_COMPARE(currentName(lp()), QByteArray("zebra"));
}

void TestPanelKeys::toolTipsNameKeys()
{
    TestDir dir;
    QVERIFY(dir.createFile("a.txt", "a"));
    QVERIFY(showFolder(lp(), dir.path()));
    QVERIFY(showFolder(rp(), dir.path()));
    QVERIFY(selectNames(lp(), {"a.txt"}));
    QMap<QString, QString> tips;
    for (const ActionButton *b : std::as_const(lp()->actionButtons()->buttons))
        tips[b->text()] = b->toolTip();
    QCOMPARE(tips.value(u"Copy"_s), u"Copy (F5)"_s);
    QCOMPARE(tips.value(u"Move"_s), u"Move (F6)"_s);
    QCOMPARE(tips.value(u"Rename"_s), u"Rename (F2, Shift+F6)"_s);
    QCOMPARE(tips.value(u"Delete"_s), u"Delete (F8, Delete)"_s);
    QCOMPARE(tips.value(u"Link"_s), u"Link (Ctrl+Shift+F5)"_s);
    QCOMPARE(tips.value(u"Properties"_s), u"Properties (Alt+Enter)"_s);
}

// Keys that open a window or a menu: the one they name appears.
void TestPanelKeys::windowKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("mods");
    QTest::addColumn<QString>("opens"); // a window's title, or "menu:" and its first entry

    QTest::newRow("Ctrl+F find") << int(Qt::Key_F) << Qt::KeyboardModifiers(Qt::ControlModifier) << u"Find"_s;
    QTest::newRow("Alt+F7 find") << int(Qt::Key_F7) << Qt::KeyboardModifiers(Qt::AltModifier) << u"Find"_s;
    QTest::newRow("F1 help") << int(Qt::Key_F1) << Qt::KeyboardModifiers() << u"Help"_s;
    QTest::newRow("Ctrl+, configure") << int(Qt::Key_Comma) << Qt::KeyboardModifiers(Qt::ControlModifier)
                                      << u"Configuration"_s;
    QTest::newRow("F9 menu") << int(Qt::Key_F9) << Qt::KeyboardModifiers() << u"menu:Help"_s;
    QTest::newRow("F10 menu") << int(Qt::Key_F10) << Qt::KeyboardModifiers() << u"menu:Help"_s;
    QTest::newRow("Ctrl+D bookmarks") << int(Qt::Key_D) << Qt::KeyboardModifiers(Qt::ControlModifier)
                                      << u"menu:Add bookmark"_s;
    QTest::newRow("Alt+D bookmarks") << int(Qt::Key_D) << Qt::KeyboardModifiers(Qt::AltModifier)
                                     << u"menu:Add bookmark"_s;
    QTest::newRow("Alt+Down history") << int(Qt::Key_Down) << Qt::KeyboardModifiers(Qt::AltModifier)
                                      << u"menu:(history)"_s;
}

void TestPanelKeys::windowKeys()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, mods);
    QFETCH(QString, opens);
    TestDir dir;
    QVERIFY(dir.createFile("a", "a"));
    QVERIFY(showFolder(lp(), dir.path()));
    QVERIFY(giveKeyboard(lp()));

    if (opens.startsWith(u"menu:"_s)) {
        // The menu runs its own loop: it is read and closed from inside it.
        QString first;
        const auto answered = answerPopup<QMenu>([&first](QMenu *menu) {
            first = menu->actions().value(0) ? menu->actions().value(0)->text() : QString();
            menu->close();
        });
        QTest::keyClick(lp()->view(), Qt::Key(key), mods);
        QTRY_VERIFY(*answered);
        // The history menu lists the folders left, most recent first.
        QCOMPARE(first, opens == u"menu:(history)"_s ? Kw::d->history.value(0) : opens.mid(5));
        return;
    }
    QWidget *window = opens == u"Find"_s           ? static_cast<QWidget *>(Kw::d->g.find)
                      : opens == u"Help"_s          ? static_cast<QWidget *>(Kw::d->g.help)
                                                    : static_cast<QWidget *>(Kw::d->g.config);
    window->hide();
    QTest::keyClick(lp()->view(), Qt::Key(key), mods);
    QTRY_VERIFY(window->isVisible());
    QCOMPARE(window->windowTitle(), opens);
    window->hide();
}

// Insert and Space turn the current row's selection over and move down; +
// and - select and deselect by a pattern; * inverts.
void TestPanelKeys::selectionKeys()
{
    TestDir dir;
    for (const char *name : {"a.jpg", "b.txt", "c.jpg", "d.txt"})
        QVERIFY(dir.createFile(name, "x"));
    QVERIFY(showFolder(lp(), dir.path()));
    QVERIFY(showFolder(rp(), dir.path()));
    QVERIFY(giveKeyboard(lp()));
    QVERIFY(setCurrentRow(lp(), "a.jpg"));

    QTest::keyClick(lp()->view(), Qt::Key_Insert);
    QCOMPARE(selectedNames(lp()), QStringList{u"a.jpg"_s});
    QCOMPARE(currentName(lp()), QByteArray("b.txt"));
    QTest::keyClick(lp()->view(), Qt::Key_Space);
    QCOMPARE(selectedNames(lp()), (QStringList{u"a.jpg"_s, u"b.txt"_s}));
    QCOMPARE(currentName(lp()), QByteArray("c.jpg"));
    // Again on a selected row: it is deselected.
    lp()->view()->selectionModel()->setCurrentIndex(lp()->model()->index(rowNamed(lp(), u"b.txt"_s), 0),
                                                   QItemSelectionModel::NoUpdate);
    QTest::keyClick(lp()->view(), Qt::Key_Insert);
    QCOMPARE(selectedNames(lp()), QStringList{u"a.jpg"_s});
    // The status counts the files selected.
    QVERIFY2(lp()->statusLine()->text().startsWith(u"1/4 = 1 B"_s), qPrintable(lp()->statusLine()->text()));

    {
        ModalAnswers modal({ModalAnswers::type(u"*.txt"_s)});
        QTest::keyClick(lp()->view(), Qt::Key_Plus);
        QTRY_VERIFY(modal.allUsed());
        QCOMPARE(modal.seen.value(0).title, u"Select"_s);
        QCOMPARE(selectedNames(lp()), (QStringList{u"a.jpg"_s, u"b.txt"_s, u"d.txt"_s}));
    }
    {
        ModalAnswers modal({ModalAnswers::type(u"b*"_s)});
        QTest::keyClick(lp()->view(), Qt::Key_Minus);
        QTRY_VERIFY(modal.allUsed());
        QCOMPARE(selectedNames(lp()), (QStringList{u"a.jpg"_s, u"d.txt"_s}));
    }
    QTest::keyClick(lp()->view(), Qt::Key_Asterisk, Qt::ShiftModifier);
    QCOMPARE(selectedNames(lp()), (QStringList{u"b.txt"_s, u"c.jpg"_s}));
    {
        // Cancel selects nothing more.
        ModalAnswers modal({ModalAnswers::cancel()});
        QTest::keyClick(lp()->view(), Qt::Key_Plus);
        QTRY_VERIFY(modal.allUsed());
        QCOMPARE(selectedNames(lp()), (QStringList{u"b.txt"_s, u"c.jpg"_s}));
    }
}

// Space on a folder counts what it holds, away from the GUI thread; the
// status line's size then includes it. A folder's own entry counts nothing.
void TestPanelKeys::spaceCountsFolder()
{
    TestDir dir;
    QVERIFY(dir.createDir("sub") && dir.createDir("sub/deeper"));
    QVERIFY(dir.createFile("sub/one", QByteArray(1000, 'x')));
    QVERIFY(dir.createFile("sub/deeper/two", QByteArray(20, 'y')));
    QVERIFY(dir.createFile("z", QByteArray(3, 'z')));
    QVERIFY(showFolder(lp(), dir.path()));
    QVERIFY(showFolder(rp(), dir.path()));
    QVERIFY(giveKeyboard(lp()));
    QVERIFY(setCurrentRow(lp(), "sub"));
    QTest::keyClick(lp()->view(), Qt::Key_Insert);
    QVERIFY2(lp()->statusLine()->text().startsWith(u"1/2 = 0 B"_s), qPrintable(lp()->statusLine()->text()));
    QTest::keyClick(lp()->view(), Qt::Key_Insert);  // z
    QVERIFY(setCurrentRow(lp(), "sub"));
    QTest::keyClick(lp()->view(), Qt::Key_Space);
    QTRY_VERIFY2(lp()->statusLine()->text().startsWith(u"1/2 = 1020 B"_s), qPrintable(lp()->statusLine()->text()));
    QTest::keyClick(lp()->view(), Qt::Key_Space);  // z as well
    QTRY_VERIFY2(lp()->statusLine()->text().startsWith(u"2/2 = 1023 B"_s), qPrintable(lp()->statusLine()->text()));
}

// After every change of folder a row is current, so the next key acts: the
// first row after entering a folder, the folder left after going up, the
// same row after the folder is listed again.
void TestPanelKeys::rowCurrentAfterFolderChange()
{
    TestDir dir;
    QVERIFY(dir.createDir("top"));
    for (const char *name : {"top/alpha", "top/beta", "top/gamma"})
        QVERIFY(dir.createDir(name));
    QVERIFY(dir.createFile("top/beta/inside", "i"));
    QVERIFY(showFolder(lp(), dir.path("top")));
    QVERIFY(giveKeyboard(lp()));
    QCOMPARE(currentName(lp()), QByteArray("alpha"));
    QCOMPARE(selectedCount(lp()), 0);

    QVERIFY(setCurrentRow(lp(), "beta"));
    QTest::keyClick(lp()->view(), Qt::Key_Return);
    QTRY_VERIFY(lp()->cd()->path().endsWith(u"/beta"_s) && !lp()->waitingForChildren());
    QCOMPARE(currentName(lp()), QByteArray("inside"));
    QTest::keyClick(lp()->view(), Qt::Key_Backspace);
    QTRY_VERIFY(lp()->cd()->path().endsWith(u"/top"_s) && !lp()->waitingForChildren());
    QCOMPARE(currentName(lp()), QByteArray("beta"));
    QCOMPARE(selectedCount(lp()), 0);
    // A key now acts on that row: Down goes on to the next.
    QTest::keyClick(lp()->view(), Qt::Key_Down);
    QCOMPARE(currentName(lp()), QByteArray("gamma"));
    QTest::keyClick(lp()->view(), Qt::Key_R, Qt::ControlModifier);
    QTRY_VERIFY(!lp()->waitingForChildren());
    QCOMPARE(currentName(lp()), QByteArray("gamma"));
}

void TestPanelKeys::hiddenFilesKey()
{
    TestDir dir;
    QVERIFY(dir.createFile(".hidden", "h") && dir.createFile("shown", "s"));
    QVERIFY(showFolder(lp(), dir.path()));
    QVERIFY(giveKeyboard(lp()));
    const bool before = Kw::d->config->showHidden.load() != 0;
    QCOMPARE(rowNamed(lp(), u".hidden"_s) >= 0, before);
    QTest::keyClick(lp()->view(), Qt::Key_H, Qt::ControlModifier);
    QTRY_VERIFY(!lp()->waitingForChildren());
    QTRY_COMPARE(rowNamed(lp(), u".hidden"_s) >= 0, !before);
    QTest::keyClick(lp()->view(), Qt::Key_H, Qt::ControlModifier);
    QTRY_VERIFY(!lp()->waitingForChildren());
    QTRY_COMPARE(rowNamed(lp(), u".hidden"_s) >= 0, before);
    QCOMPARE(Kw::d->config->showHidden.load() != 0, before);
}

OW_APP_TEST_MAIN(TestPanelKeys)
#include "tst_panelkeys.moc"
