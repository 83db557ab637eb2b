#pragma once
// The one way from the file-system nodes out to the program around them:
// the settings they read, the icons they show, the panels' selection, the
// refresh signal, the change watchers, the background runner and the file
// operations behind their buttons. The application installs its implementation at start-up;
// until then (and in tests of the nodes alone) the neutral answers below
// hold, so the nodes work on their own.

#include "vfs/vfs_node.h"

#include <QByteArray>
#include <QIcon>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class Fs;

// A picture's thumbnail as a node keeps it: the icon with the pixel bytes
// it is made over, where the thumbnail lies in its square, and the date the
// picture was taken (text, and seconds; "" and 0 when unknown).
struct NodeThumbnail
{
    QIcon icon;
    std::shared_ptr<QByteArray> pixels;
    QRect placed;
    QString dateText;
    double dateValue = 0;
};

// The operations a file-system node offers through its buttons, and the two
// the panels call directly. View shows a file in the quick viewer, Edit
// opens it in an editor.
enum class FileOp { Copy, Move, Rename, Delete, Link, Properties, Pack, OpenWith, Unpack, View, Edit };
// What an entry of the trash offers: put back, or removed for good.
enum class TrashOp { Restore, Erase };

class VfsEnv
{
public:
    virtual ~VfsEnv();

    // Settings, read at the moment they are used.
    virtual bool showHidden() const { return false; }
    virtual bool showThumbs() const { return false; }

    virtual QIcon folderIcon() const { return {}; }
    virtual QIcon fileIcon(const QByteArray &) const { return {}; }
    // The thumbnail of the picture file at a path, read from its EXIF data;
    // none without one (GUI thread).
    virtual std::optional<NodeThumbnail> thumbnail(const QByteArray &) const { return std::nullopt; }
    // The whole picture with its caption, for the preview (GUI thread).
    virtual std::optional<PreviewData> picture(const QByteArray &) const { return std::nullopt; }

    // The sources and the destination of an operation; clears the panels'
    // selections.
    virtual std::pair<NodeList, NodePtr> selectionAndDestination() { return {}; }

    // Tells the panels that a node's flags changed (any thread).
    virtual void refresh() {}

    // Has change watcher `index` (one per panel) watch `path` instead of what
    // it watched, calling `changed` on its own thread.
    virtual void watch(int, const QByteArray &, std::function<void()>) {}

    // Runs a task on a worker of the background task runner and returns at
    // once.
    virtual void runInBackground(std::function<void()> task);
    // A failure escaped a background task; does not return.
    [[noreturn]] virtual void taskFailed(const QString &message);

    // The file operations; main thread.
    virtual void fileOperation(FileOp, Fs &) {}
    virtual void open(Fs &) {}
    virtual void mkdir(Fs &, const QString &) {}
    // The buttons of a trashed entry (vfs_trash); main thread.
    virtual void trashOperation(TrashOp, Node &) {}
};

// The implementation in force.
VfsEnv &vfsEnv();
// Installs an implementation (null: the neutral one again); the caller keeps
// it alive while installed.
void setVfsEnv(VfsEnv *env);
