#include "icons/Kw_Preview.h"

#include "util/threads.h"
#include "vfs/vfs_fs.h"

#include <QEvent>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QScreen>

#include <utility>

using namespace Qt::StringLiterals;

Preview::Preview(QWidget *leftContainerW, QWidget *rightContainerW, QGraphicsView *leftGvW, QGraphicsView *rightGvW,
                 QLabel *leftTextW, QLabel *rightTextW, QWidget *leftTreeW, QWidget *rightTreeW)
{
    sides[0].containerW = leftContainerW;
    sides[1].containerW = rightContainerW;
    sides[0].gvW = leftGvW;
    sides[1].gvW = rightGvW;
    sides[0].textW = leftTextW;
    sides[1].textW = rightTextW;
    sides[0].treeW = leftTreeW;
    sides[1].treeW = rightTreeW;
    for (Side &s : sides) {
        s.scene = new QGraphicsScene(this);
        s.gvW->setScene(s.scene);
        // The picture always fits: nothing to scroll to.
        s.gvW->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        s.gvW->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The scene rectangle is the viewport itself, placed so that an odd
        // margin's extra pixel is on the left (top); centring it again would
        // split that pixel and draw the picture half a pixel off.
        s.gvW->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // The view's size is known once its viewport has been resized, so
        // the resize is taken there; the view's own handling still runs.
        s.gvW->installEventFilter(this);
        s.gvW->viewport()->installEventFilter(this);
    }
    worker_ = threads::start(threads::Kind::PreviewDecoder, [this] { work(); });
}

Preview::~Preview()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        wanted_ = 0;
    }
    wake_.notify_all();
    worker_.join();
}

bool Preview::eventFilter(QObject *watched, QEvent *event)
{
    for (int i = 0; i < 2; ++i) {
        if (event->type() == QEvent::Resize && watched == sides[i].gvW->viewport())
            gvW_resizeEvent(i);
        else if (event->type() == QEvent::Show && watched == sides[i].gvW)
            gvW_showEvent(i);
    }
    return QObject::eventFilter(watched, event);
}

void Preview::gvW_resizeEvent(int i)
{
    reShow(i);
}

void Preview::gvW_showEvent(int i)
{
    reShow(i);
}

void Preview::show(int index, PictureData qv, QSize whole)
{
    const int i = index == 0 ? 1 : 0;
    Side &s = sides[i];
    s.data = std::move(qv.pixels);
    s.pixmap = std::move(qv.pixmap);
    s.whole = whole.isValid() ? whole : s.pixmap.size();
    s.standIn = false;
    fitted_[i] = QSize();
    sides[index].containerW->hide();
    s.containerW->show();
    s.treeW->hide();
    // Lay the column out now, so the picture is scaled once, for the room
    // it really gets, rather than for the old size and then again.
    if (QWidget *column = s.containerW->parentWidget(); column && column->layout())
        column->layout()->activate();
    s.textW->setText(qv.description);
    reShow(i);
}

void Preview::showBroken(int index, const QString &name)
{
    // As a picture without pixels: the view empty, the list still hidden.
    show(index, PictureData{QImage(), QPixmap(), name + u": cannot be shown (not a picture, or damaged)"_s});
    Side &s = sides[index == 0 ? 1 : 0];
    s.scene->clear();
    s.item = nullptr;
}

void Preview::hide()
{
    wanted_ = 0;
    for (Side &s : sides) {
        s.containerW->hide();
        s.treeW->show();
    }
}

void Preview::reShow(int i)
{
    Side &s = sides[i];
    if (s.pixmap.isNull())
        return;
    const QSize view = s.gvW->viewport()->size();
    const int vw = view.width(), vh = view.height();
    const QSize fit = s.whole.scaled(view, Qt::KeepAspectRatio);
    const int pw = fit.width(), ph = fit.height();
    // An odd difference leaves the extra pixel on the left (top) margin.
    const int x = vw > pw ? -((vw - pw + 1) / 2) : 0;
    const int y = vh > ph ? -((vh - ph + 1) / 2) : 0;
    s.gvW->setSceneRect(x, y, vw, vh);
    // Scaled afresh from the kept picture whenever the size changes, so
    // repeated resizing never degrades it.
    if (s.item && fitted_[i] == fit)
        return;
    s.scene->clear();
    s.item = s.scene->addPixmap(s.pixmap.scaled(fit, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    s.item->setPos(0, 0);
    fitted_[i] = fit;
}

void Preview::probe(int index, const NodePtr &node)
{
    auto *picture = dynamic_cast<PictureFile *>(node.get());
    if (!picture) {
        if (std::optional<PreviewData> p = node->preview())
            show(index, PictureData{QImage(), std::move(p->pixmap), std::move(p->text)});
        return;
    }
    // A FIFO or a device named like a picture is never opened.
    if (!picture->isRegularFile()) {
        wanted_ = ++lastGeneration_;  // a decode under way shows nothing now
        showBroken(index, picture->name);
        return;
    }

    const quint64 generation = ++lastGeneration_;
    wanted_ = generation;
    {
        std::lock_guard lock(mutex_);
        pending_ = Request{generation, index, picture->fspath(), picture->name, pictureBound()};
    }
    wake_.notify_one();

    // The thumbnail already read for the row's icon stands in meanwhile.
    if (picture->icon_ && !picture->thumbRect.isEmpty()) {
        const QIcon &icon = *picture->icon_;
        const QPixmap square = icon.pixmap(icon.availableSizes().value(0));
        QString date;
        for (const Meta &m : picture->meta)
            if (m.labelId() == quint16(MetaLabel::Taken))
                date = m.text();
        show(index, PictureData{QImage(), square.copy(picture->thumbRect), date});
        sides[index == 0 ? 1 : 0].standIn = true;
    }
}

QSize Preview::pictureBound() const
{
    if (boundOverride.isValid())
        return boundOverride;
    QSize largest;
    for (const QScreen *screen : QGuiApplication::screens())
        largest = largest.expandedTo(screen->size() * screen->devicePixelRatio());
    return largest;
}

void Preview::work()
{
    for (;;) {
        Request r;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || pending_; });
            if (stop_)
                return;
            r = std::move(*pending_);
            pending_.reset();
        }
        if (wanted_ != r.generation)
            continue;
        std::optional<DecodedPicture> picture
            = decodePicture(r.fspath, r.bound, [this, g = r.generation] { return wanted_ != g; });
        if (wanted_ != r.generation)
            continue;
        QMetaObject::invokeMethod(
            this,
            [this, g = r.generation, index = r.index, name = std::move(r.name), p = std::move(picture)]() mutable {
                deliver(g, index, name, std::move(p));
            },
            Qt::QueuedConnection);
    }
}

void Preview::deliver(quint64 generation, int index, const QString &name, std::optional<DecodedPicture> picture)
{
    // The pointer moved on, or hovering ended, while this was on its way.
    if (wanted_ != generation)
        return;
    const int i = index == 0 ? 1 : 0;
    if (!picture) {
        showBroken(index, name);
        Q_EMIT decoded(i, false);
        return;
    }
    QPixmap pixmap = QPixmap::fromImage(picture->pixels);
    show(index, PictureData{std::move(picture->pixels), std::move(pixmap), std::move(picture->description)},
         picture->size);
    Q_EMIT decoded(i, true);
}
