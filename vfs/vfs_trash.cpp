/*
 * Finds, prepares and reads trash folders, each with files/ for the entries and info/ for their
 * records, and shows the entries as nodes. trashFor picks or makes the trash for one path on that
 * path's own file system; existingTrashes and list go the other way, from the trashes present to
 * Items. VfsRoot_Trash runs those two in the background, and its mutex guards running_ and the
 * handover of the result between startGetChildren, the worker and childrenStop. Without the POSIX
 * calls, on Windows, there is never a trash and the lists are empty.
 */
#include "vfs/vfs_trash.h"

#include "util/platform.h"
#include "util/utils.h"
#include "vfs/vfs_env.h"
#include "vfs/vfs_fs.h"

#include <QFile>
#include <QSet>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <mutex>

#ifndef Q_OS_WIN
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace vfs_trash {

namespace {

#ifndef Q_OS_WIN
// A larger info file counts as unreadable, which bounds the memory one record can take.
constexpr qint64 kMaxInfoBytes = 64 * 1024;

// Works on the text alone: /a/b gives /a, while /a, / and a name without a slash give /. Repeated
// calls therefore end at /, which the climbing loops below rely on.
QByteArray parentOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash <= 0)
        return "/";
    return path.left(slash);
}

QString shown(const QByteArray &path)
{
    return fsDisplayName(path);
}

// Describes a link itself, not its target. That is how usableFolder can refuse a linked folder,
// and why a trashed link with no target still counts as present.
std::optional<struct stat> lstatOf(const QByteArray &path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return std::nullopt;
    return st;
}

// A trash folder this user may use: a real folder (not a link), the
// user's own, on the given file system.
bool usableFolder(const QByteArray &path, dev_t dev)
{
    const auto st = lstatOf(path);
    return st && S_ISDIR(st->st_mode) && st->st_uid == ::getuid() && st->st_dev == dev;
}

