#pragma once
// Files between the panels and other programs: dragged (text/uri-list),
// dropped (a menu offers Copy, Move and Link, as the buttons would), and
// copied, cut and pasted through the clipboard in the form the desktop's
// file managers exchange (text/uri-list with x-special/gnome-copied-files).
// Every drop and paste goes through the same plans and questions as the
// buttons; a paste of a cut moves once, then the clipboard is emptied.

#include "vfs/vfs_env.h"
#include "vfs/vfs_node.h"

#include <QByteArray>
#include <QList>
#include <QModelIndex>

#include <optional>

class Fs;
class Panel;
class QMimeData;

namespace Kw_Transfer {

// A file: URL of a path, percent-encoded from its exact bytes.
QByteArray fileUrl(const QByteArray &path);
// The path of a file: URL of this machine (no host, or "localhost");
// none for anything else.
std::optional<QByteArray> pathOfUrl(const QByteArray &url);

// What other programs get of entries: their URLs, whether they were cut,
// and their paths as text.
QMimeData *mimeOf(const QList<QByteArray> &paths, bool cut);

// What a drop or the clipboard offers: local paths, and whether they were
// cut (to be moved).
struct Offered
{
    QList<QByteArray> paths;
    bool cut = false;
};
Offered offered(const QMimeData *mime);

// The folder that entries dropped on `row` of a panel go to: a folder row's
// folder, else the panel's own; none when that is no file-system folder.
std::shared_ptr<Fs> dropFolder(Panel *p, const QModelIndex &row);

// Carries out a drop of `offer` onto `folder`: asks Copy, Move or Link in a
// menu at the pointer (unless `op` is given), then does it as the button
// would. False when nothing was done.
bool drop(const Offered &offer, const std::shared_ptr<Fs> &folder, std::optional<FileOp> op = std::nullopt);

// The panel's selection (or its current row) on the clipboard.
void copyToClipboard(Panel *p, bool cut);
// The clipboard's entries into the panel's folder: copied, or moved when
// they were cut (the clipboard is then emptied, so they move once).
bool paste(Panel *p);

// Lets a panel's list drag its selection and take drops.
void enable(Panel *p);

} // namespace Kw_Transfer
