#pragma once
// The program's own command line: "ostrel_wendrel [FOLDER [FOLDER]]" opens
// the folders in the left and the right panel for this run; --help and
// --version answer without a display. Qt's own options (-platform, -style,
// ...) are taken out by the Qt application before the folders are read.

#include "vfs/vfs_node.h"

#include <QByteArray>
#include <QList>

#include <cstdio>
#include <optional>

class Panel;

namespace Kw_CommandLine {

// Looks for --help, -h and --version before the Qt application exists and
// prints the answer. Gives the exit status when the program should end now.
std::optional<int> earlyExit(int argc, char **argv, std::FILE *out);

// The folder arguments (at most two) left after the Qt application has
// taken its own options out of argv; anything else is reported on err and
// ignored. "--" ends the options, so a folder may begin with "-".
QList<QByteArray> folderArguments(int argc, char **argv, std::FILE *err);

// A folder argument as an absolute, cleaned local path: a path (a relative
// one taken from cwd) or a file:// URL of this machine, byte for byte.
// Nothing for a URL of another kind or another host.
std::optional<QByteArray> localPath(const QByteArray &arg, const QByteArray &cwd);

// The deepest folder along the argument's path that exists, as a node of
// the panel's tree, the way a start folder is opened as far as it exists;
// a note goes to err when that is not the folder asked for. Null when the
// argument names no local path.
NodePtr startFolder(Panel *panel, const QByteArray &arg, std::FILE *err);

} // namespace Kw_CommandLine
