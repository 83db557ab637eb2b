#pragma once
// A panel of a test's own, outside the main window: its widgets, the
// action bar, a lister (the real one, or one whose listings the test hands
// over itself, in any order) and the model tester on its rows.

#include "panel/Kw_Panel.h"
#include "vfs/vfs_lister.h"

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QToolButton>
#include "panel/Kw_ListView.h"
#include <QVBoxLayout>

#include <memory>
#include <vector>

class ActionButtons;

// Keeps every listing asked for until the test hands it over.
class ScriptedLister : public FolderLister
{
public:
    ScriptedLister();

    struct Request
    {
        NodePtr folder;
        quint64 generation = 0;
        Deliver deliver;
        vfs_asyncJobs::Ticket ticket;
    };
    std::vector<Request> requests;

    vfs_asyncJobs::Ticket list(const NodePtr &folder, quint64 generation, QObject *receiver, Deliver deliver,
                               std::function<void()> first) override;

    // Hands request `i` its listing, on this thread, as the real lister
    // would, also when the request was given up meanwhile.
    void deliver(size_t i, NodeList children, int error = 0, std::optional<qint64> free = std::nullopt);
};

class PanelFixture
{
public:
    // With `lister` (kept by the caller) the panel lists through it; without
    // one through the program's own.
    explicit PanelFixture(FolderLister *lister = nullptr, int index = 0);
    ~PanelFixture();

    Panel *panel() const { return panel_; }
    ListView *list() { return &tree_; }
    QLabel *status() { return &status_; }
    QLineEdit *path() { return &path_; }
    // Links two fixtures' panels as the two sides of the window.
    static void pair(PanelFixture &left, PanelFixture &right);

    // What is out of step in the panel (empty when nothing is).
    QString problem() const;
    // The names the rows show, in order.
    QStringList names() const;

private:
    QMainWindow window_;
    QWidget central_;
    QVBoxLayout bar_;
    ListView tree_;
    QLineEdit path_;
    QLabel status_;
    QPushButton up_, history_, bookmarks_, back_, find_;
    QToolButton mirror_;
    std::unique_ptr<FolderLister> ownLister_;
    std::unique_ptr<ActionButtons> actions_;
    Panel *panel_ = nullptr;
    std::unique_ptr<QAbstractItemModelTester> tester_;
};
