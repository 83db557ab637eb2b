/*
 * Picks the program that edits a file, starts it, and creates new files to edit. The calling
 * thread takes the path and the terminal setting, then a background job gathers the environment,
 * the desktop's applications and its default lists into one Editors value, from which the command
 * line is chosen. The result goes back to the main thread as a one-call plan, since plans are
 * carried out there. The configuration pointer is the one piece of shared state; until it is set,
 * no terminal is asked for.
 */
#include "jobs/Kw_Edit.h"

#include "jobs/Kw_FileOps.h"
#include "settings/Kw_Config.h"
#include "util/dialogs.h"
#include "util/platform.h"
#include "util/utils.h"
#include "vfs/vfs_env.h"
#include "vfs/vfs_fs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace Kw_Edit {

namespace {

// Not owned, so the configuration must outlive every later edit. Null reads as "no terminal".
const Kw_Config::Config *g_config = nullptr;

QString shown(const QByteArray &path)
{
    return fsDisplayName(path);
}

QString envValue(const char *name)
{
    return qEnvironmentVariable(name);
}

// An unset variable and an empty one both take the fallback. Empty entries between colons are
// dropped.
QStringList xdgDirs(const char *variable, const QString &fallback)
{
    QString value = envValue(variable);
    if (value.isEmpty())
        value = fallback;
    return value.split(u':', Qt::SkipEmptyParts);
}

// Only an absolute value counts; a relative one is treated like an unset one. The fallback is
// appended to the home folder as it stands, so it must begin with a slash.
QString xdgHome(const char *variable, const QString &fallback)
{
    const QString value = envValue(variable);
    return value.startsWith(u'/') ? value : QDir::homePath() + fallback;
}

// The lists of default applications, those that take precedence first.
QStringList defaultListFiles()
{
    // Desktop names are lowered for the file names: "ubuntu:GNOME" gives ubuntu-mimeapps.list,
    // then gnome-mimeapps.list, in each folder.
    QStringList desktops;
    for (const QString &d : envValue("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts))
        desktops << d.toLower();
    // The order matters: readDefaults keeps the first entry it meets for a type, so the user's
    // folders have to come before the system's.
    QStringList folders{xdgHome("XDG_CONFIG_HOME", u"/.config"_s)};
    folders += xdgDirs("XDG_CONFIG_DIRS", u"/etc/xdg"_s);
    folders << xdgHome("XDG_DATA_HOME", u"/.local/share"_s) + u"/applications"_s;
    for (const QString &d : xdgDirs("XDG_DATA_DIRS", u"/usr/local/share:/usr/share"_s))
        folders << d + u"/applications"_s;
    QStringList files;
    for (const QString &f : std::as_const(folders)) {
        for (const QString &d : std::as_const(desktops))
            files << f + u'/' + d + u"-mimeapps.list"_s;
        files << f + u"/mimeapps.list"_s;
    }
    // The older form some desktops still ship.
    for (const QString &d : xdgDirs("XDG_DATA_DIRS", u"/usr/local/share:/usr/share"_s))
        files << d + u"/applications/defaults.list"_s;
    return files;
}

// Two passes over the types. A configured default for any of them, even the last, beats an
// application that merely declares the first. A default whose application is not installed, or
// gives no command line, is passed over for the next.
std::optional<QList<QByteArray>> desktopEditor(const Editors &e, const QByteArray &path, const QStringList &types)
{
    for (const QString &t : types) {
        for (const QString &id : e.defaults.value(t)) {
            for (const DesktopApp &app : e.apps)
                if (app.id == id)
                    if (auto argv = execArgv(app, path))
                        return argv;
        }
    }
    for (const QString &t : types)
        for (const DesktopApp &app : e.apps)
            if (app.mimeTypes.contains(t))
                if (auto argv = execArgv(app, path))
                    return argv;
    return std::nullopt;
}

QByteArray argBytes(const QString &word, bool windows)
{
    return windows ? word.toUtf8() : QFile::encodeName(word);
}

// Started and recorded on the main thread, once the editor is known.
void startOnMainThread(QString cmd, std::optional<QList<QByteArray>> argv, QString error)
{
    // The closure owns copies of its data, because the background job may have ended by the time
    // the event loop runs it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [cmd = std::move(cmd), argv = std::move(argv), error = std::move(error)] {
            Kw_Plans::Call call;
            call.cmd = cmd;
            // Without a command line nothing is started and the call is only recorded; an empty
            // error then stands for success.
            if (argv) {
                call.kind = Kw_Plans::Call::Start;
                call.argv = *argv;
            } else {
                call.kind = Kw_Plans::Call::Record;
                call.error = error;
            }
            Kw_Plans::Plan plan;
            plan.calls.push_back(call);
            Kw_FileOps::carryOut(plan);
        },
        Qt::QueuedConnection);
}

// Chooses the editor of a file and starts it; on a background thread.
void editInBackground(const QByteArray &path, bool terminal)
{
    // Reads many small files, which is why it happens on this thread and not in the window's.
    const Editors e = lookUp(terminal);
    QMimeDatabase db;
    // By the name only: reading a FIFO's content would never end.
    const QMimeType type = db.mimeTypeForFile(QFile::decodeName(path), QMimeDatabase::MatchExtension);
    std::optional<QList<QByteArray>> argv = editorArgv(e, path, type.name(), type.allAncestors());
    // No editor at all: the file opens as a double-click opens it.
    if (!argv)
        argv = QList<QByteArray>{"xdg-open", path};
    startOnMainThread(u"$ edit: "_s + shown(path), argv, {});
}

bool terminalWanted()
{
    return g_config && g_config->editInTerminal.load() != 0;
}

} // namespace

