#include "jobs/Kw_Stages.h"

#include "vfs/vfs_asyncJobs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#ifndef Q_OS_WIN
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace Kw_Stages {

namespace {

const QByteArray prefix = ".ow-stage-";
constexpr qsizetype suffixSize = 6;  // mkdtemp's XXXXXX

QByteArray joined(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? QByteArray(folder + name) : QByteArray(folder + '/' + name);
}

#ifndef Q_OS_WIN
// Who an entry is: its type, and the mount it lies on (the device where
// the system gives no mount id).
struct Where
{
    bool ok = false;
    bool folder = false;
    unsigned mode = 0;
    quint64 mount = 0;
    quint64 dev = 0;
};

Where whereAt(int dirfd, const char *name)
{
    Where w;
#if defined(Q_OS_LINUX) && defined(STATX_MNT_ID)
    struct statx stx;
    if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MODE | STATX_MNT_ID, &stx) == 0) {
        w.ok = true;
        w.folder = S_ISDIR(stx.stx_mode);
        w.mode = stx.stx_mode & 07777;
        w.mount = (stx.stx_mask & STATX_MNT_ID) ? quint64(stx.stx_mnt_id) : 0;
        w.dev = (quint64(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
        return w;
    }
#endif
    struct stat st;
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        w.ok = true;
        w.folder = S_ISDIR(st.st_mode);
        w.mode = st.st_mode & 07777;
        w.dev = quint64(st.st_dev);
    }
    return w;
}

// Removes `name` of the folder `dirfd`, a folder with all it holds: links
// are removed, never followed, and a folder of another mount (a bind mount
// of the same file system included) is never entered. False, with errno
// set, when something is left.
bool removeAt(int dirfd, const char *name, const Where &root)
{
    const Where w = whereAt(dirfd, name);
    if (!w.ok)
        return errno == ENOENT;
    if (!w.folder)
        return ::unlinkat(dirfd, name, 0) == 0 || errno == ENOENT;
    if (w.dev != root.dev || w.mount != root.mount) {
        errno = EXDEV;
        return false;
    }
    // A read-only folder (a copy keeps the modes it finds) is emptied only
    // once its owner may read, enter and write it; what it holds goes anyway.
    if ((w.mode & S_IRWXU) != S_IRWXU)
        ::fchmodat(dirfd, name, w.mode | S_IRWXU, 0);
    const int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool all = true;
    int firstError = 0;
    while (const dirent *e = ::readdir(dir)) {
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        if (!removeAt(::dirfd(dir), e->d_name, root)) {
            all = false;
            if (!firstError)
                firstError = errno;
        }
    }
    ::closedir(dir);
    if (::unlinkat(dirfd, name, AT_REMOVEDIR) == 0)
        return true;
    if (!all && firstError)
        errno = firstError;
    return false;
}

bool removeTreeAt(const QByteArray &path)
{
    const Where root = whereAt(AT_FDCWD, path.constData());
    if (!root.ok)
        return errno == ENOENT;
    return removeAt(AT_FDCWD, path.constData(), root);
}

// This run's journal: a line "+ device inode birth path" before a stage is
// used, "- path" once it is gone; paths percent-encoded, so any byte fits a
// line. The birth time (0 where the system does not tell it) tells a stage
// from a later folder that got its inode number.
struct Journal
{
    std::mutex mutex;
    int fd = -1;
    QByteArray path;
    int live = 0;

    void write(const QByteArray &line)
    {
        const char *p = line.constData();
        qsizetype left = line.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, p, size_t(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            p += n;
            left -= n;
        }
    }
};

Journal &journal()
{
    static Journal j;
    return j;
}

QByteArray encoded(const QByteArray &path)
{
    return path.toPercentEncoding("/");
}

// A stage a journal lists: its path and who it was.
struct Listed
{
    QByteArray path;
    quint64 dev = 0;
    quint64 ino = 0;
    qint64 born = 0;
};

// An entry's device, inode and birth time (ns; 0 when unknown).
std::optional<Listed> identity(const QByteArray &path)
{
    Listed id;
    id.path = path;
#if defined(Q_OS_LINUX) && defined(STATX_BTIME)
    struct statx stx;
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &stx) == 0) {
        id.dev = (quint64(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
        id.ino = stx.stx_ino;
        if (stx.stx_mask & STATX_BTIME)
            id.born = qint64(stx.stx_btime.tv_sec) * 1000000000 + stx.stx_btime.tv_nsec;
        return id;
    }
    return std::nullopt;
#else
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return std::nullopt;
    id.dev = quint64(st.st_dev);
    id.ino = quint64(st.st_ino);
    return id;
#endif
}

QList<Listed> stillListed(const QByteArray &text)
{
    QList<Listed> stages;
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith("+ ")) {
            const QList<QByteArray> f = line.mid(2).split(' ');
            if (f.size() == 4)
                stages.append({QByteArray::fromPercentEncoding(f[3]), f[0].toULongLong(), f[1].toULongLong(),
                               f[2].toLongLong()});
        } else if (line.startsWith("- ")) {
            const QByteArray gone = QByteArray::fromPercentEncoding(line.mid(2));
            stages.removeIf([&](const Listed &s) { return s.path == gone; });
        }
    }
    return stages;
}

