#include "testutil/fakeplatform.h"

#include <QFile>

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

QString FakeWinPlatform::startProgram(const QList<QByteArray> &argv) const
{
    programs.append(argv);
    return programError;
}

void FakeWinPlatform::shellCopy(const QStringList &sources, const QString &destination) const
{
    shellCopies.append({sources, destination});
    if (duringShellCopy)
        duringShellCopy();
}

QString FakeWinPlatform::createShortcut(const QString &shortcutPath, const QString &targetPath) const
{
    shortcutsMade.append({shortcutPath, targetPath});
    if (!shortcutError.isEmpty())
        return shortcutError;
    QFile f(QString(shortcutPath).replace(u'\\', u'/'));
    if (!f.open(QIODevice::WriteOnly))
        return f.errorString();
    f.write(targetPath.toUtf8());
    return {};
}

QString FakeWinPlatform::shellOpen(const QString &path) const
{
    shellOpens.append(path);
    return shellOpenError;
}

ScopedPlatform::ScopedPlatform(std::unique_ptr<Platform> p)
    : previous(setPlatform(std::move(p)))
{
}

ScopedPlatform::~ScopedPlatform()
{
    setPlatform(std::move(previous));
}
