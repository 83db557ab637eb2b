#include "jobs/Kw_Stages.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <ftw.h>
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
int removeOne(const char *path, const struct stat *, int type, struct FTW *)
{
    // Each entry as itself: links are not followed, and file systems
    // mounted below are not entered (FTW_PHYS, FTW_MOUNT).
    return (type == FTW_DP ? ::rmdir(path) : ::unlink(path)) == 0 ? 0 : -1;
}

bool removeTree(const QByteArray &path)
{
    return ::nftw(path.constData(), removeOne, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0;
}

// This run's journal: a line "+ device inode path" before a stage is used,
// "- path" once it is gone; paths percent-encoded, so any byte fits a line.
struct Journal
{
    std::mutex mutex;
    int fd = -1;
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
    dev_t dev = 0;
    ino_t ino = 0;
};

QList<Listed> stillListed(const QByteArray &text)
{
    QList<Listed> stages;
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith("+ ")) {
            const QList<QByteArray> f = line.mid(2).split(' ');
            if (f.size() == 3)
                stages.append({QByteArray::fromPercentEncoding(f[2]), dev_t(f[0].toULongLong()), ino_t(f[1].toULongLong())});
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
    if (::lstat(s.path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return st.st_dev == s.dev && st.st_ino == s.ino && st.st_uid == ::geteuid();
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
        struct stat st;
        if (::lstat(pattern.constData(), &st) == 0) {
            j.write("+ " + QByteArray::number(quint64(st.st_dev)) + ' ' + QByteArray::number(quint64(st.st_ino)) + ' '
                    + encoded(pattern) + '\n');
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

bool remove(const QByteArray &stage)
{
#ifndef Q_OS_WIN
    const bool removed = removeTree(stage);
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
        j.live = 0;
    }
    std::thread([dataFolder] { removeLeftovers(dataFolder); }).detach();
#else
    Q_UNUSED(dataFolder);
#endif
}

void stopJournal()
{
#ifndef Q_OS_WIN
    Journal &j = journal();
    std::lock_guard lock(j.mutex);
    if (j.fd >= 0)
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
            if (removeTree(s.path))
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
