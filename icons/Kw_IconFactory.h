#pragma once
// Makes the icon beside each row: one folder icon, and for files a 64x64
// gradient with the first letter of the extension, coloured by the MD5 of
// the extension so one extension always looks the same. On Windows, while
// showIcons is on, the system's own icons are used instead.

// dataFilePath, for the users of this header that look up data files.
#include "util/datafiles.h"

#include <QByteArray>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <utility>

struct Rgb
{
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb &) const = default;
};

// Pixel bytes (blue, green, red, alpha per pixel) held with the icon made
// over them: the image shares the bytes, so they live as long as the pair.
struct IconData
{
    std::shared_ptr<QByteArray> pixels;
    QIcon icon;
};

IconData ImageToIcon(const QImage &im);

namespace Kw_Config {
class Config;
}

class IconFactory
{
public:
    // `config`: where the showIcons option is read (Windows); none keeps it
    // off.
    explicit IconFactory(const Kw_Config::Config *config = nullptr);

    QIcon getFolderIcon() const { return folderIcon; }
    QIcon getFileIcon(const QByteArray &path);

    QImage drawRectangle(QSize size, Rgb startFill, Rgb stopFill) const;
    Rgb color(int i, int size, Rgb startFill, Rgb stopFill) const;
    int channel(int i, int c, int size, Rgb startFill, Rgb stopFill) const;

    // Index of the colour pair of an extension's letter icon.
    static int pairIndex(const QByteArray &ext);
    // Box of an extension's letter on the letter sheet.
    static QRect letterBox(QChar first);

    // Windows system-icon route (through the platform interface).
    std::optional<IconData> WindowsIconFromFilename(const QString &path, int index = 0);
    std::pair<QString, int> WindowsGetIconFilenameFromExt(const QString &ext) const;

    QSize size{64, 64};
    QImage allLettersIm;
    std::array<std::pair<Rgb, Rgb>, 25> bgimcols;
    int bgimnum = 25;
    std::shared_ptr<QByteArray> folderImageData;
    QIcon folderIcon;
    std::shared_ptr<QByteArray> fileImageData;
    QIcon fileIcon;
    QHash<QString, IconData> icons;
    // Windows only: the temporary folder and the system's icon size.
    QString tempDirectory;
    int ico_x = 32;
    int ico_y = 32;

private:
    const Kw_Config::Config *config_ = nullptr;
};
