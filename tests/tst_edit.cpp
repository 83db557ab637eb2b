// Editing: which editor a file gets (the desktop's default for its type,
// or $VISUAL/$EDITOR in a terminal when the setting asks for it), the
// desktops' lists of default applications, and through the real panel the
// Edit button and making a new file, with the editor given the file's
// exact bytes.
#include "panel/Kw_ListView.h"
#include "testutil/panelops.h"
#include "testutil/testapp.h"
#include "testutil/testdir.h"

#include "jobs/Kw_Edit.h"
#include "panel/Kw_Panel.h"
#include "settings/Kw_Config.h"
#include "vfs/vfs_fs.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace panelops;

using Argv = QList<QByteArray>;

namespace {

// The id doubles as the display name, since the tests tell applications apart by id. A field code
// in exec marks where the file goes: "ide --open %f" must become ide, --open and the path.
DesktopApp app(const QString &id, const QString &exec, const QStringList &types)
{
    DesktopApp a;
    a.id = id;
    a.name = id;
    a.exec = exec;
    a.mimeTypes = types;
    return a;
}

// Returns false when the file can't be opened, takes fewer bytes than given, or can't get its
// mode. It closes before chmod, so the content has left QFile's buffer before another process runs
// the file.
bool writeFile(const QByteArray &path, const QByteArray &content, bool executable = false)
{
    QFile f(QFile::decodeName(path));
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        return false;
    f.close();
    return !executable || ::chmod(path.constData(), 0755) == 0;
}

// An "editor" that writes the file it is given into `out`, byte for byte.
QByteArray makeEditor(const TestDir &dir, const QByteArray &out)
{
    const QByteArray path = dir.path("editor.sh");
    // printf '%s' adds no line end, so the output equals the first argument exactly and can be
    // compared with a path's bytes. The path in out must hold no single quote.
    writeFile(path, "#!/bin/sh\nprintf '%s' \"$1\" > '" + out + "'\n", true);
    return path;
}

// A "terminal" that runs what follows its -e.
QByteArray makeTerminal(const TestDir &dir)
{
    const QByteArray path = dir.path("term.sh");
    // exec "$@" keeps each word after -e whole, spaces included. Called without -e the script runs
    // nothing, so a command line lacking it shows as an output file that doesn't appear.
    writeFile(path, "#!/bin/sh\n[ \"$1\" = -e ] && shift && exec \"$@\"\n", true);
    return path;
}

} // namespace

// editorChoice and defaultLists call Kw_Edit directly with made-up input. The other tests drive
// the panel, then watch what a script editor wrote and what the job list shows; they set up
// environment, setting and files before the click or key that starts the editor.
class TestEdit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void editorChoice_data();
    void editorChoice();
    void defaultLists();
    void editButtonStartsTheDesktopEditor();
    void editorInATerminal();
    void newFile_data();
    void newFile();
};

// Qt Test calls this after each test function and each data row. The setting, the environment and
// the files under the home path outlive a test, and a leftover EDITOR or default list would change
// the editor the next one gets.
void TestEdit::cleanup()
{
    Kw::d->config->editInTerminal = 0;
    qunsetenv("VISUAL");
    qunsetenv("EDITOR");
    qunsetenv("TERMINAL");
    QFile::remove(QDir::homePath() + u"/.config/mimeapps.list"_s);
    // The whole folder goes, not just the entry a test wrote, so the program must run with a home
    // folder of its own.
    QDir(QDir::homePath() + u"/.local/share/applications"_s).removeRecursively();
}

