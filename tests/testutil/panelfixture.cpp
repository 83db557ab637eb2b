/*
 * Builds a working panel from member widgets and lets a test decide when, and in which order, its
 * listings arrive. PanelFixture wires the widgets into a Panel, attaches a model tester and starts
 * the panel. ScriptedLister can replace the real lister: list() stores each request and deliver()
 * later answers one by index.
 */
#include "testutil/panelfixture.h"

#include "panel/Kw_ActionButtons.h"
#include "panel/Kw_PanelModel.h"

ScriptedLister::ScriptedLister()
    : FolderLister(vfs_asyncJobs::JobManager::instance())
{
}

vfs_asyncJobs::Ticket ScriptedLister::list(const NodePtr &folder, quint64 generation, QObject *, Deliver deliver,
                                           std::function<void()>)
{
    const vfs_asyncJobs::Ticket ticket = vfs_asyncJobs::JobManager::ticketOfItsOwn();
    // Requests stay here after delivery too, so index i keeps naming the same listing.
    requests.push_back({folder, generation, std::move(deliver), ticket});
    return ticket;
}

void ScriptedLister::deliver(size_t i, NodeList children, int error, std::optional<qint64> free)
{
    // Handed over even when given up: a listing can be on its way already
    // when the panel gives it up, and the panel must drop it then.
    Request &r = requests.at(i);
    r.deliver(Listing{r.folder, r.generation, std::move(children), error, free});
}

PanelFixture::PanelFixture(FolderLister *lister, int index)
{
    if (!lister) {
        ownLister_ = std::make_unique<FolderLister>(vfs_asyncJobs::JobManager::instance());
        lister = ownLister_.get();
    }
    central_.setLayout(&bar_);
    actions_ = std::make_unique<ActionButtons>(&bar_, &central_);
    PanelServices services;
    services.lister = lister;
    panel_ = new Panel(&window_, &tree_, &path_, &status_, &up_, actions_.get(), index, &mirror_, &history_,
                       &bookmarks_, &back_, &find_, services);
    // Attached before start(), so the tester also checks the model changes that start() causes.
    tester_ = std::make_unique<QAbstractItemModelTester>(panel_->model(),
                                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    panel_->start();
}

PanelFixture::~PanelFixture()
{
    // The tester watches the panel's model, so it goes first. The panel follows while the member
    // widgets it was given still exist.
    tester_.reset();
    delete panel_;
}

void PanelFixture::pair(PanelFixture &left, PanelFixture &right)
{
    left.panel_->setOther(right.panel_);
    right.panel_->setOther(left.panel_);
}

QString PanelFixture::problem() const
{
    return panel_->consistencyProblem();
}

QStringList PanelFixture::names() const
{
    QStringList out;
    const PanelModel *m = panel_->model();
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, 0).data().toString();
    return out;
}
