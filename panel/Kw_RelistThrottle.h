#pragma once
// Paces a panel's automatic re-listings, so that a folder that changes all
// the time (a file being written, a large copy into it) leaves the GUI
// thread mostly free. An automatic re-listing starts only when the last
// listing is shown, and no sooner after it than that listing took; the
// changes reported meanwhile are merged into the one re-listing that
// follows. Listings the user asks for (Refresh, Return, another folder) do
// not come through here and start at once.

#include <QtGlobal>

#include <functional>

class RelistThrottle
{
public:
    // Milliseconds on a clock that only moves forward.
    using Clock = std::function<qint64()>;
    // Calls the panel back after this many milliseconds.
    using Schedule = std::function<void(qint64 delayMs)>;

    explicit RelistThrottle(Schedule schedule, Clock clock = {});

    // An automatic re-listing of `folder` is wanted now. True: start it
    // (it is timed until shown). False: too early; one call back is
    // scheduled for the moment it may start.
    bool mayStart(const void *folder);
    // A listing of `folder` has been shown; showing it took guiMs.
    void shown(const void *folder, qint64 guiMs);
    // A change is waiting that no further report may bring back (it came
    // while the listing ran): call back once it may be acted upon.
    void retryLater();
    // The scheduled call back has come.
    void retryDue() { retryArmed_ = false; }

    // How long the last listing took, as far as the pacing counts it.
    qint64 lastDurationMs() const { return lastDuration_; }

private:
    void arm(qint64 now);

    Schedule schedule_;
    Clock clock_;
    const void *autoFolder_ = nullptr;
    qint64 autoStart_ = -1;
    qint64 notBefore_ = 0;
    qint64 lastDuration_ = 0;
    bool retryArmed_ = false;
};
