#pragma once
// A fake of the Windows platform, so the Windows behaviours run on any
// system. Tests fill in what the Win32 calls would answer.

#include "util/childprocess.h"
#include "util/platform.h"

#include <QHash>
#include <QList>
#include <QImage>
#include <QMap>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <QSet>
#include <functional>

// A program "started" on the fake system: it says what the test gives it
// to say, counts the bytes the test says it wrote, and ends when the test
// ends it or it is stopped.
class FakeChild : public ChildProcess
{
public:
    struct Script
    {
        std::mutex mutex;
        std::condition_variable cv;
        QByteArray output;  // said and not yet read
        std::optional<qint64> written = 0;
        bool ended = false;
        bool stopped = false;
        int status = 0;

        void say(const QByteArray &text);
        void setWritten(std::optional<qint64> bytes);
        void end(int exitStatus);
    };
    explicit FakeChild(std::shared_ptr<Script> script)
        : script_(std::move(script))
    {
    }
    // Waits until the test ends it or it is stopped (then -15).
    int finish() override;
    void stop() override;
    std::optional<qint64> writtenBytes() const override;

protected:
    qsizetype readSome(char *buf, qsizetype size) override;

private:
    std::shared_ptr<Script> script_;
};

class FakeWinPlatform : public Platform
{
public:
    bool isWindows() const override { return true; }
    QString env(const QString &name) const override { return envVars.value(name); }
    QString getLogicalDriveStrings() const override { return driveStrings; }
    QString formatDateTime(const struct tm &t) const override;
    quint32 getFileAttributes(const QByteArray &path) const override { return attributes.value(path, 0); }
    std::optional<DiskSpace> getDiskFreeSpace(const QByteArray &path) const override;
    int getDriveType(const QString &root) const override { return driveTypes.value(root, DriveUnknown); }
    std::optional<QString> getUniversalName(const QString &root) const override;
    std::optional<VolumeInfo> getVolumeInformation(const QString &root) const override;
    std::optional<QString> shortcutTarget(const QByteArray &path) const override;
    // Records the start; Windows programs cannot run here, so it fails with
    // startError, unless a test set childScript: then the program is a
    // FakeChild following that script.
    ChildStart startChild(const QList<QByteArray> &argv, const QByteArray &workdir) const override;
    std::shared_ptr<FakeChild::Script> childScript;
    // The shell services are recorded; each answers the error set for it.
    QString startProgram(const QList<QByteArray> &argv) const override;
    // Answers shellCopyError.
    QString shellCopy(const QStringList &sources, const QString &destination) const override;
    // Records the paths; answers recycleError.
    QString recycle(const QStringList &paths) const override;
    // Also writes a small file where the shortcut would be (its path taken
    // back to the "/" form), holding the target, unless shortcutError is set.
    QString createShortcut(const QString &shortcutPath, const QString &targetPath) const override;
    void showPropertySheet(const QString &path) const override { propertySheets.append(path); }
    QString shellOpen(const QString &path) const override;
    std::optional<struct stat> statPath(const QByteArray &path) const override;
    // The real folder's names, each with the status and attributes above.
    std::optional<std::vector<FolderEntry>> listFolder(const QByteArray &path) const override;
    mutable std::atomic<int> folderListings{0};
    std::optional<QString> classesRootDefault(const QString &subKey, RegistryView view) const override;
    QSize systemIconSize() const override { return iconSize; }
    bool extractIconToBmp(const QString &file, int index, QSize size, const QString &bmpPath) const override;

    // Unset variables answer a null string, as the real environment does.
    QHash<QString, QString> envVars;
    QString driveStrings;
    QHash<QByteArray, quint32> attributes;
    QHash<QByteArray, DiskSpace> diskSpace;
    QHash<QString, int> driveTypes;
    QHash<QString, QString> universalNames;
    QHash<QString, VolumeInfo> volumes;
    QHash<QByteArray, QString> shortcuts;

    struct Started
    {
        QList<QByteArray> argv;
        QByteArray workdir;
    };
    // Every program start asked for, in order.
    mutable QList<Started> started;
    QString startError = QStringLiteral("2 (The system cannot find the file specified.)");

    // Paths whose status the fake answers itself (a folder mode, for
    // instance, for "D:\\Docs"); other paths get the real status (lstat,
    // or the Win32 layer's where the tests run on Windows).
    QHash<QByteArray, struct stat> statuses;
    // Default values of HKEY_CLASSES_ROOT keys, per registry view.
    QHash<QString, QString> registry64;
    QHash<QString, QString> registry32;
    // Icons "stored" in files: (file, index) -> picture.
    QMap<std::pair<QString, int>, QImage> iconFiles;
    QSize iconSize{32, 32};

    // What the code under test asked for.
    mutable std::atomic<int> registryReads{0};
    mutable std::atomic<int> iconExtractions{0};
    mutable QList<std::pair<QString, int>> extractedFrom;

    // A status record of the given type (S_IFDIR, S_IFREG, ...).
    static struct stat makeStatus(unsigned mode, qint64 size = 0, qint64 mtime = 0);

    mutable QList<QList<QByteArray>> programs;
    QString programError;
    struct ShellCopy
    {
        QStringList sources;
        QString destination;
    };
    mutable QList<ShellCopy> shellCopies;
    QString shellCopyError;
    // Runs inside shellCopy, to look at the state while the copy "runs".
    std::function<void()> duringShellCopy;
    mutable QList<QStringList> recycled;
    QString recycleError;
    struct Shortcut
    {
        QString path;
        QString target;
    };
    mutable QList<Shortcut> shortcutsMade;
    QString shortcutError;
    mutable QStringList propertySheets;
    mutable QStringList shellOpens;
    QString shellOpenError;

    // Change notification. Each handle opened is recorded; a test signals
    // changes on it, makes its wait or re-arm fail, and sees it closed.
    struct ChangeHandle
    {
        QByteArray path;
        std::mutex mutex;
        std::condition_variable cv;
        bool signalled = false;
        bool woken = false;
        bool failWait = false;
        bool failRearm = false;
        std::atomic<bool> closed{false};
        std::atomic<int> rearms{0};
        // Marks a change (the handle stays signalled until re-armed).
        void signal();
    };
    std::unique_ptr<ChangeNotification> findFirstChangeNotification(const QByteArray &path) const override;
    double monotonicSeconds() const override { return clock.load(); }
    // Folders whose watch fails to open.
    QSet<QByteArray> unwatchable;
    mutable std::mutex changeMutex;
    mutable QList<std::shared_ptr<ChangeHandle>> changeHandles;
    std::shared_ptr<ChangeHandle> lastChangeHandle() const;
    // How long a wait on a handle without a change really waits (the
    // watcher's timeout is a second; a test stepping the loop wants none).
    std::atomic<int> waitCapMs{1000};
    // The injectable clock, in seconds.
    std::atomic<double> clock{1000.0};
};

// The system's own (not Windows) form, with the programs the user works
// with (opener, chooser) recorded instead of started.
class RecordingPosixPlatform : public Platform
{
public:
    bool isWindows() const override { return false; }
    QString startProgram(const QList<QByteArray> &argv) const override
    {
        programs.append(argv);
        return programError;
    }

    mutable QList<QList<QByteArray>> programs;
    QString programError;
};

// Installs a platform for the life of the guard.
class ScopedPlatform
{
public:
    explicit ScopedPlatform(std::unique_ptr<Platform> p);
    ~ScopedPlatform();
    ScopedPlatform(const ScopedPlatform &) = delete;
    ScopedPlatform &operator=(const ScopedPlatform &) = delete;

private:
    std::unique_ptr<Platform> previous;
};
