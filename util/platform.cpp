#include "util/platform.h"

#include "util/childprocess.h"
#include "util/startprogram.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <mutex>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// isWindows is the one pure virtual method, so the base class supplies all the rest.
class PosixPlatform : public Platform
{
public:
    bool isWindows() const override { return false; }
};

// Returns the pointer itself by reference so that setPlatform can swap its content. The static is
// initialised once even when threads arrive together.
std::unique_ptr<Platform> &current()
{
    // Never destroyed: a listing thread may still ask it while the process
    // ends, and a destroyed platform there would end the run in a crash.
    static auto *const p = new std::unique_ptr<Platform>(makeNativePlatform());
    return *p;
}

} // namespace

QString Platform::env(const QString &name) const
{
    if (!qEnvironmentVariableIsSet(name.toLocal8Bit().constData()))
        return {};
    return qEnvironmentVariable(name.toLocal8Bit().constData());
}

QString Platform::formatDateTime(const struct tm &t) const
{
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &t);
    // strftime returns the length without the NUL, here 16 for a four-digit year; 0 would give an
    // empty text.
    return QString::fromLatin1(buf, qsizetype(n));
}

quint32 Platform::getFileAttributes(const QByteArray &) const
{
    return 0;
}

std::optional<Platform::DiskSpace> Platform::getDiskFreeSpace(const QByteArray &) const
{
    return std::nullopt;
}

int Platform::getDriveType(const QString &) const
{
    return DriveUnknown;
}

std::optional<QString> Platform::getUniversalName(const QString &) const
{
    return std::nullopt;
}

std::optional<Platform::VolumeInfo> Platform::getVolumeInformation(const QString &) const
{
    return std::nullopt;
}

std::optional<QString> Platform::shortcutTarget(const QByteArray &) const
{
    return std::nullopt;
}

ChildStart Platform::startChild(const QList<QByteArray> &argv, const QByteArray &workdir) const
{
    return startChildProcess(argv, workdir);
}

QString Platform::startProgram(const QList<QByteArray> &argv) const
{
#ifndef Q_OS_WIN
    return startDetachedProgram(argv);
#else
    Q_UNUSED(argv);
    return u"Programs are started through the Windows platform"_s;
#endif
}

QString Platform::shellCopy(const QStringList &, const QString &) const
{
    return u"The shell's copy exists only on Windows"_s;
}

QString Platform::recycle(const QStringList &) const
{
    return u"The Recycle Bin exists only on Windows"_s;
}

QString Platform::createShortcut(const QString &, const QString &) const
{
    return u"Shortcut files are made only on Windows"_s;
}

void Platform::showPropertySheet(const QString &) const
{
}

QString Platform::shellOpen(const QString &) const
{
    return u"The shell's default action exists only on Windows"_s;
}

std::optional<struct stat> Platform::statPath(const QByteArray &path) const
{
#ifndef Q_OS_WIN
    struct stat st {};
    // lstat describes a link itself, so a dangling link still has a status.
    if (::lstat(path.constData(), &st) == 0)
        return st;
#else
    Q_UNUSED(path);
#endif
    return std::nullopt;
}

std::optional<std::vector<Platform::FolderEntry>> Platform::listFolder(const QByteArray &) const
{
    return std::nullopt;
}

std::optional<QString> Platform::classesRootDefault(const QString &, RegistryView) const
{
    return std::nullopt;
}

bool Platform::extractIconToBmp(const QString &, int, QSize, const QString &) const
{
    return false;
}

std::unique_ptr<Platform::ChangeNotification> Platform::findFirstChangeNotification(const QByteArray &) const
{
    return nullptr;
}

// Adds 10 to the nice value, capped at 19: 0 becomes 10, 12 becomes 19. An unprivileged thread
// normally cannot go back up, so call it on a thread kept for such work.
void Platform::lowerThreadPriority() const
{
#ifdef Q_OS_LINUX
    // Linux gives each thread a nice value of its own.
    ::setpriority(PRIO_PROCESS, 0, std::min(19, ::getpriority(PRIO_PROCESS, 0) + 10));
#endif
}

double Platform::monotonicSeconds() const
{
    using namespace std::chrono;
    // The clock's starting point is unspecified; just differences between two readings mean
    // anything.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

Platform &platform()
{
    return *current();
}

std::unique_ptr<Platform> setPlatform(std::unique_ptr<Platform> p)
{
    // Replacing null before the swap keeps the current pointer non-null, which platform() relies
    // on when it dereferences it.
    if (!p)
        p = makeNativePlatform();
    // After the swap p holds the previous platform. The caller owns it, and dropping the result
    // destroys it along with any reference platform() gave out earlier.
    std::swap(current(), p);
    return p;
}

#ifndef Q_OS_WIN
std::unique_ptr<Platform> makeNativePlatform()
{
    return std::make_unique<PosixPlatform>();
}
#endif
