/*
 * Fills and clears a test's temporary folder, with two builds of the same methods: one goes
 * through Qt for Windows, the other makes system calls on raw bytes. The create methods turn their
 * relative name into a full one with path(relative) and make no missing parent folders. The
 * destructor clears the contents before the QTemporaryDir member does its own removal.
 * privateHomeEnvironment() at the end stands apart and shares no state with the class.
 */
#include "testutil/testdir.h"

#include <QFile>
#include <QList>

#ifdef Q_OS_WIN
// Windows names are UTF-8 bytes here, as the nodes hold them; links and
// FIFOs are not made there.
#include <QDir>

TestDir::TestDir() = default;

TestDir::~TestDir()
{
    if (dir.isValid())
        QDir(dir.path()).removeRecursively();
}

QByteArray TestDir::path() const
{
    return dir.path().toUtf8();
}

QByteArray TestDir::path(const QByteArray &relative) const
{
    return path() + '/' + relative;
}

bool TestDir::createFile(const QByteArray &relative, const QByteArray &content)
{
    QFile f(QString::fromUtf8(path(relative)));
    // An existing file is emptied first, and a write that takes fewer bytes than given counts as a
    // failure.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

bool TestDir::createDir(const QByteArray &relative)
{
    return QDir().mkdir(QString::fromUtf8(path(relative)));
}

bool TestDir::createSymlink(const QByteArray &, const QByteArray &)
{
    return false;
}

bool TestDir::createFifo(const QByteArray &)
{
    return false;
}

#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

namespace {

// Empties a folder but leaves the folder itself to the caller. The mode is changed first because a
// test may have taken away its own right to list or change the folder.
void removeBelow(const QByteArray &dir)
{
    ::chmod(dir.constData(), 0700);
    DIR *d = ::opendir(dir.constData());
    if (!d)
        return;
    // The names are collected and the folder closed before anything is removed, so the listing is
    // not disturbed by removals and deep trees do not use up file descriptors.
    QList<QByteArray> names;
    while (const dirent *ent = ::readdir(d)) {
        const QByteArray name(ent->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(d);
    for (const QByteArray &name : names) {
        const QByteArray p = dir + '/' + name;
        struct stat st {};
        // lstat does not follow links, so a link to a folder is unlinked below and its target's
        // contents stay untouched.
        if (::lstat(p.constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            removeBelow(p);
            ::rmdir(p.constData());
        } else {
            ::unlink(p.constData());
        }
    }
}

} // namespace

TestDir::TestDir() = default;

TestDir::~TestDir()
{
    if (dir.isValid())
        removeBelow(path());
}

QByteArray TestDir::path() const
{
    return QFile::encodeName(dir.path());
}

QByteArray TestDir::path(const QByteArray &relative) const
{
    return path() + '/' + relative;
}

bool TestDir::createFile(const QByteArray &relative, const QByteArray &content)
{
    const int fd = ::open(path(relative).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    // Empty content needs no write, as opening the file has already created or emptied it.
    const bool ok = content.isEmpty() || ::write(fd, content.constData(), size_t(content.size())) == content.size();
    ::close(fd);
    return ok;
}

bool TestDir::createDir(const QByteArray &relative)
{
    return ::mkdir(path(relative).constData(), 0755) == 0;
}

// The target is stored as given and need not exist. A relative one is resolved from the folder
// that holds the link.
bool TestDir::createSymlink(const QByteArray &target, const QByteArray &relative)
{
    return ::symlink(target.constData(), path(relative).constData()) == 0;
}

bool TestDir::createFifo(const QByteArray &relative)
{
    return ::mkfifo(path(relative).constData(), 0644) == 0;
}
#endif

QProcessEnvironment privateHomeEnvironment(const QString &home)
{
    // Starting from a copy keeps PATH and the rest, and this process's own environment stays
    // unchanged. The XDG folders are set as well as HOME, because inherited values would take
    // precedence over it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}
