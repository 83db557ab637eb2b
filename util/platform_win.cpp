// The Win32 side of the platform interface; compiled only for Windows. It
// only adapts the Qt-free layer: strings and paths in, Qt types out.
#include "util/platform.h"

#include "util/childprocess.h"
#include "util/cmdline.h"
#include "util/win32/win32layer.h"

#include <sys/stat.h>

#include <utility>

namespace {

// The size field of struct stat must hold sizes past 4 GiB; MinGW gives it
// 64 bits with _FILE_OFFSET_BITS=64, which the build sets.
static_assert(sizeof(decltype(std::declval<struct stat>().st_size)) >= 8, "struct stat needs 64-bit sizes");

// Leaves separators alone; for drive roots and registry keys, which must arrive exactly as given.
std::wstring wide(const QString &s)
{
    return s.toStdWString();
}

// Paths reach the platform in the generic "/" form, as UTF-8 bytes.
std::wstring widePath(const QByteArray &path)
{
    // "C:/a/b" becomes "C:\a\b".
    QString s = QString::fromUtf8(path);
    s.replace(u'/', u'\\');
    return s.toStdWString();
}

// The same for paths held as QString; one already written with backslashes passes unchanged.
std::wstring widePath(const QString &path)
{
    QString s = path;
    s.replace(u'/', u'\\');
    return s.toStdWString();
}

// Empty stays empty, which matters where startProgram, createShortcut and shellOpen report success
// by an empty text.
QString text(const std::wstring &s)
{
    return QString::fromStdWString(s);
}

// Owns the watch and translates its results to the interface's own enum. The watch must not be
// null, as the methods use it untested; findFirstChangeNotification sees to that.
class WinChangeNotification : public Platform::ChangeNotification
{
public:
    explicit WinChangeNotification(std::unique_ptr<win32::ChangeWatch> watch)
        : watch_(std::move(watch))
    {
    }
    Wait wait(int timeoutMs) override
    {
        // A negative timeout is passed as 0xFFFFFFFF, the value of Win32's INFINITE; 500 is passed
        // as 500.
        switch (watch_->wait(timeoutMs < 0 ? 0xFFFFFFFFul : static_cast<unsigned long>(timeoutMs))) {
        case win32::ChangeWatch::Wait::Signalled:
            return Wait::Signalled;
        case win32::ChangeWatch::Wait::Timeout:
            return Wait::Timeout;
        case win32::ChangeWatch::Wait::Failed:
            break;
        }
        // Reached for Failed and for any value outside the cases, so an unexpected result counts
        // as a failure.
        return Wait::Failed;
    }
    bool rearm() override { return watch_->rearm(); }
    void wake() override { watch_->wake(); }

private:
    std::unique_ptr<win32::ChangeWatch> watch_;
};

class WinPlatform : public Platform
{
public:
    bool isWindows() const override { return true; }
    void lowerThreadPriority() const override { win32::lowerThreadPriority(); }

    QString getLogicalDriveStrings() const override
    {
        QString list;
        for (const std::wstring &root : win32::logicalDrives())
            list += text(root) + QChar(0);
        return list;
    }

    std::unique_ptr<ChangeNotification> findFirstChangeNotification(const QByteArray &path) const override
    {
        // A failed open must become null here, before the wrapper is built around it.
        auto watch = win32::ChangeWatch::open(widePath(path));
        if (!watch)
            return nullptr;
        return std::make_unique<WinChangeNotification>(std::move(watch));
    }

    QString startProgram(const QList<QByteArray> &argv) const override
    {
        // The list is tested first because front() needs at least one element. Without a program
        // name nothing is started and the system's text for error 2 is returned.
        if (argv.isEmpty() || argv.front().isEmpty())
            return text(win32::errorText(2)); // ERROR_FILE_NOT_FOUND
        // Windows starts a program from one command line, not from a vector, so the words are
        // combined first.
        return text(win32::startDetached(windowsCommandLine(argv)));
    }

    QString shellCopy(const QStringList &sources, const QString &destination) const override
    {
        std::vector<std::wstring> from;
        for (const QString &s : sources)
            from.push_back(widePath(s));
        win32::ComScope com;
        // The shell's own dialogs show what went wrong; the job says it too.
        return text(win32::shellCopy(from, widePath(destination), true));
    }

    QString recycle(const QStringList &paths) const override
    {
        std::vector<std::wstring> from;
        for (const QString &s : paths)
            from.push_back(widePath(s));
        win32::ComScope com;
        return text(win32::recycle(from));
    }

    QString createShortcut(const QString &shortcutPath, const QString &targetPath) const override
    {
        win32::ComScope com;
        // The result is converted before com goes out of scope, since locals are destroyed after
        // the return value is built.
        return text(win32::createShortcut(widePath(shortcutPath), widePath(targetPath)));
    }

    void showPropertySheet(const QString &path) const override { win32::showPropertySheet(widePath(path)); }
    QString shellOpen(const QString &path) const override { return text(win32::shellOpen(widePath(path))); }

