// The EXIF reader on files made by the test writer: layouts, printables,
// maker notes, thumbnails, and broken or hostile structures.
#include "icons/Kw_Exif.h"
#include "testutil/exiffixtures.h"
#include "testutil/exifwriter.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace Kw_Exif;
using namespace exifwriter;
using namespace Qt::StringLiterals;

// Qt Test carries column values as QVariant, which needs the type declared, and the macro has to
// stand outside any namespace. The columns name the type in full, as exifwriter::Entry.
Q_DECLARE_METATYPE(exifwriter::Entry)

namespace {

// Wraps the bytes in a read-only buffer and runs the reader over them, so a test needs no file on
// disk. The default stop name matches no tag in these tests, which lets a plain call walk
// everything. Tests that pass it explicitly do so to reach the flags behind it.
ExifData parse(const QByteArray &data, const QString &stop = u"UNDEF"_s, bool details = true,
               bool strict = false)
{
    QBuffer buf;
    buf.setData(data);
    buf.open(QIODevice::ReadOnly);
    return process_file(buf, stop, details, strict);
}

// A JPEG as cameras write it: SOI, then the EXIF segment.
QByteArray cameraJpeg(const CameraExif &c)
{
    return withSegments(QByteArray(), exifSegment(c.build()));
}

// A device that records every read, to show that the reader reads little
// and never past the end.
class CountingBuffer : public QBuffer
{
public:
    qint64 bytesRead = 0;
    qint64 furthest = 0;
    int reads = 0;

protected:
    // Counts what QBuffer really delivered but notes how far the caller asked. QBuffer cuts a read
    // at its end, so with n in place of len a request past the end would go unnoticed. pos() is
    // still the start of the read here, as QIODevice moves it after this returns.
    qint64 readData(char *data, qint64 len) override
    {
        const qint64 n = QBuffer::readData(data, len);
        ++reads;
        // A failed read returns -1, which must not lower the sum.
        bytesRead += std::max<qint64>(0, n);
        furthest = std::max(furthest, pos() + len);
        return n;
    }
};

// Marks a row whose key must be missing. An empty string can't do that job, because it is a real
// expected value, as in the "ascii empty" row.
const QString kAbsent = u"<absent>"_s;

// The byte order of a labelled Nikon note's own header.
bool noteLe(const Entry &note)
{
    // The label takes 6 bytes and the version field after it 4, so the byte order mark of the
    // note's own header sits at offsets 10 and 11.
    return note.bytes.mid(10, 2) == "II";
}

} // namespace

// Most tests build a file in memory with the writer, run parse() on it and compare keys and
// printable texts, so the expected values follow from the entries a test put in. A function ending
// in _data fills the table for its namesake. processPathTakesNameBytes, fixturesParse and
// commandLine also use a temporary folder on disk.
class TestExif : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ratioText_data();
    void ratioText();
    void numberHelpers();
    void decoders_data();
    void decoders();
    void tableSizes_data();
    void tableSizes();

    void printables_data();
    void printables();
    void jpegLayouts_data();
    void jpegLayouts();
    void littleAndBigEndianAgree();
    void stopTag();
    void detailsOff();
    void strictMode();
    void diagnosticForm();

    void makerNotes_data();
    void makerNotes();
    void nikonMissingMarker();
    void nikonRelativeOffsetsAfterJfif();
    void canonArrays();

    void jpegThumbnail();
    void tiffThumbnail_data();
    void tiffThumbnail();

    void hostile_data();
    void hostile();
    void everyPrefixEndsCleanly();
    void sharedBudgetStopsRepeatedCopies();
    void readsLittleAndNeverPastTheEnd();
    void processPathTakesNameBytes();
    void fixturesParse();
    void commandLine();
};

// ------------------------------------------------------------------ basics

void TestExif::ratioText_data()
{
    QTest::addColumn<qint64>("num");
    QTest::addColumn<qint64>("den");
    QTest::addColumn<QString>("text");
    QTest::newRow("10/20 reduces") << qint64(10) << qint64(20) << u"1/2"_s;
    QTest::newRow("4/1 is whole") << qint64(4) << qint64(1) << u"4"_s;
    QTest::newRow("8/2 reduces to whole") << qint64(8) << qint64(2) << u"4"_s;
    // gcd(5, 0) is 5, and dividing both parts by it gives 1/0. The zero denominator stays visible
    // instead of turning into a whole number.
    QTest::newRow("5/0 keeps zero den") << qint64(5) << qint64(0) << u"1/0"_s;
    // gcd(0, 0) is 0. Only a divisor above 1 is applied, so nothing is divided by zero and the
    // text keeps both parts.
    QTest::newRow("0/0") << qint64(0) << qint64(0) << u"0/0"_s;
    // gcd(0, 5) is 5, which makes 0/1, and a denominator of 1 is left out of the text.
    QTest::newRow("0/5") << qint64(0) << qint64(5) << u"0"_s;
    QTest::newRow("negative num") << qint64(-10) << qint64(20) << u"-1/2"_s;
    // gcd takes the divisor's sign: gcd(10, -20) = -10 is not above 1.
    QTest::newRow("negative den not reduced") << qint64(10) << qint64(-20) << u"10/-20"_s;
    QTest::newRow("1/3") << qint64(1) << qint64(3) << u"1/3"_s;
}

void TestExif::ratioText()
{
    QFETCH(qint64, num);
    QFETCH(qint64, den);
    QFETCH(QString, text);
    Ratio r{num, den};
    // The text must already be in lowest terms before reduce() is called and must not change after
    // it, so callers may print a Ratio in either state.
    QCOMPARE(r.toString(), text);
    r.reduce();
    QCOMPARE(r.toString(), text);
}

void TestExif::numberHelpers()
{
    QCOMPARE(gcd(12, 18), qint64(6));
    // A zero second argument ends the algorithm and gives back the first, which is what makes 5/0
    // reduce to 1/0.
    QCOMPARE(gcd(7, 0), qint64(7));
    QCOMPARE(gcd(-10, 20), qint64(10));
    // The same two bytes in both orders: the first byte is the low one for s2n_intel (0x0201) and
    // the high one for s2n_motorola (0x0102).
    QCOMPARE(s2n_intel(QByteArray("\x01\x02", 2)), quint64(0x0201));
    QCOMPARE(s2n_motorola(QByteArray("\x01\x02", 2)), quint64(0x0102));
    QCOMPARE(s2n_intel(QByteArray()), quint64(0));

    // s2n/n2s round trip in both orders; short reads at the end of the file.
    const QByteArray data("II\x2A\x00\x08\x00\x00\x00\xFE\xFF\x34", 11);
    QBuffer buf;
    buf.setData(data);
    buf.open(QIODevice::ReadOnly);
    RandomAccessFile f(&buf);
    // The order comes from the letter passed in, not from the "II" in the data. That lets a second
    // header on the same file read the same bytes the other way round further down.
    EXIF_header le(f, 'I', 0, false, false);
    // Bytes FE FF at offset 8 read low byte first give 0xFFFE, or 65534. The signed read takes the
    // same 16 bits as -2.
    QCOMPARE(le.s2n(8, 2), qint64(0xFFFE));
    QCOMPARE(le.s2n(8, 2, true), qint64(-2));
    QCOMPARE(le.s2n(10, 4), qint64(0x34));  // one byte left
    QCOMPARE(le.s2n(11, 4), qint64(0));     // nothing left
    // An offset before the start of the file reads as 0, just as one at the end does, so damaged
    // offsets need no check by the caller.
    QCOMPARE(le.s2n(-100, 4), qint64(0));
    // The offset of the first IFD is the four-byte number at position 4 of the header; 08 00 00 00
    // is 8 in this order.
    QCOMPARE(le.first_IFD(), qint64(8));
    QCOMPARE(le.n2s(0x0102, 2), QByteArray("\x02\x01", 2));
    EXIF_header be(f, 'M', 0, false, false);
    QCOMPARE(be.s2n(8, 2), qint64(0xFEFF));
    QCOMPARE(be.s2n(8, 1, true), qint64(-2));
    // The width asked for decides the padding: 0x0102 in four bytes, high byte first, gets two
    // zero bytes in front.
    QCOMPARE(be.n2s(0x0102, 4), QByteArray("\x00\x00\x01\x02", 4));
}

