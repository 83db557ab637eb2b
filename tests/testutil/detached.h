#pragma once
// A process that a tool leaves behind in a session of its own, holding the
// tool's output open: no signal to the tool's process group reaches it. The
// guard kills it when the test is over, however the test ended.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <csignal>
#include <sys/types.h>

class DetachedGrandchild
{
public:
    enum How { Setsid, DoubleFork };

    DetachedGrandchild() = default;
    DetachedGrandchild(const DetachedGrandchild &) = delete;
    DetachedGrandchild &operator=(const DetachedGrandchild &) = delete;
    ~DetachedGrandchild()
    {
        if (const pid_t p = pid(); p > 0)
            ::kill(p, SIGKILL);
    }

    // Shell words that start it in the background; it writes its process id
    // and then sleeps for 100 s with the script's output still open.
    QByteArray script(How how) const
    {
        const QByteArray start =
            "setsid sh -c 'echo $$ > \"$0\"; exec sleep 100' '" + QFile::encodeName(pidFile()) + "' &";
        return how == Setsid ? start : "( " + start + " ); ";
    }

    // 0 until it has written its id.
    pid_t pid() const
    {
        QFile f(pidFile());
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray text = f.readAll();
        return text.endsWith('\n') ? pid_t(text.trimmed().toLongLong()) : 0;
    }

    bool alive() const
    {
        const pid_t p = pid();
        return p > 0 && ::kill(p, 0) == 0;
    }

private:
    QString pidFile() const { return dir_.filePath(QStringLiteral("grandchild.pid")); }

    QTemporaryDir dir_;
};
