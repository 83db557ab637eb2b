#include "vfs/vfs_fs.h"

#include "app/Kw.h"
#include "app/Kw_Ostrel.h"
#include "app/Kw_Refresh.h"
#include "icons/Kw_IconFactory.h"
#include "icons/Kw_Thumbnail.h"
#include "settings/Kw_Config.h"
#include "util/childprocess.h"
#include "util/datafiles.h"
#include "util/platform.h"
#include "util/utils.h"
#include "vfs/vfs_asyncJobs.h"
#include "vfs/vfs_notify.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#ifndef Q_OS_WIN
#include <sys/statvfs.h>
#endif

using namespace Qt::StringLiterals;

namespace {
constexpr quint32 kFileAttributeHidden = 0x2;
constexpr quint32 kFileAttributeDirectory = 0x10;
} // namespace

const QStringList pictureTypes = {u"jpg"_s, u"png"_s, u"gif"_s, u"tif"_s};

const std::vector<UnpackCmd> &unpackCmds()
{
    static const std::vector<UnpackCmd> posix = {
        {{u"tar"_s, u"xzf"_s}, {u"tar.gz"_s, u"tgz"_s}},
        {{u"tar"_s, u"xjf"_s}, {u"tar.bz2"_s}},
        {{u"tar"_s, u"xf"_s}, {u"tar"_s}},
        {{u"unzip"_s, u"-oqq"_s}, {u"zip"_s}},
        {{u"gzip"_s, u"-d"_s}, {u"gz"_s}},
        {{u"bzip2"_s, u"-d"_s}, {u"bz2"_s}},
        {{u"7za"_s, u"x"_s}, {u"7z"_s}},
        {{u"rar"_s, u"x"_s, u"-o+"_s}, {u"rar"_s, u"001"_s}},
    };
    static const std::vector<UnpackCmd> windows = {
        {{u"tar"_s, u"xzf"_s}, {u"tar.gz"_s, u"tgz"_s}},
        {{u"tar"_s, u"xjf"_s}, {u"tar.bz2"_s}},
        {{u"tar"_s, u"xf"_s}, {u"tar"_s}},
        {{u"#default"_s},
         {u"zip"_s, u"arj"_s, u"cpio"_s, u"deb"_s, u"lzh"_s, u"lha"_s, u"lzma"_s, u"rpm"_s, u"cab"_s, u"rar"_s,
          u"001"_s, u"r00"_s}},
        {{u"#default"_s}, {u"gz"_s}},
        {{u"#default"_s}, {u"bz2"_s}},
        {{u"#default"_s}, {u"7z"_s}},
    };
    return platform().isWindows() ? windows : posix;
}

static bool isArchiveExt(const QString &ext)
{
    if (ext.isEmpty())
        return false;
    for (const UnpackCmd &row : unpackCmds())
        if (row.exts.contains(ext))
            return true;
    return false;
}

QString fsDisplayName(const QByteArray &fsname)
{
    if (platform().isWindows())
        return QString::fromUtf8(fsname);
    return QFile::decodeName(fsname);
}

QByteArray path_join(const QByteArray &a, const QByteArray &b)
{
    QByteArray p;
    p.reserve(a.size() + b.size() + 1);
    p.append(a);
    if (!a.endsWith('/'))
        p.append('/');
    p.append(b);
    return p;
}

QByteArray FsPath(const Node &node)
{
    const auto *fs = dynamic_cast<const Fs *>(&node);
    if (!fs)
        return {};
    QByteArray p = fs->fsname;
    for (const Node *a = node.parent.get(); a; a = a->parent.get()) {
        const auto *afs = dynamic_cast<const Fs *>(a);
        if (!afs)
            break;
        p = path_join(afs->fsname, p);
    }
    return p;
}

StatPair statFile(const QByteArray &path)
{
    StatPair sp;
    if (platform().isWindows()) {
        sp.st = platform().statPath(path);
        sp.attrib = platform().getFileAttributes(path);
        return sp;
    }
#ifndef Q_OS_WIN
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0)
        sp.st = st;
#endif
    return sp;
}

