#pragma once
// A FUSE mount for tests that can be told to stop answering: it serves the
// folder `source()` read-only at `path()`, and holds the requests for a path
// (and everything below it) while a hold is in place. The mount is always
// undone when the fixture goes, holds released first; the helper program
// also ends, unmounting, when the test process ends in any other way.
//
//     StallFs fs;
//     fs.source().createDir("slow");
//     if (const QString why = fs.mount(); !why.isEmpty())
//         QSKIP(qPrintable(why));
//     fs.hold("slow", "opendir");
//     ... start what lists fs.path("slow") ...
//     QTRY_VERIFY(fs.held("opendir", "slow"));  // it is waiting now

#include "testutil/testdir.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

class StallFs
{
public:
    StallFs();
    ~StallFs();
    StallFs(const StallFs &) = delete;
    StallFs &operator=(const StallFs &) = delete;

    // The folder the file system serves; it may be filled before or after
    // mounting (changes show through at once).
    TestDir &source() { return source_; }

    // Mounts; "" when mounted, otherwise the reason it could not be (no
    // helper built, not root, no /dev/fuse, the mount refused), for QSKIP.
    QString mount();
    void unmount();
    bool mounted() const { return pid_ > 0; }

    // An entry as seen through the mount ("" is the mount point itself).
    QByteArray path(const QByteArray &relative = {}) const;

    // Holds the requests of the given kinds ("*" for all; or a comma list of
    // getattr, readlink, opendir, readdir, open, read, statfs, access) for
    // the entry and all below it, until released or, with seconds > 0, for
    // at most that long per request.
    void hold(const QByteArray &relative, const QByteArray &ops = "*", int seconds = 0);
    void release(const QByteArray &relative);
    void releaseAll();
    // Makes requests of those kinds for the entry and all below it fail with
    // "Permission denied", as no permission bits do for root.
    void deny(const QByteArray &relative, const QByteArray &ops = "*");
    // Ends the denials of that entry.
    void allow(const QByteArray &relative);
    // Whether a request of that kind for that entry has started to wait.
    bool held(const QByteArray &op, const QByteArray &relative) const;

private:
    void writeHolds();
    void writeControl(const char *name, const QList<QByteArray> &lines);

    TestDir source_;
    QTemporaryDir work_;
    QList<QByteArray> holds_;
    QList<QByteArray> denials_;
    pid_t pid_ = -1;
};