void use(const Kw_Config::Config *config)
{
    g_config = config;
}

// Adds to `into` and never replaces, so files must be read in order of precedence.
// "text/plain=a.desktop;b.desktop;" gives two ids, tried in that order.
void readDefaults(const QByteArray &text, QHash<QString, QStringList> &into)
{
    bool inGroup = false;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            inGroup = line == "[Default Applications]";
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        // Zero means an empty key, -1 a line without "=".
        if (!inGroup || eq <= 0)
            continue;
        const QString type = QString::fromUtf8(line.left(eq).trimmed());
        if (into.contains(type))
            continue;
        QStringList ids;
        for (const QByteArray &id : line.mid(eq + 1).split(';'))
            if (!id.trimmed().isEmpty())
                ids << QString::fromUtf8(id.trimmed());
        // A type with an empty list stays open, so a later file can still supply it.
        if (!ids.isEmpty())
            into.insert(type, ids);
    }
}

Editors lookUp(bool terminalWanted)
{
    Editors e;
    e.windows = platform().isWindows();
    e.terminalWanted = terminalWanted;
    e.visual = platform().env(u"VISUAL"_s);
    e.editor = platform().env(u"EDITOR"_s);
    e.terminal = platform().env(u"TERMINAL"_s);
    e.hasProgram = [](const QString &name) {
        // A name with a slash is tested as a path; a bare one is searched for in PATH.
        if (name.contains(u'/'))
            return QFileInfo(name).isExecutable();
        return !QStandardPaths::findExecutable(name).isEmpty();
    };
    if (e.windows)
        return e;
    e.apps = loadDesktopApps();
    for (const QString &f : defaultListFiles()) {
        QFile file(f);
        // A list is a small text; anything else is not read.
        if (QFileInfo(f).isFile() && QFileInfo(f).size() < 1024 * 1024 && file.open(QIODevice::ReadOnly))
            readDefaults(file.readAll(), e.defaults);
    }
    return e;
}

