#include "settings/Kw_Config.h"

#include "app/Kw.h"
#include "app/Kw_GlobalButtons.h"
#include "app/Kw_Gui.h"
#include "app/Kw_Ostrel.h"
#include "panel/Kw_Panel.h"

#include <QCheckBox>
#include <QEvent>
#include <QLineEdit>
#include <QPoint>
#include <QRect>
#include <QRadioButton>
#include <QSize>
#include <QTimer>

#include <array>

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

const std::array<Option, 5> &options()
{
    static const std::array<Option, 5> list{{
        {u"showHidden"_s, 0, &Config::showHidden, &Ui_Config::showHidden, &Config::showHiddenStateChanged},
        {u"showThumbs"_s, 2, &Config::showThumbs, &Ui_Config::showThumbs, &Config::showThumbsStateChanged},
        {u"useInternalFileCopy"_s, 0, &Config::useInternalFileCopy, &Ui_Config::useInternalFileCopy,
         &Config::useInternalFileCopyStateChanged},
        {u"showIcons"_s, 0, &Config::showIcons, &Ui_Config::showIcons, &Config::showIconsStateChanged},
        {u"confirmDelete"_s, 2, &Config::confirmDelete, &Ui_Config::confirmDelete,
         &Config::confirmDeleteStateChanged},
    }};
    return list;
}

// A hand-edited or damaged store may hold anything under a key; a value of
// the wrong form counts as absent.
int readInt(const QSettings &s, const QString &key, int defaultValue)
{
    const QVariant v = s.value(key);
    if (!v.isValid())
        return defaultValue;
    bool ok = false;
    const int n = v.toInt(&ok);
    return ok ? n : defaultValue;
}

QPoint readPoint(const QSettings &s, const QString &key, QPoint defaultValue)
{
    const QVariant v = s.value(key);
    return v.typeId() == QMetaType::QPoint ? v.toPoint() : defaultValue;
}

QSize readSize(const QSettings &s, const QString &key, QSize defaultValue)
{
    const QVariant v = s.value(key);
    return v.typeId() == QMetaType::QSize ? v.toSize() : defaultValue;
}

QString readText(const QSettings &s, const QString &key, const QString &defaultValue)
{
    const QVariant v = s.value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : defaultValue;
}

// A list of one entry comes back from the store as a single text.
QStringList readList(const QSettings &s, const QString &key)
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

} // namespace

Config::Config()
    : settings(QSettings::NativeFormat, QSettings::UserScope, u"Ostrel"_s, u"Ostrel Wendrel"_s)
{
}

void Config::load(Kw_Gui::Config *configW_)
{
    Ostrel *d = Kw::d;
    configW = configW_;
    Ui_Config &ui = configW->ui;

    QMainWindow *mw = d->g.mw;
    // "pos" is where the window's contents begin, not its frame: the window
    // manager may not have framed the window yet, and a frame position then
    // lands the contents there, moving the window by its title bar at every
    // start. The stored geometry is the normal one also for a maximized
    // window, so un-maximizing goes back to it.
    const QPoint pos = readPoint(settings, u"pos"_s, QPoint(100, 100));
    const QSize size = readSize(settings, u"size"_s, QSize(400, 400));
    mw->setGeometry(QRect(pos, size));
    normalGeometry = mw->geometry();
    if (readInt(settings, u"maximized"_s, 0) == 1)
        mw->setWindowState(Qt::WindowMaximized);
    // The window manager's late answers to the first mapping can show the
    // window unmaximized at its first place for a moment; only what follows
    // them is the user's doing.
    mw->installEventFilter(this);
    QTimer::singleShot(2000, this, [this] { settling = false; });

    d->bookmarks = readList(settings, u"bookmarks"_s);
    d->lp->updateBookmarksMenu();
    d->rp->updateBookmarksMenu();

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
    if (runStartFolders[0])
        d->lp->setPath(runStartFolders[0]);
    else
        d->lp->setPathByString(startDirLeft);
    if (runStartFolders[1])
        d->rp->setPath(runStartFolders[1]);
    else
        d->rp->setPathByString(startDirRight);

    ui.leftStartDir->setText(startDirLeft);
    ui.rightStartDir->setText(startDirRight);
}

void Config::save()
{
    Ostrel *d = Kw::d;
    QMainWindow *mw = d->g.mw;
    // Being the active window is no part of the size state.
    const bool maximized = (mw->windowState() & ~Qt::WindowActive) == Qt::WindowMaximized;
    const QRect normal = maximized ? normalGeometry : mw->geometry();
    settings.setValue(u"pos"_s, normal.topLeft());
    settings.setValue(u"size"_s, normal.size());
    settings.setValue(u"maximized"_s, maximized ? 1 : 0);
    settings.setValue(u"bookmarks"_s, d->bookmarks);

    if (configW) {
        Ui_Config &ui = configW->ui;
        rememberStartDirs = ui.rememberStartFolders->isChecked();
        settings.setValue(u"rememberStartDirs"_s, rememberStartDirs ? 1 : 0);
        if (rememberStartDirs) {
            settings.setValue(u"startDirLeft"_s, d->lp->cd->path());
            settings.setValue(u"startDirRight"_s, d->rp->cd->path());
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
    settings.sync();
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
    Kw::d->gb->refresh();
}

void Config::useCurrentLeft()
{
    configW->ui.leftStartDir->setText(Kw::d->lp->cd->path());
}

void Config::useCurrentRight()
{
    configW->ui.rightStartDir->setText(Kw::d->rp->cd->path());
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

} // namespace Kw_Config
