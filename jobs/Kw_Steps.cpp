/*
 * Runs a list of steps as one job whose output is pulled line by line. readline() hands out queued
 * lines first, then those of the running command, and otherwise calls advance(), which performs
 * built-in steps or starts the next command. The first failure sets the status, and advance() then
 * takes no further step. The stage folder made by one step is filled and emptied by later ones and
 * removed at the end. stop() and writtenBytes() may come from other threads, so a mutex guards the
 * running command, the stop flag and the byte counts.
 */
#include "jobs/Kw_Steps.h"

#include "vfs/vfs_cmd.h"
#include "vfs/vfs_fs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef Q_OS_WIN
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;
using Kw_Plans::Step;

namespace Kw_Steps {

namespace {

QString shown(const QByteArray &path)
{
    return fsDisplayName(path);
}

QString commandLine(const QList<QByteArray> &words)
{
    QStringList out;
    for (const QByteArray &w : words)
        out << shown(w);
    return out.join(u' ');
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

#ifndef Q_OS_WIN
// Any nonzero return ends the nftw() walk, so the first entry that cannot be removed makes the
// whole removal fail.
int removeOne(const char *path, const struct stat *, int type, struct FTW *)
{
    // Every entry is removed as itself: links are not followed and other
    // file systems mounted below are not entered (FTW_PHYS, FTW_MOUNT).
    return (type == FTW_DP ? ::rmdir(path) : ::unlink(path)) == 0 ? 0 : -1;
}
#endif

bool removeTree(const QByteArray &path)
{
#ifndef Q_OS_WIN
    // FTW_DEPTH reports a folder after its contents, so rmdir() finds it empty; 16 limits the
    // folders held open at once.
    return ::nftw(path.constData(), removeOne, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0;
#else
    return QDir(QString::fromUtf8(path)).removeRecursively();
#endif
}

// A new folder that only this user can enter, inside `folder`.
std::optional<QByteArray> makeStage(const QByteArray &folder)
{
#ifndef Q_OS_WIN
    // mkdtemp() writes the chosen name over the X's in this buffer, which is why the pattern
    // itself is returned.
    QByteArray pattern = path_join(folder, ".ow-stage-XXXXXX");
    if (!::mkdtemp(pattern.data()))
        return std::nullopt;
    return pattern;
#else
    QTemporaryDir dir(QString::fromUtf8(path_join(folder, ".ow-stage-XXXXXX")));
    if (!dir.isValid())
        return std::nullopt;
    // Otherwise the folder would be deleted again as soon as this local object goes out of scope.
    dir.setAutoRemove(false);
    return dir.path().toUtf8();
#endif
}

std::optional<struct stat> lstatOf(const QByteArray &path)
{
    return statFile(path).st;
}

// The entry names in a folder, "." and ".." left out.
QList<QByteArray> namesIn(const QByteArray &folder)
{
    QList<QByteArray> names;
#ifndef Q_OS_WIN
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *ent = ::readdir(dir)) {
            const QByteArray n(ent->d_name);
            if (n != "." && n != "..")
                names << n;
        }
        ::closedir(dir);
    }
#else
    for (const QString &n : QDir(QString::fromUtf8(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
                                                                      | QDir::Hidden | QDir::System))
        names << n.toUtf8();
#endif
    // readdir() gives no fixed order; sorting makes entries move, and messages appear, in the same
    // order each time.
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef Q_OS_WIN
// "\040" and the like in the mount table stand for blanks, tabs, new lines
// and backslashes in a mount point.
QByteArray unescapeMountPoint(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // For "\040" the three digits are read as octal, giving 32, a blank. Skipping 3 here plus
        // the loop's own step passes all four characters. A backslash with fewer than three
        // characters after it is copied as it is.
        if (field[i] == '\\' && i + 3 < field.size() && std::isdigit(uchar(field[i + 1]))) {
            out += char(field.mid(i + 1, 3).toInt(nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}
#endif

// The mount points of this process's view of the system.
QList<QByteArray> mountPoints()
{
    QList<QByteArray> points;
#ifndef Q_OS_WIN
    QFile table(u"/proc/self/mountinfo"_s);
    if (!table.open(QIODevice::ReadOnly))
        return points;
    // Read in one go: the file is generated and small, and line reads of a
    // proc file can tear.
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The fifth field is the mount point; the check also drops the empty piece after the last
        // new line.
        if (fields.size() > 4)
            points << unescapeMountPoint(fields[4]);
    }
#endif
    return points;
}

// The first mount point at or below `path` (a folder, not followed when it
// is a link), if any.
std::optional<QByteArray> mountBelow(const QByteArray &path, const QList<QByteArray> &points)
{
#ifndef Q_OS_WIN
    const auto st = statFile(path).st;
    if (!st || !S_ISDIR(st->st_mode))
        return std::nullopt;
    // The mount table holds resolved paths, so links in the given path must be resolved before
    // comparing. The buffer comes from malloc() and is released with free().
    char *real = ::realpath(path.constData(), nullptr);
    if (!real)
        return std::nullopt;
    const QByteArray canonical(real);
    std::free(real);
    // The character after the prefix must be a slash: "/a/b" matches "/a/b" and "/a/b/c" but not
    // "/a/bc". The root already ends in its slash, so every longer point lies below it.
    for (const QByteArray &point : points)
        if (point == canonical || (point.startsWith(canonical) && point.size() > canonical.size()
                                   && (canonical == "/" || point[canonical.size()] == '/')))
            return point;
#else
    Q_UNUSED(path);
    Q_UNUSED(points);
#endif
    return std::nullopt;
}

} // namespace

bool renameNoReplace(const QByteArray &from, const QByteArray &to)
{
#ifndef Q_OS_WIN
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // Only these two errors mean that the flag is not supported; any other, EEXIST included, is
    // the real answer and stays in errno for the caller.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace rename: a hard link fails on an
    // existing name for files; folders are checked just before.
    struct stat st {};
    if (::lstat(from.constData(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        // The entry has both names for a moment; the old one is removed only after the new one
        // exists.
        if (::link(from.constData(), to.constData()) != 0)
            return false;
        ::unlink(from.constData());
        return true;
    }
    if (::lstat(to.constData(), &st) == 0) {
        // Set by hand because lstat() succeeded, and callers tell a taken name from other failures
        // by this value.
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
#else
    return QFile::rename(QString::fromUtf8(from), QString::fromUtf8(to));
#endif
}

StepsCmd::StepsCmd(std::vector<Step> steps)
    : Kw_Job::Cmd(Kw_Job::Args{})
    , steps_(std::move(steps))
{
}

StepsCmd::~StepsCmd()
{
    removeStage();
}

void StepsCmd::say(const QString &line)
{
    // The added new line keeps an empty message from looking like the empty string with which
    // readline() reports the end.
    lines_.push_back(line.endsWith(u'\n') ? line : line + u'\n');
}

void StepsCmd::fail(const QString &message)
{
    if (!message.isEmpty())
        say(message);
    // An empty message records the failure without a line of its own, as endCommand() does for a
    // command's nonzero status.
    if (status_ == 0)
        status_ = 1;
}

// With a stage at "/d/s", the bare token becomes "/d/s" and the token followed by "/x" becomes
// "/d/s/x". A word that merely begins with the token, without the slash, is left unchanged.
QByteArray StepsCmd::resolve(const QByteArray &word) const
{
    if (word == Kw_Plans::stageToken)
        return stage_;
    if (word.startsWith(QByteArray(Kw_Plans::stageToken + '/')))
        return path_join(stage_, word.mid(Kw_Plans::stageToken.size() + 1));
    return word;
}

QString StepsCmd::readline()
{
    for (;;) {
        if (!lines_.empty()) {
            QString line = lines_.front();
            lines_.pop_front();
            return line;
        }
        if (running_) {
            // Read without the lock: running_ is replaced only by startCommand() and endCommand(),
            // which run within this same call chain. Holding the mutex here would make stop() wait
            // for the command's next line.
            const QString line = running_->readline();
            if (!line.isEmpty())
                return line;
            endCommand();
            continue;
        }
        if (!advance())
            return QString();
    }
}

int StepsCmd::finish()
{
    removeStage();
    return status_;
}

void StepsCmd::stop()
{
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (running_)
        running_->stop();
}

std::optional<qint64> StepsCmd::writtenBytes() const
{
    std::lock_guard lock(mutex_);
    if (writtenUnknown_)
        return std::nullopt;
    if (!running_)
        return written_;
    const std::optional<qint64> now = running_->writtenBytes();
    if (!now)
        return std::nullopt;
    // With 100 bytes from ended commands and 50 from the running one this gives 150; one unknown
    // count makes the whole sum unknown.
    return written_ + *now;
}

void StepsCmd::startCommand(const Kw_Plans::Command &command)
{
    // stillFree() returns an empty command when every source was skipped; the step then passes
    // without running anything.
    if (command.words.isEmpty())
        return;
    Kw_Job::Args args;
    for (const QByteArray &w : command.words)
        args.words << resolve(w);
    args.workdir = resolve(command.workdir);
    say(u"$ "_s + commandLine(args.words));
    auto cmd = std::make_unique<vfs_fs::Cmd>(args);
    if (!cmd->error.isNull()) {
        fail(cmd->error);
        return;
    }
    std::lock_guard lock(mutex_);
    running_ = std::move(cmd);
    // A stop that arrived after advance() looked at the flag, but before the command was stored
    // here, is passed on now.
    if (stopped_)
        running_->stop();
}

Kw_Plans::Command StepsCmd::stillFree(const Step &step)
{
    Kw_Plans::Command command = step.command;
    // A step without sources has no names to check, so its command runs as planned.
    if (step.sources.isEmpty())
        return command;
    bool any = false;
    for (const QByteArray &source : step.sources) {
        // "/a/b.txt" gives "b.txt"; without a slash, lastIndexOf() is -1 and the whole word is
        // kept.
        const QByteArray name = source.mid(source.lastIndexOf('/') + 1);
        // An entry that appeared under that name after the question was
        // asked is not the user's to replace.
        if (lstatOf(path_join(step.path, name)))
            say(u"Skipped %1: %2 appeared in %3 in the meantime."_s.arg(shown(source), shown(name), shown(step.path)));
        else
            command.words << source, any = true;
    }
    return any ? command : Kw_Plans::Command{};
}

void StepsCmd::endCommand()
{
    // Called outside the lock so that stop() and writtenBytes() are not held up by it.
    const int status = running_->finish();
    {
        // The count is added and the command dropped under one lock, so writtenBytes() never
        // counts it twice or misses it.
        std::lock_guard lock(mutex_);
        // The ended command's last count stays in the job's.
        const std::optional<qint64> wrote = running_->writtenBytes();
        written_ += wrote.value_or(0);
        writtenUnknown_ = writtenUnknown_ || !wrote;
        running_.reset();
    }
    if (status != 0)
        fail(QString());
}

bool StepsCmd::advance()
{
    for (;;) {
        bool stopped;
        {
            std::lock_guard lock(mutex_);
            stopped = stopped_;
        }
        if (stopped && status_ == 0)
            fail(u"Stopped."_s);
        // Also reached after a failure, so the remaining steps are skipped and the stage is
        // removed once.
        if (ended_ || status_ != 0 || next_ >= steps_.size()) {
            if (!ended_) {
                ended_ = true;
                removeStage();
            }
            // Lines queued just now, such as the stop message or a failed stage removal, are still
            // delivered before the job reports its end.
            return !lines_.empty();
        }
        const Step &step = steps_[next_++];
        if (step.kind == Step::Run) {
            startCommand(stillFree(step));
            // True even if nothing was started: readline() then finds no line and no command and
            // calls advance() again.
            return true;
        }
        runBuiltIn(step);
        if (!lines_.empty())
            return true;
    }
}

bool StepsCmd::runBuiltIn(const Step &step)
{
    switch (step.kind) {
    case Step::Run:
        break;
    case Step::Say:
        say(step.text);
        break;
    case Step::Refuse:
        fail(step.text);
        break;
    case Step::RequireFile: {
        const auto st = lstatOf(step.path);
        if (!st || !S_ISREG(st->st_mode))
            fail(u"%1 is not a regular file; nothing is done."_s.arg(shown(step.path)));
        break;
    }
    case Step::RemoveLink: {
        const auto st = lstatOf(step.path);
        if (Kw_Plans::isSymlink(st)) {
            if (::unlink(step.path.constData()) != 0)
                fail(u"Cannot remove the link %1: %2"_s.arg(shown(step.path), systemError(errno)));
            else
                say(u"Removed the link %1 to put the new entry in its place."_s.arg(shown(step.path)));
        }
        break;
    }
    case Step::Stage: {
        // The stage is made inside the step's own folder, so moving entries from it can be a plain
        // rename within one file system.
        const auto made = makeStage(step.path);
        if (!made)
            fail(u"Cannot make a temporary folder in %1: %2"_s.arg(shown(step.path), systemError(errno)));
        else
            stage_ = *made;
        break;
    }
    case Step::Place:
        place(step);
        break;
    case Step::NoMounts: {
        // The table is read once for all sources, and a single mount found is enough to fail the
        // step before a later one deletes anything.
        const QList<QByteArray> points = mountPoints();
        for (const QByteArray &source : step.sources) {
            if (const auto point = mountBelow(source, points)) {
                fail(u"%1 holds the mounted file system %2; nothing is deleted."_s.arg(shown(source), shown(*point)));
                break;
            }
        }
        break;
    }
    case Step::Publish: {
        // For "/x/out.zip" the finished entry is expected in the stage as "out.zip". A replacing
        // step renames straight over the old entry, so the name refers to either the old or the
        // new one throughout.
        const QByteArray from = resolve(Kw_Plans::stageToken + '/' + step.path.mid(step.path.lastIndexOf('/') + 1));
        const bool ok = step.replace ? ::rename(from.constData(), step.path.constData()) == 0
                                     : renameNoReplace(from, step.path);
        if (!ok)
            fail(errno == EEXIST ? u"%1 already exists; it is left as it was."_s.arg(shown(step.path))
                                 : u"Cannot put %1 in place: %2"_s.arg(shown(step.path), systemError(errno)));
        break;
    }
    }
    return status_ == 0;
}

// Entries skipped here, or left over after a failure, stay in the stage and go when it is removed.
void StepsCmd::place(const Step &step)
{
    const QByteArray &into = step.path;
    for (const QByteArray &name : namesIn(stage_)) {
        const QByteArray from = path_join(stage_, name);
        const QByteArray to = path_join(into, name);
        if (renameNoReplace(from, to))
            continue;
        if (errno != EEXIST) {
            fail(u"Cannot move %1 into %2: %3"_s.arg(shown(name), shown(into), systemError(errno)));
            return;
        }
        if (step.conflict != Kw_Plans::Conflict::KeepBoth) {
            say(u"Skipped %1: it already exists in %2."_s.arg(shown(name), shown(into)));
            continue;
        }
        const auto st = lstatOf(from);
        const QByteArray free = Kw_Plans::freeName(name, st && S_ISDIR(st->st_mode),
                                                   [&into](const QByteArray &n) { return lstatOf(path_join(into, n)).has_value(); });
        // Still refuses to replace, so a name taken since freeName() looked makes the step fail
        // rather than overwrite.
        if (!renameNoReplace(from, path_join(into, free))) {
            fail(u"Cannot move %1 into %2: %3"_s.arg(shown(name), shown(into), systemError(errno)));
            return;
        }
        say(u"Kept both: %1 is unpacked as %2."_s.arg(shown(name), shown(free)));
    }
}

void StepsCmd::removeStage()
{
    if (stage_.isEmpty())
        return;
    if (!removeTree(stage_))
        say(u"Cannot remove the temporary folder %1: %2"_s.arg(shown(stage_), systemError(errno)));
    // Cleared even if the removal failed, so the later calls from finish() and the destructor do
    // nothing and the failure is told once.
    stage_.clear();
}

Kw_Job::Executer executer(std::vector<Step> steps)
{
    // Each call copies the steps, so every job built by this executer starts from the full list.
    return [steps = std::move(steps)](const Kw_Job::Args &) -> std::unique_ptr<Kw_Job::Cmd> {
        return std::make_unique<StepsCmd>(steps);
    };
}

} // namespace Kw_Steps
