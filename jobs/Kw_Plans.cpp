#include "jobs/Kw_Plans.h"

#include "util/platform.h"
#include "util/utils.h"
#include "vfs/vfs_fs.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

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

// Copy and Move: one step per entry, each deciding by the answer when the
// job runs, on the disk as it is then; a check of every entry before any of
// them runs. A Move is a rename where it can be; what must be copied is
// copied into a stage inside the destination and renamed into place, so no
// entry is ever partial under its real name and nothing is replaced before
// its replacement is complete. The job's command, for showing, is the tool
// as it runs for names that are free.
Plan transfer(const Selection &sel, const Target &t, Conflict answer, bool moving)
{
    const auto workdir = workdirOf(sel, true);
    if (!workdir)
        return {};
    const QByteArray &dest = *sel.destination;
    const QString verb = moving ? u"move"_s : u"copy"_s;
    const QString cmd = u"$ in %1: %2 %3 to %4"_s.arg(shown(*workdir, t), verb, joinedNames(sel.sources, t),
                                                      shown(dest, t));
    const QList<QByteArray> tool = moving ? QList<QByteArray>{"/bin/mv"} : QList<QByteArray>{"/bin/cp", "-drx"};
    Job job{cmd, {tool + QList<QByteArray>{"-n", "-t", dest} + paths(sel.sources), *workdir, {}}, {}};
    Step check;
    check.kind = Step::Check;
    check.sources = paths(sel.sources);
    check.path = dest;
    check.conflict = answer;
    check.moving = moving;
    job.steps.push_back(check);
    for (const Source &s : sel.sources) {
        Step entry = check;
        entry.kind = Step::Transfer;
        entry.sources = {s.fspath};
        // A move across file systems copies as mv does: times, modes,
        // owners where allowed, links and extended attributes kept.
        entry.command = {moving ? QList<QByteArray>{"/bin/cp", "-a"} : QList<QByteArray>{"/bin/cp", "-drx"}, *workdir};
        job.steps.push_back(entry);
    }
    job.measured.kind = Measured::Copy;
    job.measured.sources = paths(sel.sources);
    job.measured.folder = dest;
    job.measured.moving = moving;
    Plan plan;
    plan.jobs.push_back(std::move(job));
    return plan;
}

#ifdef S_IFLNK
constexpr unsigned symlinkType = S_IFLNK;
#else
constexpr unsigned symlinkType = 0120000;  // not met: Windows makes shortcuts
#endif

Step verifyStep(const QList<QByteArray> &made, unsigned type, const QList<QByteArray> &gone = {}, const QString &text = {})
{
    Step st;
    st.kind = Step::Verify;
    st.made = made;
    st.madeType = type;
    st.sources = gone;
    st.text = text;
    return st;
}

