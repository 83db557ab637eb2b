#include "jobs/Kw_FileOps.h"

#include "app/Kw.h"
#include "app/Kw_Dialog.h"
#include "app/Kw_Ostrel.h"
#include "icons/Kw_IconFactory.h"
#include "jobs/Kw_Job.h"
#include "jobs/Kw_Properties.h"
#include "settings/Kw_Config.h"
#include "util/datafiles.h"
#include "util/platform.h"
#include "util/utils.h"
#include "vfs/vfs_fs.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace Kw_FileOps {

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

QList<QByteArray> unpackCommand(const UnpackCmd &row, const QByteArray &archivePath)
{
    QList<QByteArray> words;
    for (const QString &w : row.prefix)
        words << w.toUtf8();
    const QString tool = row.prefix.value(0);
    if (tool == u"unzip"_s)
        words << unzipArchiveArgument(archivePath);
    else if (tool == u"7za"_s)
        // 7-Zip reads "*" and "?" in an archive name as wildcards unless told not to.
        words << "-spd" << archivePath;
    else
        words << archivePath;
    return words;
}

} // namespace Kw_FileOps

namespace {

using FsPtr = std::shared_ptr<Fs>;
using FsList = std::vector<FsPtr>;

Kw_Job::JobManager *jobQueue()
{
    return Kw::d ? Kw::d->jobm : nullptr;
}

bool optionOn(std::atomic<int> Kw_Config::Config::*option, bool byDefault)
{
    if (!Kw::d || !Kw::d->config)
        return byDefault;
    return (Kw::d->config->*option).load() != 0;
}

void queue(const QList<QByteArray> &words, const QByteArray &workdir, const QString &cmd)
{
    if (Kw_Job::JobManager *jm = jobQueue())
        jm->addJob(&Fs::jobExecuter, {words, workdir}, cmd);
}

void record(const QString &cmd, const QString &error)
{
    if (Kw_Job::JobManager *jm = jobQueue())
        jm->addJobDone(cmd, error);
}

QString shown(const QByteArray &fsText)
{
    return fsDisplayName(fsText);
}

QString windowsPath(const QByteArray &path)
{
    return genericPathToWindows(QString::fromUtf8(path));
}

// A name the user typed, as the bytes the file system gets.
QByteArray encodeName(const QString &name)
{
    return platform().isWindows() ? name.toUtf8() : QFile::encodeName(name);
}

FsList fsNodes(const NodeList &nodes)
{
    FsList out;
    out.reserve(nodes.size());
    for (const NodePtr &n : nodes)
        if (auto fs = std::dynamic_pointer_cast<Fs>(n))
            out.push_back(std::move(fs));
    return out;
}

// The file-system folder a node lies in; none directly below the root of
// the virtual tree.
std::optional<QByteArray> parentFolder(const Node &node)
{
    const auto *p = dynamic_cast<const Fs *>(node.parent.get());
    if (!p)
        return std::nullopt;
    return p->fspath;
}

QString joinedNames(const FsList &sources)
{
    QStringList names;
    for (const FsPtr &s : sources)
        names << shown(s->fsname);
    return names.join(u", "_s);
}

struct Selection
{
    FsList sources;
    FsPtr destination;  // null when the destination is not a file-system folder
};

Selection takeSelection(Node &self)
{
    auto [nodes, destination] = self.getSelectionAndDestination();
    return {fsNodes(nodes), std::dynamic_pointer_cast<Fs>(destination)};
}

// Sources, their folder and a file-system destination, or nothing to do.
struct Batch
{
    FsList sources;
    QByteArray workdir;
    FsPtr destination;
};

std::optional<Batch> takeBatch(Node &self, bool needsDestination)
{
    Selection sel = takeSelection(self);
    if (sel.sources.empty())
        return std::nullopt;
    const auto workdir = parentFolder(*sel.sources.front());
    if (!workdir || (needsDestination && !sel.destination))
        return std::nullopt;
    return Batch{std::move(sel.sources), *workdir, std::move(sel.destination)};
}

void queueCopyOrMove(Node &self, const QByteArray &program, const QList<QByteArray> &options, const QString &verb)
{
    const auto batch = takeBatch(self, true);
    if (!batch)
        return;
    const QString cmd = u"$ in %1: %2 %3 to %4"_s.arg(shown(batch->workdir), verb, joinedNames(batch->sources),
                                                      shown(batch->destination->fspath));
    QList<QByteArray> words{program};
    words << options;
    for (const FsPtr &s : batch->sources)
        words << s->fspath;
    words << batch->destination->fspath;
    queue(words, batch->workdir, cmd);
}

bool entryExists(const QByteArray &path)
{
    return statFile(path).st.has_value();
}

// A new name must name an entry in the same folder: no separator, and not
// the folder itself or its parent.
bool isPlainName(const QByteArray &name)
{
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/') || name.contains('\0'))
        return false;
    return !(platform().isWindows() && name.contains('\\'));
}

// The new name already names the source itself: a change of case on a file
// system that ignores case.
bool namesSameEntry(const Fs &source, const QString &newName, const QByteArray &newPath)
{
    if (platform().isWindows())
        return fsDisplayName(source.fsname).compare(newName, Qt::CaseInsensitive) == 0;
    const auto a = statFile(source.fspath).st;
    const auto b = statFile(newPath).st;
    return a && b && a->st_ino != 0 && a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

} // namespace

std::unique_ptr<Kw_Job::Cmd> Fs::jobExecuter(const Kw_Job::Args &args)
{
    return std::make_unique<vfs_fs::Cmd>(args);
}

void Fs::cb_copy()
{
    const bool shellCopy = platform().isWindows() && !optionOn(&Kw_Config::Config::useInternalFileCopy, false);
    if (!shellCopy) {
        queueCopyOrMove(*this, "/bin/cp", {"-drx"}, u"copy"_s);
        return;
    }
    const auto batch = takeBatch(*this, true);
    if (!batch)
        return;
    const QString destination = shown(batch->destination->fspath);
    record(u"$ in %1: copy %2 to %3"_s.arg(shown(batch->workdir), joinedNames(batch->sources), destination),
           QString());
    QStringList from;
    for (const FsPtr &s : batch->sources)
        from << windowsPath(s->fspath);
    // The shell reports its own errors in its own dialogs.
    platform().shellCopy(from, windowsPath(batch->destination->fspath));
}

void Fs::cb_move()
{
    queueCopyOrMove(*this, "/bin/mv", {}, u"move"_s);
}

void Fs::cb_rename()
{
    const Selection sel = takeSelection(*this);
    // New paths of the renames queued here, which do not exist yet.
    QSet<QByteArray> taken;
    for (const FsPtr &source : sel.sources) {
        const auto folder = parentFolder(*source);
        if (!folder)
            continue;
        const QString oldName = shown(source->fsname);
        const std::optional<QString> answer = Kw_Dialog::Dialog(u"Rename"_s, Kw_FileOps::renameInstruction(), oldName);
        if (!answer)
            return;
        // Compared as shown: a name that is not valid text comes back
        // unchanged only as the same text.
        if (*answer == oldName)
            continue;
        const QByteArray newName = encodeName(*answer);
        if (newName == source->fsname)
            continue;
        if (!isPlainName(newName)) {
            Kw_Dialog::MessageWarn(
                u"Rename"_s,
                u"\"%1\" cannot be a new name: a name cannot contain \"/\" and cannot be \".\" or \"..\".\n"
                u"%2 keeps its name."_s.arg(*answer, oldName));
            continue;
        }
        const QByteArray newPath = path_join(*folder, newName);
        const bool sameEntry = namesSameEntry(*source, *answer, newPath);
        if (taken.contains(newPath) || (!sameEntry && entryExists(newPath))) {
            Kw_Dialog::MessageWarn(u"Rename"_s, u"%1 already exists in %2.\n%3 keeps its name."_s.arg(
                                                    *answer, shown(*folder), oldName));
            continue;
        }
        taken.insert(newPath);
        // -T: never move into a folder of that name; -n: an entry that appears
        // there before the job runs is not overwritten.
        QList<QByteArray> words{"/bin/mv"};
        if (!sameEntry)
            words << "-n";
        words << "-T" << source->fspath << newPath;
        queue(words, *folder, u"$ in %1: rename %2 to %3"_s.arg(shown(*folder), oldName, *answer));
    }
}

void Fs::cb_delete()
{
    const auto batch = takeBatch(*this, false);
    if (!batch)
        return;
    QList<QByteArray> words{"/bin/rm", "-rf"};
    for (const FsPtr &s : batch->sources)
        words << s->fspath;
    const QString folder = shown(batch->workdir);
    const QString names = joinedNames(batch->sources);
    if (optionOn(&Kw_Config::Config::confirmDelete, true)
        && !Kw_Dialog::YesNo(u"Confirm"_s,
                             u"Are you sure you want to delete the following files in %1?\n%2"_s.arg(folder, names)))
        return;
    queue(words, batch->workdir, u"$ in %1: delete %2"_s.arg(folder, names));
}

void Fs::cb_link()
{
    const Selection sel = takeSelection(*this);
    if (sel.sources.empty() || !sel.destination)
        return;
    const QByteArray &destination = sel.destination->fspath;
    if (!platform().isWindows()) {
        // One ln for all: each link is made in the destination folder under
        // its source's own name.
        QList<QByteArray> words{"/bin/ln", "-s"};
        QStringList paths;
        for (const FsPtr &s : sel.sources) {
            words << s->fspath;
            paths << shown(s->fspath);
        }
        words << destination;
        queue(words, QByteArray(), u"$ link %1 to %2"_s.arg(paths.join(u", "_s), shown(destination)));
        return;
    }
    for (const FsPtr &s : sel.sources) {
        const QString cmd = u"$ link %1 to %2"_s.arg(shown(s->fspath), shown(destination));
        const QByteArray shortcut = path_join(destination, (s->name + u".lnk"_s).toUtf8());
        // Saving over an existing shortcut would silently replace it.
        if (entryExists(shortcut)) {
            record(cmd, u"%1 already exists"_s.arg(windowsPath(shortcut)));
            continue;
        }
        record(cmd, platform().createShortcut(windowsPath(shortcut), windowsPath(s->fspath)));
    }
}

void Fs::cb_properties()
{
    const Selection sel = takeSelection(*this);
    if (sel.sources.empty())
        return;
    const FsPtr &first = sel.sources.front();
    if (platform().isWindows())
        platform().showPropertySheet(QString::fromUtf8(first->fspath));
    else
        showProperties(*first);
}

void Fs::cb_pack()
{
    const Selection sel = takeSelection(*this);
    for (const FsPtr &folder : sel.sources) {
        const QString name = shown(folder->fsname);
        if (platform().isWindows()) {
            const QDir dir(QString::fromUtf8(folder->fspath));
            if (!dir.exists() || !dir.isReadable())
                continue;
            QList<QByteArray> entries;
            const QStringList listed = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                                         | QDir::System,
                                                     QDir::Unsorted);
            for (const QString &e : listed)
                if (!e.startsWith(u'.'))
                    entries << e.toUtf8();
            if (entries.isEmpty())
                continue;
            // "--": the names that follow are never read as switches.
            QList<QByteArray> words{"src/res/7z.exe", "a", "-bd", "-y", "-r", "--", folder->fspath + ".zip"};
            words << entries;
            queue(words, folder->fspath, u"$ in %1: pack %2"_s.arg(shown(folder->fspath), name));
            continue;
        }
        const auto parent = parentFolder(*folder);
        if (!parent)
            continue;
        // "./": a name that begins with "-" is not an option; -nw: zip does
        // not read the names as wildcard patterns.
        const QList<QByteArray> words{"zip", "-r", "-nw", "./" + folder->fsname + ".zip", "./" + folder->fsname};
        queue(words, *parent, u"$ in %1: pack %2"_s.arg(shown(*parent), name));
    }
}