void TestEdit::editorChoice_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QString>("visual");
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("terminalVar");
    QTest::addColumn<QStringList>("programs");  // found in PATH
    QTest::addColumn<QString>("mime");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<Argv>("argv");              // empty: no editor

    // The byte E9 alone is not valid UTF-8, so a path that went through a UTF-8 string on its way
    // to the argument list would no longer compare equal.
    const QByteArray p("/d/caf\xE9 x.c");
    const QStringList both{u"x-terminal-emulator"_s, u"xterm"_s};
    QTest::newRow("terminal: VISUAL with its words") << true << u"code --wait"_s << u"vi"_s << QString() << both
                                                     << u"text/plain"_s << false
                                                     << Argv{"x-terminal-emulator", "-e", "code", "--wait", p};
    QTest::newRow("terminal: EDITOR without VISUAL") << true << QString() << u"vi"_s << QString() << both
                                                     << u"text/plain"_s << false
                                                     << Argv{"x-terminal-emulator", "-e", "vi", p};
    // The program in TERMINAL is not among the programs found in PATH, yet it is expected: the
    // variable is taken at its word, split into words, and -e follows them.
    QTest::newRow("terminal: TERMINAL first") << true << QString() << u"vi"_s << u"kitty --single"_s << both
                                              << u"text/plain"_s << false
                                              << Argv{"kitty", "--single", "-e", "vi", p};
    // Quotes group words as in a shell: "my vi" stays one argument and -n becomes the next.
    QTest::newRow("terminal: xterm when alone") << true << QString() << u"\"my vi\" -n"_s << QString()
                                                << QStringList{u"xterm"_s} << u"text/plain"_s << false
                                                << Argv{"xterm", "-e", "my vi", "-n", p};
    QTest::newRow("terminal wanted, no editor set: desktop") << true << QString() << QString() << QString() << both
                                                             << u"text/plain"_s << false << Argv{"gedit", p};
    QTest::newRow("terminal wanted, no terminal: desktop") << true << QString() << u"vi"_s << QString()
                                                           << QStringList() << u"text/plain"_s << false
                                                           << Argv{"gedit", p};
    QTest::newRow("setting off: VISUAL left alone") << false << u"vi"_s << QString() << QString() << both
                                                    << u"text/plain"_s << false << Argv{"gedit", p};
    QTest::newRow("the file's own text type first") << false << QString() << QString() << QString() << both
                                                    << u"text/x-csrc"_s << false << Argv{"ide", "--open", p};
    // The viewer declares image/png, but Edit wants a text editor, so the default for text/plain
    // is expected instead.
    QTest::newRow("not text: the text editor") << false << QString() << QString() << QString() << both
                                               << u"image/png"_s << false << Argv{"gedit", p};
    // Windows names are UTF-8; the editor gets the backslash form.
    const QByteArray w = u"\\d\\café x.c"_s.toUtf8();
    QTest::newRow("windows: notepad") << false << u"vi"_s << QString() << QString() << both << u"text/plain"_s
                                      << true << Argv{"notepad.exe", w};
    // Both terminals are on offer and the setting asks for one, but the Windows form starts the
    // words of VISUAL directly, with no -e.
    QTest::newRow("windows: VISUAL without a terminal") << true << u"code -w"_s << QString() << QString() << both
                                                        << u"text/plain"_s << true << Argv{"code", "-w", w};
}