std::optional<QByteArray> getLinkTarget(const QByteArray &path)
{
    if (platform().isWindows()) {
        if (auto t = platform().shortcutTarget(path))
            return t->toUtf8();
        return std::nullopt;
    }
#ifndef Q_OS_WIN
    char buf[PATH_MAX];
    if (::realpath(path.constData(), buf))
        return QByteArray(buf);
#endif
    return std::nullopt;
}

// ---------------------------------------------------------------- Fs

static double mtimeOf(const struct stat &st)
{
#ifdef Q_OS_WIN
    return double(st.st_mtime);
#else
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
#endif
}

// Builds a shared action list whose callbacks call a member of Fs.
static ActionList makeActions(std::initializer_list<std::tuple<QString, bool, void (Fs::*)()>> rows)
{
    auto list = std::make_shared<std::vector<Action>>();
    list->reserve(rows.size());
    for (const auto &[label, needsDestination, cb] : rows)
        list->push_back({label, needsDestination, [cb = cb](Node &n) { (static_cast<Fs &>(n).*cb)(); }});
    return ActionList(std::move(list));
}

const ActionList &Fs::fsActions()
{
    static const ActionList list = makeActions({
        {u"Copy"_s, true, &Fs::cb_copy},
        {u"Move"_s, true, &Fs::cb_move},
        {u"Rename"_s, false, &Fs::cb_rename},
        {u"Delete"_s, false, &Fs::cb_delete},
        {u"Link"_s, true, &Fs::cb_link},
        {u"Properties"_s, true, &Fs::cb_properties},
    });
    return list;
}

const ActionList &Fs::directoryActions()
{
    static const ActionList list = [] {
        ActionList l = fsActions();
        l.push_back({u"Pack"_s, false, [](Node &n) { static_cast<Fs &>(n).cb_pack(); }});
        return l;
    }();
    return list;
}

const ActionList &Fs::fileActions()
{
    static const ActionList list = [] {
        ActionList l = fsActions();
        l.push_back({u"Open..."_s, false, [](Node &n) { static_cast<Fs &>(n).cb_openwith(); }});
        return l;
    }();
    return list;
}

const ActionList &Fs::packedFileActions()
{
    static const ActionList list = [] {
        ActionList l = fileActions();
        l.push_back({u"Unpack"_s, false, [](Node &n) { static_cast<Fs &>(n).cb_unpack(); }});
        return l;
    }();
    return list;
}

Fs::Fs(NodePtr parent_, const QString &name_, const QByteArray &fsname_, std::optional<StatPair> status,
       std::optional<QString> linkTarget_)
    : Node(std::move(parent_), name_)
    , fsname(fsname_)
{
    // A parent's fspath was made the same way, so joining under it equals
    // walking all Fs ancestors.
    if (const auto *pfs = dynamic_cast<const Fs *>(parent.get()))
        fspath = path_join(pfs->fspath, fsname);
    else
        fspath = fsname;
    linkTarget = std::move(linkTarget_);
    if (status) {
        stat = status->st;
        attrib = status->attrib;
    } else {
        const StatPair sp = statFile(fspath);
        stat = sp.st;
        attrib = sp.attrib;
    }
    const bool hasLink = linkTarget.has_value();
    meta.reserve((stat ? 5 : 0) + (hasLink ? 1 : 0));
    if (stat) {
        const QString ext = hasLink ? u"link"_s : fsPathExt(fsname);
        size = qint64(stat->st_size);
        const double mtime = mtimeOf(*stat);
        const QString flags = mode2str(stat, attrib);
        meta.push_back({u"Size"_s, size2str(size), size});
        meta.push_back({u"Time"_s, time2str(localTime(mtime)), mtime});
        meta.push_back({u"Type"_s, ext, ext});
        meta.push_back({u"Flags"_s, flags, flags});
        meta.push_back({u"Size in bytes"_s, QString::number(size), size});
    }
    if (hasLink)
        meta.push_back({u"Link target"_s, *linkTarget, *linkTarget});
    actionButtonCallbacks = fsActions();
}