// Whether a listed stage is still the folder this program made there: a
// stage's name, a real folder (not a link put in its place), the same
// file, this user's.
bool stillOurs(const Listed &s)
{
    if (!isStageName(s.path.mid(s.path.lastIndexOf('/') + 1)))
        return false;
    struct stat st;
    if (::lstat(s.path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    const auto now = identity(s.path);
    return now && now->dev == s.dev && now->ino == s.ino && now->born == s.born;
}
#endif

} // namespace

bool isStageName(const QByteArray &name)
{
    return name.size() == prefix.size() + suffixSize && name.startsWith(prefix) && !name.contains('/');
}

std::optional<QByteArray> make(const QByteArray &folder)
{
#ifndef Q_OS_WIN
    QByteArray pattern = joined(folder, prefix + "XXXXXX");
    if (!::mkdtemp(pattern.data()))
        return std::nullopt;
    Journal &j = journal();
    std::lock_guard lock(j.mutex);
    if (j.fd >= 0) {
        if (const auto id = identity(pattern)) {
            j.write("+ " + QByteArray::number(id->dev) + ' ' + QByteArray::number(id->ino) + ' '
                    + QByteArray::number(id->born) + ' ' + encoded(pattern) + '\n');
            // On the disk before anything goes into the stage.
            ::fdatasync(j.fd);
        }
        ++j.live;
    }
    return pattern;
#else
    QTemporaryDir dir(QString::fromUtf8(joined(folder, prefix + "XXXXXX")));
    if (!dir.isValid())
        return std::nullopt;
    dir.setAutoRemove(false);
    return dir.path().toUtf8();
#endif
}

bool removeTree(const QByteArray &path)
{
#ifndef Q_OS_WIN
    return removeTreeAt(path);
#else
    if (QFileInfo(QString::fromUtf8(path)).isDir())
        return QDir(QString::fromUtf8(path)).removeRecursively();
    return QFile::remove(QString::fromUtf8(path));
#endif
}

bool remove(const QByteArray &stage)
{
#ifndef Q_OS_WIN
    const bool removed = removeTreeAt(stage);
    const int error = errno;
    if (removed) {
        Journal &j = journal();
        std::lock_guard lock(j.mutex);
        if (j.fd >= 0 && j.live > 0) {
            // With no stage left the journal starts over, so it never grows
            // with the length of a run.
            if (--j.live == 0 && ::ftruncate(j.fd, 0) == 0)
                ::lseek(j.fd, 0, SEEK_SET);
            else
                j.write("- " + encoded(stage) + '\n');
        }
    }
    errno = error;
    return removed;
#else
    return QDir(QString::fromUtf8(stage)).removeRecursively();
#endif
}

void start(const QString &dataFolder)
{
#ifndef Q_OS_WIN
    if (dataFolder.isEmpty())
        return;
    {
        Journal &j = journal();
        std::lock_guard lock(j.mutex);
        if (j.fd >= 0)
            return;
        QByteArray name = QFile::encodeName(dataFolder) + "/stage-journal.XXXXXX";
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return;
        // Held while the program runs: a journal that can be locked is one
        // whose program has ended, however it ended.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            ::unlink(name.constData());
            return;
        }
        j.fd = fd;
        j.path = name;
        j.live = 0;
    }
    // On a worker of the task runner, which waits for it at the end.
    vfs_asyncJobs::JobManager::instance().post(vfs_asyncJobs::Priority::Release,
                                               [dataFolder](const vfs_asyncJobs::Ticket &) { removeLeftovers(dataFolder); });
#else
    Q_UNUSED(dataFolder);
#endif
}

void stopJournal()
{
#ifndef Q_OS_WIN
    Journal &j = journal();
    std::lock_guard lock(j.mutex);
    if (j.fd < 0)
        return;
    // A journal that lists nothing is of no use to the next start.
    if (j.live == 0)
        ::unlink(j.path.constData());
    ::close(j.fd);
    j.fd = -1;
    j.live = 0;
#endif
}

int removeLeftovers(const QString &dataFolder)
{
    int removed = 0;
#ifndef Q_OS_WIN
    const QDir dir(dataFolder);
    const QStringList names = dir.entryList({u"stage-journal.*"_s}, QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st;
        // Still held: its program runs (this one's own journal included).
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        QByteArray text;
        char buf[16 * 1024];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
            if (n > 0)
                text.append(buf, n);
        bool all = true;
        for (const Listed &s : stillListed(text)) {
            if (!stillOurs(s))
                continue;
            if (removeTreeAt(s.path))
                ++removed;
            else
                all = false;
        }
        // What could not be removed stays listed for the next start.
        if (all)
            ::unlink(path.constData());
        ::close(fd);
    }
#else
    Q_UNUSED(dataFolder);
#endif
    return removed;
}

} // namespace Kw_Stages
