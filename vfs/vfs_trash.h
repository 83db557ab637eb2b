#pragma once
// The trash as the desktops of Linux keep it (the freedesktop.org trash
// layout): a trashed entry is renamed into files/ of a trash folder
// on its own file system, with a .trashinfo file in info/ that holds its
// original path (percent-encoded from its exact bytes) and the time it was
// trashed. The home trash serves the home folder's file system; any other
// file system has its own at its top folder. An entry is never copied to
// another file system. The "Trash" entry at the top of the tree lists what
// all of them hold; the operations on them are in jobs/Kw_Trash.

#include "vfs/vfs_node.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

namespace vfs_trash {

// A trash folder, holding files/ and info/.
struct TrashDir
{
    QByteArray path;
    // The top folder of the file system whose trash it is; empty for the
    // home trash. Paths in its info files are relative to it.
    QByteArray topdir;
    bool operator==(const TrashDir &) const = default;
};

// $XDG_DATA_HOME/Trash, else $HOME/.local/share/Trash.
QByteArray homeTrashPath();

// The trash an entry goes to: the home trash when the entry lies on the
// home trash's file system; else on the top folder of its own file system
// $topdir/.Trash/$uid when $topdir/.Trash is a sticky folder (not a link),
// else $topdir/.Trash-$uid. Made when missing; a trash folder that is a
// link, belongs to another user or lies on another file system is never
// used. None, with the reason, when there is no usable trash.
std::optional<TrashDir> trashFor(const QByteArray &fspath, QString *why);

// Every trash that exists now: the home trash first, then those at the top
// folders of the mounted file systems.
std::vector<TrashDir> existingTrashes();

// One trashed entry.
struct Item
{
    TrashDir trash;
    QByteArray name;          // in files/, and name + ".trashinfo" in info/
    QByteArray originalPath;  // absolute
    QString deletionDate;     // as stored: YYYY-MM-DDThh:mm:ss, local time
    double deletedAt = 0;     // seconds since the epoch; 0 when unreadable
    bool folder = false;
    qint64 size = 0;          // of a file; 0 for a folder
    // The recorded place lies outside the file system of a per-mount trash
    // (a path with "..", or an absolute one elsewhere): never restored there.
    bool outside = false;

    QByteArray filesPath() const;
    QByteArray infoPath() const;
};

// What a trash holds: every info file whose entry is there, in the order
// the folder lists them; stops early when `stop` is set.
std::vector<Item> list(const TrashDir &trash, const std::atomic<bool> &stop);

// The Path of an info file: each byte outside the unreserved characters
// and "/" as %XX.
QByteArray encodePath(const QByteArray &bytes);
QByteArray decodePath(const QByteArray &encoded);
// An info file's text for an entry trashed at `when`; `path` is absolute,
// or relative to the trash's top folder.
QByteArray infoText(const QByteArray &path, const QDateTime &when);
struct Info
{
    QByteArray path;
    QString deletionDate;
};
// None when the text is no info file (no [Trash Info] group, no Path).
std::optional<Info> parseInfo(const QByteArray &text);

} // namespace vfs_trash

// "Trash" at the top of the tree: what every trash holds, listed in the
// background.
class VfsRoot_Trash : public Node
{
public:
    VfsRoot_Trash(NodePtr parent, const QString &name);

    void startGetChildren() override;
    NodeList children(bool async = true) override;
    // A listing given up is not kept, and a result nobody took is let go:
    // its entries hold this node, which would keep itself alive for good.
    void childrenStop() override;
    // A panel's listing reads the trashes on a listing task: a mount that
    // does not answer holds that task only.
    bool readsInBackground() const override { return true; }
    NodeList readChildren(const std::atomic<bool> &stop, int *error) override;
    // Watches the home trash, where most entries go.
    void startMonitor(int index) override;

private:
    NodeList listNow(const std::atomic<bool> &stop);
    // Guards running_ and stop_ against the listing's own thread.
    std::mutex mutex_;
    bool running_ = false;
    std::atomic<bool> stop_{false};
};

// A trashed entry: its original name, place and the time it was trashed.
// Restore puts it back, Delete removes it for good.
class TrashEntry : public Node
{
public:
    TrashEntry(NodePtr parent, vfs_trash::Item item);

    QIcon icon() override;
    bool leaf() const override { return true; }

    const vfs_trash::Item item;
};