bool Fs::isRegularFile() const
{
    return stat && S_ISREG(stat->st_mode);
}

std::optional<qint64> Fs::fsFree()
{
    if (platform().isWindows()) {
        const auto space = platform().getDiskFreeSpace(fspath);
        return space ? qint64(space->totalFree) : 0;
    }
#ifndef Q_OS_WIN
    struct statvfs sv {};
    if (::statvfs(fspath.constData(), &sv) != 0)
        return std::nullopt;
    // f_bavail counts fragments of f_frsize bytes.
    return qint64(sv.f_bavail) * qint64(sv.f_frsize);
#else
    return std::nullopt;
#endif
}

// ---------------------------------------------------------------- Directory

Directory::Directory(NodePtr parent_, const QString &name_, const QByteArray &fsname_, std::optional<StatPair> status,
                     std::optional<QString> linkTarget_)
    : Fs(std::move(parent_), name_, fsname_, status, std::move(linkTarget_))
{
    childrenReady = false;
    if (stat) {
        meta[0] = {u"Size"_s, u"-"_s, qint64(0)};
        meta[4] = {u"Size in bytes"_s, u"-"_s, qint64(0)};
    }
    actionButtonCallbacks = directoryActions();
}

void Directory::startGetChildren()
{
    bool expected = false;
    if (!asyncRunning.compare_exchange_strong(expected, true))
        return;
    childrenReady = false;
    auto self = std::static_pointer_cast<Directory>(shared_from_this());
    auto task = [self] { self->getChildrenAsync(true); };
    if (Kw::d && Kw::d->vfsJobm) {
        Kw::d->vfsJobm->addJob(task);
    } else {
        vfs_asyncJobs::JobManager fallback;
        fallback.addJob(task);
    }
}

NodeList Directory::children(bool async)
{
    if (!async)
        getChildrenAsync(false);
    // The result is handed over: a folder keeps no list of its children, so
    // no parent/child cycle keeps nodes alive.
    return takeChildren();
}

void Directory::childrenStop()
{
    if (asyncRunning)
        stopAsync = true;
}

NodePtr Directory::childByName(const QString &wanted)
{
    const QByteArray entry = platform().isWindows() ? wanted.toUtf8() : QFile::encodeName(wanted);
    const StatPair sp = statFile(path_join(fspath, entry));
    if (!sp.st)
        return nullptr;
    return buildChild(entry, sp);
}

void Directory::startMonitor(int index)
{
    Ostrel *d = Kw::d;
    if (!d || index < 0 || index > 1 || !d->fsNotify[size_t(index)])
        return;
    // The watcher holds the folder weakly: a folder no panel shows any more
    // is not kept alive by being watched.
    std::weak_ptr<Node> self = weak_from_this();
    d->fsNotify[size_t(index)]->setNotify(fspath, [self] {
        if (NodePtr n = self.lock())
            static_cast<Directory &>(*n).changeNotify_();
    });
}

void Directory::changeNotify_()
{
    changed = true;
    emitRefreshSig();
}

// The text a symbolic link holds, or nothing when it cannot be read.
static std::optional<QByteArray> readLinkText(const QByteArray &path)
{
#ifndef Q_OS_WIN
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.constData(), buf, sizeof buf);
    if (n >= 0 && size_t(n) < sizeof buf)
        return QByteArray(buf, qsizetype(n));
#else
    Q_UNUSED(path);
#endif
    return std::nullopt;
}