void Fs::cb_unpack()
{
    const Selection sel = takeSelection(*this);
    if (!sel.destination)
        return;
    const QByteArray &destination = sel.destination->fspath;
    const bool windows = platform().isWindows();
    for (const FsPtr &archive : sel.sources) {
        const QString ext = fsPathExt(archive->fspath);
        const UnpackCmd *row = nullptr;
        for (const UnpackCmd &r : unpackCmds()) {
            if (r.exts.contains(ext)) {
                row = &r;
                break;
            }
        }
        if (!row)
            continue;
        QList<QByteArray> words;
        if (windows && row->prefix == QStringList{u"#default"_s}) {
            // 7-Zip unpacks into a new folder named after the archive.
            const qsizetype dot = archive->fsname.lastIndexOf('.');
            const QByteArray stem = dot < 0 ? archive->fsname : archive->fsname.left(dot);
            words = {"src/res/7z.exe", "x", "-bd", "-y", "-o" + stem, archive->fspath};
        } else if (windows) {
            for (const QString &w : row->prefix)
                words << w.toUtf8();
            words << windows2cygwinpath(windowsPath(archive->fspath)).toUtf8();
        } else {
            words = Kw_FileOps::unpackCommand(*row, archive->fspath);
        }
        queue(words, destination, u"$ unpack %1 to %2"_s.arg(shown(archive->fspath), shown(destination)));
    }
}