void TestEdit::editorChoice()
{
    QFETCH(bool, terminal);
    QFETCH(QString, visual);
    QFETCH(QString, editor);
    QFETCH(QString, terminalVar);
    QFETCH(QStringList, programs);
    QFETCH(QString, mime);
    QFETCH(bool, windows);
    QFETCH(Argv, argv);
    Kw_Edit::Editors e;
    e.windows = windows;
    e.terminalWanted = terminal;
    e.visual = visual;
    e.editor = editor;
    e.terminal = terminalVar;
    e.hasProgram = [programs](const QString &name) { return programs.contains(name); };
    // The order matters to the fallback below: two applications declare text/plain, and the last
    // one is removed there by its index.
    e.apps = {app(u"viewer.desktop"_s, u"viewer %U"_s, {u"image/png"_s}),
              app(u"gedit.desktop"_s, u"gedit %F"_s, {u"text/plain"_s}),
              app(u"ide.desktop"_s, u"ide --open %f"_s, {u"text/x-csrc"_s, u"text/plain"_s})};
    // The first default names no application in the list, so it has to be passed over for the
    // second.
    e.defaults.insert(u"text/plain"_s, {u"missing.desktop"_s, u"gedit.desktop"_s});
    e.defaults.insert(u"text/x-csrc"_s, {u"ide.desktop"_s});
    const QStringList ancestors = mime.startsWith(u"text/x"_s) ? QStringList{u"text/plain"_s} : QStringList();
    // Windows paths are given in their "/" form, as the nodes hold them.
    const QByteArray path = windows ? u"/d/café x.c"_s.toUtf8() : QByteArray("/d/caf\xE9 x.c");
    // An absent result becomes an empty list here, which is how a row can say that no editor is
    // found.
    QCOMPARE(Kw_Edit::editorArgv(e, path, mime, ancestors).value_or(Argv()), argv);

    // Without defaults, an application that declares the type; without
    // any, no editor.
    if (!windows && !terminal) {
        e.defaults.clear();
        e.apps.removeAt(2);
        QCOMPARE(Kw_Edit::editorArgv(e, path, u"text/plain"_s, {}).value_or(Argv()), (Argv{"gedit", path}));
        e.apps.clear();
        // With no application left the result must be absent, not an empty command that a caller
        // might try to start.
        QVERIFY(!Kw_Edit::editorArgv(e, path, u"text/plain"_s, {}));
    }
}

// The list read first wins for a type; other groups are not defaults.
void TestEdit::defaultLists()
{
    QHash<QString, QStringList> d;
    // Blanks around "=" are trimmed and the semicolon at the end adds no empty name: text/plain
    // gets two entries and text/html one.
    Kw_Edit::readDefaults("[Added Associations]\ntext/plain=added.desktop;\n"
                          "[Default Applications]\ntext/plain=first.desktop;second.desktop;\n"
                          "# a comment\ntext/html = web.desktop\n",
                          d);
    Kw_Edit::readDefaults("[Default Applications]\ntext/plain=later.desktop\nimage/png=img.desktop\n", d);
    QCOMPARE(d.value(u"text/plain"_s), (QStringList{u"first.desktop"_s, u"second.desktop"_s}));
    QCOMPARE(d.value(u"text/html"_s), QStringList{u"web.desktop"_s});
    QCOMPARE(d.value(u"image/png"_s), QStringList{u"img.desktop"_s});
    // Three types in all: the comment line made no key, and the second list added image/png
    // without touching text/plain.
    QCOMPARE(d.size(), 3);
}

// The user's own default text editor, from the user's lists, gets the
// file's exact bytes; the job list records it.
void TestEdit::editButtonStartsTheDesktopEditor()
{
    // The script and its output go in a second folder, so the folder shown holds just the file to
    // edit.
    TestDir dir, tools;
    const QByteArray name("caf\xE9.txt");
    QVERIFY(dir.createFile(name, "x"));
    const QByteArray out = tools.path("out");
    const QByteArray editor = makeEditor(tools, out);
    const QString apps = QDir::homePath() + u"/.local/share/applications"_s;
    QVERIFY(QDir().mkpath(apps));
    QVERIFY(writeFile(QFile::encodeName(apps) + "/ow-test-editor.desktop",
                      "[Desktop Entry]\nType=Application\nName=Test editor\nExec=" + editor + " %f\n"));
    QVERIFY(QDir().mkpath(QDir::homePath() + u"/.config"_s));
    QVERIFY(writeFile(QFile::encodeName(QDir::homePath()) + "/.config/mimeapps.list",
                      "[Default Applications]\ntext/plain=ow-test-editor.desktop\n"));

    QVERIFY(showFolder(lp(), dir.path()));
    QVERIFY(selectNames(lp(), {name}));
    const qsizetype before = jobCount();
    QVERIFY(clickAction(u"Edit"_s));
    // The editor is a separate process, and its shell creates the output empty before printf fills
    // it. Hence the wait for the content, not for the file to exist.
    QTRY_COMPARE(readBytes(out), dir.path(name));
    QCOMPARE(jobCount(), before);  // recorded, not queued
    QCOMPARE(topCommand(), u"$ edit: "_s + QFile::decodeName(dir.path(name)));
    QCOMPARE(topState(), u"Done"_s);
    // Editing leaves the selection as it is.
    QCOMPARE(selectedCount(lp()), 1);
}

