#pragma once
// The preview pane: while Alt is held over a picture in one panel, the
// picture is shown fitted and centred in the other panel's place, with its
// date and size below it. Pictures are decoded on a thread of their own, so
// sweeping the pointer over a folder of large photographs never stops the
// window: the camera's thumbnail stands in at once, the newest hovered
// picture replaces it when decoded, and decodes the pointer has left behind
// are given up.

#include "icons/Kw_Thumbnail.h"
#include "vfs/vfs_node.h"

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

class QGraphicsPixmapItem;
class QGraphicsScene;
class QGraphicsView;
class QLabel;
class QWidget;

class Preview : public QObject
{
    Q_OBJECT
public:
    Preview(QWidget *leftContainerW, QWidget *rightContainerW, QGraphicsView *leftGvW, QGraphicsView *rightGvW,
            QLabel *leftTextW, QLabel *rightTextW, QWidget *leftTreeW, QWidget *rightTreeW);
    ~Preview() override;

    // Shows qv on the side opposite the panel `index` (0 left, 1 right) and
    // hides that side's list. `whole` is the size of the whole picture when
    // qv holds a reduced copy, so the fit follows the real proportions;
    // empty means qv's own size.
    void show(int index, PictureData qv, QSize whole = {});
    // Both lists back, both preview areas hidden; a decode still running
    // will show nothing.
    void hide();
    // Fits side i's picture into its view, centred.
    void reShow(int i);
    // Shows on the side opposite `index` that the file `name` gives no
    // picture: an empty view, and the reason below it. The picture shown
    // before is not left standing for it.
    void showBroken(int index, const QString &name);

    // What the panel calls for a file row under the pointer while Alt is
    // held. A picture shows its EXIF thumbnail at once (when it has one) and
    // its whole picture once decoded; a newer picture replaces an older
    // request. Other nodes are shown when they give a preview.
    void probe(int index, const NodePtr &node);

    // The largest picture worth keeping: no view is larger than the largest
    // screen, so keeping more only costs memory.
    QSize pictureBound() const;
    // Replaces the screens' size when valid (benchmarks try other screens).
    QSize boundOverride;

    struct Side
    {
        QWidget *containerW = nullptr;
        QGraphicsView *gvW = nullptr;
        QLabel *textW = nullptr;
        QWidget *treeW = nullptr;
        QGraphicsScene *scene = nullptr;
        QGraphicsPixmapItem *item = nullptr;
        QImage data;    // the pixel bytes under the pixmap, when it was made from them
        QPixmap pixmap; // the kept picture; empty until the side first shows one
        QSize whole;    // the whole picture's size, which the fit follows
        bool standIn = false;  // the pixmap is the EXIF thumbnail, the decode still to come
    };
    std::array<Side, 2> sides;

Q_SIGNALS:
    // A probe's decode has ended on side i: the whole picture is shown
    // (ok) or the file gave none. Decodes given up send nothing.
    void decoded(int i, bool ok);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Request
    {
        quint64 generation = 0;
        int index = 0;
        QByteArray fspath;
        QString name;
        QSize bound;
    };
    void gvW_resizeEvent(int i);
    void gvW_showEvent(int i);
    void work();
    void deliver(quint64 generation, int index, const QString &name, std::optional<DecodedPicture> picture);

    // The size the item on each side was scaled to, so that an event that
    // changes nothing does not scale again.
    std::array<QSize, 2> fitted_;

    // The request the GUI wants; 0: none. The worker gives up on any other.
    std::atomic<quint64> wanted_{0};
    quint64 lastGeneration_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Request> pending_;  // guarded by mutex_
    bool stop_ = false;               // guarded by mutex_
    std::thread worker_;
};
