#include "testutil/panelops.h"

#include "app/Kw.h"
#include "app/Kw_Gui.h"
#include "app/Kw_Ostrel.h"
#include "panel/Kw_ActionButtons.h"
#include "panel/Kw_Panel.h"
#include "vfs/vfs_fs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QInputDialog>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const NodePtr node = p->setPathByString(u"/Files/Local"_s + QFile::decodeName(path), false);
    const auto *fs = dynamic_cast<const Fs *>(node.get());
    if (!fs || fs->fspath != path)
        return false;
    return QTest::qWaitFor([p] { return !p->waitingForChildren; }, 10000);
}

NodePtr nodeNamed(Panel *p, const QByteArray &fsname)
{
    for (int i = 0; i < p->treeW->topLevelItemCount(); ++i) {
        auto *row = static_cast<PanelItem *>(p->treeW->topLevelItem(i));
        if (const auto *fs = dynamic_cast<const Fs *>(row->kw_node.get()); fs && fs->fsname == fsname)
            return row->kw_node;
    }
    return nullptr;
}

bool selectNames(Panel *p, const QList<QByteArray> &names)
{
    p->treeW->clearSelection();
    for (const QByteArray &name : names) {
        bool found = false;
        for (int i = 0; i < p->treeW->topLevelItemCount() && !found; ++i) {
            auto *row = static_cast<PanelItem *>(p->treeW->topLevelItem(i));
            if (const auto *fs = dynamic_cast<const Fs *>(row->kw_node.get()); fs && fs->fsname == name) {
                row->setSelected(true);
                found = true;
            }
        }
        if (!found)
            return false;
    }
    p->setActionButtons(p->treeW->selectedItems());
    return true;
}

void offerNodes(Panel *p, const NodePtr &folder, const NodeList &nodes)
{
    p->cd = folder;
    p->waitingForChildren = false;
    p->treeW->clearSelection();
    p->treeW->clear();
    QList<QTreeWidgetItem *> rows;
    for (const NodePtr &n : nodes) {
        auto *row = new PanelItem(p, n, {n->name});
        p->treeW->addTopLevelItem(row);
        rows << row;
    }
    for (QTreeWidgetItem *row : std::as_const(rows))
        row->setSelected(true);
    p->setActionButtons(p->treeW->selectedItems());
}

bool clickAction(const QString &label)
{
    for (ActionButton *b : std::as_const(Kw::d->ab->buttons)) {
        if (b->text() == label) {
            b->click();
            return true;
        }
    }
    return false;
}

QList<std::shared_ptr<Kw_Job::Job>> jobs()
{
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
    return QTest::qWaitFor(
        [&e] {
            const QString s = stateOf(e);
            return s == u"Done"_s || s == u"Failed"_s;
        },
        timeoutMs);
}

QString topCommand()
{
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

std::optional<QByteArray> readBytes(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray data;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        data.append(buf, qsizetype(n));
    ::close(fd);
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
        if (::lstat(full.constData(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            const ssize_t n = ::readlink(full.constData(), buf, sizeof buf);
            out[r] = "-> " + QByteArray(buf, n > 0 ? qsizetype(n) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            out[r] = "<dir>";
            walk(root, r, out);
        } else {
            out[r] = readBytes(full).value_or("<unreadable>");
        }
    }
    ::closedir(dir);
}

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
    seen << s;
    if (answers_.empty()) {
        ++unexpected;
        if (auto *dlg = qobject_cast<QDialog *>(w))
            dlg->reject();
        else
            w->close();
        return;
    }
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
            dlg->reject();
        }
    };
}

ModalAnswers::Answer ModalAnswers::ok()
{
    return [](QWidget *w) {
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            if (QAbstractButton *b = box->button(QMessageBox::Ok)) {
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
        if (auto *dlg = qobject_cast<QDialog *>(w))
            dlg->reject();
    };
}

} // namespace panelops
