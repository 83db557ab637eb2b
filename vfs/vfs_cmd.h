#pragma once
// The command runner of the file operations: the job worker runs each job
// through it.

#include "util/jobcmd.h"

#include <QByteArray>

#include <memory>

class ChildProcess;

namespace vfs_fs {

// Runs one external program for a job. The command words are its argument
// vector as exact bytes (no shell: nothing is split, expanded or read as
// anything but one argument each); it runs in the given folder, or in the
// program's own current folder when none is given. Standard output and
// error are read as one stream of lines. On Windows a program named by an
// absolute path ("/bin/cp") is taken from the Cygwin installation.
class Cmd : public Kw_Job::Cmd
{
public:
    explicit Cmd(const Kw_Job::Args &args);
    // With `stdoutFd` (a file, other systems than Windows) the program's
    // standard output goes there, and only its errors are read as lines.
    Cmd(const Kw_Job::Args &args, int stdoutFd);
    ~Cmd() override;

    QString readline() override;
    int finish() override;
    void stop() override;
    std::optional<qint64> writtenBytes() const override;
    std::optional<qint64> doneEntries() const override;
    // The program names each entry it has done on a line of its own: those
    // lines are counted as doneEntries, not read; its errors (lines that
    // begin with its name) are. Before the first readline.
    void countNotes();

private:
    std::unique_ptr<ChildProcess> process_;
    QByteArray program_;
    bool countingNotes_ = false;
};

} // namespace vfs_fs
