#pragma once
// Change watchers: each panel has one, watching the folder it shows (the
// folder itself, not its subfolders) and calling a callback on the
// watcher's own thread when an entry in it is created, deleted, moved or
// written. The callback only flags the folder node and emits the refresh
// signal; the panel re-lists on the main thread.
//
// Two forms behind the one name Notify: inotify on Linux, the Win32 change
// notification (through the platform interface) on Windows. setNotify and
// stop run on the main thread and are serialised with the watcher's thread
// by the watcher's own lock, so the thread calls either the old or the new
// callback, never a half-replaced one, and never after setNotify or stop
// has returned.

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "util/platform.h"

class Notify
{
public:
    virtual ~Notify() = default;

    // What a watcher reports about the folder it watches.
    enum class Change {
        Entries,      // an entry was created, deleted, moved or written
        Attributes,   // the mode, owner or times of an entry or of the folder changed
        Removed,      // the folder itself was deleted
        Moved,        // the folder itself was renamed or moved away
        Unmounted,    // the file system that holds it was unmounted
        Overflow,     // reports were lost: anything may have changed
        Lost,         // the watch could not be kept or placed (a limit, an error)
    };
    using Notice = std::function<void(Change)>;

    // The form of the platform in force; its thread runs at once and
    // nothing is watched yet.
    static std::unique_ptr<Notify> create();

    // Stops watching the previous folder, then watches this one (its exact
    // bytes) and calls the callback on its changes. A folder that cannot be
    // watched leaves the watcher idle, without a message.
    virtual void setNotify(const QByteArray &path, std::function<void()> callback) = 0;
    // The same with what happened: each report says its kind. True when
    // the folder is watched now; false when it cannot be (gone, no access,
    // the system's limit of watches reached). By default every report is
    // Entries.
    virtual bool watch(const QByteArray &path, Notice notice);
    // Stops watching; the Linux form also ends its thread (at once, even
    // while it waits for events).
    virtual void stop() = 0;

    // The folder of the last setNotify; none before the first.
    virtual std::optional<QByteArray> path() const = 0;
    // True while a folder is watched.
    virtual bool watching() const = 0;
};

// Linux: one inotify instance per watcher, read by the watcher's thread,
// which also polls an eventfd so that stop wakes it at once.
class InotifyNotify : public Notify
{
public:
    InotifyNotify();
    ~InotifyNotify() override;

    void setNotify(const QByteArray &path, std::function<void()> callback) override;
    bool watch(const QByteArray &path, Notice notice) override;
    void stop() override;
    std::optional<QByteArray> path() const override;
    bool watching() const override;

    // Events that are reported.
    static const quint32 eventMask;

private:
    void run();
    void readEvents();
    // The kind of an event of the watched folder, if it is reported.
    static std::optional<Change> kindOf(quint32 mask);

    int fd_ = -1;
    int wakeFd_ = -1;
    mutable std::mutex mutex_;
    int wd_ = -1;
    std::optional<QByteArray> path_;
    Notice notice_;
    // Counts watch requests: only the newest one's watch stays.
    quint64 requests_ = 0;
    std::thread thread_;
    std::atomic<bool> quit_{false};
};

// Windows: a change-notification handle polled once a second; a burst of
// changes is reported once at once and then at most every two seconds.
// Runs on any system through the platform interface (tests use a fake).
class WinNotify : public Notify
{
public:
    // Without startThread nothing runs the loop: a test steps it with
    // runOnce().
    explicit WinNotify(bool startThread = true);
    ~WinNotify() override;

    void setNotify(const QByteArray &path, std::function<void()> callback) override;
    bool watch(const QByteArray &path, Notice notice) override;
    void stop() override;
    std::optional<QByteArray> path() const override;
    bool watching() const override;

    // One pass of the watcher's loop: wait on the handle for at most a
    // second (or idle a second without one), then report a waiting change
    // if the last report is more than two seconds old.
    void runOnce();

    static constexpr int waitMs = 1000;
    static constexpr double minInterval = 2.0;

private:
    void stopLocked();

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::optional<QByteArray> path_;
    Notice cbfun_;
    // Shared with a wait that runs: the handle closes when the last holder
    // lets go, so the thread never waits on a closed handle.
    std::shared_ptr<Platform::ChangeNotification> changeHandle_;
    double lastTrigger_ = 0;
    bool triggerWaiting_ = false;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};