// Makes a trash folder with its files/ and info/ (0700), where missing.
bool makeTrash(const QByteArray &path, dev_t dev)
{
    // Another process may make the folder between the check and mkdir, so EEXIST is no failure;
    // usableFolder then judges whatever stands there.
    if (!lstatOf(path) && ::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    if (!usableFolder(path, dev))
        return false;
    // Both subfolders must pass the same test as the trash itself: a files/ that is a link, or a
    // mount of its own, rejects the whole trash.
    for (const char *sub : {"/files", "/info"}) {
        const QByteArray p = path + sub;
        if (!lstatOf(p) && ::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (!usableFolder(p, dev))
            return false;
    }
    return true;
}

// The device of a path, or of the nearest folder above it that exists.
std::optional<dev_t> deviceOfNearest(QByteArray path)
{
    // If /home/u/.local/share/Trash is missing and /home/u is the nearest folder that exists, its
    // device is the answer, since the missing folders would be created there.
    for (;;) {
        if (const auto st = lstatOf(path))
            return st->st_dev;
        if (path == "/" || path.isEmpty())
            return std::nullopt;
        path = parentOf(path);
    }
}

// Makes a folder and the ones above it that are missing.
bool makePath(const QByteArray &path)
{
    if (lstatOf(path))
        return true;
    // The recursion climbs to the first ancestor that exists and creates folders on its way back,
    // so each mkdir finds its parent in place.
    if (path != "/" && !makePath(parentOf(path)))
        return false;
    return ::mkdir(path.constData(), 0700) == 0 || errno == EEXIST;
}

// The top folder of the file system a folder lies on.
QByteArray topFolderOf(QByteArray folder, dev_t dev)
{
    // With a file system mounted at /mnt/usb, /mnt/usb/a/b climbs to /mnt/usb and stops, because
    // /mnt has another device. A parent that cannot be read ends the climb as well.
    while (folder != "/") {
        const QByteArray up = parentOf(folder);
        const auto st = lstatOf(up);
        if (!st || st->st_dev != dev)
            break;
        folder = up;
    }
    return folder;
}

QByteArray uidText()
{
    return QByteArray::number(qulonglong(::getuid()));
}

// Mount points with their file system types, from the kernel's table.
std::vector<std::pair<QByteArray, QByteArray>> mounts()
{
    std::vector<std::pair<QByteArray, QByteArray>> out;
    QFile f(u"/proc/self/mountinfo"_s);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        // The number of optional fields before the lone dash varies from line to line, so the type
        // is found relative to the dash, while the mount point is at a fixed index.
        const qsizetype dash = fields.indexOf("-");
        if (fields.size() < 5 || dash < 0 || dash + 1 >= fields.size())
            continue;
        // Blanks and other bytes of the path come as octal escapes.
        QByteArray point;
        const QByteArray &raw = fields[4];
        for (qsizetype i = 0; i < raw.size(); ++i) {
            // An escape needs three characters after the backslash: /mnt/my\040disk becomes
            // /mnt/my disk.
            if (raw[i] == '\\' && i + 3 < raw.size()) {
                point += char(raw.mid(i + 1, 3).toInt(nullptr, 8));
                i += 3;
            } else {
                point += raw[i];
            }
        }
        out.emplace_back(point, fields[dash + 1]);
    }
    return out;
}

// File systems of the kernel's own making hold no user's files.
bool pseudoFileSystem(const QByteArray &type)
{
    // A type that is not listed counts as a real file system and is searched for trashes; tmpfs is
    // one of these.
    static const QSet<QByteArray> types{"proc",   "sysfs",      "devtmpfs", "devpts",   "cgroup",    "cgroup2",
                                        "securityfs", "pstore", "bpf",      "debugfs",  "tracefs",   "mqueue",
                                        "hugetlbfs",  "configfs", "fusectl", "binfmt_misc", "autofs", "efivarfs",
                                        "nsfs",   "rpc_pipefs", "selinuxfs"};
    return types.contains(type);
}

std::optional<QByteArray> readSmallFile(const QByteArray &path)
{
    // An info file planted as a FIFO or a link is not read.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    // The checks are made on the open descriptor, so they describe the very file that is read,
    // even if its name is given to another one meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxInfoBytes) {
        ::close(fd);
        return std::nullopt;
    }
    // Reading stops at the size found above. If the file has shrunk or a read fails, the bytes got
    // so far are kept and the final resize cuts off the uninitialised rest.
    QByteArray out(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < out.size()) {
        const ssize_t r = ::read(fd, out.data() + got, size_t(out.size() - got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += r;
    }
    ::close(fd);
    out.resize(got);
    return out;
}

// The recorded place as an absolute path, and whether it stays on the
// trash's own file system.
std::pair<QByteArray, bool> placeOf(const TrashDir &trash, const QByteArray &recorded)
{
    // An empty topdir marks the home trash, whose records must hold absolute paths.
    if (trash.topdir.isEmpty())
        return {recorded, recorded.startsWith('/')};
    // For / the prefix is empty, so that joining gives /a and not //a.
    const QByteArray top = trash.topdir == "/" ? QByteArray() : trash.topdir;
    const QByteArray full = recorded.startsWith('/') ? recorded : top + '/' + recorded;
    const QByteArray below = full.mid(top.size());
    // With topdir /mnt/usb, docs/a.txt becomes /mnt/usb/docs/a.txt and is inside. /mnt/usb2/a is
    // outside, because the prefix is compared with its slash, and ../x is outside because of its
    // dot-dot part; a name such as a..b does no harm.
    bool inside = full.startsWith(QByteArray(top + '/'));
    for (const QByteArray &part : below.split('/'))
        if (part == "..")
            inside = false;
    return {full, inside};
}

#endif

} // namespace

QByteArray Item::filesPath() const
{
    return trash.path + "/files/" + name;
}

// The two paths share the name: files/a.txt belongs to info/a.txt.trashinfo.
QByteArray Item::infoPath() const
{
    return trash.path + "/info/" + name + ".trashinfo";
}

QByteArray homeTrashPath()
{
    QString data = platform().env(u"XDG_DATA_HOME"_s);
    // A relative value is ignored as if it were not set. With HOME=/home/u the result is then
    // /home/u/.local/share/Trash.
    if (data.isEmpty() || !data.startsWith(u'/'))
        data = platform().env(u"HOME"_s) + u"/.local/share"_s;
    return QFile::encodeName(data) + "/Trash";
}

// Creates the folders it needs, so the trash it returns is ready for use. why must point to a
// string; it is written only when nothing is returned.
std::optional<TrashDir> trashFor(const QByteArray &fspath, QString *why)
{
#ifndef Q_OS_WIN
    const auto st = lstatOf(fspath);
    if (!st) {
        *why = u"%1 cannot be read: %2."_s.arg(shown(fspath), QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    const QByteArray folder = parentOf(fspath);
    // A mount point has another device than the folder that holds it. A link has the device of its
    // own folder, so a link to another file system is not mistaken for a mount point.
    const auto above = lstatOf(folder);
    if (!above || above->st_dev != st->st_dev) {
        *why = u"%1 is the top of a mounted file system; it is not moved to the trash."_s.arg(shown(fspath));
        return std::nullopt;
    }
    const QByteArray home = homeTrashPath();
    // The home trash may not exist yet, so its nearest existing ancestor decides. Once it is the
    // choice, a failure is final: no trash at the top folder is tried instead.
    if (deviceOfNearest(home) == st->st_dev) {
        if (makePath(parentOf(home)) && makeTrash(home, st->st_dev))
            return TrashDir{home, {}};
        *why = u"The trash %1 cannot be used.\n%2 is not moved to the trash."_s.arg(shown(home), shown(fspath));
        return std::nullopt;
    }
    const QByteArray top = topFolderOf(folder, st->st_dev);
    const QByteArray base = top == "/" ? QByteArray() : top;
    // A trash the administrator made: sticky, not a link.
    if (const auto admin = lstatOf(base + "/.Trash");
        admin && S_ISDIR(admin->st_mode) && (admin->st_mode & S_ISVTX) && admin->st_dev == st->st_dev) {
        // For user 1000 on /mnt/usb this is /mnt/usb/.Trash/1000. If it cannot be made or used,
        // the search goes on to /mnt/usb/.Trash-1000.
        const QByteArray mine = base + "/.Trash/" + uidText();
        if (makeTrash(mine, st->st_dev))
            return TrashDir{mine, top};
    }
    const QByteArray own = base + "/.Trash-" + uidText();
    if (makeTrash(own, st->st_dev))
        return TrashDir{own, top};
    *why = u"No trash can be made on the file system of %1 (at %2): %3 cannot be used.\n"
           u"%1 is not moved to the trash, nor copied to another file system."_s.arg(shown(fspath), shown(top),
                                                                                    shown(own));
    return std::nullopt;
#else
    Q_UNUSED(fspath);
    *why = u"This system keeps its own recycle bin."_s;
    return std::nullopt;
#endif
}

std::vector<TrashDir> existingTrashes()
{
    std::vector<TrashDir> out;
#ifndef Q_OS_WIN
    // The mount table can name the same mount point more than once; this keeps its trash from
    // being listed twice.
    QSet<QByteArray> seen;
    const QByteArray home = homeTrashPath();
    // Compared with its own device, the home trash only has to be a real folder of this user.
    // Unlike trashFor, this function creates nothing.
    if (const auto st = lstatOf(home); st && usableFolder(home, st->st_dev)) {
        out.push_back({home, {}});
        seen.insert(home);
    }
    for (const auto &[point, type] : mounts()) {
        if (pseudoFileSystem(type))
            continue;
        const auto top = lstatOf(point);
        if (!top)
            continue;
        const QByteArray base = point == "/" ? QByteArray() : point;
        const QByteArray candidates[] = {base + "/.Trash/" + uidText(), base + "/.Trash-" + uidText()};
        for (const QByteArray &candidate : candidates) {
            if (!seen.contains(candidate) && usableFolder(candidate, top->st_dev)) {
                out.push_back({candidate, point});
                seen.insert(candidate);
            }
        }
    }
#endif
    return out;
}

std::vector<Item> list(const TrashDir &trash, const std::atomic<bool> &stop)
{
    std::vector<Item> out;
#ifndef Q_OS_WIN
    const QByteArray info = trash.path + "/info";
    DIR *dir = ::opendir(info.constData());
    if (!dir)
        return out;
    while (const dirent *e = ::readdir(dir)) {
        // Asked before each entry; the items gathered so far are still returned.
        if (stop)
            break;
        const QByteArray file(e->d_name);
        // sizeof counts the closing NUL, hence the minus one, which gives 10. A file named just
        // .trashinfo would leave an empty name, and filesPath would then mean the files/ folder
        // itself.
        if (!file.endsWith(".trashinfo") || file.size() == int(sizeof ".trashinfo") - 1)
            continue;
        Item item;
        item.trash = trash;
        item.name = file.chopped(int(sizeof ".trashinfo") - 1);
        const auto st = lstatOf(item.filesPath());
        if (!st)
            continue;  // an info file without its entry
        const auto text = readSmallFile(info + '/' + file);
        const auto parsed = text ? parseInfo(*text) : std::nullopt;
        if (!parsed)
            continue;
        const auto [place, inside] = placeOf(trash, parsed->path);
        item.originalPath = place;
        item.outside = !inside;
        item.deletionDate = parsed->deletionDate;
        const QDateTime when = QDateTime::fromString(parsed->deletionDate, Qt::ISODate);
        // A date without a zone is read as local time. One that cannot be read gives 0, and
        // TrashEntry then shows the recorded text.
        item.deletedAt = when.isValid() ? double(when.toSecsSinceEpoch()) : 0;
        item.folder = S_ISDIR(st->st_mode);
        item.size = item.folder ? 0 : qint64(st->st_size);
        out.push_back(std::move(item));
    }
    ::closedir(dir);
#else
    Q_UNUSED(trash);
    Q_UNUSED(stop);
#endif
    return out;
}

// Slashes stay as they are: /a b%c becomes /a%20b%25c. A line break in a name becomes %0A, so it
// cannot split the Path line.
QByteArray encodePath(const QByteArray &bytes)
{
    return bytes.toPercentEncoding("/");
}

QByteArray decodePath(const QByteArray &encoded)
{
    return QByteArray::fromPercentEncoding(encoded);
}

// Expects a local time: no zone is written, and list reads the text back as local.
QByteArray infoText(const QByteArray &path, const QDateTime &when)
{
    return "[Trash Info]\nPath=" + encodePath(path) + "\nDeletionDate="
           + when.toString(u"yyyy-MM-ddTHH:mm:ss"_s).toLatin1() + "\n";
}

std::optional<Info> parseInfo(const QByteArray &text)
{
    Info info;
    bool inGroup = false, sawGroup = false, sawPath = false;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            // Keys count only inside this group; any other header ends it.
            inGroup = line == "[Trash Info]";
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        // Trimmed before decoding, so a blank at the end of a name, written as %20, survives.
        const QByteArray value = line.mid(eq + 1).trimmed();
        // The first Path wins, whereas a repeated DeletionDate replaces the earlier one.
        if (key == "Path" && !sawPath) {
            info.path = decodePath(value);
            sawPath = true;
        } else if (key == "DeletionDate") {
            info.deletionDate = QString::fromLatin1(value);
        }
    }
    // A %00 in the record decodes to a NUL, at which the C file calls would cut the path short.
    if (!sawGroup || !sawPath || info.path.isEmpty() || info.path.contains('\0'))
        return std::nullopt;
    return info;
}

} // namespace vfs_trash

// ---------------------------------------------------------------- nodes

namespace {

void trashAction(ActionList &list, const QString &label, TrashOp op)
{
    list.push_back({label, false, [op](Node &n) { vfsEnv().trashOperation(op, n); }});
}

const ActionList &trashActions()
{
    // Made once and never freed, so the list outlives every node that uses it, even while the
    // program ends.
    static const ActionList *const list = [] {
        auto *l = new ActionList;
        trashAction(*l, u"Restore"_s, TrashOp::Restore);
        trashAction(*l, u"Delete"_s, TrashOp::Erase);
        return l;
    }();
    return *list;
}

} // namespace

VfsRoot_Trash::VfsRoot_Trash(NodePtr parent, const QString &name)
    : Node(std::move(parent), name)
{
    childrenReady = false;
}

// Takes no lock and leaves the stored children alone, so both the worker and the synchronous
// callers can use it.
NodeList VfsRoot_Trash::listNow(const std::atomic<bool> &stop)
{
    NodeList out;
    NodePtr self = shared_from_this();
    for (const vfs_trash::TrashDir &t : vfs_trash::existingTrashes()) {
        for (vfs_trash::Item &item : vfs_trash::list(t, stop))
            out.push_back(std::make_shared<TrashEntry>(self, std::move(item)));
        if (stop)
            break;
    }
    return out;
}

void VfsRoot_Trash::startGetChildren()
{
    {
        std::lock_guard lock(mutex_);
        // Wanted again while a listing that was given up still runs: it is
        // kept after all.
        stop_ = false;
        if (running_)
            return;
        running_ = true;
    }
    childrenReady = false;
    // The worker shares ownership, so the node lives until the listing is over even if the tree
    // lets go of it.
    auto self = std::static_pointer_cast<VfsRoot_Trash>(shared_from_this());
    // A mount that does not answer holds this thread only, never the panel.
    vfsEnv().runInBackground([self] {
        // Runs without the lock, so childrenStop can raise its flag at once instead of waiting for
        // the disk.
        NodeList list = self->listNow(self->stop_);
        {
            std::lock_guard lock(self->mutex_);
            // Tested under the lock that childrenStop takes. A stop still in force here drops the
            // list; one that comes later finds running_ false and removes the stored children
            // itself.
            if (!self->stop_)
                self->setChildren(std::move(list));
            self->running_ = false;
            self->stop_ = false;
        }
        // Destroys a dropped list outside the lock, before the end of the listing is announced.
        list.clear();
        // Set after the children are stored and before the refresh, so whoever reacts to the
        // refresh finds them in place. It is set after a stopped listing too.
        self->childrenReady = true;
        vfsEnv().refresh();
    });
}

void VfsRoot_Trash::childrenStop()
{
    // Declared outside the locked block so that the nodes are destroyed after the mutex is
    // released.
    NodeList left;
    {
        std::lock_guard lock(mutex_);
        if (running_) {
            stop_ = true;
            return;
        }
        left = takeChildren();
    }
}

NodeList VfsRoot_Trash::readChildren(const std::atomic<bool> &stop, int *error)
{
    // A trash that cannot be read merely adds no entries, so the error is 0 in every case.
    if (error)
        *error = 0;
    return listNow(stop);
}

NodeList VfsRoot_Trash::children(bool async)
{
    // The synchronous form reads the disk on the calling thread and cannot be stopped; the other
    // one reads nothing and only takes what the worker stored.
    if (!async) {
        const std::atomic<bool> noStop{false};
        return listNow(noStop);
    }
    return takeChildren();
}

void VfsRoot_Trash::startMonitor(int index)
{
    // The watch holds the node weakly, so it does not keep it alive, and a report after its end
    // does nothing. Only the home trash is watched; changes in the trashes of other mounts are not
    // reported from here.
    std::weak_ptr<Node> self = weak_from_this();
    vfsEnv().watch(index, vfs_trash::homeTrashPath() + "/info", [self] {
        if (NodePtr n = self.lock()) {
            n->changed = true;
            vfsEnv().refresh();
        }
    });
}

// The base is initialised before item, so item_ still holds its path when the name is taken from
// it.
TrashEntry::TrashEntry(NodePtr parent, vfs_trash::Item item_)
    : Node(std::move(parent), fsDisplayName(item_.originalPath.mid(item_.originalPath.lastIndexOf('/') + 1)))
    , item(std::move(item_))
{
    // /home/u/a.txt gives /home/u. For /a.txt the last slash is at 0, and the minimum of 1 keeps
    // the / as the folder.
    const QByteArray folder = item.originalPath.left(qMax<qsizetype>(1, item.originalPath.lastIndexOf('/')));
    meta.emplace_back(u"Original place"_s, fsDisplayName(folder), fsDisplayName(folder));
    meta.emplace_back(u"Deleted"_s, item.deletedAt > 0 ? time2str(localTime(item.deletedAt)) : item.deletionDate,
                      item.deletedAt);
    if (item.folder)
        meta.emplace_back(MetaLabel::Size, u"-"_s, qint64(0));
    else
        meta.push_back(Meta::size(MetaLabel::Size, item.size));
    size = item.size;
    actionButtonCallbacks = trashActions().unowned();
}

QIcon TrashEntry::icon()
{
    // Asks with the path inside the trash, where the file now lies, not with its original place.
    return item.folder ? vfsEnv().folderIcon() : vfsEnv().fileIcon(item.filesPath());
}
