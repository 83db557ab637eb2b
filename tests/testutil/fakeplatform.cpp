#include "testutil/fakeplatform.h"

QString FakeWinPlatform::formatDateTime(const struct tm &t) const
{
    return QString::asprintf("%02d.%02d.%04d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour,
                             t.tm_min, t.tm_sec);
}

std::optional<Platform::DiskSpace> FakeWinPlatform::getDiskFreeSpace(const QByteArray &path) const
{
    if (auto it = diskSpace.constFind(path); it != diskSpace.constEnd())
        return *it;
    return std::nullopt;
}

std::optional<QString> FakeWinPlatform::getUniversalName(const QString &root) const
{
    if (auto it = universalNames.constFind(root); it != universalNames.constEnd())
        return *it;
    return std::nullopt;
}

std::optional<Platform::VolumeInfo> FakeWinPlatform::getVolumeInformation(const QString &root) const
{
    if (auto it = volumes.constFind(root); it != volumes.constEnd())
        return *it;
    return std::nullopt;
}

std::optional<QString> FakeWinPlatform::shortcutTarget(const QByteArray &path) const
{
    if (auto it = shortcuts.constFind(path); it != shortcuts.constEnd())
        return *it;
    return std::nullopt;
}

ChildStart FakeWinPlatform::startChild(const QList<QByteArray> &argv, const QByteArray &workdir) const
{
    started.append({argv, workdir});
    return {nullptr, startError};
}

ScopedPlatform::ScopedPlatform(std::unique_ptr<Platform> p)
    : previous(setPlatform(std::move(p)))
{
}

ScopedPlatform::~ScopedPlatform()
{
    setPlatform(std::move(previous));
}
