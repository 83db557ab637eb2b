#include "util/startprogram.h"

#ifndef Q_OS_WIN

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

using namespace Qt::StringLiterals;

QString startDetachedProgram(const QList<QByteArray> &argv)
{
    if (argv.isEmpty() || argv.front().isEmpty())
        return u"%1 (%2)"_s.arg(ENOENT).arg(qt_error_string(ENOENT));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own session: what it opens outlives this program and is not hit by
    // signals meant for this program's terminal group.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attr, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attr, &signals);

    std::vector<char *> args;
    args.reserve(size_t(argv.size()) + 1);
    for (const QByteArray &word : argv)
        args.push_back(const_cast<char *>(word.constData()));
    args.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return u"%1 (%2)"_s.arg(rc).arg(qt_error_string(rc));

    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

#endif // !Q_OS_WIN
