#pragma once
// The crash path: a failure that nothing handled is written to standard
// error and into the log file, and the process ends at once.

#include <QString>

// Writes the report (a text naming the failure and where it happened) and
// ends the process with exit status 1. Any thread may call it.
[[noreturn]] void crash(const QString &trace);
