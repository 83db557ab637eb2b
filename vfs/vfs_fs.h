#pragma once
// The nodes that stand for real files and folders. Names and paths are the
// exact bytes the file system gave (fsname, fspath); only `name` is decoded
// for display. A folder lists itself on a background thread and publishes
// the result in children_ before it sets childrenReady.

#include "vfs/vfs_node.h"

#include <QByteArray>
#include <QRect>
#include <QStringList>

#include <sys/stat.h>

#include <memory>
#include <optional>

namespace Kw_Job {
struct Args;
class Cmd;
}
namespace vfs_match {
class NameMatch;
class ContentMatch;
}

// A status read without following links (or none), with the Windows
// attributes (0 elsewhere or when they could not be read).
struct StatPair
{
    std::optional<struct stat> st;
    quint32 attrib = 0;
};

// The part of a status a node keeps: a full `struct stat` is more than
// twice the size, and a folder of a million entries keeps one per entry.
struct FsStatus
{
    quint64 dev = 0;
    quint64 ino = 0;
    qint64 size = 0;
    qint64 mtime = 0;  // seconds since the epoch
    qint64 atime = 0;
    qint64 ctime = 0;
    quint32 mtimeNsec = 0;
    quint32 mode = 0;
    quint32 uid = 0;
    quint32 gid = 0;

    static FsStatus of(const struct stat &st);
    // Modification time in seconds, with its fraction.
    double mtimeSeconds() const { return double(mtime) + double(mtimeNsec) / 1e9; }
};

// An entry a search picked, and whether its name matched (it may have
// been picked only as a folder to walk).
struct PickedEntry
{
    NodePtr node;
    bool hit = false;
};

// Command prefix and the archive extensions it unpacks.
struct UnpackCmd
{
    QStringList prefix;
    QStringList exts;
};

extern const QStringList pictureTypes;
// The rows of the platform in force, or of the one named.
const std::vector<UnpackCmd> &unpackCmds();
const std::vector<UnpackCmd> &unpackCmds(bool windows);

QByteArray path_join(const QByteArray &a, const QByteArray &b);
QByteArray FsPath(const Node &node);
StatPair statFile(const QByteArray &path);
std::optional<QByteArray> getLinkTarget(const QByteArray &path);

class Fs : public Node
{
public:
    Fs(NodePtr parent, const QString &name, const QByteArray &fsname,
       const std::optional<StatPair> &status = std::nullopt, std::optional<QString> linkTarget = std::nullopt);

    QByteArray fsname;
    std::optional<FsStatus> stat;
    quint32 attrib = 0;

    // The full path, fixed at construction: the parent's path joined with
    // fsname (fsname alone under a node outside the file system). A folder
    // keeps its own; any other entry joins it when asked, so a listing of a
    // million files holds no million paths. Any thread may ask.
    virtual QByteArray fspath() const;

    bool isFs() const override { return true; }
    bool binaryOpCompat(const Node &other) const override { return other.isFs(); }
    void open() override;
    void mkdir(const QString &name) override;
    std::optional<qint64> fsFree() override;

    // Turns a job's arguments into the command that runs it (vfs/vfs_cmd.h);
    // every file operation queues its jobs with it.
    static std::unique_ptr<Kw_Job::Cmd> jobExecuter(const Kw_Job::Args &args);

    // The actions; the file operations (through vfs_env.h) carry them out.
    void cb_copy();
    void cb_move();
    void cb_rename();
    void cb_delete();
    void cb_link();
    void cb_properties();
    void cb_pack();
    void cb_openwith();
    void cb_unpack();

    // True for a plain file (not a FIFO, socket or device, which are never
    // opened: reading one could block or change it).
    bool isRegularFile() const;

    // The shared action list of a kind, in button order.
    enum class ActionKind { Fs, Directory, File, PackedFile };
    static const ActionList &actionsOf(ActionKind kind);

private:
    bool underFs_ = false;  // the parent is an Fs
};

class Directory : public Fs
{
public:
    Directory(NodePtr parent, const QString &name, const QByteArray &fsname,
              const std::optional<StatPair> &status = std::nullopt, std::optional<QString> linkTarget = std::nullopt);

    QByteArray fspath() const override { return path_; }

    std::atomic<bool> asyncRunning{false};
    std::atomic<bool> stopAsync{false};

    void startGetChildren() override;
    NodeList children(bool async = true) override;
    void childrenStop() override;
    NodePtr childByName(const QString &name) override;
    void startMonitor(int index) override;
    bool readsInBackground() const override { return true; }
    NodeList readChildren(const std::atomic<bool> &stop, int *error) override { return readEntries(stop, error); }

