// The preview pane through the real panels: Alt held over a picture shows
// it fitted and centred in the other panel's place with its date and size,
// the camera's thumbnail standing in until the decode arrives; releasing
// Alt brings the lists back; sweeps, resizes, and files that only look like
// pictures. Also the reduced decode the pane keeps.
#include "panel/Kw_ListView.h"
#include "testutil/exifwriter.h"
#include "testutil/panelops.h"
#include "testutil/testapp.h"
#include "testutil/testdir.h"

#include "app/Kw_Gui.h"
#include "icons/Kw_Preview.h"
#include "icons/Kw_Thumbnail.h"
#include "panel/Kw_Panel.h"
#include "util/utils.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTreeView>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kDate = "2009:07:14 10:00:00";

// A camera file: a main picture with the date taken, an orientation and a
// 160 x 120 thumbnail.
QByteArray cameraFile(const QByteArray &picture, int orientation = 1, bool thumbnail = true)
{
    exifwriter::CameraExif c;
    c.orientation = orientation;
    c.dateTimeOriginal = kDate;
    if (thumbnail)
        c.thumbnail = exifwriter::makeJpeg(160, 120);
    return exifwriter::withSegments(picture, exifwriter::exifSegment(c.build()));
}

QByteArray png(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "png");
    return out;
}

QString dateText()
{
    return time2str(parseExifDate(QString::fromLatin1(kDate))->calendar);
}

// Decodes may come in while the test moves the pointer.
bool arrived(QSignalSpy &spy)
{
    return !spy.isEmpty() || spy.wait(20000);
}

Preview *preview()
{
    return Kw::d->preview;
}

} // namespace

class TestPreview : public QObject
{
    Q_OBJECT

    TestDir dir;

    static Panel *panel(int index) { return index == 0 ? Kw::d->lp : Kw::d->rp; }

    static QPoint rowPos(Panel *p, const QByteArray &name)
    {
        const QAbstractItemModel *m = p->view()->model();
        for (int i = 0; i < m->rowCount(); ++i) {
            const QModelIndex it = m->index(i, 0);
            if (it.data().toString() == QFile::decodeName(name)) {
                p->view()->scrollTo(it);
                return p->view()->visualRect(it).center();
            }
        }
        return {-1, -1};
    }
    // A pointer already resting on the spot would make no move.
    static bool pointAt(Panel *p, const QByteArray &name)
    {
        const QPoint at = rowPos(p, name);
        if (at.x() < 0)
            return false;
        QTest::mouseMove(p->view()->viewport(), at + QPoint(1, 1));
        QTest::mouseMove(p->view()->viewport(), at);
        return true;
    }
    // Alt pressed with the pointer on that row of panel `index`.
    static bool hover(int index, const QByteArray &name)
    {
        if (!pointAt(panel(index), name))
            return false;
        QTest::keyPress(panel(index)->view(), Qt::Key_Alt);
        return panel(index)->hovering();
    }
    static void release(int index) { QTest::keyRelease(panel(index)->view(), Qt::Key_Alt); }

    // Which of the four widgets are visible: left list, left preview,
    // right list, right preview.
    static QString visibility()
    {
        const auto &s = preview()->sides;
        QString out;
        for (QWidget *w : {s[0].treeW, s[0].containerW, s[1].treeW, s[1].containerW})
            out += w->isVisible() ? u'1' : u'0';
        return out;
    }

