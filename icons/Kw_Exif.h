// Reader of the EXIF metadata of JPEG and TIFF files.
//
// It finds the TIFF structure (inside the APP1 "Exif" segment of a JPEG, or
// the whole file for TIFF), walks the IFD chain and its EXIF, GPS and
// Interoperability sub-directories, gives every entry a readable text,
// decodes the maker notes of a few camera makers and takes out the embedded
// thumbnail. The file is read by random access: a handful of small cached
// reads, never the whole file, and never a byte past its end.
//
// The file manager needs three results of process_file(): the thumbnail
// bytes (ExifData::jpegThumbnail), "EXIF DateTimeOriginal" and
// "Image Orientation". Everything else is there for other callers and for
// the command-line program `exif`.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QIODevice;

namespace Kw_Exif {

// One TIFF field type: its size in bytes and its names.
struct FieldType
{
    int size;
    const char *shortName;
    const char *name;
};

// Indexed by the TIFF type code; only codes 1 to 10 are read.
extern const FieldType FIELD_TYPES[11];

// Whole-number fraction, as stored by the rational field types.
struct Ratio
{
    qint64 num = 0;
    qint64 den = 1;

    // Divides both members by their gcd when that is greater than 1.
    void reduce();
    // "num" when the reduced denominator is 1, else "num/den" (reduced).
    QString toString() const;
};

// Euclid with the remainder taking the sign of the divisor, so that signed
// fractions reduce the way their text form expects.
qint64 gcd(qint64 a, qint64 b);

// The value list of one entry: a text for ASCII fields, otherwise numbers,
// or fractions for the rational types. Bytes are kept as bytes so that a
// large maker note costs one byte per byte.
class Values
{
public:
    enum class Kind : quint8 { Numbers, Bytes, Text, Ratios };

    Values() = default;
    static Values fromText(const QByteArray &text);
    static Values fromBytes(const QByteArray &bytes);

    Kind kind() const { return kind_; }
    bool isText() const { return kind_ == Kind::Text; }
    bool isRatio() const { return kind_ == Kind::Ratios; }
    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }

    // Number at i: the number, the byte, the character code of a text, or
    // the numerator of a fraction.
    qint64 number(qsizetype i) const;
    Ratio ratio(qsizetype i) const;
    // The bytes of a text or of a byte list.
    const QByteArray &bytes() const { return bytes_; }
    // A text value as text (UTF-8 where valid, else Latin-1).
    QString text() const;

    // Decimal text of a number, text of a fraction, the character of a text.
    QString itemText(qsizetype i) const;
    // "[a, b, c]" of the first n values ("[]" for none).
    QString listText(qsizetype n) const;
    QString listText() const { return listText(size()); }

    void append(qint64 n);
    void append(Ratio r);
    void reserve(qsizetype n);

private:
    Kind kind_ = Kind::Numbers;
    QByteArray bytes_;
    QList<qint64> numbers_;
    QList<Ratio> ratios_;
    Ratio one_;            // the only value when single_ (numbers use num)
    bool single_ = false;
};

// One decoded entry.
struct IFD_Tag
{
    QString printable;          // readable text of the value; the text form
    int tag = -1;               // 16-bit tag number; -1 for Canon array entries
    int field_type = 0;         // TIFF type code; 0 for Canon array entries
    Values values;
    qint64 field_offset = -1;   // value position relative to the TIFF header; -1: none
    qint64 field_length = -1;   // count x type size; -1: none

    QString toString() const { return printable; }
    // "(0x0112) Short=6 @ 54", or "(None) Proprietary=Macro @ None" for an
    // entry without tag number.
    QString diagnostic() const;
};

// The result of one parse. Keys are "<IFD name> <tag name>"; the two
// thumbnails are raw files of their own.
struct ExifData
{
    QString error;                            // set: the parse ended with this error, nothing else is set
    QHash<QString, IFD_Tag> tags;
    std::optional<QByteArray> jpegThumbnail;  // "JPEGThumbnail": a complete JPEG file
    std::optional<QByteArray> tiffThumbnail;  // "TIFFThumbnail": a complete TIFF file

    bool ok() const { return error.isEmpty(); }
    bool isEmpty() const { return tags.isEmpty() && !jpegThumbnail && !tiffThumbnail; }
    // Includes the keys "JPEGThumbnail" and "TIFFThumbnail" when present.
    bool contains(const QString &key) const;
    const IFD_Tag *tag(const QString &key) const;
    QString printable(const QString &key) const;  // "" when absent
    // Every key, thumbnails included, sorted.
    QStringList keys() const;
};

// Random access to a file or device, bounded by its size: reads that reach
// past the end give fewer bytes. Small reads are served from a few cached
// blocks so that decoding an entry does not cost a system call per number.
class RandomAccessFile
{
public:
    // The device must be open for reading and not sequential.
    explicit RandomAccessFile(QIODevice *device);
#ifdef Q_OS_UNIX
    // A descriptor open for reading; not closed here.
    explicit RandomAccessFile(int fd);
#endif
    ~RandomAccessFile();
    RandomAccessFile(const RandomAccessFile &) = delete;
    RandomAccessFile &operator=(const RandomAccessFile &) = delete;

