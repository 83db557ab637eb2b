/*
 * Builds the fixtures in memory, most of them with the writer's helpers and a few broken ones byte
 * by byte. all() puts the list together afresh on each call, and writeAll() stores each item of it
 * as a file. Fixture names become file names, so they must stay unique, or a later file would
 * overwrite an earlier one.
 */
#include "testutil/exiffixtures.h"
#include "testutil/exifwriter.h"

#include <QDir>
#include <QFile>

using namespace exifwriter;
using namespace Qt::StringLiterals;

namespace exiffixtures {

// The picture is encoded on the first call only, so the fixtures that embed it hold the same
// bytes.
QByteArray thumbnailJpeg()
{
    static const QByteArray jpeg = makeJpeg(16, 12, 50);
    return jpeg;
}

// The result holds no picture data: given an empty JPEG, withSegments() makes a bare SOI, DQT and
// EOI frame. Extra entries are appended without replacing any, so a tag already there appears
// twice.
static QByteArray cameraJpeg(bool le, QList<Entry> extraIfd0 = {}, QList<Entry> extraExif = {},
                             bool jfifFirst = false)
{
    CameraExif c;
    c.le = le;
    c.orientation = 6;
    c.thumbnail = thumbnailJpeg();
    c.extraIfd0 = extraIfd0;
    c.extraExif = extraExif;
    const QByteArray app1 = exifSegment(c.build());
    return withSegments(QByteArray(), jfifFirst ? jfifSegment() + app1 : app1);
}

static QByteArray tiffWithStrips(bool le)
{
    Tiff t(le);
    const QByteArray strip0(24, 'a'), strip1(24, 'b');
    const int s0 = t.addBlob(strip0), s1 = t.addBlob(strip1);
    const int ifd0 = t.addIfd({shorts(0x0100, {4}), shorts(0x0101, {4}), ascii(0x010F, "Scanner")});
    // Entry 5 (0x0111) holds two zeros at first, as its values depend on the layout and the layout
    // on its size. Two LONGs take 8 bytes before and after the swap below, so nothing moves: IFD0
    // lies at 8, IFD1 at 58, and the strips at 194 and 218.
    const int ifd1 = t.addIfd({
        shorts(0x0100, {4}), shorts(0x0101, {4}), shorts(0x0102, {8, 8, 8}), shorts(0x0103, {1}),
        shorts(0x0106, {2}), longs(0x0111, {0, 0}), shorts(0x0115, {3}), shorts(0x0116, {2}),
        longs(0x0117, {24, 24}),
    });
    t.chain(ifd0, ifd1);
    // The strip offsets are known only after the layout.
    t.ifds[ifd1].entries[5] = longs(0x0111, {t.blobOffset(s0), t.blobOffset(s1)});
    return t.build();
}

static QByteArray makerNoteJpeg(const QByteArray &make, const Entry &note)
{
    return cameraJpeg(true, {ascii(0x010F, make)}, {note});
}

QList<Fixture> all()
{
    QList<Fixture> f;
    f.append({u"camera-le"_s, cameraJpeg(true)});
    f.append({u"camera-be"_s, cameraJpeg(false)});
    f.append({u"camera-jfif-first"_s, cameraJpeg(true, {}, {}, true)});
    f.append({u"tiff-strips-le"_s, tiffWithStrips(true)});
    f.append({u"tiff-strips-be"_s, tiffWithStrips(false)});
    f.append({u"gps-interop"_s, [] {
        Tiff t(true);
        // All four IFDs are added empty first, since pointer() needs its target's index.
        const int ifd0 = t.addIfd(), exif = t.addIfd(), gps = t.addIfd(), intr = t.addIfd();
        t.ifds[ifd0].entries = {ascii(0x010F, "Maker"), pointer(0x8769, exif), pointer(0x8825, gps)};
        t.ifds[exif].entries = {ascii(0x9003, "2010:01:02 03:04:05"), pointer(0xA005, intr)};
        t.ifds[gps].entries = {bytes(0x0000, QByteArray("\x02\x02\x00\x00", 4), BYTE), ascii(0x0001, "N"),
                               rationals(0x0002, {52, 1, 31, 1, 1234, 100})};
        t.ifds[intr].entries = {ascii(0x0001, "R98"), bytes(0x0002, "0100")};
        return t.build();
    }()});
    f.append({u"nikon-type1"_s, makerNoteJpeg("NIKON", nikonType1Note({shorts(0x0003, {3}), shorts(0x0007, {2})}))});
    // This note has its own TIFF header, big-endian by default, inside a little-endian file, so
    // its byte order differs from that of its surroundings.
    f.append({u"nikon-type2"_s, makerNoteJpeg("NIKON CORPORATION", nikonType2Note({
        bytes(0x0001, "0210"), bytes(0x000D, QByteArray("\x06\x01\x06\x00", 4)),
        ascii(0x001D, "SN-0123456789"), shorts(0x0087, {1})}))});
    f.append({u"nikon-unlabelled"_s, makerNoteJpeg("NIKON", plainIfdNote({shorts(0x0087, {9}), shorts(0x0094, {-3}, SSHORT)}))});
    f.append({u"olympus"_s, makerNoteJpeg("OLYMPUS OPTICAL CO.,LTD", olympusNote({
        longs(0x0200, {0, 3, 1}), shorts(0x0201, {3}), bytes(0x0209, "OLYMPUS DIGITAL CAMERA"),
        bytes(0x0100, thumbnailJpeg())}))});
    f.append({u"casio"_s, makerNoteJpeg("CASIO COMPUTER CO.,LTD.", plainIfdNote({shorts(0x0001, {5}), longs(0x0006, {1234})}))});
    f.append({u"fujifilm"_s, makerNoteJpeg("FUJIFILM", fujifilmNote({bytes(0x0000, "0130"), shorts(0x1001, {3}), shorts(0x1031, {256})}))});
    f.append({u"canon"_s, makerNoteJpeg("Canon", plainIfdNote({
        ascii(0x0006, "IMG:PowerShot JPEG"), shorts(0x0001, {66, 1, 0, 3, 1, 0, 0, 4}),
        shorts(0x0004, {34, 0, 0, 0, 0, 0, 0, 2, 0, 5, 0, 0, 0, 0, 0, 65504})}))});
    // Broken structures.
    f.append({u"loop-chain"_s, [] {
        // IFD a lies at 8 and b at 26, and b's next offset is 8 again. build() still ends, as it
        // writes each IFD once without following the chain.
        Tiff t(false);
        const int a = t.addIfd({shorts(0x0112, {1})}), b = t.addIfd({shorts(0x0103, {6})});
        t.chain(a, b);
        t.chain(b, a);
        return t.build();
    }()});
    f.append({u"exif-points-back"_s, [] {
        Tiff t(true);
        const int a = t.addIfd({ascii(0x010F, "Loop")});
        t.ifds[a].entries.append(pointer(0x8769, a));
        t.ifds[a].entries.append(pointer(0x8825, a));
        return t.build();
    }()});
    f.append({u"huge-counts"_s, [] {
        Tiff t(true);
        // These counts and offsets overflow 32-bit arithmetic: 999 shorts take 1998 bytes, and
        // from 0xFFFFFFFE their end wraps round to 1996.
        t.addIfd({raw(0x010F, ASCII, 0xFFFFFFFF, 0), raw(0x927C, UNDEFINED, 0xFFFFFFFF, 8),
                  raw(0x0111, LONG, 0xFFFFFFFF, 0xFFFFFFF0), raw(0x0102, SHORT, 999, 0xFFFFFFFE)});
        return t.build();
    }()});
    f.append({u"entries-past-end"_s, QByteArray("II\x2A\x00\x08\x00\x00\x00\xFF\xFF", 10)});
    f.append({u"soi-only"_s, QByteArray("\xFF\xD8", 2)});
    f.append({u"jfif-chain-to-end"_s, QByteArray("\xFF\xD8", 2) + jfifSegment() + jfifSegment()});
    // A segment length counts its own two bytes, so 0 is below the smallest valid value, 2; the
    // last marker has no length at all.
    f.append({u"zero-length-segments"_s, QByteArray("\xFF\xD8\xFF\xE2\x00\x00\xFF\xE2\x00\x00\xFF\xE2", 12)});
    // Inputs the fuzzer found. A list of 17 shorts in IFD0: a value list
    // that outgrew its inline storage leaked when the entry was moved into
    // the mapping.
    f.append({u"fuzz-leak-long-short-list"_s, QByteArray::fromHex(
        "4d4d002a00000008000301000003000000010004000001010003000000110004"
        "0000010f000200000008000000320000003a5363616e6e657200000901000003"
        "00000001000400000101000300000001000400000102000300000003000000ac"
        "0103000300000001000100000106000300000000000300000001000600000101"
        "000300000001000400000102000300000003000000ac01030003000000010001"
        "00000106ffffffffffffff00626262626262626262")});
    return f;
}

// Stops at the first failure and leaves the files written so far in place. A short write counts as
// a failure.
bool writeAll(const QString &dir)
{
    if (!QDir().mkpath(dir))
        return false;
    for (const Fixture &fx : all()) {
        QFile out(dir + u'/' + fx.name + u".bin"_s);
        if (!out.open(QIODevice::WriteOnly) || out.write(fx.data) != fx.data.size())
            return false;
    }
    return true;
}

} // namespace exiffixtures
