#include "vfs/vfs_notify.h"

#include "util/threads.h"
#include "vfs/vfs_env.h"

#include <QString>

#include <cerrno>
#include <chrono>
#include <exception>
#include <typeinfo>

#ifdef Q_OS_LINUX
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// A failure that escapes a watcher's loop ends the program with a report.
template<typename F>
void guarded(const char *what, F &&body)
{
    try {
        body();
    } catch (const std::exception &e) {
        vfsEnv().taskFailed(u"%1: %2: %3\n"_s.arg(QString::fromLatin1(what), QString::fromLatin1(typeid(e).name()),
                                                   QString::fromLocal8Bit(e.what())));
    } catch (...) {
        vfsEnv().taskFailed(u"%1: unknown failure\n"_s.arg(QString::fromLatin1(what)));
    }
}

} // namespace

bool Notify::watch(const QByteArray &path, Notice notice)
{
    setNotify(path, [notice = std::move(notice)] {
        if (notice)
            notice(Change::Entries);
    });
    return watching();
}

std::unique_ptr<Notify> Notify::create()
{
#ifdef Q_OS_LINUX
    if (!platform().isWindows())
        return std::make_unique<InotifyNotify>();
#endif
    return std::make_unique<WinNotify>();
}

// ------------------------------------------------------------------ inotify

#ifdef Q_OS_LINUX

const quint32 InotifyNotify::eventMask =
    IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

InotifyNotify::InotifyNotify()
{
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Without both descriptors (the per-user limit of inotify instances
    // reached) nothing is ever watched; the panels work without it.
    if (fd_ >= 0 && wakeFd_ >= 0)
        thread_ = threads::start(threads::Kind::ChangeWatcher, [this] { guarded("Change watcher", [this] { run(); }); });
}

InotifyNotify::~InotifyNotify()
{
    stop();
    if (fd_ >= 0)
        ::close(fd_);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void InotifyNotify::setNotify(const QByteArray &path, std::function<void()> callback)
{
    // The folder's own end and a lost watch are no changes of its entries.
    watch(path, [callback = std::move(callback)](Change c) {
        if (callback && (c == Change::Entries || c == Change::Attributes || c == Change::Overflow))
            callback();
    });
}

bool InotifyNotify::watch(const QByteArray &path, Notice notice)
{
    quint64 mine = 0;
    {
        std::lock_guard lock(mutex_);
        // Watching the same folder again (after each of its re-listings)
        // keeps its watch, so no event between the listing and now is
        // dropped: the kernel answers the same watch for the same folder.
        // Another folder's watch replaces the old one, which goes first: a
        // panel moving never needs two watches at once.
        if (wd_ >= 0 && path_ != path) {
            ::inotify_rm_watch(fd_, wd_);
            wd_ = -1;
        }
        path_ = path;
        notice_ = std::move(notice);
        mine = ++requests_;
    }
    // Placed without the lock: on a mount that does not answer this waits,
    // and the watcher's thread and a newer request must not wait with it.
    const int wd = fd_ >= 0 ? ::inotify_add_watch(fd_, path.constData(), eventMask | IN_ONLYDIR) : -1;
    std::lock_guard lock(mutex_);
    if (mine != requests_) {
        // A newer request came meanwhile and holds the watch that counts;
        // this one goes unless it is that very watch.
        if (wd >= 0 && wd != wd_)
            ::inotify_rm_watch(fd_, wd);
        return false;
    }
    if (wd_ >= 0 && wd_ != wd)
        ::inotify_rm_watch(fd_, wd_);
    wd_ = wd < 0 ? -1 : wd;
    return wd_ >= 0;
}

void InotifyNotify::stop()
{
    {
        std::lock_guard lock(mutex_);
        if (wd_ >= 0)
            ::inotify_rm_watch(fd_, wd_);
        wd_ = -1;
        notice_ = nullptr;
    }
    if (thread_.joinable()) {
        quit_ = true;
        const quint64 one = 1;
        while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
}

std::optional<QByteArray> InotifyNotify::path() const
{
    std::lock_guard lock(mutex_);
    return path_;
}

bool InotifyNotify::watching() const
{
    std::lock_guard lock(mutex_);
    return wd_ >= 0;
}

void InotifyNotify::run()
{
    while (!quit_) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            // The descriptors are broken: watch nothing more rather than spin.
            return;
        }
        if (quit_)
            return;
        if (fds[0].revents & POLLIN)
            readEvents();
        else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return;
    }
}

std::optional<Notify::Change> InotifyNotify::kindOf(quint32 mask)
{
    if (mask & IN_UNMOUNT)
        return Change::Unmounted;
    if (mask & IN_DELETE_SELF)
        return Change::Removed;
    if (mask & IN_MOVE_SELF)
        return Change::Moved;
    if (mask & IN_ATTRIB)
        return Change::Attributes;
    if (mask & (IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_MODIFY))
        return Change::Entries;
    return std::nullopt;
}

void InotifyNotify::readEvents()
{
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0)
            return; // EAGAIN: all read; other errors: the next poll tells
        for (ssize_t off = 0; off < n;) {
            const auto *ev = reinterpret_cast<const inotify_event *>(buf + off);
            off += ssize_t(sizeof(inotify_event) + ev->len);
            std::lock_guard lock(mutex_);
            if (ev->mask & IN_Q_OVERFLOW) {
                // Events were lost: whatever they were, the folder may have
                // changed.
                if (wd_ >= 0 && notice_)
                    notice_(Change::Overflow);
                continue;
            }
            // Events of a folder watched before are stale.
            if (ev->wd != wd_ || wd_ < 0)
                continue;
            if (ev->mask & IN_IGNORED) {
                // The kernel dropped the watch: the folder was deleted or its
                // file system unmounted, which was reported just before.
                // Idle until the next watch.
                wd_ = -1;
                continue;
            }
            if (const std::optional<Change> kind = kindOf(ev->mask); kind && notice_)
                notice_(*kind);
        }
    }
}

