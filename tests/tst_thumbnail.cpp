// Picture thumbnails and whole pictures: the EXIF thumbnail turned upright
// and squared on grey, the date taken, the preview picture turned exactly
// once, and a folder of photographs in a panel.
#include "panel/Kw_ListView.h"
#include "testutil/exifwriter.h"
#include "testutil/panelops.h"
#include "testutil/testapp.h"
#include "testutil/testdir.h"

#include "app/Kw_Ostrel.h"
#include "icons/Kw_Exif.h"
#include "icons/Kw_IconFactory.h"
#include "icons/Kw_Thumbnail.h"
#include "panel/Kw_Panel.h"
#include "panel/Kw_PanelModel.h"
#include "panel/Kw_ThumbnailLoader.h"
#include "vfs/vfs_asyncJobs.h"
#include "settings/Kw_Config.h"
#include "util/utils.h"
#include "vfs/vfs_fs.h"

#include <QSignalSpy>
#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <time.h>

using namespace Qt::StringLiterals;

namespace {

// qRgb() sets alpha to 255. near() compares alpha exactly, so a sampled pixel has to be opaque to
// match either colour.
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kBlue = qRgb(0, 0, 255);

// A JPEG of w x h whose left half is red and right half blue, so that a
// turn shows where the left edge went.
QByteArray halvesJpeg(int w, int h, const char *format = "jpg")
{
    QImage img(w, h, QImage::Format_RGB32);
    // With an odd width the extra column is blue: at 161 wide, columns 0 to 79 are red and 80 to
    // 160 blue.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, x < w / 2 ? kRed : kBlue);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QImageWriter writer(&buf, format);
    writer.setQuality(95);
    writer.write(img);
    return out;
}

// A camera file: a small main picture with EXIF (orientation, date) and,
// when given, a JPEG thumbnail.
QByteArray cameraFile(const QByteArray &thumbnail, int orientation = 1,
                      const QByteArray &date = "2009:07:14 10:00:00", const QByteArray &picture = {})
{
    exifwriter::CameraExif c;
    c.orientation = orientation;
    c.dateTimeOriginal = date;
    c.thumbnail = thumbnail;
    // The main picture stays small unless a test needs its content. Thumbnail tests look at the
    // EXIF block alone, while whole-picture tests pass their own picture and no thumbnail.
    const QByteArray main = picture.isEmpty() ? exifwriter::makeJpeg(32, 24) : picture;
    return exifwriter::withSegments(main, exifwriter::exifSegment(c.build()));
}

// Pixel of the icon's bytes (blue, green, red, alpha per pixel).
QRgb pixelAt(const IconData &d, int side, int x, int y)
{
    // Rows follow each other without padding, four bytes a pixel: with side 160, pixel (4, 80)
    // starts at (80 * 160 + 4) * 4 = 51216. The cast makes the whole product qsizetype, so a large
    // side does not overflow int.
    const auto *p = reinterpret_cast<const uchar *>(d.pixels->constData()) + (qsizetype(y) * side + x) * 4;
    return qRgba(p[2], p[1], p[0], p[3]);
}

// The tolerance applies to each colour channel and makes room for JPEG losses. Alpha gets none: a
// transparent pixel of the right colour does not match.
bool near(QRgb a, QRgb b, int tolerance = 40)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance && qAlpha(a) == qAlpha(b);
}

QString expectedDateText(int y, int mo, int d, int h, int mi, int s)
{
    struct tm t {};
    // struct tm counts years from 1900 and months from 0, so July 2009 is 109 and 6.
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // A negative value makes mktime() find out itself whether summer time applies on that date.
    t.tm_isdst = -1;
    // mktime() works on a copy because it may rewrite the fields it is given, for example a time
    // skipped when clocks go forward. Only the weekday, the day of the year and the summer time
    // flag are taken back; the date and time stay as passed in.
    struct tm n = t;
    std::mktime(&n);
    t.tm_wday = n.tm_wday;
    t.tm_yday = n.tm_yday;
    t.tm_isdst = n.tm_isdst;
    return time2str(t);
}

double expectedDateValue(int y, int mo, int d, int h, int mi, int s)
{
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    // The result is seconds since the epoch, with the fields read as local time, so the expected
    // value follows the time zone of the machine running the test.
    return double(std::mktime(&t));
}

// A camera file whose second directory points at a thumbnail stored after
// the EXIF segment, as far into the file as it likes and as long as it
// likes.
QByteArray thumbnailPastSegment(const QByteArray &thumbnail)
{
    using namespace exifwriter;
    Tiff t = CameraExif().tiff();
    // The offset, entry 1 of this directory, is 0 for now: it depends on the length of the
    // finished segment, which includes this directory. The length entry gives the full size of the
    // thumbnail, even where that is more than a segment can hold.
    const int ifd1 = t.addIfd({shorts(0x0103, {6}), raw(0x0201, LONG, 1, 0), longs(0x0202, {thumbnail.size()})});
    // Links the new directory behind the first one; without the link a reader following the chain
    // would not come to the thumbnail's entries.
    t.chain(0, ifd1);
    const QByteArray picture = makeJpeg(32, 24);
    // The TIFF header starts 12 bytes in: the start marker, the segment's
    // marker and length, "Exif\0\0".
    const qsizetype end = withSegments(picture, exifSegment(t.build())).size();
    // end is the length of the file without the thumbnail, which is where the appended bytes
    // begin. Offsets count from the TIFF header, hence the 12 less. Filling in the number does not
    // change the length of the block, so the second build puts everything where the first one did.
    // The index 1 relies on the order of the entries above.
    t.ifds[ifd1].entries[1].valueField = quint32(end - 12);
    return withSegments(picture, exifSegment(t.build())) + thumbnail;
}

QByteArray greyJpeg(int w, int h)
{
    // One grey value all over: the file stays small however large the picture is, and a scaled
    // copy has the same colour everywhere.
    QImage img(w, h, QImage::Format_Grayscale8);
    img.fill(90);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QImageWriter(&buf, "jpg").write(img);
    return out;
}

} // namespace

