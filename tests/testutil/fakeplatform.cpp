/*
 * Stands in for the real platform in tests: look-ups answer from tables the test fills, and
 * actions append their arguments to a log and return an error text the test has set. Folder
 * listings and file status still reach the real file system unless a table overrides them. Child
 * processes and change notifications each share a state object with the test, guarded by a mutex
 * and usually paired with a condition variable, so the test can drive a thread that is blocked in
 * them. ScopedPlatform installs a platform and puts the former one back.
 */
#include "testutil/fakeplatform.h"

#include "app/Kw.h"
#include "app/Kw_Ostrel.h"
#include "jobs/Kw_Job.h"
#include "vfs/vfs_asyncJobs.h"

#ifdef Q_OS_WIN
#include <QDir>
#else
#include <dirent.h>
#endif

#include <QFile>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstring>

QString FakeWinPlatform::formatDateTime(const struct tm &t) const
{
    // tm_mon counts from 0 and tm_year from 1900, so month 6 and year 109 on day 14 print as
    // 14.07.2009.
    return QString::asprintf("%02d.%02d.%04d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour,
                             t.tm_min, t.tm_sec);
}

std::optional<Platform::DiskSpace> FakeWinPlatform::getDiskFreeSpace(const QByteArray &path) const
{
    // The key must match byte for byte; a path that is not in the table gives no value instead of
    // asking the base class.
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

void FakeChild::Script::say(const QByteArray &text)
{
    {
        std::lock_guard<std::mutex> locker(mutex);
        output += text;
    }
    cv.notify_all();
}

// Wakes nobody, because the waits in finish and readSome do not depend on this value; writtenBytes
// just reads the latest one.
void FakeChild::Script::setWritten(std::optional<qint64> bytes)
{
    std::lock_guard<std::mutex> locker(mutex);
    written = bytes;
}

// Output not yet read stays in place, so a reader still gets the rest before it sees the end.
void FakeChild::Script::end(int exitStatus)
{
    {
        std::lock_guard<std::mutex> locker(mutex);
        ended = true;
        status = exitStatus;
    }
    cv.notify_all();
}

// Blocks until the test calls end or someone calls stop. If both have happened, the status given
// to end wins over -15.
int FakeChild::finish()
{
    std::unique_lock<std::mutex> locker(script_->mutex);
    script_->cv.wait(locker, [this] { return script_->ended || script_->stopped; });
    return script_->ended ? script_->status : -15;
}

void FakeChild::stop()
{
    {
        std::lock_guard<std::mutex> locker(script_->mutex);
        script_->stopped = true;
    }
    script_->cv.notify_all();
}

std::optional<qint64> FakeChild::writtenBytes() const
{
    std::lock_guard<std::mutex> locker(script_->mutex);
    return script_->written;
}

// Blocks while there is no output and the script is still running. With "abcdef" waiting and a
// size of 4, the calls give 4 bytes, then 2, then wait again; for a positive size, 0 comes back
// only after end or stop with nothing left.
qsizetype FakeChild::readSome(char *buf, qsizetype size)
{
    std::unique_lock<std::mutex> locker(script_->mutex);
    script_->cv.wait(locker, [this] { return !script_->output.isEmpty() || script_->ended || script_->stopped; });
    const qsizetype n = std::min(size, script_->output.size());
    std::memcpy(buf, script_->output.constData(), size_t(n));
    script_->output.remove(0, n);
    return n;
}

ChildStart FakeWinPlatform::startChild(const QList<QByteArray> &argv, const QByteArray &workdir) const
{
    // Logged before the outcome is known, so failed starts are recorded too. Children started with
    // the same childScript share it: what one reads is gone for the others.
    started.append({argv, workdir});
    if (childScript)
        return {std::make_unique<FakeChild>(childScript), {}};
    return {nullptr, startError};
}

QString FakeWinPlatform::startProgram(const QList<QByteArray> &argv) const
{
    programs.append(argv);
    return programError;
}

QString FakeWinPlatform::shellCopy(const QStringList &sources, const QString &destination) const
{
    // The log entry comes first, so the callback already finds this copy in it.
    shellCopies.append({sources, destination});
    if (duringShellCopy)
        duringShellCopy();
    return shellCopyError;
}

QString FakeWinPlatform::recycle(const QStringList &paths) const
{
    recycled.append(paths);
    return recycleError;
}

QString FakeWinPlatform::createShortcut(const QString &shortcutPath, const QString &targetPath) const
{
    shortcutsMade.append({shortcutPath, targetPath});
    if (!shortcutError.isEmpty())
        return shortcutError;
    // Backslashes become slashes so that the host can create the file, while the log above keeps
    // the path as it was passed.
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

std::optional<struct stat> FakeWinPlatform::statPath(const QByteArray &path) const
{
    if (auto it = statuses.constFind(path); it != statuses.constEnd())
        return *it;
#ifdef Q_OS_WIN
    // The real status there is the Win32 layer's.
    static const std::unique_ptr<Platform> native = makeNativePlatform();
    return native->statPath(path);
#else
    return Platform::statPath(path);
#endif
}

// Names come from the real folder, but status and attributes go through this object, so table
// entries apply to listed files as well. A folder that cannot be opened gives nullopt, an empty
// one an empty list.
std::optional<std::vector<Platform::FolderEntry>> FakeWinPlatform::listFolder(const QByteArray &path) const
{
    ++folderListings;
    std::vector<FolderEntry> entries;
    const auto add = [&](const QByteArray &name) {
        // Avoids a double slash, which would miss the table keys: "/" and "a" give "/a", "/tmp"
        // and "a" give "/tmp/a".
        const QByteArray full = path.endsWith('/') ? QByteArray(path + name) : QByteArray(path + '/' + name);
        entries.push_back({name, statPath(full), getFileAttributes(full)});
    };
#ifdef Q_OS_WIN
    const QDir dir(QString::fromUtf8(path));
    if (!dir.exists())
        return std::nullopt;
    for (const QString &name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        add(name.toUtf8());
#else
    DIR *dir = ::opendir(path.constData());
    if (!dir)
        return std::nullopt;
    while (const dirent *ent = ::readdir(dir)) {
        const QByteArray name(ent->d_name);
        if (name != "." && name != "..")
            add(name);
    }
    ::closedir(dir);
#endif
    return entries;
}

std::optional<QString> FakeWinPlatform::classesRootDefault(const QString &subKey, RegistryView view) const
{
    ++registryReads;
    // The two views are separate tables; a key missing from one is not looked up in the other.
    const QHash<QString, QString> &reg = view == RegistryView::View64 ? registry64 : registry32;
    if (auto it = reg.constFind(subKey); it != reg.constEnd())
        return *it;
    return std::nullopt;
}

bool FakeWinPlatform::extractIconToBmp(const QString &file, int index, QSize size, const QString &bmpPath) const
{
    ++iconExtractions;
    extractedFrom.append({file, index});
    const auto it = iconFiles.constFind({file, index});
    if (it == iconFiles.constEnd())
        return false;
    // Like the real one: the icon stretched over a white, opaque square.
    QImage canvas(size, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QImage scaled = it->scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // There is no blending: a pixel with alpha 0 stays white and any other becomes fully opaque,
    // so 0x80ff0000 is stored as 0xffff0000.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            if (qAlpha(scaled.pixel(x, y)) > 0)
                canvas.setPixel(x, y, scaled.pixel(x, y) | 0xff000000u);
    return canvas.save(bmpPath, "BMP");
}

struct stat FakeWinPlatform::makeStatus(unsigned mode, qint64 size, qint64 mtime)
{
    struct stat st {};
    st.st_mode = mode;
    st.st_size = size;
#ifdef Q_OS_WIN
    st.st_mtime = decltype(st.st_mtime)(mtime);
#else
    st.st_mtim.tv_sec = mtime;
#endif
    return st;
}

ScopedPlatform::ScopedPlatform(std::unique_ptr<Platform> p)
    : previous(setPlatform(std::move(p)))
{
}

ScopedPlatform::~ScopedPlatform()
{
    // A listing started under this platform may still be asking it; it goes
    // only when the background tasks have ended, and is left alive when they
    // do not end in time.
    // Jobs a test queued and did not wait for run their tools through it too.
    const bool idle = QTest::qWaitFor(
        [] {
            // qWaitFor keeps handling events meanwhile, so jobs that need the event loop can
            // finish. The null checks cover tests that never set up the application object or its
            // job manager.
            return vfs_asyncJobs::JobManager::running() == 0 &&
                   (!Kw::d || !Kw::d->jobm || Kw::d->jobm->pendingJobs() == 0);
        },
        30000);
    std::unique_ptr<Platform> mine = setPlatform(std::move(previous));
    if (!idle)
        (void)mine.release();
}

namespace {

// The handle is shared, so a test can still read closed and rearms after this object is gone. The
// cap is a reference into the platform, which must therefore outlive the notification.
class FakeChangeNotification : public Platform::ChangeNotification
{
public:
    FakeChangeNotification(std::shared_ptr<FakeWinPlatform::ChangeHandle> h, const std::atomic<int> &cap)
        : h_(std::move(h)), cap_(cap)
    {
    }
    ~FakeChangeNotification() override { h_->closed = true; }
    Wait wait(int timeoutMs) override
    {
        std::unique_lock lock(h_->mutex);
        if (h_->failWait)
            return Wait::Failed;
        // A timeout of 5000 with a cap of 50 waits at most 50 ms; the cap is read afresh on each
        // wait.
        const int ms = std::min(timeoutMs, cap_.load());
        h_->cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return h_->signalled || h_->woken; });
        // A wake is used up by one wait, even if it came before that wait began, and reports
        // Timeout unless a signal is also set. The signal itself stays set until rearm.
        h_->woken = false;
        if (h_->failWait)
            return Wait::Failed;
        return h_->signalled ? Wait::Signalled : Wait::Timeout;
    }
    bool rearm() override
    {
        std::lock_guard lock(h_->mutex);
        ++h_->rearms;
        if (h_->failRearm)
            return false;
        // Signals given since the last successful rearm merge into one and are cleared together
        // here; a failed rearm leaves them set.
        h_->signalled = false;
        return true;
    }
    void wake() override
    {
        {
            std::lock_guard lock(h_->mutex);
            h_->woken = true;
        }
        h_->cv.notify_all();
    }

private:
    std::shared_ptr<FakeWinPlatform::ChangeHandle> h_;
    const std::atomic<int> &cap_;
};

} // namespace

void FakeWinPlatform::ChangeHandle::signal()
{
    {
        std::lock_guard lock(mutex);
        signalled = true;
    }
    cv.notify_all();
}

std::unique_ptr<Platform::ChangeNotification> FakeWinPlatform::findFirstChangeNotification(const QByteArray &path) const
{
    if (unwatchable.contains(path))
        return nullptr;
    auto h = std::make_shared<ChangeHandle>();
    h->path = path;
    {
        std::lock_guard lock(changeMutex);
        // Kept in creation order, which lastChangeHandle relies on, and locked because watchers
        // may be created on a thread other than the test's.
        changeHandles.append(h);
    }
    return std::make_unique<FakeChangeNotification>(h, waitCapMs);
}

std::shared_ptr<FakeWinPlatform::ChangeHandle> FakeWinPlatform::lastChangeHandle() const
{
    std::lock_guard lock(changeMutex);
    return changeHandles.isEmpty() ? nullptr : changeHandles.last();
}
