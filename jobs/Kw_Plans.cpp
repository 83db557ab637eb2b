#include "jobs/Kw_Plans.h"

#include "util/platform.h"
#include "util/utils.h"
#include "vfs/vfs_fs.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace Kw_Plans {

namespace {

QString shown(const QByteArray &fsText, const Target &t)
{
    return t.windows ? QString::fromUtf8(fsText) : QFile::decodeName(fsText);
}

Call callOf(Call::Kind kind)
{
    Call c;
    c.kind = kind;
    return c;
}

QString windowsPath(const QByteArray &path)
{
    return genericPathToWindows(QString::fromUtf8(path));
}

// A name the user typed, as the bytes the file system gets.
QByteArray encodeName(const QString &name, const Target &t)
{
    return t.windows ? name.toUtf8() : QFile::encodeName(name);
}

QString joinedNames(const std::vector<Source> &sources, const Target &t)
{
    QStringList names;
    for (const Source &s : sources)
        names << shown(s.fsname, t);
    return names.join(u", "_s);
}

QList<QByteArray> paths(const std::vector<Source> &sources)
{
    QList<QByteArray> out;
    for (const Source &s : sources)
        out << s.fspath;
    return out;
}

// The folder the sources lie in, when there are sources, the first lies in
// a file-system folder and, where one is needed, there is a destination.
std::optional<QByteArray> workdirOf(const Selection &sel, bool needsDestination)
{
    if (sel.sources.empty() || !sel.sources.front().folder)
        return std::nullopt;
    if (needsDestination && !sel.destination)
        return std::nullopt;
    return sel.sources.front().folder;
}

Step runStep(const QList<QByteArray> &words, const QByteArray &workdir)
{
    Step st;
    st.command = {words, workdir};
    return st;
}

Step pathStep(Step::Kind kind, const QByteArray &path)
{
    Step st;
    st.kind = kind;
    st.path = path;
    return st;
}

Step sayStep(const QString &text)
{
    Step st;
    st.kind = Step::Say;
    st.text = text;
    return st;
}

bool isFolder(const std::optional<struct stat> &st)
{
    return st && S_ISDIR(st->st_mode);
}


// A job of one command runs it as it is; others run their steps.
Job jobOf(const QString &cmd, std::vector<Step> steps)
{
    Job job{cmd, {}, {}};
    for (const Step &st : steps) {
        if (st.kind == Step::Run) {
            job.command = st.command;
            job.command.words << st.sources;
            break;
        }
    }
    const bool plain = steps.size() == 1 && steps.front().kind == Step::Run && steps.front().sources.isEmpty();
    if (!plain)
        job.steps = std::move(steps);
    return job;
}

// Copy and Move: entries whose names are free go in with one command that
// re-checks the names when it runs (and never overwrites: -n); the others as
// the user answered. -t names the destination, so a destination that is gone
// by then fails instead of becoming the copy.
Plan transfer(const Selection &sel, const Target &t, const Probe &probe, Conflict answer, bool moving)
{
    const auto workdir = workdirOf(sel, true);
    if (!workdir)
        return {};
    const QByteArray &dest = *sel.destination;
    const QString verb = moving ? u"move"_s : u"copy"_s;
    const QString cmd = u"$ in %1: %2 %3 to %4"_s.arg(shown(*workdir, t), verb, joinedNames(sel.sources, t),
                                                      shown(dest, t));
    const QList<QByteArray> tool = moving ? QList<QByteArray>{"/bin/mv"} : QList<QByteArray>{"/bin/cp", "-drx"};
    std::vector<Step> notes, merges, keptBoth;
    QList<QByteArray> fresh, replaced;
    QSet<QByteArray> planned;
    for (const Source &s : sel.sources) {
        const QByteArray target = path_join(dest, s.fsname);
        const auto there = probe.lstat(target);
        if (!there) {
            fresh << s.fspath;
        } else if (answer == Conflict::Skip) {
            notes.push_back(sayStep(u"Skipped %1: it already exists in %2."_s.arg(shown(s.fsname, t), shown(dest, t))));
        } else if (answer == Conflict::KeepBoth) {
            const QByteArray free = freeName(s.fsname, isFolder(probe.lstat(s.fspath)), [&](const QByteArray &n) {
                return planned.contains(n) || probe.lstat(path_join(dest, n)).has_value();
            });
            planned.insert(free);
            keptBoth.push_back(sayStep(u"Kept both: %1 goes in as %2."_s.arg(shown(s.fsname, t), shown(free, t))));
            keptBoth.push_back(runStep(tool + QList<QByteArray>{"-n", "-T", s.fspath, path_join(dest, free)}, *workdir));
        } else if (isSymlink(there)) {
            // A link is replaced as a link: removed, never written through.
            notes.push_back(pathStep(Step::RemoveLink, target));
            fresh << s.fspath;
        } else if (moving && isFolder(there) && isFolder(probe.lstat(s.fspath))) {
            // A folder moved onto a folder is merged: copied in, then removed.
            Step check;
            check.kind = Step::NoMounts;
            check.sources = {s.fspath};
            merges.push_back(check);
            merges.push_back(runStep({"/bin/cp", "-drx", "--remove-destination", "-T", s.fspath, target}, *workdir));
            merges.push_back(runStep({"/bin/rm", "-rf", "--one-file-system", s.fspath}, *workdir));
        } else {
            replaced << s.fspath;
        }
    }
    std::vector<Step> steps = std::move(notes);
    if (!replaced.isEmpty()) {
        QList<QByteArray> words = tool;
        if (!moving)
            words << "--remove-destination";
        words << "-t" << dest << replaced;
        steps.push_back(runStep(words, *workdir));
    }
    steps.insert(steps.end(), merges.begin(), merges.end());
    if (!fresh.isEmpty()) {
        Step run = runStep(tool + QList<QByteArray>{"-n", "-t", dest}, *workdir);
        run.sources = fresh;
        run.path = dest;
        steps.push_back(run);
    }
    steps.insert(steps.end(), keptBoth.begin(), keptBoth.end());
    Plan plan;
    plan.jobs.push_back(jobOf(cmd, std::move(steps)));
    return plan;
}

// A new name must name an entry in the same folder: no separator, and not
// the folder itself or its parent.
bool isPlainName(const QByteArray &name, const Target &t)
{
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/') || name.contains('\0'))
        return false;
    return !(t.windows && name.contains('\\'));
}

// The new name already names the source itself: a change of case on a file
// system that ignores case.
bool namesSameEntry(const Source &source, const QString &newName, const QByteArray &newPath, const Target &t,
                    const Probe &probe)
{
    if (t.windows)
        return shown(source.fsname, t).compare(newName, Qt::CaseInsensitive) == 0;
    const auto a = probe.lstat(source.fspath);
    const auto b = probe.lstat(newPath);
    return a && b && a->st_ino != 0 && a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

const UnpackCmd *unpackRow(const QByteArray &archive, const Target &t)
{
    const QString ext = fsPathExt(archive);
    for (const UnpackCmd &r : unpackCmds(t.windows))
        if (r.exts.contains(ext))
            return &r;
    return nullptr;
}

// The command that unpacks an archive with a row of unpackCmds, the
// archive named in the form each tool reads as exactly that file.
QList<QByteArray> unpackWords(const UnpackCmd &row, const Source &archive, const Target &t)
{
    QList<QByteArray> words;
    if (t.windows && row.prefix == QStringList{u"#default"_s}) {
        // 7-Zip unpacks into a new folder named after the archive.
        const qsizetype dot = archive.fsname.lastIndexOf('.');
        const QByteArray stem = dot < 0 ? archive.fsname : archive.fsname.left(dot);
        return {"src/res/7z.exe", "x", "-bd", "-y", "-o" + stem, archive.fspath};
    }
    for (const QString &w : row.prefix)
        words << w.toUtf8();
    const QString tool = row.prefix.value(0);
    if (t.windows)
        words << windows2cygwinpath(windowsPath(archive.fspath)).toUtf8();
    else if (tool == u"unzip"_s)
        words << unzipArchiveArgument(archive.fspath);
    else if (tool == u"7za"_s)
        // 7-Zip reads "*" and "?" in an archive name as wildcards unless told not to.
        words << "-spd" << archive.fspath;
    else
        words << archive.fspath;
    return words;
}

// The archive is made in a stage folder and put in place only at the end:
// an existing archive is never added to, and replaced only when the user
// said so.
std::optional<Job> packJob(const Source &folder, const Target &t, const Probe &probe, bool replace)
{
    const QString cmdFormat = u"$ in %1: pack %2"_s;
    const QByteArray archive = packedPath(folder, t);
    Command command;
    QByteArray stageIn;
    QString cmd;
    if (t.windows) {
        const auto listed = probe.folderEntries(folder.fspath);
        if (!listed)
            return std::nullopt;
        QList<QByteArray> entries;
        for (const QByteArray &e : *listed)
            if (!e.startsWith('.'))
                entries << e;
        if (entries.isEmpty())
            return std::nullopt;
        // "--": the names that follow are never read as switches.
        command.words = {"src/res/7z.exe", "a", "-bd", "-y", "-r", "--", stageToken + "/" + folder.fsname + ".zip"};
        command.words << entries;
        command.workdir = folder.fspath;
        stageIn = folder.fspath;
        cmd = cmdFormat.arg(shown(folder.fspath, t), shown(folder.fsname, t));
    } else {
        if (!folder.folder)
            return std::nullopt;
        // "./": a name that begins with "-" is not an option; -nw: zip does
        // not read the names as wildcard patterns; -y: links are stored as
        // links, never followed (a link to "/" or to its own folder).
        command.words = {"zip", "-r", "-y", "-nw", stageToken + "/" + folder.fsname + ".zip", "./" + folder.fsname};
        command.workdir = *folder.folder;
        stageIn = *folder.folder;
        cmd = cmdFormat.arg(shown(*folder.folder, t), shown(folder.fsname, t));
    }
    if (probe.lstat(archive) && !replace) {
        Step refuse = sayStep(u"%1 already exists; nothing is packed."_s.arg(shown(archive, t)));
        refuse.kind = Step::Refuse;
        return Job{cmd, command, {refuse}};
    }
    Step publish = pathStep(Step::Publish, archive);
    publish.replace = replace;
    return Job{cmd, command, {pathStep(Step::Stage, stageIn), runStep(command.words, command.workdir), publish}};
}

} // namespace

Probe::~Probe() = default;

std::optional<struct stat> Probe::lstat(const QByteArray &path) const
{
    return statFile(path).st;
}

std::optional<QList<QByteArray>> Probe::folderEntries(const QByteArray &path) const
{
    const QDir dir(QString::fromUtf8(path));
    if (!dir.exists() || !dir.isReadable())
        return std::nullopt;
    QList<QByteArray> names;
    const QStringList listed
        = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString &e : listed)
        names << e.toUtf8();
    return names;
}

