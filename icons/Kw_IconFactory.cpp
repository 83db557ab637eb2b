/*
 * Turns a file path into the icon shown for it. The constructor loads the letter sheet, computes
 * 25 colour pairs and draws the folder icon and the plain file icon once; it throws DataFileError
 * when the sheet is missing or unreadable. getFileIcon then tries the system's icon where that is
 * enabled, and otherwise composes gradient and letter, keeping the result in `icons` under the
 * extension. On Windows the system route goes from extension to registry to icon file, and through
 * a temporary bitmap back into an IconData. A failure on that route returns no value, so the
 * caller moves on to its next choice.
 */
#include "icons/Kw_IconFactory.h"

#include "icons/Kw_Thumbnail.h"

#include "settings/Kw_Config.h"
#include "util/datafiles.h"
#include "util/platform.h"
#include "util/utils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>

#include <cmath>
#include <stdexcept>

using namespace Qt::StringLiterals;

IconData ImageToIcon(const QImage &im)
{
    const QImage rgba = im.convertToFormat(QImage::Format_ARGB32);
    // ARGB32 takes four bytes a pixel, so the rows can be packed at w * 4 with no padding; the
    // size, the row offsets and the stride given to the image below must agree on that.
    const int w = rgba.width();
    const int h = rgba.height();
    auto pixels = std::make_shared<QByteArray>(qsizetype(w) * h * 4, Qt::Uninitialized);
    for (int y = 0; y < h; ++y)
        std::memcpy(pixels->data() + qsizetype(y) * w * 4, rgba.constScanLine(y), size_t(w) * 4);
    // The image is made over the bytes without copying them; the pair keeps
    // the bytes alive for as long as the icon is held.
    const QImage over(reinterpret_cast<const uchar *>(pixels->constData()), w, h, w * 4, QImage::Format_ARGB32);
    return {pixels, QIcon(QPixmap::fromImage(over))};
}

namespace {

// Takes h, s and v in 0 to 1. The `% 6` folds h = 1 back onto sector 0, so both ends of the hue
// range are the same red: with s = 0.95 and v = 0.8 each gives 204, 10, 10. Fractions are cut off,
// not rounded.
Rgb hsvToRgb255(double h, double s, double v)
{
    const int sector = int(std::trunc(6 * h)) % 6;
    const double f = 6 * h - std::trunc(6 * h);
    const double p = v * (1 - s);
    const double q = v * (1 - s * f);
    const double t = v * (1 - s * (1 - f));
    double r = 0, g = 0, b = 0;
    switch (sector) {
    case 0: r = v; g = t; b = p; break;
    case 1: r = q; g = v; b = p; break;
    case 2: r = p; g = v; b = t; break;
    case 3: r = p; g = q; b = v; break;
    case 4: r = t; g = p; b = v; break;
    default: r = v; g = p; b = q; break;
    }
    return {int(r * 255), int(g * 255), int(b * 255)};
}

} // namespace

IconFactory::IconFactory(const Kw_Config::Config *config)
    : config_(config)
{
    // Thumbnails are kept at the pixels their rows show on this screen.
    setThumbnailPixelRatio(qGuiApp ? qGuiApp->devicePixelRatio() : 1.0);
    const QString relative = u"src/icons/Letters.png"_s;
    const QString sheet = dataFilePath(relative);
    if (!QFileInfo::exists(sheet))
        throw DataFileError(dataFileMissing(u"letter sheet"_s, relative).toStdString());
    if (!allLettersIm.load(sheet))
        throw DataFileError(u"cannot read the letter sheet %1"_s.arg(QFileInfo(sheet).absoluteFilePath()).toStdString());
    allLettersIm = allLettersIm.convertToFormat(QImage::Format_ARGB32);

    // The hue goes round the circle in 24 steps, and the second colour lies 0.05 further on,
    // wrapped past 1: for i = 24 the hues are 1 and 0.05. This must run before the plain file icon
    // is drawn, which uses pair 24.
    for (int i = 0; i < 25; ++i) {
        double h = i / 24.0;
        const Rgb first = hsvToRgb255(h, 0.95, 0.8);
        h += 0.05;
        if (h > 1)
            h -= 1;
        const Rgb second = hsvToRgb255(h, 1.0, 0.5);
        bgimcols[size_t(i)] = {first, second};
    }

    IconData folder = ImageToIcon(drawRectangle(size, {255, 241, 19}, {255, 204, 1}));
    folderImageData = folder.pixels;
    folderIcon = folder.icon;
    IconData file = ImageToIcon(drawRectangle(size, bgimcols[24].first, bgimcols[24].second));
    fileImageData = file.pixels;
    fileIcon = file.icon;
    bgimnum = 24;

    if (platform().isWindows()) {
        tempDirectory = platform().env(u"TEMP"_s);
        const QSize ico = platform().systemIconSize();
        ico_x = ico.width();
        ico_y = ico.height();
    }
}

