/*
 * Finds the installed applications that can open a given file and builds the argument vector that
 * starts one of them. loadDesktopApps collects the entries that parseDesktopFile accepts.
 * appsForFile then filters that list by the file's MIME type, which mimeTypeOfFile works out. For
 * a chosen application, execArgv splits the Exec line with splitExec and puts the file in place of
 * the field codes. Nothing is cached here, so the caller holds the list and passes it in again.
 */
#include "util/desktopapps.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QSet>
#include <QTextStream>
#include <QUrl>

#include <optional>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// The order matters: the user's own folder comes first, and loadDesktopApps keeps the first file
// it meets for an id. With neither variable set, the list is ".local/share/applications" in the
// home folder, then "/usr/local/share/applications" and "/usr/share/applications".
QStringList applicationDirs()
{
    QStringList dirs;
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty())
        home = QDir::homePath() + u"/.local/share"_s;
    dirs << home + u"/applications"_s;
    QString data = qEnvironmentVariable("XDG_DATA_DIRS");
    if (data.isEmpty())
        data = u"/usr/local/share:/usr/share"_s;
    for (const QString &d : data.split(u':', Qt::SkipEmptyParts))
        dirs << d + u"/applications"_s;
    return dirs;
}

// Unescapes a desktop entry string value (\s \n \t \r \\).
QString unescapeValue(const QString &v)
{
    QString out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        const QChar c = v.at(i);
        if (c == u'\\' && i + 1 < v.size()) {
            // Both characters are consumed together, so an escaped backslash followed by "n" gives
            // a backslash and an "n", not a line break. Unknown pairs keep their backslash,
            // because in an Exec value splitExec still has to see it before a quote or "$". A
            // single backslash at the very end is kept too.
            const QChar n = v.at(++i);
            switch (n.unicode()) {
            case 's': out += u' '; break;
            case 'n': out += u'\n'; break;
            case 't': out += u'\t'; break;
            case 'r': out += u'\r'; break;
            case '\\': out += u'\\'; break;
            default: out += c; out += n; break;
            }
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

// Fills *app only after the whole file has been read and accepted; on false it is left as it was.
bool parseDesktopFile(const QString &path, const QString &id, DesktopApp *app)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&f);
    bool inEntry = false;
    QString type, name, localName, exec, icon, mime;
    bool noDisplay = false, hidden = false, terminal = false;
    const QString lang = QLocale().name();              // e.g. de_DE
    const QString langShort = lang.section(u'_', 0, 0); // de
    // How well localName fits: 0 for none, 1 for the language alone, 2 for language and country. A
    // lower rank never replaces a higher one, so for de_DE "Name[de_DE]" wins over "Name[de]"
    // whichever comes first in the file.
    int localRank = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // Any other group header switches reading off again. Groups such as "[Desktop Action
            // ...]" have Name and Exec keys of their own, which would otherwise overwrite the main
            // ones.
            inEntry = line == u"[Desktop Entry]"_s;
            continue;
        }
        if (!inEntry)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == u"Type"_s)
            type = value;
        else if (key == u"Name"_s)
            name = unescapeValue(value);
        else if (key == u"Name["_s + lang + u']' && localRank < 2)
            localName = unescapeValue(value), localRank = 2;
        else if (key == u"Name["_s + langShort + u']' && localRank < 1)
            localName = unescapeValue(value), localRank = 1;
        else if (key == u"Exec"_s)
            exec = unescapeValue(value);
        else if (key == u"Icon"_s)
            icon = value;
        else if (key == u"MimeType"_s)
            mime = value;
        else if (key == u"NoDisplay"_s)
            noDisplay = value == u"true"_s;
        else if (key == u"Hidden"_s)
            hidden = value == u"true"_s;
        else if (key == u"Terminal"_s)
            terminal = value == u"true"_s;
    }
    if (type != u"Application"_s || exec.isEmpty() || name.isEmpty() || noDisplay || hidden)
        return false;
    app->id = id;
    app->file = path;
    app->name = localName.isEmpty() ? name : localName;
    app->exec = exec;
    app->icon = icon;
    app->mimeTypes = mime.split(u';', Qt::SkipEmptyParts);
    app->terminal = terminal;
    return true;
}

