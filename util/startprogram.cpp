#include "util/startprogram.h"

#include "util/childprocess.h"
#include "util/threads.h"

#ifndef Q_OS_WIN

#include <cerrno>
#include <sys/wait.h>
#include <thread>

using namespace Qt::StringLiterals;

QString startDetachedProgram(const QList<QByteArray> &argv)
{
    if (argv.isEmpty() || argv.front().isEmpty())
        return u"%1 (%2)"_s.arg(ENOENT).arg(qt_error_string(ENOENT));

    pid_t pid = -1;
    const int rc = spawnProgram(argv, QByteArray(), -1, -1, SpawnGroup::OwnSession, &pid);
    if (rc != 0)
        return u"%1 (%2)"_s.arg(rc).arg(qt_error_string(rc));

    threads::start(threads::Kind::ProgramReaper, [pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

#endif // !Q_OS_WIN
