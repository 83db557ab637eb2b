// The settings store: what one start leaves, the next start finds. Each
// start is a child process running the real program (this binary in child
// mode) with its own HOME; the settings dialog is also driven in-process.
#include "testutil/testapp.h"
#include "testutil/testdir.h"

#include "app/Kw_Gui.h"
#include "panel/Kw_Panel.h"
#include "settings/Kw_Config.h"
#include "settings/Kw_Store.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include "testutil/panelops.h"

#include <QTreeWidget>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Each name does three jobs: object name of the check box in the settings dialog, key in the
// stored file, and key in the JSON a child reports. The three have to stay the same, or lookups
// here find nothing.
const QStringList optionNames{u"showHidden"_s, u"showThumbs"_s, u"useInternalFileCopy"_s, u"showIcons"_s,
                              u"confirmDelete"_s};

// Finds the box by its object name, so a renamed widget in the dialog has to be renamed in
// optionNames too.
QCheckBox *optionBox(const QString &name)
{
    return Kw::d->g.config->findChild<QCheckBox *>(name);
}

// A click lands on a box's indicator; the middle of a wide box with a short
// label is not part of it.
void clickBox(QAbstractButton *box)
{
    // Eight pixels from the left edge at half height is on the indicator, whatever the width of
    // the box.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

// Runs the event loop until neither panel waits for a listing, for at most 20 seconds. The result
// is false on a timeout, so tests wrap it in QVERIFY; the child script only uses it to pause.
bool panelsListed()
{
    return QTest::qWaitFor([] { return !Kw::d->lp->waitingForChildren() && !Kw::d->rp->waitingForChildren(); },
                           20000);
}

QJsonArray toJson(const QStringList &l)
{
    return QJsonArray::fromStringList(l);
}

// A missing key arrives as an undefined value, whose array is empty. Script steps that loop over
// such a list are therefore skipped without a check of their own.
QStringList fromJson(const QJsonValue &v)
{
    QStringList l;
    for (const QJsonValue &e : v.toArray())
        l << e.toString();
    return l;
}

// ------------------------------------------------------------ child mode

// What this start restored, as the user would see it.
QJsonObject snapshot()
{
    Ostrel *d = Kw::d;
    Kw_Gui::MainWindow *mw = d->g.mw;
    Ui_Config &ui = d->g.config->ui;
    // Options are the numbers the program works with, boxes are what the dialog shows. Both are
    // reported because they can differ: a stored 1 stays 1 in the option while its box is not
    // checked.
    QJsonObject options, boxes;
    for (const QString &n : optionNames)
        boxes[n] = optionBox(n)->isChecked();
    options[u"showHidden"_s] = d->config->showHidden.load();
    options[u"showThumbs"_s] = d->config->showThumbs.load();
    options[u"useInternalFileCopy"_s] = d->config->useInternalFileCopy.load();
    options[u"showIcons"_s] = d->config->showIcons.load();
    options[u"confirmDelete"_s] = d->config->confirmDelete.load();
    QStringList menu;
    // The script adds bookmarks through the left panel, so reading the menu of the right one also
    // shows that both panels offer the same list.
    for (QAction *a : d->rp->bookmarksMenu()->actions())
        if (!a->isSeparator())
            menu << a->text();
    // Only visible boxes with this title count, so another message, or one already dismissed, does
    // not change the number.
    int unsavedBoxes = 0;
    for (QMessageBox *box : mw->findChildren<QMessageBox *>())
        unsavedBoxes += box->isVisible() && box->windowTitle() == u"Settings cannot be saved"_s;
    return {
        {u"unsavedBoxes"_s, unsavedBoxes},
        // Where the contents begin, as stored (a frame may lie around them).
        {u"pos"_s, QJsonArray{mw->geometry().x(), mw->geometry().y()}},
        {u"size"_s, QJsonArray{mw->size().width(), mw->size().height()}},
        {u"minimumSize"_s, QJsonArray{mw->minimumSizeHint().width(), mw->minimumSizeHint().height()}},
        {u"available"_s, QJsonArray{mw->screen()->availableGeometry().x(), mw->screen()->availableGeometry().y(),
                                    mw->screen()->availableGeometry().width(),
                                    mw->screen()->availableGeometry().height()}},
        {u"maximized"_s, mw->windowState().testFlag(Qt::WindowMaximized)},
        {u"bookmarks"_s, toJson(d->bookmarks)},
        {u"bookmarksMenu"_s, toJson(menu)},
        {u"left"_s, d->lp->cd()->path()},
        {u"right"_s, d->rp->cd()->path()},
        {u"options"_s, options},
        {u"boxes"_s, boxes},
        {u"remember"_s, ui.rememberStartFolders->isChecked()},
        {u"specified"_s, ui.startAtSpecifiedFolders->isChecked()},
        {u"leftField"_s, ui.leftStartDir->text()},
        {u"rightField"_s, ui.rightStartDir->text()},
    };
}

// Replaces the text by key events, as typing would, so whatever the dialog attaches to edits takes
// part. Select and Backspace come first, because keyClicks adds to what is there.
void setField(QLineEdit *e, const QString &text)
{
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Backspace);
    QTest::keyClicks(e, text);
}

