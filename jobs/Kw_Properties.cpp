/*
 * Shows one node's details from the status it already holds and, for a folder, fills in totals
 * that a background job counts. The constructor builds the rows and posts the job; the job runs
 * countFolder and queues its interim and final totals to the main thread, where showTotals
 * rewrites the label. The window and the job share an atomic stop flag through a shared_ptr, so
 * either may outlive the other. The destructor sets the flag, which ends the walk early.
 */
#include "jobs/Kw_Properties.h"

#include "util/dialogs.h"
#include "util/utils.h"
#include "vfs/vfs_asyncJobs.h"
#include "vfs/vfs_fs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QMimeDatabase>
#include <QPointer>
#include <QVBoxLayout>

#include <chrono>
#include <sys/stat.h>
#include <utility>
#include <vector>

#ifdef Q_OS_WIN
#include "util/win32/win32layer.h"
// Windows status has no links, sockets or owners.
#ifndef S_ISLNK
#define S_ISLNK(m) false
#endif
#ifndef S_ISSOCK
#define S_ISSOCK(m) false
#endif
#else
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

// The starting folder is not itself counted. After a stop the totals cover only part of the tree,
// so the caller has to check the flag before taking them as final.
FolderTotals countFolder(const QByteArray &path, const std::atomic<bool> &stop,
                         const std::function<void(const FolderTotals &)> &progress)
{
    FolderTotals t;
    // Iterative walk: deep trees cannot exhaust the stack.
    std::vector<QByteArray> pending{path};
    auto last = std::chrono::steady_clock::now();
    while (!pending.empty() && !stop.load()) {
        // Moved out rather than referenced: the entry is popped at once, and later push_back calls
        // may reallocate the vector.
        const QByteArray dirPath = std::move(pending.back());
        pending.pop_back();
#ifdef Q_OS_WIN
        // One call per entry gives its kind and size.
        const auto entries = win32::listFolder(QString::fromUtf8(dirPath).toStdWString());
        if (!entries) {
            // A subfolder that cannot be opened was already counted in folders by its parent, so
            // it shows up in both totals.
            ++t.unreadable;
            continue;
        }
        for (const win32::DirEntry &e : *entries) {
            if (stop.load())
                break;
            // A directory that is a reparse point falls to the else branch: it counts as a file
            // and is not entered, so a junction pointing upwards cannot make the walk loop.
            if (e.status.isDirectory() && !e.status.isReparsePoint()) {
                ++t.folders;
                pending.push_back(path_join(dirPath, QString::fromStdWString(e.name).toUtf8()));
            } else {
                ++t.files;
                t.bytes += qint64(e.status.size);
            }
        }
#else
        DIR *dir = ::opendir(dirPath.constData());
        if (!dir) {
            ++t.unreadable;
            continue;
        }
        // Names are looked up relative to the open folder, so a full path is built only for
        // subfolders. The descriptor belongs to dir and ends with closedir.
        const int dfd = ::dirfd(dir);
        while (const dirent *ent = ::readdir(dir)) {
            if (stop.load())
                break;
            const char *n = ent->d_name;
            // Skips exactly "." and "..", which would count the folder again or climb out of the
            // tree. Names such as ".a" or "..a" pass.
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
                continue;
            struct stat st {};
            // A link is reported as itself: it adds one file and its own size, even when it points
            // to a folder.
            if (::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                ++t.unreadable;
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                ++t.folders;
                pending.push_back(path_join(dirPath, QByteArray(n)));
            } else {
                ++t.files;
                t.bytes += qint64(st.st_size);
            }
        }
        ::closedir(dir);
#endif
        const auto now = std::chrono::steady_clock::now();
        // Tested once per folder read, so one huge folder gives no report until it has been read
        // through.
        if (progress && now - last > std::chrono::milliseconds(150)) {
            last = now;
            progress(t);
        }
    }
    return t;
}

namespace {

QString typeText(const Fs &node)
{
    if (!node.stat)
        return u"unknown (status cannot be read)"_s;
    const mode_t m = mode_t(node.stat->mode);
    QString kind;
    if (S_ISLNK(m))
        kind = u"symbolic link"_s;
    else if (S_ISDIR(m))
        kind = u"folder"_s;
    else if (S_ISFIFO(m))
        kind = u"named pipe"_s;
    else if (S_ISSOCK(m))
        kind = u"socket"_s;
    else if (S_ISCHR(m))
        kind = u"character device"_s;
    else if (S_ISBLK(m))
        kind = u"block device"_s;
    else
        kind = QMimeDatabase().mimeTypeForFile(fsPathToText(node.fspath()), QMimeDatabase::MatchExtension)
                   .comment();
    return kind;
}

using UserId = decltype(std::declval<struct stat>().st_uid);
using GroupId = decltype(std::declval<struct stat>().st_gid);

// The id alone is shown when no account has it; otherwise the text is like "name (1000)".
// groupName works the same way.
QString ownerName(UserId uid)
{
#ifndef Q_OS_WIN
    if (const passwd *pw = ::getpwuid(uid))
        return u"%1 (%2)"_s.arg(QString::fromLocal8Bit(pw->pw_name)).arg(uid);
#endif
    return QString::number(uid);
}

QString groupName(GroupId gid)
{
#ifndef Q_OS_WIN
    if (const group *gr = ::getgrgid(gid))
        return u"%1 (%2)"_s.arg(QString::fromLocal8Bit(gr->gr_name)).arg(gid);
#endif
    return QString::number(gid);
}

QString timeText(time_t seconds)
{
    return time2str(localTime(double(seconds)));
}

QLabel *selectable(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setWordWrap(true);
    return l;
}

} // namespace

