#pragma once
// Opening a user's file to read it, without ever waiting: the open does not
// block (a FIFO without a writer would hold the thread for ever, a device
// or a stalled special file likewise), and anything but a regular file is
// refused once it is open.

#include <QByteArray>

#ifndef Q_OS_WIN
// A descriptor of the regular file named by the exact bytes fspath, open
// for reading in blocking mode and closed on exec; -1 otherwise, with errno
// set (EINVAL for a file that is not a regular one).
int openRegularFile(const QByteArray &fspath);
#endif
