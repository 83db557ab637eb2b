/*
 * Turns a list of steps into one stream of output lines and one exit status. Reading drives
 * everything: readline() hands out queued lines, then those of the running command, and when both
 * run dry advance() carries out steps until there is something to read again. Steps that copy or
 * move entries insert follow-up steps right behind themselves, so the list grows while it is
 * worked through. Nearly every change to the destination goes through placeEntry(), which decides
 * and then renames. The mutex covers what stop() and the two counters touch from other threads;
 * the rest belongs to the thread that reads.
 */
#include "jobs/Kw_Steps.h"

#include "jobs/Kw_Stages.h"
#include "vfs/vfs_cmd.h"
#include "vfs/vfs_fs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef Q_OS_WIN
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;
using Kw_Plans::Conflict;
using Kw_Plans::Decision;
using Kw_Plans::Step;
using Kw_Plans::Verb;

namespace Kw_Steps {

namespace {

// Empty until setQuestion() fills it; ask() answers Skip for as long as it is.
Question g_question;

QString shown(const QByteArray &path)
{
    return fsDisplayName(path);
}

// Words are joined with plain spaces and not quoted, so a name with a space in it reads like two
// words: the result is for showing, not for running.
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

std::optional<struct stat> lstatOf(const QByteArray &path)
{
    return statFile(path).st;
}

// "/d/a" gives "a". Without a slash lastIndexOf() is -1 and the whole path comes back; a path that
// ends in a slash gives an empty name.
QByteArray lastName(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// The entry names in a folder, "." and ".." left out.
QList<QByteArray> namesIn(const QByteArray &folder)
{
    QList<QByteArray> names;
#ifndef Q_OS_WIN
    // A folder that cannot be opened yields an empty list, just like an empty one; in mergeInto()
    // the rmdir afterwards fails if it did hold something.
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
    // readdir() promises no order; sorting makes the order of placing, and so of the messages, the
    // same on every run.
    std::sort(names.begin(), names.end());
    return names;
}

// Puts `from` in the place of the file or link `to` in one step, so that
// `to` names either the old entry or the new one, never nothing.
bool replaceByRename(const QByteArray &from, const QByteArray &to)
{
#ifndef Q_OS_WIN
    const auto src = lstatOf(from);
    const auto dst = lstatOf(to);
    if (src && S_ISDIR(src->st_mode) && dst && !S_ISDIR(dst->st_mode)) {
        // A folder cannot be renamed over a link: the two are exchanged,
        // and the old link, now where the folder was, removed.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
            // Left for the stage's removal when it cannot go now.
            ::unlink(from.constData());
            return true;
        }
        // These two errors mean that the exchange is not supported here, and only they lead to the
        // fallback: remove the link, then rename. A link that is already gone (ENOENT) is fine,
        // and the no-replace rename spares whatever took the name in between.
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        if (::unlink(to.constData()) != 0 && errno != ENOENT)
            return false;
        return renameNoReplace(from, to);
    }
    // For all other pairs rename() itself swaps the entry in one step. It refuses to put a file
    // over a folder, or a folder over one that is not empty, and leaves the reason in errno.
    return ::rename(from.constData(), to.constData()) == 0;
#else
    // Not in one step here: the old entry steps aside under a hidden name
    // beside itself and comes back should the new one not go in.
    const QString source = QString::fromUtf8(from);
    const QString target = QString::fromUtf8(to);
    // The index just past the last slash: for "/d/a.txt" it is 3, so the old entry waits as
    // "/d/.ow-replaced-a.txt", in the same folder.
    const qsizetype cut = to.lastIndexOf('/') + 1;
    const QString aside = QString::fromUtf8(to.left(cut) + ".ow-replaced-" + to.mid(cut));
    if (!QFile::rename(target, aside))
        return false;
    if (QFile::rename(source, target)) {
        QFile::remove(aside);
        return true;
    }
    // The caller gets false with the old entry back under its own name.
    QFile::rename(aside, target);
    return false;
#endif
}

// A folder that a copy or an archive made read-only (cp and tar keep the
// modes they find) can leave the stage only while its owner may write it,
// since the rename rewrites its "..", and can be emptied only so. The bits
// are added to the folder's mode; answers the mode it had, or -1 when it
// was left as it was.
int letOwnerIn(const QByteArray &path, unsigned bits)
{
#ifndef Q_OS_WIN
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & bits) == bits
        || st.st_uid != ::geteuid())
        return -1;
    // The mask drops the file type and keeps the permission, set-id and sticky bits. A folder of
    // mode 0555 asked for S_IWUSR (0200) becomes 0755, and 0555 is answered for giveModeBack().
    if (::chmod(path.constData(), (st.st_mode & 07777) | bits) != 0)
        return -1;
    return int(st.st_mode & 07777);
#else
    Q_UNUSED(path);
    Q_UNUSED(bits);
    return -1;
#endif
}

