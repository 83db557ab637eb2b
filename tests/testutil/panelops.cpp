/*
 * Lets tests act on the two panels and then look at the results. Paths, selections and clicks go
 * in through the panel, its view and the action buttons; rows and headers are read back through
 * the panel's model, and jobs from the job manager. Lookups and jobs finish later, so the waiting
 * helpers keep the event loop running until a condition holds or a timeout passes. ModalAnswers
 * must exist before the action that opens a dialog, because its timer polls from inside the
 * dialog's own event loop. snapshot() turns a folder tree into a map that can be compared before
 * and after.
 */
#include "panel/Kw_ListView.h"
#include "testutil/panelops.h"

#include "app/Kw.h"
#include "app/Kw_Gui.h"
#include "app/Kw_Ostrel.h"
#include "jobs/Kw_FileOps.h"
#include "panel/Kw_ActionButtons.h"
#include "panel/Kw_Panel.h"
#include "panel/Kw_PanelModel.h"
#include "vfs/vfs_fs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QInputDialog>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPushButton>
#include <QTest>
#include <QItemSelectionModel>
#include <QTreeView>
#include <QTreeWidget>

#ifdef Q_OS_WIN
#include <QDir>
#include <QFileInfo>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace panelops {

Panel *lp()
{
    return Kw::d->lp;
}

Panel *rp()
{
    return Kw::d->rp;
}

bool showFolder(Panel *p, const QByteArray &path)
{
    // The path is looked up on a worker: on a busy machine the panel may
    // get there only after the call returns.
    p->setPathByString(u"/Files/Local"_s + QFile::decodeName(path), false);
    if (!QTest::qWaitFor([p] { return !p->waitingForChildren(); }, 10000))
        return false;
    // No longer waiting does not prove the panel arrived, so its current folder is compared with
    // the path asked for, byte for byte.
    const auto *fs = dynamic_cast<const Fs *>(p->cd().get());
    return fs && fs->fspath() == path;
}

int rowCount(Panel *p)
{
    return p->model()->rowCount();
}

QVariant rowData(Panel *p, int row, int column, int role)
{
    return p->model()->data(p->model()->index(row, column), role);
}

QString rowText(Panel *p, int row, int column)
{
    return rowData(p, row, column, Qt::DisplayRole).toString();
}

NodePtr rowNode(Panel *p, int row)
{
    return p->model()->nodeAt(p->model()->index(row, 0));
}

int rowNamed(Panel *p, const QString &name)
{
    for (int i = 0; i < rowCount(p); ++i)
        if (rowText(p, i) == name)
            return i;
    return -1;
}

QModelIndex indexNamed(Panel *p, const QString &name, int column)
{
    const int r = rowNamed(p, name);
    return r < 0 ? QModelIndex() : p->model()->index(r, column);
}

QStringList rowNames(Panel *p)
{
    QStringList names;
    for (int i = 0; i < rowCount(p); ++i)
        names << rowText(p, i);
    return names;
}

QStringList headerLabels(Panel *p)
{
    QStringList labels;
    for (int c = 0; c < p->model()->columnCount(); ++c)
        labels << p->model()->headerData(c, Qt::Horizontal).toString();
    return labels;
}

int selectedCount(Panel *p)
{
    // selectedRows() counts a row only when all its columns are selected, which is why the
    // selecting helpers pass the Rows flag.
    return int(p->view()->selectionModel()->selectedRows().size());
}

bool waitThumbnails(Panel *p, int timeoutMs)
{
    return QTest::qWaitFor([p] { return !p->thumbnailsPending(); }, timeoutMs);
}

NodePtr nodeNamed(Panel *p, const QByteArray &fsname)
{
    for (int i = 0; i < rowCount(p); ++i) {
        const NodePtr n = rowNode(p, i);
        // Compares the raw file-system name, not the text shown in the cell. Rows whose node is
        // not an Fs are passed over.
        if (const auto *fs = dynamic_cast<const Fs *>(n.get()); fs && fs->fsname == fsname)
            return n;
    }
    return nullptr;
}

