/*
 * Each shown listing holds off automatic ones for as long as it took; a request before then arms
 * one call back, and no second until retryDue() clears the flag.
 */
#include "panel/Kw_RelistThrottle.h"

#include <QElapsedTimer>

#include <algorithm>

RelistThrottle::RelistThrottle(Schedule schedule, Clock clock)
    : schedule_(std::move(schedule)), clock_(std::move(clock))
{
    if (!clock_)
        clock_ = [] {
            static QElapsedTimer t = [] {
                QElapsedTimer s;
                s.start();
                return s;
            }();
            return t.elapsed();
        };
}

bool RelistThrottle::mayStart(const void *folder)
{
    const qint64 now = clock_();
    if (now >= notBefore_) {
        autoFolder_ = folder;
        autoStart_ = now;
        return true;
    }
    arm(now);
    return false;
}

void RelistThrottle::shown(const void *folder, qint64 guiMs)
{
    const qint64 now = clock_();
    qint64 took = guiMs;
    // An automatic re-listing counts from its start: reading the folder
    // on its background task belongs to what it cost.
    if (autoStart_ >= 0 && folder == autoFolder_)
        took = std::max(took, now - autoStart_);
    // Cleared so that a later listing the user asks for is not timed from this start.
    autoStart_ = -1;
    autoFolder_ = nullptr;
    lastDuration_ = took;
    // An automatic listing started at 1000 and shown at 1300 with guiMs 40 took 300, so the next
    // may start at 1600.
    notBefore_ = now + took;
}

void RelistThrottle::retryLater()
{
    arm(clock_());
}

void RelistThrottle::arm(qint64 now)
{
    if (retryArmed_)
        return;
    retryArmed_ = true;
    if (schedule_)
        schedule_(std::max<qint64>(0, notBefore_ - now));
}
