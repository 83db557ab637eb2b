#pragma once
// The small platform interface behind which every Windows-only service sits.
// The program picks the real form at start-up; tests install a fake of the
// Windows form to exercise the Windows behaviours on any system.

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <optional>
#include <vector>

struct ChildStart;

class Platform
{
public:
    virtual ~Platform() = default;

    // True for the Windows form of the system (root tree, helpers, tools).
    virtual bool isWindows() const = 0;

    // An environment variable, or a null string when it is not set.
    virtual QString env(const QString &name) const;

    // Win32 GetLogicalDriveStrings: drive roots such as "C:\", each ended by
    // a NUL, the whole list ended by one more NUL.
    virtual QString getLogicalDriveStrings() const { return {}; }

    // GetDateFormat + " " + GetTimeFormat with the user's default formats.
    virtual QString formatDateTime(const struct tm &t) const;

    // GetFileAttributes of a path; 0 when it fails.
    virtual quint32 getFileAttributes(const QByteArray &path) const;

    struct DiskSpace
    {
        quint64 total = 0;
        quint64 totalFree = 0;
    };
    // GetDiskFreeSpaceExW of a path; no value when it fails.
    virtual std::optional<DiskSpace> getDiskFreeSpace(const QByteArray &path) const;

    enum DriveType { DriveUnknown = 0, DriveNoRootDir = 1, DriveRemovable = 2, DriveFixed = 3,
                     DriveRemote = 4, DriveCdrom = 5, DriveRamdisk = 6 };
    // GetDriveType of a root such as "C:\".
    virtual int getDriveType(const QString &root) const;
    // WNetGetUniversalName of a root; no value when it fails.
    virtual std::optional<QString> getUniversalName(const QString &root) const;

    struct VolumeInfo
    {
        QString volumeName;
        QString fileSystemName;
    };
    // GetVolumeInformation of a root; no value when it fails.
    virtual std::optional<VolumeInfo> getVolumeInformation(const QString &root) const;

    // Target path of a shortcut file (".lnk"), read through the shell's
    // shortcut object; no value when it cannot be read.
    virtual std::optional<QString> shortcutTarget(const QByteArray &path) const;

    // Per-thread set-up before a listing thread reads shortcuts; the
    // Windows form sets COM up per shortcut, balanced, so nothing is needed.
    virtual void initListingThread() const {}

    // Starts an external program (startChildProcess of util/childprocess.h;
    // on Windows with its window hidden).
    virtual ChildStart startChild(const QList<QByteArray> &argv, const QByteArray &workdir) const;

    // Starts a program the user works with (an opener, a chooser) with its
    // window shown and returns at once; its end is collected in the
    // background. Empty when it started, else the system's text for the
    // failure.
    virtual QString startProgram(const QList<QByteArray> &argv) const;

    // The shell's own copy (SHFileOperation, FO_COPY, no flags) of the
    // sources (Windows paths) into a folder, with the shell's progress,
    // confirmation and error dialogs; returns when the copy is over. Empty
    // when it succeeded, else what went wrong (also when it was cancelled in
    // the shell's dialog).
    virtual QString shellCopy(const QStringList &sources, const QString &destination) const;

    // Moves the entries (Windows paths) into the Recycle Bin through the
    // shell, without asking again, but warning before anything would be
    // deleted for good instead (too large, or on a drive without one).
    // Empty on success, else the failure's text.
    virtual QString recycle(const QStringList &paths) const;

    // Makes a shortcut file at shortcutPath pointing at targetPath (both
    // Windows paths), through the shell's link object. Empty on success,
    // else the failure's text.
    virtual QString createShortcut(const QString &shortcutPath, const QString &targetPath) const;

    // Opens the shell's property sheet of a path (ShellExecuteEx, verb
    // "properties"); the result is not reported.
    virtual void showPropertySheet(const QString &path) const;

    // The shell's default action on a path (ShellExecute, default verb).
    // Empty on success, else the failure's text.
    virtual QString shellOpen(const QString &path) const;

    // Status of a path without following links; no value when it cannot be
    // read. Elsewhere lstat; on Windows the C runtime's status of the path.
    virtual std::optional<struct stat> statPath(const QByteArray &path) const;

    // An entry of a folder as Windows lists it: the name (UTF-8), status and
    // attributes from the one call that found it.
    struct FolderEntry
    {
        QByteArray name;
        std::optional<struct stat> st;
        quint32 attrib = 0;
    };
    // The entries of a folder, "." and ".." left out; no value when the
    // folder cannot be read. Used where isWindows(): elsewhere folders are
    // read with readdir and one status call per entry.
    virtual std::optional<std::vector<FolderEntry>> listFolder(const QByteArray &path) const;

    // Which view of the registry a look-up uses (KEY_WOW64_64KEY or
    // KEY_WOW64_32KEY).
    enum class RegistryView { View64, View32 };
    // The default value of the key HKEY_CLASSES_ROOT\subKey, opened with
    // KEY_READ in the given view; no value when the key cannot be opened or
    // has no default value.
    virtual std::optional<QString> classesRootDefault(const QString &subKey, RegistryView view) const;

    // The system's standard icon size (SM_CXICON, SM_CYICON).
    virtual QSize systemIconSize() const { return {32, 32}; }

    // Draws the small icon at `index` of `file` (ExtractIconEx; a negative
    // index names a resource identifier) stretched over a white bitmap of
    // `size` and writes that bitmap as a BMP file to `bmpPath`. False, with
    // every handle released, when the file holds no such icon or anything
    // on the way fails.
    virtual bool extractIconToBmp(const QString &file, int index, QSize size, const QString &bmpPath) const;

    // A folder's change notification (FindFirstChangeNotification). The
    // handle is closed (FindCloseChangeNotification, a failure ignored) when
    // the object is destroyed, so whoever still waits on it keeps it open.
    class ChangeNotification
    {
    public:
        virtual ~ChangeNotification() = default;
        enum class Wait { Signalled, Timeout, Failed };
        // WaitForSingleObject for at most timeoutMs; wake() ends a wait early
        // (as a timeout), so closing never waits out a whole timeout.
        virtual Wait wait(int timeoutMs) = 0;
        // FindNextChangeNotification: re-arms after a signal; false on failure.
        virtual bool rearm() = 0;
        // Ends a running or the next wait at once; any thread.
        virtual void wake() = 0;
    };
    // Watches one folder, without its subfolders, for changes of file and
    // folder names, sizes, attributes and write times. Null when it fails.
    virtual std::unique_ptr<ChangeNotification> findFirstChangeNotification(const QByteArray &path) const;

    // Runs the calling thread below the program's other work (a sampler
    // that must not slow the job's tool down); where that fails it runs on
    // as it was.
    virtual void lowerThreadPriority() const;

    // Seconds on a clock that only moves forward; tests set the time.
    virtual double monotonicSeconds() const;
};

// The platform in force; the native one unless a test installed another.
Platform &platform();

// Installs a platform (a test fake); returns the previous one. Passing null
// restores the native platform.
std::unique_ptr<Platform> setPlatform(std::unique_ptr<Platform> p);

// The native platform of the system the program was built for.
std::unique_ptr<Platform> makeNativePlatform();