QByteArray lastName(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

bool sameEntry(const struct stat &a, const struct stat &b)
{
    return a.st_ino != 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QString verbText(Verb verb)
{
    switch (verb) {
    case Verb::Copy: return u"copied"_s;
    case Verb::Move: return u"moved"_s;
    case Verb::Unpack: return u"unpacked"_s;
    }
    return {};
}

#ifndef Q_OS_WIN
// "\040" and the like in the mount table stand for blanks, tabs, new lines
// and backslashes in a mount point.
QByteArray unescapeMountPoint(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && std::isdigit(uchar(field[i + 1]))) {
            out += char(field.mid(i + 1, 3).toInt(nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The mounts of this process's view of the system: (mount id, mount point).
QList<std::pair<quint64, QByteArray>> mounts()
{
    QList<std::pair<quint64, QByteArray>> points;
    QFile table(u"/proc/self/mountinfo"_s);
    if (!table.open(QIODevice::ReadOnly))
        return points;
    // Read in one go: the file is generated and small, and line reads of a
    // proc file can tear.
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4)
            points.append({fields[0].toULongLong(), unescapeMountPoint(fields[4])});
    }
    return points;
}

std::optional<QByteArray> canonical(const QByteArray &path)
{
    char *real = ::realpath(path.constData(), nullptr);
    if (!real)
        return std::nullopt;
    const QByteArray out(real);
    std::free(real);
    return out;
}

// The canonical form of an entry itself (a link not followed): its folder
// resolved, its own name kept.
std::optional<QByteArray> canonicalEntry(const QByteArray &path)
{
    const qsizetype cut = path.lastIndexOf('/');
    if (cut < 0)
        return canonical(path);
    const auto folder = canonical(cut == 0 ? QByteArray("/") : path.left(cut));
    if (!folder)
        return std::nullopt;
    return path_join(*folder, path.mid(cut + 1));
}

// The id of the mount an entry lies on (the entry not followed).
std::optional<quint64> mountIdOf(const QByteArray &path)
{
#if defined(Q_OS_LINUX) && defined(STATX_MNT_ID)
    struct statx stx;
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &stx) == 0
        && (stx.stx_mask & STATX_MNT_ID))
        return quint64(stx.stx_mnt_id);
#endif
    // The mount whose point is the longest prefix of the entry's path.
    const auto real = canonicalEntry(path);
    if (!real)
        return std::nullopt;
    std::optional<quint64> id;
    qsizetype longest = -1;
    for (const auto &[mid, point] : mounts()) {
        const bool prefix = point == "/" || *real == point
            || (real->startsWith(point) && real->size() > point.size() && real->at(point.size()) == '/');
        if (prefix && point.size() >= longest) {
            longest = point.size();
            id = mid;
        }
    }
    return id;
}
#endif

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

// What an unpack into a stage inside `dest` adds there: the members the
// unpacker's own listing names, where listing costs less than unpacking (a
// compressed tar must be read to its end to be listed).
Measured unpackMeasured(const UnpackCmd &row, const Source &archive, const QByteArray &dest)
{
    Measured m;
    m.kind = Measured::NewEntries;
    m.folder = dest;
    if (row.prefix == QStringList{u"tar"_s, u"xf"_s})
        m.listing = {"tar", "tf", archive.fspath};
    else if (row.prefix.value(0) == u"unzip"_s)
        m.listing = {"unzip", "-Z1", unzipArchiveArgument(archive.fspath)};
    else if (row.prefix.value(0) == u"7za"_s)
        m.listing = {"7za", "l", "-ba", "-slt", "-spd", archive.fspath};
    if (!m.listing.isEmpty())
        m.kind = Measured::Unpack;
    return m;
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
    Job job{cmd, command, {pathStep(Step::Stage, stageIn), runStep(command.words, command.workdir), publish}};
    // 7-Zip shows its own progress.
    if (!t.windows) {
        job.measured.kind = Measured::Pack;
        job.measured.sources = {folder.fspath};
    }
    return job;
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

bool Probe::isWithin(const QByteArray &path, const QByteArray &folder) const
{
    const auto outer = lstat(folder);
    if (!outer || !S_ISDIR(outer->st_mode))
        return false;
#ifndef Q_OS_WIN
    // Compared as entries, not as texts: another path to the same folder (a
    // bind mount, a link on the way) is the same folder.
    const auto real = canonical(path);
    if (!real)
        return false;
    for (QByteArray p = *real;;) {
        if (const auto st = lstat(p); st && sameEntry(*st, *outer))
            return true;
        if (p == "/")
            return false;
        const qsizetype cut = p.lastIndexOf('/');
        p = cut <= 0 ? QByteArray("/") : p.left(cut);
    }
#else
    const QString inner = QDir::cleanPath(QString::fromUtf8(path)).toLower();
    const QString outerPath = QDir::cleanPath(QString::fromUtf8(folder)).toLower();
    return inner == outerPath || inner.startsWith(outerPath + u'/');
#endif
}

std::optional<QByteArray> Probe::mountBelow(const QByteArray &path, bool itself) const
{
#ifndef Q_OS_WIN
    const auto st = lstat(path);
    if (!st || !S_ISDIR(st->st_mode))
        return std::nullopt;
    const auto real = canonical(path);
    if (!real)
        return std::nullopt;
    for (const auto &[id, point] : mounts()) {
        Q_UNUSED(id);
        if (point == *real ? itself
                           : point.startsWith(*real) && point.size() > real->size()
                                 && (*real == "/" || point[real->size()] == '/'))
            return point;
    }
#else
    Q_UNUSED(path);
    Q_UNUSED(itself);
#endif
    return std::nullopt;
}

bool Probe::sameMount(const QByteArray &a, const QByteArray &b) const
{
#ifndef Q_OS_WIN
    const auto x = mountIdOf(a);
    const auto y = mountIdOf(b);
    return x && y && *x == *y;
#else
    // A rename works within one drive.
    return QString::fromUtf8(a.left(2)).compare(QString::fromUtf8(b.left(2)), Qt::CaseInsensitive) == 0;
#endif
}

int Probe::nameMax(const QByteArray &folder) const
{
#ifndef Q_OS_WIN
    const long max = ::pathconf(folder.constData(), _PC_NAME_MAX);
    if (max > 0)
        return int(std::min<long>(max, 4096));
#else
    Q_UNUSED(folder);
#endif
    return 255;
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

Plan copy(const Selection &sel, const Target &t, const Probe &, Conflict answer)
{
    if (!t.windows || t.internalCopy)
        return transfer(sel, t, answer, false);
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

Plan move(const Selection &sel, const Target &t, const Probe &, Conflict answer)
{
    return transfer(sel, t, answer, true);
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
    Measured removed;
    removed.kind = Measured::Delete;
    removed.sources = paths(sel.sources);
    if (t.windows) {
        plan.jobs.push_back({cmd, {words, *workdir}, {}, removed});
    } else {
        Step check;
        check.kind = Step::NoMounts;
        check.sources = paths(sel.sources);
        // rm names each entry it removes: the job counts them as they go,
        // against a count made alongside, and shows only its errors.
        QList<QByteArray> naming = words;
        naming.insert(2, "-v");
        Step run = runStep(naming, *workdir);
        run.command.namesEach = true;
        Job job = jobOf(cmd, {check, run});
        job.command = {words, *workdir};
        job.measured = removed;
        job.measured.namesEach = true;
        plan.jobs.push_back(std::move(job));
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
        QList<QByteArray> made;
        for (const Source &s : sel.sources)
            made << path_join(destination, s.fsname);
        plan.jobs.push_back(jobOf(u"$ link %1 to %2"_s.arg(shownPaths.join(u", "_s), shown(destination, t)),
                                  {runStep(words, {}), verifyStep(made, symlinkType)}));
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
        // Unpacked into a private folder first, then renamed in entry by
        // entry as the answer says: a link an archive made in the
        // destination is never followed, nor an archive overwritten by its
        // own contents.
        std::vector<Step> steps{pathStep(Step::RequireFile, archive.fspath), pathStep(Step::Stage, dest)};
        const QString tool = row->prefix.value(0);
        if (tool == u"gzip"_s || tool == u"bzip2"_s) {
            // One file: the tool writes it to its output, into the stage;
            // the archive stays, and may lie where nothing can be written.
            const qsizetype dot = archive.fsname.lastIndexOf('.');
            QByteArray name = dot > 0 ? archive.fsname.left(dot) : archive.fsname + ".unpacked";
            Step run = runStep({tool.toUtf8(), "-dc", archive.fspath}, stageToken);
            run.command.stdoutTo = stageToken + '/' + name;
            steps.push_back(run);
        } else {
            Step run = runStep(unpackWords(*row, archive, t), stageToken);
            // unzip's 1 is a warning: everything it could read is unpacked,
            // and it says what it had to say on its output.
            if (tool == u"unzip"_s)
                run.warningStatus = 1;
            steps.push_back(run);
        }
        Step place = pathStep(Step::Place, dest);
        place.conflict = answer;
        steps.push_back(place);
        Job job = jobOf(cmd, std::move(steps));
        // The tools' output is followed on Windows by the tools themselves.
        if (!t.windows)
            job.measured = unpackMeasured(*row, archive, dest);
        plan.jobs.push_back(std::move(job));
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
    plan.jobs.push_back(jobOf(u"$ mkdir "_s + shown(path, t), {runStep({"/bin/mkdir", path}, {}), verifyStep({path}, S_IFDIR)}));
    return plan;
}

RenameOutcome rename(const Source &source, const QString &answer, QSet<QByteArray> &taken, const Target &t,
                     const Probe &probe)
{
    if (!source.folder)
        return {};
    const QString oldName = shown(source.fsname, t);
    // The answer as edited from editableName: bytes that are not valid
    // text come back as they were.
    const QByteArray newName = nameFromEdit(answer, t);
    if (newName == source.fsname)
        return {};
    const QString newShown = shown(newName, t);
    if (!isPlainName(newName, t))
        return {std::nullopt,
                u"\"%1\" cannot be a new name: a name cannot contain \"/\" and cannot be \".\" or \"..\".\n"
                u"%2 keeps its name."_s.arg(newShown, oldName)};
    const QByteArray newPath = path_join(*source.folder, newName);
    const bool sameEntry = namesSameEntry(source, newShown, newPath, t, probe);
    if (taken.contains(newPath) || (!sameEntry && probe.lstat(newPath)))
        return {std::nullopt,
                u"%1 already exists in %2.\n%3 keeps its name."_s.arg(newShown, shown(*source.folder, t), oldName)};
    taken.insert(newPath);
    // -T: never move into a folder of that name; -n: an entry that appears
    // there before the job runs is not overwritten.
    QList<QByteArray> words{"/bin/mv"};
    if (!sameEntry)
        words << "-n";
    words << "-T" << source.fspath << newPath;
    // mv -n says nothing when the name has been taken meanwhile: the old
    // name must be gone and the new one there.
    const Step verify = sameEntry
        ? verifyStep({newPath}, 0, {}, u"%1 was not renamed."_s.arg(oldName))
        : verifyStep({newPath}, 0, {source.fspath},
                     u"%1 was not renamed: %2 turned up in %3 before the job ran; both are left as they were."_s.arg(
                         oldName, newShown, shown(*source.folder, t)));
    return {jobOf(u"$ in %1: rename %2 to %3"_s.arg(shown(*source.folder, t), oldName, newShown),
                  {runStep(words, *source.folder), verify}),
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

QByteArray freeName(const QByteArray &name, bool isFolder, const std::function<bool(const QByteArray &)> &taken,
                    int maxBytes)
{
    // The extension is what follows the last dot, unless that dot begins
    // the name.
    const qsizetype dot = isFolder ? -1 : name.lastIndexOf('.');
    QByteArray stem = dot > 0 ? name.left(dot) : name;
    QByteArray ext = dot > 0 ? name.mid(dot) : QByteArray();
    for (int n = 2;; ++n) {
        const QByteArray number = " (" + QByteArray::number(n) + ")";
        QByteArray base = stem;
        QByteArray tail = number + ext;
        // An extension that leaves no room is shortened with the rest.
        if (tail.size() >= maxBytes) {
            base = name;
            tail = number;
        }
        if (base.size() + tail.size() > maxBytes) {
            qsizetype cut = std::max<qsizetype>(0, maxBytes - tail.size());
            // Never inside a character: back to the start of the one cut.
            while (cut > 0 && (uchar(base[cut]) & 0xC0) == 0x80)
                --cut;
            base.truncate(cut);
        }
        const QByteArray candidate = base + tail;
        if (!taken(candidate))
            return candidate;
    }
}

std::optional<QString> refusal(const Probe &disk, const QByteArray &source, const QByteArray &folder, Conflict policy,
                               Verb verb)
{
    const auto src = disk.lstat(source);
    if (!src)
        return std::nullopt;
    const QString done = verbText(verb);
    const QByteArray name = lastName(source);
    const QString shownName = fsDisplayName(name);
    const QString shownFolder = fsDisplayName(folder);
    const bool folderSource = S_ISDIR(src->st_mode);
    if (folderSource && disk.isWithin(folder, source))
        return u"%1 cannot be %2 into itself: %3 lies inside it. Nothing is %2."_s.arg(shownName, done, shownFolder);
    const auto there = disk.lstat(path_join(folder, name));
    if (there && sameEntry(*src, *there)) {
        if (policy == Conflict::Replace)
            return u"%1 is already in %2: it cannot replace itself. Nothing is %3."_s.arg(shownName, shownFolder, done);
        if (policy == Conflict::KeepBoth && verb == Verb::Move)
            return u"%1 is already in %2. Nothing is moved."_s.arg(shownName, shownFolder);
    } else if (there && policy == Conflict::Replace && folderSource && S_ISDIR(there->st_mode)
               && disk.isWithin(source, path_join(folder, name))) {
        return u"%1 in %2 holds the %3 that would be merged into it. Nothing is %4."_s.arg(shownName, shownFolder,
                                                                                           fsDisplayName(source), done);
    }
    if (folderSource && verb == Verb::Copy) {
        if (const auto point = disk.mountBelow(source, false))
            return u"%1 holds the mounted file system %2, which a copy would leave out. Nothing is copied."_s.arg(
                shownName, fsDisplayName(*point));
    } else if (folderSource && verb == Verb::Move) {
        // A rename takes a mount along; a copy and a delete would empty it.
        if (const auto point = disk.mountBelow(source, true); point && !disk.sameMount(source, folder))
            return u"%1 holds the mounted file system %2; it can be moved only within its own file system. "
                   u"Nothing is moved."_s.arg(shownName, fsDisplayName(*point));
    }
    return std::nullopt;
}

Decision decide(const Probe &disk, const QByteArray &from, const QByteArray &folder, const QByteArray &name,
                Conflict policy, Verb verb)
{
    const QString shownName = fsDisplayName(name);
    const QString shownFolder = fsDisplayName(folder);
    const auto src = disk.lstat(from);
    if (!src)
        return {Decision::Fail, {}, u"%1 is gone; it is not %2."_s.arg(shownName, verbText(verb))};
    const auto there = disk.lstat(path_join(folder, name));
    if (!there)
        return {Decision::Put, name, {}};
    const bool folderSource = S_ISDIR(src->st_mode);
    switch (policy) {
    case Conflict::Ask:
    case Conflict::LeaveAlone:
        // Nobody chose to leave it out: the entry was not done as asked.
        return {Decision::Fail, {},
                u"%1 is not %3: %1 appeared in %2 in the meantime and is left as it was."_s.arg(shownName, shownFolder,
                                                                                              verbText(verb))};
    case Conflict::Skip:
        return {Decision::Skip, {}, u"Skipped %1: it already exists in %2."_s.arg(shownName, shownFolder)};
    case Conflict::KeepBoth: {
        const QByteArray free = freeName(
            name, folderSource, [&](const QByteArray &n) { return disk.lstat(path_join(folder, n)).has_value(); },
            disk.nameMax(folder));
        return {Decision::Put, free, u"Kept both: %1 goes in as %2."_s.arg(shownName, fsDisplayName(free))};
    }
    case Conflict::Replace:
        break;
    }
    if (sameEntry(*src, *there))
        return {Decision::Skip, {}, u"Skipped %1: it is already in %2."_s.arg(shownName, shownFolder)};
    // A link is replaced as a link: what it points to is never written.
    if (isSymlink(there))
        return {Decision::Replace, name, {}};
    if (S_ISDIR(there->st_mode) && folderSource)
        return {Decision::Merge, name, {}};
    if (S_ISDIR(there->st_mode))
        return {Decision::Fail, {},
                u"%1 is not %2: it cannot replace the folder of that name in %3, which is left as it was."_s.arg(
                    shownName, verbText(verb), shownFolder)};
    if (folderSource)
        return {Decision::Fail, {},
                u"The folder %1 is not %2: it cannot replace the file of that name in %3, which is left as it was."_s
                    .arg(shownName, verbText(verb), shownFolder)};
    return {Decision::Replace, name, {}};
}

QString editableName(const QByteArray &fsname, const Target &t)
{
    if (t.windows)
        return QString::fromUtf8(fsname);
    QString out;
    out.reserve(fsname.size());
    const auto *b = reinterpret_cast<const uchar *>(fsname.constData());
    const qsizetype n = fsname.size();
    for (qsizetype i = 0; i < n;) {
        const uchar c = b[i];
        if (c < 0x80) {
            out += QLatin1Char(char(c));
            ++i;
            continue;
        }
        // The length a lead byte announces, and the least value of that
        // length (shorter forms of a character are not valid).
        const int len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        char32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        bool valid = len > 0 && i + len <= n;
        for (int k = 1; valid && k < len; ++k) {
            valid = (b[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        const char32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        valid = valid && cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!valid) {
            out += QChar(char16_t(0xDC00 + c));
            ++i;
            continue;
        }
        out += QString::fromUcs4(&cp, 1);
        i += len;
    }
    return out;
}

QByteArray nameFromEdit(const QString &text, const Target &t)
{
    if (t.windows)
        return text.toUtf8();
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            out += text.mid(i, 2).toUtf8();
            ++i;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            out += char(u - 0xDC00);
        } else if (QChar::isSurrogate(u)) {
            out += "\xEF\xBF\xBD";
        } else {
            out += QString(QChar(u)).toUtf8();
        }
    }
    return out;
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