// Reports, then does what the script asks the way a user would, then
// closes the main window: the event loop ends and shutdown saves.
void childScript()
{
    Ostrel *d = Kw::d;
    // The script is a JSON object in the environment variable. With an empty one the optional
    // steps fall away: the dialog is opened, left by Escape, and the window closed.
    const QJsonObject script =
        QJsonDocument::fromJson(qgetenv("OW_SETTINGS_CHILD")).object();
    // The report names the folder of each panel, so the restored folders must be listed before it
    // is taken.
    panelsListed();
    // Let the window system's answers to the restored geometry arrive.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // The state goes out before any step of the script runs, so it describes what the store gave
    // and not what the script changed. The parent finds the line by its leading word.
    std::printf("OWSTATE %s\n", QJsonDocument(snapshot()).toJson(QJsonDocument::Compact).constData());
    // Standard output to a pipe is buffered in blocks; without the flush a parent reading along
    // would wait for a line still held here.
    std::fflush(stdout);

    Kw_Gui::MainWindow *mw = d->g.mw;
    if (script.contains(u"geometry"_s)) {
        const QJsonArray g = script[u"geometry"_s].toArray();
        mw->setGeometry(g[0].toInt(), g[1].toInt(), g[2].toInt(), g[3].toInt());
    }
    if (script[u"maximize"_s].toBool())
        mw->showMaximized();
    // Adding a bookmark takes the folder the left panel shows, so the panel goes to each folder
    // first and has to finish listing it. This moves the left panel, which is why the wanted left
    // folder is set only after this loop.
    for (const QString &b : fromJson(script[u"bookmarks"_s])) {
        d->lp->setPathByString(b);
        panelsListed();
        d->lp->bookmarksMenu()->actions().first()->trigger(); // "Add bookmark"
    }
    if (script.contains(u"left"_s))
        d->lp->setPathByString(script[u"left"_s].toString());
    if (script.contains(u"right"_s))
        d->rp->setPathByString(script[u"right"_s].toString());
    // Both panels have to arrive before the dialog is used and the window closed, since the
    // folders saved at shutdown are the ones they show.
    panelsListed();

    Kw_Gui::Config *dlg = d->g.config;
    dlg->show();
    // A click changes the option at once, so the boxes keep their new state even when the dialog
    // is left by Escape below.
    for (const QString &n : fromJson(script[u"click"_s]))
        clickBox(optionBox(n));
    // Choosing fixed start folders needs exactly the pair left, right; at() asserts in debug
    // builds when the list is shorter.
    if (script.contains(u"specified"_s)) {
        const QStringList dirs = fromJson(script[u"specified"_s]);
        clickBox(dlg->ui.startAtSpecifiedFolders);
        setField(dlg->ui.leftStartDir, dirs.at(0));
        setField(dlg->ui.rightStartDir, dirs.at(1));
    }
    if (script[u"ok"_s].toBool())
        QTest::mouseClick(dlg->ui.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    else
        QTest::keyClick(dlg, Qt::Key_Escape);
    panelsListed();
    // Returning here goes back to the event loop with the window still open. The second report has
    // a different leading word, so the parent can tell that all steps are done and the program may
    // be ended.
    if (script[u"wait"_s].toBool()) {
        // Left running for the parent to end it; what it did is reported.
        std::printf("OWREADY %s\n", QJsonDocument(snapshot()).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
        return;
    }
    mw->close();
}

int childMain(int argc, char **argv)
{
    // The program's own main creates the application and blocks in its event loop, so the script
    // has to be handed in beforehand. The zero timer makes it run from inside that loop, where
    // closing the window can end it.
    Kw_Main::setBeforeEventLoopHook([] { QTimer::singleShot(0, qApp, &childScript); });
    const int status = Kw_Main::main(argc, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit runs neither static destructors nor exit handlers and does not flush the C streams,
    // hence the two flushes before it. The status of the program becomes the exit code the parent
    // checks.
    std::_Exit(status);
}

// ------------------------------------------------------------ parent side

struct Start
{
    // Stays -1 when the child crashed or ran out of time, so START_OK fails for both.
    int exitCode = -1;
    // The decoded OWSTATE line; empty when the child ended before it could report.
    QJsonObject state;
    // Standard output followed by standard error, used both for failure messages and for checking
    // what the program said.
    QString output;
};

// Has to agree with the XDG_CONFIG_HOME that prepareChild sets and with the organisation and
// application names of the store; otherwise tests would write and inspect a file the child never
// opens.
QString confPath(const QTemporaryDir &home)
{
    return home.path() + u"/.config/Ostrel/Ostrel Wendrel.conf"_s;
}

// Gives the child the parent's environment with its own home, so it cannot read or change the
// settings of the account running the tests. The script variable is set even for an empty script,
// as "{}", because its presence is what makes main() take the child path.
void prepareChild(QProcess &p, const QTemporaryDir &home, const QJsonObject &script)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, home.path());
    env.insert(u"XDG_CONFIG_HOME"_s, home.path() + u"/.config"_s);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"OW_SETTINGS_CHILD"_s, QString::fromUtf8(QJsonDocument(script).toJson(QJsonDocument::Compact)));
    p.setProcessEnvironment(env);
}

// Runs one whole start of the program and blocks until it has ended. The home belongs to the
// caller, so a second call with the same one sees what the first stored.
Start startProgram(const QTemporaryDir &home, const QJsonObject &script = {})
{
    QProcess p;
    prepareChild(p, home, script);
    p.start(QCoreApplication::applicationFilePath(), {});
    Start s;
    // A child that hangs is killed after two minutes; the second wait lets the process end before
    // QProcess is destroyed. The returned Start still has its initial values, which START_OK
    // rejects.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return s;
    }
    // exitCode() means nothing after a crash, so a crash is mapped to -1.
    s.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    s.output = out + QString::fromUtf8(p.readAllStandardError());
    // The 8 characters cut off are "OWSTATE " with its space. Other lines the program prints are
    // passed over.
    for (const QString &line : out.split(u'\n'))
        if (line.startsWith(u"OWSTATE "_s))
            s.state = QJsonDocument::fromJson(line.mid(8).toUtf8()).object();
    return s;
}

