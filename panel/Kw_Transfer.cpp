/*
 * Turns entries of a panel into clipboard data and back, and hands what comes in to the file
 * operations. Going out, nodes become paths, paths become URLs, and the URLs fill one QMimeData in
 * several formats. Coming in, offered() reads one of those formats back into paths, and drop()
 * filters them against the destination before Kw_FileOps::transfer() gets them. A paste ends in
 * drop() as well, so the rules on what may go where stand in that one place. Nothing is remembered
 * between calls.
 */
#include "panel/Kw_Transfer.h"

#include "jobs/Kw_FileOps.h"
#include "panel/Kw_Panel.h"
#include "panel/Kw_PanelModel.h"
#include "util/platform.h"
#include "vfs/vfs_fs.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMimeData>
#include "panel/Kw_ListView.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Kw_Transfer {

namespace {

const QString uriList = u"text/uri-list"_s;
const QString gnomeCopied = u"x-special/gnome-copied-files"_s;
const QString kdeCut = u"application/x-kde-cutselection"_s;

// "/a/b" gives "/a"; a slash at the very front, or none at all, gives the root, so "/a" gives "/".
// A path that ends in a slash would give itself without that slash.
QByteArray parentOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// The slash is added before the prefix test so that /a/bc does not count as below /a/b. The root
// already ends in one and is used as it stands.
bool isBelowOrSame(const QByteArray &path, const QByteArray &folder)
{
    return path == folder || path.startsWith(folder.endsWith('/') ? folder : folder + '/');
}

// The entries of the panel a key acts on: the selection, else the current row.
NodeList entriesOf(Panel *p)
{
    NodeList nodes = p->selectedNodes();
    if (nodes.empty()) {
        const QModelIndex current = p->view()->currentIndex();
        // The cursor may be in another column of the row; the node is looked up by the first.
        if (current.isValid())
            nodes.push_back(p->model()->nodeAt(current.siblingAtColumn(0)));
    }
    return nodes;
}

// Nodes outside the file system have no path and are left out, so the result may be shorter than
// the input, or empty.
QList<QByteArray> pathsOf(const NodeList &nodes)
{
    QList<QByteArray> paths;
    for (const NodePtr &n : nodes)
        if (const auto *fs = dynamic_cast<const Fs *>(n.get()))
            paths << fs->fspath();
    return paths;
}

Kw_Plans::Selection selectionOf(const QList<QByteArray> &paths, const QByteArray &destination)
{
    Kw_Plans::Selection sel;
    sel.destination = destination;
    for (const QByteArray &p : paths) {
        // "/a/b" gives the name "b". A path that ends in a slash, such as the root, gives an empty
        // name and is skipped.
        const QByteArray name = p.mid(p.lastIndexOf('/') + 1);
        if (name.isEmpty())
            continue;
        sel.sources.push_back({p, name, fsDisplayName(name), parentOf(p)});
    }
    return sel;
}

} // namespace

QByteArray fileUrl(const QByteArray &path)
{
    // Windows paths begin with their drive: file:///C:/dir.
    const QByteArray absolute = path.startsWith('/') ? path : '/' + path;
    return "file://" + absolute.toPercentEncoding("/:");
}

std::optional<QByteArray> pathOfUrl(const QByteArray &url)
{
    const QByteArray u = url.trimmed();
    if (!u.startsWith("file:"))
        return std::nullopt;
    QByteArray rest = u.mid(5);
    if (rest.startsWith("//")) {
        rest = rest.mid(2);
        const qsizetype slash = rest.indexOf('/');
        if (slash < 0)
            return std::nullopt;
        const QByteArray host = rest.left(slash);
        // Another machine's file cannot be reached by its path here.
        if (!host.isEmpty() && host != "localhost")
            return std::nullopt;
        rest = rest.mid(slash);
    }
    // A bare ? or # begins a query or a fragment. Those that belong to a file name come as %3F and
    // %23, pass this test and are decoded below.
    if (!rest.startsWith('/') || rest.contains('?') || rest.contains('#'))
        return std::nullopt;
    QByteArray path = QByteArray::fromPercentEncoding(rest);
    // %00 decodes to a zero byte, at which a C call would take the path to end.
    if (path.contains('\0'))
        return std::nullopt;
    // /C:/dir on Windows is C:/dir.
    if (platform().isWindows() && path.size() >= 3 && path[2] == ':')
        path = path.mid(1);
    return path;
}

// The result has no parent: the caller owns it until something takes it over, as the clipboard
// does in copyToClipboard().
QMimeData *mimeOf(const QList<QByteArray> &paths, bool cut)
{
    auto *mime = new QMimeData;
    QByteArray list, copied = cut ? "cut" : "copy", text;
    for (const QByteArray &p : paths) {
        const QByteArray url = fileUrl(p);
        list += url + "\r\n";
        // One URL per line after the leading word, with no line end after the last; offered()
        // splits it the same way.
        copied += '\n' + url;
        text += (text.isEmpty() ? "" : "\n") + p;
    }
    mime->setData(uriList, list);
    mime->setData(gnomeCopied, copied);
    // The URI list itself cannot say whether its entries were cut, so this flag goes beside it.
    mime->setData(kdeCut, cut ? "1" : "0");
    mime->setData(u"text/plain;charset=utf-8"_s, text);
    return mime;
}

