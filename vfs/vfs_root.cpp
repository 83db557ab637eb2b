/*
 * Builds the fixed top levels of the tree: the root picks its entries by platform, and each entry
 * makes new child nodes at every call, passing itself on as their parent. It does so through
 * shared_from_this, so a shared_ptr must already own a node before it is asked for children.
 */
#include "vfs/vfs_root.h"

#include "util/platform.h"
#include "vfs/vfs_fs.h"
#include "vfs/vfs_trash.h"

using namespace Qt::StringLiterals;

VfsRoot::VfsRoot()
    : Node(nullptr, u"/"_s)
{
}

QString winHomeFolder()
{
    const Platform &p = platform();
    QString home = p.env(u"HOME"_s);
    // Only a null result moves on to the next variable; an empty one that is not null is taken.
    if (home.isNull())
        home = p.env(u"USERPROFILE"_s);
    if (home.isNull())
        home = p.env(u"HOMEDRIVE"_s) + p.env(u"HOMEPATH"_s);
    home.replace(u'\\', u'/');
    return home;
}

NodeList VfsRoot::children(bool)
{
    NodePtr self = shared_from_this();
    if (platform().isWindows()) {
        return {
            std::make_shared<VfsRoot_WinTopFolder>(self, u"Home"_s, winHomeFolder().toUtf8()),
            std::make_shared<VfsRoot_WinDrives>(self, u"Drives"_s),
            std::make_shared<VfsRoot_WinNetwork>(self, u"Network"_s),
        };
    }
    return {std::make_shared<VfsRoot_Files>(self, u"Files"_s), std::make_shared<VfsRoot_Trash>(self, u"Trash"_s)};
}

NodeList VfsRoot_WinDrives::children(bool)
{
    NodeList list;
    NodePtr self = shared_from_this();
    const QStringList roots = platform().getLogicalDriveStrings().split(QChar(0), Qt::SkipEmptyParts);
    for (const QString &root : roots) {
        const QString name = root.left(2);
        list.push_back(std::make_shared<WinDrive>(self, name, (name + u'/').toUtf8()));
    }
    return list;
}

NodePtr VfsRoot_WinNetwork::childByName(const QString &server)
{
    // No check is made that the server exists: nas simply becomes //nas.
    return std::make_shared<WinNetworkServer>(shared_from_this(), server, (u"//"_s + server).toUtf8());
}

NodeList VfsRoot_Files::children(bool)
{
    return {std::make_shared<RootDirectory>(shared_from_this(), u"Local"_s, QByteArray("/"))};
}