// Gives the folder at `path` its mode back, errno kept.
void giveModeBack(const QByteArray &path, int mode)
{
#ifndef Q_OS_WIN
    // -1 is letOwnerIn()'s word for "nothing was changed", so there is nothing to undo.
    if (mode < 0)
        return;
    // placeEntry() calls this between the rename and its look at errno; a failing chmod here would
    // otherwise hide why the rename failed.
    const int error = errno;
    ::chmod(path.constData(), mode_t(mode));
    errno = error;
#else
    Q_UNUSED(path);
    Q_UNUSED(mode);
#endif
}

#ifndef Q_OS_WIN
// O_EXCL makes the open fail on any existing name, a dangling link included, so output never lands
// in a file that was there before. The umask cuts 0666 down as usual, and O_CLOEXEC keeps the
// descriptor from leaking into programs started meanwhile.
int openOutputFile(const QByteArray &path)
{
    return ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
}
#endif

} // namespace

void setQuestion(Question question)
{
    g_question = std::move(question);
}

bool renameNoReplace(const QByteArray &from, const QByteArray &to)
{
#ifndef Q_OS_WIN
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // Other errors go straight to the caller, errno untouched: placeEntry() tries again on EEXIST
    // and ENOTEMPTY and treats EXDEV as a case of its own.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace rename: a hard link fails on an
    // existing name for files; folders are checked just before.
    struct stat st {};
    // The entry has both names for a moment and is never without one. When this lstat fails,
    // control falls through and the rename at the end reports the error.
    if (::lstat(from.constData(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        if (::link(from.constData(), to.constData()) != 0)
            return false;
        ::unlink(from.constData());
        return true;
    }
    if (::lstat(to.constData(), &st) == 0) {
        // The lstat succeeded and so set no error; callers tell a taken name from other failures
        // by this value.
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
#else
    // QFile::rename() does not overwrite an existing file, so the rule holds here too.
    return QFile::rename(QString::fromUtf8(from), QString::fromUtf8(to));
#endif
}

// The base class gets empty arguments because each Run step carries its own command.
StepsCmd::StepsCmd(std::vector<Step> steps)
    : Kw_Job::Cmd(Kw_Job::Args{})
    , steps_(std::move(steps))
{
}

StepsCmd::~StepsCmd()
{
    {
        // Whoever still waits for the command lets it go first.
        std::lock_guard lock(mutex_);
        // Done under the lock because stop() and the counters may be using the pointer from
        // another thread.
        running_.reset();
    }
    // Covers a job dropped before its end. After finish() or a normal end stage_ is empty and this
    // does nothing.
    removeStage();
}

void StepsCmd::say(const QString &line)
{
    // An empty string from readline() means the end of the job, so a queued line must never be
    // empty: even an empty text becomes a lone line break.
    lines_.push_back(line.endsWith(u'\n') ? line : line + u'\n');
}

void StepsCmd::fail(const QString &message)
{
    // Callers pass an empty message when the reason has already been shown, by the tool itself or
    // by earlier lines.
    if (!message.isEmpty())
        say(message);
    // A nonzero status is what makes advance() skip all the steps that are left.
    if (status_ == 0)
        status_ = 1;
}

void StepsCmd::failEntry(const QString &message)
{
    if (!message.isEmpty())
        say(message);
    // status_ is left alone on purpose, so that advance() goes on with the next entry; finish()
    // turns this flag into a failure.
    entryFailed_ = true;
}

// Takes the mutex, which is not recursive: never call this with mutex_ held.
bool StepsCmd::stopped() const
{
    std::lock_guard lock(mutex_);
    return stopped_;
}

QByteArray StepsCmd::resolve(const QByteArray &word) const
{
    // Only a whole word, or a word that begins with the token and a slash, is translated; a token
    // further inside a word stays as it is. The stage has to be made before such a word is
    // resolved, since stage_ is empty until then.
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
            // Read without the lock, as waiting for output may take long and stop() needs the lock
            // to end the command. That works because only the reading thread sets or clears
            // running_ while the job runs.
            const QString line = running_->readline();
            if (!line.isEmpty())
                return line;
            // An empty line means that the command has no more output. Its status is collected
            // here, which may queue lines, so the loop starts over.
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
    // Entries that failed did not stop the job, but it must not be reported as a success either.
    if (status_ == 0 && entryFailed_)
        status_ = 1;
    return status_;
}

void StepsCmd::stop()
{
    std::lock_guard lock(mutex_);
    // Set even when no command runs: advance(), transfer(), place() and placeEntry() look at it
    // between their pieces of work.
    stopped_ = true;
    if (running_)
        running_->stop();
    if (waiting_) {
        // Locked after mutex_, and nowhere are the two taken the other way round; keep that order,
        // or stop() and the job can block each other for good.
        std::lock_guard wait(waiting_->mutex);
        waiting_->stopped = true;
        waiting_->cv.notify_all();
    }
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
    // Ended commands plus the running one: 300 bytes from those that ended and 50 so far give 350.
    return written_ + *now;
}

std::optional<qint64> StepsCmd::doneEntries() const
{
    std::lock_guard lock(mutex_);
    const std::optional<qint64> now = running_ ? running_->doneEntries() : std::nullopt;
    // No number at all differs from zero: it tells that no command has named an entry yet.
    if (!done_ && !now)
        return std::nullopt;
    return done_.value_or(0) + now.value_or(0);
}

void StepsCmd::startCommand(const Kw_Plans::Command &command, int warningStatus)
{
    if (command.words.isEmpty())
        return;
    Kw_Job::Args args;
    for (const QByteArray &w : command.words)
        args.words << resolve(w);
    args.workdir = resolve(command.workdir);
    int outFd = -1;
    if (!command.stdoutTo.isEmpty()) {
        const QByteArray to = resolve(command.stdoutTo);
        say(u"$ "_s + commandLine(args.words) + u" > "_s + shown(to));
#ifndef Q_OS_WIN
        outFd = openOutputFile(to);
#endif
        if (outFd < 0) {
            fail(u"Cannot write %1: %2"_s.arg(shown(to), systemError(errno)));
            return;
        }
    } else {
        say(u"$ "_s + commandLine(args.words));
    }
    auto cmd = std::make_unique<vfs_fs::Cmd>(args, outFd);
#ifndef Q_OS_WIN
    // The child has its own copy of the file.
    if (outFd >= 0)
        ::close(outFd);
#endif
    // The error string is null on success; otherwise the command is dropped here and never becomes
    // running_.
    if (!cmd->error.isNull()) {
        fail(cmd->error);
        return;
    }
    warningStatus_ = warningStatus;
    if (command.namesEach)
        cmd->countNotes();
    std::lock_guard lock(mutex_);
    running_ = std::move(cmd);
    // A stop() that came while the command was being made found no running_ to end. Checking under
    // the same lock that publishes the command closes that gap.
    if (stopped_)
        running_->stop();
}

void StepsCmd::endCommand()
{
    // Called outside the lock, so that stop() and the counters are not held up while the command
    // finishes.
    const int status = running_->finish();
    {
        // The counts are taken over and the command dropped within one lock, so a counter read
        // from another thread sees its share exactly once.
        std::lock_guard lock(mutex_);
        // The ended command's last count stays in the job's.
        const std::optional<qint64> wrote = running_->writtenBytes();
        written_ += wrote.value_or(0);
        writtenUnknown_ = writtenUnknown_ || !wrote;
        if (const std::optional<qint64> named = running_->doneEntries())
            done_ = done_.value_or(0) + *named;
        running_.reset();
    }
    // A warningStatus_ of 0 means that no status is a mere warning. With 1, a tool ending with 1
    // lets the next step run, while 2 fails the job.
    if (status != 0 && status == warningStatus_)
        say(u"The tool ended with status %1, a warning: what it said above is all that went wrong."_s.arg(status));
    else if (status != 0)
        fail(QString());
    warningStatus_ = 0;
}

bool StepsCmd::advance()
{
    for (;;) {
        // A job that has already failed keeps its own message and is not reported as stopped as
        // well.
        if (stopped() && status_ == 0)
            fail(u"Stopped."_s);
        if (ended_ || status_ != 0 || next_ >= steps_.size()) {
            if (!ended_) {
                ended_ = true;
                // Removed as soon as the job ends, not first in finish(), so that a failure to
                // remove it can still be read as a line of output.
                removeStage();
            }
            // Lines queued by the last step or by the removal are still to be read; false only
            // comes once they are gone.
            return !lines_.empty();
        }
        // A copy: built-in steps may add steps after themselves.
        const Step step = steps_[next_++];
        if (step.kind == Step::Run) {
            startCommand(step.command, step.warningStatus);
            // True even when the command could not be started: readline() then finds the error
            // line, or comes back here and ends the job.
            return true;
        }
        runBuiltIn(step);
        if (!lines_.empty())
            return true;
    }
}

bool StepsCmd::ensureStage(const QByteArray &folder)
{
    // A job has one stage at most. Later calls keep the first, whatever folder they name;
    // transfer() relies on this when it asks again for each entry.
    if (!stage_.isEmpty())
        return true;
    const auto made = Kw_Stages::make(folder);
    if (!made) {
        fail(u"Cannot make a temporary folder in %1: %2"_s.arg(shown(folder), systemError(errno)));
        return false;
    }
    stage_ = *made;
    return true;
}

void StepsCmd::runBuiltIn(const Step &step)
{
    switch (step.kind) {
    // Never gets here from advance(), which starts commands itself.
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
    case Step::Stage:
        ensureStage(step.path);
        break;
    case Step::Place:
        // Without sources the step places everything in the stage, as after unpacking; with them
        // it was added by transfer() for a single copied entry.
        if (step.sources.isEmpty())
            place(step);
        else
            placeStaged(step);
        break;
    case Step::NoMounts:
        for (const QByteArray &source : step.sources) {
            if (const auto point = disk_.mountBelow(source, true)) {
                fail(u"%1 holds the mounted file system %2; nothing is deleted."_s.arg(shown(source), shown(*point)));
                break;
            }
        }
        break;
    case Step::Publish: {
        // The finished entry lies in the stage under its final name: for "/d/a.zip" the source is
        // "a.zip" in the stage.
        const QByteArray from = resolve(Kw_Plans::stageToken + '/' + lastName(step.path));
        const bool ok = step.replace ? replaceByRename(from, step.path) : renameNoReplace(from, step.path);
        if (!ok)
            fail(errno == EEXIST ? u"%1 already exists; it is left as it was."_s.arg(shown(step.path))
                                 : u"Cannot put %1 in place: %2"_s.arg(shown(step.path), systemError(errno)));
        break;
    }
    case Step::Check:
        check(step);
        break;
    case Step::Transfer:
        transfer(step);
        break;
    case Step::Verify:
        verify(step);
        break;
    }
}

void StepsCmd::check(const Step &step)
{
    // Before anything runs: each entry that cannot go in safely is named,
    // and then nothing is done at all.
    const Verb verb = step.moving ? Verb::Move : Verb::Copy;
    bool refused = false;
    for (const QByteArray &source : step.sources) {
        if (const auto why = Kw_Plans::refusal(disk_, source, step.path, step.conflict, verb)) {
            say(*why);
            refused = true;
        }
    }
    // The reasons are out already, one for each refused entry; the empty message just ends the job
    // before its next step.
    if (refused)
        fail(QString());
}

void StepsCmd::transfer(const Step &step)
{
    if (stopped())
        return;
    const QByteArray source = step.sources.value(0);
    const QByteArray name = lastName(source);
    const Verb verb = step.moving ? Verb::Move : Verb::Copy;
    // A first look, to spare a copy that would be skipped or refused anyway. placeEntry() decides
    // again at the moment of the rename, as the folder may have changed by then.
    const Decision d = Kw_Plans::decide(disk_, source, step.path, name, step.conflict, verb);
    if (d.kind == Decision::Skip) {
        say(d.text);
        return;
    }
    if (d.kind == Decision::Fail) {
        failEntry(d.text);
        return;
    }
    // Within one file system a move is a rename (a merge, renames of its
    // entries): nothing is copied, and everything about the entry stays.
    if (step.moving && (d.kind != Decision::Merge || disk_.sameMount(source, path_join(step.path, d.name)))) {
        // Any other outcome is final and already reported where needed. Only an entry on another
        // file system goes on to be copied below.
        if (placeEntry(source, step.path, name, step.conflict, verb) != Outcome::CrossDevice)
            return;
    }
    if (!ensureStage(step.path))
        return;
    // The copy is made complete in the stage, on the destination's file
    // system, before anything is put in place or removed.
    const QByteArray staged = path_join(stage_, name);
    // An earlier entry with the same last name may have been left here, for instance when it could
    // not be placed; the new copy must not mix with it.
    if (lstatOf(staged))
        Kw_Stages::removeTree(staged);
    Step copy;
    copy.kind = Step::Run;
    copy.command = step.command;
    // With -T, cp takes the last word as the new name itself and never as a folder to copy into.
    copy.command.words << "-T" << source << staged;
    Step put = step;
    put.kind = Step::Place;
    put.sources = {staged, source};
    // next_ already points behind this step, so both run before the next entry: [T1, T2] becomes
    // [T1, copy, put, T2]. If the copy fails, the job ends and the put is never reached.
    steps_.insert(steps_.begin() + qsizetype(next_), {copy, put});
}

void StepsCmd::placeStaged(const Step &step)
{
    // sources: the staged copy, then the entry it was copied from.
    const QByteArray staged = step.sources.value(0);
    const QByteArray source = step.sources.value(1);
    const QByteArray name = lastName(source);
    const Verb verb = step.moving ? Verb::Move : Verb::Copy;
    QByteArray placedAs;
    const Outcome o = placeEntry(staged, step.path, name, step.conflict, verb, &placedAs);
    if (o == Outcome::CrossDevice)
        failEntry(u"Cannot put %1 into %2: part of it lies on another file system."_s.arg(shown(name), shown(step.path)));
    // After a skip or a failure the source has to stay, since it may be the only complete one.
    if (o != Outcome::Placed || !step.moving)
        return;
    // Moved: the source goes only now that its copy is in place.
    Step removal;
    removal.kind = Step::Run;
    removal.command = {{"/bin/rm", "-rf", "--one-file-system", source}, step.command.workdir};
    Step gone;
    gone.kind = Step::Verify;
    gone.sources = {source};
    // The name that was really used, which the decision may have changed from that of the source.
    gone.made = {path_join(step.path, placedAs)};
    gone.text = u"%1 was copied to %2, but could not be removed from where it was."_s.arg(shown(source), shown(step.path));
    // The check follows the removal directly, so a source that remains is noticed before the next
    // entry starts.
    steps_.insert(steps_.begin() + qsizetype(next_), {removal, gone});
}

void StepsCmd::place(const Step &step)
{
    const QByteArray &into = step.path;
    const QList<QByteArray> names = namesIn(stage_);
    if (names.isEmpty()) {
        // Not a bare "OK": the tool ended well but made nothing.
        say(u"The archive holds nothing; nothing is unpacked."_s);
        return;
    }
    Conflict policy = step.conflict;
    if (policy == Conflict::Ask) {
        QList<QByteArray> taken;
        for (const QByteArray &name : names)
            if (lstatOf(path_join(into, name)))
                taken << name;
        // With no name in the way there is nothing to ask. The policy still matters if a name is
        // taken between this look and the rename.
        policy = Conflict::LeaveAlone;
        if (!taken.isEmpty()) {
            // Asked once for all the names together; the one answer then holds for every entry
            // below.
            const std::optional<Conflict> answer = ask(taken, names.size(), into);
            if (!answer) {
                fail(stopped() ? QString() : u"Cancelled: nothing is unpacked."_s);
                return;
            }
            policy = *answer;
        }
    }
    for (const QByteArray &name : names) {
        if (stopped())
            return;
        if (placeEntry(path_join(stage_, name), into, name, policy, Verb::Unpack) == Outcome::CrossDevice)
            failEntry(u"Cannot put %1 into %2: part of it lies on another file system."_s.arg(shown(name), shown(into)));
    }
}

StepsCmd::Outcome StepsCmd::placeEntry(const QByteArray &from, const QByteArray &folder, const QByteArray &name,
                                       Conflict policy, Verb verb, QByteArray *placedAs)
{
    // Another job or program may take a name between the decision and the
    // rename: the rename never replaces what was not decided, and the
    // decision is made again.
    const bool staged = inStage(from);
    // Each round decides afresh from what is on the disk now. The limit keeps a name that is taken
    // again and again from holding the job forever.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (stopped())
            return Outcome::Failed;
        const Decision d = Kw_Plans::decide(disk_, from, folder, name, policy, verb);
        const QByteArray to = path_join(folder, d.name);
        switch (d.kind) {
        case Decision::Skip:
            say(d.text);
            return Outcome::Skipped;
        case Decision::Fail:
            failEntry(d.text);
            return Outcome::Failed;
        case Decision::Put: {
            // Only staged folders get their mode changed; a folder moved straight from the user's
            // own place is not touched.
            const int mode = staged ? letOwnerIn(from, S_IWUSR) : -1;
            const bool put = renameNoReplace(from, to);
            // The folder is at its new path if the rename worked and at the old one if not; either
            // way it gets back the mode it came with.
            giveModeBack(put ? to : from, mode);
            if (!put) {
                // The name was taken after the decision: continue goes to the next attempt, which
                // may well decide differently.
                if (errno == EEXIST || errno == ENOTEMPTY)
                    continue;
                // Not reported here, because transfer() answers it by copying, while the other
                // callers name the entry as failed.
                if (errno == EXDEV)
                    return Outcome::CrossDevice;
                failEntry(u"Cannot put %1 into %2: %3"_s.arg(shown(name), shown(folder), systemError(errno)));
                return Outcome::Failed;
            }
            if (!d.text.isEmpty())
                say(d.text);
            break;
        }
        case Decision::Replace: {
            const int mode = staged ? letOwnerIn(from, S_IWUSR) : -1;
            const bool replaced = replaceByRename(from, to);
            giveModeBack(replaced ? to : from, mode);
            if (!replaced) {
                if (errno == EXDEV)
                    return Outcome::CrossDevice;
                failEntry(u"Cannot replace %1 in %2: %3"_s.arg(shown(name), shown(folder), systemError(errno)));
                return Outcome::Failed;
            }
            break;
        }
        case Decision::Merge:
            if (!mergeInto(from, to, verb))
                return Outcome::Failed;
            break;
        }
        // Made, and where it was meant to be.
        if (!lstatOf(to)) {
            failEntry(u"%1 is not in %2 after it was put there."_s.arg(shown(d.name), shown(folder)));
            return Outcome::Failed;
        }
        if (placedAs)
            *placedAs = d.name;
        return Outcome::Placed;
    }
    failEntry(u"Cannot put %1 into %2: its name keeps being taken."_s.arg(shown(name), shown(folder)));
    return Outcome::Failed;
}

bool StepsCmd::inStage(const QByteArray &path) const
{
    // The slash is part of the comparison, so neither the stage itself nor a neighbour whose name
    // merely begins the same way counts as inside.
    return !stage_.isEmpty() && path.startsWith(QByteArray(stage_ + '/'));
}

bool StepsCmd::mergeInto(const QByteArray &from, const QByteArray &to, Verb verb)
{
    // A staged folder is emptied and removed: it need not stay read-only.
    if (inStage(from))
        letOwnerIn(from, S_IRWXU);
    bool all = true;
    // The names are read in full before the first entry moves, so renaming out of the folder
    // cannot disturb the listing. Subfolders that meet a folder come back here through
    // placeEntry().
    for (const QByteArray &name : namesIn(from)) {
        const Outcome o = placeEntry(path_join(from, name), to, name, Conflict::Replace, verb);
        if (o == Outcome::CrossDevice)
            failEntry(u"Cannot put %1 into %2: it lies on another file system."_s.arg(shown(name), shown(to)));
        // A skipped entry counts against the merge as a failed one does: it still lies in `from`,
        // which therefore must not be removed.
        all = all && o == Outcome::Placed;
    }
    // Emptied: it has all gone in.
#ifndef Q_OS_WIN
    if (all && ::rmdir(from.constData()) != 0) {
        failEntry(u"Cannot remove %1 after its entries went into %2: %3"_s.arg(shown(from), shown(to), systemError(errno)));
        all = false;
    }
#else
    if (all)
        all = QDir().rmdir(QString::fromUtf8(from));
#endif
    return all;
}

void StepsCmd::verify(const Step &step)
{
    QStringList wrong;
    for (const QByteArray &path : step.made) {
        const auto st = lstatOf(path);
        // A madeType of 0 accepts any kind of entry; otherwise the type bits, cut out with S_IFMT,
        // have to match it exactly.
        if (!st || (step.madeType != 0 && (unsigned(st->st_mode) & S_IFMT) != step.madeType))
            wrong << u"%1 was not made."_s.arg(shown(path));
    }
    for (const QByteArray &path : step.sources)
        if (lstatOf(path))
            wrong << u"%1 is still there."_s.arg(shown(path));
    if (wrong.isEmpty())
        return;
    // Everything that is wrong is collected first and shown together, then the step's own text
    // ends the job.
    for (const QString &line : std::as_const(wrong))
        say(line);
    fail(step.text);
}

std::optional<Conflict> StepsCmd::ask(const QList<QByteArray> &taken, qsizetype total, const QByteArray &folder)
{
    QCoreApplication *app = QCoreApplication::instance();
    // Nobody can be asked, so the names in the way are skipped rather than replaced.
    if (!g_question || !app)
        return Conflict::Skip;
    auto waiting = std::make_shared<Waiting>();
    {
        // Looking at stopped_ and setting waiting_ happen under one lock: stop() either came
        // before and is seen here, or comes after and finds something to wake.
        std::lock_guard lock(mutex_);
        if (stopped_)
            return std::nullopt;
        waiting_ = waiting;
    }
    // Only the main thread shows dialogs; the job waits for the answer. The
    // answer lands in `waiting`, which outlives a job stopped meanwhile.
    QMetaObject::invokeMethod(
        app,
        [question = g_question, taken, total, folder, waiting]() {
            {
                std::lock_guard lock(waiting->mutex);
                if (waiting->stopped)
                    return;
            }
            // Called without holding the lock, so that stop() can get in and release the job while
            // the user is still thinking.
            const std::optional<Conflict> answer = question(taken, total, folder);
            std::lock_guard lock(waiting->mutex);
            waiting->answer = answer;
            waiting->done = true;
            waiting->cv.notify_all();
        },
        Qt::QueuedConnection);
    {
        std::unique_lock lock(waiting->mutex);
        waiting->cv.wait(lock, [&] { return waiting->done || waiting->stopped; });
    }
    std::lock_guard lock(mutex_);
    waiting_.reset();
    // None stands for both Cancel and a stopped job; place() tells them apart with stopped().
    return waiting->done ? waiting->answer : std::nullopt;
}

void StepsCmd::removeStage()
{
    if (stage_.isEmpty())
        return;
    if (!Kw_Stages::remove(stage_))
        say(u"Cannot remove the temporary folder %1: %2"_s.arg(shown(stage_), systemError(errno)));
    // Cleared even when the removal failed, so that later calls from finish() or the destructor do
    // not try and complain again.
    stage_.clear();
}

Kw_Job::Executer executer(std::vector<Step> steps)
{
    return [steps = std::move(steps)](const Kw_Job::Args &) -> std::unique_ptr<Kw_Job::Cmd> {
        // Each run gets its own copy of the steps, because a job inserts into its list; the
        // executer can thus be called again and starts from the original steps.
        return std::make_unique<StepsCmd>(steps);
    };
}

} // namespace Kw_Steps
