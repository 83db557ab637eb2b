/*
 * Turns the program's arguments into start folders for the panels. earlyExit scans the raw
 * arguments for the options that only print something; folderArguments then picks out up to two
 * folders, and startFolder turns one of them into a node of a panel's tree. Outside Windows, names
 * stay bytes from argv to the file system, so a name that is not valid text still works. Problems
 * with an argument are noted on err and do not stop the program.
 */
#include "app/Kw_CommandLine.h"

#include "panel/Kw_Panel.h"
#include "util/platform.h"
#include "util/utils.h"
#include "vfs/vfs_fs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <cctype>
#include <cerrno>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace Kw_CommandLine {

namespace {

const char kUsage[] =
    "Usage: ostrel_wendrel [OPTION] [FOLDER [FOLDER]]\n"
    "A two-panel file manager.\n"
    "\n"
    "Opens the first FOLDER in the left panel and the second in the right\n"
    "panel for this run, in place of the start folders of the settings. A\n"
    "FOLDER is a path or a file:// URL; one that does not exist opens as far\n"
    "along its path as it exists.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "      --         what follows is a folder, even when it begins with \"-\"\n"
    "\n"
    "The options of the Qt toolkit (-platform, -style, ...) work as well.\n";

QByteArray currentFolder()
{
#ifndef Q_OS_WIN
    QByteArray buf(4096, '\0');
    // getcwd reports ERANGE when the buffer is too small, so it is doubled until the path fits.
    // Other errors, such as a folder that was removed, fall back to Qt's answer.
    while (!::getcwd(buf.data(), size_t(buf.size()))) {
        if (errno != ERANGE)
            return QFile::encodeName(QDir::currentPath());
        buf.resize(buf.size() * 2);
    }
    // Copies up to the first NUL and so drops the unused rest of the buffer.
    return QByteArray(buf.constData());
#else
    return QDir::currentPath().toUtf8();
#endif
}

// "a//b/./c/../d" -> "/a/b/d": as a shell's cd reads a path, without asking
// the file system.
QByteArray cleanAbsolute(const QByteArray &path)
{
    QList<QByteArray> parts;
    for (const QByteArray &p : path.split('/')) {
        if (p.isEmpty() || p == ".")
            continue;
        if (p == "..") {
            // At the root ".." has nothing to remove and is dropped: "/../a" gives "/a".
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts << p;
    }
    // The result has no trailing slash except for the root itself, which startFolder relies on
    // when it compares paths.
    return '/' + parts.join('/');
}

// "scheme://" with a scheme of letters, digits, "+", "-" and ".".
bool isUrl(const QByteArray &arg)
{
    const qsizetype colon = arg.indexOf("://");
    // A colon at 0 means an empty scheme. The cast to unsigned char is needed because isalpha is
    // undefined for negative values, which bytes above 0x7f can be.
    if (colon <= 0 || !std::isalpha(static_cast<unsigned char>(arg[0])))
        return false;
    for (qsizetype i = 1; i < colon; ++i) {
        const char c = arg[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

} // namespace

std::optional<int> earlyExit(int argc, char **argv, std::FILE *out)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        // Stops the search, so "-- --help" names a folder called "--help".
        if (a == "--")
            break;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, out);
            return 0;
        }
        if (a == "--version") {
            std::fputs("Ostrel Wendrel " OW_VERSION "\n", out);
            return 0;
        }
    }
    return std::nullopt;
}

QList<QByteArray> folderArguments(int argc, char **argv, std::FILE *err)
{
    QList<QByteArray> args;
#ifdef Q_OS_WIN
    // The console's code page cannot hold every name; Qt has the real text.
    const QStringList all = QCoreApplication::arguments();
    for (qsizetype i = 1; i < all.size(); ++i)
        args << all[i].toUtf8();
    Q_UNUSED(argc);
    Q_UNUSED(argv);
#else
    for (int i = 1; i < argc; ++i)
        args << QByteArray(argv[i]);
#endif
    QList<QByteArray> folders;
    bool optionsEnded = false;
    for (const QByteArray &a : std::as_const(args)) {
        // Only the first "--" ends the options; a second one is taken as a folder name.
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
            continue;
        }
        // A lone "-" is no option and passes as a folder name.
        if (!optionsEnded && a.startsWith('-') && a != "-") {
            std::fprintf(err, "ostrel_wendrel: unknown option %s (ignored; see --help)\n", a.constData());
            continue;
        }
        // Further folders are reported one by one, and the loop goes on so that later unknown
        // options are reported too.
        if (folders.size() == 2) {
            std::fprintf(err, "ostrel_wendrel: only two folders are opened; %s is ignored\n", a.constData());
            continue;
        }
        folders << a;
    }
    return folders;
}

