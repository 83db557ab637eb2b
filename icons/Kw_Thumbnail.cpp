#include "icons/Kw_Thumbnail.h"

#include "icons/Kw_Exif.h"
#include "util/readfile.h"
#include "util/perthread.h"
#include "util/utils.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QRegularExpression>
#include <QTransform>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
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
int orientationText(const Kw_Exif::ExifData &exif)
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

// Opens a plain file by its exact name bytes. Anything else is refused: a
// FIFO named like a picture would block the open until a writer came, a
// device would be read without end.
bool openByBytes(QFile &f, const QByteArray &fspath)
{
#ifdef Q_OS_UNIX
    const int fd = openRegularFile(fspath);
    if (fd < 0)
        return false;
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
#else
    f.setFileName(fsPathToText(fspath));
    return f.open(QIODevice::ReadOnly);
#endif
}

// Reads through to a file until the caller no longer wants the picture: a
// failed read makes the decoder finish early.
class CancellableDevice : public QIODevice
{
public:
    CancellableDevice(QIODevice *source, const std::function<bool()> &cancelled)
        : source_(source), cancelled_(cancelled)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return source_->size(); }
    bool seek(qint64 pos) override { return source_->seek(pos) && QIODevice::seek(pos); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (cancelled_ && cancelled_())
            return -1;
        return source_->read(data, maxSize);
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice *source_;
    const std::function<bool()> &cancelled_;
};

} // namespace

namespace {
std::atomic<int> g_thumbnailSide{ThumbnailIconSide};
}

int thumbnailSide()
{
    return g_thumbnailSide.load(std::memory_order_relaxed);
}

void setThumbnailPixelRatio(qreal ratio)
{
    g_thumbnailSide = int(std::ceil(ThumbnailIconSide * std::clamp<qreal>(ratio, 1, 8)));
}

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

ThumbnailImage JpegThumbToImage(const QByteArray &fspath, int side)
{
    ThumbnailImage r;
    const Kw_Exif::ExifData exif = Kw_Exif::process_path(fspath);
    if (!exif.ok())
        return r;
    std::tie(r.dateText, r.dateValue) = dateTaken(exif);
    if (!exif.jpegThumbnail)
        return r;

    // Straight from memory: the bytes are already here, a scratch file
    // would only write and read them again. The decoded picture goes into a
    // scratch image of this thread: thumbnails of one camera share a size,
    // so the decoder refills the same memory instead of fresh pages.
    QByteArray bytes = *exif.jpegThumbnail;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(false);
    // Decoded at the size the row shows, which the JPEG decoder does at a
    // fraction of the work of the whole thumbnail (or of a whole photograph
    // that a second directory points at); one too large even for that is
    // not used.
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty() || stored.width() > MaxScaledSide || stored.height() > MaxScaledSide)
        return r;
    side = std::max(side, 1);
    if (stored.width() > side || stored.height() > side)
        reader.setScaledSize(stored.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    static PerThread<QImage> perThread;
    QImage &scratch = perThread.get();
    if (!reader.read(&scratch) || scratch.isNull())
        return r;
    // A JPEG decodes to RGB32 (or grey): opaque, and already in the byte
    // order of the icon's pixels.
    const QImage thumb = scratch.format() == QImage::Format_RGB32
        ? scratch
        : scratch.convertToFormat(QImage::Format_RGB32);

    const int orientation = orientationText(exif);
    const bool quarter = orientation == 6 || orientation == 8;
    const int w = quarter ? thumb.height() : thumb.width();  // of the turned thumbnail
    const int h = quarter ? thumb.width() : thumb.height();
    const int s = std::max(w, h);
    const int x0 = w > h ? 0 : (h - w) / 2;
    const int y0 = w > h ? (w - h) / 2 : 0;
    // The square is made straight in the icon's pixel bytes (what ImageToIcon
    // would give for it): opaque grey, the thumbnail turned while its pixels
    // are copied in, so no turned copy is made first.
    auto pixels = std::make_shared<QByteArray>(qsizetype(s) * s * 4, Qt::Uninitialized);
    auto *px = reinterpret_cast<quint32 *>(pixels->data());
    const quint32 grey = 0xFF808080;
    std::fill(px, px + qsizetype(y0) * s, grey);
    std::fill(px + qsizetype(y0 + h) * s, px + qsizetype(s) * s, grey);
    const int sw = thumb.width(), sh = thumb.height();
    const auto *src = reinterpret_cast<const quint32 *>(thumb.constBits());
    const qsizetype stride = thumb.bytesPerLine() / 4;
    for (int y = 0; y < h; ++y) {
        quint32 *row = px + qsizetype(y0 + y) * s;
        std::fill(row, row + x0, grey);
        std::fill(row + x0 + w, row + s, grey);
        quint32 *out = row + x0;
        switch (orientation) {
        case 6:  // a quarter turn clockwise: row y is source column y, read bottom up
            for (int x = 0; x < w; ++x)
                out[x] = src[qsizetype(sh - 1 - x) * stride + y];
            break;
        case 8:  // counter-clockwise: row y is source column sw-1-y, read top down
            for (int x = 0; x < w; ++x)
                out[x] = src[qsizetype(x) * stride + (sw - 1 - y)];
            break;
        case 3: {  // half turn: rows and pixels in reverse
            const quint32 *in = src + qsizetype(sh - 1 - y) * stride;
            for (int x = 0; x < w; ++x)
                out[x] = in[sw - 1 - x];
            break;
        }
        default:
            std::memcpy(out, src + qsizetype(y) * stride, size_t(w) * 4);
            break;
        }
    }
    // Every pixel is opaque, so the image over the bytes is declared RGB32
    // (the same bytes as ARGB32 with alpha 255): the pixmap then shares the
    // bytes instead of converting them. The image holds a reference of its
    // own, so the bytes outlive any copy of the icon.
    r.image = QImage(reinterpret_cast<uchar *>(pixels->data()), s, s, qsizetype(s) * 4, QImage::Format_RGB32,
                     [](void *info) { delete static_cast<std::shared_ptr<QByteArray> *>(info); },
                     new std::shared_ptr<QByteArray>(pixels));
    r.pixels = std::move(pixels);
    r.placed = QRect(x0, y0, w, h);
    return r;
}

