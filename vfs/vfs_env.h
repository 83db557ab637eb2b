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
#include <QString>

#include <functional>
#include <utility>

class Fs;

// The operations a file-system node offers through its buttons, and the two
// the panels call directly. View shows a file in the quick viewer.
enum class FileOp { Copy, Move, Rename, Delete, Link, Properties, Pack, OpenWith, Unpack, View };

class VfsEnv
{
public:
    virtual ~VfsEnv();

    // Settings, read at the moment they are used.
    virtual bool showHidden() const { return false; }
    virtual bool showThumbs() const { return false; }

    virtual QIcon folderIcon() const { return {}; }
    virtual QIcon fileIcon(const QByteArray &) const { return {}; }

    // The sources and the destination of an operation; clears the panels'
    // selections.
    virtual std::pair<NodeList, NodePtr> selectionAndDestination() { return {}; }

    // Tells the panels that a node's flags changed (any thread).
    virtual void refresh() {}

    // Has change watcher `index` (one per panel) watch `path` instead of what
    // it watched, calling `changed` on its own thread.
    virtual void watch(int, const QByteArray &, std::function<void()>) {}

    // Runs a task on a background thread of its own and returns at once.
    virtual void runInBackground(std::function<void()> task);
    // A failure escaped a background task; does not return.
    [[noreturn]] virtual void taskFailed(const QString &message);

    // The file operations; main thread.
    virtual void fileOperation(FileOp, Fs &) {}
    virtual void open(Fs &) {}
    virtual void mkdir(Fs &, const QString &) {}
};

// The implementation in force.
VfsEnv &vfsEnv();
// Installs an implementation (null: the neutral one again); the caller keeps
// it alive while installed.
void setVfsEnv(VfsEnv *env);
