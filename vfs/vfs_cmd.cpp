/*
 * Starts one external program for a job and passes the job's later calls on to that child process.
 * The constructor adjusts the first word on Windows, starts the child, and then either keeps it in
 * process_ or leaves process_ null and fills error. So readline, finish and stop may be called
 * only after a start that left error unset.
 */
#include "vfs/vfs_cmd.h"

#include "util/childprocess.h"
#include "util/datafiles.h"
#include "util/platform.h"
#include "util/utils.h"
#include "vfs/vfs_fs.h"

#include <QStringList>
#include <QUtf8StringView>

using namespace Qt::StringLiterals;

std::unique_ptr<Kw_Job::Cmd> Fs::jobExecuter(const Kw_Job::Args &args)
{
    return std::make_unique<vfs_fs::Cmd>(args);
}

namespace vfs_fs {

Cmd::Cmd(const Kw_Job::Args &args)
    : Cmd(args, -1)
{
}

Cmd::Cmd(const Kw_Job::Args &args, int stdoutFd)
    : Kw_Job::Cmd(args)
{
    QList<QByteArray> words = args.words;
    // With a Cygwin root of C:/cygwin, /bin/cp becomes C:/cygwin/bin/cp; the words after it stay
    // as given.
    if (platform().isWindows() && !words.isEmpty() && words.front().startsWith('/'))
        words.front().prepend(cygwinRoot().toUtf8());
    // The program's own tools (7-Zip) are found beside it or in its installed
    // folder, whichever folder it was started from; the command string keeps
    // the short name.
    if (platform().isWindows() && !words.isEmpty() && words.front().startsWith("src/"))
        words.front() = helperProgramPath(QString::fromUtf8(words.front())).toUtf8();

#ifndef Q_OS_WIN
    ChildStart started = stdoutFd >= 0 ? startChildProcess(words, args.workdir, stdoutFd)
                                       : platform().startChild(words, args.workdir);
#else
    Q_UNUSED(stdoutFd);
    ChildStart started = platform().startChild(words, args.workdir);
#endif
    if (started.process) {
        process_ = std::move(started.process);
        program_ = words.value(0);
        return;
    }
    const QString program = words.isEmpty() ? QString() : fsPathToText(words.front());
    QStringList shown;
    for (const QByteArray &word : std::as_const(words))
        shown.append(fsPathToText(word));
    error = u"Command failed: \"%1\"\n"_s.arg(shown.join(u' '))
        + u"Error code: %1\n"_s.arg(started.error)
        + u"This usually means that the executable program %1 could not be found to run the command."_s.arg(program);
}

Cmd::~Cmd() = default;

QString Cmd::readline()
{
    const QByteArray line = process_->readLine();
    // Cygwin's tools write UTF-8; other Windows programs may write the ANSI
    // code page.
    if (platform().isWindows() && QUtf8StringView(line).isValidUtf8())
        return QString::fromUtf8(line);
    // Taken for every line off Windows, and on Windows only when the bytes are not valid UTF-8.
    return QString::fromLocal8Bit(line);
}

int Cmd::finish()
{
    return process_->finish();
}

void Cmd::stop()
{
    process_->stop();
}

std::optional<qint64> Cmd::writtenBytes() const
{
    return process_ ? process_->writtenBytes() : std::nullopt;
}

void Cmd::countNotes()
{
    // Without a child countingNotes_ stays false, so doneEntries answers nullopt before it reaches
    // process_.
    if (!process_)
        return;
    // The prefix is the first word as it was started, after any rewriting: off Windows, /bin/cp
    // gives "/bin/cp: ".
    process_->countNotes(program_ + ": ");
    countingNotes_ = true;
}

std::optional<qint64> Cmd::doneEntries() const
{
    if (!countingNotes_)
        return std::nullopt;
    return process_->notesCounted();
}

} // namespace vfs_fs
