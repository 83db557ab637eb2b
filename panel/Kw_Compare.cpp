/*
 * Compares the folders shown in the two panels and marks the entries that are missing on the other
 * side, newer or different. compareFolders copies names, sizes and times out of the panels, then a
 * background task runs compare on the copies, calling sameContent for pairs of equal size if
 * contents are wanted. The marks go back to the panels through a queued call. A shared stop flag
 * per comparison ends an older run when a new one starts, and results for folders no longer shown
 * are dropped.
 */
#include "panel/Kw_Compare.h"

#include "panel/Kw_Panel.h"
#include "panel/Kw_PanelModel.h"
#include "util/dialogs.h"
#include "util/platform.h"
#include "vfs/vfs_env.h"
#include "vfs/vfs_fs.h"

#include <QFile>
#include <QHash>
#include <QItemSelection>
#include <QItemSelectionModel>
#include "panel/Kw_ListView.h"

#include <cerrno>
#include <cstring>
#include <memory>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace Kw_Compare {

namespace {

// The comparison under way, told to stop when another one starts.
std::shared_ptr<std::atomic<bool>> g_running;

#ifndef Q_OS_WIN
// A regular file opened for reading without waiting for a writer.
int openRegular(const QByteArray &path)
{
    // Without O_NONBLOCK, opening a FIFO would wait until something writes to it.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st;
    // Asked of the open descriptor and not of the path, so the file that was checked is the one
    // that gets read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Repeats short and interrupted reads, so a result below size means the end of the file.
// sameContent relies on this to compare blocks at equal offsets and to know when it is done.
qint64 readFull(int fd, char *buf, qint64 size)
{
    qint64 got = 0;
    while (got < size) {
        const ssize_t r = ::read(fd, buf + got, size_t(size - got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += r;
    }
    return got;
}
#endif

std::vector<Entry> entriesOf(Panel *p)
{
    std::vector<Entry> out;
    PanelModel *model = p->model();
    // A placeholder stands in for a listing, so there are no entries to take.
    if (model->hasPlaceholder())
        return out;
    for (int i = 0; i < model->rowCount(); ++i) {
        const auto *fs = dynamic_cast<const Fs *>(model->nodeAt(model->index(i, 0)).get());
        if (!fs)
            continue;
        // Size and time stay 0 when the node has no stat.
        Entry e{fs->fsname, !fs->leaf(), 0, 0};
        if (fs->stat) {
            e.size = fs->stat->size;
            e.mtime = fs->stat->mtime;
        }
        out.push_back(std::move(e));
    }
    return out;
}

} // namespace

void selectMarked(Panel *p)
{
    PanelModel *model = p->model();
    QItemSelection marked;
    for (int i = 0; i < model->rowCount(); ++i)
        if (model->isMarked(i))
            marked.select(model->index(i, 0), model->index(i, 0));
    // Replaces the earlier selection; Rows extends each marked cell of column 0 to its whole row.
    p->view()->selectionModel()->select(marked, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

Marks compare(const std::vector<Entry> &left, const std::vector<Entry> &right,
              const std::function<std::optional<bool>(const QByteArray &)> &sameContent)
{
    Marks m;
    // Points into right, which must not change while the map is in use.
    QHash<QByteArray, const Entry *> there;
    for (const Entry &r : right)
        there.insert(r.name, &r);
    for (const Entry &l : left) {
        const Entry *r = there.value(l.name);
        if (!r) {
            m.left.insert(l.name);
            ++m.onlyLeft;
            continue;
        }
        // Two folders of one name count as equal; what they hold is not looked at.
        if (l.folder && r->folder)
            continue;
        bool markLeft = false, markRight = false;
        // Positive when the left entry is newer. A difference of up to timeTolerance either way
        // counts as the same time.
        const qint64 dt = l.mtime - r->mtime;
        const bool sameTime = dt >= -timeTolerance && dt <= timeTolerance;
        if (l.folder != r->folder) {
            // A file against a folder of the same name: neither is a newer form of the other, so
            // both are marked.
            markLeft = markRight = true;
        } else if (l.size == r->size && (sameTime || sameContent)) {
            // Of equal size: the contents decide when they are compared.
            if (sameContent) {
                const std::optional<bool> same = sameContent(l.name);
                if (!same || !*same) {
                    // Different or unreadable contents mark the newer side, or both when the times
                    // agree. Equal contents mark nothing, even if the times are far apart.
                    markLeft = sameTime || dt > 0;
                    markRight = sameTime || dt < 0;
                }
            }
        } else if (sameTime) {
            // The sizes differ but the times do not tell which is newer, so both sides are marked.
            markLeft = markRight = true;
        } else {
            markLeft = dt > 0;
            markRight = dt < 0;
        }
        if (markLeft)
            m.left.insert(l.name);
        if (markRight)
            m.right.insert(r->name);
        // Counted once per name, even when both sides are marked.
        if (markLeft || markRight)
            ++m.differing;
    }
    QSet<QByteArray> here;
    for (const Entry &l : left)
        here.insert(l.name);
    for (const Entry &r : right) {
        if (!here.contains(r.name)) {
            m.right.insert(r.name);
            ++m.onlyRight;
        }
    }
    return m;
}

// No value means undecided: a file could not be opened or read, or stop was set before the end was
// reached.
std::optional<bool> sameContent(const QByteArray &a, const QByteArray &b, const std::atomic<bool> &stop)
{
#ifndef Q_OS_WIN
    const int fa = openRegular(a);
    if (fa < 0)
        return std::nullopt;
    const int fb = openRegular(b);
    if (fb < 0) {
        ::close(fa);
        return std::nullopt;
    }
    constexpr qint64 chunk = 256 * 1024;
    std::vector<char> ba(chunk), bb(chunk);
    std::optional<bool> result;
    while (!stop) {
        const qint64 na = readFull(fa, ba.data(), chunk);
        const qint64 nb = readFull(fb, bb.data(), chunk);
        if (na < 0 || nb < 0)
            break;
        if (na != nb || std::memcmp(ba.data(), bb.data(), size_t(na)) != 0) {
            result = false;
            break;
        }
        // Both blocks are equal in length here, so a short one ends both files. 600 KiB takes
        // blocks of 256, 256 and 88; exactly 256 KiB takes a second, empty block to be sure.
        if (na < chunk) {
            result = true;
            break;
        }
    }
    ::close(fa);
    ::close(fb);
    return result;
#else
    QFile fa(QString::fromUtf8(a)), fb(QString::fromUtf8(b));
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly))
        return std::nullopt;
    while (!stop) {
        const QByteArray x = fa.read(256 * 1024), y = fb.read(256 * 1024);
        if (x != y)
            return false;
        // Both reads came back empty with no difference before them.
        if (x.isEmpty())
            return true;
    }
    return std::nullopt;
#endif
}

void compareFolders(Panel *from, bool contents)
{
    Panel *other = from ? from->other() : nullptr;
    if (!other)
        return;
    // Panel 0 is the left one whichever panel started this, so the marks do not swap sides.
    Panel *leftPanel = from->panelIdx() == 0 ? from : other;
    Panel *rightPanel = leftPanel->other();
    const auto *lf = dynamic_cast<const Fs *>(leftPanel->cd().get());
    const auto *rf = dynamic_cast<const Fs *>(rightPanel->cd().get());
    if (!lf || !rf || from->waitingForChildren() || other->waitingForChildren()) {
        dialogs::warn(u"Compare folders"_s, u"Both panels must show a folder of the file system, listed, to compare "
                                            u"them."_s);
        return;
    }
    // Tells the earlier run to give up; it holds its own reference to the flag, so g_running can
    // be replaced right away.
    if (g_running)
        g_running->store(true);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    g_running = stop;
    const NodePtr leftFolder = leftPanel->cd(), rightFolder = rightPanel->cd();
    // Paths and entries are copied before the task starts, so the worker reads no panel or model.
    const QByteArray leftPath = lf->fspath(), rightPath = rf->fspath();
    std::vector<Entry> left = entriesOf(leftPanel), right = entriesOf(rightPanel);
    // The panels live as long as the program.
    Panel *const lp = leftPanel, *const rp = rightPanel;
    vfsEnv().runInBackground([=, left = std::move(left), right = std::move(right)] {
        std::function<std::optional<bool>(const QByteArray &)> byContent;
        if (contents)
            byContent = [&](const QByteArray &name) {
                return sameContent(path_join(leftPath, name), path_join(rightPath, name), *stop);
            };
        Marks marks = compare(left, right, byContent);
        // A stopped run may have cut its content checks short and marked those pairs as different,
        // so its marks are thrown away.
        if (stop->load())
            return;
        QMetaObject::invokeMethod(
            from,
            [=, marks = std::move(marks)] {
                // Another comparison, or another folder, since.
                if (stop->load() || lp->cd() != leftFolder || rp->cd() != rightFolder)
                    return;
                // Cleared only if it is still this run's flag.
                if (g_running == stop)
                    g_running.reset();
                lp->model()->setMarks(marks.left);
                rp->model()->setMarks(marks.right);
                // Both panels get their marks, but only the one that started the comparison has
                // its selection changed.
                selectMarked(from);
                if (marks.left.isEmpty() && marks.right.isEmpty())
                    dialogs::info(u"Compare folders"_s,
                                  contents ? u"The two folders hold the same entries, with the same contents."_s
                                           : u"The two folders hold the same entries, of the same sizes and times."_s);
            },
            Qt::QueuedConnection);
    });
}

} // namespace Kw_Compare