void TestEdit::editorInATerminal()
{
    TestDir dir;
    QVERIFY(dir.createFile("-n.txt", "x"));
    const QByteArray out = dir.path("out");
    const QByteArray editor = makeEditor(dir, out);
    // VISUAL is unset between tests, so EDITOR decides here. Both scripts are found by full path,
    // not through PATH.
    qputenv("TERMINAL", makeTerminal(dir));
    qputenv("EDITOR", editor);
    Kw::d->config->editInTerminal = 2;

    QVERIFY(showFolder(lp(), dir.path()));
    QVERIFY(giveKeyboard(lp()));
    QVERIFY(setCurrentRow(lp(), "-n.txt"));
    QTest::keyClick(lp()->view(), Qt::Key_F4);
    // An absolute path: a name that begins with "-" is never an option.
    QTRY_COMPARE(readBytes(out), dir.path("-n.txt"));
}

void TestEdit::newFile_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QByteArray>("content");  // of the file afterwards; empty name: none made
    QTest::addColumn<QString>("record");      // the job list's newest row
    // An empty array and a null one differ here: QByteArray("") means a file with no content,
    // QByteArray() means that no file is made. newFile() tells them apart with isNull().
    QTest::newRow("new") << u"new.txt"_s << QByteArray("") << u"$ edit: "_s;
    QTest::newRow("existing is edited as it is") << u"old.txt"_s << QByteArray("kept") << u"$ edit: "_s;
    QTest::newRow("a path is no name") << u"sub/x.txt"_s << QByteArray() << QString();
    QTest::newRow("a folder is not overwritten") << u"sub"_s << QByteArray() << u"$ new file: "_s;
}

void TestEdit::newFile()
{
    QFETCH(QString, answer);
    QFETCH(QByteArray, content);
    QFETCH(QString, record);
    TestDir dir;
    QVERIFY(dir.createFile("old.txt", "kept") && dir.createDir("sub"));
    const QByteArray out = dir.path("out");
    qputenv("VISUAL", makeEditor(dir, out));
    qputenv("TERMINAL", makeTerminal(dir));
    Kw::d->config->editInTerminal = 2;
    QVERIFY(showFolder(lp(), dir.path()));

    const QByteArray path = dir.path(answer.toUtf8());
    // The answers must be in place before the key is pressed. The second one is for the warning a
    // refused name brings; other rows don't check that it was used.
    ModalAnswers modal({ModalAnswers::type(answer), ModalAnswers::ok()});
    const int rows = jobRows();
    QVERIFY(giveKeyboard(lp()));
    QTest::keyClick(lp()->view(), Qt::Key_F4, Qt::ShiftModifier);
    if (record.isEmpty()) {
        QTRY_VERIFY(modal.allUsed());
        // Entry 0 is the question for the name and entry 1 the warning. value() gives an empty
        // record when no second dialog came, so the comparison fails cleanly.
        QCOMPARE(modal.seen.value(1).kind, u"warning"_s);
        QVERIFY(!QFile::exists(QFile::decodeName(path)));
        QCOMPARE(jobRows(), rows);
        return;
    }
    // Waits for a row beyond the old count as well as the text, since an older row could begin the
    // same way.
    QTRY_VERIFY(jobRows() > rows && topCommand().startsWith(record));
    if (content.isNull()) {
        QCOMPARE(topState(), u"Failed"_s);
        // The output file is absent, so the failed job started no editor.
        QCOMPARE(readBytes(out), std::nullopt);
        return;
    }
    QTRY_COMPARE(readBytes(out), path);
    QCOMPARE(readBytes(path), content);
    QCOMPARE(topState(), u"Done"_s);
}

OW_APP_TEST_MAIN(TestEdit)
#include "tst_edit.moc"