NodePtr Directory::buildChild(const QByteArray &entryName, const StatPair &status)
{
    NodePtr self = shared_from_this();
    const QString display = fsDisplayName(entryName);

    if (platform().isWindows()) {
        if (fsPathExt(entryName) == u"lnk"_s) {
            const QByteArray entryPath = path_join(fspath, entryName);
            const auto target = getLinkTarget(entryPath);
            if (!target) {
                // A shortcut whose target cannot be read is still the file it is.
                return std::make_shared<File>(self, display, entryName, status);
            }
            const QString shown = display.left(display.size() - 4);
            const QString t = QString::fromUtf8(*target);
            QString vpath;
            if (t.startsWith(u"\\\\"_s))
                vpath = u"/Network/"_s + windowsPathToGeneric(t).mid(2);
            else
                vpath = u"/Drives/"_s + windowsPathToGeneric(t);
            const StatPair ts = statFile(*target);
            const bool folder = ts.st ? S_ISDIR(ts.st->st_mode) : (ts.attrib & kFileAttributeDirectory) != 0;
            if (folder)
                return std::make_shared<Directory>(self, shown, entryName, status, vpath);
            return std::make_shared<File>(self, shown, entryName, status, vpath);
        }
    }
#ifndef Q_OS_WIN
    else if (status.st && S_ISLNK(status.st->st_mode)) {
        const QByteArray entryPath = path_join(fspath, entryName);
        if (const auto target = getLinkTarget(entryPath)) {
            const QString vpath = u"/Files/Local"_s + fsDisplayName(*target);
            struct stat ts {};
            if (::stat(target->constData(), &ts) == 0 && S_ISDIR(ts.st_mode))
                return std::make_shared<Directory>(self, display, entryName, status, vpath);
            return std::make_shared<File>(self, display, entryName, status, vpath);
        }
        // Dangling, looping or unreadable: still listed, with where it
        // points (the link text made absolute).
        if (auto text = readLinkText(entryPath)) {
            if (!text->startsWith('/'))
                *text = path_join(fspath, *text);
            return std::make_shared<File>(self, display, entryName, status, u"/Files/Local"_s + fsDisplayName(*text));
        }
        return std::make_shared<File>(self, display, entryName, status);
    }
#endif

    if (status.st && S_ISDIR(status.st->st_mode))
        return std::make_shared<Directory>(self, display, entryName, status);
    const QString ext = fsPathExt(entryName);
    if (isArchiveExt(ext))
        return std::make_shared<PackedFile>(self, display, entryName, status);
    if (pictureTypes.contains(ext))
        return std::make_shared<PictureFile>(self, display, entryName, status);
    return std::make_shared<File>(self, display, entryName, status);
}

