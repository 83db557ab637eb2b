// A small TIFF/EXIF writer for making test files: IFD chains, sub-IFDs,
// maker notes, thumbnails, JPEG wrappers, and deliberately broken fields.
// Header-only so that the benchmark can use it without the test library.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QList>

#include <algorithm>

#include <functional>
#include <optional>

namespace exifwriter {

enum Type : quint16 {
    BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, SBYTE = 6,
    UNDEFINED = 7, SSHORT = 8, SLONG = 9, SRATIONAL = 10,
};

inline int typeSize(int type)
{
    static const int sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8};
    return type >= 1 && type <= 10 ? sizes[type] : 1;
}

// The len-byte encoding of v in the given byte order.
inline QByteArray enc(quint64 v, int len, bool le)
{
    QByteArray s(len, '\0');
    for (int i = 0; i < len; ++i) {
        s[le ? i : len - 1 - i] = char(v & 0xFF);
        v >>= 8;
    }
    return s;
}

struct Entry
{
    quint16 tag = 0;
    quint16 type = 0;
    quint32 count = 0;
    QList<qint64> nums;       // numbers; numerator, denominator pairs for rationals
    QByteArray bytes;         // ASCII, BYTE, UNDEFINED payloads
    // A payload that depends on where it lands (maker notes whose offsets
    // count from the TIFF header): called with its offset and byte order;
    // must give the same size for every offset.
    std::function<QByteArray(quint32 at, bool le)> payloadAt;
    int ifdRef = -1;          // LONG pointer to another IFD of the file
    int blobRef = -1;         // LONG pointer to a blob of the file
    std::optional<quint32> valueField;  // written as is instead of the real offset

    QByteArray payload(quint32 at, bool le) const
    {
        if (payloadAt)
            return payloadAt(at, le);
        if (!bytes.isEmpty() || nums.isEmpty())
            return bytes;
        QByteArray out;
        const int size = (type == RATIONAL || type == SRATIONAL) ? 4 : typeSize(type);
        for (qint64 n : nums)
            out += enc(quint64(n), size, le);
        return out;
    }
};

inline Entry entry(quint16 tag, quint16 type, quint32 count)
{
    Entry e;
    e.tag = tag;
    e.type = type;
    e.count = count;
    return e;
}

inline Entry shorts(quint16 tag, QList<qint64> v, quint16 type = SHORT)
{
    Entry e = entry(tag, type, quint32(v.size()));
    e.nums = v;
    return e;
}
inline Entry longs(quint16 tag, QList<qint64> v, quint16 type = LONG)
{
    Entry e = entry(tag, type, quint32(v.size()));
    e.nums = v;
    return e;
}
// Rationals from numerator, denominator pairs.
inline Entry rationals(quint16 tag, QList<qint64> pairs, quint16 type = RATIONAL)
{
    Entry e = entry(tag, type, quint32(pairs.size() / 2));
    e.nums = pairs;
    return e;
}
// ASCII with its closing zero byte (pass withZero = false to leave it off).
inline Entry ascii(quint16 tag, const QByteArray &text, bool withZero = true)
{
    Entry e = entry(tag, ASCII, 0);
    e.bytes = text;
    if (withZero)
        e.bytes.append('\0');
    e.count = quint32(e.bytes.size());
    return e;
}
inline Entry bytes(quint16 tag, const QByteArray &b, quint16 type = UNDEFINED)
{
    Entry e = entry(tag, type, quint32(b.size()));
    e.bytes = b;
    return e;
}
// An entry with any type and count and a raw value field: for broken files.
inline Entry raw(quint16 tag, quint16 type, quint32 count, quint32 valueField)
{
    Entry e = entry(tag, type, count);
    e.valueField = valueField;
    return e;
}
inline Entry pointer(quint16 tag, int ifd)
{
    Entry e = entry(tag, LONG, 1);
    e.ifdRef = ifd;
    return e;
}
inline Entry blobPointer(quint16 tag, int blob)
{
    Entry e = entry(tag, LONG, 1);
    e.blobRef = blob;
    return e;
}

// Lays out one IFD at offset `at` (in the address space its offsets count
// from): count, entries, next offset, then the values that do not fit in
// their entries. refs resolves ifdRef/blobRef.
inline QByteArray layoutIfd(const QList<Entry> &entries, quint32 at, bool le, quint32 next,
                            const std::function<quint32(const Entry &)> &refs = {})
{
    QByteArray head = enc(quint64(entries.size()), 2, le);
    QByteArray data;
    const quint32 dataStart = at + 2 + 12 * quint32(entries.size()) + 4;
    for (const Entry &e : entries) {
        head += enc(e.tag, 2, le) + enc(e.type, 2, le) + enc(e.count, 4, le);
        QByteArray field;
        if (e.ifdRef >= 0 || e.blobRef >= 0) {
            field = enc(refs ? refs(e) : 0, 4, le);
        } else {
            const quint32 pos = dataStart + quint32(data.size());
            const QByteArray p = e.payload(pos, le);
            if (p.size() > 4) {
                field = enc(pos, 4, le);
                data += p;
                if (data.size() % 2)
                    data += '\0';
            } else {
                field = p + QByteArray(4 - p.size(), '\0');
            }
        }
        if (e.valueField)
            field = enc(*e.valueField, 4, le);
        head += field;
    }
    head += enc(next, 4, le);
    return head + data;
}

