#include "util/failure.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <typeinfo>

namespace failure {

namespace {

struct Installed
{
    std::mutex lock;
    Guard guard;
    Crash crash;
};

Installed &installed()
{
    // Never destroyed: a background thread may fail while the process ends.
    static auto *i = new Installed;
    return *i;
}

[[noreturn]] void reportAndAbort(const QString &where)
{
    QString what = QStringLiteral("unknown failure");
    try {
        if (std::exception_ptr e = std::current_exception())
            std::rethrow_exception(e);
    } catch (const std::exception &e) {
        what = QString::fromLatin1(typeid(e).name()) + QStringLiteral(": ") + QString::fromLocal8Bit(e.what());
    } catch (...) {
    }
    std::fprintf(stderr, "%s: %s\n", where.toLocal8Bit().constData(), what.toLocal8Bit().constData());
    std::abort();
}

} // namespace

void guarded(const QString &where, const std::function<void()> &body)
{
    Guard guard;
    {
        std::lock_guard l(installed().lock);
        guard = installed().guard;
    }
    if (guard) {
        guard(where, body);
        return;
    }
    try {
        body();
    } catch (...) {
        fail(where);
    }
}

void fail(const QString &where)
{
    Crash crash;
    {
        std::lock_guard l(installed().lock);
        crash = installed().crash;
    }
    if (crash)
        crash(where);
    reportAndAbort(where);
}

void install(Guard guard, Crash crash)
{
    std::lock_guard l(installed().lock);
    installed().guard = std::move(guard);
    installed().crash = std::move(crash);
}

} // namespace failure
