#include "vfs/vfs_fs.h"

#include "util/perthread.h"
#include "util/platform.h"
#include "util/utils.h"
#include "vfs/vfs_asyncJobs.h"
#include "vfs/vfs_env.h"
#include "vfs/vfs_match.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>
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
    return unpackCmds(platform().isWindows());
}

const std::vector<UnpackCmd> &unpackCmds(bool windowsForm)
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
    return windowsForm ? windows : posix;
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

namespace {

enum class ExtKind : quint8 { Plain, Packed, Picture };

// Which kind of file an extension makes. fsPathExt hands out shared texts,
// so a listing meets few distinct ones: each thread keeps the kinds of the
// last ones by their storage, which the kept copy holds, so it cannot stand
// for another text meanwhile.
ExtKind extKind(const QString &ext)
{
    struct Slot
    {
        QString ext;
        bool windows = false;
        ExtKind kind = ExtKind::Plain;
    };
    constexpr size_t slots = 128;
    constexpr size_t probes = 8;
    static PerThread<std::array<Slot, slots>> perThread;
    std::array<Slot, slots> &seen = perThread.get();
    const bool windows = platform().isWindows();
    const auto at = quintptr(ext.constData());
    const size_t home = size_t((quint64(at) * 0x9E3779B97F4A7C15ULL) >> 57);
    Slot *free = nullptr;
    for (size_t p = 0; p < probes; ++p) {
        Slot &slot = seen[(home + p) % slots];
        if (slot.ext.isNull()) {
            free = &slot;
            break;
        }
        if (quintptr(slot.ext.constData()) == at && slot.ext.size() == ext.size() && slot.windows == windows)
            return slot.kind;
    }
    Slot &slot = free ? *free : seen[home];
    slot.ext = ext;
    slot.windows = windows;
    slot.kind = isArchiveExt(ext) ? ExtKind::Packed : pictureTypes.contains(ext) ? ExtKind::Picture : ExtKind::Plain;
    return slot.kind;
}

} // namespace