std::optional<QList<QByteArray>> editorArgv(const Editors &e, const QByteArray &path, const QString &mimeType,
                                            const QStringList &ancestors)
{
    // A blank VISUAL counts as unset and gives way to EDITOR. Both matter only when a terminal is
    // wanted.
    const QString own = !e.visual.trimmed().isEmpty() ? e.visual : e.editor;
    if (e.terminalWanted && !own.trimmed().isEmpty()) {
        const std::optional<QStringList> words = splitExec(own);
        QStringList terminal;
        if (!e.windows) {
            if (!e.terminal.trimmed().isEmpty())
                terminal = splitExec(e.terminal).value_or(QStringList());
            // Taken only while no terminal is known: TERMINAL was blank or could not be split. The
            // first one installed wins.
            for (const QString &candidate : {u"x-terminal-emulator"_s, u"xterm"_s})
                if (terminal.isEmpty() && e.hasProgram && e.hasProgram(candidate))
                    terminal = {candidate};
        }
        // Without a terminal to run it in, the desktop's editor is used.
        if (words && !words->isEmpty() && (e.windows || !terminal.isEmpty())) {
            // With EDITOR "vim -n", xterm and /a/b.txt this becomes: xterm -e vim -n /a/b.txt. On
            // Windows the terminal and "-e" are left out.
            QList<QByteArray> argv;
            for (const QString &w : std::as_const(terminal))
                argv << argBytes(w, e.windows);
            if (!e.windows)
                argv << "-e";
            for (const QString &w : *words)
                argv << argBytes(w, e.windows);
            // The path is absolute, so no editor reads it as an option.
            argv << (e.windows ? genericPathToWindows(QString::fromUtf8(path)).toUtf8() : path);
            return argv;
        }
    }
    if (e.windows)
        return QList<QByteArray>{"notepad.exe", genericPathToWindows(QString::fromUtf8(path)).toUtf8()};
    const QString plain = u"text/plain"_s;
    QStringList types;
    // From the most specific type to the most general: C++ source gives text/x-c++src,
    // text/x-csrc, text/plain. A picture has no plain-text ancestor and gets text/plain alone, so
    // it opens in a text editor and not in a viewer.
    if (mimeType == plain || ancestors.contains(plain)) {
        types << mimeType;
        for (const QString &a : ancestors)
            if (a.startsWith(u"text/"_s) && a != plain)
                types << a;
    }
    types << plain;
    return desktopEditor(e, path, types);
}

void edit(const Fs &file)
{
    // Taken before the job starts, so the background thread never touches the Fs.
    const QByteArray path = file.fspath();
    const bool terminal = terminalWanted();
    vfsEnv().runInBackground([path, terminal] { editInBackground(path, terminal); });
}

void newFile(const Fs &folder)
{
    const bool windows = platform().isWindows();
    const std::optional<QString> name = dialogs::text(
        u"New file"_s, u"Name of the new file in %1:"_s.arg(folder.path()) + QString(80, u' '), {});
    if (!name)
        return;
    // One name, in this folder: a path would put the file somewhere else.
    if (name->contains(u'/') || (windows && name->contains(u'\\')) || *name == u"."_s || *name == u".."_s) {
        dialogs::warn(u"New file"_s, u"\"%1\" is not a name for a file: it may not be \".\" or \"..\" or contain "
                                     u"\"/\"."_s.arg(*name));
        return;
    }
    const QByteArray path = path_join(folder.fspath(), windows ? name->toUtf8() : QFile::encodeName(*name));
    const bool terminal = terminalWanted();
    vfsEnv().runInBackground([path, terminal, windows] {
        QString error;
        // Three outcomes: made, an error, or neither, when a regular file of that name was already
        // there. That one is edited without a record of a new file.
        bool made = false;
#ifndef Q_OS_WIN
        Q_UNUSED(windows);
        // Never over an entry that exists: a file of that name is edited as
        // it is, anything else is left alone.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) {
            made = true;
            ::close(fd);
        } else {
            // Saved first, since lstat may overwrite errno. lstat does not follow links, so a
            // symbolic link is reported as not a file, even when it points to one.
            const int e = errno;
            struct stat st;
            if (e != EEXIST)
                error = QString::fromLocal8Bit(std::strerror(e));
            else if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
                error = u"%1 exists and is not a file."_s.arg(shown(path));
        }
#else
        QFile f(QString::fromUtf8(path));
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            made = true;
        else if (!QFileInfo(f.fileName()).isFile())
            error = f.errorString();
#endif
        const QString cmd = u"$ new file: "_s + (windows ? QString::fromUtf8(path) : shown(path));
        // Queued before the editor's start, so the new file is recorded first.
        if (made || !error.isEmpty())
            startOnMainThread(cmd, std::nullopt, error);
        if (error.isEmpty())
            editInBackground(path, terminal);
    });
}

} // namespace Kw_Edit