// A TIFF structure: IFDs (the first one is IFD0), their chain, blobs.
class Tiff
{
public:
    struct Ifd
    {
        QList<Entry> entries;
        int next = -1;                 // index of the next IFD of the chain
        std::optional<quint32> nextRaw;  // written as is
    };

    explicit Tiff(bool littleEndian = true) : le(littleEndian) {}

    bool le;
    QList<Ifd> ifds;
    QList<QByteArray> blobs;
    std::optional<quint32> firstIfdRaw;  // written as is into the header
    QByteArray tail;                     // appended after everything

    int addIfd(QList<Entry> entries = {})
    {
        Ifd d;
        d.entries = std::move(entries);
        ifds.append(std::move(d));
        return int(ifds.size() - 1);
    }
    int addBlob(const QByteArray &b)
    {
        blobs.append(b);
        return int(blobs.size() - 1);
    }
    // Links IFD a to IFD b in the chain.
    void chain(int a, int b) { ifds[a].next = b; }

    quint32 ifdOffset(int i) const { return layout().ifdPos.value(i); }
    quint32 blobOffset(int i) const { return layout().blobPos.value(i); }

    QByteArray build() const
    {
        const Layout l = layout();
        QByteArray out = le ? QByteArray("II\x2A\x00", 4) : QByteArray("MM\x00\x2A", 4);
        out += enc(firstIfdRaw ? *firstIfdRaw : (ifds.isEmpty() ? 0 : l.ifdPos[0]), 4, le);
        auto refs = [&](const Entry &e) {
            return e.ifdRef >= 0 ? l.ifdPos.value(e.ifdRef) : l.blobPos.value(e.blobRef);
        };
        for (int i = 0; i < ifds.size(); ++i) {
            const Ifd &d = ifds[i];
            const quint32 next = d.nextRaw ? *d.nextRaw : (d.next >= 0 ? l.ifdPos[d.next] : 0);
            out += layoutIfd(d.entries, quint32(out.size()), le, next, refs);
        }
        for (const QByteArray &b : blobs) {
            out += b;
            if (out.size() % 2)
                out += '\0';
        }
        return out + tail;
    }

private:
    struct Layout
    {
        QList<quint32> ifdPos;
        QList<quint32> blobPos;
    };
    Layout layout() const
    {
        Layout l;
        quint32 pos = 8;
        for (const Ifd &d : ifds) {
            l.ifdPos.append(pos);
            pos += quint32(layoutIfd(d.entries, pos, le, 0, [](const Entry &) { return 0u; }).size());
        }
        for (const QByteArray &b : blobs) {
            l.blobPos.append(pos);
            pos += quint32(b.size() + (b.size() % 2));
        }
        return l;
    }
};

// ---------------------------------------------------------------- maker notes
// Each gives the MakerNote entry (tag 0x927C, UNDEFINED) of a maker's layout.

// A note made of a label and an IFD right after it whose offsets count from
// the TIFF header, so its bytes depend on where it lands.
inline Entry labelledIfdNote(const QByteArray &label, QList<Entry> entries)
{
    Entry e = entry(0x927C, UNDEFINED, 0);
    e.payloadAt = [label, entries](quint32 at, bool le) -> QByteArray {
        return label + layoutIfd(entries, at + quint32(label.size()), le, 0);
    };
    e.count = quint32(e.payloadAt(0, true).size());
    return e;
}
// Nikon type 1: "Nikon\0\1\0", IFD at note + 8, offsets from the TIFF header.
inline Entry nikonType1Note(QList<Entry> entries)
{
    return labelledIfdNote(QByteArray("Nikon\0\x01\0", 8), std::move(entries));
}
// Nikon type 2 with label: "Nikon\0\2\x10\0\0", its own TIFF header at
// note + 10 and offsets from there. marker42 = false breaks the header.
inline Entry nikonType2Note(QList<Entry> entries, bool noteLe = false, bool marker42 = true)
{
    QByteArray note = QByteArray("Nikon\0\x02\x10\0\0", 10);
    QByteArray header = noteLe ? QByteArray("II\x2A\x00", 4) : QByteArray("MM\x00\x2A", 4);
    if (!marker42)
        header = noteLe ? QByteArray("II\x2B\x00", 4) : QByteArray("MM\x00\x2B", 4);
    note += header + enc(8, 4, noteLe) + layoutIfd(entries, 8, noteLe, 0);
    return bytes(0x927C, note);
}
// Nikon type 2 without label, Casio, Canon: the IFD at the note, offsets
// from the TIFF header.
inline Entry plainIfdNote(QList<Entry> entries)
{
    return labelledIfdNote(QByteArray(), std::move(entries));
}
// Olympus: "OLYMP\0\1\0", IFD at note + 8, offsets from the TIFF header.
inline Entry olympusNote(QList<Entry> entries)
{
    return labelledIfdNote(QByteArray("OLYMP\0\x01\0", 8), std::move(entries));
}
// Fujifilm: "FUJIFILM", little-endian offset 12, IFD at 12, offsets from the note.
inline Entry fujifilmNote(QList<Entry> entries)
{
    const QByteArray note = QByteArray("FUJIFILM") + enc(12, 4, true) + layoutIfd(entries, 12, true, 0);
    return bytes(0x927C, note);
}