NodePtr nearestExistingFolder(NodePtr from)
{
    for (NodePtr n = std::move(from); n; n = n->parent) {
        const auto *fs = dynamic_cast<const Fs *>(n.get());
        if (!fs)
            return n;
        if (platform().isWindows()) {
            const std::optional<struct stat> st = platform().statPath(fs->fspath());
            if (st && S_ISDIR(st->st_mode))
                return n;
            continue;
        }
#ifndef Q_OS_WIN
        struct stat st {};
        if (::stat(fs->fspath().constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return n;
#endif
    }
    return nullptr;
}

QString fsDisplayName(const QByteArray &fsname)
{
    // Most names are ASCII, which every decoding here leaves as it is; the
    // Latin-1 conversion of it is the same text, made several times faster.
    bool ascii = true;
    for (const char c : fsname)
        ascii = ascii && uchar(c) < 0x80;
    if (ascii)
        return QString::fromLatin1(fsname);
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

FsStatus FsStatus::of(const struct stat &st)
{
    FsStatus s;
    s.dev = quint64(st.st_dev);
    s.ino = quint64(st.st_ino);
    s.size = qint64(st.st_size);
    s.mtime = qint64(st.st_mtime);
    s.atime = qint64(st.st_atime);
    s.ctime = qint64(st.st_ctime);
#ifndef Q_OS_WIN
    s.mtimeNsec = quint32(st.st_mtim.tv_nsec);
#endif
    s.mode = quint32(st.st_mode);
    s.uid = quint32(st.st_uid);
    s.gid = quint32(st.st_gid);
    return s;
}

namespace {

// The Time texts of a listing repeat: files written together share a
// second. While a listing builds its nodes, each of its threads keeps the
// texts it made last, and equal texts are one shared string instead of one
// each. (A Size text is made from the size when it is shown.)
struct ColumnTexts
{
    static constexpr size_t slots = 256;
    std::array<std::pair<qint64, QString>, slots> times;

    QString time(double mtime)
    {
        // The key is the very second localTime formats (it drops the
        // fraction toward zero), so equal keys give equal texts.
        const auto seconds = qint64(time_t(mtime));
        auto &[key, text] = times[size_t(quint64(seconds) % slots)];
        if (text.isNull() || key != seconds) {
            key = seconds;
            text = time2str(localTime(mtime));
        }
        return text;
    }
};

// The texts of the listing this thread is building nodes for, if any.
thread_local ColumnTexts *t_columnTexts = nullptr;

// Sets the thread's shared texts for its lifetime.
class ShareColumnTexts
{
public:
    ShareColumnTexts() { t_columnTexts = &texts_; }
    ~ShareColumnTexts() { t_columnTexts = nullptr; }
    ShareColumnTexts(const ShareColumnTexts &) = delete;
    ShareColumnTexts &operator=(const ShareColumnTexts &) = delete;

private:
    ColumnTexts texts_;
};

QString timeColumnText(double mtime)
{
    return t_columnTexts ? t_columnTexts->time(mtime) : time2str(localTime(mtime));
}

} // namespace

// An action whose callback hands the node to the file operation.
static Action fileAction(const QString &label, bool needsDestination, FileOp op)
{
    return {label, needsDestination, [op](Node &n) { vfsEnv().fileOperation(op, static_cast<Fs &>(n)); }};
}

const ActionList &Fs::actionsOf(ActionKind kind)
{
    // Each kind offers the list of the kind it extends plus one action.
    static const std::array<ActionList, 4> lists = [] {
        const ActionList fs{
            fileAction(u"Copy"_s, true, FileOp::Copy),         fileAction(u"Move"_s, true, FileOp::Move),
            fileAction(u"Rename"_s, false, FileOp::Rename),    fileAction(u"Delete"_s, false, FileOp::Delete),
            fileAction(u"Link"_s, true, FileOp::Link),         fileAction(u"Properties"_s, true, FileOp::Properties),
        };
        ActionList directory = fs;
        directory.push_back(fileAction(u"Pack"_s, false, FileOp::Pack));
        ActionList file = fs;
        file.push_back(fileAction(u"Open..."_s, false, FileOp::OpenWith));
        file.push_back(fileAction(u"View"_s, false, FileOp::View));
        file.push_back(fileAction(u"Edit"_s, false, FileOp::Edit));
        ActionList packed = file;
        packed.push_back(fileAction(u"Unpack"_s, false, FileOp::Unpack));
        return std::array<ActionList, 4>{fs, directory, file, packed};
    }();
    // Every node holds one of these, so copying one must not touch a shared
    // count: the nodes get lists that point at the ones above without owning
    // them. Those stay in place to the end, even for nodes still held then.
    struct Kept
    {
        std::array<ActionList, 4> unowned;
        std::array<ActionList, 4> owners;
    };
    static const std::array<ActionList, 4> *const unowned = [] {
        auto *kept = new Kept{{}, lists};
        for (size_t i = 0; i < lists.size(); ++i)
            kept->unowned[i] = kept->owners[i].unowned();
        return &kept->unowned;
    }();
    return (*unowned)[size_t(kind)];
}

void Fs::cb_copy() { vfsEnv().fileOperation(FileOp::Copy, *this); }
void Fs::cb_move() { vfsEnv().fileOperation(FileOp::Move, *this); }
void Fs::cb_rename() { vfsEnv().fileOperation(FileOp::Rename, *this); }
void Fs::cb_delete() { vfsEnv().fileOperation(FileOp::Delete, *this); }
void Fs::cb_link() { vfsEnv().fileOperation(FileOp::Link, *this); }
void Fs::cb_properties() { vfsEnv().fileOperation(FileOp::Properties, *this); }
void Fs::cb_pack() { vfsEnv().fileOperation(FileOp::Pack, *this); }
void Fs::cb_openwith() { vfsEnv().fileOperation(FileOp::OpenWith, *this); }
void Fs::cb_unpack() { vfsEnv().fileOperation(FileOp::Unpack, *this); }

void Fs::open()
{
    vfsEnv().open(*this);
}

void Fs::mkdir(const QString &name)
{
    vfsEnv().mkdir(*this, name);
}

Fs::Fs(NodePtr parent_, const QString &name_, const QByteArray &fsname_, const std::optional<StatPair> &status,
       std::optional<QString> linkTarget_)
    : Node(std::move(parent_), name_)
    , fsname(fsname_)
    , underFs_(dynamic_cast<const Fs *>(parent.get()) != nullptr)
{
    linkTarget = std::move(linkTarget_);
    StatPair own;
    if (!status)
        own = statFile(Fs::fspath());
    const StatPair &sp = status ? *status : own;
    if (sp.st)
        stat = FsStatus::of(*sp.st);
    attrib = sp.attrib;
    const bool hasLink = linkTarget.has_value();
    meta.reserve((stat ? 5 : 0) + (hasLink ? 1 : 0));
    if (stat) {
        const QString ext = hasLink ? u"link"_s : fsPathExt(fsname);
        size = stat->size;
        const double mtime = stat->mtimeSeconds();
        const QString flags = mode2str(sp.st, attrib);
        meta.push_back(Meta::size(MetaLabel::Size, size));
        meta.push_back({MetaLabel::Time, timeColumnText(mtime), mtime});
        meta.push_back(Meta::text(MetaLabel::Type, ext));
        meta.push_back(Meta::text(MetaLabel::Flags, flags));
        meta.push_back(Meta::number(MetaLabel::SizeInBytes, size));
    }
    if (hasLink)
        meta.push_back(Meta::text(MetaLabel::LinkTarget, *linkTarget));
    actionButtonCallbacks = actionsOf(ActionKind::Fs);
}

QByteArray Fs::fspath() const
{
    // The parent's path was made the same way, so joining under it equals
    // walking all Fs ancestors.
    if (underFs_)
        return path_join(static_cast<const Fs &>(*parent).fspath(), fsname);
    return fsname;
}

bool Fs::isRegularFile() const
{
    return stat && S_ISREG(stat->mode);
}

std::optional<qint64> Fs::fsFree()
{
    if (platform().isWindows()) {
        const auto space = platform().getDiskFreeSpace(fspath());
        return space ? qint64(space->totalFree) : 0;
    }
#ifndef Q_OS_WIN
    struct statvfs sv {};
    if (::statvfs(fspath().constData(), &sv) != 0)
        return std::nullopt;
    // f_bavail counts fragments of f_frsize bytes.
    return qint64(sv.f_bavail) * qint64(sv.f_frsize);
#else
    return std::nullopt;
#endif
}

// ---------------------------------------------------------------- Directory

Directory::Directory(NodePtr parent_, const QString &name_, const QByteArray &fsname_,
                     const std::optional<StatPair> &status, std::optional<QString> linkTarget_)
    : Fs(std::move(parent_), name_, fsname_, status, std::move(linkTarget_))
    , path_(Fs::fspath())
{
    childrenReady = false;
    if (stat) {
        meta[0] = {MetaLabel::Size, u"-"_s, qint64(0)};
        meta[4] = {MetaLabel::SizeInBytes, u"-"_s, qint64(0)};
    }
    actionButtonCallbacks = actionsOf(ActionKind::Directory);
}

namespace {
// Orders a listing's end (publish or drop its result) against a panel
// giving it up or wanting it again; without it a result published just as
// the panel left would be kept by nobody, and keep its folder for good.
std::mutex g_listingHandover;
} // namespace

void Directory::startGetChildren()
{
    {
        std::lock_guard lock(g_listingHandover);
        if (asyncRunning) {
            // Wanted again while a listing that was given up still runs: it
            // is kept after all.
            stopAsync = false;
            return;
        }
        asyncRunning = true;
    }
    childrenReady = false;
    auto self = std::static_pointer_cast<Directory>(shared_from_this());
    vfsEnv().runInBackground([self] { self->getChildrenAsync(true); });
}

NodeList Directory::children(bool async)
{
    if (!async) {
        // Listed for the caller alone: the node's own listing state belongs
        // to whoever shows it (a panel may be listing the same folder right
        // now), so this result is neither published nor stopped by it.
        std::atomic<bool> noStop{false};
        return readEntries(noStop);
    }
    // The result is handed over: a folder keeps no list of its children, so
    // no parent/child cycle keeps nodes alive.
    return takeChildren();
}

void Directory::childrenStop()
{
    NodeList left;
    {
        std::lock_guard lock(g_listingHandover);
        if (asyncRunning) {
            stopAsync = true;
            return;
        }
        // A result nobody took is let go: its children hold the folder, so
        // kept here it would keep the folder and itself alive for good. It
        // is freed off this thread, as it may be large.
        left = takeChildren();
    }
    if (!left.empty())
        vfsEnv().runInBackground([left = std::move(left)]() mutable { left.clear(); });
}

NodePtr Directory::childByName(const QString &wanted)
{
    const QByteArray entry = platform().isWindows() ? wanted.toUtf8() : QFile::encodeName(wanted);
    const StatPair sp = statFile(path_join(fspath(), entry));
    if (!sp.st)
        return nullptr;
    return buildChild(entry, sp);
}

void Directory::startMonitor(int index)
{
    // The watcher holds the folder weakly: a folder no panel shows any more
    // is not kept alive by being watched.
    std::weak_ptr<Node> self = weak_from_this();
    vfsEnv().watch(index, fspath(), [self] {
        if (NodePtr n = self.lock())
            static_cast<Directory &>(*n).changeNotify_();
    });
}

void Directory::changeNotify_()
{
    changed = true;
    vfsEnv().refresh();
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
            const QByteArray entryPath = path_join(fspath(), entryName);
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
        const QByteArray entryPath = path_join(fspath(), entryName);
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
                *text = path_join(fspath(), *text);
            return std::make_shared<File>(self, display, entryName, status, u"/Files/Local"_s + fsDisplayName(*text));
        }
        return std::make_shared<File>(self, display, entryName, status);
    }
#endif

    if (status.st && S_ISDIR(status.st->st_mode))
        return std::make_shared<Directory>(self, display, entryName, status);
    switch (extKind(fsPathExt(entryName))) {
    case ExtKind::Packed: return std::make_shared<PackedFile>(self, display, entryName, status);
    case ExtKind::Picture: return std::make_shared<PictureFile>(self, display, entryName, status);
    default: return std::make_shared<File>(self, display, entryName, status);
    }
}

namespace {

struct DirCloser
{
    void operator()(DIR *dir) const { ::closedir(dir); }
};
// The open folder; closed on every way out of the listing.
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The entry names of an open folder, in the system's order, without "." and
// "..", and without hidden names unless they are shown. Stops early when
// asked to; a failure of the reading ends it, and its error goes to
// `error` when given.
std::vector<QByteArray> readNames(DIR *dir, bool showHidden, const std::atomic<bool> &stop, int *error)
{
    std::vector<QByteArray> names;
    while (!stop.load()) {
        errno = 0;
        const dirent *ent = ::readdir(dir);
        if (!ent) {
            if (errno != 0 && error)
                *error = errno;
            break;
        }
        const char *n = ent->d_name;
        if (n[0] == '.') {
            if (n[1] == 0 || (n[1] == '.' && n[2] == 0))
                continue;
            if (!showHidden)
                continue;
        }
        names.emplace_back(n);
    }
    return names;
}

// Runs work on this thread and, when asked, on a free worker at once; a
// failure on either ends both and is passed on.
void runShared(const std::function<void()> &work, bool twoThreads, bool windows, std::atomic<bool> &failed)
{
    if (!twoThreads) {
        work();
        return;
    }
    auto half = [&](bool otherThread) {
        try {
            if (otherThread && windows)
                platform().initListingThread();
            work();
        } catch (...) {
            failed = true;
            throw;
        }
    };
    vfs_asyncJobs::JobManager::instance().both(
        vfs_asyncJobs::Priority::Listing, [&] { half(false); }, [&] { half(true); });
}

} // namespace

StatPair Directory::statEntry(int dirFd, const QByteArray &entryName) const
{
#ifndef Q_OS_WIN
    if (!platform().isWindows()) {
        StatPair sp;
        struct stat st {};
        if (::fstatat(dirFd, entryName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            sp.st = st;
        return sp;
    }
#else
    Q_UNUSED(dirFd);
#endif
    return statFile(path_join(fspath(), entryName));
}

NodeList Directory::buildChildren(const std::vector<QByteArray> &names, int dirFd, bool showHidden,
                                  const std::atomic<bool> &stop)
{
    const bool windows = platform().isWindows();
    std::vector<NodePtr> built(names.size());
    std::atomic<size_t> next{0};
    // Set when one thread failed, so the other ends as well.
    std::atomic<bool> failed{false};
    constexpr size_t chunk = 256;
    auto work = [&] {
        const ShareColumnTexts shared;
        for (;;) {
            const size_t begin = next.fetch_add(chunk);
            if (begin >= names.size())
                return;
            const size_t end = std::min(begin + chunk, names.size());
            for (size_t i = begin; i < end; ++i) {
                if (stop.load(std::memory_order_relaxed) || failed.load(std::memory_order_relaxed))
                    return;
                const StatPair sp = statEntry(dirFd, names[i]);
                if (windows && (sp.attrib & kFileAttributeHidden) && !showHidden)
                    continue;
                try {
                    built[i] = buildChild(names[i], sp);
                } catch (const std::exception &e) {
                    // One entry that cannot be built must not hide the rest.
                    std::fprintf(stderr, "skipping entry: %s\n", e.what());
                }
            }
        }
    };
    const bool twoThreads = names.size() >= parallelThreshold && std::thread::hardware_concurrency() >= 2;
    runShared(work, twoThreads, windows, failed);

    NodeList list;
    list.reserve(built.size());
    for (NodePtr &n : built)
        if (n)
            list.push_back(std::move(n));
    return list;
}

void Directory::getChildrenAsync(bool async)
{
    if (async && platform().isWindows())
        platform().initListingThread();
    NodeList list = readEntries(stopAsync);
    {
        // A listing given up on the way is not kept (see childrenStop); it
        // is freed below, on the listing's own thread. The running flags
        // are cleared before the result is announced, so a panel that
        // reacts at once can start the next listing.
        std::lock_guard lock(g_listingHandover);
        if (!stopAsync)
            setChildren(std::move(list));
        asyncRunning = false;
        stopAsync = false;
    }
    list.clear();
    childrenReady = true;
    if (async)
        vfsEnv().refresh();
}

NodeList Directory::readEntries(const std::atomic<bool> &stop, int *error)
{
    if (error)
        *error = 0;
    const bool showHidden = vfsEnv().showHidden();
    if (platform().isWindows())
        return readListedEntries(stop, showHidden, error);
    NodeList list;
    errno = 0;
    DirHandle dir{::opendir(fspath().constData())};
    if (!dir && error)
        *error = errno ? errno : -1;
    if (dir) {
        // First the names, so the status calls can be shared out.
        const std::vector<QByteArray> names = readNames(dir.get(), showHidden, stop, error);
#ifndef Q_OS_WIN
        const int dirFd = ::dirfd(dir.get());
#else
        const int dirFd = -1;
#endif
        list = buildChildren(names, dirFd, showHidden, stop);
    }
    return list;
}

#ifndef Q_OS_WIN
namespace {

bool isAscii(std::string_view bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Whether entry `ent` of the folder open at `dirFd` is a hit: its name
// matches and, when a content is looked for, it is a regular file that
// holds it (a link is not followed).
bool entryHits(const dirent &ent, int dirFd, const QByteArray &entryName, const vfs_match::NameMatch &match,
               const vfs_match::ContentMatch *content, const std::atomic<bool> &stop)
{
    // The shown name is the bytes decoded, and ASCII decodes to itself:
    // such a name is tested as it is, with no string made.
    const std::string_view bytes(entryName.constData(), size_t(entryName.size()));
    const bool hit = isAscii(bytes) ? match.matchesAscii(bytes) : match.matches(fsDisplayName(entryName));
    if (!hit || !content)
        return hit;
    bool regular = ent.d_type == DT_REG;
    if (ent.d_type == DT_UNKNOWN) {
        struct stat st;
        regular = ::fstatat(dirFd, ent.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    return regular && content->matchesAt(dirFd, entryName, stop);
}

} // namespace
#endif

std::vector<PickedEntry> Directory::pickEntries(const QString &text, bool folders, const std::atomic<bool> &stop,
                                                int *error)
{
    return pickEntries(vfs_match::NameMatch(text), folders, stop, error);
}

std::vector<PickedEntry> Directory::pickEntries(const vfs_match::NameMatch &match, bool folders,
                                                const std::atomic<bool> &stop, int *error,
                                                const vfs_match::ContentMatch *content)
{
    std::vector<PickedEntry> picked;
    auto pick = [&](NodePtr node, bool hit) {
        if (hit || (folders && !node->leaf()))
            picked.push_back({std::move(node), hit});
    };
#ifndef Q_OS_WIN
    if (!platform().isWindows()) {
        const bool showHidden = vfsEnv().showHidden();
        DirHandle dir{::opendir(fspath().constData())};
        if (!dir) {
            if (error)
                *error = errno;
            return picked;
        }
        const int dirFd = ::dirfd(dir.get());
        while (!stop.load(std::memory_order_relaxed)) {
            const dirent *ent = ::readdir(dir.get());
            if (!ent)
                break;
            const char *n = ent->d_name;
            if (n[0] == '.') {
                if (n[1] == 0 || (n[1] == '.' && n[2] == 0))
                    continue;
                if (!showHidden)
                    continue;
            }
            const QByteArray entryName(n);
            const bool hit = entryHits(*ent, dirFd, entryName, match, content, stop);
            // Only a folder, a link or an entry of unknown kind can be walked.
            const bool mayBeFolder = folders && (ent->d_type == DT_DIR || ent->d_type == DT_LNK || ent->d_type == DT_UNKNOWN);
            if (!hit && !mayBeFolder)
                continue;
            try {
                pick(buildChild(entryName, statEntry(dirFd, entryName)), hit);
            } catch (const std::exception &e) {
                // One entry that cannot be built must not hide the rest.
                std::fprintf(stderr, "skipping entry: %s\n", e.what());
            }
        }
        return picked;
    }
#endif
    // Hidden entries are known by their attributes here, so every entry is
    // read in full.
    if (error)
        *error = 0;
    for (NodePtr &node : readEntries(stop)) {
        bool hit = match.matches(node->name);
        if (hit && content) {
            const auto *fs = static_cast<const Fs *>(node.get());
            hit = fs->isRegularFile() && content->matchesFile(fs->fspath(), stop);
        }
        pick(std::move(node), hit);
    }
    return picked;
}

// Windows lists names, attributes, sizes and times in one call per entry,
// with wide names; no status call per entry is needed.
NodeList Directory::readListedEntries(const std::atomic<bool> &stop, bool showHidden, int *error)
{
    NodeList list;
    auto entries = platform().listFolder(fspath());
    if (!entries) {
        if (error)
            *error = -1;
        return list;
    }
    list.reserve(entries->size());
    for (Platform::FolderEntry &e : *entries) {
        if (stop.load(std::memory_order_relaxed))
            break;
        if (!showHidden && (e.name.startsWith('.') || (e.attrib & kFileAttributeHidden)))
            continue;
        try {
            list.push_back(buildChild(e.name, StatPair{std::move(e.st), e.attrib}));
        } catch (const std::exception &ex) {
            // One entry that cannot be built must not hide the rest.
            std::fprintf(stderr, "skipping entry: %s\n", ex.what());
        }
    }
    return list;
}

// ---------------------------------------------------------------- files

File::File(NodePtr parent_, const QString &name_, const QByteArray &fsname_, const std::optional<StatPair> &status,
           std::optional<QString> linkTarget_)
    : Fs(std::move(parent_), name_, fsname_, status, std::move(linkTarget_))
{
    actionButtonCallbacks = actionsOf(ActionKind::File);
}

QIcon File::icon()
{
    return vfsEnv().fileIcon(fspath());
}

PackedFile::PackedFile(NodePtr parent_, const QString &name_, const QByteArray &fsname_,
                       const std::optional<StatPair> &status, std::optional<QString> linkTarget_)
    : File(std::move(parent_), name_, fsname_, status, std::move(linkTarget_))
{
    actionButtonCallbacks = actionsOf(ActionKind::PackedFile);
}

PictureFile::PictureFile(NodePtr parent_, const QString &name_, const QByteArray &fsname_,
                         const std::optional<StatPair> &status, std::optional<QString> linkTarget_)
    : File(std::move(parent_), name_, fsname_, status, std::move(linkTarget_))
{
}

QIcon PictureFile::icon()
{
    bigIcon = false;
    if (!vfsEnv().showThumbs())
        return File::icon();
    // Opening a FIFO or a device named like a picture would block or read
    // without end; only regular files are looked into.
    if (!isRegularFile())
        return File::icon();
    std::optional<NodeThumbnail> t = vfsEnv().thumbnail(fspath());
    if (!t)
        return File::icon();
    bigIcon = true;
    iconData = std::move(t->pixels);
    icon_ = t->icon;
    thumbRect = t->placed;
    // Asked again, the node keeps one date column, not one per request.
    std::erase_if(meta, [](const Meta &m) { return m.labelId() == quint16(MetaLabel::Taken); });
    meta.push_back({MetaLabel::Taken, t->dateText, t->dateValue});
    return *icon_;
}

std::optional<PreviewData> PictureFile::preview()
{
    if (!isRegularFile())
        return std::nullopt;
    return vfsEnv().picture(fspath());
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
    const auto space = p.getDiskFreeSpace(fspath());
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
    vfsEnv().refresh();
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
