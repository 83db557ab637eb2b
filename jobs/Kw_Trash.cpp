/*
 * Turns the panels' selection into queued jobs that trash, restore or erase entries. The selection
 * functions gather paths or trashed items, ask their questions and hand queue() an executer;
 * calling that executer builds an EachCmd, whose readline() runs one step and answers its line of
 * output. The steps do the disk work through moveToTrash, restore and erase, or the platform's
 * recycle call, where an empty string means success. use() has to come first, since without a job
 * manager nothing is queued. Restoring looks at the places twice: once to know what to ask, and
 * again when the command is built.
 */
#include "jobs/Kw_Trash.h"

#include "jobs/Kw_Job.h"
#include "jobs/Kw_Steps.h"
#include "settings/Kw_Config.h"
#include "util/dialogs.h"
#include "util/platform.h"
#include "util/utils.h"
#include "vfs/vfs_asyncJobs.h"
#include "vfs/vfs_fs.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace Kw_Trash {

namespace {

// These three are plain variables without a lock; the steps that the jobs run read none of them.
bool g_forGood = false;
Kw_Job::JobManager *g_jobs = nullptr;
const Kw_Config::Config *g_config = nullptr;

QString shown(const QByteArray &path)
{
    return fsDisplayName(path);
}

#ifndef Q_OS_WIN
QString systemError(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}
#endif

// Works on the text alone: "/a/b" gives "/a", while "/a" and a path without a slash both give "/",
// so a walk upwards ends at the root.
QByteArray parentOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// "/a/b" gives "b". A path that ends in a slash gives an empty name, which moveToTrash refuses.
QByteArray baseName(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// Whatever statFile gets no stat for counts as absent, so this only guides the choice of names.
// What keeps an entry from being overwritten is the exclusive open and renameNoReplace.
bool exists(const QByteArray &path)
{
    return statFile(path).st.has_value();
}

// The caller picks the answer that holds before use() has supplied the settings: asking for
// confirmation falls back to on, moving to the trash to off.
bool optionOn(std::atomic<int> Kw_Config::Config::*option, bool byDefault)
{
    if (!g_config)
        return byDefault;
    return (g_config->*option).load() != 0;
}

#ifndef Q_OS_WIN
// Recurses upwards until it meets a folder that exists, then makes the missing ones from the top
// down as the calls return. For "/a/b/c" with only "/a" there, "/a/b" is made first.
bool makeFolders(const QByteArray &path)
{
    if (exists(path))
        return true;
    if (path != "/" && !makeFolders(parentOf(path)))
        return false;
    // EEXIST counts as success because another process may make the folder between the look above
    // and this call. On failure errno is left for the caller's message.
    return ::mkdir(path.constData(), 0777) == 0 || errno == EEXIST;
}

// The callback of nftw in erase. FTW_DEPTH reports a folder as FTW_DP after its contents, when
// rmdir can succeed. A non-zero answer ends the walk and becomes nftw's own result, so the errno
// of the first failure reaches erase.
int removeOne(const char *path, const struct stat *, int flag, struct FTW *)
{
    const int rc = flag == FTW_DP ? ::rmdir(path) : ::unlink(path);
    return rc == 0 ? 0 : errno;
}
#endif

// A job that does one thing per entry, saying each in its output; a step
// that fails fails the job, and Stop leaves the entries not yet reached.
class EachCmd : public Kw_Job::Cmd
{
public:
    // Each step answers the line to show and whether it succeeded.
    explicit EachCmd(std::vector<std::function<std::pair<QString, bool>()>> steps)
        : Kw_Job::Cmd(Kw_Job::Args{})
        , work_(std::move(steps))
    {
    }

    // Runs the next step and answers its line. The line feed added to each line keeps even an
    // empty message from looking like the end, which is the empty string.
    QString readline() override
    {
        // Tested before the stop flag, so a Stop that arrives after the last step neither adds a
        // line nor fails the job.
        if (next_ >= work_.size())
            return {};
        if (stopped_) {
            // With 5 steps of which 2 have run, this reports 3 left. Moving next_ to the end makes
            // the following call answer the empty string.
            const qsizetype left = qsizetype(work_.size() - next_);
            next_ = work_.size();
            failed_ = true;
            return u"Stopped: %1 more left as they were.\n"_s.arg(left);
        }
        // next_ advances before the step runs, so a step is run once whatever its outcome, and a
        // failed one does not hold up those after it.
        auto [line, ok] = work_[next_++]();
        failed_ = failed_ || !ok;
        return line + u'\n';
    }

    // Runs whatever steps readline() has not been asked for yet, so the exit code covers the whole
    // list. After a stop the loop ends quickly, as the rest is skipped in one go.
    int finish() override
    {
        while (!readline().isEmpty()) {
        }
        return failed_ ? 1 : 0;
    }

    // Only sets a flag that readline() looks at between steps; a step under way runs to its end,
    // so no entry is abandoned halfway.
    void stop() override { stopped_ = true; }

private:
    std::vector<std::function<std::pair<QString, bool>()>> work_;
    size_t next_ = 0;
    bool failed_ = false;
    // Atomic because stop() may be called from another thread than the one reading lines.
    std::atomic<bool> stopped_{false};
};

Kw_Job::Executer eachExecuter(std::vector<std::function<std::pair<QString, bool>()>> work)
{
    // The steps are copied into each command instead of moved, so the executer keeps its list and
    // can be called again, with a fresh command starting at the first step.
    return [work = std::move(work)](const Kw_Job::Args &) -> std::unique_ptr<Kw_Job::Cmd> {
        return std::make_unique<EachCmd>(work);
    };
}

// The steps carry their own data, so the job needs no arguments; cmd is the text that describes
// it.
void queue(const Kw_Job::Executer &executer, const QString &cmd)
{
    if (g_jobs)
        g_jobs->addJob(executer, Kw_Job::Args{}, cmd);
}

QString joinedNames(const QList<QByteArray> &paths)
{
    QStringList names;
    for (const QByteArray &p : paths)
        names << shown(baseName(p));
    return names.join(u", "_s);
}

// The trashed entries among the panels' selection.
std::vector<vfs_trash::Item> selectedItems(Node &node)
{
    // Nodes of other kinds in the selection are passed over, so the result can be empty and
    // callers test for that.
    std::vector<vfs_trash::Item> items;
    for (const NodePtr &n : node.getSelectionAndDestination().first)
        if (const auto *e = dynamic_cast<const TrashEntry *>(n.get()))
            items.push_back(e->item);
    return items;
}

// Uses the last part of the original path, not the name in the trash, which may have been altered
// to a free one.
QString itemNames(const std::vector<vfs_trash::Item> &items)
{
    QList<QByteArray> paths;
    for (const vfs_trash::Item &i : items)
        paths << i.originalPath;
    return joinedNames(paths);
}

// Asks what to do when some of the entries' places are taken; Skip when
// none is (nothing to decide), none when the user cancels.
std::optional<Kw_Plans::Conflict> askRestoreConflict(const QList<QByteArray> &taken, qsizetype total)
{
    if (taken.isEmpty())
        return Kw_Plans::Conflict::Skip;
    // Keeps the dialog short: with 7 places taken, five are listed, followed by "... and 2 more".
    constexpr int shownNames = 5;
    QStringList names;
    for (qsizetype i = 0; i < taken.size() && i < shownNames; ++i)
        names << u"    "_s + shown(taken[i]);
    if (taken.size() > shownNames)
        names << u"    ... and %1 more"_s.arg(taken.size() - shownNames);
    // The wording depends on both counts: 1 of 1 speaks of "the entry", 1 of 4 gives "1 of the 4
    // entries", and 3 of 4 gives "3 of the 4 entries".
    const QString which = total == 1 ? u"The entry cannot go back to its place"_s
                          : taken.size() == 1
                              ? u"1 of the %1 entries cannot go back to its place"_s.arg(total)
                              : u"%1 of the %2 entries cannot go back to their places"_s.arg(taken.size()).arg(total);
    const QString text = u"%1: something of the same name is there now:\n%2\n\n"
                         u"Replace: what is there now is moved to the trash, the entry takes its place.\n"
                         u"Skip existing: those entries stay in the trash.\n"
                         u"Keep both: they are restored beside it under free names such as \"name (2).ext\"."_s
                             .arg(which, names.join(u'\n'));
    // The answer is the index of the button in the list given here, so the order of the labels and
    // of the cases must stay the same. Cancel, and any other index, gives no answer.
    switch (dialogs::choose(u"Restore"_s, text, {u"Replace"_s, u"Skip existing"_s, u"Keep both"_s, u"Cancel"_s})) {
    case 0: return Kw_Plans::Conflict::Replace;
    case 1: return Kw_Plans::Conflict::Skip;
    case 2: return Kw_Plans::Conflict::KeepBoth;
    default: return std::nullopt;
    }
}

// The places are looked at on a worker (a stalled mount must not hold the
// window), the question is asked here, and where each entry goes is decided
// when the job runs, against the disk as it is then.
void restoreSelection(Node &node)
{
    // The items are copied out of the nodes here, and both callbacks below hold their own copy, so
    // neither needs the panel's selection later.
    std::vector<vfs_trash::Item> items = selectedItems(node);
    if (items.empty() || !g_jobs)
        return;
    using Taken = QList<QByteArray>;
    vfs_asyncJobs::JobManager::instance().submit<Taken>(
        vfs_asyncJobs::Priority::Listing, g_jobs,
        [items](const vfs_asyncJobs::Ticket &) { return restoreConflicts(items, exists); },
        [items](Taken taken) {
            // When no place was taken, the answer is Skip without a question. Should a place be
            // filled before the job is planned, its entry then stays in the trash instead of
            // replacing something the user was not asked about.
            const std::optional<Kw_Plans::Conflict> answer = askRestoreConflict(taken, qsizetype(items.size()));
            if (!answer)
                return;
            queue(restoreExecuter(items, *answer), u"$ restore from the trash %1"_s.arg(itemNames(items)));
        });
}

void eraseSelection(Node &node)
{
    std::vector<vfs_trash::Item> items = selectedItems(node);
    if (items.empty())
        return;
    // Built before the items are moved into the executer, because both the question and the job's
    // description need the names.
    const QString names = itemNames(items);
    if (optionOn(&Kw_Config::Config::confirmDelete, true)
        && !dialogs::yesNo(u"Confirm"_s,
                             u"Are you sure you want to delete the following entries from the trash for good?\n%1"_s
                                 .arg(names)))
        return;
    queue(eraseExecuter(std::move(items)), u"$ delete from the trash %1"_s.arg(names));
}

} // namespace

void use(Kw_Job::JobManager *jobs, const Kw_Config::Config *config)
{
    g_jobs = jobs;
    g_config = config;
}

// False as well while no settings have been given.
bool enabled()
{
    return optionOn(&Kw_Config::Config::moveToTrash, false);
}

ForGood::ForGood()
    : was_(g_forGood)
{
    // The earlier value is kept in was_ and put back by the destructor, so with nested guards the
    // inner one does not end the effect of the outer one.
    g_forGood = true;
}

ForGood::~ForGood()
{
    g_forGood = was_;
}

bool forGood()
{
    return g_forGood;
}

void trashSelection(Node &node)
{
    QList<QByteArray> paths;
    // Stays unset when the parent of the first file system entry is not one itself; the whole
    // action is then dropped below.
    std::optional<QByteArray> folder;
    bool first = true;
    for (const NodePtr &n : node.getSelectionAndDestination().first) {
        const auto *fs = dynamic_cast<const Fs *>(n.get());
        if (!fs)
            continue;
        // As Delete: nothing when the first entry lies in no folder.
        if (first) {
            // Only the first entry names the folder shown in the question and the job's
            // description. The paths that are moved are complete ones and do not depend on it.
            if (const auto *p = dynamic_cast<const Fs *>(fs->parent.get()))
                folder = p->fspath();
            first = false;
        }
        paths << fs->fspath();
    }
    if (paths.isEmpty() || !folder)
        return;
    // On Windows the shell's recycle bin does the work and wants native paths; elsewhere the paths
    // stay the raw bytes of the file system, with no detour through QString.
    const bool windows = platform().isWindows();
    const QString names = joinedNames(paths);
    const QString where = windows ? u"the recycle bin"_s : u"the trash"_s;
    if (optionOn(&Kw_Config::Config::confirmDelete, true)
        && !dialogs::yesNo(u"Confirm"_s, u"Are you sure you want to move the following files in %1 to %2?\n%3"_s.arg(
                                               shown(*folder), where, names)))
        return;
    const QString cmd = u"$ in %1: move to %2 %3"_s.arg(shown(*folder), where, names);
    if (windows) {
        QStringList winPaths;
        for (const QByteArray &p : std::as_const(paths))
            winPaths << genericPathToWindows(QString::fromUtf8(p));
        queue(recycleExecuter(winPaths), cmd);
    } else {
        queue(trashExecuter(paths), cmd);
    }
}

void run(TrashOp op, Node &node)
{
    if (op == TrashOp::Restore)
        restoreSelection(node);
    else
        eraseSelection(node);
}

// ---------------------------------------------------------------- the operations

QString moveToTrash(const QByteArray &fspath, vfs_trash::Item *trashed)
{
#ifndef Q_OS_WIN
    // A path such as "/" or "/a/" leaves no name to file the entry under, and "." and ".." name a
    // folder only by its relation to another.
    const QByteArray base = baseName(fspath);
    if (base.isEmpty() || base == "." || base == "..")
        return u"%1 is no entry that can be moved to the trash."_s.arg(shown(fspath));
    QString why;
    const std::optional<vfs_trash::TrashDir> trash = vfs_trash::trashFor(fspath, &why);
    if (!trash)
        return why;
    // Fetched before the move because the kind of entry is needed for choosing a free name and
    // again for the item's folder flag.
    const auto st = statFile(fspath).st;
    if (!st)
        return u"%1 cannot be read: %2."_s.arg(shown(fspath), systemError(errno));
    // The home trash keeps absolute paths, the others paths below their
    // top folder, so a disk mounted elsewhere next time still restores.
    QByteArray recorded = fspath;
    // With the top folder "/mnt/usb", "/mnt/usb/a/b" is recorded as "a/b". The root is handled
    // apart because its slash is already the separator: "/a/b" becomes "a/b" by dropping one
    // character, not two.
    if (!trash->topdir.isEmpty())
        recorded = trash->topdir == "/" ? fspath.mid(1) : fspath.mid(trash->topdir.size() + 1);
    const QByteArray text = vfs_trash::infoText(recorded, QDateTime::currentDateTime());

    vfs_trash::Item item;
    item.trash = *trash;
    // A name is free only when both halves of a trashed entry, the one in files and its info file,
    // are absent. Each probe also sets item.name, since the two paths are derived from it.
    const auto taken = [&](const QByteArray &n) {
        item.name = n;
        return exists(item.filesPath()) || exists(item.infoPath());
    };
    QByteArray name = base;
    int fd = -1;
    // An EEXIST from open means that another program took the name after the probe; the next round
    // sees it as taken and asks for a new one. The limit keeps this from going on forever.
    for (int tries = 0; tries < 1000 && fd < 0; ++tries) {
        if (taken(name)) {
            name = Kw_Plans::freeName(base, S_ISDIR(st->st_mode), taken);
            // The search for a free name has changed item.name with each probe, so it is set to
            // the chosen name before the info path is derived from it.
            item.name = name;
        }
        // Made only where no other info file is: two programs trashing the
        // same name at once each get their own.
        fd = ::open(item.infoPath().constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Errors other than a taken name would come back on each try, so they end the operation at
        // once.
        if (fd < 0 && errno != EEXIST)
            return u"%1 is not moved to the trash: its information cannot be written in %2: %3."_s.arg(
                shown(fspath), shown(trash->path), systemError(errno));
    }
    if (fd < 0)
        return u"%1 is not moved to the trash: no free name in %2."_s.arg(shown(fspath), shown(trash->path));
    // A short write counts as a failure too. The result of close is checked because some file
    // systems report a write error only there.
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == ssize_t(text.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        const int e = errno;
        ::unlink(item.infoPath().constData());
        return u"%1 is not moved to the trash: its information cannot be written: %2."_s.arg(shown(fspath),
                                                                                           systemError(e));
    }
    // The entry moves only once its info file is complete. If the rename fails, the info file is
    // removed again, so no record is left without an entry.
    if (!Kw_Steps::renameNoReplace(fspath, item.filesPath())) {
        const int e = errno;
        ::unlink(item.infoPath().constData());
        if (e == EXDEV)
            return u"%1 lies on another file system than its trash; it is not copied there and stays where it is."_s
                .arg(shown(fspath));
        return u"%1 is not moved to the trash: %2."_s.arg(shown(fspath), systemError(e));
    }
    item.originalPath = fspath;
    // Read back from the text just written, so the item carries the date in the form and precision
    // that the info file holds.
    item.deletionDate = vfs_trash::parseInfo(text)->deletionDate;
    item.folder = S_ISDIR(st->st_mode);
    if (trashed)
        *trashed = item;
    return {};
#else
    Q_UNUSED(fspath);
    Q_UNUSED(trashed);
    return u"This system keeps its own recycle bin."_s;
#endif
}

QString restore(const vfs_trash::Item &item, const QByteArray &target)
{
#ifndef Q_OS_WIN
    if (item.outside)
        return u"%1 is not restored: the place recorded for it, %2, lies outside the file system of its trash."_s.arg(
            shown(baseName(item.originalPath)), shown(item.originalPath));
    // Derived from the target, not from the original path, as the target is where the entry really
    // goes.
    const QByteArray folder = parentOf(target);
    if (!makeFolders(folder))
        return u"%1 is not restored: the folder %2 cannot be made: %3."_s.arg(shown(baseName(target)), shown(folder),
                                                                            systemError(errno));
    if (!Kw_Steps::renameNoReplace(item.filesPath(), target)) {
        // Saved at once, because the calls that build the messages may change errno.
        const int e = errno;
        if (e == EEXIST)
            return u"%1 is not restored: %2 exists; it is left as it was."_s.arg(shown(baseName(item.originalPath)),
                                                                                shown(target));
        if (e == EXDEV)
            return u"%1 is not restored: %2 lies on another file system; nothing is copied."_s.arg(
                shown(baseName(item.originalPath)), shown(folder));
        return u"%1 is not restored: %2."_s.arg(shown(baseName(item.originalPath)), systemError(e));
    }
    ::unlink(item.infoPath().constData());
    // The info file went only after the rename had succeeded; after a failure above, the entry
    // still has its record and can be restored later.
    return {};
#else
    Q_UNUSED(item);
    Q_UNUSED(target);
    return u"This system keeps its own recycle bin."_s;
#endif
}

QString erase(const vfs_trash::Item &item)
{
#ifndef Q_OS_WIN
    const QByteArray path = item.filesPath();
    const auto st = statFile(path).st;
    // Stays 0 when the entry itself is already gone, so a leftover info file is still cleared away
    // and the call succeeds.
    int rc = 0;
    if (st && S_ISDIR(st->st_mode))
        rc = ::nftw(path.constData(), removeOne, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    else if (st)
        rc = ::unlink(path.constData()) == 0 ? 0 : errno;
    // A positive rc is an errno passed on by removeOne or unlink, while -1 comes from nftw itself
    // and leaves the reason in errno. The info file is kept here, so what remains still has its
    // record.
    if (rc != 0)
        return u"%1 is not deleted from the trash completely: %2."_s.arg(shown(baseName(item.originalPath)),
                                                                        systemError(rc > 0 ? rc : errno));
    ::unlink(item.infoPath().constData());
    return {};
#else
    Q_UNUSED(item);
    return u"This system keeps its own recycle bin."_s;
#endif
}

// ---------------------------------------------------------------- plans

QList<QByteArray> restoreConflicts(const std::vector<vfs_trash::Item> &items,
                                   const std::function<bool(const QByteArray &)> &exists)
{
    QList<QByteArray> taken;
    // Covers two trashed entries of one original place: with "/d/a" free on the disk, the first is
    // no conflict but the second is, since the first will stand there by then.
    QSet<QByteArray> planned;
    for (const vfs_trash::Item &i : items) {
        if (planned.contains(i.originalPath) || exists(i.originalPath))
            taken << i.originalPath;
        planned.insert(i.originalPath);
    }
    return taken;
}

std::vector<Restore> planRestore(const std::vector<vfs_trash::Item> &items, Kw_Plans::Conflict answer,
                                 const std::function<bool(const QByteArray &)> &exists)
{
    std::vector<Restore> out;
    QSet<QByteArray> planned;
    for (const vfs_trash::Item &i : items) {
        // The disk is asked through the function passed in, so the plan itself changes nothing and
        // can be worked out against any set of paths.
        const bool there = exists(i.originalPath);
        Restore r{i, i.originalPath, false};
        // A place claimed earlier in the list is treated differently from one taken on the disk:
        // under Replace, two entries of "/d/a" give one that replaces what is there and a second
        // under a free name. Otherwise the second would push the first back into the trash.
        if (planned.contains(i.originalPath) || (there && answer == Kw_Plans::Conflict::KeepBoth)) {
            if (answer == Kw_Plans::Conflict::Skip)
                continue;
            // Two entries of one place restored together: the second keeps both too.
            const QByteArray folder = parentOf(i.originalPath);
            // A name must be free on the disk and in the plan, as the earlier entries of the list
            // have not been moved yet.
            const QByteArray name = Kw_Plans::freeName(baseName(i.originalPath), i.folder, [&](const QByteArray &n) {
                const QByteArray p = path_join(folder, n);
                return planned.contains(p) || exists(p);
            });
            r.target = path_join(folder, name);
        } else if (there) {
            if (answer == Kw_Plans::Conflict::Skip)
                continue;
            r.replace = true;
        }
        // Records the chosen target, not the original place, so a later entry that belongs at a
        // free name just given out is seen to collide. Skipped entries never get here and claim
        // nothing.
        planned.insert(r.target);
        out.push_back(std::move(r));
    }
    return out;
}

// ---------------------------------------------------------------- jobs

Kw_Job::Executer trashExecuter(QList<QByteArray> paths)
{
    std::vector<std::function<std::pair<QString, bool>()>> work;
    for (const QByteArray &p : paths) {
        // Each step holds its own copy of the path, since it runs long after this function has
        // returned.
        work.push_back([p]() -> std::pair<QString, bool> {
            vfs_trash::Item item;
            const QString error = moveToTrash(p, &item);
            if (!error.isEmpty())
                return {error, false};
            return {u"%1 is in the trash %2."_s.arg(shown(p), shown(item.trash.path)), true};
        });
    }
    return eachExecuter(std::move(work));
}

Kw_Job::Executer recycleExecuter(QStringList paths)
{
    // All paths go to the platform in a single step, so there is one line for the whole lot, and
    // Stop can only take effect before it begins.
    return eachExecuter({[paths]() -> std::pair<QString, bool> {
        const QString error = platform().recycle(paths);
        if (!error.isEmpty())
            return {error, false};
        return {u"%1 in the recycle bin."_s.arg(paths.join(u", "_s)), true};
    }});
}

namespace {

std::pair<QString, bool> restoreOne(const Restore &r)
{
    // Has to come before restore(), which refuses a target that exists. If this move fails, the
    // trashed entry is not touched.
    if (r.replace) {
        // What stands there now is kept, in the trash.
        if (const QString error = moveToTrash(r.target); !error.isEmpty())
            return {u"%1 is not restored: what is there now cannot be moved to the trash: %2"_s.arg(shown(r.target),
                                                                                                   error),
                    false};
    }
    if (const QString error = restore(r.item, r.target); !error.isEmpty())
        return {error, false};
    // The target differs from the original place only when planRestore had to choose a free name,
    // and the user needs to be told that name.
    if (r.target != r.item.originalPath)
        return {u"%1 is back as %2."_s.arg(shown(r.item.originalPath), shown(r.target)), true};
    return {u"%1 is back%2."_s.arg(shown(r.target), r.replace ? u"; what was there is in the trash"_s : QString()),
            true};
}

} // namespace

Kw_Job::Executer restoreExecuter(std::vector<vfs_trash::Item> items, Kw_Plans::Conflict answer)
{
    return [items = std::move(items), answer](const Kw_Job::Args &) -> std::unique_ptr<Kw_Job::Cmd> {
        // Planned when the command is built, before any step has run. If a place is filled between
        // this and its step, restore() still refuses to overwrite it.
        const std::vector<Restore> restores = planRestore(items, answer, exists);
        std::vector<std::function<std::pair<QString, bool>()>> work;
        // Entries missing from the plan were skipped. They are matched by info path because two
        // entries can share an original path. Their lines come first and count as success, so
        // choosing to skip does not fail the job.
        for (const vfs_trash::Item &i : items)
            if (std::none_of(restores.cbegin(), restores.cend(),
                             [&](const Restore &r) { return r.item.infoPath() == i.infoPath(); }))
                work.push_back([path = i.originalPath]() -> std::pair<QString, bool> {
                    return {u"%1 stays in the trash: its place is taken."_s.arg(shown(path)), true};
                });
        for (const Restore &r : restores)
            work.push_back([r]() { return restoreOne(r); });
        return std::make_unique<EachCmd>(std::move(work));
    };
}

Kw_Job::Executer eraseExecuter(std::vector<vfs_trash::Item> items)
{
    std::vector<std::function<std::pair<QString, bool>()>> work;
    for (const vfs_trash::Item &i : items) {
        // One step per entry, so an entry that cannot be deleted is reported and the others are
        // still dealt with.
        work.push_back([i]() -> std::pair<QString, bool> {
            if (const QString error = erase(i); !error.isEmpty())
                return {error, false};
            return {u"%1 is deleted from the trash."_s.arg(shown(i.originalPath)), true};
        });
    }
    return eachExecuter(std::move(work));
}

} // namespace Kw_Trash
