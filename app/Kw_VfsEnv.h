#pragma once
// The program's side of the file-system nodes' seam (vfs/vfs_env.h): the
// settings, icons, panels, refresh signal, background runner and file
// operations of the running application, looked up through Kw::d at each
// call.

#include "vfs/vfs_env.h"

class AppVfsEnv : public VfsEnv
{
public:
    bool showHidden() const override;
    bool showThumbs() const override;
    QIcon folderIcon() const override;
    QIcon fileIcon(const QByteArray &path) const override;
    std::optional<NodeThumbnail> thumbnail(const QByteArray &path) const override;
    std::optional<PreviewData> picture(const QByteArray &path) const override;
    std::pair<NodeList, NodePtr> selectionAndDestination() override;
    void refresh() override;
    void watch(int index, const QByteArray &path, std::function<void()> changed) override;
    void runInBackground(std::function<void()> task) override;
    [[noreturn]] void taskFailed(const QString &message) override;
    void fileOperation(FileOp op, Fs &node) override;
    void open(Fs &node) override;
    void mkdir(Fs &node, const QString &name) override;
    void trashOperation(TrashOp op, Node &node) override;
};

namespace Kw_VfsEnv {
// Installs the application's implementation (once, at start-up).
void install();
}