class TestThumbnail : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // ---------------------------------------------------------------- JpegThumbToIcon

    void squaredAndTurned_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("x0");
        QTest::addColumn<int>("y0");
        QTest::addColumn<QChar>("redEdge");  // where the thumbnail's left half went

        // Fitted into the 40 x 40 that a row shows, then squared.
        QTest::newRow("160x120 upright") << 160 << 120 << 1 << 40 << 0 << 5 << QChar(u'L');
        QTest::newRow("160x120 orientation 6") << 160 << 120 << 6 << 40 << 5 << 0 << QChar(u'T');
        QTest::newRow("160x120 orientation 8") << 160 << 120 << 8 << 40 << 5 << 0 << QChar(u'B');
        QTest::newRow("160x120 orientation 3") << 160 << 120 << 3 << 40 << 0 << 5 << QChar(u'R');
        QTest::newRow("160x120 orientation 2 unchanged") << 160 << 120 << 2 << 40 << 0 << 5 << QChar(u'L');
        QTest::newRow("161x120 fitted to 40x29") << 161 << 120 << 1 << 40 << 0 << 5 << QChar(u'L');
        QTest::newRow("120x160 upright portrait") << 120 << 160 << 1 << 40 << 5 << 0 << QChar(u'L');
        QTest::newRow("124x160 offset rounds down") << 124 << 160 << 1 << 40 << 4 << 0 << QChar(u'L');
        QTest::newRow("160x160 already square") << 160 << 160 << 1 << 40 << 0 << 0 << QChar(u'L');
        QTest::newRow("32x24 smaller: kept as it is") << 32 << 24 << 1 << 32 << 0 << 4 << QChar(u'L');
        QTest::newRow("24x32 smaller, orientation 6") << 24 << 32 << 6 << 32 << 0 << 4 << QChar(u'T');
    }
    void squaredAndTurned()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, orientation);
        QFETCH(int, side);
        QFETCH(int, x0);
        QFETCH(int, y0);
        QFETCH(QChar, redEdge);
        TestDir dir;
        QVERIFY(dir.createFile("p.jpg", cameraFile(halvesJpeg(w, h), orientation)));
        const ThumbnailResult r = JpegThumbToIcon(dir.path("p.jpg"));
        QVERIFY(r.thumbnail);
        QCOMPARE(r.thumbnail->pixels->size(), qsizetype(side) * side * 4);
        const QList<QSize> sizes = r.thumbnail->icon.availableSizes();
        QCOMPARE(sizes.value(0), QSize(side, side));

        const bool turned = orientation == 6 || orientation == 8;
        QSize fitted(turned ? h : w, turned ? w : h);
        if (fitted.width() > side || fitted.height() > side)
            fitted = fitted.scaled(side, side, Qt::KeepAspectRatio);
        const int tw = fitted.width();
        const int th = fitted.height();
        QCOMPARE(x0 + tw <= side && y0 + th <= side, true);
        const QRgb grey = qRgba(128, 128, 128, 255);
        // Every pixel outside the pasted thumbnail is exactly opaque grey,
        // every pixel inside is opaque.
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const bool inside = x >= x0 && x < x0 + tw && y >= y0 && y < y0 + th;
                const QRgb px = pixelAt(*r.thumbnail, side, x, y);
                if (!inside && px != grey)
                    QFAIL(qPrintable(u"not grey at %1,%2"_s.arg(x).arg(y)));
                if (inside && qAlpha(px) != 255)
                    QFAIL(qPrintable(u"not opaque at %1,%2"_s.arg(x).arg(y)));
            }
        }
        // Sample a little way in from each edge of the pasted thumbnail.
        const int cx = x0 + tw / 2, cy = y0 + th / 2;
        const QRgb left = pixelAt(*r.thumbnail, side, x0 + 4, cy);
        const QRgb right = pixelAt(*r.thumbnail, side, x0 + tw - 5, cy);
        const QRgb top = pixelAt(*r.thumbnail, side, cx, y0 + 4);
        const QRgb bottom = pixelAt(*r.thumbnail, side, cx, y0 + th - 5);
        switch (redEdge.unicode()) {
        case u'L': QVERIFY(near(left, kRed) && near(right, kBlue)); break;
        case u'R': QVERIFY(near(right, kRed) && near(left, kBlue)); break;
        case u'T': QVERIFY(near(top, kRed) && near(bottom, kBlue)); break;
        case u'B': QVERIFY(near(bottom, kRed) && near(top, kBlue)); break;
        }
    }

    void greyThumbnail()
    {
        QImage grey(120, 90, QImage::Format_Grayscale8);
        grey.fill(200);
        QByteArray jpeg;
        QBuffer buf(&jpeg);
        buf.open(QIODevice::WriteOnly);
        QVERIFY(QImageWriter(&buf, "jpg").write(grey));
        TestDir dir;
        QVERIFY(dir.createFile("g.jpg", cameraFile(jpeg, 8)));
        const ThumbnailResult r = JpegThumbToIcon(dir.path("g.jpg"));
        QVERIFY(r.thumbnail);
        QCOMPARE(r.thumbnail->pixels->size(), qsizetype(40) * 40 * 4);
        // Turned to 30 x 40 and centred: grey 128 bands left and right.
        QCOMPARE(pixelAt(*r.thumbnail, 40, 4, 20), qRgba(128, 128, 128, 255));
        QVERIFY(near(pixelAt(*r.thumbnail, 40, 5, 20), qRgb(200, 200, 200), 4));
        QVERIFY(near(pixelAt(*r.thumbnail, 40, 34, 20), qRgb(200, 200, 200), 4));
        QCOMPARE(pixelAt(*r.thumbnail, 40, 35, 20), qRgba(128, 128, 128, 255));
    }

    void oversizedThumbnailBounded_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("side");  // of the icon's square
        QTest::addColumn<QRect>("picture");  // where the thumbnail lies in it
        QTest::addColumn<QRgb>("colour");

        const QRgb grey90 = qRgb(90, 90, 90);
        QTest::newRow("5700x5700 after the EXIF segment")
            << thumbnailPastSegment(greyJpeg(5700, 5700)) << 40 << QRect(0, 0, 40, 40) << grey90;
        QTest::newRow("1500x1000 in the segment")
            << cameraFile(halvesJpeg(1500, 1000)) << 40 << QRect(0, 7, 40, 26) << kRed;
        // Small, but longer than a segment holds: bytes after its end.
        QTest::newRow("200x150 of 100000 bytes")
            << thumbnailPastSegment(halvesJpeg(200, 150) + QByteArray(100000, '\0')) << 40
            << QRect(0, 5, 40, 30) << kRed;
        QTest::newRow("1024x1024") << cameraFile(halvesJpeg(1024, 1024)) << 40 << QRect(0, 0, 40, 40) << kRed;
    }
    void oversizedThumbnailBounded()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, side);
        QFETCH(QRect, picture);
        QFETCH(QRgb, colour);
        TestDir dir;
        QVERIFY(dir.createFile("p.jpg", content));

        // Decoding the 5700x5700 picture at full size takes 124 MiB: with
        // the decoder held to 8 MiB only a scaled decode gives an icon.
        const int limit = QImageReader::allocationLimit();
        QImageReader::setAllocationLimit(8);
        const ThumbnailResult r = JpegThumbToIcon(dir.path("p.jpg"));
        QImageReader::setAllocationLimit(limit);

        QVERIFY(r.thumbnail);
        QCOMPARE(r.thumbnail->pixels->size(), qsizetype(side) * side * 4);
        QCOMPARE(r.thumbnail->icon.availableSizes().value(0), QSize(side, side));
        QVERIFY(!r.dateText.isEmpty());
        const QRgb grey = qRgba(128, 128, 128, 255);
        if (picture.top() > 0) {
            QCOMPARE(pixelAt(*r.thumbnail, side, side / 2, picture.top() - 1), grey);
            QCOMPARE(pixelAt(*r.thumbnail, side, side / 2, picture.bottom() + 1), grey);
        }
        QVERIFY(near(pixelAt(*r.thumbnail, side, picture.left() + 2, picture.center().y()), colour, 8 * 4));
    }

    void iconOutlivesItsPair()
    {
        TestDir dir;
        QVERIFY(dir.createFile("p.jpg", cameraFile(halvesJpeg(160, 120))));
        QIcon icon;
        {
            ThumbnailResult r = JpegThumbToIcon(dir.path("p.jpg"));
            QVERIFY(r.thumbnail);
            icon = r.thumbnail->icon;
        }
        // The pixel bytes went with the pair; the icon still draws the thumbnail.
        const QImage im = icon.pixmap(QSize(40, 40)).toImage();
        QCOMPARE(im.size(), QSize(40, 40));
        QCOMPARE(im.pixel(20, 2), qRgb(128, 128, 128));
        QVERIFY(near(im.pixel(3, 20), kRed));
    }

    void dateTaken_data()
    {
        QTest::addColumn<QByteArray>("date");
        // Marks the rows whose text yields a date. Blanks before or after the text, other
        // separators and values out of range make it unreadable as a whole; no part of it is used.
        QTest::addColumn<bool>("parses");
        QTest::newRow("camera date") << QByteArray("2009:07:14 10:00:00") << true;
        QTest::newRow("leap day") << QByteArray("2012:02:29 23:59:59") << true;
        QTest::newRow("all zeros") << QByteArray("0000:00:00 00:00:00") << false;
        QTest::newRow("blanks") << QByteArray("    :  :     :  :  ") << false;
        QTest::newRow("trailing blanks") << QByteArray("2009:07:14 10:00:00  ") << false;
        QTest::newRow("leading blank") << QByteArray(" 2009:07:14 10:00:00") << false;
        QTest::newRow("no such day") << QByteArray("2009:02:30 10:00:00") << false;
        QTest::newRow("hour 24") << QByteArray("2009:07:14 24:00:00") << false;
        QTest::newRow("dashes") << QByteArray("2009-07-14 10:00:00") << false;
        QTest::newRow("empty") << QByteArray("") << false;
    }
    void dateTaken()
    {
        QFETCH(QByteArray, date);
        QFETCH(bool, parses);
        TestDir dir;
        QVERIFY(dir.createFile("p.jpg", cameraFile(halvesJpeg(160, 120), 1, date)));
        const ThumbnailResult r = JpegThumbToIcon(dir.path("p.jpg"));
        // A date that does not parse never costs the thumbnail.
        QVERIFY(r.thumbnail);
        // An unreadable date shows as empty text together with the value 0, so both have to be
        // checked.
        if (!parses) {
            QCOMPARE(r.dateText, QString());
            QCOMPARE(r.dateValue, 0.0);
            return;
        }
        // Works because the rows that parse have exactly one blank, between three date fields and
        // three time fields.
        const QList<QByteArray> f = date.split(' ');
        const QList<QByteArray> d = f[0].split(':'), t = f[1].split(':');
        const int v[6] = {d[0].toInt(), d[1].toInt(), d[2].toInt(), t[0].toInt(), t[1].toInt(), t[2].toInt()};
        QCOMPARE(r.dateText, expectedDateText(v[0], v[1], v[2], v[3], v[4], v[5]));
        QCOMPARE(r.dateValue, expectedDateValue(v[0], v[1], v[2], v[3], v[4], v[5]));
        QVERIFY(!r.dateText.isEmpty());
    }

    void dateSecondsAreLocalTime()
    {
        const std::optional<ExifDate> d = parseExifDate(u"2009:07:14 10:00:00"_s);
        QVERIFY(d);
        // Turning the seconds back into local time must give the clock time written in the file.
        // If they were counted as UTC, the hour would differ wherever local time is not UTC.
        const struct tm back = localTime(d->seconds);
        QCOMPARE(back.tm_year, 109);
        QCOMPARE(back.tm_mon, 6);
        QCOMPARE(back.tm_mday, 14);
        QCOMPARE(back.tm_hour, 10);
        QCOMPARE(back.tm_wday, 2);  // a Tuesday
        QVERIFY(parseExifDate(u"2009:7:4 1:2:3"_s));      // single digits are fields too
        QVERIFY(parseExifDate(u"2009:07: 4 10:00:00"_s)); // as is a blank-padded day
    }

    void noThumbnail_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Tells whether the date is still found. It does not depend on the thumbnail: a file
        // without one, or with one that cannot be decoded, still gives its date.
        QTest::addColumn<bool>("dateKnown");
        QTest::newRow("JPEG with EXIF but no thumbnail") << cameraFile({}) << true;
        QTest::newRow("JPEG without EXIF") << exifwriter::makeJpeg(40, 30) << false;
        QTest::newRow("PNG") << halvesJpeg(40, 30, "png") << false;
        QTest::newRow("text") << QByteArray("not a picture\n") << false;
        QTest::newRow("empty file") << QByteArray() << false;
        QTest::newRow("thumbnail bytes that do not decode")
            << cameraFile(QByteArray("\xFF\xD8\xFF\xDB garbage")) << true;
    }
    void noThumbnail()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, dateKnown);
        TestDir dir;
        QVERIFY(dir.createFile("p.jpg", content));
        const ThumbnailResult r = JpegThumbToIcon(dir.path("p.jpg"));
        QVERIFY(!r.thumbnail);
        QCOMPARE(!r.dateText.isEmpty(), dateKnown);
        QCOMPARE(r.dateValue != 0, dateKnown);

        // The picture node shows the plain file icon and no date column.
        auto node = std::make_shared<PictureFile>(nullptr, u"p.jpg"_s, dir.path("p.jpg"));
        // Called for its effect: the node looks for its thumbnail when its icon is asked for, so
        // the members below mean nothing before this call.
        node->icon();
        QVERIFY(!node->bigIcon);
        QVERIFY(!node->iconData);
        // This holds for the rows with a known date too: the node gets the column only together
        // with a thumbnail.
        for (const Meta &m : node->meta)
            QVERIFY(m.label() != u"Taken"_s);
    }

    void missingFile()
    {
        TestDir dir;
        // A file that cannot be opened gives an empty result, the same as a picture without
        // thumbnail and date, so the caller needs no separate error path.
        const ThumbnailResult r = JpegThumbToIcon(dir.path("absent.jpg"));
        QVERIFY(!r.thumbnail);
        QCOMPARE(r.dateText, QString());
        QCOMPARE(r.dateValue, 0.0);
        QVERIFY(!ImageToPixmap(dir.path("absent.jpg")));
    }

    void nameNotUtf8()
    {
        TestDir dir;
        // 0xE9 and 0xFF do not form valid UTF-8 here. The name has to reach the file system as
        // bytes; a detour through a decoded string would lose them, and the file would not be
        // found.
        const QByteArray name("caf\xE9\xFF.jpg");
        QVERIFY(dir.createFile(name, cameraFile(halvesJpeg(160, 120), 6, "2009:07:14 10:00:00",
                                                exifwriter::makeJpeg(80, 60))));
        const ThumbnailResult r = JpegThumbToIcon(dir.path(name));
        QVERIFY(r.thumbnail);
        QVERIFY(!r.dateText.isEmpty());
        const std::optional<PictureData> p = ImageToPixmap(dir.path(name));
        QVERIFY(p);
        // The main picture is 80x60, and orientation 6 swaps its sides. The description below
        // gives the size after the turn.
        QCOMPARE(p->pixmap.size(), QSize(60, 80));
        QCOMPARE(p->description, r.dateText + u"  60x80"_s);
    }

    // ---------------------------------------------------------------- PictureFile

    void pictureNodeIcon()
    {
        TestDir dir;
        QVERIFY(dir.createFile("p.jpg", cameraFile(halvesJpeg(160, 120), 6, "2009:07:14 10:00:00")));
        auto node = std::make_shared<PictureFile>(nullptr, u"p.jpg"_s, dir.path("p.jpg"));
        const qsizetype columns = qsizetype(node->meta.size());
        const QIcon icon = node->icon();
        QVERIFY(node->bigIcon);
        QVERIFY(node->iconData);
        QVERIFY(node->icon_);
        QCOMPARE(icon.availableSizes().value(0), QSize(40, 40));
        QCOMPARE(qsizetype(node->meta.size()), columns + 1);
        const Meta &taken = node->meta.back();
        QCOMPARE(taken.label(), u"Taken"_s);
        QCOMPARE(taken.text(), expectedDateText(2009, 7, 14, 10, 0, 0));
        QVERIFY(std::holds_alternative<double>(taken.sort()));
        QCOMPARE(std::get<double>(taken.sort()), expectedDateValue(2009, 7, 14, 10, 0, 0));
        // Asked again, still one date column.
        node->icon();
        QCOMPARE(qsizetype(node->meta.size()), columns + 1);
    }

    void pictureNodeIconWithThumbsOff()
    {
        TestDir dir;
        QVERIFY(dir.createFile("p.jpg", cameraFile(halvesJpeg(160, 120))));
        const int was = Kw::d->config->showThumbs;
        Kw::d->config->showThumbs = 0;
        auto node = std::make_shared<PictureFile>(nullptr, u"p.jpg"_s, dir.path("p.jpg"));
        node->icon();
        // The setting belongs to the running application. It is restored before the checks,
        // because a failing one returns at once and would leave thumbnails off for the tests that
        // follow.
        Kw::d->config->showThumbs = was;
        QVERIFY(!node->bigIcon);
        QVERIFY(!node->iconData);
        for (const Meta &m : node->meta)
            QVERIFY(m.label() != u"Taken"_s);
    }

    void pictureNodePreview()
    {
        TestDir dir;
        // The file has no thumbnail at all, so the preview has to come from the main picture.
        // Orientation 8 turns 40x30 into 30x40.
        QVERIFY(dir.createFile("p.jpg", cameraFile({}, 8, "2009:07:14 10:00:00", exifwriter::makeJpeg(40, 30))));
        QVERIFY(dir.createFile("bad.jpg", QByteArray("\xFF\xD8\xFF\xE0 broken", 11)));
        auto node = std::make_shared<PictureFile>(nullptr, u"p.jpg"_s, dir.path("p.jpg"));
        const std::optional<PreviewData> p = node->preview();
        QVERIFY(p);
        QCOMPARE(p->pixmap.size(), QSize(30, 40));
        QCOMPARE(p->text, expectedDateText(2009, 7, 14, 10, 0, 0) + u"  30x40"_s);
        auto bad = std::make_shared<PictureFile>(nullptr, u"bad.jpg"_s, dir.path("bad.jpg"));
        // The damaged file starts with JPEG markers but holds no picture; the node gives no
        // preview rather than an empty one.
        QVERIFY(!bad->preview());
    }

    void pictureNodeOfOddEntry()
    {
        // A FIFO named like a picture: opening it would wait for a writer
        // for ever, so the node neither reads a thumbnail nor a preview.
        TestDir dir;
        QVERIFY(dir.createFifo("pipe.jpg"));
        auto node = std::make_shared<PictureFile>(nullptr, u"pipe.jpg"_s, dir.path("pipe.jpg"));
        node->icon();
        QVERIFY(!node->bigIcon);
        QVERIFY(!node->preview());
    }

    // A picture replaced by a FIFO after it was listed: each read returns at
    // once with nothing, where an open used to wait for a writer that never
    // came, holding a thumbnail thread for good.
    void fifoNeverWaits_data()
    {
        QTest::addColumn<int>("reader");
        QTest::newRow("thumbnail") << 0;
        QTest::newRow("EXIF data") << 1;
        QTest::newRow("whole picture") << 2;
    }
    void fifoNeverWaits()
    {
        QFETCH(int, reader);
        TestDir dir;
        QVERIFY(dir.createFifo("pipe.jpg"));
        // On a thread of its own, so a read that waits fails the test
        // instead of holding it.
        auto got = std::make_shared<std::atomic<int>>(-1);
        std::thread([got, reader, path = dir.path("pipe.jpg")] {
            bool something = false;
            if (reader == 0)
                something = !JpegThumbToImage(path).image.isNull();
            else if (reader == 1)
                something = !Kw_Exif::process_path(path).isEmpty();
            else
                something = decodePicture(path).has_value();
            *got = something ? 1 : 0;
        }).detach();
        QTRY_COMPARE_WITH_TIMEOUT(got->load(), 0, 20000);
        // And the photographs after it still get theirs.
        QVERIFY(dir.createFile("a.jpg", cameraFile(halvesJpeg(160, 120))));
        QVERIFY(!JpegThumbToImage(dir.path("a.jpg")).image.isNull());
    }

    // ---------------------------------------------------------------- ImageToPixmap

    void wholePicture_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("date");      // the expected date text
        QTest::addColumn<QChar>("redEdge");    // where the picture's left half went; ' ': not checked

        const QString date = expectedDateText(2009, 7, 14, 10, 0, 0);
        // A camera-sized picture, checked for its size and description. It does not have the red
        // and blue halves, so the edge is left unchecked.
        QTest::newRow("4000x3000 orientation 6")
            << cameraFile({}, 6, "2009:07:14 10:00:00", exifwriter::makeJpeg(4000, 3000)) << QSize(3000, 4000)
            << date << QChar(u' ');
        // Without EXIF there is no date, and the description is the two blanks followed by the
        // size.
        QTest::newRow("PNG 800x600") << halvesJpeg(800, 600, "png") << QSize(800, 600) << QString()
                                     << QChar(u'L');
        // A turn made twice, once while reading and once afterwards, would give 80x60 with red on
        // the right. Both the size and the edge would show it.
        QTest::newRow("orientation 6 turns clockwise once")
            << cameraFile({}, 6, "2009:07:14 10:00:00", halvesJpeg(80, 60)) << QSize(60, 80) << date << QChar(u'T');
        QTest::newRow("orientation 8")
            << cameraFile({}, 8, "2009:07:14 10:00:00", halvesJpeg(80, 60)) << QSize(60, 80) << date << QChar(u'B');
        QTest::newRow("orientation 3")
            << cameraFile({}, 3, "2009:07:14 10:00:00", halvesJpeg(80, 60)) << QSize(80, 60) << date << QChar(u'R');
        QTest::newRow("orientation 1, date all zeros")
            << cameraFile({}, 1, "0000:00:00 00:00:00", halvesJpeg(80, 60)) << QSize(80, 60) << QString()
            << QChar(u'L');
        QTest::newRow("JPEG without EXIF") << halvesJpeg(80, 60) << QSize(80, 60) << QString() << QChar(u'L');
    }
    void wholePicture()
    {
        QFETCH(QByteArray, content);
        QFETCH(QSize, size);
        QFETCH(QString, date);
        QFETCH(QChar, redEdge);
        TestDir dir;
        // The suffix names no picture format, so JPEG and PNG have to be told apart by their
        // content.
        QVERIFY(dir.createFile("p.pic", content));
        const std::optional<PictureData> p = ImageToPixmap(dir.path("p.pic"));
        QVERIFY(p);
        QCOMPARE(p->pixmap.size(), size);
        QCOMPARE(p->pixels.size(), size);
        QCOMPARE(p->description, date + u"  "_s + QString::number(size.width()) + u'x' + QString::number(size.height()));
        // 32 bits a pixel in the blue, green, red, alpha byte order.
        QVERIFY(p->pixels.format() == QImage::Format_ARGB32 || p->pixels.format() == QImage::Format_RGB32);
        // Reads the first pixel as it lies in memory and compares it with what QImage reports. Red
        // and blue swapped would give a picture of the right size in the wrong colours.
        const uchar *first = p->pixels.constBits();
        const QRgb px0 = p->pixels.pixel(0, 0);
        QCOMPARE(int(first[0]), qBlue(px0));
        QCOMPARE(int(first[2]), qRed(px0));
        QCOMPARE(int(first[3]), 255);
        if (redEdge == u' ')
            return;
        const QImage im = p->pixmap.toImage();
        const int w = size.width(), h = size.height();
        // Three pixels in from each edge, halfway along it, and so clear of the border between the
        // two halves.
        const QRgb left = im.pixel(3, h / 2), right = im.pixel(w - 4, h / 2);
        const QRgb top = im.pixel(w / 2, 3), bottom = im.pixel(w / 2, h - 4);
        switch (redEdge.unicode()) {
        case u'L': QVERIFY(near(left, kRed) && near(right, kBlue)); break;
        case u'R': QVERIFY(near(right, kRed) && near(left, kBlue)); break;
        case u'T': QVERIFY(near(top, kRed) && near(bottom, kBlue)); break;
        case u'B': QVERIFY(near(bottom, kRed) && near(top, kBlue)); break;
        }
    }

    void notAPicture_data()
    {
        QTest::addColumn<QByteArray>("content");
        const QByteArray jpeg = cameraFile(halvesJpeg(160, 120), 6, "2009:07:14 10:00:00", exifwriter::makeJpeg(64, 48));
        // The length is given because the text contains zero bytes; a constructor without it would
        // stop at the first of them.
        QTest::newRow("damaged JPEG") << QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00 then nothing", 25);
        // The segment is complete and its EXIF readable, but no picture follows. The date alone
        // must not be taken for a result.
        QTest::newRow("EXIF segment only") << exifwriter::withSegments({}, exifwriter::exifSegment(exifwriter::CameraExif().build()));
        QTest::newRow("text") << QByteArray("hello\n");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut inside the EXIF block") << jpeg.left(200);
    }
    void notAPicture()
    {
        QFETCH(QByteArray, content);
        TestDir dir;
        QVERIFY(dir.createFile("p.jpg", content));
        QVERIFY(!ImageToPixmap(dir.path("p.jpg")));
    }

    // ---------------------------------------------------------------- a folder in a panel

    void folderOfPhotographs()
    {
        TestDir dir;
        const QByteArray thumb = halvesJpeg(160, 120);
        QVERIFY(dir.createFile("a.jpg", cameraFile(thumb, 1, "2009:07:14 10:00:00")));
        QVERIFY(dir.createFile("b.jpg", cameraFile(thumb, 6, "2010:01:02 03:04:05")));
        QVERIFY(dir.createFile("c.jpg", cameraFile(thumb, 1, "0000:00:00 00:00:00")));
        QVERIFY(dir.createFile("notes.txt", "text"));
        Panel *p = Kw::d->lp;
        QVERIFY(panelops::showFolder(p, dir.path()));
        QCOMPARE(p->view()->iconSize(), QSize(40, 40));
        QVERIFY(panelops::waitThumbnails(p));
        QCOMPARE(p->view()->iconSize(), QSize(40, 40));

        QHash<QString, QString> tips;
        for (int i = 0; i < panelops::rowCount(p); ++i)
            tips.insert(panelops::rowText(p, i), panelops::rowData(p, i, 0, Qt::ToolTipRole).toString());
        QCOMPARE(tips.size(), 4);
        QCOMPARE(tips.value(u"a.jpg"_s), u"Taken: "_s + expectedDateText(2009, 7, 14, 10, 0, 0));
        QCOMPARE(tips.value(u"b.jpg"_s), u"Taken: "_s + expectedDateText(2010, 1, 2, 3, 4, 5));
        QCOMPARE(tips.value(u"c.jpg"_s), QString());
        QCOMPARE(tips.value(u"notes.txt"_s), QString());
        for (const QByteArray &n : {QByteArray("a.jpg"), QByteArray("b.jpg"), QByteArray("c.jpg")})
            QVERIFY(panelops::nodeNamed(p, n)->bigIcon);
        QVERIFY(!panelops::nodeNamed(p, "notes.txt")->bigIcon);
    }

    // ---------------------------------------------------------------- thumbnails after the rows

    void thumbnailsArriveAfterTheRows()
    {
        TestDir dir;
        const QByteArray photo = cameraFile(halvesJpeg(160, 120));
        const int n = 30;
        for (int i = 0; i < n; ++i)
            QVERIFY(dir.createFile("p" + QByteArray::number(i) + ".jpg", photo));
        QVERIFY(dir.createFile("notes.txt", "text"));
        Panel *p = Kw::d->lp;
        QSignalSpy changed(p->model(), &QAbstractItemModel::dataChanged);
        QVERIFY(panelops::showFolder(p, dir.path()));
        // The rows are in with the size the pictures will need, so nothing
        // jumps when the thumbnails come; a row without one has its plain icon.
        QCOMPARE(panelops::rowCount(p), n + 1);
        QCOMPARE(p->view()->iconSize(), QSize(40, 40));
        const int row = panelops::rowNamed(p, u"p7.jpg"_s);
        const QIcon plain = Kw::d->iconFactory->getFileIcon("p7.jpg");
        QVERIFY(panelops::waitThumbnails(p));
        QCOMPARE(p->model()->thumbnailCount(), n);
        const QIcon thumb = panelops::rowData(p, row, 0, Qt::DecorationRole).value<QIcon>();
        QVERIFY(!thumb.isNull());
        QVERIFY(thumb.cacheKey() != plain.cacheKey());
        QCOMPARE(p->view()->iconSize(), QSize(40, 40));
        QVERIFY(panelops::nodeNamed(p, "p7.jpg")->bigIcon);
        QCOMPARE(p->consistencyProblem(), QString());
        // The view hears of the rows that got a thumbnail and of no other:
        // a range over the whole list costs it a pass over every row.
        QVERIFY(!changed.isEmpty());
        for (const QList<QVariant> &signal : changed) {
            const QModelIndex from = signal.at(0).toModelIndex();
            const QModelIndex to = signal.at(1).toModelIndex();
            QCOMPARE(from.column(), 0);
            QCOMPARE(to.column(), 0);
            for (int r = from.row(); r <= to.row(); ++r)
                QVERIFY2(panelops::rowText(p, r).endsWith(u".jpg"_s), qPrintable(panelops::rowText(p, r)));
        }
    }

    void leavingCancelsPendingThumbnails()
    {
        TestDir many;
        const QByteArray photo = cameraFile(halvesJpeg(160, 120));
        // Enough pictures that some are still waiting when the test leaves the folder; the checks
        // below make sure of that.
        const int n = 600;
        for (int i = 0; i < n; ++i)
            QVERIFY(many.createFile("p" + QByteArray::number(i) + ".jpg", photo));
        TestDir few;
        QVERIFY(few.createFile("a.jpg", photo));
        QVERIFY(few.createFile("b.jpg", photo));
        Panel *p = Kw::d->lp;
        QVERIFY(panelops::showFolder(p, many.path()));
        // Holding the nodes here keeps them alive after the panel has dropped them, so the test
        // can still count which of them got a thumbnail.
        NodeList left;
        for (int i = 0; i < panelops::rowCount(p); ++i)
            left.push_back(panelops::rowNode(p, i));
        QVERIFY(p->thumbnailsPending());
        // Some thumbnails may have arrived already. The number is kept because the old nodes must
        // show exactly as many at the end.
        const int before = p->model()->thumbnailCount();
        QVERIFY(before < n);

        QVERIFY(panelops::showFolder(p, few.path()));
        QCOMPARE(p->model()->thumbnailCount(), 0);
        // The workers take the new folder's pictures only once the old run
        // has stopped: when these are in, nothing of the old run is left.
        QVERIFY(panelops::waitThumbnails(p));
        QCOMPARE(p->model()->thumbnailCount(), 2);
        const int applied = int(std::count_if(left.begin(), left.end(), [](const NodePtr &x) { return x->bigIcon; }));
        // A higher number would mean that results of the cancelled run were still applied after
        // the panel had moved on.
        QCOMPARE(applied, before);
        QCOMPARE(p->consistencyProblem(), QString());
    }

    // Pictures are made and freed on the GUI thread only, also when the rows
    // of a large folder are freed on a background task.
    void picturesStayOnTheGuiThread()
    {
        TestDir dir;
        const QByteArray photo = cameraFile(halvesJpeg(160, 120));
        for (int i = 0; i < 40; ++i)
            QVERIFY(dir.createFile("p" + QByteArray::number(i) + ".jpg", photo));
        for (int i = 0; i < 2500; ++i)
            QVERIFY(dir.createFile("f" + QByteArray::number(i) + ".txt"));
        // The other panel stays at the top of the tree meanwhile: a folder of
        // an earlier test that it shows may go, and it would move on.
        Kw::d->lp->setPathByString(u"/"_s);
        QTRY_VERIFY(!Kw::d->lp->waitingForChildren());
        const GuiPicture::Counts start = GuiPicture::counts();
        Panel *p = Kw::d->rp;
        QVERIFY(panelops::showFolder(p, dir.path()));
        QVERIFY(panelops::waitThumbnails(p));
        // A picture node asked for its own icon holds that pixmap itself.
        auto held = std::dynamic_pointer_cast<PictureFile>(panelops::nodeNamed(p, "p3.jpg"));
        QVERIFY(held);
        QVERIFY(!held->icon().isNull());
        QVERIFY(held->icon_);
        std::weak_ptr<Node> watch = held;
        held.reset();
        p->refreshCd();
        QTRY_VERIFY(!p->waitingForChildren());
        QVERIFY(panelops::waitThumbnails(p));
        // While another listing runs, the old rows wait, pictures and all;
        // then the rows are freed on a worker and the pictures their nodes
        // held on the GUI thread.
        auto shown = std::dynamic_pointer_cast<PictureFile>(panelops::nodeNamed(p, "p5.jpg"));
        QVERIFY(shown && shown->icon_);
        std::weak_ptr<Node> watchShown = shown;
        shown.reset();
        // The rows the re-listing replaced are gone first.
        QTRY_COMPARE(vfs_asyncJobs::JobManager::running(), 0);
        const int alive = Node::liveCount();
        // A listing that runs until the test ends it (or leaves).
        struct Listing
        {
            std::mutex m;
            std::condition_variable cv;
            bool ends = false;
            void end()
            {
                std::lock_guard lock(m);
                ends = true;
                cv.notify_all();
            }
        };
        auto other = std::make_shared<Listing>();
        const std::unique_ptr<Listing, void (*)(Listing *)> endsAnyway(other.get(), [](Listing *l) { l->end(); });
        vfs_asyncJobs::JobManager::instance().post(vfs_asyncJobs::Priority::Listing, [other](const vfs_asyncJobs::Ticket &) {
            std::unique_lock lock(other->m);
            other->cv.wait(lock, [&] { return other->ends; });
        });
        p->setPathByString(u"/"_s);
        QCoreApplication::processEvents();
        QVERIFY(!watchShown.expired());
        QVERIFY(Node::liveCount() > alive - 100);
        other->end();
        QTRY_VERIFY(Node::liveCount() < alive - 2000);
        QTRY_VERIFY(watchShown.expired());
        QTRY_COMPARE(guithread::waiting(), 0);
        QTRY_VERIFY(watch.expired());
        const GuiPicture::Counts end = GuiPicture::counts();
        QVERIFY(end.made - start.made >= 80);
        // All but the icons of the rows now shown are freed, a slice at a time.
        QTRY_VERIFY(GuiPicture::counts().freed - start.freed
                    >= GuiPicture::counts().made - start.made - p->model()->rowCount());
        QCOMPARE(GuiPicture::counts().offGuiThread, 0);
    }

    // The pending pictures of a cancelled large run are freed on a worker,
    // even when a batch still queued for the GUI thread holds the run last:
    // freeing them there would stall the window on leaving a big folder.
    void cancelledRunIsFreedOffTheGuiThread()
    {
        TestDir dir;
        std::vector<RowPlan::Picture> pictures;
        for (int i = 0; i < 3000; ++i)
            pictures.push_back({nullptr, dir.path("missing" + QByteArray::number(i) + ".jpg"), i});
        const int before = ThumbnailLoader::largeRunsFreedOnGuiThread();
        {
            ThumbnailLoader loader(nullptr, vfs_asyncJobs::JobManager::instance(),
                                   [](std::vector<ThumbnailLoader::Result> &) {}, {});
            loader.start(std::move(pictures), 0, 20);
            // Every picture fails at once; the first batch waits in the
            // event queue, which is not run meanwhile.
            QTest::qSleep(300);
            QVERIFY(loader.busy());
            loader.cancel();
            QTest::qSleep(300);
            // The queued batch finds its run cancelled and lets go of it.
            QCoreApplication::processEvents();
        }
        QCOMPARE(ThumbnailLoader::largeRunsFreedOnGuiThread(), before);
    }

    // The rows in view come first, then a screenful below and one above
    // them, before any other row.
    void rowsInViewAndAroundThemFirst_data()
    {
        QTest::addColumn<int>("firstInView");
        QTest::addColumn<int>("lastInView");
        QTest::newRow("middle of the folder") << 500 << 519;
        QTest::newRow("top: nothing above") << 0 << 19;
        QTest::newRow("bottom: nothing below") << 980 << 999;
    }
    void rowsInViewAndAroundThemFirst()
    {
        QFETCH(int, firstInView);
        QFETCH(int, lastInView);
        TestDir dir;
        std::vector<RowPlan::Picture> pictures;
        for (int i = 0; i < 1000; ++i)
            pictures.push_back({nullptr, dir.path("missing" + QByteArray::number(i) + ".jpg"), i});
        std::vector<int> rows;
        bool done = false;
        ThumbnailLoader loader(
            nullptr, vfs_asyncJobs::JobManager::instance(),
            [&](std::vector<ThumbnailLoader::Result> &batch) {
                for (const ThumbnailLoader::Result &r : batch)
                    rows.push_back(r.row);
            },
            [&] { done = true; });
        loader.start(std::move(pictures), firstInView, lastInView);
        QTRY_VERIFY(done);
        QCOMPARE(int(rows.size()), 1000);
        const int screen = lastInView - firstInView + 1;
        const int from = std::max(0, firstInView - screen);
        const int to = std::min(999, lastInView + screen);
        // Two tasks decode side by side: a picture one of them holds while
        // the other goes on comes in out of turn.
        const auto among = [&](int count, int lo, int hi) {
            return int(std::count_if(rows.begin(), rows.begin() + count, [&](int r) { return r >= lo && r <= hi; }));
        };
        QVERIFY2(among(screen, firstInView, lastInView) >= screen - 2, "rows in view first");
        const int around = to - from + 1;
        QVERIFY2(among(around, from, to) >= around - 2, "then the screenfuls around them");
    }

    // Pictures that take the GUI thread long to take in come a few per turn
    // of the event loop, not a whole batch at once.
    void slowPicturesComeAFewPerTurn()
    {
#ifndef Q_OS_LINUX
        QSKIP("the GUI thread's processor time is looked at on Linux");
#else
        TestDir dir;
        std::vector<RowPlan::Picture> pictures;
        for (int i = 0; i < 200; ++i)
            pictures.push_back({nullptr, dir.path("missing" + QByteArray::number(i) + ".jpg"), i});
        const auto cpuNs = [] {
            timespec ts{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
            return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
        };
        // A turn of the event loop is counted by a timer that fires at every
        // turn.
        int turn = 0;
        QTimer ticks;
        ticks.setInterval(0);
        connect(&ticks, &QTimer::timeout, [&] { ++turn; });
        std::map<int, int> perTurn;
        int in = 0;
        bool done = false;
        ThumbnailLoader loader(
            nullptr, vfs_asyncJobs::JobManager::instance(),
            [&](std::vector<ThumbnailLoader::Result> &batch) {
                for (size_t i = 0; i < batch.size(); ++i) {
                    // One millisecond of the thread's own work per picture.
                    const qint64 until = cpuNs() + 1000000;
                    while (cpuNs() < until) {
                    }
                }
                perTurn[turn] += int(batch.size());
                in += int(batch.size());
            },
            [&] { done = true; });
        // Every picture fails at once, so many wait for the GUI thread.
        loader.start(std::move(pictures), 0, 20);
        QTest::qSleep(200);
        ticks.start();
        QTRY_VERIFY(done);
        QCOMPARE(in, 200);
        int most = 0;
        for (const auto &[t, n] : perTurn)
            most = std::max(most, n);
        QVERIFY2(most < ThumbnailLoader::kBatch / 2, qPrintable(QString::number(most)));
#endif
    }

    void folderMostlyWithoutThumbnails()
    {
        TestDir dir;
        QVERIFY(dir.createFile("a.jpg", cameraFile(halvesJpeg(160, 120))));
        QVERIFY(dir.createFile("b.txt", "x"));
        QVERIFY(dir.createFile("c.txt", "y"));
        Panel *p = Kw::d->lp;
        QVERIFY(panelops::showFolder(p, dir.path()));
        QVERIFY(panelops::waitThumbnails(p));
        QCOMPARE(p->view()->iconSize(), p->defaultIconSize());
    }
};

OW_APP_TEST_MAIN(TestThumbnail)
#include "tst_thumbnail.moc"