void TestExif::decoders_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QList<qint64>>("values");
    QTest::addColumn<QString>("text");
    const QString ev = u"nikon_ev_bias"_s, om = u"olympus_special_mode"_s, ms = u"make_string"_s,
                  uc = u"make_string_uc"_s;
    // A bias needs at least four values. With three the decoder gives empty text instead of
    // reading past the list.
    QTest::newRow("ev short") << ev << QList<qint64>{1, 1, 6} << QString();
    // The first value is a signed byte and the third is the number of steps in one EV. 252 stands
    // for -4, and -4/6 reduces to -2/3.
    QTest::newRow("ev -2/3") << ev << QList<qint64>{252, 1, 6, 0} << u"-2/3 EV"_s;
    QTest::newRow("ev -1/2") << ev << QList<qint64>{253, 1, 6, 0} << u"-1/2 EV"_s;
    QTest::newRow("ev -1/3") << ev << QList<qint64>{254, 1, 6, 0} << u"-1/3 EV"_s;
    QTest::newRow("ev 0") << ev << QList<qint64>{0, 1, 6, 0} << u"0 EV"_s;
    QTest::newRow("ev +1/3") << ev << QList<qint64>{2, 1, 6, 0} << u"+1/3 EV"_s;
    QTest::newRow("ev +1/2") << ev << QList<qint64>{3, 1, 6, 0} << u"+1/2 EV"_s;
    QTest::newRow("ev +2/3") << ev << QList<qint64>{4, 1, 6, 0} << u"+2/3 EV"_s;
    QTest::newRow("ev +1") << ev << QList<qint64>{6, 1, 6, 0} << u"+1 EV"_s;
    // Above one whole step the text splits: 9/6 is 1 with 3/6 left, written "1 1/2". In the next
    // row 250 is -6, and -6/6 has no rest.
    QTest::newRow("ev +1 1/2") << ev << QList<qint64>{9, 1, 6, 0} << u"+1 1/2 EV"_s;
    QTest::newRow("ev -1") << ev << QList<qint64>{250, 1, 6, 0} << u"-1 EV"_s;
    QTest::newRow("ev +1/3 of 3") << ev << QList<qint64>{1, 1, 3, 0} << u"+1/3 EV"_s;
    // A first value of zero is answered before the divisor is looked at, so the zero in third
    // place does no harm. In the next row the first value is 5 and a zero divisor gives empty
    // text.
    QTest::newRow("ev zero first") << ev << QList<qint64>{0, 5, 0, 0} << u"0 EV"_s;
    QTest::newRow("ev zero divisor") << ev << QList<qint64>{5, 1, 0, 0} << QString();
    QTest::newRow("ev five values") << ev << QList<qint64>{252, 1, 6, 0, 0} << u"-2/3 EV"_s;
    QTest::newRow("mode normal") << om << QList<qint64>{0, 0, 0} << u"Normal - sequence 0 - Non-panoramic"_s;
    QTest::newRow("mode panorama") << om << QList<qint64>{3, 7, 2} << u"Panorama - sequence 7 - Right to left"_s;
    // A first value outside the known modes, or fewer than three values, falls back to the plain
    // list form, so the numbers are still shown.
    QTest::newRow("mode unknown") << om << QList<qint64>{9, 0, 0} << u"[9, 0, 0]"_s;
    QTest::newRow("mode short") << om << QList<qint64>{0, 0} << u"[0, 0]"_s;
    QTest::newRow("string") << ms << QList<qint64>{'0', '2', '2', '0'} << u"0220"_s;
    // Values below 32 are dropped, and so is 300, which fits no single character. If nothing
    // remains, as in the row below, the list form is returned.
    QTest::newRow("string drops controls") << ms << QList<qint64>{'A', 0, 10, 'B', 300} << u"AB"_s;
    QTest::newRow("string of nothing") << ms << QList<qint64>{0, 1, 2} << u"[0, 1, 2]"_s;
    QTest::newRow("string latin-1") << ms << QList<qint64>{0xE9} << u"\u00e9"_s;
    // The first eight values name the character code and are cut off before the text is made. With
    // nothing behind them the result is "[]", the form of an empty list.
    QTest::newRow("comment") << uc << QList<qint64>{'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'H', 'i'} << u"Hi"_s;
    QTest::newRow("comment empty") << uc << QList<qint64>{'A', 'S', 'C', 'I', 'I', 0, 0, 0} << u"[]"_s;
}

void TestExif::decoders()
{
    QFETCH(QString, function);
    QFETCH(QList<qint64>, values);
    QFETCH(QString, text);
    // Values can hold numbers or bytes, so each row is prepared in both forms and must decode
    // alike from either.
    Values numbers;
    QByteArray raw;
    for (qint64 v : values) {
        numbers.append(v);
        // char(v) would change a value such as 300, which is why the byte form is compared only
        // when each value lies between 0 and 255.
        raw.append(char(v));
    }
    auto run = [&](const Values &v) {
        if (function == "nikon_ev_bias"_L1)
            return nikon_ev_bias(v);
        if (function == "olympus_special_mode"_L1)
            return olympus_special_mode(v);
        if (function == "make_string"_L1)
            return make_string(v);
        return make_string_uc(v);
    };
    QCOMPARE(run(numbers), text);
    // Byte lists (how BYTE and UNDEFINED fields are held) decode the same.
    if (std::all_of(values.cbegin(), values.cend(), [](qint64 v) { return v >= 0 && v <= 255; }))
        QCOMPARE(run(Values::fromBytes(raw)), text);
}

// Pins the number of entries in each table and one name from it, so a row lost, doubled or shifted
// while editing the tables shows up here.
void TestExif::tableSizes_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("tag");
    QTest::addColumn<QString>("name");
    QTest::newRow("EXIF") << u"EXIF_TAGS"_s << 107 << 0x9003 << u"DateTimeOriginal"_s;
    QTest::newRow("INTR") << u"INTR_TAGS"_s << 5 << 0x1002 << u"RelatedImageLength"_s;
    QTest::newRow("GPS") << u"GPS_TAGS"_s << 31 << 0x001E << u"GPSDifferential"_s;
    QTest::newRow("Nikon newer") << u"MAKERNOTE_NIKON_NEWER_TAGS"_s << 79 << 0x009C << u"Scene Assist"_s;
    QTest::newRow("Nikon older") << u"MAKERNOTE_NIKON_OLDER_TAGS"_s << 5 << 0x0006 << u"CCDSpeed"_s;
    // The run of blanks is part of the name. Keys are built from table names, so tidying it would
    // change the key that the makerNotes rows ask for.
    QTest::newRow("Olympus") << u"MAKERNOTE_OLYMPUS_TAGS"_s << 52 << 0x1029 << u"Contrast     int16u"_s;
    QTest::newRow("Casio") << u"MAKERNOTE_CASIO_TAGS"_s << 11 << 0x0006 << u"Object Distance"_s;
    QTest::newRow("Fujifilm") << u"MAKERNOTE_FUJIFILM_TAGS"_s << 16 << 0x1302 << u"AEWarning"_s;
    QTest::newRow("Canon") << u"MAKERNOTE_CANON_TAGS"_s << 4 << 0x0009 << u"OwnerName"_s;
    // In this table and the next, the "tag" is a position within an array of shorts, not a tag
    // number from the file.
    QTest::newRow("Canon 0x001") << u"MAKERNOTE_CANON_TAG_0x001"_s << 23 << 32 << u"FocusMode"_s;
    QTest::newRow("Canon 0x004") << u"MAKERNOTE_CANON_TAG_0x004"_s << 5 << 19 << u"SubjectDistance"_s;
}

void TestExif::tableSizes()
{
    QFETCH(QString, table);
    QFETCH(int, size);
    const QHash<QString, const TagTable *> tables = {
        {u"EXIF_TAGS"_s, &EXIF_TAGS}, {u"INTR_TAGS"_s, &INTR_TAGS}, {u"GPS_TAGS"_s, &GPS_TAGS},
        {u"MAKERNOTE_NIKON_NEWER_TAGS"_s, &MAKERNOTE_NIKON_NEWER_TAGS},
        {u"MAKERNOTE_NIKON_OLDER_TAGS"_s, &MAKERNOTE_NIKON_OLDER_TAGS},
        {u"MAKERNOTE_OLYMPUS_TAGS"_s, &MAKERNOTE_OLYMPUS_TAGS}, {u"MAKERNOTE_CASIO_TAGS"_s, &MAKERNOTE_CASIO_TAGS},
        {u"MAKERNOTE_FUJIFILM_TAGS"_s, &MAKERNOTE_FUJIFILM_TAGS}, {u"MAKERNOTE_CANON_TAGS"_s, &MAKERNOTE_CANON_TAGS},
        {u"MAKERNOTE_CANON_TAG_0x001"_s, &MAKERNOTE_CANON_TAG_0x001},
        {u"MAKERNOTE_CANON_TAG_0x004"_s, &MAKERNOTE_CANON_TAG_0x004},
    };
    // operator[] on this const hash gives a null pointer for an unknown name, so a misspelt row
    // has to stop here, before the dereference.
    QVERIFY(tables.contains(table));
    QFETCH(int, tag);
    QFETCH(QString, name);
    QCOMPARE(tableSize(*tables[table]), size);
    QCOMPARE(tableName(*tables[table], tag), name);
    const QList<int> tags = tableTags(*tables[table]);
    QCOMPARE(QSet<int>(tags.cbegin(), tags.cend()).size(), size);  // no tag twice
}

// ------------------------------------------------------------------ printables

