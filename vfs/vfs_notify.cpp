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

const quint32 InotifyNotify::eventMask = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_MODIFY;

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
    std::lock_guard lock(mutex_);
    path_ = path;
    callback_ = std::move(callback);
    // Watching the same folder again (after each of its re-listings) keeps
    // its watch, so no event between the listing and now is dropped: the
    // kernel answers the same watch for the same folder.
    const int wd = fd_ >= 0 ? ::inotify_add_watch(fd_, path.constData(), eventMask | IN_ONLYDIR) : -1;
    if (wd_ >= 0 && wd_ != wd)
        ::inotify_rm_watch(fd_, wd_);
    wd_ = wd < 0 ? -1 : wd;
}

void InotifyNotify::stop()
{
    {
        std::lock_guard lock(mutex_);
        if (wd_ >= 0)
            ::inotify_rm_watch(fd_, wd_);
        wd_ = -1;
        callback_ = nullptr;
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
                if (wd_ >= 0 && callback_)
                    callback_();
                continue;
            }
            // Events of a folder watched before are stale.
            if (ev->wd != wd_ || wd_ < 0)
                continue;
            if (ev->mask & IN_IGNORED) {
                // The folder was deleted or its file system unmounted; the
                // kernel dropped the watch. Idle until the next setNotify.
                wd_ = -1;
                continue;
            }
            if ((ev->mask & eventMask) && callback_)
                callback_();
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
    std::unique_ptr<Platform::ChangeNotification> handle = platform().findFirstChangeNotification(path);
    {
        std::lock_guard lock(mutex_);
        stopLocked();
        path_ = path;
        cbfun_ = std::move(callback);
        changeHandle_ = std::move(handle);
    }
    idle_.notify_all();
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
            stopLocked();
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
            cbfun_();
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