// ---------------------------------------------------------------- JPEG

// A JPEG of w x h made by Qt (a gradient, so that it is not trivially small).
inline QByteArray makeJpeg(int w, int h, int quality = 75)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgb((x * 255) / std::max(1, w - 1), (y * 255) / std::max(1, h - 1), ((x + y) * 7) & 0xFF);
    }
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QImageWriter writer(&buf, "jpg");
    writer.setQuality(quality);
    writer.write(img);
    return out;
}

// One JPEG marker segment with its length.
inline QByteArray segment(quint8 marker, const QByteArray &payload)
{
    return QByteArray(1, char(0xFF)) + char(marker) + enc(quint64(payload.size() + 2), 2, false) + payload;
}
inline QByteArray exifSegment(const QByteArray &tiff)
{
    return segment(0xE1, QByteArray("Exif\0\0", 6) + tiff);
}

// Inserts segments right after the SOI marker of a JPEG (or makes a
// minimal JPEG-like file from SOI, the segments and a DQT when jpeg is empty).
inline QByteArray withSegments(const QByteArray &jpeg, const QByteArray &segments)
{
    if (jpeg.isEmpty())
        return QByteArray("\xFF\xD8", 2) + segments + segment(0xDB, QByteArray(65, '\0')) + QByteArray("\xFF\xD9", 2);
    return jpeg.left(2) + segments + jpeg.mid(2);
}

// A JFIF APP0 segment as encoders write it.
inline QByteArray jfifSegment()
{
    return segment(0xE0, QByteArray("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
}

// The usual camera layout: IFD0 (with Make, Model, Orientation, date and
// EXIF pointer), the EXIF sub-IFD (with DateTimeOriginal) and IFD1
// describing a JPEG thumbnail.
struct CameraExif
{
    bool le = true;
    int orientation = 1;
    QByteArray make = "TestMaker";
    QByteArray model = "TM-1";
    QByteArray dateTimeOriginal = "2009:07:14 10:00:00";
    QByteArray thumbnail;             // JPEG bytes; empty: no IFD1
    QList<Entry> extraIfd0;
    QList<Entry> extraExif;

    Tiff tiff() const
    {
        Tiff t(le);
        const int ifd0 = t.addIfd();
        const int exif = t.addIfd();
        t.ifds[ifd0].entries = {
            ascii(0x010F, make), ascii(0x0110, model), shorts(0x0112, {orientation}),
            rationals(0x011A, {72, 1}), rationals(0x011B, {72, 1}), shorts(0x0128, {2}),
            ascii(0x0132, "2009:07:14 10:00:05"), shorts(0x0213, {1}), pointer(0x8769, exif),
        };
        t.ifds[ifd0].entries += extraIfd0;
        t.ifds[exif].entries = {
            rationals(0x829A, {1, 125}), rationals(0x829D, {28, 10}), shorts(0x8827, {200}),
            bytes(0x9000, "0220"), ascii(0x9003, dateTimeOriginal), ascii(0x9004, dateTimeOriginal),
            bytes(0x9101, QByteArray("\x01\x02\x03\x00", 4)), shorts(0x9209, {16}),
            rationals(0x920A, {50, 1}), bytes(0xA000, "0100"), shorts(0xA001, {1}),
            longs(0xA002, {1600}), longs(0xA003, {1200}),
        };
        t.ifds[exif].entries += extraExif;
        if (!thumbnail.isEmpty()) {
            const int blob = t.addBlob(thumbnail);
            const int ifd1 = t.addIfd({
                shorts(0x0103, {6}), rationals(0x011A, {72, 1}), rationals(0x011B, {72, 1}),
                shorts(0x0128, {2}), blobPointer(0x0201, blob), longs(0x0202, {thumbnail.size()}),
            });
            t.chain(ifd0, ifd1);
        }
        return t;
    }
    QByteArray build() const { return tiff().build(); }
};

} // namespace exifwriter
