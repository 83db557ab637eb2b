#include "jobs/Kw_FileOps.h"

#include "icons/Kw_IconFactory.h"
#include "jobs/Kw_Job.h"
#include "jobs/Kw_Progress.h"
#include "jobs/Kw_Properties.h"
#include "jobs/Kw_ShellCopy.h"
#include "jobs/Kw_Steps.h"
#include "settings/Kw_Config.h"
#include "util/datafiles.h"
#include "util/dialogs.h"
#include "util/platform.h"
#include "vfs/vfs_asyncJobs.h"
#include "vfs/vfs_fs.h"

#include <QFile>
#include <QScopeGuard>
#include <QSet>

#include <atomic>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace Kw_FileOps {

namespace {

using FsPtr = std::shared_ptr<Fs>;
using Kw_Plans::Plan;

Kw_Job::JobManager *g_jobs = nullptr;
const Kw_Config::Config *g_config = nullptr;

Kw_Job::JobManager *jobQueue()
{
    return g_jobs;
}

bool optionOn(std::atomic<int> Kw_Config::Config::*option, bool byDefault)
{
    if (!g_config)
        return byDefault;
    return (g_config->*option).load() != 0;
}

// Without a job manager the entry is dropped, its error text included.
void record(const QString &cmd, const QString &error)
{
    if (Kw_Job::JobManager *jm = jobQueue())
        jm->addJobDone(cmd, error);
}

// Built afresh for each command, so a changed setting applies from the next one. The helper for
// "open with" is filled in by planFor, for that command alone.
Kw_Plans::Target target()
{
    Kw_Plans::Target t;
    t.windows = platform().isWindows();
    t.internalCopy = optionOn(&Kw_Config::Config::useInternalFileCopy, false);
    return t;
}

Kw_Plans::Source sourceOf(const Fs &node)
{
    Kw_Plans::Source s{node.fspath(), node.fsname, node.name, std::nullopt};
    // Directly below the root of the virtual tree a node lies in no folder.
    if (const auto *p = dynamic_cast<const Fs *>(node.parent.get()))
        s.folder = p->fspath();
    return s;
}

// The panels' selection and destination: the file-system nodes among the
// sources, and the destination when it is a file-system folder.
struct Gathered
{
    // Filled in step with sel.sources, so equal indices mean the same entry. These pointers also
    // keep the nodes alive while dialogs are open.
    std::vector<FsPtr> nodes;
    Kw_Plans::Selection sel;
};

Gathered gather(Node &self)
{
    auto [nodes, destination] = self.getSelectionAndDestination();
    Gathered g;
    for (const NodePtr &n : nodes) {
        if (auto fs = std::dynamic_pointer_cast<Fs>(n)) {
            // Must come before the push below, which moves fs away and leaves it null.
            g.sel.sources.push_back(sourceOf(*fs));
            g.nodes.push_back(std::move(fs));
        }
    }
    if (const auto *d = dynamic_cast<const Fs *>(destination.get()))
        g.sel.destination = d->fspath();
    return g;
}

void doCall(const Kw_Plans::Call &c, const Fs *firstSource)
{
    using Kw_Plans::Call;
    switch (c.kind) {
    case Call::Record:
        record(c.cmd, c.error);
        break;
    case Call::ShellCopy:
        if (Kw_Job::JobManager *jm = jobQueue())
            jm->addJob(Kw_ShellCopy::executer(c.sources, c.path), {}, c.cmd,
                       Kw_ShellCopy::measuredArgs(c.sources, c.path));
        break;
    case Call::Shortcut:
        record(c.cmd, platform().createShortcut(c.path, c.target));
        break;
    case Call::ShellOpen:
        record(c.cmd, platform().shellOpen(c.path));
        break;
    case Call::Start: {
        // Started, not waited for: the program may take long, and its exit
        // status says nothing useful anyway.
        const QString error = platform().startProgram(c.argv);
        if (!c.cmd.isEmpty())
            record(c.cmd, error);
        else if (!error.isEmpty())
            std::fprintf(stderr, "Open with: cannot start %s: %s\n", c.argv.value(0).constData(),
                         error.toLocal8Bit().constData());
        break;
    }
    case Call::PropertySheet:
        platform().showPropertySheet(c.path);
        break;
    case Call::PropertiesDialog:
        if (firstSource)
            showProperties(*firstSource);
        break;
    }
}

void renameEach(Node &self)
{
    const Gathered g = gather(self);
    const Kw_Plans::Target t = target();
    const Kw_Plans::Probe disk;
    // New paths of the renames queued here, which do not exist yet.
    QSet<QByteArray> taken;
    for (const Kw_Plans::Source &source : g.sel.sources) {
        if (!source.folder)
            continue;
        // Edited as characters, given back as the exact bytes.
        const QString oldName = Kw_Plans::editableName(source.fsname, t);
        const std::optional<QString> answer = dialogs::text(u"Rename"_s, renameInstruction(), oldName);
        if (!answer)
            return;
        const Kw_Plans::RenameOutcome out = Kw_Plans::rename(source, *answer, taken, t, disk);
        if (!out.warning.isEmpty())
            dialogs::warn(u"Rename"_s, out.warning);
        else if (out.job)
            carryOut(Plan{{*out.job}, {}, {}});
    }
}

// Asks what to do with the entries whose names exist in the destination
// (`total` entries go there); none when the user cancels.
std::optional<Kw_Plans::Conflict> askConflict(const QString &title, const QString &verb, const QList<QByteArray> &existing,
                                              qsizetype total, const QByteArray &destination)
{
    constexpr int shownNames = 5;
    QStringList names;
    for (qsizetype i = 0; i < existing.size() && i < shownNames; ++i)
        names << u"    "_s + fsDisplayName(existing[i]);
    if (existing.size() > shownNames)
        names << u"    ... and %1 more"_s.arg(existing.size() - shownNames);
    const QString which = total == 1          ? u"The entry already exists"_s
                          : existing.size() == 1 ? u"1 of the %1 entries already exists"_s.arg(total)
                                                 : u"%1 of the %2 entries already exist"_s.arg(existing.size()).arg(total);
    const QString text
        = u"%1 in %2:\n%3\n\n"
          u"Replace: the existing entries are replaced; a folder is merged into the folder of the same name, "
          u"whose files of the same names are replaced.\n"
          u"Skip existing: those entries are not %4.\n"
          u"Keep both: they are %4 under free names such as \"name (2).ext\"."_s
              .arg(which, fsDisplayName(destination), names.join(u'\n'), verb);
    const int answer = dialogs::choose(title, text, {u"Replace"_s, u"Skip existing"_s, u"Keep both"_s, u"Cancel"_s});
    switch (answer) {
    case 0: return Kw_Plans::Conflict::Replace;
    case 1: return Kw_Plans::Conflict::Skip;
    case 2: return Kw_Plans::Conflict::KeepBoth;
    default: return std::nullopt;
    }
}

// Copies and moves whose destination is being looked at.
std::atomic<int> g_lookups{0};

// A copy or a move: the destination is looked at for the names that are
// taken on a worker, so one on a mount that stopped answering never holds
// the window; the question (only when names are taken) and the job follow
// once it has answered. What turns up before the job runs is left alone.
// False when there is nothing to do.
bool transferWhenLookedAt(FileOp op, const Kw_Plans::Selection &sel)
{
    const Kw_Plans::Target t = target();
    const auto planned = [op, sel, t](Kw_Plans::Conflict answer) {
        return op == FileOp::Move ? Kw_Plans::move(sel, t, Kw_Plans::Probe{}, answer)
                                  : Kw_Plans::copy(sel, t, Kw_Plans::Probe{}, answer);
    };
    // The shell's own copy asks its own questions.
    const bool shellCopy = op == FileOp::Copy && t.windows && !t.internalCopy;
    Kw_Job::JobManager *jm = jobQueue();
    if (shellCopy || !jm || sel.sources.empty() || !sel.destination || !sel.sources.front().folder) {
        const Plan plan = planned(Kw_Plans::Conflict::LeaveAlone);
        carryOut(plan);
        return !plan.jobs.empty() || !plan.calls.empty();
    }
    ++g_lookups;
    using Taken = QList<QByteArray>;
    vfs_asyncJobs::JobManager::instance().submit<Taken>(
        vfs_asyncJobs::Priority::Listing, jm,
        [sel](const vfs_asyncJobs::Ticket &) { return Kw_Plans::conflicts(sel, Kw_Plans::Probe{}); },
        [op, sel, planned, jm](Taken existing) {
            const auto looked = qScopeGuard([] { --g_lookups; });
            // Answered while quitting waits for the running job: too late.
            if (jm->quitting())
                return;
            std::optional<Kw_Plans::Conflict> answer = Kw_Plans::Conflict::LeaveAlone;
            if (!existing.isEmpty()) {
                const qsizetype total = qsizetype(sel.sources.size());
                answer = op == FileOp::Move ? askConflict(u"Move"_s, u"moved"_s, existing, total, *sel.destination)
                                            : askConflict(u"Copy"_s, u"copied"_s, existing, total, *sel.destination);
            }
            if (answer)
                carryOut(planned(*answer));
        });
    return true;
}

// An unpack learns its names only as it runs: it asks then, through this.
void setUnpackQuestion()
{
    static bool set = false;
    if (set)
        return;
    set = true;
    Kw_Steps::setQuestion([](const QList<QByteArray> &taken, qsizetype total, const QByteArray &folder) {
        return askConflict(u"Unpack"_s, u"unpacked"_s, taken, total, folder);
    });
}

// The archives that exist already and that the user lets be replaced; the
// folders whose archive is not to be replaced are taken out of `sel`.
QSet<QByteArray> askReplaceArchives(Kw_Plans::Selection &sel, const Kw_Plans::Target &t, const Kw_Plans::Probe &disk)
{
    QSet<QByteArray> replace;
    std::erase_if(sel.sources, [&](const Kw_Plans::Source &folder) {
        const QByteArray archive = Kw_Plans::packedPath(folder, t);
        if (!disk.lstat(archive))
            return false;
        const int answer = dialogs::choose(u"Pack"_s,
                                             u"%1 already exists.\nReplace it with a new archive of %2?"_s.arg(
                                                 fsDisplayName(archive), fsDisplayName(folder.fsname)),
                                             {u"Replace"_s, u"Cancel"_s});
        if (answer != 0)
            return true;
        replace.insert(archive);
        return false;
    });
    return replace;
}

std::optional<Plan> planFor(FileOp op, Kw_Plans::Selection sel)
{
    Kw_Plans::Target t = target();
    const Kw_Plans::Probe disk;
    switch (op) {
    case FileOp::Delete: return Kw_Plans::remove(sel, t);
    case FileOp::Link: return Kw_Plans::link(sel, t, disk);
    case FileOp::Properties: return Kw_Plans::properties(sel, t);
    case FileOp::Pack: {
        const QSet<QByteArray> replace = askReplaceArchives(sel, t, disk);
        return Kw_Plans::pack(sel, t, disk, replace);
    }
    case FileOp::Unpack:
        setUnpackQuestion();
        return Kw_Plans::unpack(sel, t, disk, Kw_Plans::Conflict::Ask);
    case FileOp::OpenWith:
        t.openWithProgram = QFile::encodeName(helperProgramPath(u"src/kw_openwith"_s));
        return Kw_Plans::openWith(sel, t);
    case FileOp::Copy:
    case FileOp::Move:
    case FileOp::Rename:
    case FileOp::View:
    case FileOp::Edit: break;
    }
    return {};
}

} // namespace