    // Learnt from a read that reaches the end, else asked of the system once.
    qint64 size();
    // Up to len bytes at pos (an absolute position); nothing outside the file.
    QByteArray read(qint64 pos, qint64 len);
    // Same into buf, returns the number of bytes given.
    qint64 read(qint64 pos, char *buf, qint64 len);
    // The len bytes at pos when the block read last holds them all, else null.
    const char *peek(qint64 pos, qint64 len) const;

private:
    // The first block of a camera JPEG holds its IFDs and its thumbnail.
    static constexpr qint64 kBlockSize = 16384;
    struct Block
    {
        qint64 start = -1;
        qint64 size = 0;
        char data[kBlockSize];
    };
    qint64 rawRead(qint64 pos, char *buf, qint64 len);

    QIODevice *device_ = nullptr;
    int fd_ = -1;
    qint64 size_ = -1;  // -1: not known yet
    Block blocks_[3];
    int nextBlock_ = 0;
    int lastHit_ = 0;
};

class TagTable;

// The tag tables (name, value map or decoding function per tag number).
extern const TagTable &EXIF_TAGS;
extern const TagTable &INTR_TAGS;
extern const TagTable &GPS_TAGS;
extern const TagTable &MAKERNOTE_NIKON_NEWER_TAGS;
extern const TagTable &MAKERNOTE_NIKON_OLDER_TAGS;
extern const TagTable &MAKERNOTE_OLYMPUS_TAGS;
extern const TagTable &MAKERNOTE_CASIO_TAGS;
extern const TagTable &MAKERNOTE_FUJIFILM_TAGS;
extern const TagTable &MAKERNOTE_CANON_TAGS;
extern const TagTable &MAKERNOTE_CANON_TAG_0x001;
extern const TagTable &MAKERNOTE_CANON_TAG_0x004;

// Entries skipped when details are off: UserComment and MakerNote.
extern const quint16 IGNORE_TAGS[2];

// Read-only views of a table, for tests and tools.
int tableSize(const TagTable &table);
// Name of a tag number, or "" when the table has no row for it.
QString tableName(const TagTable &table, int tag);
// Text of a value by the row's map; nullopt when the row has no map or
// the map lacks the value.
std::optional<QString> tableMapText(const TagTable &table, int tag, qint64 value);
// Every tag number of a table, ascending.
QList<int> tableTags(const TagTable &table);

// The state of one parse.
class EXIF_header
{
public:
    EXIF_header(RandomAccessFile &file, char endian, qint64 offset, bool fake_exif,
                bool strict, bool debug = false, bool details = true);

    RandomAccessFile &file;
    char endian;        // 'I': little-endian; anything else: big-endian
    qint64 offset;      // file position of the TIFF header
    bool fake_exif;
    bool strict;
    bool debug;
    bool details;
    ExifData tags;

    qint64 s2n(qint64 offset, int length, bool isSigned = false);
    QByteArray n2s(qint64 value, int length) const;
    qint64 first_IFD();
    qint64 next_IFD(qint64 ifd);
    QList<qint64> list_IFDs();
    void dump_IFD(qint64 ifd, const QString &ifd_name, const TagTable &table = EXIF_TAGS,
                  bool relative = false, const QString &stop_tag = QStringLiteral("UNDEF"));
    void extract_TIFF_thumbnail(qint64 thumb_ifd);
    void decode_maker_note();
    void canon_decode_tag(const Values &values, const TagTable &table);

    // Reads a tag's `count` values at `off` into t.values (and a text's
    // printable form), as its field type says; a long list other than a
    // maker note is left unread.
    void readValues(IFD_Tag &t, qint64 count, qint64 off, bool isMakerNote);

    // Reads up to len bytes at offset relative to the TIFF header, charging
    // the parse's budget (see Kw_Exif.cpp).
    QByteArray readBlock(qint64 offset, qint64 len);

private:
    void charge(qint64 units);
    void trace(const QString &line) const;

    qint64 spent_ = 0;
};

// Byte lists to unsigned numbers.
quint64 s2n_intel(const QByteArray &bytes);
quint64 s2n_motorola(const QByteArray &bytes);

// Decoding functions of table rows.
QString make_string(const Values &values);
QString make_string_uc(const Values &values);
QString nikon_ev_bias(const Values &values);
QString olympus_special_mode(const Values &values);

// Reads the EXIF data of an open file positioned anywhere; the position is
// left anywhere. Errors: "unknown type %d in tag 0x%04X" (strict mode) and
// "Missing marker tag '42' in MakerNote.". A file that is neither a TIFF
// file nor a JPEG file with an EXIF segment gives an empty result.
ExifData process_file(QIODevice &f, const QString &stop_tag = QStringLiteral("UNDEF"),
                      bool details = true, bool strict = false, bool debug = false);
ExifData process_file(RandomAccessFile &f, const QString &stop_tag = QStringLiteral("UNDEF"),
                      bool details = true, bool strict = false, bool debug = false);

// Opens the file by its exact name bytes and runs process_file. A file that
// cannot be opened gives an empty result and sets *openError when given.
ExifData process_path(const QByteArray &fspath, const QString &stop_tag = QStringLiteral("UNDEF"),
                      bool details = true, bool strict = false, bool debug = false,
                      QString *openError = nullptr);

} // namespace Kw_Exif