QList<QByteArray> conflicts(const Selection &sel, const Probe &probe)
{
    QList<QByteArray> names;
    if (!sel.destination)
        return names;
    for (const Source &s : sel.sources)
        if (probe.lstat(path_join(*sel.destination, s.fsname)))
            names << s.fsname;
    return names;
}

Plan copy(const Selection &sel, const Target &t, const Probe &probe, Conflict answer)
{
    if (!t.windows || t.internalCopy)
        return transfer(sel, t, probe, answer, false);
    const auto workdir = workdirOf(sel, true);
    if (!workdir)
        return {};
    Call call = callOf(Call::ShellCopy);
    call.cmd = u"$ in %1: copy %2 to %3"_s.arg(shown(*workdir, t), joinedNames(sel.sources, t),
                                              shown(*sel.destination, t));
    for (const Source &s : sel.sources)
        call.sources << windowsPath(s.fspath);
    call.path = windowsPath(*sel.destination);
    Plan plan;
    plan.calls.push_back(call);
    return plan;
}

Plan move(const Selection &sel, const Target &t, const Probe &probe, Conflict answer)
{
    return transfer(sel, t, probe, answer, true);
}

Plan remove(const Selection &sel, const Target &t)
{
    const auto workdir = workdirOf(sel, false);
    if (!workdir)
        return {};
    const QString folder = shown(*workdir, t);
    const QString names = joinedNames(sel.sources, t);
    // --one-file-system: a file system mounted inside a folder is not
    // deleted with it. A bind mount of the same file system looks like the
    // folder around it to rm, so on Linux the job first checks the mount
    // table and deletes nothing when a mount lies below.
    QList<QByteArray> words{"/bin/rm", "-rf", "--one-file-system"};
    words << paths(sel.sources);
    Plan plan;
    plan.question = u"Are you sure you want to delete the following files in %1?\n%2"_s.arg(folder, names);
    const QString cmd = u"$ in %1: delete %2"_s.arg(folder, names);
    if (t.windows) {
        plan.jobs.push_back({cmd, {words, *workdir}, {}});
    } else {
        Step check;
        check.kind = Step::NoMounts;
        check.sources = paths(sel.sources);
        plan.jobs.push_back(jobOf(cmd, {check, runStep(words, *workdir)}));
    }
    return plan;
}

