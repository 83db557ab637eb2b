#pragma once
// Pictures made small and large: the icon of a photograph from the
// thumbnail its camera stored in the EXIF data (never decoding the picture
// itself, so a folder of photographs lists quickly), and the whole picture
// for the preview pane, turned upright.

#include "icons/Kw_IconFactory.h"

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <ctime>
#include <optional>

struct ThumbnailResult
{
    std::optional<IconData> thumbnail;  // none: the caller shows the plain file icon
    QString dateText;                   // "" when the date taken is unknown
    double dateValue = 0;               // seconds since the epoch, the date read as local time; 0 when unknown
};

// The EXIF thumbnail of the file named by the bytes fspath, turned upright
// by "Image Orientation" and squared on opaque grey, with the date taken.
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

// A camera date "YYYY:MM:DD HH:MM:SS" as a calendar time (weekday and day
// of year filled in) and its seconds as local time; nothing when the text
// does not have that form, names no real day, or cannot be converted.
struct ExifDate
{
    struct tm calendar;
    double seconds;
};
std::optional<ExifDate> parseExifDate(const QString &text);
