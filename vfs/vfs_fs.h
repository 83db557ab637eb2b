#pragma once
// The nodes that stand for real files and folders. Names and paths are the
// exact bytes the file system gave (fsname, fspath); only `name` is decoded
// for display. A folder lists itself on a background thread and publishes
// the result in children_ before it sets childrenReady.

#include "jobs/Kw_Job.h"
#include "vfs/vfs_node.h"

#include <QByteArray>
#include <QRect>
#include <QStringList>

#include <sys/stat.h>

#include <optional>

// A status read without following links (or none), with the Windows
// attributes (0 elsewhere or when they could not be read).
struct StatPair
{
    std::optional<struct stat> st;
    quint32 attrib = 0;
};

// Command prefix and the archive extensions it unpacks.
struct UnpackCmd
{
    QStringList prefix;
    QStringList exts;
};

extern const QStringList pictureTypes;
// The rows of the platform in force.
const std::vector<UnpackCmd> &unpackCmds();

QByteArray path_join(const QByteArray &a, const QByteArray &b);
QByteArray FsPath(const Node &node);
StatPair statFile(const QByteArray &path);
std::optional<QByteArray> getLinkTarget(const QByteArray &path);

class Fs : public Node
{
public:
    Fs(NodePtr parent, const QString &name, const QByteArray &fsname,
       std::optional<StatPair> status = std::nullopt, std::optional<QString> linkTarget = std::nullopt);

    QByteArray fsname;
    QByteArray fspath;
    std::optional<struct stat> stat;
    quint32 attrib = 0;

    bool isFs() const override { return true; }
    bool binaryOpCompat(const Node &other) const override { return other.isFs(); }
    void open() override;
    void mkdir(const QString &name) override;
    std::optional<qint64> fsFree() override;

    // Turns a job's arguments into the command that runs it; every file
    // operation queues its jobs with it.
    static std::unique_ptr<Kw_Job::Cmd> jobExecuter(const Kw_Job::Args &args);

    // The actions; the file operations carry them out.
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

    // The shared action lists of the kinds, in button order.
    static const ActionList &fsActions();
    static const ActionList &directoryActions();
    static const ActionList &fileActions();
    static const ActionList &packedFileActions();
};

class Directory : public Fs
{
public:
    Directory(NodePtr parent, const QString &name, const QByteArray &fsname,
              std::optional<StatPair> status = std::nullopt, std::optional<QString> linkTarget = std::nullopt);

    std::atomic<bool> asyncRunning{false};
    std::atomic<bool> stopAsync{false};

    void startGetChildren() override;
    NodeList children(bool async = true) override;
    void childrenStop() override;
    NodePtr childByName(const QString &name) override;
    void startMonitor(int index) override;

    NodePtr buildChild(const QByteArray &entryName, const StatPair &status);
    void getChildrenAsync(bool async = true);
    void changeNotify_();

    // Folders with at least this many entries are read by two threads.
    static constexpr size_t parallelThreshold = 2048;
};

class File : public Fs
{
public:
    File(NodePtr parent, const QString &name, const QByteArray &fsname,
         std::optional<StatPair> status = std::nullopt, std::optional<QString> linkTarget = std::nullopt);
    QIcon icon() override;
    bool leaf() const override { return true; }
};

class PackedFile : public File
{
public:
    PackedFile(NodePtr parent, const QString &name, const QByteArray &fsname,
               std::optional<StatPair> status = std::nullopt, std::optional<QString> linkTarget = std::nullopt);
};

class PictureFile : public File
{
public:
    PictureFile(NodePtr parent, const QString &name, const QByteArray &fsname,
                std::optional<StatPair> status = std::nullopt, std::optional<QString> linkTarget = std::nullopt);
    QIcon icon() override;
    std::optional<PreviewData> preview() override;

    std::optional<QIcon> icon_;
    std::shared_ptr<QByteArray> iconData;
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

// Display name of a file-system name.
QString fsDisplayName(const QByteArray &fsname);

// ------------------------------------------------------- running the tools
// The file operations hand their jobs this command; the job worker runs it.

class ChildProcess;

namespace vfs_fs {

// Runs one external program for a job. The command words are its argument
// vector as exact bytes (no shell: nothing is split, expanded or read as
// anything but one argument each); it runs in the given folder, or in the
// program's own current folder when none is given. Standard output and
// error are read as one stream of lines. On Windows a program named by an
// absolute path ("/bin/cp") is taken from the Cygwin installation.
class Cmd : public Kw_Job::Cmd
{
public:
    explicit Cmd(const Kw_Job::Args &args);
    ~Cmd() override;

    QString readline() override;
    int finish() override;
    void stop() override;

private:
    std::unique_ptr<ChildProcess> process_;
};

// The Cygwin installation on Windows: "cygwin" when the current folder
// holds an entry of that name, else "c:/cygwin".
QByteArray cygwinRoot();

} // namespace vfs_fs
