#pragma once
// The crash path as the lower folders reach it: a failure that escapes the
// loop of a background thread ends the program with a report. Start-up
// installs the application's crash report (app/Kw_Bugreport) here; until
// then the failure goes to standard error and the process aborts.

#include <QString>

#include <functional>

namespace failure {

// Runs `body` under the installed guard: a failure that escapes it is
// reported with `where` and ends the process.
void guarded(const QString &where, const std::function<void()> &body);

// Reports the failure being handled (call it inside a catch block) with
// `where`, and ends the process.
[[noreturn]] void fail(const QString &where);

// What the application does: `guard` runs a body so that whatever escapes
// it, a stack overflow included, is reported; `crash` reports the failure
// being handled. Neither returns once it reports.
using Guard = std::function<void(const QString &where, const std::function<void()> &body)>;
using Crash = std::function<void(const QString &where)>;
void install(Guard guard, Crash crash);

} // namespace failure