    static void setViewport(int side, QSize size)
    {
        QGraphicsView *gv = preview()->sides[side].gvW;
        gv->setFixedSize(size + QSize(2 * gv->frameWidth(), 2 * gv->frameWidth()));
    }
    static void freeViewports()
    {
        for (auto &s : preview()->sides) {
            s.gvW->setMinimumSize(0, 0);
            s.gvW->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(dir.createFile("big.jpg", cameraFile(exifwriter::makeJpeg(4000, 3000))));
        QVERIFY(dir.createFile("turned.jpg", cameraFile(exifwriter::makeJpeg(400, 300), 6)));
        QVERIFY(dir.createFile("small.png", png(100, 100)));
        QVERIFY(dir.createFile("notes.txt", "text"));
        QVERIFY(dir.createFile("fake.jpg", "not a picture at all"));
        QVERIFY(dir.createFile("cut.jpg", cameraFile(exifwriter::makeJpeg(64, 48)).left(300)));
        QVERIFY(dir.createFifo("pipe.jpg"));
        for (int n = 0; n < 6; ++n)
            QVERIFY(dir.createFile("s" + QByteArray::number(n) + ".jpg",
                                   cameraFile(exifwriter::makeJpeg(300 + n, 200))));
        QVERIFY(panelops::showFolder(Kw::d->lp, dir.path()));
        QVERIFY(panelops::showFolder(Kw::d->rp, dir.path()));
        Kw::d->g.mw->resize(1400, 900);
    }

    void init()
    {
        preview()->boundOverride = QSize();
        freeViewports();
    }

    void cleanup()
    {
        release(0);
        release(1);
        QCOMPARE(visibility(), u"1010"_s);
    }

    // Startup leaves both lists up; hide with nothing shown changes nothing.
    void hideWithNothingShown()
    {
        const QString left = preview()->sides[0].textW->text();
        const QString right = preview()->sides[1].textW->text();
        QCOMPARE(visibility(), u"1010"_s);
        preview()->hide();
        QCOMPARE(visibility(), u"1010"_s);
        QCOMPARE(preview()->sides[0].textW->text(), left);
        QCOMPARE(preview()->sides[1].textW->text(), right);
        // Alt over a file without a preview shows nothing either.
        QVERIFY(hover(0, "notes.txt"));
        QCOMPARE(visibility(), u"1010"_s);
    }

    void fitAndCentre_data()
    {
        QTest::addColumn<int>("hovered");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QSize>("viewport");
        QTest::addColumn<QSize>("scaled");
        QTest::addColumn<QPoint>("origin");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("shown");  // visibility() while the picture is up

        const QString big = dateText() + u"  4000x3000"_s;
        QTest::newRow("left hovered, wide picture") << 0 << QByteArray("big.jpg") << QSize(800, 500)
                                                    << QSize(666, 500) << QPoint(-67, 0) << big << u"1001"_s;
        QTest::newRow("odd margin goes left") << 0 << QByteArray("big.jpg") << QSize(801, 500) << QSize(666, 500)
                                              << QPoint(-68, 0) << big << u"1001"_s;
        QTest::newRow("right hovered shows on the left") << 1 << QByteArray("big.jpg") << QSize(800, 500)
                                                         << QSize(666, 500) << QPoint(-67, 0) << big << u"0110"_s;
        QTest::newRow("small picture enlarged") << 0 << QByteArray("small.png") << QSize(400, 300)
                                                << QSize(300, 300) << QPoint(-50, 0) << u"  100x100"_s << u"1001"_s;
        QTest::newRow("tall in wide, turned upright") << 0 << QByteArray("turned.jpg") << QSize(400, 300)
                                                      << QSize(225, 300) << QPoint(-88, 0)
                                                      << dateText() + u"  300x400"_s << u"1001"_s;
        QTest::newRow("wide in tall, top margin") << 0 << QByteArray("big.jpg") << QSize(300, 401)
                                                  << QSize(300, 225) << QPoint(0, -88) << big << u"1001"_s;
    }
    void fitAndCentre()
    {
        QFETCH(int, hovered);
        QFETCH(QByteArray, name);
        QFETCH(QSize, viewport);
        QFETCH(QSize, scaled);
        QFETCH(QPoint, origin);
        QFETCH(QString, label);
        QFETCH(QString, shown);
        const int side = 1 - hovered;
        setViewport(side, viewport);
        QSignalSpy decoded(preview(), &Preview::decoded);
        QVERIFY(hover(hovered, name));
        QVERIFY(arrived(decoded));
        QCOMPARE(decoded.last().value(0).toInt(), side);
        QVERIFY(decoded.last().value(1).toBool());

        const Preview::Side &s = preview()->sides[side];
        QCOMPARE(visibility(), shown);
        QCOMPARE(s.textW->text(), label);
        QCOMPARE(s.gvW->viewport()->size(), viewport);
        QCOMPARE(s.gvW->sceneRect(), QRectF(QPointF(origin), QSizeF(viewport)));
        QCOMPARE(s.scene->items().size(), 1);
        QVERIFY(s.item);
        QCOMPARE(s.item->pixmap().size(), scaled);
        QCOMPARE(s.item->pos(), QPointF(0, 0));
        // The picture sits exactly where the margins put it on screen.
        QCOMPARE(s.gvW->mapFromScene(QPointF(0, 0)), QPoint(-origin.x(), -origin.y()));

        release(hovered);
        QCOMPARE(visibility(), u"1010"_s);
        // The side keeps its picture after hide.
        QVERIFY(!s.pixmap.isNull());
    }

    // The thumbnail stands in at once; the whole picture replaces it, kept
    // no larger than the screen can show, and a later picture replaces both
    // picture and label.
    void standInThenWholePictureThenNext()
    {
        preview()->boundOverride = QSize(1000, 1000);
        setViewport(1, QSize(600, 400));
        QSignalSpy decoded(preview(), &Preview::decoded);
        QVERIFY(hover(0, "big.jpg"));
        const Preview::Side &s = preview()->sides[1];
        // No event has been handled since the key press: the decode cannot be in.
        QVERIFY(decoded.isEmpty());
        QVERIFY(s.standIn);
        QCOMPARE(visibility(), u"1001"_s);
        QCOMPARE(s.pixmap.size(), QSize(40, 30));  // the row's own thumbnail
        QCOMPARE(s.textW->text(), dateText());
        QCOMPARE(s.item->pixmap().size(), QSize(533, 400));
        QVERIFY(arrived(decoded));
        QVERIFY(!s.standIn);
        QCOMPARE(s.pixmap.size(), QSize(1000, 750));
        QCOMPARE(s.whole, QSize(4000, 3000));
        QCOMPARE(s.textW->text(), dateText() + u"  4000x3000"_s);
        QCOMPARE(s.item->pixmap().size(), QSize(533, 400));

        decoded.clear();
        QVERIFY(pointAt(panel(0), "small.png"));
        QVERIFY(arrived(decoded));
        QCOMPARE(s.pixmap.size(), QSize(100, 100));  // never enlarged to the bound
        QCOMPARE(s.textW->text(), u"  100x100"_s);
        QCOMPARE(s.scene->items().size(), 1);
        QCOMPARE(s.item->pixmap().size(), QSize(400, 400));
        QCOMPARE(s.gvW->sceneRect(), QRectF(-100, 0, 600, 400));
    }

    // Resizing the window refits at once, always from the kept picture.
    void resizeRefits()
    {
        QMainWindow *mw = Kw::d->g.mw;
        const QSize before = mw->size();
        QSignalSpy decoded(preview(), &Preview::decoded);
        QVERIFY(hover(0, "big.jpg"));
        QVERIFY(arrived(decoded));
        const Preview::Side &s = preview()->sides[1];
        auto fitted = [&s] {
            const QSize vp = s.gvW->viewport()->size();
            const QSize fit = QSize(4000, 3000).scaled(vp, Qt::KeepAspectRatio);
            return s.item->pixmap().size() == fit
                && s.gvW->sceneRect()
                == QRectF(-((vp.width() - fit.width() + 1) / 2), -((vp.height() - fit.height() + 1) / 2),
                          vp.width(), vp.height());
        };
        QVERIFY(fitted());
        const QImage first = s.item->pixmap().toImage();
        const QSize firstView = s.gvW->viewport()->size();

        mw->resize(before.width() - 300, before.height() - 250);
        QTRY_VERIFY(s.gvW->viewport()->size() != firstView);
        QVERIFY(fitted());
        mw->resize(before);
        QTRY_COMPARE(s.gvW->viewport()->size(), firstView);
        QVERIFY(fitted());
        // Shrunk and grown back: exactly the picture it was, not a copy of a copy.
        QCOMPARE(s.item->pixmap().toImage(), first);
    }

    // Sweeping over pictures faster than they decode ends on the last one.
    void sweepEndsOnTheLast()
    {
        QSignalSpy decoded(preview(), &Preview::decoded);
        QVERIFY(hover(0, "s0.jpg"));
        for (int n = 1; n < 6; ++n)
            QVERIFY(pointAt(panel(0), "s" + QByteArray::number(n) + ".jpg"));
        const QString last = dateText() + u"  305x200"_s;
        QTRY_COMPARE_WITH_TIMEOUT(preview()->sides[1].textW->text(), last, 20000);
        QVERIFY(!preview()->sides[1].standIn);
        QCOMPARE(preview()->sides[1].whole, QSize(305, 200));
        // Every decode that reached the pane was a success; none came after the last.
        for (const QList<QVariant> &args : decoded)
            QVERIFY(args.value(1).toBool());
        QCOMPARE(preview()->sides[1].textW->text(), last);
    }

    // A decode that arrives after Alt was released shows nothing.
    void releasedBeforeTheDecode()
    {
        QSignalSpy decoded(preview(), &Preview::decoded);
        QVERIFY(hover(0, "big.jpg"));
        release(0);
        QCOMPARE(visibility(), u"1010"_s);
        // A later probe goes through the same worker: once it is in, the
        // earlier one has been given up or discarded.
        QVERIFY(hover(0, "small.png"));
        QVERIFY(arrived(decoded));
        QCOMPARE(decoded.size(), 1);
        QCOMPARE(preview()->sides[1].textW->text(), u"  100x100"_s);
    }

    void notAPicture_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("decodes");  // a decode is tried (and fails)
        QTest::newRow("text named like a picture") << QByteArray("fake.jpg") << true;
        QTest::newRow("JPEG cut short") << QByteArray("cut.jpg") << true;
        QTest::newRow("FIFO named like a picture") << QByteArray("pipe.jpg") << false;
    }
    // A file that gives no picture shows as such, empty with the reason,
    // and never leaves the picture shown before standing in for it.
    void notAPicture()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, decodes);
        QSignalSpy decoded(preview(), &Preview::decoded);
        QVERIFY(hover(0, "small.png"));
        QVERIFY(arrived(decoded));
        decoded.clear();
        QVERIFY(pointAt(panel(0), name));
        if (decodes) {
            QVERIFY(arrived(decoded));
            QVERIFY(!decoded.last().value(1).toBool());
        }
        const Preview::Side &s = preview()->sides[1];
        QCOMPARE(visibility(), u"1001"_s);
        QVERIFY(s.pixmap.isNull());
        QVERIFY(s.scene->items().isEmpty());
        QCOMPARE(s.textW->text(), QString::fromUtf8(name) + u": cannot be shown (not a picture, or damaged)"_s);
        // The worker is free: the next picture comes through.
        decoded.clear();
        QVERIFY(pointAt(panel(0), "small.png"));
        QVERIFY(arrived(decoded));
        QVERIFY(decoded.last().value(1).toBool());
        QCOMPARE(visibility(), u"1001"_s);
        QVERIFY(!s.pixmap.isNull());
    }

    // ------------------------------------------------------------ the reduced decode

    void reducedDecode_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QSize>("bound");
        QTest::addColumn<QSize>("kept");
        QTest::addColumn<QSize>("whole");
        QTest::newRow("JPEG reduced") << exifwriter::makeJpeg(4000, 3000) << QSize(1000, 1000) << QSize(1000, 750)
                                      << QSize(4000, 3000);
        QTest::newRow("turned JPEG reduced upright") << cameraFile(exifwriter::makeJpeg(4000, 3000), 6)
                                                     << QSize(1000, 1000) << QSize(750, 1000) << QSize(3000, 4000);
        QTest::newRow("turned to fit a wide screen") << cameraFile(exifwriter::makeJpeg(4000, 3000), 8)
                                                     << QSize(1920, 1080) << QSize(810, 1080) << QSize(3000, 4000);
        QTest::newRow("PNG reduced") << png(800, 600) << QSize(400, 400) << QSize(400, 300) << QSize(800, 600);
        QTest::newRow("smaller than the bound") << png(100, 80) << QSize(400, 400) << QSize(100, 80)
                                                << QSize(100, 80);
        QTest::newRow("no bound") << exifwriter::makeJpeg(640, 480) << QSize() << QSize(640, 480)
                                  << QSize(640, 480);
    }
    void reducedDecode()
    {
        QFETCH(QByteArray, content);
        QFETCH(QSize, bound);
        QFETCH(QSize, kept);
        QFETCH(QSize, whole);
        TestDir d;
        QVERIFY(d.createFile("p", content));
        const std::optional<DecodedPicture> p = decodePicture(d.path("p"), bound);
        QVERIFY(p);
        QCOMPARE(p->pixels.size(), kept);
        QCOMPARE(p->size, whole);
        QVERIFY(p->description.endsWith(u"  "_s + QString::number(whole.width()) + u'x'
                                        + QString::number(whole.height())));
        QVERIFY(p->pixels.format() == QImage::Format_RGB32 || p->pixels.format() == QImage::Format_ARGB32);
    }

    void decodeGivesUp()
    {
        TestDir d;
        QVERIFY(d.createFile("p.jpg", exifwriter::makeJpeg(2000, 1500)));
        QVERIFY(d.createFifo("pipe.jpg"));
        int asked = 0;
        QVERIFY(!decodePicture(d.path("p.jpg"), {}, [&asked] { return ++asked > 1; }));
        QVERIFY(asked > 1);
        // A FIFO is refused before anything waits on it.
        QVERIFY(!decodePicture(d.path("pipe.jpg")));
        QVERIFY(!ImageToPixmap(d.path("pipe.jpg")));
    }
};

OW_APP_TEST_MAIN(TestPreview)
#include "tst_preview.moc"