// Reads a single format, the one with the leading word first, so entries present in both are not
// taken twice. URLs that pathOfUrl() turns down are left out without a message.
Offered offered(const QMimeData *mime)
{
    Offered o;
    if (!mime)
        return o;
    QList<QByteArray> urls;
    if (mime->hasFormat(gnomeCopied)) {
        QList<QByteArray> lines = mime->data(gnomeCopied).split('\n');
        if (!lines.isEmpty()) {
            o.cut = lines.takeFirst().trimmed() == "cut";
            // Blank lines need no filter here, as pathOfUrl() finds no "file:" in them.
            urls = lines;
        }
    } else if (mime->hasFormat(uriList)) {
        // The lines end in CR LF; the CR left by the split is trimmed in pathOfUrl(). A line that
        // begins with # is a comment in this format.
        for (const QByteArray &line : mime->data(uriList).split('\n'))
            if (!line.trimmed().isEmpty() && !line.startsWith('#'))
                urls << line;
        o.cut = mime->data(kdeCut).trimmed() == "1";
    }
    for (const QByteArray &url : std::as_const(urls))
        if (const auto path = pathOfUrl(url))
            o.paths << *path;
    return o;
}

std::shared_ptr<Fs> dropFolder(Panel *p, const QModelIndex &row)
{
    if (row.isValid()) {
        const NodePtr node = p->model()->nodeAt(row.siblingAtColumn(0));
        if (node && !node->leaf())
            if (auto folder = std::dynamic_pointer_cast<Fs>(node))
                return folder;
    }
    // The panel's folder, when it is one of the file system.
    return std::dynamic_pointer_cast<Fs>(p->cd());
}

bool drop(const Offered &offer, const std::shared_ptr<Fs> &folder, std::optional<FileOp> op)
{
    if (!folder || offer.paths.isEmpty())
        return false;
    const QByteArray destination = folder->fspath();
    // Nothing goes into itself, nor is moved where it already is.
    QList<QByteArray> paths;
    // The destination is tested against each source, not the reverse: /a dropped on /a/b is left
    // out, while /a/b dropped on /a stays in.
    for (const QByteArray &p : offer.paths)
        if (!isBelowOrSame(destination, p))
            paths << p;
    if (paths.isEmpty())
        return false;
    const auto alreadyThere = [&](const QByteArray &p) { return parentOf(p) == destination; };
    // Dropped back where they lie (a drag that went nowhere): nothing asked.
    if (!op && std::all_of(paths.cbegin(), paths.cend(), alreadyThere))
        return false;
    if (!op) {
        QMenu menu;
        QAction *copy = menu.addAction(u"Copy"_s);
        QAction *move = menu.addAction(u"Move"_s);
        QAction *link = menu.addAction(u"Link"_s);
        menu.addSeparator();
        menu.addAction(u"Cancel"_s);
        menu.setDefaultAction(offer.cut ? move : copy);
        // Waits until the menu closes. Dismissing it gives null, which ends in the last branch
        // just as Cancel does.
        QAction *chosen = menu.exec(QCursor::pos());
        if (chosen == copy)
            op = FileOp::Copy;
        else if (chosen == move)
            op = FileOp::Move;
        else if (chosen == link)
            op = FileOp::Link;
        else
            return false;
    }
    // Moved or linked where it is, an entry would meet itself.
    if (*op == FileOp::Move || *op == FileOp::Link)
        paths.removeIf(alreadyThere);
    // Copy keeps entries that already lie in the folder, so a paste beside the original still
    // reaches transfer().
    if (paths.isEmpty())
        return false;
    return Kw_FileOps::transfer(*op, selectionOf(paths, destination));
}

void copyToClipboard(Panel *p, bool cut)
{
    const QList<QByteArray> paths = pathsOf(entriesOf(p));
    // With nothing to put there, the clipboard keeps what it held.
    if (paths.isEmpty())
        return;
    QGuiApplication::clipboard()->setMimeData(mimeOf(paths, cut));
}

bool paste(Panel *p)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    const Offered offer = offered(clipboard->mimeData());
    // The empty index stands for no row, so the panel's own folder is taken whatever row is
    // current.
    const auto folder = dropFolder(p, {});
    if (offer.paths.isEmpty() || !folder)
        return false;
    p->unlockRefresh();
    // The operation is given, so no menu appears. When nothing was done the clipboard is left
    // alone, and a cut can be pasted again elsewhere.
    if (!drop(offer, folder, offer.cut ? FileOp::Move : FileOp::Copy))
        return false;
    // Moved: they are not where the clipboard says any more, and a second
    // paste must not move them again.
    if (offer.cut)
        clipboard->clear();
    return true;
}

void enable(Panel *p)
{
    ListView *view = p->view();
    view->setDragEnabled(true);
    view->setAcceptDrops(true);
    view->viewport()->setAcceptDrops(true);
    view->setDragDropMode(QAbstractItemView::DragDrop);
    view->setDropIndicatorShown(true);
    view->setDefaultDropAction(Qt::CopyAction);
}

} // namespace Kw_Transfer