    NodePtr buildChild(const QByteArray &entryName, const StatPair &status);
    void getChildrenAsync(bool async = true);
    // The steps of a listing after the names are read: the status of each
    // entry (without following links), then its node, on two threads for a
    // large folder.
    StatPair statEntry(int dirFd, const QByteArray &entryName) const;
    NodeList buildChildren(const std::vector<QByteArray> &names, int dirFd, bool showHidden,
                           const std::atomic<bool> &stop);
    // Reads the folder's entries by the listing rules until `stop` is set;
    // touches none of the node's listing state. `error` (when given) gets 0,
    // or the error that kept the folder from being read (errno; -1 when the
    // platform does not tell).
    NodeList readEntries(const std::atomic<bool> &stop, int *error = nullptr);
    // The listing a search by name needs: of the entries the listing rules
    // give, in their order, those whose shown name contains `text`, and
    // with `folders` every folder besides. The other entries are neither
    // looked at nor built. Like readEntries, the caller's own.
    // error, when given, gets the system's error number when the folder
    // cannot be opened (0 when it was read).
    std::vector<PickedEntry> pickEntries(const QString &text, bool folders, const std::atomic<bool> &stop,
                                         int *error = nullptr);
    // The same with names matched as `match` says and, with `content`,
    // only the regular files whose content matches as hits.
    std::vector<PickedEntry> pickEntries(const vfs_match::NameMatch &match, bool folders,
                                         const std::atomic<bool> &stop, int *error = nullptr,
                                         const vfs_match::ContentMatch *content = nullptr);
    // readEntries where the platform lists folders itself (Windows).
    NodeList readListedEntries(const std::atomic<bool> &stop, bool showHidden, int *error = nullptr);
    void changeNotify_();

    // Folders with at least this many entries are read by two threads.
    static constexpr size_t parallelThreshold = 2048;

private:
    QByteArray path_;
};

class File : public Fs
{
public:
    File(NodePtr parent, const QString &name, const QByteArray &fsname,
         const std::optional<StatPair> &status = std::nullopt, std::optional<QString> linkTarget = std::nullopt);
    QIcon icon() override;
    bool leaf() const override { return true; }
};

class PackedFile : public File
{
public:
    PackedFile(NodePtr parent, const QString &name, const QByteArray &fsname,
               const std::optional<StatPair> &status = std::nullopt, std::optional<QString> linkTarget = std::nullopt);
};

class PictureFile : public File
{
public:
    PictureFile(NodePtr parent, const QString &name, const QByteArray &fsname,
                const std::optional<StatPair> &status = std::nullopt, std::optional<QString> linkTarget = std::nullopt);
    QIcon icon() override;
    std::optional<PreviewData> preview() override;

    // Held for the GUI thread: a node freed elsewhere hands them there.
    GuiHeld<QIcon> icon_;
    GuiHeld<std::shared_ptr<QByteArray>> iconData;
    QRect thumbRect;  // the EXIF thumbnail within the icon's square
};

// "Home" on Windows: a folder without columns.
class VfsRoot_WinTopFolder : public Directory
{
public:
    VfsRoot_WinTopFolder(NodePtr parent, const QString &name, const QByteArray &fsname);
};

class WinDrive : public Directory
{
public:
    WinDrive(NodePtr parent, const QString &name, const QByteArray &fsname);
};

class WinNetworkServer : public Directory
{
public:
    WinNetworkServer(NodePtr parent, const QString &name, const QByteArray &fsname);
    void startGetChildren() override;
    NodeList children(bool async = true) override;
    void childrenStop() override {}
    NodePtr childByName(const QString &name) override;
    bool readsInBackground() const override { return false; }
};

class WinNetworkRoot : public Directory
{
public:
    WinNetworkRoot(NodePtr parent, const QString &name, const QByteArray &fsname);
    NodePtr childByName(const QString &name) override;
};

// The file-system root "/", shown as "Local".
class RootDirectory : public Directory
{
public:
    RootDirectory(NodePtr parent, const QString &name, const QByteArray &fsname);
};

// The first of `from` and its ancestors that is still there: a node
// outside the file system, or a folder whose path is a folder now. None
// when none is. Reads the disk: not for the GUI thread.
NodePtr nearestExistingFolder(NodePtr from);

// Display name of a file-system name.
QString fsDisplayName(const QByteArray &fsname);
