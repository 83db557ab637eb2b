#include "icons/Kw_Thumbnail.h"

#include "icons/Kw_Exif.h"
#include "util/utils.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QRegularExpression>
#include <QTransform>

#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

bool leapYear(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

// Quarter turns by the EXIF orientation: 6 clockwise, 3 half, 8 counter-
// clockwise; anything else stays as it is.
QImage turnUpright(QImage im, qint64 orientation)
{
    switch (orientation) {
    case 6: return im.transformed(QTransform().rotate(90));
    case 3: return std::move(im).mirrored(true, true);  // in place, no second buffer
    case 8: return im.transformed(QTransform().rotate(270));
    default: return im;
    }
}

// The thumbnail goes by the text of the entry ("6", ...)
qint64 orientationText(const Kw_Exif::ExifData &exif)
{
    const QString text = exif.printable(u"Image Orientation"_s);
    return text == u"6"_s ? 6 : text == u"3"_s ? 3 : text == u"8"_s ? 8 : 0;
}

// ... the whole picture by its number, when there is exactly one.
qint64 orientationValue(const Kw_Exif::ExifData &exif)
{
    const Kw_Exif::IFD_Tag *t = exif.tag(u"Image Orientation"_s);
    return t && t->values.size() == 1 && !t->values.isText() && !t->values.isRatio() ? t->values.number(0) : 0;
}

// The date text and value of "EXIF DateTimeOriginal"; "" and 0 without one.
std::pair<QString, double> dateTaken(const Kw_Exif::ExifData &exif)
{
    const Kw_Exif::IFD_Tag *t = exif.tag(u"EXIF DateTimeOriginal"_s);
    if (!t)
        return {QString(), 0};
    const std::optional<ExifDate> d = parseExifDate(t->printable);
    if (!d)
        return {QString(), 0};
    return {time2str(d->calendar), d->seconds};
}

// Opens a file by its exact name bytes.
bool openByBytes(QFile &f, const QByteArray &fspath)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(fspath.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
#else
    f.setFileName(QFile::decodeName(fspath));
    return f.open(QIODevice::ReadOnly);
#endif
}

} // namespace

std::optional<ExifDate> parseExifDate(const QString &text)
{
    // Each field as the C library's strptime-like parsers accept it: a
    // four-digit year, one or two digits elsewhere (a day may be blank-
    // padded), and nothing left over.
    static const QRegularExpression re(
        u"\\A(\\d\\d\\d\\d):(1[0-2]|0[1-9]|[1-9]):(3[01]|[12]\\d|0[1-9]|[1-9]| [1-9])\\s+"
        "(2[0-3]|[01]\\d|\\d):([0-5]\\d|\\d):(6[01]|[0-5]\\d|\\d)\\z"_s);
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const int year = m.capturedView(1).toInt();
    const int month = m.capturedView(2).toInt();
    const int day = m.capturedView(3).trimmed().toInt();
    if (year < 1 || day > daysInMonth(year, month))
        return std::nullopt;
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = m.capturedView(4).toInt();
    t.tm_min = m.capturedView(5).toInt();
    t.tm_sec = m.capturedView(6).toInt();
    t.tm_isdst = -1;
    struct tm local = t;
    local.tm_wday = -1;
    const time_t secs = std::mktime(&local);
    // -1 is also a real second; mktime leaves the weekday alone only when it fails.
    if (secs == time_t(-1) && local.tm_wday == -1)
        return std::nullopt;
    t.tm_wday = local.tm_wday;
    t.tm_yday = local.tm_yday;
    t.tm_isdst = local.tm_isdst;
    return ExifDate{t, double(secs)};
}

ThumbnailResult JpegThumbToIcon(const QByteArray &fspath)
{
    ThumbnailResult r;
    const Kw_Exif::ExifData exif = Kw_Exif::process_path(fspath);
    if (!exif.ok())
        return r;
    std::tie(r.dateText, r.dateValue) = dateTaken(exif);
    if (!exif.jpegThumbnail)
        return r;

    // Straight from memory: the bytes are already here, a scratch file
    // would only write and read them again.
    QByteArray bytes = *exif.jpegThumbnail;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(false);
    QImage thumb;
    if (!reader.read(&thumb) || thumb.isNull())
        return r;
    // A JPEG decodes opaque (RGB32 or grey), so the pasted rows stay opaque.
    thumb = turnUpright(std::move(thumb), orientationText(exif)).convertToFormat(QImage::Format_ARGB32);

    const int w = thumb.width();
    const int h = thumb.height();
    const int s = std::max(w, h);
    const int x0 = w > h ? 0 : (h - w) / 2;
    const int y0 = w > h ? (w - h) / 2 : 0;
    QImage square(s, s, QImage::Format_ARGB32);
    square.fill(qRgba(128, 128, 128, 255));
    for (int y = 0; y < h; ++y)
        std::memcpy(square.scanLine(y0 + y) + qsizetype(x0) * 4, thumb.constScanLine(y), size_t(w) * 4);
    r.thumbnail = ImageToIcon(square);
    return r;
}

std::optional<PictureData> ImageToPixmap(const QByteArray &fspath)
{
    QFile file;
    if (!openByBytes(file, fspath))
        return std::nullopt;

    // Only JPEG files supply a date and an orientation.
    QString dateText;
    qint64 orientation = 0;
    const QByteArray head = file.peek(3);
    if (head.size() == 3 && head[0] == '\xFF' && head[1] == '\xD8' && head[2] == '\xFF') {
        const Kw_Exif::ExifData exif = Kw_Exif::process_file(file);
        if (exif.ok()) {
            dateText = dateTaken(exif).first;
            orientation = orientationValue(exif);
        }
        if (!file.seek(0))
            return std::nullopt;
    }

    QImageReader reader(&file);
    // Turned below by the EXIF orientation; the decoder must not turn it too.
    reader.setAutoTransform(false);
    QImage im;
    if (!reader.read(&im) || im.isNull())
        return std::nullopt;
    // Opaque RGB32 already has the byte layout of ARGB32 with alpha 255, so
    // only other formats are converted.
    if (im.format() != QImage::Format_RGB32 && im.format() != QImage::Format_ARGB32)
        im = std::move(im).convertToFormat(im.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    im = turnUpright(std::move(im), orientation);

    PictureData d;
    d.pixels = im;
    d.pixmap = QPixmap::fromImage(std::move(im));
    d.description = dateText + u"  "_s + QString::number(d.pixels.width()) + u'x'
        + QString::number(d.pixels.height());
    return d;
}
