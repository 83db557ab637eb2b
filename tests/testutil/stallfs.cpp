/*
 * Starts a helper program as a child process that mounts a FUSE file system, and steers it through
 * small files in a control folder. mount() spawns the helper and waits for its "ready" file.
 * hold(), release(), deny() and allow() change a list in memory and rewrite the matching control
 * file whole, while held() reads back the notes in "held". pid_ ties this together: it is above
 * zero while a helper is running, and unmount() does nothing without one.
 */
#include "testutil/stallfs.h"

#include <QFile>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// A missing file and an empty one both give an empty array, so held() is simply false while there
// is no "held" file.
QByteArray readAll(const QByteArray &path)
{
    QFile f(QFile::decodeName(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Gives the form used in the control files, rooted at the mount: "slow" becomes "/slow" and ""
// becomes "/".
QByteArray entry(const QByteArray &relative)
{
    return relative.isEmpty() ? QByteArray("/") : '/' + relative;
}

} // namespace

// The control folder is made here, not in mount(), so that hold() and deny() can write their files
// before mounting.
StallFs::StallFs()
{
    ::mkdir(QFile::encodeName(work_.filePath(QStringLiteral("mnt"))).constData(), 0755);
    ::mkdir(QFile::encodeName(work_.filePath(QStringLiteral("control"))).constData(), 0755);
}

StallFs::~StallFs()
{
    // This body runs before the members are destroyed, so the helper has ended before the folders
    // it works with are deleted.
    unmount();
}

QByteArray StallFs::path(const QByteArray &relative) const
{
    const QByteArray mnt = QFile::encodeName(work_.filePath(QStringLiteral("mnt")));
    return relative.isEmpty() ? mnt : mnt + '/' + relative;
}

QString StallFs::mount()
{
    const QByteArray helper = OW_STALLFS;
    if (helper.isEmpty())
        return QStringLiteral("the FUSE test file system was not built (libfuse3 is missing)");
    if (::geteuid() != 0)
        return QStringLiteral("mounting the FUSE test file system needs root");
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return QStringLiteral("no usable /dev/fuse");
    if (!source_.isValid() || !work_.isValid())
        return QStringLiteral("no temporary folder");
    // The hold file is on disk before the helper starts, with any holds set before mounting.
    writeHolds();

    const QByteArray control = QFile::encodeName(work_.filePath(QStringLiteral("control")));
    const QByteArray errors = control + "/stderr";
    const QByteArray src = source_.path();
    const QByteArray mnt = path();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The helper's error output goes to a file, from which the reason for a failed mount is read
    // below.
    posix_spawn_file_actions_addopen(&actions, 2, errors.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // argv keeps bare pointers into the byte arrays above, so those must be named variables that
    // live until the spawn call.
    char *argv[] = {const_cast<char *>(helper.constData()), const_cast<char *>(src.constData()),
                    const_cast<char *>(mnt.constData()), const_cast<char *>(control.constData()), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, helper.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno.
    if (rc != 0)
        return QStringLiteral("cannot start the FUSE test file system: %1").arg(QString::fromLocal8Bit(strerror(rc)));
    pid_ = pid;

    // Ready once the kernel has connected, or given up when the helper ends.
    int status = 0;
    bool ended = false;
    const bool ready = QTest::qWaitFor([&] {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            ended = true;
        return ended || ::access(QByteArray(control + "/ready").constData(), F_OK) == 0;
    }, 20000);
    // A helper that has ended counts as a failure even if "ready" exists.
    if (ended || !ready) {
        // An ended helper was already reaped by waitpid in the wait above, and its pid may belong
        // to another process by now, so it must not be signalled.
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        pid_ = -1;
        ::umount2(mnt.constData(), MNT_DETACH);
        return QStringLiteral("cannot mount the FUSE test file system: %1")
            .arg(QString::fromLocal8Bit(readAll(errors).trimmed()));
    }
    return {};
}

void StallFs::unmount()
{
    // This guard also keeps -1 away from kill(), where it would signal every process the caller
    // may reach.
    if (pid_ <= 0)
        return;
    // Requests still waiting on a hold could keep the helper from ending in time.
    releaseAll();
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Zero means the helper still runs. Its pid, now reaped, or -1 for an error ends the loop.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // Killing it ends the connection: whatever still waits on the
            // mount gets an error.
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    // The helper unmounts as it ends; after a kill the dead mount goes here.
    ::umount2(path().constData(), MNT_DETACH);
}

// Holds add up, one line each: hold("slow", "opendir", 3) writes "opendir /slow 3". Without a
// positive time the third field is left out.
void StallFs::hold(const QByteArray &relative, const QByteArray &ops, int seconds)
{
    QByteArray line = ops + ' ' + entry(relative);
    if (seconds > 0)
        line += ' ' + QByteArray::number(seconds);
    holds_ << line;
    writeHolds();
}

void StallFs::release(const QByteArray &relative)
{
    const QByteArray e = entry(relative);
    // The second field must match exactly, so releasing "a" drops every hold set on "a" but leaves
    // one set on "a/b".
    holds_.removeIf([&](const QByteArray &line) { return line.split(' ').value(1) == e; });
    writeHolds();
}

void StallFs::releaseAll()
{
    holds_.clear();
    writeHolds();
}

bool StallFs::held(const QByteArray &op, const QByteArray &relative) const
{
    const QByteArray notes = readAll(QFile::encodeName(work_.filePath(QStringLiteral("control/held"))));
    // Whole lines are compared, so `op` must be a single kind, and a note for "/slow/x" does not
    // count for "/slow".
    return notes.split('\n').contains(op + ' ' + entry(relative));
}

void StallFs::deny(const QByteArray &relative, const QByteArray &ops)
{
    denials_ << ops + ' ' + entry(relative);
    writeControl("deny", denials_);
}

void StallFs::allow(const QByteArray &relative)
{
    const QByteArray e = entry(relative);
    denials_.removeIf([&](const QByteArray &line) { return line.split(' ').value(1) == e; });
    writeControl("deny", denials_);
}

void StallFs::writeHolds()
{
    writeControl("hold", holds_);
}

void StallFs::writeControl(const char *name, const QList<QByteArray> &lines)
{
    // Replaced whole, so the helper never reads half a list.
    const QByteArray file = QFile::encodeName(work_.filePath(QStringLiteral("control/"))) + name;
    QFile f(QFile::decodeName(file + ".new"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(lines.join('\n') + '\n');
        // Closing flushes the buffered text, which must be in the file before the rename makes it
        // visible under its final name.
        f.close();
        ::rename(QByteArray(file + ".new").constData(), file.constData());
    }
}