bool selectNames(Panel *p, const QList<QByteArray> &names)
{
    p->view()->clearSelection();
    QItemSelectionModel *sel = p->view()->selectionModel();
    for (const QByteArray &name : names) {
        bool found = false;
        for (int i = 0; i < rowCount(p) && !found; ++i) {
            const NodePtr n = rowNode(p, i);
            if (const auto *fs = dynamic_cast<const Fs *>(n.get()); fs && fs->fsname == name) {
                // Select adds to the selection without clearing it, so earlier names stay selected
                // and a name given twice changes nothing.
                sel->select(p->model()->index(i, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
                found = true;
            }
        }
        // The names before the missing one stay selected, and the action bar is not rebuilt here.
        if (!found)
            return false;
    }
    p->setActionButtons(p->selectedNodes());
    return true;
}

void offerNodes(Panel *p, const NodePtr &folder, const NodeList &nodes)
{
    p->showListing(folder, nodes);
    // Selected in the order given, as the nodes' actions will see them.
    QItemSelectionModel *sel = p->view()->selectionModel();
    // The outer loop runs over the nodes, not the rows: for nodes b, a shown as rows a, b, row 1
    // is selected first and then row 0.
    for (const NodePtr &n : nodes)
        for (int i = 0; i < rowCount(p); ++i)
            if (rowNode(p, i) == n)
                sel->select(p->model()->index(i, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    p->setActionButtons(p->selectedNodes());
}

bool giveKeyboard(Panel *p)
{
    QWidget *w = Kw::d->g.mw;
    // A widget has the keyboard focus only while its window is active, so the window is shown and
    // activated before the list asks for focus.
    w->show();
    w->activateWindow();
    if (!QTest::qWaitForWindowActive(w))
        return false;
    p->view()->setFocus();
    return QTest::qWaitFor([p] { return p->view()->hasFocus(); }, 2000);
}

bool setCurrentRow(Panel *p, const QByteArray &fsname)
{
    p->view()->clearSelection();
    for (int i = 0; i < rowCount(p); ++i) {
        if (const auto *fs = dynamic_cast<const Fs *>(rowNode(p, i).get()); fs && fs->fsname == fsname) {
            // NoUpdate moves the current row and leaves the selection alone; the view's own
            // setCurrentIndex() could select the row as well.
            p->view()->selectionModel()->setCurrentIndex(p->model()->index(i, 0), QItemSelectionModel::NoUpdate);
            return selectedCount(p) == 0;
        }
    }
    return false;
}

bool clickAction(const QString &label)
{
    for (ActionButton *b : std::as_const(Kw::d->ab->buttons)) {
        if (b->text() == label) {
            b->click();
            // A copy or a move asks and queues once its destination has
            // been looked at.
            return QTest::qWaitFor([] { return Kw_FileOps::lookupsPending() == 0; }, 30000);
        }
    }
    return false;
}

QList<std::shared_ptr<Kw_Job::Job>> jobs()
{
    // The lock covers only the copying of the list. The copied shared pointers keep the jobs alive
    // for the caller after it is released.
    QMutexLocker locker(&Kw::d->jobm->lock);
    return Kw::d->jobm->jobs;
}

qsizetype jobCount()
{
    return jobs().size();
}

QString stateOf(const Kw_Job::Entry &e)
{
    QMutexLocker locker(&Kw::d->jobm->lock);
    return e.statusString;
}

QString outputOf(const Kw_Job::Entry &e)
{
    QMutexLocker locker(&Kw::d->jobm->lock);
    return e.output;
}

bool waitEnded(const Kw_Job::Entry &e, int timeoutMs)
{
    // The entry is held by reference and must outlive the wait. stateOf() takes the lock afresh
    // for each check, so it is not held while events are processed.
    return QTest::qWaitFor(
        [&e] {
            const QString s = stateOf(e);
            return s == u"Done"_s || s == u"Failed"_s;
        },
        timeoutMs);
}

QString topCommand()
{
    // Row 0 is the newest job. With an empty list there is no item, and the answer is a null
    // string.
    QTreeWidgetItem *row = Kw::d->jobm->jobsW->topLevelItem(0);
    return row ? row->text(1) : QString();
}

QString topState()
{
    QTreeWidgetItem *row = Kw::d->jobm->jobsW->topLevelItem(0);
    return row ? row->text(2) : QString();
}

int jobRows()
{
    return Kw::d->jobm->jobsW->topLevelItemCount();
}

#ifdef Q_OS_WIN
// Windows names are UTF-8 bytes here, as the nodes hold them.
std::optional<QByteArray> readBytes(const QByteArray &path)
{
    QFile f(QString::fromUtf8(path));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

static void walk(const QByteArray &root, const QByteArray &rel, QMap<QByteArray, QByteArray> &out)
{
    const QDir dir(QString::fromUtf8(rel.isEmpty() ? root : root + '/' + rel));
    // Hidden and system entries must be asked for, or a snapshot would miss them.
    for (const QFileInfo &fi : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray name = fi.fileName().toUtf8();
        const QByteArray r = rel.isEmpty() ? name : rel + '/' + name;
        if (fi.isDir()) {
            out[r] = "<dir>";
            walk(root, r, out);
        } else {
            out[r] = readBytes(root + '/' + r).value_or("<unreadable>");
        }
    }
}
#else
std::optional<QByteArray> readBytes(const QByteArray &path)
{
    // The path bytes go to the system undecoded, so names that are not valid UTF-8 can be read
    // too. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray data;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        data.append(buf, qsizetype(n));
    ::close(fd);
    // The loop ends with 0 at the end of the file and -1 on an error; after an error the part
    // already read is dropped.
    if (n < 0)
        return std::nullopt;
    return data;
}

static void walk(const QByteArray &root, const QByteArray &rel, QMap<QByteArray, QByteArray> &out)
{
    const QByteArray dirPath = rel.isEmpty() ? root : root + '/' + rel;
    DIR *dir = ::opendir(dirPath.constData());
    if (!dir)
        return;
    while (const dirent *ent = ::readdir(dir)) {
        const QByteArray name(ent->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray r = rel.isEmpty() ? name : rel + '/' + name;
        const QByteArray full = root + '/' + r;
        struct stat st {};
        // lstat() looks at a link itself, so links are recorded and not followed, and a link to a
        // parent folder cannot cause endless recursion. An entry that vanished since readdir() is
        // skipped.
        if (::lstat(full.constData(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            const ssize_t n = ::readlink(full.constData(), buf, sizeof buf);
            // readlink() adds no closing zero byte, so the length has to come from its result.
            out[r] = "-> " + QByteArray(buf, n > 0 ? qsizetype(n) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            // A folder gets its own entry before its contents, so empty folders show up too: a
            // folder "a" holding a file "b" with the text "x" gives "a" as "<dir>" and "a/b" as
            // "x".
            out[r] = "<dir>";
            walk(root, r, out);
        } else {
            out[r] = readBytes(full).value_or("<unreadable>");
        }
    }
    ::closedir(dir);
}
#endif

QMap<QByteArray, QByteArray> snapshot(const QByteArray &dir)
{
    QMap<QByteArray, QByteArray> out;
    walk(dir, {}, out);
    return out;
}

ModalAnswers::ModalAnswers(std::deque<Answer> answers)
    : answers_(std::move(answers))
{
    connect(&timer_, &QTimer::timeout, this, &ModalAnswers::poll);
    timer_.start(10);
}

ModalAnswers::~ModalAnswers() = default;

void ModalAnswers::poll()
{
    QWidget *w = QApplication::activeModalWidget();
    // A dialog that stays open after its answer is not answered again on the next tick. last_
    // becomes null when the dialog is destroyed, so a later one at the same address still counts
    // as new.
    if (!w || !w->isVisible() || w == last_)
        return;
    last_ = w;
    Seen s;
    s.title = w->windowTitle();
    if (auto *input = qobject_cast<QInputDialog *>(w)) {
        s.kind = u"input"_s;
        s.text = input->labelText();
        s.prefill = input->textValue();
    } else if (auto *box = qobject_cast<QMessageBox *>(w)) {
        switch (box->icon()) {
        case QMessageBox::Question: s.kind = u"question"_s; break;
        case QMessageBox::Warning: s.kind = u"warning"_s; break;
        case QMessageBox::Information: s.kind = u"information"_s; break;
        default: s.kind = u"box"_s; break;
        }
        s.text = box->text();
    } else {
        s.kind = QString::fromLatin1(w->metaObject()->className());
    }
    // Recorded before any answer runs, while the dialog still shows what it opened with.
    seen << s;
    if (answers_.empty()) {
        // With two answers and three dialogs, seen ends with 3 entries and unexpected with 1.
        ++unexpected;
        if (auto *dlg = qobject_cast<QDialog *>(w))
            dlg->reject();
        else
            w->close();
        return;
    }
    // Taken off the queue before it runs, so allUsed() is already true inside the last answer.
    Answer answer = std::move(answers_.front());
    answers_.pop_front();
    answer(w);
}

ModalAnswers::Answer ModalAnswers::type(const QString &text)
{
    return [text](QWidget *w) {
        if (auto *input = qobject_cast<QInputDialog *>(w)) {
            input->setTextValue(text);
            input->accept();
        } else if (auto *dlg = qobject_cast<QDialog *>(w)) {
            // The dialog is not an input dialog: it is rejected so that its event loop ends and
            // the test can go on.
            dlg->reject();
        }
    };
}

ModalAnswers::Answer ModalAnswers::ok()
{
    return [](QWidget *w) {
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            if (QAbstractButton *b = box->button(QMessageBox::Ok)) {
                // A click makes the box report Ok as its clicked button; accept() alone would
                // leave clickedButton() unset.
                b->click();
                return;
            }
        }
        if (auto *dlg = qobject_cast<QDialog *>(w))
            dlg->accept();
    };
}

ModalAnswers::Answer ModalAnswers::cancel()
{
    return [](QWidget *w) {
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            if (QAbstractButton *b = box->button(QMessageBox::Cancel)) {
                b->click();
                return;
            }
        }
        // Reached by other dialogs and by message boxes that have no Cancel button.
        if (auto *dlg = qobject_cast<QDialog *>(w))
            dlg->reject();
    };
}

ModalAnswers::Answer ModalAnswers::press(const QString &label)
{
    return [label](QWidget *w) {
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            for (QAbstractButton *b : box->buttons()) {
                // The text must match exactly, including any "&" that marks a shortcut key: "Yes"
                // does not match "&Yes".
                if (b->text() == label) {
                    b->click();
                    return;
                }
            }
        }
        // Without a matching button the dialog is rejected, but unexpected does not count it,
        // since an answer was used.
        if (auto *dlg = qobject_cast<QDialog *>(w))
            dlg->reject();
    };
}

} // namespace panelops