void TestExif::printables_data()
{
    QTest::addColumn<bool>("le");
    QTest::addColumn<QList<exifwriter::Entry>>("ifd0");
    QTest::addColumn<QList<exifwriter::Entry>>("exif");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("printable");

    QList<qint64> sixty;
    for (int i = 0; i < 60; ++i)
        sixty.append(i);
    // The form with parentheses makes 1000 values of 7; braces would make a list of two numbers.
    QList<qint64> thousand(1000, 7);
    QByteArray longText(300, 'x');

    // Lets each case be written once and then be added twice, for the two byte orders.
    struct Row
    {
        const char *name;
        QList<Entry> ifd0, exif;
        QString key, printable;
    };
    // Rows with two empty lists check what CameraExif writes by itself, plus the orientation of 6
    // set in printables(). Three rows fix the rule for long lists: 50 values are printed whole, 60
    // are cut to the first 20 and "... ]", and 1000 are not read at all, giving "[]". Fractions
    // come out reduced: {10, 20} is 1/2, and the list {1, 3, 10, 2} is two fractions, [1/3, 5]. A
    // mapped tag whose value has no text prints the number.
    const QList<Row> rows = {
        {"orientation", {}, {}, u"Image Orientation"_s, u"6"_s},
        {"date without zero", {}, {}, u"EXIF DateTimeOriginal"_s, u"2009:07:14 10:00:00"_s},
        {"make", {}, {}, u"Image Make"_s, u"TestMaker"_s},
        {"bits per sample", {shorts(0x0102, {8, 8, 8})}, {}, u"Image BitsPerSample"_s, u"[8, 8, 8]"_s},
        {"sixty values", {shorts(0x0111, sixty)}, {}, u"Image StripOffsets"_s,
         u"[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, ... ]"_s},
        {"fifty values listed whole", {shorts(0x0111, sixty.mid(0, 50))}, {}, u"Image StripOffsets"_s,
         u"[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, "
         "25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49]"_s},
        {"thousand values not read", {longs(0x0117, thousand)}, {}, u"Image StripByteCounts"_s, u"[]"_s},
        {"rational reduced", {}, {rationals(0x829A, {10, 20})}, u"EXIF ExposureTime"_s, u"1/2"_s},
        {"rational whole", {}, {rationals(0x829D, {4, 1})}, u"EXIF FNumber"_s, u"4"_s},
        {"rational zero den", {}, {rationals(0x9206, {5, 0})}, u"EXIF SubjectDistance"_s, u"1/0"_s},
        {"rational zero", {}, {rationals(0x9206, {0, 0})}, u"EXIF SubjectDistance"_s, u"0/0"_s},
        {"signed rational", {}, {rationals(0x9204, {-2, 6}, SRATIONAL)}, u"EXIF ExposureBiasValue"_s, u"-1/3"_s},
        {"rational list", {rationals(0x013E, {1, 3, 10, 2})}, {}, u"Image WhitePoint"_s, u"[1/3, 5]"_s},
        {"signed short", {shorts(0x4746, {-2}, SSHORT)}, {}, u"Image Rating"_s, u"-2"_s},
        {"signed byte", {bytes(0x4746, QByteArray(1, char(-5)), SBYTE)}, {}, u"Image Rating"_s, u"-5"_s},
        {"signed long", {longs(0x4746, {-70000}, SLONG)}, {}, u"Image Rating"_s, u"-70000"_s},
        {"unknown tag", {}, {shorts(0xABCD, {1})}, u"EXIF Tag 0xABCD"_s, u"1"_s},
        {"mapped", {}, {shorts(0x9209, {16})}, u"EXIF Flash"_s, u"Off"_s},
        {"mapped miss gives number", {}, {shorts(0x9209, {2})}, u"EXIF Flash"_s, u"2"_s},
        {"components", {}, {}, u"EXIF ComponentsConfiguration"_s, u"YCbCr"_s},
        {"scene capture", {}, {shorts(0xA406, {3})}, u"EXIF SceneCaptureType"_s, u"Night)"_s},
        {"resolution unit", {}, {}, u"Image ResolutionUnit"_s, u"Pixels/Inch"_s},
        {"exif version", {}, {}, u"EXIF ExifVersion"_s, u"0220"_s},
        {"user comment", {}, {bytes(0x9286, QByteArray("ASCII\0\0\0Hello there", 19))}, u"EXIF UserComment"_s,
         u"Hello there"_s},
        {"page name", {bytes(0x011D, "Page 1", BYTE)}, {}, u"Image PageName"_s, u"Page 1"_s},
        {"long ascii", {ascii(0x010E, longText)}, {}, u"Image ImageDescription"_s, QString::fromLatin1(longText)},
        {"ascii empty", {ascii(0x013B, "", false)}, {}, u"Image Artist"_s, QString()},
        {"ascii cut at zero", {ascii(0x013B, QByteArray("Ann\0Bob", 7))}, {}, u"Image Artist"_s, u"Ann"_s},
        {"ascii utf-8", {ascii(0x013B, "J\xC3\xBCrgen")}, {}, u"Image Artist"_s, u"J\u00fcrgen"_s},
        {"ascii latin-1", {ascii(0x013B, "J\xFCrgen")}, {}, u"Image Artist"_s, u"J\u00fcrgen"_s},
        {"type 11 skipped", {}, {raw(0x9204, 11, 1, 0)}, u"EXIF ExposureBiasValue"_s, kAbsent},
        {"type 0 skipped", {}, {raw(0x9204, 0, 1, 0)}, u"EXIF ExposureBiasValue"_s, kAbsent},
        {"count zero", {shorts(0x0102, {})}, {}, u"Image BitsPerSample"_s, u"[]"_s},
    };
    // The name before the slash comes from the case and the suffix gives the byte order, so a
    // failure in one order alone is easy to spot.
    for (const Row &r : rows) {
        QTest::addRow("%s/LE", r.name) << true << r.ifd0 << r.exif << r.key << r.printable;
        QTest::addRow("%s/BE", r.name) << false << r.ifd0 << r.exif << r.key << r.printable;
    }
}

void TestExif::printables()
{
    QFETCH(bool, le);
    QFETCH(QList<exifwriter::Entry>, ifd0);
    QFETCH(QList<exifwriter::Entry>, exif);
    QFETCH(QString, key);
    QFETCH(QString, printable);
    CameraExif c;
    c.le = le;
    c.orientation = 6;
    // Later entries of the same key replace earlier ones.
    c.extraIfd0 = ifd0;
    c.extraExif = exif;
    const ExifData d = parse(cameraJpeg(c));
    QVERIFY2(d.ok(), qPrintable(d.error));
    // When an entry has a type the reader doesn't know, its key must be missing while the rest of
    // the IFD is still read.
    if (printable == kAbsent) {
        QVERIFY(!d.contains(key));
        QVERIFY(d.contains(u"EXIF DateTimeOriginal"_s));  // the walk went on
    } else {
        QVERIFY2(d.contains(key), qPrintable(key));
        QCOMPARE(d.printable(key), printable);
    }
}

void TestExif::jpegLayouts_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("found");
    CameraExif c;
    const QByteArray app1 = exifSegment(c.build());
    // This segment carries the same marker, E1, as the EXIF one, so the reader has to go by the
    // identifier inside it. The length of 33 is given because the identifier ends in a zero byte,
    // which would otherwise end the string.
    const QByteArray xmp = segment(0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0<x/>", 33));
    QTest::newRow("exif first") << withSegments(QByteArray(), app1) << true;
    QTest::newRow("jfif then exif") << withSegments(QByteArray(), jfifSegment() + app1) << true;
    QTest::newRow("two jfif then exif") << withSegments(QByteArray(), jfifSegment() + jfifSegment() + app1) << true;
    QTest::newRow("xmp then exif") << withSegments(QByteArray(), xmp + app1) << true;
    QTest::newRow("jfif, xmp, app14, exif")
        << withSegments(QByteArray(), jfifSegment() + xmp + segment(0xEE, "Adobe\0\0\0\0\0\0\0") + app1) << true;
    QTest::newRow("qt jpeg with exif") << withSegments(makeJpeg(32, 24), app1) << true;
    // The reader searches just the beginning of a file for the EXIF segment. 3900 bytes of other
    // data in front are still within its reach, while the 5000 of the next row are too many.
    QTest::newRow("exif within window")
        << withSegments(QByteArray(), segment(0xE2, QByteArray(3900, 'p')) + app1) << true;
    QTest::newRow("exif beyond window")
        << withSegments(QByteArray(), segment(0xE2, QByteArray(5000, 'p')) + app1) << false;
    // Here 65 bytes stand in front of the EXIF segment, far fewer than in the window rows, so it
    // is the DB marker that ends the search and not the distance.
    QTest::newRow("exif after image data") << withSegments(QByteArray(), segment(0xDB, QByteArray(65, 0)) + app1) << false;
    QTest::newRow("qt jpeg without exif") << makeJpeg(32, 24) << false;
    QTest::newRow("soi only") << QByteArray("\xFF\xD8", 2) << false;
    QTest::newRow("empty file") << QByteArray() << false;
    QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) << false;
    // A TIFF needs no JPEG around it: its own header starts the file and the same entries are
    // found.
    QTest::newRow("tiff le") << c.build() << true;
    CameraExif be;
    be.le = false;
    QTest::newRow("tiff be") << be.build() << true;
    // The JFIF segment states its full length, but the file ends after 12 bytes of it, so skipping
    // it leads past the end.
    QTest::newRow("jfif runs off the end") << QByteArray("\xFF\xD8", 2) + jfifSegment().left(12) << false;
}

void TestExif::jpegLayouts()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, found);
    const ExifData d = parse(file);
    // A file without EXIF is a normal result: no error is set and the data is merely empty.
    QVERIFY(d.ok());
    // printable() returns empty text for a missing key, so one comparison serves both kinds of
    // row.
    QCOMPARE(d.printable(u"EXIF DateTimeOriginal"_s), found ? u"2009:07:14 10:00:00"_s : QString());
    QCOMPARE(d.isEmpty(), !found);
}

