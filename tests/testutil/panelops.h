#pragma once
// Drives the file operations the way a user does: show folders in the two
// panels, select rows, press an action button, answer the dialogs that come
// up, and follow the jobs that land in the job list.

#include "jobs/Kw_Job.h"
#include "vfs/vfs_node.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class Panel;
class QWidget;

namespace panelops {

Panel *lp();
Panel *rp();

// Shows a real folder in a panel and waits until its listing is in.
bool showFolder(Panel *p, const QByteArray &path);
// Selects the rows of these file-system names (and only these), in this
// order, and rebuilds the action bar from them as a selection change does.
bool selectNames(Panel *p, const QList<QByteArray> &names);
// Puts these nodes into a panel as its rows, all selected; the panel's
// folder becomes `folder`.
void offerNodes(Panel *p, const NodePtr &folder, const NodeList &nodes);
// Gives a panel's list the keyboard (the main window active).
bool giveKeyboard(Panel *p);
// Makes the row of `fsname` current without selecting anything.
bool setCurrentRow(Panel *p, const QByteArray &fsname);
// Clicks the action button with this label; false when there is none.
bool clickAction(const QString &label);
// The row's node of that name in a panel.
NodePtr nodeNamed(Panel *p, const QByteArray &fsname);

// The rows of a panel's list as the view shows them, through its model.
int rowCount(Panel *p);
QString rowText(Panel *p, int row, int column = 0);
QVariant rowData(Panel *p, int row, int column, int role);
NodePtr rowNode(Panel *p, int row);
// The first row whose Name cell reads `name`; -1 when there is none.
int rowNamed(Panel *p, const QString &name);
QModelIndex indexNamed(Panel *p, const QString &name, int column = 0);
QStringList rowNames(Panel *p);
QStringList headerLabels(Panel *p);
int selectedCount(Panel *p);
// Waits until the thumbnails of the shown listing are all in.
bool waitThumbnails(Panel *p, int timeoutMs = 20000);

// Jobs queued so far; a test compares counts before and after an action.
QList<std::shared_ptr<Kw_Job::Job>> jobs();
qsizetype jobCount();
QString stateOf(const Kw_Job::Entry &e);
QString outputOf(const Kw_Job::Entry &e);
// Waits until the job has ended (Done or Failed).
bool waitEnded(const Kw_Job::Entry &e, int timeoutMs = 30000);
// The newest row of the job list: (command string, state).
QString topCommand();
QString topState();
int jobRows();

// A file's bytes, read by its byte path; none when it cannot be read.
std::optional<QByteArray> readBytes(const QByteArray &path);

// What a folder holds, recursively: relative path → content for files,
// "<dir>" for folders, "-> target" for links.
QMap<QByteArray, QByteArray> snapshot(const QByteArray &dir);

// Answers the modal dialogs that come up, one answer each, in order.
// Records what each dialog showed. A dialog beyond the answers is rejected
// and counted as unexpected, so no test can hang on one.
class ModalAnswers : public QObject
{
public:
    using Answer = std::function<void(QWidget *)>;
    struct Seen
    {
        QString kind;  // "input", "question", "warning", "information", other class name
        QString title;
        QString text;     // label or message
        QString prefill;  // input dialogs
    };

    explicit ModalAnswers(std::deque<Answer> answers);
    ~ModalAnswers() override;

    static Answer type(const QString &text);
    static Answer ok();
    static Answer cancel();
    // Presses the button of a question that has this text.
    static Answer press(const QString &label);

    QList<Seen> seen;
    int unexpected = 0;
    bool allUsed() const { return answers_.empty(); }

private:
    void poll();

    std::deque<Answer> answers_;
    QPointer<QWidget> last_;
    QTimer timer_;
};

} // namespace panelops