void carryOut(const Plan &plan, const Fs *firstSource)
{
    for (const Kw_Plans::Call &c : plan.calls)
        doCall(c, firstSource);
    Kw_Job::JobManager *jm = jobQueue();
    if (!jm)
        return;
    for (const Kw_Plans::Job &job : plan.jobs) {
        const Kw_Job::Args args{job.command.words, job.command.workdir};
        const Kw_Progress::Measure measure = Kw_Progress::measureOf(job);
        if (job.steps.empty())
            jm->addJob(&Fs::jobExecuter, args, job.cmd, measure);
        else
            jm->addJob(Kw_Steps::executer(job.steps), args, job.cmd, measure);
    }
}

bool transfer(FileOp op, const Kw_Plans::Selection &sel)
{
    if (op == FileOp::Copy || op == FileOp::Move)
        return transferWhenLookedAt(op, sel);
    if (op != FileOp::Link)
        return false;
    const std::optional<Plan> plan = planFor(op, sel);
    if (!plan || (plan->jobs.empty() && plan->calls.empty()))
        return false;
    carryOut(*plan);
    return true;
}

int lookupsPending()
{
    return g_lookups.load();
}

void use(Kw_Job::JobManager *jobs, const Kw_Config::Config *config)
{
    g_jobs = jobs;
    g_config = config;
}

void run(FileOp op, Fs &node)
{
    if (op == FileOp::Rename) {
        renameEach(node);
        return;
    }
    const Gathered g = gather(node);
    if (op == FileOp::Copy || op == FileOp::Move) {
        transferWhenLookedAt(op, g.sel);
        return;
    }
    const std::optional<Plan> plan = planFor(op, g.sel);
    if (!plan)
        return;
    if (op == FileOp::Delete && !plan->jobs.empty() && optionOn(&Kw_Config::Config::confirmDelete, true)
        && !dialogs::yesNo(u"Confirm"_s, plan->question))
        return;
    carryOut(*plan, g.nodes.empty() ? nullptr : g.nodes.front().get());
}

// Acts on the given file alone, whatever the panels have selected.
void open(Fs &file)
{
    carryOut(Kw_Plans::open(sourceOf(file), target()));
}

void mkdir(Fs &folder, const QString &name)
{
    carryOut(Kw_Plans::mkdir(folder.fspath(), name, target()));
}

} // namespace Kw_FileOps