void TestExif::littleAndBigEndianAgree()
{
    for (const char *name : {"camera", "tiff-strips"}) {
        QByteArray le, be;
        for (const exiffixtures::Fixture &f : exiffixtures::all()) {
            // The two halves of a pair are found by name, with -le and -be for the byte order.
            if (f.name == QLatin1StringView(name) + "-le"_L1)
                le = f.data;
            if (f.name == QLatin1StringView(name) + "-be"_L1)
                be = f.data;
        }
        // Without this check a renamed fixture would leave both arrays empty, and two empty
        // results would agree.
        QVERIFY(!le.isEmpty() && !be.isEmpty());
        const ExifData a = parse(le), b = parse(be);
        QVERIFY(!a.tags.isEmpty());
        // Equal key lists come first: the loop walks the keys of one side and would miss a tag
        // that just the other side has.
        QCOMPARE(a.keys(), b.keys());
        for (const QString &k : a.tags.keys())
            QCOMPARE(a.printable(k), b.printable(k));
        QCOMPARE(a.jpegThumbnail, b.jpegThumbnail);
    }
}

void TestExif::stopTag()
{
    CameraExif c;
    c.thumbnail = exiffixtures::thumbnailJpeg();
    const QByteArray file = cameraJpeg(c);
    const ExifData all = parse(file);
    // Shows that the tag is in the file, so its absence after the early stop below is the work of
    // the stop and not of the writer.
    QVERIFY(all.contains(u"EXIF DateTimeDigitized"_s));

    // The stop name has no group in front. It ends the walk of the IFD in which it is met, after
    // that tag has been stored; other IFDs go on until they meet it themselves.
    const ExifData d = parse(file, u"DateTimeOriginal"_s);
    QVERIFY(d.contains(u"EXIF DateTimeOriginal"_s));
    QVERIFY(!d.contains(u"EXIF DateTimeDigitized"_s));
    QVERIFY(!d.contains(u"EXIF ColorSpace"_s));
    QVERIFY(d.contains(u"Image ExifOffset"_s));            // IFD0 has no such tag: read whole
    QVERIFY(d.contains(u"Thumbnail Compression"_s));       // the next IFD is still read
    QVERIFY(d.jpegThumbnail.has_value());

    // The walk of IFD0 ends after Orientation: the EXIF pointer after it is never seen.
    const ExifData o = parse(file, u"Orientation"_s);
    QVERIFY(o.contains(u"Image Orientation"_s));
    QVERIFY(!o.contains(u"Image XResolution"_s));
    QVERIFY(!o.contains(u"EXIF DateTimeOriginal"_s));
}

void TestExif::detailsOff()
{
    // Covers only fixtures that carry a maker note the reader decodes; the others could not show a
    // difference.
    for (const exiffixtures::Fixture &f : exiffixtures::all()) {
        if (!f.name.startsWith("nikon"_L1) && f.name != "olympus"_L1 && f.name != "canon"_L1)
            continue;
        const ExifData on = parse(f.data);
        QVERIFY2(on.contains(u"EXIF MakerNote"_s), qPrintable(f.name));
        const ExifData off = parse(f.data, u"UNDEF"_s, false);
        QVERIFY(off.ok());
        QVERIFY(!off.contains(u"EXIF MakerNote"_s));
        // Dropping the raw note is not enough: no key decoded from inside it may remain either.
        for (const QString &k : off.keys())
            QVERIFY2(!k.startsWith("MakerNote"_L1), qPrintable(k));
        QVERIFY(off.contains(u"EXIF DateTimeOriginal"_s));
    }
    CameraExif c;
    c.extraExif = {bytes(0x9286, QByteArray("ASCII\0\0\0Hi", 10))};
    QVERIFY(parse(cameraJpeg(c)).contains(u"EXIF UserComment"_s));
    QVERIFY(!parse(cameraJpeg(c), u"UNDEF"_s, false).contains(u"EXIF UserComment"_s));
    // A skipped entry still counts for the stop tag: the second ColorSpace
    // after it is never read.
    c.extraExif.append(shorts(0xA001, {65535}));
    // The file now holds ColorSpace twice, the writer's own value and 65535 after the comment.
    // With no stop the later one wins.
    QCOMPARE(parse(cameraJpeg(c), u"UNDEF"_s, false).printable(u"EXIF ColorSpace"_s), u"Uncalibrated"_s);
    // The comment is not stored when details are off, but meeting it still ends the walk. The
    // second ColorSpace is not reached, so the first, sRGB, stands.
    const ExifData stopped = parse(cameraJpeg(c), u"UserComment"_s, false);
    QVERIFY(!stopped.contains(u"EXIF UserComment"_s));
    QCOMPARE(stopped.printable(u"EXIF ColorSpace"_s), u"sRGB"_s);
}

void TestExif::strictMode()
{
    CameraExif c;
    // Type 11 with a count of 1 is an entry the reader has no decoding for. The lenient parse
    // skips it and the strict one turns it into an error.
    c.extraExif = {raw(0x9204, 11, 1, 0)};
    const QByteArray file = cameraJpeg(c);
    const ExifData lenient = parse(file);
    QVERIFY(lenient.ok());
    QVERIFY(!lenient.contains(u"EXIF ExposureBiasValue"_s));
    QVERIFY(lenient.contains(u"EXIF DateTimeOriginal"_s));

    const ExifData strict = parse(file, u"UNDEF"_s, true, true);
    QCOMPARE(strict.error, u"unknown type 11 in tag 0x9204"_s);
    // An error in strict mode leaves no partial result: tags read before the bad entry are dropped
    // as well.
    QVERIFY(strict.isEmpty());

    // Entries past the end of the file read as type 0 at tag 0.
    const QByteArray cut("II\x2A\x00\x08\x00\x00\x00\x05\x00", 10);
    // The header is whole and the IFD claims five entries, but the file ends right after that
    // count. Each entry then reads as zeros, which is harmless unless strict mode is on.
    QVERIFY(parse(cut).ok());
    QCOMPARE(parse(cut, u"UNDEF"_s, true, true).error, u"unknown type 0 in tag 0x0000"_s);
}

void TestExif::diagnosticForm()
{
    CameraExif c;
    c.orientation = 6;
    // The TIFF is parsed bare, without a JPEG around it, so the field offset checked below counts
    // from the start of the file.
    const ExifData d = parse(c.build());
    const IFD_Tag *t = d.tag(u"Image Orientation"_s);
    QVERIFY(t);
    QCOMPARE(t->tag, 0x0112);
    QCOMPARE(t->field_type, 3);
    // The length is in bytes, not values: one short takes 2.
    QCOMPARE(t->field_length, qint64(2));
    QCOMPARE(t->diagnostic(), u"(0x0112) Short=6 @ "_s + QString::number(t->field_offset));
    QCOMPARE(t->toString(), u"6"_s);
    // The header takes 8 bytes, the entry count 2 and the two entries before this one 24. The
    // value sits 8 bytes into its own entry, after tag, type and count: 8 + 2 + 24 + 8 = 42.
    QCOMPARE(t->field_offset, qint64(8 + 2 + 12 * 2 + 8));  // inside the third entry of IFD0

    // A default tag stands for a value taken from inside a maker-note array: it has no number,
    // type or place in the file, and the diagnostic text says so with "None" and "Proprietary".
    IFD_Tag canon;
    canon.printable = u"Macro"_s;
    QCOMPARE(canon.diagnostic(), u"(None) Proprietary=Macro @ None"_s);
}

// ------------------------------------------------------------------ maker notes