std::optional<QByteArray> localPath(const QByteArray &arg, const QByteArray &cwd)
{
    if (arg.isEmpty())
        return std::nullopt;
    if (arg.size() >= 5 && arg.left(5).toLower() == "file:") {
        QByteArray rest = arg.mid(5);
        if (rest.startsWith("//")) {
            // file://host/path: only this machine's files are folders here.
            const qsizetype slash = rest.indexOf('/', 2);
            const QByteArray host = rest.mid(2, slash < 0 ? -1 : slash - 2);
            if (!host.isEmpty() && host.toLower() != "localhost")
                return std::nullopt;
            rest = slash < 0 ? QByteArray("/") : rest.mid(slash);
        }
        // Query and fragment are not part of a file's path.
        const qsizetype cut = rest.indexOf('?') >= 0 ? rest.indexOf('?') : rest.indexOf('#');
        if (cut >= 0)
            rest.truncate(cut);
        // Refuses forms such as "file:docs", which have no absolute path.
        if (!rest.startsWith('/'))
            return std::nullopt;
        // Decoding comes after the cut, so an encoded "%3F" ends up as a question mark in the name
        // and does not cut it short.
        return cleanAbsolute(QByteArray::fromPercentEncoding(rest));
    }
    if (isUrl(arg))
        return std::nullopt;
    if (arg.startsWith('/'))
        return cleanAbsolute(arg);
    // A relative path is put after cwd and cleaned: "../b" from "/home/a" gives "/home/b".
    return cleanAbsolute(cwd + '/' + arg);
}

NodePtr startFolder(Panel *panel, const QByteArray &arg, std::FILE *err)
{
    if (platform().isWindows()) {
        // Windows paths go through the tree's own names (drives, shares).
        QString p = QString::fromUtf8(arg);
        if (p.startsWith(u"file:"_s, Qt::CaseInsensitive))
            p = QUrl::fromEncoded(arg).toLocalFile();
        p = QDir::current().absoluteFilePath(p);
        p = windowsPathToGeneric(p);
        // "//server/share" becomes "/Network/server/share"; other paths go below "/Drives/".
        const QString vpath = p.startsWith(u"//"_s) ? u"/Network/"_s + p.mid(2) : u"/Drives/"_s + p;
        // Found here and now, as far as it goes, like the path of the other
        // systems below: start-up waits for it.
        NodePtr node = panel->root();
        for (const QString &part : vpath.split(u'/', Qt::SkipEmptyParts)) {
            // The walk ends at the first name not found and keeps the last node reached.
            NodePtr child = node->childByName(part);
            if (!child)
                break;
            node = std::move(child);
        }
        return node;
    }
    const std::optional<QByteArray> path = localPath(arg, currentFolder());
    if (!path) {
        std::fprintf(err, "ostrel_wendrel: %s is not a folder of this machine; ignored\n", arg.constData());
        return nullptr;
    }
    NodePtr node = panel->setPathByString(u"/Files/Local"_s, false, false, true);
    if (!node)
        return nullptr;
    // Grows in step with node, so it names the folder that node stands for.
    QByteArray reached = "/";
    for (const QByteArray &part : path->split('/')) {
        if (part.isEmpty())
            continue;
        auto *dir = dynamic_cast<Directory *>(node.get());
        // Only a Directory gives a file system path to build on, so the walk ends at another kind
        // of node.
        if (!dir)
            break;
        const StatPair status = statFile(path_join(dir->fspath(), part));
        if (!status.st)
            break;
        NodePtr child = dir->buildChild(part, status);
        // A file along the path ends the walk, and the folder holding it is opened.
        if (!child || child->leaf())
            break;
        // dir points into the old node and must not be used after this line, as the old node may
        // be released here.
        node = std::move(child);
        reached = path_join(reached, part);
    }
    // Both paths are clean and absolute, so they differ only when the walk stopped early.
    if (reached != *path)
        std::fprintf(err, "ostrel_wendrel: %s is not a folder; showing %s\n", path->constData(), reached.constData());
    return node;
}

} // namespace Kw_CommandLine
