#pragma once
// Starts a program that the user works with (the desktop's opener, the
// open-with chooser) without waiting for it.

#include <QByteArray>
#include <QList>
#include <QString>

// Starts argv[0] (looked up in PATH when it holds no "/") with argv as its
// arguments, exact bytes, in a session of its own, with standard input from
// the null device and this program's standard output and error. Returns at
// once: empty when it started, else the system's number and text for the
// failure. A background thread collects its end, so it never lingers as a
// zombie.
QString startDetachedProgram(const QList<QByteArray> &argv);
