// libFuzzer target: the EXIF reader over arbitrary bytes, with the options
// the file manager uses and with the strict, detail-less ones; a rebuilt
// TIFF thumbnail is read again, as it is a TIFF file of its own.
#include "icons/Kw_Exif.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

static void readAll(const QByteArray &bytes, bool details, bool strict, int depth)
{
    QBuffer buf;
    buf.setData(bytes);
    if (!buf.open(QIODevice::ReadOnly))
        return;
    const Kw_Exif::ExifData d = Kw_Exif::process_file(buf, QStringLiteral("UNDEF"), details, strict);
    qsizetype total = 0;
    for (const Kw_Exif::IFD_Tag &t : d.tags)
        total += t.diagnostic().size() + t.values.listText(3).size();
    (void)total;
    if (d.tiffThumbnail && depth == 0)
        readAll(*d.tiffThumbnail, details, strict, depth + 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    readAll(bytes, true, false, 0);
    readAll(bytes, false, true, 0);
    return 0;
}