// An id is the path below the applications folder, so "kde/viewer.desktop" becomes
// "kde-viewer.desktop" and is matched with the same id in later folders.
QList<DesktopApp> loadDesktopApps()
{
    QList<DesktopApp> apps;
    QSet<QString> seen;
    for (const QString &dir : applicationDirs()) {
        QDirIterator it(dir, {u"*.desktop"_s}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The id of a file in a subfolder joins the folders with "-".
            const QString id = QDir(dir).relativeFilePath(path).replace(u'/', u'-');
            if (seen.contains(id))
                continue;
            // Marked before parsing, so that a rejected file also takes its id. A user's copy with
            // "Hidden=true" or "NoDisplay=true" thereby removes the system-wide entry from the
            // list.
            seen.insert(id);
            DesktopApp app;
            if (parseDesktopFile(path, id, &app))
                apps.append(app);
        }
    }
    return apps;
}

// Outside Windows the kind of the file is checked before it is opened, since opening a device or
// FIFO can block or have side effects. Only regular files are judged by name and content.
QMimeType mimeTypeOfFile(const QByteArray &path)
{
    QMimeDatabase db;
#ifdef Q_OS_WIN
    return db.mimeTypeForFile(QString::fromUtf8(path));
#else
    // Matched by name as text; the bytes of the name only reach the system.
    const QString name = QFile::decodeName(path.mid(path.lastIndexOf('/') + 1));
    // Answers nothing for a regular file, which tells the caller to go on and look at name and
    // content.
    const auto ofKind = [&](mode_t mode) -> std::optional<QMimeType> {
        if (S_ISREG(mode))
            return std::nullopt;
        if (S_ISDIR(mode))
            return db.mimeTypeForName(u"inode/directory"_s);
        if (S_ISCHR(mode))
            return db.mimeTypeForName(u"inode/chardevice"_s);
        if (S_ISBLK(mode))
            return db.mimeTypeForName(u"inode/blockdevice"_s);
        if (S_ISFIFO(mode))
            return db.mimeTypeForName(u"inode/fifo"_s);
        if (S_ISSOCK(mode))
            return db.mimeTypeForName(u"inode/socket"_s);
        return db.mimeTypeForName(u"application/octet-stream"_s);
    };
    struct stat st {};
    // A file that cannot be examined is still given a type, from its name alone; MatchExtension
    // does not touch the file. The same happens below when it cannot be opened.
    if (::stat(path.constData(), &st) != 0)
        return db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (const auto kind = ofKind(st.st_mode))
        return *kind;
    // Without waiting, should a FIFO have taken the file's place since.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    QByteArray head;
    // Asks the open descriptor and not the path again, so the check and the read concern the same
    // file even if the name now points elsewhere.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        head.resize(16 * 1024);
        const ssize_t n = ::read(fd, head.data(), size_t(head.size()));
        // Cut to what was really read; the rest of the buffer is not file content and must not
        // take part in the matching. A failed read leaves it empty.
        head.resize(n > 0 ? qsizetype(n) : 0);
    }
    ::close(fd);
    // st now describes the opened file, so one that was replaced by a folder or device after the
    // first check is typed as what it has become.
    if (const auto kind = ofKind(st.st_mode))
        return *kind;
    return db.mimeTypeForFileNameAndData(name, head);
#endif
}

QList<DesktopApp> appsForFile(const QList<DesktopApp> &apps, const QByteArray &path)
{
    const QMimeType type = mimeTypeOfFile(path);
    // Aliases cover entries that use another name for the type, ancestors those that name a more
    // general one: a C source file (text/x-csrc) also finds editors that list only text/plain.
    QStringList wanted{type.name()};
    wanted += type.aliases();
    wanted += type.allAncestors();
    QList<DesktopApp> out;
    for (const DesktopApp &a : apps) {
        for (const QString &m : a.mimeTypes) {
            if (wanted.contains(m)) {
                out.append(a);
                // One match is enough; going on would list the application once for each matching
                // type. The result keeps the order of apps.
                break;
            }
        }
    }
    return out;
}