void TestExif::makerNotes_data()
{
    // The make picks the decoder and the note supplies the data, so one note can be used with
    // several makes to test the matching of names.
    QTest::addColumn<QByteArray>("make");
    QTest::addColumn<exifwriter::Entry>("note");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("printable");

    const Entry n1 = nikonType1Note({shorts(0x0003, {3}), shorts(0x0007, {2}), shorts(0x0004, {9})});
    QTest::newRow("nikon 1 quality") << QByteArray("NIKON") << n1 << u"MakerNote Quality"_s << u"VGA Fine"_s;
    QTest::newRow("nikon 1 wb") << QByteArray("NIKON") << n1 << u"MakerNote WhiteBalance"_s << u"Daylight"_s;
    QTest::newRow("nikon 1 unmapped") << QByteArray("NIKON") << n1 << u"MakerNote ColorMode"_s << u"9"_s;

    // The bytes 09 01 06 00 are 9/6 of a step, hence "+1 1/2 EV". The last entry holds four
    // fractions that reduce separately: 180/10 is 18, 550/10 is 55, 35/10 is 7/2 and 56/10 is
    // 28/5. Text and fractions are too long for an entry, so they also test offsets that count
    // from the note's own header.
    const QList<Entry> n2 = {
        bytes(0x0001, "0210"), bytes(0x000D, QByteArray("\x09\x01\x06\x00", 4)),
        ascii(0x001D, "SERIAL-0123456789"), shorts(0x0087, {1}), shorts(0x0094, {-3}, SSHORT),
        shorts(0x0103, {6}), rationals(0x0084, {180, 10, 550, 10, 35, 10, 56, 10}),
    };
    // The loop variable hides the helper function noteLe within this loop.
    for (bool noteLe : {false, true}) {
        const Entry note = nikonType2Note(n2, noteLe);
        // makerNotes() recognises these rows by the start of their name, "nikon 2 ", to skip a
        // byte order that doesn't fit the note. A new name has to keep that beginning.
        const QByteArray tag = noteLe ? "nikon 2 II " : "nikon 2 MM ";
        QTest::addRow("%sversion", tag.constData()) << QByteArray("NIKON CORPORATION") << note << u"MakerNote MakernoteVersion"_s << u"0210"_s;
        QTest::addRow("%sev bias", tag.constData()) << QByteArray("NIKON CORPORATION") << note << u"MakerNote ProgramShift"_s << u"+1 1/2 EV"_s;
        QTest::addRow("%srelative text", tag.constData()) << QByteArray("NIKON CORPORATION") << note << u"MakerNote SerialNumber"_s << u"SERIAL-0123456789"_s;
        QTest::addRow("%srelative rationals", tag.constData()) << QByteArray("NIKON CORPORATION") << note
            << u"MakerNote LensMinMaxFocalMaxAperture"_s << u"[18, 55, 7/2, 28/5]"_s;
        QTest::addRow("%sflash", tag.constData()) << QByteArray("NIKON CORPORATION") << note << u"MakerNote FlashMode"_s << u"Fired, Manual"_s;
        QTest::addRow("%ssaturation", tag.constData()) << QByteArray("NIKON CORPORATION") << note << u"MakerNote Saturation"_s << u"B&W"_s;
        QTest::addRow("%spreview compression", tag.constData()) << QByteArray("NIKON CORPORATION") << note << u"MakerNote PreviewCompression"_s << u"JPEG (old-style)"_s;
    }
    const Entry plain = plainIfdNote({shorts(0x0087, {9}), ascii(0x00A0, "NO-LABEL-SERIAL"), shorts(0x0088, {0, 1, 0, 0}, BYTE)});
    QTest::newRow("nikon unlabelled") << QByteArray("NIKON") << plain << u"MakerNote FlashMode"_s << u"Fired, TTL Mode"_s;
    QTest::newRow("nikon unlabelled text") << QByteArray("NIKON") << plain << u"MakerNote SerialNumber"_s << u"NO-LABEL-SERIAL"_s;
    // The four bytes 0, 1, 0, 0 are looked up one at a time and the texts joined without a
    // separator: Center, Top, Center, Center.
    QTest::newRow("nikon byte map") << QByteArray("NIKON") << plain << u"MakerNote AFFocusPosition"_s << u"CenterTopCenterCenter"_s;

    const Entry oly = olympusNote({longs(0x0200, {0, 3, 1}), shorts(0x0201, {3}), bytes(0x0209, "OLYMPUS DIGITAL CAMERA"),
                                   shorts(0x1029, {0}), shorts(0x1004, {3}), ascii(0x0207, "SX756")});
    QTest::newRow("olympus mode") << QByteArray("OLYMPUS OPTICAL CO.,LTD") << oly << u"MakerNote SpecialMode"_s << u"Normal - sequence 3 - Left to right"_s;
    QTest::newRow("olympus quality") << QByteArray("OLYMPUS IMAGING CORP.") << oly << u"MakerNote JPEGQual"_s << u"SHQ"_s;
    QTest::newRow("olympus camera id") << QByteArray("OLYMPUS") << oly << u"MakerNote CameraID"_s << u"OLYMPUS DIGITAL CAMERA"_s;
    QTest::newRow("olympus contrast") << QByteArray("OLYMPUS") << oly << u"MakerNote Contrast     int16u"_s << u"High"_s;
    QTest::newRow("olympus flash") << QByteArray("OLYMPUS") << oly << u"MakerNote FlashMode"_s << u"Off"_s;
    // The make is compared with regard to case: the capital form in the rows above starts the
    // decoder, and this spelling of the same note gives no decoded tag.
    QTest::newRow("olympus lowercase make") << QByteArray("Olympus") << oly << u"MakerNote JPEGQual"_s << kAbsent;

    const Entry casio = plainIfdNote({shorts(0x0001, {5}), longs(0x0006, {1234}), shorts(0x0014, {100})});
    QTest::newRow("casio mode") << QByteArray("CASIO COMPUTER CO.,LTD.") << casio << u"MakerNote RecordingMode"_s << u"Landscape"_s;
    // This maker is recognised in both spellings, capitals or not, and with or without more words
    // after the name.
    QTest::newRow("casio distance") << QByteArray("Casio") << casio << u"MakerNote Object Distance"_s << u"1234"_s;
    QTest::newRow("casio ccd") << QByteArray("CASIO") << casio << u"MakerNote CCDSpeed"_s << u"High"_s;

    const Entry fuji = fujifilmNote({bytes(0x0000, "0130"), shorts(0x1001, {3}), shorts(0x1031, {256}),
                                     ascii(0x1000, "NORMAL     ")});
    QTest::newRow("fuji version") << QByteArray("FUJIFILM") << fuji << u"MakerNote NoteVersion"_s << u"0130"_s;
    QTest::newRow("fuji sharpness") << QByteArray("FUJIFILM") << fuji << u"MakerNote Sharpness"_s << u"Normal"_s;
    QTest::newRow("fuji picture mode") << QByteArray("FUJIFILM") << fuji << u"MakerNote PictureMode"_s << u"Aperture Priority AE"_s;
    QTest::newRow("fuji text from note offset") << QByteArray("FUJIFILM") << fuji << u"MakerNote Quality"_s << u"NORMAL     "_s;
    // This decoder wants the whole make to match, so one extra word is enough to leave the note
    // undecoded.
    QTest::newRow("fuji make must be exact") << QByteArray("FUJIFILM Corp") << fuji << u"MakerNote Sharpness"_s << kAbsent;

    const Entry canon = plainIfdNote({ascii(0x0006, "IMG:PowerShot A80 JPEG"), longs(0x0008, {1001234})});
    QTest::newRow("canon image type") << QByteArray("Canon") << canon << u"MakerNote ImageType"_s << u"IMG:PowerShot A80 JPEG"_s;
    QTest::newRow("canon number") << QByteArray("Canon") << canon << u"MakerNote ImageNumber"_s << u"1001234"_s;
    // The note itself is readable, but a make without a decoder leaves it as plain bytes under
    // "EXIF MakerNote".
    QTest::newRow("other maker") << QByteArray("Acme") << canon << u"MakerNote ImageType"_s << kAbsent;
}

void TestExif::makerNotes()
{
    QFETCH(QByteArray, make);
    QFETCH(exifwriter::Entry, note);
    QFETCH(QString, key);
    QFETCH(QString, printable);
    for (bool le : {true, false}) {
        CameraExif c;
        c.le = le;
        c.make = make;
        c.extraExif = {note};
        // A labelled Nikon note is read in the file's byte order: cameras
        // write both in the same one.
        if (QByteArray(QTest::currentDataTag()).startsWith("nikon 2 ") && !!le != !!noteLe(note))
            continue;
        const ExifData d = parse(cameraJpeg(c));
        QVERIFY2(d.ok(), qPrintable(d.error));
        const IFD_Tag *mn = d.tag(u"EXIF MakerNote"_s);
        QVERIFY(mn);
        // Decoding doesn't use up the note: its raw bytes stay under their own key, as many as the
        // entry's count says.
        QCOMPARE(mn->values.size(), qsizetype(note.count));  // the note's bytes
        if (printable == kAbsent) {
            QVERIFY(!d.contains(key));
        } else {
            QVERIFY2(d.contains(key), qPrintable(key + (le ? u" LE"_s : u" BE"_s)));
            QCOMPARE(d.printable(key), printable);
        }
    }
}

void TestExif::nikonMissingMarker()
{
    CameraExif c;
    c.make = "NIKON CORPORATION";
    // The last argument leaves the marker out of the note's header. The rest of the note is sound,
    // so the missing marker alone must cause the error.
    c.extraExif = {nikonType2Note({shorts(0x0087, {1})}, false, false)};
    const ExifData d = parse(cameraJpeg(c));
    QCOMPARE(d.error, u"Missing marker tag '42' in MakerNote."_s);
    // The error empties the whole result, even the tags read before the note.
    QVERIFY(d.isEmpty());
    // Without details the note is never looked at.
    QVERIFY(parse(cameraJpeg(c), u"UNDEF"_s, false).ok());
    // A note too short to hold the marker.
    c.extraExif = {bytes(0x927C, QByteArray("Nikon\0\x02\x10\0\0MM", 12))};
    // The 12 bytes end right after the byte order mark "MM", where the marker would begin. The
    // reader must report it as missing, not read on into other data.
    QCOMPARE(parse(cameraJpeg(c)).error, u"Missing marker tag '42' in MakerNote."_s);
}

void TestExif::nikonRelativeOffsetsAfterJfif()
{
    // After a skipped JFIF segment, relative maker-note offsets move 18
    // bytes further on, as the reader has always done for such files.
    const QByteArray text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghij";
    CameraExif c;
    c.make = "NIKON CORPORATION";
    c.extraExif = {nikonType2Note({ascii(0x001D, text)}, c.le)};
    const QByteArray app1 = exifSegment(c.build());
    // The control case: without a JFIF segment in front the text comes back whole.
    QCOMPARE(parse(withSegments(QByteArray(), app1)).printable(u"MakerNote SerialNumber"_s), QString::fromLatin1(text));
    // With the shift of 18 the read begins at the letter S. It also runs on behind the text, but
    // ASCII values are cut at the first zero byte, so nothing extra shows.
    QCOMPARE(parse(withSegments(QByteArray(), jfifSegment() + app1)).printable(u"MakerNote SerialNumber"_s),
             QString::fromLatin1(text.mid(18)));
}