// Interpolates one channel, c being 0 for red, 1 for green and otherwise blue. The step is
// truncated towards zero, so falling channels work too: from 241 to 204 at i = 32 of 64 the step
// is -18.5, cut to -18, giving 223.
int IconFactory::channel(int i, int c, int sz, Rgb startFill, Rgb stopFill) const
{
    const int a = c == 0 ? startFill.r : c == 1 ? startFill.g : startFill.b;
    const int b = c == 0 ? stopFill.r : c == 1 ? stopFill.g : stopFill.b;
    return a + int(std::trunc((double(i) / double(sz)) * double(b - a)));
}

Rgb IconFactory::color(int i, int sz, Rgb startFill, Rgb stopFill) const
{
    return {channel(i, 0, sz, startFill, stopFill), channel(i, 1, sz, startFill, stopFill),
            channel(i, 2, sz, startFill, stopFill)};
}

// Paints a vertical gradient, one opaque colour per row. The new image starts uninitialised, so
// every pixel has to be written here.
QImage IconFactory::drawRectangle(QSize sz, Rgb startFill, Rgb stopFill) const
{
    QImage im(sz, QImage::Format_ARGB32);
    for (int y = 0; y < sz.height(); ++y) {
        const Rgb c = color(y, sz.width(), startFill, stopFill);
        const QRgb px = qRgba(c.r, c.g, c.b, 255);
        auto *line = reinterpret_cast<QRgb *>(im.scanLine(y));
        std::fill(line, line + sz.width(), px);
    }
    return im;
}

// The last four hex digits of the hash give 0 to 65535. Scaling by just under 24 keeps the result
// in 0 to 23, so pair 24 stays reserved for files without an extension. For example, digits 8000
// are 32768, giving 11.99995 and so index 11.
int IconFactory::pairIndex(const QByteArray &ext)
{
    const QByteArray hex = QCryptographicHash::hash(ext, QCryptographicHash::Md5).toHex();
    const int v = hex.mid(28, 4).toInt(nullptr, 16);
    return int(std::trunc(double(v) / 65536.0 * (24 - 0.0001)));
}

// The sheet has two columns, a to n and o onwards, with rows 92.6 pixels apart; x and y are the
// centre of the letter. For 'c', row 2 gives y = 336 and a box starting at 170, 294. A digit gives
// a negative row and a box above the sheet, so its icon shows the gradient alone.
QRect IconFactory::letterBox(QChar first)
{
    int x = 0;
    double firstY = 0;
    int row = 0;
    if (first.unicode() <= u'n') {
        x = 212;
        firstY = 151;
        row = int(first.unicode()) - int(u'a');
    } else {
        x = 532;
        firstY = 226;
        row = int(first.unicode()) - int(u'o');
    }
    const int y = int(std::trunc(row * 92.6 + firstY));
    return QRect(x - 42, y - 42, 84, 84);
}