PropertiesDialog::PropertiesDialog(const Fs &node, QWidget *parent)
    : QDialog(parent)
    , stop(std::make_shared<std::atomic<bool>>(false))
{
    // The dialog deletes itself, so it must be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(u"Properties of %1"_s.arg(node.name));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    layout->addLayout(form);
    form->addRow(u"Name:"_s, selectable(node.name, this));
    form->addRow(u"Path:"_s, selectable(fsPathToText(node.fspath()), this));
    form->addRow(u"Type:"_s, selectable(typeText(node), this));
    if (node.linkTarget)
        form->addRow(u"Link target:"_s, selectable(*node.linkTarget, this));
    if (node.stat) {
        const FsStatus &st = *node.stat;
        // A folder's own status size says nothing about what it holds; the Contents row gives that
        // instead.
        if (!S_ISDIR(st.mode))
            form->addRow(u"Size:"_s, selectable(u"%1 (%2 bytes)"_s.arg(size2str(st.size)).arg(st.size), this));
        struct stat modeOnly {};
        modeOnly.st_mode = mode_t(st.mode);
        // The mask keeps the permission and special bits and drops the file type: octal 100644
        // becomes "0644", 104755 becomes "4755".
        form->addRow(u"Permissions:"_s,
                     selectable(u"%1(%2)"_s.arg(mode2str(modeOnly, 0)).arg(st.mode & 07777, 4, 8, QLatin1Char('0')),
                                this));
        form->addRow(u"Owner:"_s, selectable(ownerName(UserId(st.uid)), this));
        form->addRow(u"Group:"_s, selectable(groupName(GroupId(st.gid)), this));
        form->addRow(u"Modified:"_s, selectable(timeText(time_t(st.mtime)), this));
        form->addRow(u"Accessed:"_s, selectable(timeText(time_t(st.atime)), this));
        form->addRow(u"Status changed:"_s, selectable(timeText(time_t(st.ctime)), this));
    }
    const bool isFolder = node.stat && S_ISDIR(node.stat->mode);
    if (isFolder) {
        contents = selectable(u"Counting..."_s, this);
        form->addRow(u"Contents:"_s, contents);
        countingNow = true;
        QPointer<PropertiesDialog> self(this);
        // A count of a large tree takes long; the background runner stands
        // a worker in for one held that long.
        vfs_asyncJobs::JobManager::instance().post(vfs_asyncJobs::Priority::Listing, [self, path = node.fspath(), stop = stop](const vfs_asyncJobs::Ticket &) {
            // Queued on qApp, not on the dialog, because the dialog may be destroyed while the
            // worker makes this call. The worker only copies the QPointer; it is tested and used
            // on the main thread, where the window is deleted.
            const auto post = [self](FolderTotals t, bool done) {
                // Runs on the main thread; dropped once the window is gone.
                QMetaObject::invokeMethod(
                    qApp, [self, t, done] {
                        if (self)
                            self->showTotals(t, done);
                    },
                    Qt::QueuedConnection);
            };
            const FolderTotals t = countFolder(path, *stop, [&](const FolderTotals &p) { post(p, false); });
            // A stopped walk has only partial totals, which must not be shown as finished.
            if (!stop->load())
                post(t, true);
        });
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(buttons);
}

PropertiesDialog::~PropertiesDialog()
{
    // Does not wait for the worker, which keeps its own reference to the flag and sees the change
    // at its next check.
    stop->store(true);
}

// Reached only through the job posted for a folder, so contents has been set by then.
void PropertiesDialog::showTotals(const FolderTotals &t, bool done)
{
    countingNow = !done;
    QString text = u"%1 (%2) in %3 and %4"_s.arg(size2str(t.bytes), countOf(t.bytes, u"byte"_s, u"bytes"_s),
                                                  countOf(t.files, u"file"_s, u"files"_s),
                                                  countOf(t.folders, u"folder"_s, u"folders"_s));
    if (t.unreadable)
        text += t.unreadable == 1 ? u", 1 entry could not be read"_s
                                  : u", %1 entries could not be read"_s.arg(t.unreadable);
    if (!done)
        text += u" (counting...)"_s;
    contents->setText(text);
}

// The returned pointer is valid only until the window closes; a caller that keeps it needs a
// QPointer.
PropertiesDialog *showProperties(const Fs &node)
{
    auto *dlg = new PropertiesDialog(node, dialogs::parentWindow());
    dlg->setWindowFlag(Qt::Window);
    dlg->show();
    return dlg;
}