void Fs::cb_openwith()
{
    const Selection sel = takeSelection(*this);
    if (sel.sources.empty())
        return;
    const QByteArray &path = sel.sources.front()->fspath;
    QList<QByteArray> argv;
    if (platform().isWindows())
        argv = {"Rundll32.exe", "shell32.dll", ",", "OpenAs_RunDLL", windowsPath(path).toUtf8()};
    else
        argv = {QFile::encodeName(helperProgramPath(u"src/kw_openwith"_s)), path};
    // The chooser runs on its own; the window stays usable meanwhile.
    const QString error = platform().startProgram(argv);
    if (!error.isEmpty())
        std::fprintf(stderr, "Open with: cannot start %s: %s\n", argv.front().constData(),
                     error.toLocal8Bit().constData());
}

void Fs::open()
{
    // Started, not waited for: the opener may take long, and its exit status
    // says nothing useful anyway.
    const QString error = platform().isWindows() ? platform().shellOpen(windowsPath(fspath))
                                                 : platform().startProgram({"xdg-open", fspath});
    record(u"$ open: "_s + shown(fspath), error);
}

void Fs::mkdir(const QString &name)
{
    const QByteArray path = path_join(fspath, encodeName(name));
    queue({"/bin/mkdir", path}, QByteArray(), u"$ mkdir "_s + shown(path));
}