Plan link(const Selection &sel, const Target &t, const Probe &probe)
{
    if (sel.sources.empty() || !sel.destination)
        return {};
    const QByteArray &destination = *sel.destination;
    Plan plan;
    if (!t.windows) {
        // One ln for all: each link is made in the destination folder under
        // its source's own name.
        QStringList shownPaths;
        for (const Source &s : sel.sources)
            shownPaths << shown(s.fspath, t);
        QList<QByteArray> words{"/bin/ln", "-s", "-t", destination};
        words << paths(sel.sources);
        plan.jobs.push_back({u"$ link %1 to %2"_s.arg(shownPaths.join(u", "_s), shown(destination, t)), {words, {}}, {}});
        return plan;
    }
    for (const Source &s : sel.sources) {
        Call call = callOf(Call::Shortcut);
        call.cmd = u"$ link %1 to %2"_s.arg(shown(s.fspath, t), shown(destination, t));
        const QByteArray shortcut = path_join(destination, (s.name + u".lnk"_s).toUtf8());
        call.path = windowsPath(shortcut);
        call.target = windowsPath(s.fspath);
        // Saving over an existing shortcut would silently replace it.
        if (probe.lstat(shortcut)) {
            call.kind = Call::Record;
            call.error = u"%1 already exists"_s.arg(call.path);
        }
        plan.calls.push_back(call);
    }
    return plan;
}