// Splits at blanks outside double quotes. Quotes may start inside a word: a"b c"d is the single
// argument "ab cd". An empty or blank line gives an empty list, which execArgv turns down.
std::optional<QStringList> splitExec(const QString &exec)
{
    QStringList args;
    QString cur;
    // Kept apart from cur being empty, so that a quoted empty string still counts as an argument
    // while a run of blanks adds none.
    bool inArg = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\' && i + 1 < exec.size()
                       && QStringView(u"\"`$\\").contains(exec.at(i + 1))) {
                // Inside quotes a backslash is dropped only before a double quote, backtick, "$"
                // or another backslash; before other characters it stays in the argument.
                cur += exec.at(++i);
            } else {
                cur += c;
            }
        } else if (c == u'"') {
            quoted = true;
            inArg = true;
        } else if (c == u' ' || c == u'\t') {
            if (inArg)
                args << cur;
            cur.clear();
            inArg = false;
        } else {
            cur += c;
            inArg = true;
        }
    }
    // A quote left open makes the whole line unusable, and no partial list is handed out.
    if (quoted)
        return std::nullopt;
    if (inArg)
        args << cur;
    return args;
}

std::optional<QList<QByteArray>> execArgv(const DesktopApp &app, const QByteArray &path)
{
    // The line is split before any code is replaced, so blanks or quotes in the path cannot create
    // further arguments. "viewer --title=%c %f" with the name Foo and the path "/tmp/a b" gives
    // three: "viewer", "--title=Foo" and "/tmp/a b".
    const auto split = splitExec(app.exec);
    if (!split || split->isEmpty())
        return std::nullopt;
    // From the path's own bytes: a byte that is not valid text stays that
    // byte (%FF), so the application opens the very file.
    const QByteArray url = "file://" + path.toPercentEncoding("/");
    QList<QByteArray> argv;
    // The terminal runs what follows "-e", so these two must come before the program's own words.
    if (app.terminal)
        argv << QByteArray("x-terminal-emulator") << QByteArray("-e");
    bool fileGiven = false;
    for (const QString &arg : *split) {
        // A field code standing alone becomes whole arguments of its own, so
        // the file's bytes are passed exactly.
        if (arg == u"%f"_s || arg == u"%F"_s) {
            argv << path;
            fileGiven = true;
            continue;
        }
        if (arg == u"%u"_s || arg == u"%U"_s) {
            argv << url;
            fileGiven = true;
            continue;
        }
        if (arg == u"%i"_s) {
            // Becomes two arguments, or none at all without an icon, so that no "--icon" is left
            // without its value.
            if (!app.icon.isEmpty())
                argv << QByteArray("--icon") << app.icon.toUtf8();
            continue;
        }
        QByteArray out;
        for (qsizetype i = 0; i < arg.size(); ++i) {
            const QChar c = arg.at(i);
            // A "%" at the very end has no code after it and is copied as it stands.
            if (c != u'%' || i + 1 >= arg.size()) {
                out += QString(c).toUtf8();
                continue;
            }
            // Steps over the code as well, so "%%f" yields the literal text "%f" and does not
            // count as the file being given.
            const QChar code = arg.at(++i);
            switch (code.unicode()) {
            case '%': out += '%'; break;
            case 'f': case 'F': out += path; fileGiven = true; break;
            case 'u': case 'U': out += url; fileGiven = true; break;
            case 'c': out += app.name.toUtf8(); break;
            case 'k': out += QFile::encodeName(app.file); break;
            default: break; // deprecated or unknown codes are dropped
            }
        }
        argv << out;
    }
    // An Exec line without a file code would start the application with no file, so the path is
    // added as the last argument.
    if (!fileGiven)
        argv << path;
    return argv;
}