void TestExif::canonArrays()
{
    // Tag 0x0001: position 0 is the length; 7 and 32 share "FocusMode".
    QList<qint64> a1(34, 0);
    // Position 0 holds the size of the array in bytes: 34 shorts make 68. The second array has 20
    // shorts and says 40.
    a1[0] = 68;
    a1[1] = 1;       // Macro
    a1[3] = 5;       // Superfine
    a1[7] = 1;       // AI Servo, then overwritten by position 32
    a1[13] = 65535;  // Low
    a1[16] = 99;     // not in the map
    a1[23] = 300;    // no map: the number
    a1[32] = 1;      // Continuous
    a1[33] = 77;     // no row: "Unknown", the highest such position last
    QList<qint64> a4(20, 0);
    a4[0] = 40;
    a4[7] = 2;
    // 65504 is 0xFFE0, which is -32 as a signed short. The table lists it under its unsigned
    // value, and the text is "-1 EV".
    a4[15] = 65504;
    a4[19] = 1234;
    CameraExif c;
    c.make = "Canon";
    c.extraExif = {plainIfdNote({shorts(0x0001, a1), shorts(0x0004, a4)})};
    for (bool le : {true, false}) {
        c.le = le;
        const ExifData d = parse(cameraJpeg(c));
        QVERIFY(d.ok());
        // Positions with no row of their own share the key "Unknown". The 77 from the first array
        // is gone by the end, because the second array is decoded after it and its unnamed
        // positions, which hold 0, write to the same key. The ISO value is "Unknown" for another
        // reason: its position has a map, but 99 is not in it.
        const QList<std::pair<const char *, const char *>> expect = {
            {"Macromode", "Macro"}, {"Quality", "Superfine"}, {"FocusMode", "Continuous"},
            {"Contrast", "Low"}, {"ISO", "Unknown"}, {"LongFocalLengthOfLensInFocalUnits", "300"},
            {"SelfTimer", "0"}, {"Unknown", "0"}, {"WhiteBalance", "Cloudy"}, {"FlashBias", "-1 EV"},
            {"SubjectDistance", "1234"},
        };
        for (const auto &[name, text] : expect)
            QCOMPARE(d.printable("MakerNote "_L1 + QLatin1StringView(name)), QString::fromLatin1(text));
        const IFD_Tag *t = d.tag(u"MakerNote Macromode"_s);
        QVERIFY(t);
        // These tags come from positions in an array, not from entries in the file, so number,
        // type, values and offset stay at their defaults. Code that follows field_offset must
        // expect -1.
        QCOMPARE(t->tag, -1);
        QCOMPARE(t->field_type, 0);
        QVERIFY(t->values.isEmpty());
        QCOMPARE(t->field_offset, qint64(-1));
    }
}

// ------------------------------------------------------------------ thumbnails

void TestExif::jpegThumbnail()
{
    const QByteArray thumb = exiffixtures::thumbnailJpeg();
    for (bool le : {true, false}) {
        CameraExif c;
        c.le = le;
        c.thumbnail = thumb;
        const ExifData d = parse(cameraJpeg(c));
        QVERIFY(d.jpegThumbnail.has_value());
        QCOMPARE(*d.jpegThumbnail, thumb);
        QVERIFY(d.contains(u"JPEGThumbnail"_s));
        // Besides equal bytes, the picture must decode, so a fixture that is no image can't pass.
        QVERIFY(!QImage::fromData(*d.jpegThumbnail).isNull());

        // Without the length entry there is no thumbnail.
        Tiff t = c.tiff();
        // The length is the last entry of the last IFD the writer makes. The offset stays, and an
        // offset without a length is not enough.
        t.ifds.last().entries.removeLast();
        QVERIFY(!parse(t.build()).jpegThumbnail.has_value());
    }
    // Olympus notes carry their own thumbnail: taken when IFD1 has none.
    CameraExif o;
    o.make = "OLYMPUS OPTICAL CO.,LTD";
    // No thumbnail is set on the camera data itself, so the picture found below can only come from
    // the note.
    o.extraExif = {olympusNote({bytes(0x0100, thumb)})};
    const ExifData d = parse(cameraJpeg(o));
    QVERIFY(d.jpegThumbnail.has_value());
    QCOMPARE(*d.jpegThumbnail, thumb);
    // The note is not read without details, and its thumbnail goes with it.
    QVERIFY(!parse(cameraJpeg(o), u"UNDEF"_s, false).jpegThumbnail.has_value());
}

void TestExif::tiffThumbnail_data()
{
    QTest::addColumn<bool>("le");
    QTest::addColumn<int>("offsetType");
    QTest::addColumn<int>("strips");
    QTest::newRow("LE long x2") << true << int(LONG) << 2;
    QTest::newRow("BE long x2") << false << int(LONG) << 2;
    QTest::newRow("LE long x1") << true << int(LONG) << 1;
    QTest::newRow("BE short x1") << false << int(SHORT) << 1;
    // The offsets of the strips lie in two places, depending on their size. Two shorts take 4
    // bytes and fit inside the entry; three shorts take 6 and two longs 8, so these lie elsewhere
    // with the entry pointing to them. Rebuilding has to correct the offsets in both cases.
    QTest::newRow("LE short x2 inline") << true << int(SHORT) << 2;
    QTest::newRow("BE short x3") << false << int(SHORT) << 3;
}

void TestExif::tiffThumbnail()
{
    QFETCH(bool, le);
    QFETCH(int, offsetType);
    QFETCH(int, strips);
    Tiff t(le);
    QList<QByteArray> data;
    QList<int> blobs;
    QList<qint64> counts;
    for (int k = 0; k < strips; ++k) {
        // Each strip has its own letter and length (12, 14 and 16 bytes), so strips that are
        // swapped, joined wrongly or cut short can't compare equal.
        data.append(QByteArray(12 + 2 * k, char('a' + k)));
        blobs.append(t.addBlob(data.last()));
        counts.append(data.last().size());
    }
    const int ifd0 = t.addIfd({shorts(0x0100, {4}), ascii(0x010F, "Scanner")});
    // The strip offsets are not known yet, so zeros hold their place. They have the final count
    // and type, which keeps the layout the same when the real offsets go in.
    const int ifd1 = t.addIfd({shorts(0x0100, {4}), shorts(0x0101, {strips}), shorts(0x0102, {8, 8, 8}),
                               shorts(0x0103, {1}), longs(0x0111, QList<qint64>(strips, 0), quint16(offsetType)),
                               longs(0x0117, counts), ascii(0x0131, "writer test")});
    t.chain(ifd0, ifd1);
    QList<qint64> offsets;
    for (int b : blobs)
        offsets.append(t.blobOffset(b));
    // Entry 4 is the strip offsets, in the order of the list above; the changes further down rely
    // on these indexes too.
    t.ifds[ifd1].entries[4] = longs(0x0111, offsets, quint16(offsetType));
    const ExifData d = parse(t.build());
    QVERIFY(d.tiffThumbnail.has_value());
    QVERIFY(d.contains(u"TIFFThumbnail"_s));

    // The rebuilt file is a TIFF of its own: its IFD0 is the old IFD1 and
    // its strips hold the same bytes.
    const QByteArray thumb = *d.tiffThumbnail;
    QCOMPARE(thumb.left(4), le ? QByteArray("II\x2A\x00", 4) : QByteArray("MM\x00\x2A", 4));
    const ExifData inner = parse(thumb);
    QCOMPARE(inner.printable(u"Image BitsPerSample"_s), u"[8, 8, 8]"_s);
    QCOMPARE(inner.printable(u"Image Software"_s), u"writer test"_s);
    QCOMPARE(inner.printable(u"Image Compression"_s), u"Uncompressed"_s);
    const IFD_Tag *so = inner.tag(u"Image StripOffsets"_s);
    QVERIFY(so);
    QCOMPARE(so->values.size(), qsizetype(strips));
    // The offsets come from the rebuilt file and must point into that file, not into the one it
    // was taken from.
    for (int k = 0; k < strips; ++k)
        QCOMPARE(thumb.mid(so->values.number(k), counts[k]), data[k]);
    // The last strip ends the file, so nothing else from the source was copied behind it.
    QCOMPARE(thumb.size(), so->values.number(strips - 1) + counts.last());

    // Compression other than 1: no TIFF thumbnail.
    t.ifds[ifd1].entries[3] = shorts(0x0103, {6});
    QVERIFY(!parse(t.build()).tiffThumbnail.has_value());
    // Without strip byte counts: none either.
    t.ifds[ifd1].entries[3] = shorts(0x0103, {1});
    // Entry 5 is the strip byte counts. The compression was set back to 1 first, so the missing
    // counts are the only reason left for having no thumbnail.
    t.ifds[ifd1].entries.removeAt(5);
    QVERIFY(!parse(t.build()).tiffThumbnail.has_value());
}

// ------------------------------------------------------------------ hostile