    QString formatDateTime(const struct tm &t) const override
    {
        win32::LocalTime lt;
        // struct tm counts years from 1900 and months from 0: 124 and 11 become 2024 and 12.
        lt.year = t.tm_year + 1900;
        lt.month = t.tm_mon + 1;
        // Needs no shift: tm_wday counts from Sunday as 0, as Win32's SYSTEMTIME does.
        lt.dayOfWeek = t.tm_wday;
        lt.day = t.tm_mday;
        lt.hour = t.tm_hour;
        lt.minute = t.tm_min;
        lt.second = t.tm_sec;
        return text(win32::formatDateTime(lt));
    }

    quint32 getFileAttributes(const QByteArray &path) const override
    {
        // 0 is free to mean failure, because Windows reports a file without other attributes as
        // FILE_ATTRIBUTE_NORMAL (0x80).
        return win32::fileAttributes(widePath(path)).value_or(0);
    }

    std::optional<DiskSpace> getDiskFreeSpace(const QByteArray &path) const override
    {
        const auto space = win32::diskFreeSpace(widePath(path));
        if (!space)
            return std::nullopt;
        return DiskSpace{space->total, space->totalFree};
    }

    // The number goes through unmapped, so the layer's values have to agree with
    // Platform::DriveType, such as 3 for a fixed drive. The root is not converted either and must
    // come with its backslash.
    int getDriveType(const QString &root) const override { return int(win32::driveType(wide(root))); }

    std::optional<QString> getUniversalName(const QString &root) const override
    {
        const auto name = win32::universalName(wide(root));
        if (!name)
            return std::nullopt;
        return text(*name);
    }

    std::optional<VolumeInfo> getVolumeInformation(const QString &root) const override
    {
        const auto info = win32::volumeInformation(wide(root));
        if (!info)
            return std::nullopt;
        return VolumeInfo{text(info->volumeName), text(info->fileSystemName)};
    }

    std::optional<QString> shortcutTarget(const QByteArray &path) const override
    {
        // Balanced per call; on a thread already set up this costs a count.
        win32::ComScope com;
        const auto target = win32::shortcutTarget(widePath(path));
        if (!target)
            return std::nullopt;
        return text(*target);
    }

    std::optional<struct stat> statPath(const QByteArray &path) const override
    {
        const auto s = win32::fileStatus(widePath(path));
        if (!s)
            return std::nullopt;
        // Shares statOf with listFolder, so a path's mode and times are derived alike whether it
        // was listed or asked for singly.
        return statOf(*s);
    }

    std::optional<std::vector<FolderEntry>> listFolder(const QByteArray &path) const override
    {
        const auto listed = win32::listFolder(widePath(path));
        if (!listed)
            return std::nullopt;
        std::vector<FolderEntry> entries;
        entries.reserve(listed->size());
        // Names become UTF-8, the form widePath turns back, so a listed name can be joined to its
        // folder and passed in again.
        for (const win32::DirEntry &e : *listed)
            entries.push_back({text(e.name).toUtf8(), statOf(e.status), e.status.attributes});
        return entries;
    }

    // Builds a POSIX-style status from Windows attributes. Fields not set here, such as st_ino and
    // st_nlink, stay 0 and cannot serve to tell files apart.
    static struct stat statOf(const win32::FileStatus &status)
    {
        struct stat st {};
        // The bit changes the mode of files alone: attributes 0x21 give 0444, 0x20 give 0644, and
        // a folder gets 0755 either way. No file gets an execute bit.
        const bool readOnly = status.attributes & 0x1; // FILE_ATTRIBUTE_READONLY
        if (status.isDirectory())
            st.st_mode = decltype(st.st_mode)(S_IFDIR | 0755);
        else
            st.st_mode = decltype(st.st_mode)(S_IFREG | (readOnly ? 0444 : 0644));
        // The casts follow the fields' own types, which depend on the C runtime; the assertion
        // above makes sure that large sizes fit.
        st.st_size = decltype(st.st_size)(status.size);
        st.st_mtime = decltype(st.st_mtime)(win32::unixSeconds(status.writeTime));
        st.st_atime = decltype(st.st_atime)(win32::unixSeconds(status.accessTime));
        // Holds the creation time, as in the Windows C runtime, not the time of the last status
        // change as on POSIX.
        st.st_ctime = decltype(st.st_ctime)(win32::unixSeconds(status.creationTime));
        return st;
    }

    std::optional<QString> classesRootDefault(const QString &subKey, RegistryView view) const override
    {
        // The views are matched by name, so the two enums need not share numbers. The key goes
        // through wide, because a "/" in a key name is an ordinary character.
        const auto value = win32::classesRootDefault(
            wide(subKey), view == RegistryView::View64 ? win32::RegistryView::View64 : win32::RegistryView::View32);
        if (!value)
            return std::nullopt;
        return text(*value);
    }

    QSize systemIconSize() const override
    {
        const win32::IconSize size = win32::systemIconSize();
        return {size.width, size.height};
    }

    bool extractIconToBmp(const QString &file, int index, QSize size, const QString &bmpPath) const override
    {
        // Both paths get backslashes, while the index keeps its sign, which decides how it is
        // read.
        return win32::extractIconToBmp(widePath(file), index, size.width(), size.height(), widePath(bmpPath));
    }
};

} // namespace

// The definition in platform.cpp is compiled out on Windows, so a build has exactly one.
std::unique_ptr<Platform> makeNativePlatform()
{
    return std::make_unique<WinPlatform>();
}
