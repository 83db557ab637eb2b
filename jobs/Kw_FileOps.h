#pragma once
// The file operations behind the action buttons of the file-system nodes,
// and opening a file and creating a folder for the panels. Each operation
// takes the selection and the destination from the panels, builds the
// argument vector of a command-line tool from the exact bytes of the paths
// and queues it as a job; a few are done at once through the shell and only
// recorded in the job list. None waits for its job or refreshes a panel:
// the panels see the result through change notification.
//
// The operations themselves are members of Fs (vfs/vfs_fs.h); this header
// holds the pieces of them that are worth naming on their own.

#include <QByteArray>
#include <QList>
#include <QString>

struct UnpackCmd;

namespace Kw_FileOps {

// The instruction of the Rename dialog, padded so the box is wide enough
// for long names.
QString renameInstruction();

// unzip reads wildcards in the file-name part of its archive argument (and
// a backslash as an escape once it sees one); answers the path in a form
// that matches exactly that one file.
QByteArray unzipArchiveArgument(const QByteArray &path);

// The command that unpacks an archive with a row of unpackCmds on systems
// other than Windows: the row's words and the archive's path, in the form
// each tool reads as exactly that file.
QList<QByteArray> unpackCommand(const UnpackCmd &row, const QByteArray &archivePath);

} // namespace Kw_FileOps