Plan properties(const Selection &sel, const Target &t)
{
    if (sel.sources.empty())
        return {};
    Call call = callOf(t.windows ? Call::PropertySheet : Call::PropertiesDialog);
    call.path = QString::fromUtf8(sel.sources.front().fspath);
    Plan plan;
    plan.calls.push_back(call);
    return plan;
}

QByteArray packedPath(const Source &folder, const Target &)
{
    return folder.fspath + ".zip";
}

Plan pack(const Selection &sel, const Target &t, const Probe &probe, const QSet<QByteArray> &replace)
{
    Plan plan;
    for (const Source &folder : sel.sources)
        if (auto job = packJob(folder, t, probe, replace.contains(packedPath(folder, t))))
            plan.jobs.push_back(std::move(*job));
    return plan;
}

Plan unpack(const Selection &sel, const Target &t, const Probe &probe, Conflict answer)
{
    if (!sel.destination)
        return {};
    const QByteArray &dest = *sel.destination;
    Plan plan;
    for (const Source &archive : sel.sources) {
        const UnpackCmd *row = unpackRow(archive.fspath, t);
        if (!row)
            continue;
        const QString cmd = u"$ unpack %1 to %2"_s.arg(shown(archive.fspath, t), shown(dest, t));
        // A FIFO or a device named like an archive would block the tool, and
        // with it every job after it.
        const auto st = probe.lstat(archive.fspath);
        if (!st || !S_ISREG(st->st_mode)) {
            Call refused = callOf(Call::Record);
            refused.cmd = cmd;
            refused.error = u"%1 is not a regular file; it is not unpacked."_s.arg(shown(archive.fspath, t));
            plan.calls.push_back(refused);
            continue;
        }
        const QList<QByteArray> words = unpackWords(*row, archive, t);
        std::vector<Step> steps{pathStep(Step::RequireFile, archive.fspath)};
        if (row->prefix.value(0) == u"gzip"_s || row->prefix.value(0) == u"bzip2"_s) {
            // These unpack beside the archive and never replace a file.
            steps.push_back(runStep(words, dest));
        } else {
            // Unpacked into a private folder first, then moved in entry by
            // entry without replacing anything: a link an archive made in the
            // destination is never followed, nor an archive overwritten by
            // its own contents.
            steps.push_back(pathStep(Step::Stage, dest));
            steps.push_back(runStep(words, stageToken));
            Step place = pathStep(Step::Place, dest);
            place.conflict = answer;
            steps.push_back(place);
        }
        plan.jobs.push_back(jobOf(cmd, std::move(steps)));
    }
    return plan;
}