// A fresh home has no configuration folder yet, so it is created first. A short write counts as
// failure, since a truncated file would test something else.
bool writeConf(const QTemporaryDir &home, const QByteArray &content)
{
    const QString f = confPath(home);
    if (!QDir().mkpath(QFileInfo(f).path()))
        return false;
    QFile file(f);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The values are Qt check states, 0 for off and 2 for on, in the order of optionNames. Built like
// the reported object, so the two can be compared whole.
QJsonObject options(int hidden, int thumbs, int internalCopy, int icons, int confirm)
{
    return {{u"showHidden"_s, hidden},
            {u"showThumbs"_s, thumbs},
            {u"useInternalFileCopy"_s, internalCopy},
            {u"showIcons"_s, icons},
            {u"confirmDelete"_s, confirm}};
}

// The same order as options(), but with what the boxes show, so a check state of 1 belongs here as
// false.
QJsonObject boxes(bool hidden, bool thumbs, bool internalCopy, bool icons, bool confirm)
{
    return {{u"showHidden"_s, hidden},
            {u"showThumbs"_s, thumbs},
            {u"useInternalFileCopy"_s, internalCopy},
            {u"showIcons"_s, icons},
            {u"confirmDelete"_s, confirm}};
}

// One line "key=value" of the stored file, as written.
// Without a stored geometry: two thirds of the screen's free area, or as
// little above as the window's layout allows, centred on it.
QRect firstStart(const QJsonObject &state)
{
    // Screen and minimum size come from the child's own report, as the parent may run on another
    // screen. With a free area of 1200 x 900 at 0,0 and a minimum of 500 x 400 the result is 800 x
    // 600 at 200,150. A minimum width of 900 would widen it to 900, and the free area caps both
    // sides.
    const QJsonArray min = state[u"minimumSize"_s].toArray();
    const QJsonArray a = state[u"available"_s].toArray();
    const QRect available(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
    QRect r(0, 0, std::min(available.width(), std::max(available.width() * 2 / 3, min[0].toInt())),
            std::min(available.height(), std::max(available.height() * 2 / 3, min[1].toInt())));
    r.moveCenter(available.center());
    return r;
}

QJsonArray defaultSize(const QJsonObject &state)
{
    const QRect r = firstStart(state);
    return {r.width(), r.height()};
}

QJsonArray defaultPos(const QJsonObject &state)
{
    const QRect r = firstStart(state);
    return {r.x(), r.y()};
}

// Reads the file itself instead of asking the store, so it shows what a save really wrote.
// Searching for the key together with "=" keeps a longer key with the same beginning from
// matching. A missing file or key gives a null string.
QString storedLine(const QString &key)
{
    QFile f(Kw::d->config->settings.fileName());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n'))
        if (line.startsWith(key + u'='))
            return line.mid(key.size() + 1);
    return {};
}

} // namespace

// A macro because QVERIFY2 returns from the function it stands in: a failure here has to leave the
// test, not just a helper. The child's output serves as the message, since the parent sees nothing
// else of what went wrong.
#define START_OK(start)                                                                                            \
    do {                                                                                                           \
        QVERIFY2((start).exitCode == 0, qPrintable((start).output));                                               \
        QVERIFY2(!(start).state.isEmpty(), qPrintable((start).output));                                            \
    } while (false)

// Two kinds of test share this class. The first start the program as child processes, each with a
// temporary home, and compare the state reported by one start with what an earlier start or a
// hand-written file left. The later ones drive the dialog and panels of this process through
// Kw::d, so they share its options, bookmarks and start folders and put back what later tests rely
// on. Qt Test runs the slots in the order they are declared.
class TestSettings : public QObject
{
    Q_OBJECT

    TestDir dir;
    // The test folder as the program names it: local files lie below /Files/Local.
    QString base;

    QString v(const QString &rel) const { return base + u'/' + rel; }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // The temporary folder may be reached through a symbolic link; the canonical form keeps
        // the expected paths free of it.
        base = u"/Files/Local"_s + QFileInfo(QFile::decodeName(dir.path())).canonicalFilePath();
        QVERIFY(dir.createDir("left"));
        QVERIFY(dir.createDir("right"));
        QVERIFY(dir.createDir("elsewhere"));
        QVERIFY(dir.createFile(".hidden"));
        QVERIFY(dir.createFile("shown"));
    }

    // Empties the store of the test process itself, which the in-process tests have saved to. The
    // children's files go with their temporary homes.
    void cleanupTestCase()
    {
        Kw::d->config->settings.clear();
        Kw::d->config->settings.sync();
    }

    // ------------------------------------------------------------ two starts

    void emptyStoreGivesDefaults()
    {
        QTemporaryDir home;
        // Both runs use one home and expect the same values, so saving the defaults and reading
        // them back must not change them.
        for (int run = 0; run < 2; ++run) {
            // The second start reads what the first one saved on its way out.
            const Start s = startProgram(home);
            START_OK(s);
            const QJsonObject st = s.state;
            QCOMPARE(st[u"pos"_s].toArray(), defaultPos(st));
            QCOMPARE(st[u"size"_s].toArray(), defaultSize(st));
            QCOMPARE(st[u"maximized"_s].toBool(), false);
            QCOMPARE(st[u"bookmarks"_s].toArray(), QJsonArray());
            // A single entry: separators are left out of the report, and without bookmarks only
            // the command to add one remains.
            QCOMPARE(st[u"bookmarksMenu"_s].toArray(), QJsonArray{u"Add bookmark"_s});
            QCOMPARE(st[u"left"_s].toString(), u"/"_s);
            QCOMPARE(st[u"right"_s].toString(), u"/"_s);
            QCOMPARE(st[u"remember"_s].toBool(), true);
            QCOMPARE(st[u"specified"_s].toBool(), false);
            // Thumbnails and the delete question are on by default, the other three options are
            // off.
            QCOMPARE(st[u"options"_s].toObject(), options(0, 2, 0, 0, 2));
            QCOMPARE(st[u"boxes"_s].toObject(), boxes(false, true, false, false, true));
            QVERIFY(QFileInfo::exists(confPath(home)));
        }
    }

    void roundTrip()
    {
        QTemporaryDir home;
        // The first start changes everything through the user interface and the second only
        // reports. Its state therefore comes from the file alone.
        const Start first = startProgram(
            home, {{u"geometry"_s, QJsonArray{150, 120, 900, 700}},
                   {u"bookmarks"_s, toJson({v(u"left"_s), v(u"right"_s), v(u"right"_s)})},
                   {u"left"_s, v(u"left"_s)},
                   {u"right"_s, v(u"right"_s)},
                   {u"click"_s, toJson({u"showHidden"_s, u"showThumbs"_s, u"useInternalFileCopy"_s,
                                        u"confirmDelete"_s})}});
        START_OK(first);
        const Start second = startProgram(home);
        START_OK(second);
        const QJsonObject st = second.state;
        QCOMPARE(st[u"pos"_s].toArray(), (QJsonArray{150, 120}));
        QCOMPARE(st[u"size"_s].toArray(), (QJsonArray{900, 700}));
        QCOMPARE(st[u"maximized"_s].toBool(), false);
        // The right folder was bookmarked twice but is listed once, ahead of the left one.
        const QJsonArray marks = toJson({v(u"right"_s), v(u"left"_s)});
        QCOMPARE(st[u"bookmarks"_s].toArray(), marks);
        QCOMPARE(st[u"bookmarksMenu"_s].toArray(), toJson({u"Add bookmark"_s, v(u"right"_s), v(u"left"_s)}));
        QCOMPARE(st[u"left"_s].toString(), v(u"left"_s));
        QCOMPARE(st[u"right"_s].toString(), v(u"right"_s));
        QCOMPARE(st[u"remember"_s].toBool(), true);
        // While the program remembers its folders, the fields show the remembered ones, although
        // the script never typed into them.
        QCOMPARE(st[u"leftField"_s].toString(), v(u"left"_s));
        QCOMPARE(st[u"rightField"_s].toString(), v(u"right"_s));
        // The script clicked four boxes, each turning over its default: 0,2,0,0,2 becomes
        // 2,0,2,0,0. Only showIcons, the fourth, was left alone.
        QCOMPARE(st[u"options"_s].toObject(), options(2, 0, 2, 0, 0));
        QCOMPARE(st[u"boxes"_s].toObject(), boxes(true, false, true, false, false));
    }

    // A list of one comes back from the store as one text.
    void singleBookmarkRoundTrip()
    {
        QTemporaryDir home;
        START_OK(startProgram(home, {{u"bookmarks"_s, toJson({v(u"left"_s)})}}));
        const Start second = startProgram(home);
        START_OK(second);
        // The value has to be a list again after reading, so the array with its one entry is
        // compared, not just the text.
        QCOMPARE(second.state[u"bookmarks"_s].toArray(), toJson({v(u"left"_s)}));
    }

    void specifiedStartFolders_data()
    {
        QTest::addColumn<QString>("leftField");
        QTest::addColumn<QString>("expectedLeft");
        QTest::newRow("existing folders") << u"left"_s << u"left"_s;
        // Neither gone nor deeper exists, so the panel has to climb two levels to reach left.
        QTest::newRow("vanished folder: deepest existing") << u"left/gone/deeper"_s << u"left"_s;
    }
    void specifiedStartFolders()
    {
        QFETCH(QString, leftField);
        QFETCH(QString, expectedLeft);
        QTemporaryDir home;
        // The panels are elsewhere; the fields win.
        START_OK(startProgram(home, {{u"left"_s, v(u"elsewhere"_s)},
                                     {u"right"_s, u"/Files"_s},
                                     {u"specified"_s, toJson({v(leftField), v(u"right"_s)})},
                                     {u"ok"_s, true}}));
        const Start second = startProgram(home);
        START_OK(second);
        const QJsonObject st = second.state;
        // The two choices exclude each other, so a start that restores one must also show the
        // other as off.
        QCOMPARE(st[u"remember"_s].toBool(), false);
        QCOMPARE(st[u"specified"_s].toBool(), true);
        QCOMPARE(st[u"left"_s].toString(), v(expectedLeft));
        QCOMPARE(st[u"right"_s].toString(), v(u"right"_s));
        // The panel opened the fallback folder, but the field keeps the path as typed. A folder
        // that is missing for one start, such as an unmounted one, is thus not lost from the
        // settings.
        QCOMPARE(st[u"leftField"_s].toString(), v(leftField));
        QCOMPARE(st[u"rightField"_s].toString(), v(u"right"_s));
    }

    void maximizedWindow()
    {
        QTemporaryDir home;
        START_OK(startProgram(home, {{u"maximize"_s, true}}));
        const Start second = startProgram(home);
        START_OK(second);
        QCOMPARE(second.state[u"maximized"_s].toBool(), true);

        // Written by hand: a stored 1 is all it takes. (Where a maximized
        // window ends up after the stored position is applied is up to the
        // window system, so it is not compared.)
        QTemporaryDir home2;
        // The size is stored too, so the file looks like one with a normal geometry and the
        // maximized key alone makes the difference.
        QVERIFY(writeConf(home2, "[General]\nmaximized=1\npos=@Point(33 44)\nsize=@Size(900 700)\n"));
        const Start third = startProgram(home2);
        START_OK(third);
        QCOMPARE(third.state[u"maximized"_s].toBool(), true);
    }

    // Whatever the file holds, the program starts; each key that cannot be
    // read gets its default while readable keys still apply.
    void damagedStore_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QJsonObject>("expected"); // keys of the snapshot to compare
        const QJsonObject defaults{
            {u"maximized"_s, false},
            {u"bookmarks"_s, QJsonArray()},
            {u"left"_s, u"/"_s},               {u"right"_s, u"/"_s},
            {u"remember"_s, true},             {u"options"_s, options(0, 2, 0, 0, 2)},
            {u"boxes"_s, boxes(false, true, false, false, true)}};
        static const char garbage[] = "\x01\x02\xff\xfe[General\n=\n@Point(\n[[[\nkey\0x=1\n";
        // The text contains a zero byte, at which a QByteArray made from the pointer alone would
        // stop. The size is therefore given, less one for the terminator of the literal.
        QTest::newRow("binary garbage") << QByteArray(garbage, sizeof garbage - 1) << defaults;
        QTest::newRow("empty file") << QByteArray() << defaults;
        QJsonObject mixed = defaults;
        // Of the option lines only showHidden=2 is readable and applied. "yes", "@Invalid()",
        // "2.5" and the empty value fall back to the defaults 2, 2, 0 and 0; in particular 2.5 is
        // not cut down to 2.
        mixed[u"options"_s] = options(2, 2, 0, 0, 2);
        mixed[u"boxes"_s] = boxes(true, true, false, false, true);
        mixed[u"bookmarks"_s] = QJsonArray{u"/Files/Local/tmp"_s};
        // The stored folder does not exist, so the left panel opens its deepest existing parent.
        // The point stored for the right panel is no path, and "/" stays from the defaults.
        mixed[u"left"_s] = u"/Files/Local"_s;
        QTest::newRow("values of the wrong form")
            << QByteArray("[General]\n"
                          "maximized=abc\n"
                          "rememberStartDirs=maybe\n"
                          "showThumbs=yes\n"
                          "confirmDelete=@Invalid()\n"
                          "showHidden=2\n"
                          "useInternalFileCopy=2.5\n"
                          "showIcons=\n"
                          "pos=nonsense\n"
                          "size=@Size(abc)\n"
                          "bookmarks=/Files/Local/tmp\n"
                          "startDirLeft=/Files/Local/no/such/place\n"
                          "startDirRight=@Point(1 2)\n")
            << mixed;
        // Any non-zero value is on, though only 2 checks the box; setting
        // the box must not overwrite what was read.
        QJsonObject partly = defaults;
        // The stored 1 survives in the options, while the next line expects the same two boxes to
        // be unchecked. Setting a box during start-up reports a change, and that must not turn the
        // 1 into a 0.
        partly[u"options"_s] = options(0, 1, 0, 0, 1);
        partly[u"boxes"_s] = boxes(false, false, false, false, false);
        QTest::newRow("check state 1 kept as read") << QByteArray("[General]\nshowThumbs=1\nconfirmDelete=1\n")
                                                    << partly;
    }
    void damagedStore()
    {
        QFETCH(QByteArray, content);
        QFETCH(QJsonObject, expected);
        QTemporaryDir home;
        QVERIFY(writeConf(home, content));
        // The bookmark is added after the state was reported, so it gives the program something to
        // save without affecting the comparison below.
        const Start first = startProgram(home, {{u"bookmarks"_s, toJson({v(u"left"_s)})}});
        START_OK(first);
        // Only the keys named by the row are compared. Size and position follow separately, as
        // their defaults depend on the screen the child reports.
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
            QVERIFY2(first.state[it.key()] == it.value(), qPrintable(it.key()));
        QCOMPARE(first.state[u"size"_s].toArray(), defaultSize(first.state));
        QCOMPARE(first.state[u"pos"_s].toArray(), defaultPos(first.state));
        // The first start saved over the damage; the second reads it back.
        const Start second = startProgram(home);
        START_OK(second);
        // Looks for the entry instead of comparing the list, because one row already has a
        // bookmark in its file.
        QVERIFY(second.state[u"bookmarks"_s].toArray().contains(QJsonValue(v(u"left"_s))));
    }

    // A store that cannot be read or written at all: start and end normally.
    void unusableStore()
    {
        QTemporaryDir home;
        // Creates a folder under the name of the settings file, so the path can neither be read
        // nor written as a file.
        QVERIFY(QDir().mkpath(confPath(home)));
        const Start s = startProgram(home, {{u"bookmarks"_s, toJson({v(u"left"_s)})}});
        START_OK(s);
        QCOMPARE(s.state[u"options"_s].toObject(), options(0, 2, 0, 0, 2));
    }

    // A FIFO where the settings file belongs: start-up neither waits for a
    // writer nor replaces it with a file, and says the settings cannot be
    // saved.
    void fifoAtSettingsPath()
    {
        QTemporaryDir home;
        // Only the parent folder is created here; the last part of the path has to be free for
        // mkfifo.
        QVERIFY(QDir().mkpath(QFileInfo(confPath(home)).path()));
        const QByteArray fifo = QFile::encodeName(confPath(home));
        QCOMPARE(::mkfifo(fifo.constData(), 0644), 0);
        // Opening a FIFO for reading normally blocks until somebody opens it for writing, and
        // nobody does here. A start that tried would run into the time limit of startProgram and
        // come back with -1.
        const Start s = startProgram(home, {{u"bookmarks"_s, toJson({v(u"left"_s)})}});
        START_OK(s);
        QCOMPARE(s.state[u"options"_s].toObject(), options(0, 2, 0, 0, 2));
        QCOMPARE(s.state[u"unsavedBoxes"_s].toInt(), 1);
        struct stat st {};
        // A save that renamed a new file into place would have removed the FIFO, so its type is
        // looked at again after the program has ended. lstat looks at the entry itself without
        // opening it.
        QCOMPARE(::lstat(fifo.constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
    }

    // A line the reader cannot take on its own would run on into the lines
    // after it: it is skipped, the keys after it are read, and the file as
    // it was is kept beside it.
    void unreadableLineSkipped_data()
    {
        QTest::addColumn<QByteArray>("line");
        // An open quote makes the value continue past the end of its line, and in the next row the
        // trailing backslash does the same by joining the lines.
        QTest::newRow("quote left open") << QByteArray("bookmarks=\"/Files/Local/tmp, /Files\n");
        QTest::newRow("backslash at the end") << QByteArray("startDirRight=/Files\\\n");
    }
    void unreadableLineSkipped()
    {
        QFETCH(QByteArray, line);
        QTemporaryDir home;
        // The damaged line stands between good ones: showIcons shows that keys before it are kept,
        // showHidden and confirmDelete that the keys after it are not swallowed.
        const QByteArray content = "[General]\nshowIcons=2\n" + line + "showHidden=2\nconfirmDelete=0\n";
        QVERIFY(writeConf(home, content));
        const Start first = startProgram(home);
        START_OK(first);
        // 2, 0 and 2 in the places of showHidden, confirmDelete and showIcons come from the file;
        // showThumbs 2 and useInternalFileCopy 0 are the defaults.
        QCOMPARE(first.state[u"options"_s].toObject(), options(2, 2, 0, 2, 0));
        QVERIFY2(first.output.contains(u"cannot be read and is skipped"_s), qPrintable(first.output));
        QFile bad(confPath(home) + u".bad"_s);
        QVERIFY(bad.open(QIODevice::ReadOnly));
        // The copy has to match byte for byte, damaged line included, so that nothing the user had
        // written is lost.
        QCOMPARE(bad.readAll(), content);
        // Written back without the line, every other key kept.
        QFile conf(confPath(home));
        QVERIFY(conf.open(QIODevice::ReadOnly));
        const QByteArray now = conf.readAll();
        // Trimmed of its line end, so the text would be found even if it had been written back in
        // another place.
        QVERIFY2(!now.contains(line.trimmed()), now.constData());
        const Start second = startProgram(home);
        START_OK(second);
        QCOMPARE(second.state[u"options"_s].toObject(), options(2, 2, 0, 2, 0));
        // The file was repaired by the first start, so the message must not come back on the next
        // one.
        QVERIFY2(!second.output.contains(u"cannot be read"_s), qPrintable(second.output));
    }

    // Settings that cannot be written are said once, at start, however
    // often the program then tries to save.
    void unwritableFolderToldOnce_data()
    {
        QTest::addColumn<bool>("readOnlyMount");
        QTest::newRow("a file where the folder belongs") << false;
        QTest::newRow("read-only file system") << true;
    }
    void unwritableFolderToldOnce()
    {
        QFETCH(bool, readOnlyMount);
        QTemporaryDir home;
        const QByteArray config = QFile::encodeName(home.path() + u"/.config"_s);
        QVERIFY(QDir().mkpath(QFile::decodeName(config)));
        // Takes the mount away on every way out of the test, including the returns hidden in
        // QVERIFY and QSKIP. It is declared after home and so destroyed before it: the mount is
        // gone when the temporary folder is removed. MNT_DETACH succeeds even if something still
        // uses the mount. An empty path means nothing was mounted.
        struct Unmount
        {
            QByteArray path;
            ~Unmount()
            {
                if (!path.isEmpty())
                    ::umount2(path.constData(), MNT_DETACH);
            }
        } unmount;
        if (readOnlyMount) {
            // Write permissions do not stop root; a read-only mount does.
            if (::mount("ow_ro", config.constData(), "tmpfs", MS_RDONLY, nullptr) != 0)
                QSKIP("mounting a read-only file system needs root");
            // Set only after the mount succeeded, so a skipped test does not try to unmount.
            unmount.path = config;
        } else {
            // The settings folder has this name, and a folder cannot be created where a file is.
            // That holds for root as well, so this row needs no privileges.
            QFile blocker(QFile::decodeName(config + "/Ostrel"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        const Start s = startProgram(home, {{u"bookmarks"_s, toJson({v(u"left"_s), v(u"right"_s)})}});
        START_OK(s);
        // The report is taken before the script adds its two bookmarks, so this box comes from
        // start-up and not from a failed save later.
        QCOMPARE(s.state[u"unsavedBoxes"_s].toInt(), 1);
        QVERIFY2(s.output.contains(u"The settings cannot be saved"_s), qPrintable(s.output));
    }

    // A logout, a closed terminal or Ctrl+C ends the program the normal
    // way: what only shutdown saves (the panels' folders) is stored.
    void endSignalSaves_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void endSignalSaves()
    {
        QFETCH(int, sig);
        QTemporaryDir home;
        QProcess p;
        // Going to the left folder changes nothing in the file by itself, and "wait" leaves the
        // program running, so only the signal can bring about the save.
        prepareChild(p, home, {{u"left"_s, v(u"left"_s)}, {u"wait"_s, true}});
        p.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(p.waitForStarted());
        QByteArray out;
        // Collects output piece by piece, since the line may arrive in parts. The loop also stops
        // when the child has ended, so a crash fails at once instead of after a minute.
        QVERIFY(QTest::qWaitFor([&] {
            p.waitForReadyRead(100);
            out += p.readAllStandardOutput();
            return out.contains("OWREADY") || p.state() == QProcess::NotRunning;
        }, 60000));
        QVERIFY2(out.contains("OWREADY"), out.constData());
        // The folder must not be stored yet; otherwise finding it after the signal would prove
        // nothing about the shutdown.
        QVERIFY(Kw_Store::Store(confPath(home)).value(u"startDirLeft"_s).toString() != v(u"left"_s));
        QCOMPARE(::kill(pid_t(p.processId()), sig), 0);
        QVERIFY(p.waitForFinished(60000));
        // A process killed by the signal's default action would count as a crash. A normal exit
        // with code 0 shows that the signal was turned into an ordinary shutdown.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(Kw_Store::Store(confPath(home)).value(u"startDirLeft"_s).toString(), v(u"left"_s));
    }

    // ------------------------------------------------------------ the dialog in this process

    // Each box changes its option at once, OK or not; Escape keeps it.
    void checkBoxChangesOptionAtOnce_data()
    {
        QTest::addColumn<QString>("name");
        for (const QString &n : optionNames)
            QTest::newRow(qPrintable(n)) << n;
    }
    void checkBoxChangesOptionAtOnce()
    {
        QFETCH(QString, name);
        Kw_Config::Config *c = Kw::d->config;
        // Picks the option that belongs to the box by name. Names not listed end up at
        // confirmDelete, so a new entry in optionNames needs its own branch here.
        const std::atomic<int> *member = name == u"showHidden"_s            ? &c->showHidden
                                         : name == u"showThumbs"_s          ? &c->showThumbs
                                         : name == u"useInternalFileCopy"_s ? &c->useInternalFileCopy
                                         : name == u"showIcons"_s           ? &c->showIcons
                                                                            : &c->confirmDelete;
        Kw_Gui::Config *dlg = Kw::d->g.config;
        dlg->show();
        QCheckBox *box = optionBox(name);
        // The test turns over whatever state it finds, so it does not depend on the defaults or on
        // earlier tests.
        const bool was = box->isChecked();
        clickBox(box);
        QCOMPARE(member->load(), was ? 0 : 2);
        QTest::keyClick(dlg, Qt::Key_Escape);
        QVERIFY(!dlg->isVisible());
        // Compared again after Escape, which closes the dialog but must not take the click back.
        QCOMPARE(member->load(), was ? 0 : 2);
        // The next save stores it.
        c->save();
        QCOMPARE(storedLine(name), was ? u"0"_s : u"2"_s);
        // Puts the option back for the tests that follow, and shows that a change made by code
        // reaches the option just as a click does.
        box->setChecked(was);
        QCOMPARE(member->load(), was ? 2 : 0);
    }

    void showHiddenTakesEffectOnNextListing()
    {
        Panel *lp = Kw::d->lp;
        lp->setPathByString(base);
        QVERIFY(panelsListed());
        // rowNamed gives a negative number when the panel has no row of that name.
        const auto hasHidden = [lp] { return panelops::rowNamed(lp, u".hidden"_s) >= 0; };
        QVERIFY(!hasHidden());
        clickBox(optionBox(u"showHidden"_s));
        // Lists the folder again with the changed option; the file itself was there from the
        // start.
        lp->refreshCd();
        QVERIFY(panelsListed());
        QVERIFY(hasHidden());
        // The second click turns the option off again, which tests the other direction and
        // restores the state the test began with.
        clickBox(optionBox(u"showHidden"_s));
        lp->refreshCd();
        QVERIFY(panelsListed());
        QVERIFY(!hasHidden());
    }

    void useCurrentButtons()
    {
        Kw::d->lp->setPathByString(v(u"left"_s));
        Kw::d->rp->setPathByString(v(u"right"_s));
        QVERIFY(panelsListed());
        Ui_Config &ui = Kw::d->g.config->ui;
        Kw::d->g.config->show();
        // Both fields are emptied first, so that text found later can only come from the buttons.
        ui.leftStartDir->clear();
        ui.rightStartDir->clear();
        QTest::mouseClick(ui.useCurrentLeft, Qt::LeftButton);
        QCOMPARE(ui.leftStartDir->text(), v(u"left"_s));
        // Still empty: each button fills the field on its own side only.
        QCOMPARE(ui.rightStartDir->text(), QString());
        QTest::mouseClick(ui.useCurrentRight, Qt::LeftButton);
        QCOMPARE(ui.rightStartDir->text(), v(u"right"_s));
        Kw::d->g.config->hide();
    }

    // Remembering ignores the fields; fixed start folders ignore the panels.
    void saveStartFolders_data()
    {
        QTest::addColumn<bool>("remember");
        QTest::newRow("remember from last run") << true;
        QTest::newRow("always the specified folders") << false;
    }
    void saveStartFolders()
    {
        QFETCH(bool, remember);
        Kw::d->lp->setPathByString(v(u"left"_s));
        Kw::d->rp->setPathByString(v(u"right"_s));
        QVERIFY(panelsListed());
        Ui_Config &ui = Kw::d->g.config->ui;
        (remember ? ui.rememberStartFolders : ui.startAtSpecifiedFolders)->setChecked(true);
        // Panels and fields name four different folders, so the stored paths show without doubt
        // which of the two was used.
        ui.leftStartDir->setText(v(u"elsewhere"_s));
        ui.rightStartDir->setText(u"/Files"_s);
        Kw::d->config->save();
        QCOMPARE(storedLine(u"rememberStartDirs"_s), remember ? u"1"_s : u"0"_s);
        // Saving also brings the member in line with the radio buttons, not just the file.
        QCOMPARE(Kw::d->config->rememberStartDirs, remember);
        QCOMPARE(storedLine(u"startDirLeft"_s), remember ? v(u"left"_s) : v(u"elsewhere"_s));
        QCOMPARE(storedLine(u"startDirRight"_s), remember ? v(u"right"_s) : u"/Files"_s);
        // Back to remembering, which okSavesAndRelists needs: it expects the folder of the panel
        // to be stored.
        ui.rememberStartFolders->setChecked(true);
    }

    // Another copy of the program saved while this one ran: what it added or
    // removed stays, and this copy's own bookmark is added to that.
    void mergesWithAnotherCopy_data()
    {
        QTest::addColumn<QStringList>("theirs");
        QTest::addColumn<QStringList>("expected");
        const QString a = u"/Files/Local"_s, b = u"/Files"_s, x = u"/"_s;
        // Ours before adding is [a, b]; we add v(elsewhere).
        QTest::newRow("the other added one") << QStringList{a, b, x} << QStringList{a, b, v(u"elsewhere"_s), x};
        // The removed folder a must not come back, although this copy still has it in its own list
        // when it saves.
        QTest::newRow("the other removed one") << QStringList{b} << QStringList{b, v(u"elsewhere"_s)};
    }
    void mergesWithAnotherCopy()
    {
        QFETCH(QStringList, theirs);
        QFETCH(QStringList, expected);
        Ostrel *d = Kw::d;
        d->bookmarks = {u"/Files/Local"_s, u"/Files"_s};
        // Makes a, b the state both copies start from. Only against such a common state can the
        // merge tell an entry the other removed from one this copy added.
        d->config->save();
        {
            // A second store on the same file plays the other copy. It also writes a key this
            // program does not know, to see that saving keeps foreign keys. The block ends its
            // life before this copy goes on.
            Kw_Store::Store other(d->config->settings.fileName());
            other.setValue(u"bookmarks"_s, theirs);
            other.setValue(u"fromTheOtherCopy"_s, u"kept"_s);
            QVERIFY(other.sync());
        }
        d->lp->setPathByString(v(u"elsewhere"_s));
        QVERIFY(panelsListed());
        d->lp->bookmarksMenu()->actions().first()->trigger(); // "Add bookmark" saves
        // The merged list also replaces the one in memory, so the running program shows what the
        // other copy added or removed.
        QCOMPARE(d->bookmarks, expected);
        QStringList menu;
        // The first two entries are the command to add a bookmark and the separator after it; the
        // bookmarks follow in list order.
        for (QAction *a : d->rp->bookmarksMenu()->actions().mid(2))
            menu << a->text();
        QCOMPARE(menu, expected);
        // A new store reads the file afresh, so nothing held in memory by the running one can hide
        // a missing write.
        const Kw_Store::Store onDisk(d->config->settings.fileName());
        QCOMPARE(onDisk.value(u"bookmarks"_s).toStringList(), expected);
        QCOMPARE(onDisk.value(u"fromTheOtherCopy"_s).toString(), u"kept"_s);
        d->bookmarks.clear();
        // The key would otherwise stay in the store, since saving keeps what it does not know.
        d->config->settings.remove(u"fromTheOtherCopy"_s);
        d->config->save();
    }

    // Saving writes a new file and renames it into place: whoever has the
    // old one open still reads it whole, never a half-written one.
    void savesByReplacingTheFile()
    {
        Ostrel *d = Kw::d;
        d->config->save();
        const QByteArray path = QFile::encodeName(d->config->settings.fileName());
        // The open descriptor stays with the old file even after another one takes over its name.
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QFile old;
        // The QFile takes over the descriptor and closes it, also when a check below returns
        // early.
        QVERIFY(old.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        const QByteArray before = old.readAll();
        QVERIFY(!before.isEmpty());
        d->bookmarks = {v(u"left"_s)};
        d->config->save();
        QVERIFY(old.seek(0));
        // Had the save written into the existing file, the new bookmark would show up through this
        // descriptor.
        QCOMPARE(old.readAll(), before);
        QFile now(QFile::decodeName(path));
        QVERIFY(now.open(QIODevice::ReadOnly));
        // The same name now leads to the new file, which has the bookmark.
        QVERIFY(now.readAll().contains(v(u"left"_s).toUtf8()));
        d->bookmarks.clear();
        d->config->save();
    }

    // Without HOME the settings go to the account's own folder, or nowhere;
    // never to "/.config".
    void noHomeWritesNothingToRoot()
    {
        const QByteArray home = qgetenv("HOME"), xdg = qgetenv("XDG_CONFIG_HOME");
        qunsetenv("HOME");
        qunsetenv("XDG_CONFIG_HOME");
        // The folder and the store's own file name are both worked out while the variables are
        // unset; the checks come later.
        const QString folder = Kw_Store::Store::configFolder();
        const Kw_Store::Store store(u"Ostrel"_s, u"Ostrel Wendrel"_s);
        // The environment is put back before the first check, because a failing check returns at
        // once and would leave later tests without a home.
        qputenv("HOME", home);
        qputenv("XDG_CONFIG_HOME", xdg);
        QVERIFY2(folder != u"/.config"_s, qPrintable(folder));
        QVERIFY(!store.fileName().startsWith(u"/.config"_s));
        // With no folder to be found there is nowhere to save, and the store has to give a reason
        // instead of failing silently.
        if (folder.isEmpty())
            QVERIFY(!store.whyNotWritable().isEmpty());
    }

    // OK closes the dialog, stores every key and lists both folders again.
    void okSavesAndRelists()
    {
        Panel *lp = Kw::d->lp;
        Panel *rp = Kw::d->rp;
        lp->setPathByString(base);
        rp->setPathByString(base);
        QVERIFY(panelsListed());
        QVERIFY(dir.createFile("arrived"));
        // The file was created after the listing, so the panels do not show it yet. Its appearance
        // below is then due to a new listing.
        QVERIFY(panelops::rowNamed(lp, u"arrived"_s) < 0);
        // An emptied store makes sure that the keys found after the click were written by OK and
        // not left by an earlier save.
        Kw::d->config->settings.clear();
        Kw::d->config->settings.sync();

        Kw_Gui::Config *dlg = Kw::d->g.config;
        dlg->show();
        QTest::mouseClick(dlg->ui.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QVERIFY(!dlg->isVisible());
        QCOMPARE(dlg->result(), int(QDialog::Accepted));
        for (const QString &key : {u"pos"_s, u"size"_s, u"maximized"_s, u"rememberStartDirs"_s,
                                   u"startDirLeft"_s, u"startDirRight"_s, u"showHidden"_s, u"showThumbs"_s,
                                   u"useInternalFileCopy"_s, u"showIcons"_s, u"confirmDelete"_s})
            QVERIFY2(Kw::d->config->settings.contains(key), qPrintable(key));
        // The radio button for remembering is on at this point, so the folder of the left panel is
        // stored, not the text of the field.
        QCOMPARE(storedLine(u"startDirLeft"_s), base);
        // The new listings run in the background after the dialog has closed, so the rows are
        // looked up only when both are complete.
        QVERIFY(panelsListed());
        QVERIFY(panelops::rowNamed(lp, u"arrived"_s) >= 0);
        QVERIFY(panelops::rowNamed(rp, u"arrived"_s) >= 0);
        QVERIFY(QFile::remove(QFile::decodeName(dir.path("arrived"))));
    }
};

// The same binary is test and program: with the script variable set it runs as the real program,
// without it as the test that starts such children. The choice comes first, before an application
// object exists.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("OW_SETTINGS_CHILD"))
        return childMain(argc, argv);
    // QApplication keeps a reference to the argument count for its whole life, so the variable
    // must not end with a stack frame.
    static int s_argc = argc;
    // The in-process tests use Kw::d, its panels and its dialogs, so the program has to be set up
    // before the first test runs.
    Kw_Main::startup(s_argc, argv);
    TestSettings tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_settings.moc"