QIcon IconFactory::getFileIcon(const QByteArray &path)
{
    const QString ext = fsPathExt(path);
    // The option is read on each call, so switching it takes effect at the next one. System icons
    // are not put into `icons`; they are extracted again every time.
    if (platform().isWindows() && config_ && config_->showIcons.load() != 0) {
        if (auto sys = WindowsIconFromFilename(QString::fromUtf8(path), 0))
            return sys->icon;
        // Reached only when the file itself yielded no icon; now its type is looked up.
        const auto [file, index] = WindowsGetIconFilenameFromExt(ext);
        if (auto sys = WindowsIconFromFilename(file, index))
            return sys->icon;
    }
    if (ext.isEmpty())
        return fileIcon;
    if (auto it = icons.constFind(ext); it != icons.constEnd())
        return it->icon;

    // The letter box, with anything outside the sheet transparent.
    const QRect box = letterBox(ext.at(0));
    QImage letter(84, 84, QImage::Format_ARGB32);
    letter.fill(Qt::transparent);
    {
        QPainter p(&letter);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QPoint(0, 0), allLettersIm, box);
    }
    // Integer arithmetic: 48 pixels, which leaves a margin of 8 on each side.
    const int letterSize = 76 * 64 / 100;
    const QImage scaled = letter.scaled(letterSize, letterSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);

    const auto &pair = bgimcols[size_t(pairIndex(ext.toUtf8()))];
    QImage im = drawRectangle(size, pair.first, pair.second);
    {
        QPainter p(&im);
        const int off = (64 - letterSize) / 2;
        p.drawImage(QPoint(off, off), scaled);
    }
    IconData data = ImageToIcon(im);
    icons.insert(ext, data);
    return data.icon;
}

std::optional<IconData> IconFactory::WindowsIconFromFilename(const QString &path, int index)
{
    // One fixed file, overwritten by every call; only the main thread calls.
    const QString bmp = tempDirectory + u"/kwIcontemp.bmp"_s;
    if (!platform().extractIconToBmp(path, index, QSize(ico_x, ico_y), bmp))
        return std::nullopt;
    // The bitmap is read into memory and its pixels copied before returning, so the next call may
    // overwrite the file without changing this icon.
    QImage im;
    if (!im.load(bmp, "BMP"))
        return std::nullopt;
    return ImageToIcon(im);
}

// Class name -> DefaultIcon value -> (icon file, index), in one registry
// view; no value when any step fails there.
static std::optional<std::pair<QString, int>> iconFileInView(const QString &key, Platform::RegistryView view,
                                                             const std::pair<QString, int> &fallback,
                                                             const QString &systemRoot)
{
    const Platform &p = platform();
    std::optional<QString> cls = p.classesRootDefault(key, view);
    if (!cls)
        return std::nullopt;
    // A class may point to its current version; a non-empty CurVer replaces the class whose
    // DefaultIcon is read.
    if (const auto curVer = p.classesRootDefault(*cls + u"\\CurVer"_s, view); curVer && !curVer->isEmpty())
        cls = *curVer;
    const std::optional<QString> value = p.classesRootDefault(*cls + u"\\DefaultIcon"_s, view);
    if (!value)
        return std::nullopt;
    // The value is a file with an optional index after a comma: "a.dll,-3" gives index -3, while
    // "a.ico" gives 0. An index that isn't a number rejects the value.
    const QStringList parts = value->split(u',');
    const QString &file = parts.at(0);
    int index = 0;
    if (parts.size() >= 2) {
        bool ok = false;
        index = parts.at(1).trimmed().toInt(&ok, 10);
        if (!ok)
            return std::nullopt;
    }
    // The prefix is 12 characters long, so the backslash after it stays in the path.
    if (file.startsWith(u"%SystemRoot%"_s))
        return std::pair{systemRoot + file.mid(12), index};
    if (file == u"%1"_s || file == u"\"%1\""_s)
        return fallback; // the file is its own icon; that was tried first
    // Guards the look at the second character below, where a colon marks a path with a drive
    // letter; other names are taken from system32.
    if (file.size() < 2)
        return std::nullopt;
    if (file.at(1) != u':')
        return std::pair{systemRoot + u"\\system32\\"_s + file, index};
    return std::pair{file, index};
}

std::pair<QString, int> IconFactory::WindowsGetIconFilenameFromExt(const QString &ext) const
{
    const QString systemRoot = platform().env(u"SYSTEMROOT"_s);
    const std::pair<QString, int> fallback{systemRoot + u"\\system32\\imageres.dll"_s, -2};
    if (ext.isEmpty())
        return fallback;
    const QString key = u'.' + ext;
    // The 64-bit view wins. The 32-bit one is consulted only when the first gives no value; a "%1"
    // entry counts as a value and ends the search with the fallback.
    for (const auto view : {Platform::RegistryView::View64, Platform::RegistryView::View32}) {
        if (auto found = iconFileInView(key, view, fallback, systemRoot))
            return *found;
    }
    return fallback;
}
