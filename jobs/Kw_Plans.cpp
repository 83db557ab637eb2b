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

Plan copyOrMove(const Selection &sel, const Target &t, const QByteArray &program, const QList<QByteArray> &options,
                const QString &verb)
{
    const auto workdir = workdirOf(sel, true);
    if (!workdir)
        return {};
    const QString cmd = u"$ in %1: %2 %3 to %4"_s.arg(shown(*workdir, t), verb, joinedNames(sel.sources, t),
                                                      shown(*sel.destination, t));
    QList<QByteArray> words{program};
    words << options << paths(sel.sources) << *sel.destination;
    Plan plan;
    plan.jobs.push_back({cmd, {words, *workdir}});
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

std::optional<Job> packJob(const Source &folder, const Target &t, const Probe &probe)
{
    const QString cmdFormat = u"$ in %1: pack %2"_s;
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
        QList<QByteArray> words{"src/res/7z.exe", "a", "-bd", "-y", "-r", "--", folder.fspath + ".zip"};
        words << entries;
        return Job{cmdFormat.arg(shown(folder.fspath, t), shown(folder.fsname, t)), {words, folder.fspath}};
    }
    if (!folder.folder)
        return std::nullopt;
    // "./": a name that begins with "-" is not an option; -nw: zip does not
    // read the names as wildcard patterns.
    const QList<QByteArray> words{"zip", "-r", "-nw", "./" + folder.fsname + ".zip", "./" + folder.fsname};
    return Job{cmdFormat.arg(shown(*folder.folder, t), shown(folder.fsname, t)), {words, *folder.folder}};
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

Plan copy(const Selection &sel, const Target &t)
{
    if (!t.windows || t.internalCopy)
        return copyOrMove(sel, t, "/bin/cp", {"-drx"}, u"copy"_s);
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

Plan move(const Selection &sel, const Target &t)
{
    return copyOrMove(sel, t, "/bin/mv", {}, u"move"_s);
}

Plan remove(const Selection &sel, const Target &t)
{
    const auto workdir = workdirOf(sel, false);
    if (!workdir)
        return {};
    const QString folder = shown(*workdir, t);
    const QString names = joinedNames(sel.sources, t);
    QList<QByteArray> words{"/bin/rm", "-rf"};
    words << paths(sel.sources);
    Plan plan;
    plan.question = u"Are you sure you want to delete the following files in %1?\n%2"_s.arg(folder, names);
    plan.jobs.push_back({u"$ in %1: delete %2"_s.arg(folder, names), {words, *workdir}});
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
        QList<QByteArray> words{"/bin/ln", "-s"};
        words << paths(sel.sources) << destination;
        plan.jobs.push_back({u"$ link %1 to %2"_s.arg(shownPaths.join(u", "_s), shown(destination, t)), {words, {}}});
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

Plan pack(const Selection &sel, const Target &t, const Probe &probe)
{
    Plan plan;
    for (const Source &folder : sel.sources)
        if (auto job = packJob(folder, t, probe))
            plan.jobs.push_back(std::move(*job));
    return plan;
}

Plan unpack(const Selection &sel, const Target &t)
{
    if (!sel.destination)
        return {};
    Plan plan;
    for (const Source &archive : sel.sources) {
        const UnpackCmd *row = unpackRow(archive.fspath, t);
        if (!row)
            continue;
        plan.jobs.push_back({u"$ unpack %1 to %2"_s.arg(shown(archive.fspath, t), shown(*sel.destination, t)),
                             {unpackWords(*row, archive, t), *sel.destination}});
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
    plan.jobs.push_back({u"$ mkdir "_s + shown(path, t), {{"/bin/mkdir", path}, {}}});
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
    return {Job{u"$ in %1: rename %2 to %3"_s.arg(shown(*source.folder, t), oldName, answer), {words, *source.folder}},
            {}};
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