Plan openWith(const Selection &sel, const Target &t)
{
    if (sel.sources.empty())
        return {};
    const QByteArray &path = sel.sources.front().fspath;
    Call call = callOf(Call::Start);
    if (t.windows)
        call.argv = {"Rundll32.exe", "shell32.dll", ",", "OpenAs_RunDLL", windowsPath(path).toUtf8()};
    else
        call.argv = {t.openWithProgram, path};
    Plan plan;
    plan.calls.push_back(call);
    return plan;
}

Plan open(const Source &file, const Target &t)
{
    Call call = callOf(t.windows ? Call::ShellOpen : Call::Start);
    call.cmd = u"$ open: "_s + shown(file.fspath, t);
    if (t.windows)
        call.path = windowsPath(file.fspath);
    else
        call.argv = {"xdg-open", file.fspath};
    Plan plan;
    plan.calls.push_back(call);
    return plan;
}

Plan mkdir(const QByteArray &folder, const QString &name, const Target &t)
{
    const QByteArray path = path_join(folder, encodeName(name, t));
    Plan plan;
    plan.jobs.push_back({u"$ mkdir "_s + shown(path, t), {{"/bin/mkdir", path}, {}}, {}});
    return plan;
}

RenameOutcome rename(const Source &source, const QString &answer, QSet<QByteArray> &taken, const Target &t,
                     const Probe &probe)
{
    if (!source.folder)
        return {};
    const QString oldName = shown(source.fsname, t);
    // Compared as shown: a name that is not valid text comes back unchanged
    // only as the same text.
    const QByteArray newName = encodeName(answer, t);
    if (answer == oldName || newName == source.fsname)
        return {};
    if (!isPlainName(newName, t))
        return {std::nullopt,
                u"\"%1\" cannot be a new name: a name cannot contain \"/\" and cannot be \".\" or \"..\".\n"
                u"%2 keeps its name."_s.arg(answer, oldName)};
    const QByteArray newPath = path_join(*source.folder, newName);
    const bool sameEntry = namesSameEntry(source, answer, newPath, t, probe);
    if (taken.contains(newPath) || (!sameEntry && probe.lstat(newPath)))
        return {std::nullopt,
                u"%1 already exists in %2.\n%3 keeps its name."_s.arg(answer, shown(*source.folder, t), oldName)};
    taken.insert(newPath);
    // -T: never move into a folder of that name; -n: an entry that appears
    // there before the job runs is not overwritten.
    QList<QByteArray> words{"/bin/mv"};
    if (!sameEntry)
        words << "-n";
    words << "-T" << source.fspath << newPath;
    return {Job{u"$ in %1: rename %2 to %3"_s.arg(shown(*source.folder, t), oldName, answer), {words, *source.folder}, {}},
            {}};
}

// Windows has no symbolic links in the status mode (its shortcuts are
// plain files).
bool isSymlink(const std::optional<struct stat> &st)
{
#ifdef S_ISLNK
    return st && S_ISLNK(st->st_mode);
#else
    Q_UNUSED(st);
    return false;
#endif
}

QByteArray freeName(const QByteArray &name, bool isFolder, const std::function<bool(const QByteArray &)> &taken)
{
    // The extension is what follows the last dot, unless that dot begins
    // the name.
    const qsizetype dot = isFolder ? -1 : name.lastIndexOf('.');
    const QByteArray stem = dot > 0 ? name.left(dot) : name;
    const QByteArray ext = dot > 0 ? name.mid(dot) : QByteArray();
    for (int n = 2;; ++n) {
        const QByteArray candidate = stem + " (" + QByteArray::number(n) + ")" + ext;
        if (!taken(candidate))
            return candidate;
    }
}

QString renameInstruction()
{
    return u"Enter new name"_s + QString(135, u' ');
}

QByteArray unzipArchiveArgument(const QByteArray &path)
{
    // Only the last part of the path is matched as a pattern; a name without
    // pattern characters is taken as it is (backslashes included).
    const qsizetype cut = path.lastIndexOf('/') + 1;
    const QByteArray name = path.mid(cut);
    if (!name.contains('[') && !name.contains('*') && !name.contains('?'))
        return path;
    QByteArray out = path.left(cut);
    for (const char c : name) {
        switch (c) {
        case '[': out += "[[]"; break;
        case '*': out += "[*]"; break;
        case '?': out += "[?]"; break;
        case '\\': out += "\\\\"; break;
        default: out += c; break;
        }
    }
    return out;
}

} // namespace Kw_Plans