void TestExif::hostile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    {
        // The chain runs a, b, c and back to b. The IFDs are named Image, Thumbnail, IFD 2 and IFD
        // 3 by position, so a second visit to b would show as "IFD 3 Compression".
        Tiff t(false);
        const int a = t.addIfd({shorts(0x0112, {1})}), b = t.addIfd({shorts(0x0103, {6})}),
                  c = t.addIfd({shorts(0x0100, {5})});
        t.chain(a, b);
        t.chain(b, c);
        t.chain(c, b);
        QTest::newRow("chain loops back") << t.build() << QStringList{u"Image Orientation"_s, u"IFD 2 ImageWidth"_s}
                                          << QStringList{u"IFD 3 Compression"_s};
    }
    {
        Tiff t(true);
        const int a = t.addIfd({shorts(0x0112, {3})});
        t.chain(a, a);
        QTest::newRow("chain points at itself") << t.build() << QStringList{u"Image Orientation"_s}
                                                << QStringList{u"Thumbnail Orientation"_s};
    }
    {
        Tiff t(true);
        const int a = t.addIfd({ascii(0x010F, "Loop")});
        // The pointers are added after addIfd() because they need the index it returned. Both lead
        // back to the IFD that holds them, which must not be read again under another name.
        t.ifds[a].entries += {pointer(0x8769, a), pointer(0x8825, a)};
        QTest::newRow("sub-IFDs point back") << t.build() << QStringList{u"Image Make"_s}
                                             << QStringList{u"EXIF Make"_s, u"GPS Tag 0x010F"_s};
    }
    {
        Tiff t(true);
        const int a = t.addIfd(), e = t.addIfd();
        t.ifds[a].entries = {pointer(0x8769, e)};
        t.ifds[e].entries = {pointer(0xA005, e), ascii(0x9003, "2001:01:01 00:00:00")};
        QTest::newRow("interop points at exif") << t.build() << QStringList{u"EXIF DateTimeOriginal"_s}
                                                << QStringList{u"EXIF Interoperability Tag 0x9003"_s};
    }
    {
        Tiff t(true);
        // One pointer leads far beyond the file and the other has no value at all. The pointer
        // entry is still listed as a tag; just the IFD behind it is missing.
        t.addIfd({raw(0x8769, LONG, 1, 0xFFFFFFF0), raw(0x8825, LONG, 0, 0), ascii(0x010F, "M")});
        QTest::newRow("pointers out of file or empty") << t.build() << QStringList{u"Image Make"_s, u"Image ExifOffset"_s}
                                                       << QStringList{u"EXIF Make"_s};
    }
    {
        Tiff t(true);
        // The sums pass 32 bits: 0xFFFFFFF0 + 0x20 would come out as 0x10, an offset within the
        // file. The reader must see the range as lying outside, and still read the orientation
        // that follows.
        t.addIfd({raw(0x010E, ASCII, 0xFFFFFFFF, 0xFFFFFFF8), raw(0x010F, ASCII, 0x20, 0xFFFFFFF0),
                  raw(0x0110, ASCII, 0xFFFFFFFF, 0), shorts(0x0112, {8})});
        QTest::newRow("wrapping offsets") << t.build() << QStringList{u"Image Orientation"_s, u"Image Make"_s}
                                          << QStringList{};
    }
    {
        Tiff t(true);
        // The first count asks for almost 16 GiB of longs. The second, 999, is low enough to be
        // read, but all of it lies past the end and gives zeros.
        t.addIfd({raw(0x0111, LONG, 0xFFFFFFFF, 8), raw(0x0102, SHORT, 999, 0xFFFFFF00), shorts(0x0112, {8})});
        QTest::newRow("huge counts") << t.build() << QStringList{u"Image Orientation"_s, u"Image StripOffsets"_s} << QStringList{};
    }
    {
        Tiff t(true);
        const int a = t.addIfd(), e = t.addIfd({raw(0x927C, UNDEFINED, 0xFFFFFFFF, 0)});
        t.ifds[a].entries = {ascii(0x010F, "NIKON"), pointer(0x8769, e), raw(0x927C, UNDEFINED, 0xFFFFFFF0, 4)};
        QTest::newRow("maker note to 4 GiB") << t.build() << QStringList{u"EXIF MakerNote"_s, u"Image MakerNote"_s}
                                             << QStringList{};
    }
    {
        Tiff t(true);
        const int a = t.addIfd({shorts(0x0112, {1})}), b = t.addIfd();
        // The list of offsets lies outside the file, and two of the lengths are about 256 MiB
        // each, so neither may be used to reserve memory unchecked.
        t.ifds[b].entries = {shorts(0x0103, {1}), raw(0x0111, LONG, 3, 0xFFFFFFF0), longs(0x0117, {0xFFFFFFF, 0xFFFFFFF, 10})};
        t.chain(a, b);
        QTest::newRow("strips out of file") << t.build() << QStringList{u"Thumbnail Compression"_s} << QStringList{};
    }
    {
        Tiff t(true);
        const int a = t.addIfd({shorts(0x0112, {1})}), b = t.addIfd();
        // Offset 0 is within the file and the length is not. The key must still be there, and
        // hostile() checks that the picture held is no longer than the file.
        t.ifds[b].entries = {longs(0x0201, {0}), longs(0x0202, {0xFFFFFFFF})};
        t.chain(a, b);
        QTest::newRow("thumbnail length 4 GiB") << t.build() << QStringList{u"JPEGThumbnail"_s} << QStringList{};
    }
    // The IFD claims 65535 entries and the file ends inside the first. Its tag and type can still
    // be read, so the key exists, and the walk has to end soon after.
    QTest::newRow("entry count past end") << QByteArray("MM\x00\x2A\x00\x00\x00\x08\xFF\xFF\x01\x12\x00\x03", 14)
                                          << QStringList{u"Image Orientation"_s} << QStringList{};
    QTest::newRow("first IFD past end") << QByteArray("II\x2A\x00\xF0\xFF\xFF\xFF", 8) << QStringList{} << QStringList{};
    QTest::newRow("header only") << QByteArray("II\x2A\x00", 4) << QStringList{} << QStringList{};
    QTest::newRow("jfif lengths run to the end")
        << QByteArray("\xFF\xD8", 2) + jfifSegment() + QByteArray("\xFF\xE0\xFF\xFFJFIF", 8) << QStringList{} << QStringList{};
    // A segment length of 0 must not leave the search standing on the same spot.
    QTest::newRow("zero-length segments") << QByteArray("\xFF\xD8\xFF\xE2\x00\x00\xFF\xE2\x00\x00\xFF\xE2\x00", 13)
                                          << QStringList{} << QStringList{};
    QTest::newRow("exif segment cut after id")
        << QByteArray("\xFF\xD8\xFF\xE1\x00\x10" "Exif\0\0", 12) << QStringList{} << QStringList{};
    for (const exiffixtures::Fixture &f : exiffixtures::all()) {
        // These rows name no keys, so they are held just to the size limits and to coming to an
        // end.
        if (f.name.startsWith("fuzz-"_L1))
            QTest::addRow("%s", qPrintable(f.name)) << f.data << QStringList{} << QStringList{};
    }
}

void TestExif::hostile()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    // Each file runs through all four combinations of the two flags, since each takes other
    // branches through the same damaged data.
    for (bool strict : {false, true}) {
        for (bool details : {true, false}) {
            const ExifData d = parse(file, u"UNDEF"_s, details, strict);
            if (!d.ok())
                continue;
            // Adds up what the result keeps, to compare it with the size of the file at the end.
            qint64 held = 0;
            for (const IFD_Tag &t : d.tags) {
                held += t.printable.size() + t.values.size();
                // Nothing longer than the file, except short lists whose
                // values past its end read as 0.
                QVERIFY(t.values.bytes().size() <= std::max<qsizetype>(file.size(), 999));
            }
            if (d.jpegThumbnail)
                QVERIFY(d.jpegThumbnail->size() <= file.size());
            // The rebuilt thumbnail is made of pieces of the file and may exceed it only by a
            // small allowance for its structure.
            if (d.tiffThumbnail)
                QVERIFY(d.tiffThumbnail->size() <= file.size() + 64);
            // Many small entries may each claim the same bytes. This limit on the total grows in
            // step with the file, so overlapping entries can't multiply the memory used.
            QVERIFY(held <= 200 * file.size() + 100000);
            // Strict mode may stop at a bad entry, so the lists of expected keys apply to the
            // lenient parse.
            if (strict)
                continue;
            for (const QString &k : present) {
                if (details || !k.contains("MakerNote"_L1))
                    QVERIFY2(d.contains(k), qPrintable(k));
            }
            for (const QString &k : absent)
                QVERIFY2(!d.contains(k), qPrintable(k));
        }
    }
}

void TestExif::everyPrefixEndsCleanly()
{
    // Every truncation of sound files, each byte order and maker.
    for (const exiffixtures::Fixture &f : exiffixtures::all()) {
        if (f.data.size() > 20000)
            continue;
        // Each length up to 600 is tried, where the headers and the first entries lie; beyond that
        // each seventh, to keep the run short. There is no assertion: the test is that the call
        // returns.
        for (qsizetype n = 0; n <= f.data.size(); n += (n < 600 ? 1 : 7)) {
            const ExifData d = parse(f.data.left(n));
            Q_UNUSED(d);
        }
    }
    // The entries of a cut-off IFD that are still in the file are read.
    CameraExif c;
    const QByteArray tiff = c.build();
    // 8 bytes of header, 2 of entry count, three whole entries and 2 bytes of the fourth make 48.
    // Orientation is the third entry and survives, and what follows is lost.
    const ExifData d = parse(tiff.left(8 + 2 + 12 * 3 + 2));
    QCOMPARE(d.printable(u"Image Orientation"_s), u"1"_s);
    QVERIFY(!d.contains(u"Image XResolution"_s));
}

