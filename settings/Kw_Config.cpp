#include "settings/Kw_Config.h"

#include "settings/Kw_GuiConfig.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPoint>
#include <QRect>
#include <QRadioButton>
#include <QSize>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>

#ifndef Q_OS_WIN
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace Kw_Config {

namespace {

// The five options: key (also the member's and the check box's name), the
// value when absent, and where each lives.
struct Option
{
    QString key;
    int defaultValue;
    std::atomic<int> Config::*member;
    QCheckBox *Ui_Config::*box;
    void (Config::*handler)(int);
};

const std::array<Option, 8> &options()
{
    static const std::array<Option, 8> list{{
        {u"showHidden"_s, 0, &Config::showHidden, &Ui_Config::showHidden, &Config::showHiddenStateChanged},
        {u"showThumbs"_s, 2, &Config::showThumbs, &Ui_Config::showThumbs, &Config::showThumbsStateChanged},
        {u"useInternalFileCopy"_s, 0, &Config::useInternalFileCopy, &Ui_Config::useInternalFileCopy,
         &Config::useInternalFileCopyStateChanged},
        {u"showIcons"_s, 0, &Config::showIcons, &Ui_Config::showIcons, &Config::showIconsStateChanged},
        {u"confirmDelete"_s, 2, &Config::confirmDelete, &Ui_Config::confirmDelete,
         &Config::confirmDeleteStateChanged},
        {u"moveToTrash"_s, 0, &Config::moveToTrash, &Ui_Config::moveToTrash, &Config::moveToTrashStateChanged},
        {u"editInTerminal"_s, 0, &Config::editInTerminal, &Ui_Config::editInTerminal,
         &Config::editInTerminalStateChanged},
        {u"compareContents"_s, 0, &Config::compareContents, &Ui_Config::compareContents,
         &Config::compareContentsStateChanged},
    }};
    return list;
}

// A hand-edited or damaged store may hold anything under a key; a value of
// the wrong form counts as absent.
int readInt(const Kw_Store::Store &s, const QString &key, int defaultValue)
{
    const QVariant v = s.value(key);
    if (!v.isValid())
        return defaultValue;
    bool ok = false;
    const int n = v.toInt(&ok);
    return ok ? n : defaultValue;
}

QPoint readPoint(const Kw_Store::Store &s, const QString &key, QPoint defaultValue)
{
    const QVariant v = s.value(key);
    return v.typeId() == QMetaType::QPoint ? v.toPoint() : defaultValue;
}

QSize readSize(const Kw_Store::Store &s, const QString &key, QSize defaultValue)
{
    const QVariant v = s.value(key);
    return v.typeId() == QMetaType::QSize ? v.toSize() : defaultValue;
}

QString readText(const Kw_Store::Store &s, const QString &key, const QString &defaultValue)
{
    const QVariant v = s.value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : defaultValue;
}

// A list of one entry comes back from the store as a single text.
QStringList readList(const Kw_Store::Store &s, const QString &key)
{
    const QVariant v = s.value(key);
    switch (v.typeId()) {
    case QMetaType::QString:
        return {v.toString()};
    case QMetaType::QStringList:
        return v.toStringList();
    case QMetaType::QVariantList: {
        QStringList list;
        for (const QVariant &e : v.toList())
            list << e.toString();
        return list;
    }
    default:
        return {};
    }
}

#ifndef Q_OS_WIN
// The end signals reach the event loop through this pipe.
int g_endPipe[2] = {-1, -1};

void onEndSignal(int sig)
{
    const int saved = errno;
    const char c = char(sig);
    (void)!::write(g_endPipe[1], &c, 1);
    errno = saved;
}
#endif

} // namespace

void catchEndSignals()
{
#ifndef Q_OS_WIN
    if (g_endPipe[0] >= 0 || ::pipe2(g_endPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction sa {};
    sa.sa_handler = onEndSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
        sigaction(sig, &sa, nullptr);
#endif
}

Config::Config()
    : settings(u"Ostrel"_s, u"Ostrel Wendrel"_s)
{
}

void Config::load(Kw_Gui::Config *configW_, Host *host_)
{
    configW = configW_;
    host = host_;
    Ui_Config &ui = configW->ui;

    QMainWindow *mw = host->mainWindow();
    // "pos" is where the window's contents begin, not its frame: the window
    // manager may not have framed the window yet, and a frame position then
    // lands the contents there, moving the window by its title bar at every
    // start. The stored geometry is the normal one also for a maximized
    // window, so un-maximizing goes back to it.
    // Without a saved geometry (the first start) the window is made large
    // enough for the panels to show names.
    const QRect first = host->firstStartGeometry();
    const QPoint pos = readPoint(settings, u"pos"_s, first.topLeft());
    const QSize size = readSize(settings, u"size"_s, first.size());
    mw->setGeometry(QRect(pos, size));
    normalGeometry = mw->geometry();
    if (readInt(settings, u"maximized"_s, 0) == 1)
        mw->setWindowState(Qt::WindowMaximized);
    // The window manager's late answers to the first mapping can show the
    // window unmaximized at its first place for a moment; only what follows
    // them is the user's doing.
    mw->installEventFilter(this);
    QTimer::singleShot(2000, this, [this] { settling = false; });

    host->setBookmarks(readList(settings, u"bookmarks"_s));

    rememberStartDirs = readInt(settings, u"rememberStartDirs"_s, 1) != 0;
    // Checking one radio button clears the other; the checked button of an
    // exclusive pair cannot be unchecked directly.
    if (rememberStartDirs)
        ui.rememberStartFolders->setChecked(true);
    else
        ui.startAtSpecifiedFolders->setChecked(true);

    // Connected only after the box is set, so setting it calls no handler.
    for (const Option &o : options()) {
        const int value = readInt(settings, o.key, o.defaultValue);
        (this->*o.member) = value;
        QCheckBox *box = ui.*o.box;
        box->setChecked(value == 2);
        connect(box, &QCheckBox::stateChanged, this, o.handler);
    }

    connect(ui.useCurrentLeft, &QPushButton::clicked, this, &Config::useCurrentLeft);
    connect(ui.useCurrentRight, &QPushButton::clicked, this, &Config::useCurrentRight);
    // After the layout's own connection: OK first closes, then saves.
    connect(ui.buttonBox, &QDialogButtonBox::accepted, this, &Config::accepted);

    startDirLeft = readText(settings, u"startDirLeft"_s, u"/"_s);
    startDirRight = readText(settings, u"startDirRight"_s, u"/"_s);
    for (int side = 0; side < 2; ++side) {
        if (runStartFolders[size_t(side)])
            host->showFolder(side, runStartFolders[size_t(side)]);
        else
            host->showFolder(side, side == 0 ? startDirLeft : startDirRight);
    }

    ui.leftStartDir->setText(startDirLeft);
    ui.rightStartDir->setText(startDirRight);

    // Said at start rather than at the end, when the changes are already
    // made: a file that could not be read is not written over either.
    if (!settings.lastError().isEmpty())
        reportUnsaved(settings.lastError());
    else if (const QString why = settings.whyNotWritable(); !why.isEmpty())
        reportUnsaved(why);

#ifndef Q_OS_WIN
    if (g_endPipe[0] >= 0) {
        auto *notifier = new QSocketNotifier(g_endPipe[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &Config::endSignalled);
    }
#endif
}

void Config::endSignalled()
{
#ifndef Q_OS_WIN
    char buf[16];
    while (::read(g_endPipe[0], buf, sizeof buf) > 0) {
    }
#endif
    // Saved here already, in case the way out below is cut short; shutdown
    // saves again. Ending the loops directly asks no window whether it may
    // close: the session is going.
    save();
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(0);
    else
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
}

void Config::reportUnsaved(const QString &why)
{
    const QString where = settings.fileName().isEmpty() ? QString() : u" to "_s + settings.fileName();
    const QString text = u"The settings cannot be saved%1: %2.\nChanges to the settings and bookmarks are lost "
                         "when the program ends."_s.arg(where, why);
    std::fprintf(stderr, "%s\n", qPrintable(text));
    if (std::exchange(unsavedReported_, true))
        return;
    // Not modal to the program's run: start-up and shutdown go on.
    QMainWindow *mw = host ? host->mainWindow() : nullptr;
    if (!mw || !mw->isVisible())
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, u"Settings cannot be saved"_s, text, QMessageBox::Ok, mw);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void Config::save()
{
    if (!host)
        return;  // nothing loaded, nothing to write back
    QMainWindow *mw = host->mainWindow();
    // Being the active window is no part of the size state.
    const bool maximized = (mw->windowState() & ~Qt::WindowActive) == Qt::WindowMaximized;
    const QRect normal = maximized ? normalGeometry : mw->geometry();
    settings.setValue(u"pos"_s, normal.topLeft());
    settings.setValue(u"size"_s, normal.size());
    settings.setValue(u"maximized"_s, maximized ? 1 : 0);
    settings.setValue(u"bookmarks"_s, host->bookmarks());

    if (configW) {
        Ui_Config &ui = configW->ui;
        rememberStartDirs = ui.rememberStartFolders->isChecked();
        settings.setValue(u"rememberStartDirs"_s, rememberStartDirs ? 1 : 0);
        if (rememberStartDirs) {
            settings.setValue(u"startDirLeft"_s, host->folderShown(0));
            settings.setValue(u"startDirRight"_s, host->folderShown(1));
        } else {
            settings.setValue(u"startDirLeft"_s, ui.leftStartDir->text());
            settings.setValue(u"startDirRight"_s, ui.rightStartDir->text());
        }
        for (const Option &o : options()) {
            const int state = int((ui.*o.box)->checkState());
            (this->*o.member) = state;
            settings.setValue(o.key, state);
        }
    }
    // The process ends without destroying the store; write now.
    if (!settings.sync()) {
        reportUnsaved(settings.lastError());
        return;
    }
    // Another copy of the program may have added or removed bookmarks.
    const QStringList merged = readList(settings, u"bookmarks"_s);
    if (merged != host->bookmarks())
        host->setBookmarks(merged);
}

bool Config::eventFilter(QObject *watched, QEvent *event)
{
    if (!settling && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        auto *w = static_cast<QWidget *>(watched);
        if ((w->windowState() & ~Qt::WindowActive) == Qt::WindowNoState)
            normalGeometry = w->geometry();
    }
    return QObject::eventFilter(watched, event);
}

void Config::accepted()
{
    save();
    if (host)
        host->settingsAccepted();
}

void Config::useCurrentLeft()
{
    configW->ui.leftStartDir->setText(host->folderShown(0));
}

void Config::useCurrentRight()
{
    configW->ui.rightStartDir->setText(host->folderShown(1));
}

void Config::showHiddenStateChanged(int state)
{
    showHidden = state;
}

void Config::showThumbsStateChanged(int state)
{
    showThumbs = state;
}

void Config::useInternalFileCopyStateChanged(int state)
{
    useInternalFileCopy = state;
}

void Config::showIconsStateChanged(int state)
{
    showIcons = state;
}

void Config::confirmDeleteStateChanged(int state)
{
    confirmDelete = state;
}

void Config::moveToTrashStateChanged(int state)
{
    moveToTrash = state;
}

void Config::editInTerminalStateChanged(int state)
{
    editInTerminal = state;
}

void Config::compareContentsStateChanged(int state)
{
    compareContents = state;
}

} // namespace Kw_Config