void Directory::getChildrenAsync(bool async)
{
    const bool windows = platform().isWindows();
    if (async && windows)
        platform().initListingThread();
    const bool showHidden = Kw::d && Kw::d->config ? Kw::d->config->showHidden.load() != 0 : false;

    NodeList list;
    if (DIR *dir = ::opendir(fspath.constData())) {
        // First the names, so the status calls can be shared out.
        std::vector<QByteArray> names;
        while (!stopAsync.load()) {
            errno = 0;
            const dirent *ent = ::readdir(dir);
            if (!ent)
                break;
            const char *n = ent->d_name;
            if (n[0] == '.') {
                if (n[1] == 0 || (n[1] == '.' && n[2] == 0))
                    continue;
                if (!showHidden)
                    continue;
            }
            names.emplace_back(n);
        }

#ifndef Q_OS_WIN
        const int dfd = ::dirfd(dir);
#endif
        std::vector<NodePtr> built(names.size());
        std::atomic<size_t> next{0};
        constexpr size_t chunk = 256;
        auto work = [&] {
            for (;;) {
                const size_t begin = next.fetch_add(chunk);
                if (begin >= names.size())
                    return;
                const size_t end = std::min(begin + chunk, names.size());
                for (size_t i = begin; i < end; ++i) {
                    if (stopAsync.load(std::memory_order_relaxed))
                        return;
                    const QByteArray &entryName = names[i];
                    StatPair sp;
#ifndef Q_OS_WIN
                    struct stat st {};
                    if (!windows && ::fstatat(dfd, entryName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                        sp.st = st;
                    else if (windows)
                        sp = statFile(path_join(fspath, entryName));
#else
                    sp = statFile(path_join(fspath, entryName));
#endif
                    if (windows && (sp.attrib & kFileAttributeHidden) && !showHidden)
                        continue;
                    try {
                        built[i] = buildChild(entryName, sp);
                    } catch (const std::exception &e) {
                        // One entry that cannot be built must not hide the rest.
                        std::fprintf(stderr, "skipping entry: %s\n", e.what());
                    }
                }
            }
        };

        const bool twoThreads = names.size() >= parallelThreshold && std::thread::hardware_concurrency() >= 2;
        if (twoThreads) {
            std::exception_ptr helperFailure;
            std::thread helper([&] {
                try {
                    if (windows)
                        platform().initListingThread();
                    work();
                } catch (...) {
                    helperFailure = std::current_exception();
                }
            });
            try {
                work();
            } catch (...) {
                stopAsync = true;
                helper.join();
                ::closedir(dir);
                throw;
            }
            helper.join();
            if (helperFailure) {
                ::closedir(dir);
                std::rethrow_exception(helperFailure);
            }
        } else {
            try {
                work();
            } catch (...) {
                ::closedir(dir);
                throw;
            }
        }
        ::closedir(dir);

        list.reserve(built.size());
        for (NodePtr &n : built)
            if (n)
                list.push_back(std::move(n));
    }

    setChildren(std::move(list));
    // Clear the running flags before announcing the result, so a panel that
    // reacts at once can start the next listing.
    asyncRunning = false;
    stopAsync = false;
    childrenReady = true;
    if (async)
        emitRefreshSig();
}

// ---------------------------------------------------------------- files

File::File(NodePtr parent_, const QString &name_, const QByteArray &fsname_, std::optional<StatPair> status,
           std::optional<QString> linkTarget_)
    : Fs(std::move(parent_), name_, fsname_, status, std::move(linkTarget_))
{
    actionButtonCallbacks = fileActions();
}

QIcon File::icon()
{
    if (Kw::d && Kw::d->iconFactory)
        return Kw::d->iconFactory->getFileIcon(fspath);
    return {};
}

PackedFile::PackedFile(NodePtr parent_, const QString &name_, const QByteArray &fsname_,
                       std::optional<StatPair> status, std::optional<QString> linkTarget_)
    : File(std::move(parent_), name_, fsname_, status, std::move(linkTarget_))
{
    actionButtonCallbacks = packedFileActions();
}

PictureFile::PictureFile(NodePtr parent_, const QString &name_, const QByteArray &fsname_,
                         std::optional<StatPair> status, std::optional<QString> linkTarget_)
    : File(std::move(parent_), name_, fsname_, status, std::move(linkTarget_))
{
}

QIcon PictureFile::icon()
{
    bigIcon = false;
    if (!Kw::d || !Kw::d->config || Kw::d->config->showThumbs.load() == 0)
        return File::icon();
    // Opening a FIFO or a device named like a picture would block or read
    // without end; only regular files are looked into.
    if (!isRegularFile())
        return File::icon();
    ThumbnailResult t = JpegThumbToIcon(fspath);
    if (!t.thumbnail)
        return File::icon();
    bigIcon = true;
    iconData = std::move(t.thumbnail->pixels);
    icon_ = t.thumbnail->icon;
    thumbRect = t.placed;
    // Asked again, the node keeps one date column, not one per request.
    std::erase_if(meta, [](const Meta &m) { return m.label == u"Taken"_s; });
    meta.push_back({u"Taken"_s, t.dateText, t.dateValue});
    return *icon_;
}

std::optional<PreviewData> PictureFile::preview()
{
    if (!isRegularFile())
        return std::nullopt;
    std::optional<PictureData> p = ImageToPixmap(fspath);
    if (!p)
        return std::nullopt;
    return PreviewData{std::move(p->pixmap), std::move(p->description)};
}

// ---------------------------------------------------------------- Windows kinds

VfsRoot_WinTopFolder::VfsRoot_WinTopFolder(NodePtr parent_, const QString &name_, const QByteArray &fsname_)
    : Directory(std::move(parent_), name_, fsname_)
{
    meta.clear();
}

WinDrive::WinDrive(NodePtr parent_, const QString &name_, const QByteArray &fsname_)
    : Directory(std::move(parent_), name_, fsname_)
{
    actionButtonCallbacks.clear();
    const Platform &p = platform();
    const QString root = name + u'\\';
    const auto space = p.getDiskFreeSpace(fspath);
    const int type = p.getDriveType(root);
    QString typeText;
    switch (type) {
    case Platform::DriveRemovable: typeText = u"Removable"_s; break;
    case Platform::DriveFixed: typeText = u"Fixed"_s; break;
    case Platform::DriveRemote: typeText = u"Network"_s; break;
    case Platform::DriveCdrom: typeText = u"CD/DVD"_s; break;
    case Platform::DriveRamdisk: typeText = u"RAM"_s; break;
    default: break;
    }
    std::optional<QString> universal;
    if (type == Platform::DriveRemote)
        universal = p.getUniversalName(root);
    const Platform::VolumeInfo vol = p.getVolumeInformation(root).value_or(Platform::VolumeInfo{});
    const qint64 total = space ? qint64(space->total) : 0;
    const qint64 free = space ? qint64(space->totalFree) : 0;
    const QString description = universal.value_or(vol.volumeName);
    meta = {
        {u"Description"_s, description, description},
        {u"File System"_s, vol.fileSystemName, vol.fileSystemName},
        {u"Type"_s, typeText, typeText},
        {u"Size"_s, size2str(total), total},
        {u"Free"_s, size2str(free), free},
    };
}

WinNetworkServer::WinNetworkServer(NodePtr parent_, const QString &name_, const QByteArray &fsname_)
    : Directory(std::move(parent_), name_, fsname_)
{
}

void WinNetworkServer::startGetChildren()
{
    childrenReady = true;
    emitRefreshSig();
}

NodeList WinNetworkServer::children(bool)
{
    return {};
}

NodePtr WinNetworkServer::childByName(const QString &share)
{
    return std::make_shared<WinNetworkRoot>(shared_from_this(), share, share.toUtf8());
}

WinNetworkRoot::WinNetworkRoot(NodePtr parent_, const QString &name_, const QByteArray &fsname_)
    : Directory(std::move(parent_), name_, fsname_)
{
}

NodePtr WinNetworkRoot::childByName(const QString &folder)
{
    return std::make_shared<Directory>(shared_from_this(), folder, folder.toUtf8());
}

RootDirectory::RootDirectory(NodePtr parent_, const QString &name_, const QByteArray &fsname_)
    : Directory(std::move(parent_), name_, fsname_)
{
    actionButtonCallbacks.clear();
}

// ------------------------------------------------------- running the tools

namespace vfs_fs {

QByteArray cygwinRoot()
{
    return QFileInfo::exists(u"cygwin"_s) ? QByteArray("cygwin") : QByteArray("c:/cygwin");
}

Cmd::Cmd(const Kw_Job::Args &args)
    : Kw_Job::Cmd(args)
{
    QList<QByteArray> words = args.words;
    if (platform().isWindows() && !words.isEmpty() && words.front().startsWith('/'))
        words.front().prepend(cygwinRoot());
    // The program's own tools (7-Zip) are found beside it or in its installed
    // folder, whichever folder it was started from; the command string keeps
    // the short name.
    if (platform().isWindows() && !words.isEmpty() && words.front().startsWith("src/"))
        words.front() = helperProgramPath(QString::fromUtf8(words.front())).toUtf8();

    ChildStart started = platform().startChild(words, args.workdir);
    if (started.process) {
        process_ = std::move(started.process);
        return;
    }
    const QString program = words.isEmpty() ? QString() : QFile::decodeName(words.front());
    QStringList shown;
    for (const QByteArray &word : std::as_const(words))
        shown.append(QFile::decodeName(word));
    error = u"Command failed: \"%1\"\n"_s.arg(shown.join(u' '))
        + u"Error code: %1\n"_s.arg(started.error)
        + u"This usually means that the executable program %1 could not be found to run the command."_s.arg(program);
}

Cmd::~Cmd() = default;

QString Cmd::readline()
{
    return QString::fromLocal8Bit(process_->readLine());
}

int Cmd::finish()
{
    return process_->finish();
}

void Cmd::stop()
{
    process_->stop();
}

} // namespace vfs_fs