void TestExif::sharedBudgetStopsRepeatedCopies()
{
    // 4000 entries, each an ASCII text as long as the file, at its start:
    // honoured literally that is 4000 copies of the file. The parse stops
    // after a few copies' worth and keeps what it read.
    Tiff t(true);
    QList<Entry> entries;
    // Each entry has its own tag number, so none replaces another, and a parse without a limit
    // would end with 4000 tags.
    for (int i = 0; i < 4000; ++i)
        entries.append(raw(quint16(0x1000 + i), ASCII, 0xFFFFFFFF, 0));
    const int a = t.addIfd(entries);
    Q_UNUSED(a);
    // With 48,000 bytes of entries the file comes to about 348,000 bytes, and 4000 copies of it
    // would be some 1.4 GB. The limit below allows about 3.8 MB.
    t.tail = QByteArray(300000, 'z');
    const QByteArray file = t.build();
    const ExifData d = parse(file);
    // Running out of budget is no error: the tags read so far are kept and reported as a normal
    // result.
    QVERIFY(d.ok());
    QVERIFY(!d.tags.isEmpty());
    qint64 copied = 0;
    for (const IFD_Tag &tag : d.tags)
        copied += tag.values.bytes().size();
    QVERIFY2(copied <= 8 * file.size() + (1 << 20), qPrintable(QString::number(copied)));
    QVERIFY(d.tags.size() < 4000);
}

void TestExif::readsLittleAndNeverPastTheEnd()
{
    CameraExif c;
    c.orientation = 8;
    c.thumbnail = exiffixtures::thumbnailJpeg();
    // A note of 3000 bytes pushes the thumbnail further back, so the reader has to jump to it and
    // not find it in its first read by chance.
    c.extraExif = {bytes(0x927C, QByteArray(3000, 'n'))};
    QByteArray file = withSegments(makeJpeg(800, 600, 90), exifSegment(c.build()));
    file += QByteArray(1 << 20, 'x');  // a big file: at most a few KiB of it are read
    CountingBuffer dev;
    dev.setData(file);
    // Unbuffered makes QIODevice pass each read straight to readData(). With its buffer it would
    // read ahead in blocks of its own, and the counts would describe the buffer, not the reader.
    dev.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    const ExifData d = process_file(dev);
    QCOMPARE(d.printable(u"Image Orientation"_s), u"8"_s);
    QVERIFY(d.jpegThumbnail.has_value());
    QVERIFY2(dev.bytesRead < 32 * 1024, qPrintable(QString::number(dev.bytesRead)));
    // The number of reads is limited as well as the bytes, because one read for each entry would
    // be slow on a remote file.
    QVERIFY2(dev.reads < 20, qPrintable(QString::number(dev.reads)));
    QVERIFY(dev.furthest <= file.size());

    // A hostile file's reads stay inside it too.
    for (const exiffixtures::Fixture &f : exiffixtures::all()) {
        CountingBuffer h;
        h.setData(f.data);
        h.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        process_file(h);
        QVERIFY2(h.furthest <= f.data.size(), qPrintable(f.name));
    }
}

void TestExif::processPathTakesNameBytes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CameraExif c;
    c.orientation = 3;
#ifdef Q_OS_WIN
    // Windows names are held as UTF-8 and opened by their wide form, not
    // through the ANSI code page.
    const QByteArray path = dir.path().toUtf8() + "/caf\xC3\xA9-\xE6\x97\xA5\xF0\x9F\x93\xB7.jpg";
    {
        // The name includes a character of four UTF-8 bytes, which becomes two units in the wide
        // form, so a conversion that handles single units only would miss the file.
        QFile f(QString::fromUtf8(path));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write(cameraJpeg(c)) > 0);
    }
#else
    // A name that is not valid UTF-8 must be opened by its bytes.
    const QByteArray path = QFile::encodeName(dir.path()) + "/caf\xE9-\xFF.jpg";
    {
        // The file is created with plain system calls, since QFile takes a QString and these bytes
        // have no form there that is sure to come back unchanged.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(fd >= 0);
        const QByteArray data = cameraJpeg(c);
        QCOMPARE(::write(fd, data.constData(), size_t(data.size())), ssize_t(data.size()));
        ::close(fd);
    }
#endif
    QString err;
    const ExifData d = process_path(path, u"UNDEF"_s, true, false, false, &err);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    QCOMPARE(d.printable(u"Image Orientation"_s), u"3"_s);
#ifndef Q_OS_WIN
    ::unlink(path.constData());  // QTemporaryDir cannot remove what it cannot name
#endif

    // err is known to be empty at this point, so the message checked below must come from this
    // call.
    const ExifData missing = process_path(dir.path().toUtf8() + "/nothing.jpg", u"UNDEF"_s, true, false, false, &err);
    QVERIFY(missing.isEmpty());
    QVERIFY(!err.isEmpty());
}

void TestExif::fixturesParse()
{
    // The fixture set the fuzzer starts from: each sound one reads.
    const QList<exiffixtures::Fixture> fixtures = exiffixtures::all();
    // A fixture list that came back empty or short would let the loop below pass without testing
    // much.
    QVERIFY(fixtures.size() >= 15);
    for (const exiffixtures::Fixture &f : fixtures) {
        const ExifData d = parse(f.data);
        // The names listed here are the files built as sound camera pictures. The others are
        // parsed too, but may end any way they like as long as they end.
        if (f.name.startsWith("camera"_L1) || f.name.startsWith("nikon"_L1) || f.name == "olympus"_L1
            || f.name == "casio"_L1 || f.name == "fujifilm"_L1 || f.name == "canon"_L1) {
            QVERIFY2(d.ok(), qPrintable(f.name));
            QCOMPARE(d.printable(u"EXIF DateTimeOriginal"_s), u"2009:07:14 10:00:00"_s);
            QVERIFY2(d.jpegThumbnail.has_value(), qPrintable(f.name));
            // The prefix has a blank at its end. The raw note is stored under "EXIF MakerNote" and
            // so doesn't count; only tags decoded from inside it do. The plain camera files must
            // have none.
            bool noteDecoded = false;
            for (const QString &k : d.keys())
                noteDecoded = noteDecoded || k.startsWith("MakerNote "_L1);
            QCOMPARE(noteDecoded, !f.name.startsWith("camera"_L1));
        }
    }
    QTemporaryDir dir;
    QVERIFY(exiffixtures::writeAll(dir.path()));
    QVERIFY(QFile::exists(dir.path() + u"/camera-le.bin"_s));
}

void TestExif::commandLine()
{
    const QString bin = qEnvironmentVariable("OW_BINARY_DIR") + u"/tools/exif"_s;
    // The command-line program is a separate build target, so its absence skips the test instead
    // of failing it.
    if (!QFile::exists(bin))
        QSKIP("the exif program is not built");
    QTemporaryDir dir;
    CameraExif c;
    c.orientation = 6;
    c.thumbnail = exiffixtures::thumbnailJpeg();
    QFile f(dir.path() + u"/-photo.jpg"_s);  // a name that looks like an option
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(cameraJpeg(c));
    // Closing writes out what QFile still holds, before the other process opens the file.
    f.close();
    QFile plain(dir.path() + u"/plain.txt"_s);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write("hello");
    plain.close();

    QProcess p;
    // The working folder lets the names be passed without a path. With a full path the argument
    // would start with "/" and the dash would prove nothing.
    p.setWorkingDirectory(dir.path());
    // Everything after "--" is a file name, which is how the name with a dash in front gets
    // through.
    p.start(bin, {u"--"_s, u"-photo.jpg"_s, u"plain.txt"_s});
    QVERIFY(p.waitForFinished(30000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // A readable file without EXIF is no failure: plain.txt gets its own message and the exit code
    // stays 0.
    QCOMPARE(p.exitCode(), 0);
    QVERIFY2(out.contains(u"-photo.jpg:\n"_s), qPrintable(out));
    QVERIFY(out.contains(u"Image Orientation (Short): 6\n"_s));
    QVERIFY(out.contains(u"EXIF DateTimeOriginal (ASCII): 2009:07:14 10:00:00\n"_s));
    QVERIFY(out.contains(u"File has JPEG thumbnail\n"_s));
    QVERIFY(out.contains(u"plain.txt:\nNo EXIF information found\n"_s));

    // Quick mode and a stop tag.
    p.start(bin, {u"-q"_s, u"-t"_s, u"Orientation"_s, u"--"_s, u"-photo.jpg"_s});
    QVERIFY(p.waitForFinished(30000));
    const QString quick = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY(quick.contains(u"Image Orientation (Short): 6\n"_s));
    // XResolution comes after Orientation in the same IFD, so the stop tag must have kept it from
    // being read.
    QVERIFY(!quick.contains(u"Image XResolution"_s));

    p.start(bin, {u"missing.jpg"_s});
    QVERIFY(p.waitForFinished(30000));
    // A file that can't be opened does count as a failure: exit code 1 and a message on the error
    // stream.
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(!p.readAllStandardError().isEmpty());
}

// No window system is needed: the tests use QImage just to decode and write pictures in memory,
// which works with a plain core application.
QTEST_GUILESS_MAIN(TestExif)
#include "tst_exif.moc"
