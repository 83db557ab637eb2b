#pragma once
// Pictures made small and large: the icon of a photograph from the
// thumbnail its camera stored in the EXIF data (never decoding the picture
// itself, so a folder of photographs lists quickly), and the whole picture
// for the preview pane, turned upright.

#include "icons/Kw_IconFactory.h"

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>

#include <ctime>
#include <functional>
#include <memory>
#include <optional>

struct ThumbnailResult
{
    std::optional<IconData> thumbnail;  // none: the caller shows the plain file icon
    QString dateText;                   // "" when the date taken is unknown
    double dateValue = 0;               // seconds since the epoch, the date read as local time; 0 when unknown
    QRect placed;                       // where the turned thumbnail lies in the grey square
};

// Thumbnails are decoded straight at the size a row shows them and kept at
// that size: a few KiB each, so a folder of thousands of photographs costs
// little. One larger than MaxScaledSide either way is not used.
inline constexpr int ThumbnailIconSide = 40;  // a row's big icon, in device-independent pixels
inline constexpr int MaxScaledSide = 8192;

// The side in pixels of a thumbnail as kept: the row's icon side times the
// screen's pixel ratio, so a high-density screen gets sharp thumbnails.
int thumbnailSide();
// Set by the icon factory on the GUI thread; read on any thread.
void setThumbnailPixelRatio(qreal ratio);

// The same thumbnail as a picture only, safe to make on any thread (a
// pixmap may be made on the GUI thread alone). The image is made over
// `pixels` and keeps them alive itself; a null image means no thumbnail.
struct ThumbnailImage
{
    QImage image;
    std::shared_ptr<QByteArray> pixels;
    QString dateText;
    double dateValue = 0;
    QRect placed;  // where the turned thumbnail lies in the grey square
};
// side: the square's side; a thumbnail smaller than that keeps its size.
ThumbnailImage JpegThumbToImage(const QByteArray &fspath, int side = thumbnailSide());

// The EXIF thumbnail of the file named by the bytes fspath, turned upright
// by "Image Orientation", fitted into thumbnailSide() and squared on opaque
// grey, with the date taken.
// Never fails: anything unreadable gives no thumbnail and no date.
ThumbnailResult JpegThumbToIcon(const QByteArray &fspath);

struct PictureData
{
    // The decoded picture: 32 bits per pixel, blue, green, red, alpha in
    // memory. Opaque pictures keep the decoder's RGB32 buffer, whose bytes
    // are those of ARGB32 with alpha 255; the pixmap shares this buffer.
    QImage pixels;
    QPixmap pixmap;
    QString description;  // date text, two blanks, then WxH of the upright picture
};

// The whole picture of the file named by the bytes fspath, turned upright
// by the EXIF orientation of a JPEG; nothing when it does not decode.
std::optional<PictureData> ImageToPixmap(const QByteArray &fspath);

// The same without a pixmap, so that any thread may call it.
struct DecodedPicture
{
    QImage pixels;        // as PictureData::pixels, at most `bound` when one was given
    QSize size;           // the whole upright picture, whatever was kept of it
    QString description;  // as PictureData::description: the whole picture's size
};
// bound: the largest size worth keeping (a JPEG is then decoded at a
// reduced scale, which is also much faster); empty keeps every pixel.
// cancelled: asked between reads; once it says true the decode gives up
// and nothing is returned.
std::optional<DecodedPicture> decodePicture(const QByteArray &fspath, QSize bound = {},
                                            const std::function<bool()> &cancelled = {});

// A camera date "YYYY:MM:DD HH:MM:SS" as a calendar time (weekday and day
// of year filled in) and its seconds as local time; nothing when the text
// does not have that form, names no real day, or cannot be converted.
struct ExifDate
{
    struct tm calendar;
    double seconds;
};
std::optional<ExifDate> parseExifDate(const QString &text);