ThumbnailResult JpegThumbToIcon(const QByteArray &fspath)
{
    ThumbnailImage t = JpegThumbToImage(fspath);
    ThumbnailResult r;
    r.dateText = std::move(t.dateText);
    r.dateValue = t.dateValue;
    r.placed = t.placed;
    if (!t.image.isNull())
        r.thumbnail = IconData{std::move(t.pixels), QIcon(QPixmap::fromImage(t.image))};
    return r;
}

std::optional<DecodedPicture> decodePicture(const QByteArray &fspath, QSize bound,
                                            const std::function<bool()> &cancelled)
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
    const bool quarter = orientation == 6 || orientation == 8;

    CancellableDevice device(&file, cancelled);
    QImageReader reader(&device);
    // Turned below by the EXIF orientation; the decoder must not turn it too.
    reader.setAutoTransform(false);
    QSize whole;  // upright
    if (bound.isValid()) {
        const QSize stored = reader.size();
        if (stored.isValid()) {
            whole = quarter ? stored.transposed() : stored;
            if (whole.width() > bound.width() || whole.height() > bound.height()) {
                const QSize kept = whole.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
                reader.setScaledSize(quarter ? kept.transposed() : kept);
            }
        }
    }
    QImage im;
    const bool read = reader.read(&im);
    if ((cancelled && cancelled()) || !read || im.isNull())
        return std::nullopt;
    // Opaque RGB32 already has the byte layout of ARGB32 with alpha 255, so
    // only other formats are converted.
    if (im.format() != QImage::Format_RGB32 && im.format() != QImage::Format_ARGB32)
        im = std::move(im).convertToFormat(im.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    im = turnUpright(std::move(im), orientation);
    if (!whole.isValid()) {
        // The size was not known before decoding: reduce afterwards.
        whole = im.size();
        if (bound.isValid() && (whole.width() > bound.width() || whole.height() > bound.height()))
            im = im.scaled(whole.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio,
                           Qt::SmoothTransformation);
    }

    DecodedPicture d;
    d.pixels = std::move(im);
    d.size = whole;
    d.description = dateText + u"  "_s + QString::number(whole.width()) + u'x' + QString::number(whole.height());
    return d;
}

std::optional<PictureData> ImageToPixmap(const QByteArray &fspath)
{
    std::optional<DecodedPicture> p = decodePicture(fspath);
    if (!p)
        return std::nullopt;
    PictureData d;
    d.pixels = p->pixels;
    d.pixmap = QPixmap::fromImage(std::move(p->pixels));
    d.description = std::move(p->description);
    return d;
}