#else

const quint32 InotifyNotify::eventMask = 0;

#endif

// ------------------------------------------------------------------ Windows

WinNotify::WinNotify(bool startThread)
    : lastTrigger_(platform().monotonicSeconds())
{
    if (startThread)
        thread_ = threads::start(threads::Kind::ChangeWatcher, [this] {
            guarded("Change watcher", [this] {
                while (!quit_)
                    runOnce();
            });
        });
}

WinNotify::~WinNotify()
{
    stop();
    // The program leaves its watcher threads idling until it ends; a watcher
    // that is destroyed (tests) ends its thread.
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    idle_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void WinNotify::setNotify(const QByteArray &path, std::function<void()> callback)
{
    // The folder's own end and a lost watch are no changes of its entries.
    watch(path, [callback = std::move(callback)](Change c) {
        if (callback && (c == Change::Entries || c == Change::Attributes || c == Change::Overflow))
            callback();
    });
}

bool WinNotify::watch(const QByteArray &path, Notice notice)
{
    {
        // The old handle goes first: a panel moving never holds two.
        std::lock_guard lock(mutex_);
        stopLocked();
    }
    std::unique_ptr<Platform::ChangeNotification> handle = platform().findFirstChangeNotification(path);
    const bool lost = !handle;
    {
        std::lock_guard lock(mutex_);
        path_ = path;
        cbfun_ = notice;
        changeHandle_ = std::move(handle);
    }
    idle_.notify_all();
    return !lost;
}

void WinNotify::stop()
{
    std::lock_guard lock(mutex_);
    stopLocked();
}

void WinNotify::stopLocked()
{
    if (!changeHandle_)
        return;
    // A wait that runs ends at once and the handle closes when it lets go.
    std::shared_ptr<Platform::ChangeNotification> old = std::move(changeHandle_);
    changeHandle_.reset();
    old->wake();
}

std::optional<QByteArray> WinNotify::path() const
{
    std::lock_guard lock(mutex_);
    return path_;
}

bool WinNotify::watching() const
{
    std::lock_guard lock(mutex_);
    return changeHandle_ != nullptr;
}

void WinNotify::runOnce()
{
    std::shared_ptr<Platform::ChangeNotification> handle;
    {
        std::unique_lock lock(mutex_);
        handle = changeHandle_;
        if (!handle) {
            idle_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return quit_ || changeHandle_; });
            return;
        }
    }
    try {
        const auto result = handle->wait(waitMs);
        const double now = platform().monotonicSeconds();
        std::lock_guard lock(mutex_);
        if (changeHandle_ != handle)
            return; // replaced or stopped meanwhile
        if (result == Platform::ChangeNotification::Wait::Failed) {
            // Gone or broken: the watch ends, and the caller learns it.
            stopLocked();
            if (cbfun_)
                cbfun_(Change::Lost);
            return;
        }
        if (result == Platform::ChangeNotification::Wait::Signalled) {
            triggerWaiting_ = true;
            if (!handle->rearm()) {
                stopLocked();
                return;
            }
        }
        if (cbfun_ && triggerWaiting_ && now - lastTrigger_ > minInterval) {
            cbfun_(Change::Entries);
            lastTrigger_ = now;
            triggerWaiting_ = false;
        }
    } catch (const std::exception &) {
        // A failure of the handle or the callback ends this watch only.
        std::lock_guard lock(mutex_);
        if (changeHandle_ == handle)
            stopLocked();
    }
}
