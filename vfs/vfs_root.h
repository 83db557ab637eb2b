#pragma once
// The fixed top of the virtual file tree: the invisible root of a panel and
// the entries below it ("Files" elsewhere; "Home", "Drives", "Network" on
// Windows). They have no columns and no actions and list at once. Beside
// "Files" stands "Trash" (vfs_trash), which lists in the background.

#include "vfs/vfs_node.h"

class VfsRoot : public Node
{
public:
    VfsRoot();
    NodeList children(bool async = true) override;
};

// "Drives" (Windows): one entry per logical drive.
class VfsRoot_WinDrives : public Node
{
public:
    using Node::Node;
    NodeList children(bool async = true) override;
};

// "Network" (Windows): lists nothing, accepts any server name.
class VfsRoot_WinNetwork : public Node
{
public:
    using Node::Node;
    NodePtr childByName(const QString &name) override;
};

// "Files" (other systems): holds "Local", the file-system root.
class VfsRoot_Files : public Node
{
public:
    using Node::Node;
    NodeList children(bool async = true) override;
};

// The user's home folder on Windows, from HOME, USERPROFILE or
// HOMEDRIVE+HOMEPATH, with "/" separators.
QString winHomeFolder();
