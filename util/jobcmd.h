#pragma once
// What the job worker runs: the contract between the job queue and whatever
// carries out a job (the command runner of the file-system nodes, tests'
// fakes). Kept apart from the queue so the runner needs nothing of it.

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Kw_Job {

// What a command needs to start: the program and its arguments as exact
// bytes (never split or expanded), and the folder to run it in (empty: the
// program's own current folder).
struct Args
{
    QList<QByteArray> words;
    QByteArray workdir;
};

// The contract between the job worker and whatever carries out a job. The
// worker reads `error` right after construction; when it is null it calls
// readline until that answers the empty text, then finish. stop may come
// from the main thread meanwhile. The base versions do nothing.
class Cmd
{
public:
    explicit Cmd(const Args &args);
    virtual ~Cmd();

    // The next line of output including its line end; empty at the end.
    virtual QString readline();
    // Waits for the end; the exit status, 0 for success.
    virtual int finish();
    // Ends the work early; safe while the worker waits in readline or finish.
    virtual void stop();
    // The bytes the work's programs have written so far, as the system
    // counts them (each program it ran, up to its end, and the one running);
    // none where that cannot be read. Safe from another thread meanwhile.
    virtual std::optional<qint64> writtenBytes() const;
    // The entries the work's tools have said they are done with (a delete
    // that names each entry it removes); none where they do not say. Safe
    // from another thread meanwhile.
    virtual std::optional<qint64> doneEntries() const;

    // Null when the work started, else a message for the user.
    QString error;
};

using Executer = std::function<std::unique_ptr<Cmd>(const Args &)>;

} // namespace Kw_Job
