/*
 * Reads the EXIF entries and embedded thumbnails of a TIFF or JPEG file into an ExifData.
 * process_path and the two process_file overloads find the TIFF header, and an EXIF_header then
 * walks the IFD chain from there. Raw bytes come through RandomAccessFile and its small block
 * cache, are turned into numbers by s2n, gathered in a Values, and made readable by setPrintable
 * and the decoders. Offsets inside the parse count from the TIFF header, so the header's offset
 * and byte order must be set before anything is read. Damaged input ends in missing entries, an
 * error text or an early stop.
 */
#include "icons/Kw_Exif.h"

#include "icons/Kw_ExifTags.h"
#include "util/readfile.h"

#include <QIODevice>
#include <QSet>
#include <QUtf8StringView>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#else
#include "util/utils.h"

#include <QFile>
#endif

using namespace Qt::StringLiterals;

namespace Kw_Exif {

// Indexed by the type number of an IFD entry; the first member is the size of one value in bytes.
// Index 0 is a filler, and the parse checks that a type is 1 to 10 before it looks up a size here.
const FieldType FIELD_TYPES[11] = {
    {0, "X", "Proprietary"},
    {1, "B", "Byte"},
    {1, "A", "ASCII"},
    {2, "S", "Short"},
    {4, "L", "Long"},
    {8, "R", "Ratio"},
    {1, "SB", "Signed Byte"},
    {1, "U", "Undefined"},
    {2, "SS", "Signed Short"},
    {4, "SL", "Signed Long"},
    {8, "SR", "Signed Ratio"},
};

// dump_IFD leaves these two tags out unless details is set, so without details there is no
// MakerNote entry to decode either.
const quint16 IGNORE_TAGS[2] = {0x9286, 0x927C};

// ---------------------------------------------------------------- numbers

qint64 gcd(qint64 a, qint64 b)
{
    // Euclid's algorithm. The result can be negative: gcd(6, -4) goes through the remainder -2 and
    // returns -2, while gcd(-6, 4) returns 2.
    while (b != 0) {
        qint64 r = a % b;
        if (r != 0 && ((r < 0) != (b < 0)))
            r += b;  // the remainder takes the sign of the divisor
        a = b;
        b = r;
    }
    return a;
}

void Ratio::reduce()
{
    // Dividing only by a g above 1 keeps 0/0 (g is 0) from dividing by zero and leaves a ratio
    // with a negative g as it is.
    const qint64 g = gcd(num, den);
    if (g > 1) {
        num /= g;
        den /= g;
    }
}

QString Ratio::toString() const
{
    // Reduces a copy, so the stored ratio keeps the numbers found in the file: 10/5 is shown as 2,
    // 10/4 as 5/2, and 5/0 as 1/0.
    Ratio r = *this;
    r.reduce();
    if (r.den == 1)
        return QString::number(r.num);
    return QString::number(r.num) + u'/' + QString::number(r.den);
}

// Little-endian: the last of at most eight bytes is shifted in first, so 2A 00 gives 42. An empty
// array gives 0.
quint64 s2n_intel(const QByteArray &bytes)
{
    quint64 x = 0;
    for (qsizetype i = std::min<qsizetype>(bytes.size(), 8); i-- > 0;)
        x = (x << 8) | quint8(bytes[i]);
    return x;
}

// Big-endian: the first byte ends up highest, so 01 02 gives 258. Bytes after the eighth are
// ignored.
quint64 s2n_motorola(const QByteArray &bytes)
{
    quint64 x = 0;
    for (qsizetype i = 0, n = std::min<qsizetype>(bytes.size(), 8); i < n; ++i)
        x = (x << 8) | quint8(bytes[i]);
    return x;
}

// ---------------------------------------------------------------- values

Values Values::fromText(const QByteArray &text)
{
    Values v;
    v.kind_ = Kind::Text;
    v.bytes_ = text;
    return v;
}

// Uses the same storage as fromText; only the kind differs, and it decides whether the bytes are
// shown as numbers or as characters.
Values Values::fromBytes(const QByteArray &bytes)
{
    Values v;
    v.kind_ = Kind::Bytes;
    v.bytes_ = bytes;
    return v;
}

// A lone number or ratio lives in one_ with its list empty, so the list length alone would report
// 0 for it.
qsizetype Values::size() const
{
    switch (kind_) {
    case Kind::Bytes:
    case Kind::Text:
        return bytes_.size();
    case Kind::Ratios:
        return single_ ? 1 : ratios_.size();
    case Kind::Numbers:
        break;
    }
    return single_ ? 1 : numbers_.size();
}

qint64 Values::number(qsizetype i) const
{
    // An index out of range reads as 0, so decoders may ask for a value without checking the
    // length first. A ratio gives its numerator.
    if (i < 0 || i >= size())
        return 0;
    switch (kind_) {
    case Kind::Bytes:
    case Kind::Text:
        return quint8(bytes_[i]);
    case Kind::Ratios:
        return single_ ? one_.num : ratios_[i].num;
    case Kind::Numbers:
        break;
    }
    return single_ ? one_.num : numbers_[i];
}

Ratio Values::ratio(qsizetype i) const
{
    // Other kinds are widened to n/1, which lets append(Ratio) convert a list of numbers without
    // losing a value.
    if (kind_ == Kind::Ratios)
        return i < 0 || i >= size() ? Ratio{} : single_ ? one_ : ratios_[i];
    return Ratio{number(i), 1};
}

static QString decodeText(const QByteArray &bytes)
{
    // Camera texts are ASCII; editors write UTF-8; anything else is shown
    // byte for byte.
    if (QUtf8StringView(bytes).isValidUtf8())
        return QString::fromUtf8(bytes);
    // A lone byte E9 is not valid UTF-8, for example, and becomes the Latin-1 letter é.
    return QString::fromLatin1(bytes);
}

QString Values::text() const
{
    return kind_ == Kind::Text ? decodeText(bytes_) : QString();
}

QString Values::itemText(qsizetype i) const
{
    // Text gives the single character at i, and there i must be below size(); the other kinds go
    // through the checked accessors.
    switch (kind_) {
    case Kind::Text:
        return QString(QChar(ushort(quint8(bytes_.at(i)))));
    case Kind::Ratios:
        return ratio(i).toString();
    default:
        return QString::number(number(i));
    }
}

QString Values::listText(qsizetype n) const
{
    // Asking for more than there is gives the whole list. Three numbers come out as [1, 2, 3], an
    // empty list as [].
    n = std::min(n, size());
    QString s = u"["_s;
    for (qsizetype i = 0; i < n; ++i) {
        if (i)
            s += u", "_s;
        s += itemText(i);
    }
    s += u']';
    return s;
}

void Values::append(qint64 n)
{
    // Appending a number to another kind first rewrites what is there as numbers; ratios keep just
    // their numerators.
    if (kind_ != Kind::Numbers) {
        Values numbers;
        for (qsizetype i = 0, count = size(); i < count; ++i)
            numbers.numbers_.append(number(i));
        *this = std::move(numbers);
    }
    // Most entries hold one value: keep it without a list.
    if (!single_ && numbers_.isEmpty()) {
        one_ = Ratio{n, 1};
        single_ = true;
        return;
    }
    // The second value moves the first into the list, keeping the order. Appending 5 and then 7
    // gives one_ = 5 with single_ set, then the list 5, 7 with single_ cleared.
    if (single_) {
        numbers_.append(one_.num);
        single_ = false;
    }
    numbers_.append(n);
}

void Values::reserve(qsizetype n)
{
    // One value is held in one_, so a list allocated for it would go unused.
    if (n <= 1)
        return;
    if (kind_ == Kind::Ratios)
        ratios_.reserve(n);
    else if (kind_ == Kind::Numbers)
        numbers_.reserve(n);
}

void Values::append(Ratio r)
{
    // The mirror of append(qint64): existing values become ratios over 1. A fresh Values also
    // passes through here, which is how its kind turns to Ratios.
    if (kind_ != Kind::Ratios) {
        Values ratios;
        ratios.kind_ = Kind::Ratios;
        for (qsizetype i = 0, count = size(); i < count; ++i)
            ratios.ratios_.append(ratio(i));
        *this = std::move(ratios);
    }
    if (!single_ && ratios_.isEmpty()) {
        one_ = r;
        single_ = true;
        return;
    }
    // As with numbers, the lone value must enter the list before the new one, or the order would
    // be lost.
    if (single_) {
        ratios_.append(one_);
        single_ = false;
    }
    ratios_.append(r);
}

// ---------------------------------------------------------------- tags

QString IFD_Tag::diagnostic() const
{
    // The type is checked here as well, because an entry need not come from dump_IFD;
    // canon_decode_tag fills in nothing but the text.
    const QString typeName = QString::fromLatin1(
        field_type >= 0 && field_type <= 10 ? FIELD_TYPES[field_type].name : "Proprietary");
    // An entry without a tag number has no hexadecimal form to print, and its offset may be unset
    // too.
    if (tag < 0) {
        const QString off = field_offset < 0 ? u"None"_s : QString::number(field_offset);
        return u"(None) "_s + typeName + u'=' + printable + u" @ "_s + off;
    }
    return QString::asprintf("(0x%04X) ", unsigned(tag)) + typeName + u'=' + printable + u" @ "_s
        + QString::number(field_offset);
}

bool ExifData::contains(const QString &key) const
{
    // The thumbnails are stored beside the map, not in it, so their two names are answered
    // separately. tag() does not know them and returns null.
    if (key == "JPEGThumbnail"_L1)
        return jpegThumbnail.has_value();
    if (key == "TIFFThumbnail"_L1)
        return tiffThumbnail.has_value();
    return tags.contains(key);
}

const IFD_Tag *ExifData::tag(const QString &key) const
{
    // The pointer leads into the map itself. Inserting another entry can move the contents, so
    // copy what is needed before adding to tags.
    auto it = tags.constFind(key);
    return it == tags.constEnd() ? nullptr : &*it;
}

QString ExifData::printable(const QString &key) const
{
    // A missing entry gives a null string, which lets callers compare the result directly without
    // testing for presence.
    const IFD_Tag *t = tag(key);
    return t ? t->printable : QString();
}

QStringList ExifData::keys() const
{
    // The thumbnail names are added before the sort, so they take their alphabetical place among
    // the tags.
    QStringList k = tags.keys();
    if (jpegThumbnail)
        k.append(u"JPEGThumbnail"_s);
    if (tiffThumbnail)
        k.append(u"TIFFThumbnail"_s);
    k.sort();
    return k;
}

// ---------------------------------------------------------------- decoders

QString make_string(const Values &values)
{
    if (values.isText())
        return values.text();
    QString s;
    for (qsizetype i = 0, n = values.size(); i < n; ++i) {
        // Keeps the values that are Latin-1 characters from the space up and drops control codes
        // and padding zeros. Ratios never count as characters.
        const qint64 c = values.number(i);
        if (!values.isRatio() && c >= 32 && c <= 255)
            s += QChar(ushort(c));
    }
    // Nothing printable was left, so the raw numbers are shown instead: the bytes 0, 1, 2 give [0,
    // 1, 2].
    if (s.isEmpty())
        return values.listText();
    return s;
}

QString make_string_uc(const Values &values)
{
    // The first eight items, where an EXIF user comment holds its character code, are dropped in
    // each branch. Text of eight bytes or fewer leaves a null string.
    if (values.isText())
        return values.size() > 8 ? decodeText(values.bytes().mid(8)) : QString();
    if (values.kind() == Values::Kind::Bytes)
        return make_string(Values::fromBytes(values.bytes().mid(8)));
    // Numbers and ratios have no slice operation, so the tail is rebuilt value by value in its own
    // kind.
    Values rest;
    for (qsizetype i = 8, n = values.size(); i < n; ++i) {
        if (values.isRatio())
            rest.append(values.ratio(i));
        else
            rest.append(values.number(i));
    }
    return make_string(rest);
}

QString nikon_ev_bias(const Values &seq)
{
    // The formula below needs values 0 and 2, and the table all four; a shorter sequence gives no
    // text.
    if (seq.size() < 4)
        return QString();
    static const struct { int v[4]; const char *text; } known[] = {
        {{252, 1, 6, 0}, "-2/3 EV"}, {{253, 1, 6, 0}, "-1/2 EV"}, {{254, 1, 6, 0}, "-1/3 EV"},
        {{0, 1, 6, 0}, "0 EV"}, {{2, 1, 6, 0}, "+1/3 EV"}, {{3, 1, 6, 0}, "+1/2 EV"},
        {{4, 1, 6, 0}, "+2/3 EV"},
    };
    // The common steps are matched whole. Other sequences, including longer ones, are worked out
    // from the first value over the third.
    if (seq.size() == 4 && !seq.isRatio()) {
        for (const auto &k : known) {
            if (seq.number(0) == k.v[0] && seq.number(1) == k.v[1] && seq.number(2) == k.v[2]
                && seq.number(3) == k.v[3])
                return QString::fromLatin1(k.text);
        }
    }
    qint64 a = seq.number(0);
    if (a == 0)
        return u"0 EV"_s;
    QString ret;
    // The first value is a signed byte read as unsigned: 250 stands for -6. The sign goes into the
    // text and the rest works on the magnitude.
    if (a > 127) {
        ret = u"-"_s;
        a = 256 - a;
    } else {
        ret = u"+"_s;
    }
    const qint64 b = seq.number(2);
    // A zero divisor gives no text instead of a division by zero.
    if (b == 0)
        return QString();
    // Floor division and modulo, as the fraction text expects.
    qint64 whole = a / b;
    // C++ rounds toward zero, so a divisor of the other sign needs the step down: 7 over -6 gives
    // -1 rest 1 at first, then -2 rest -5.
    qint64 rest = a % b;
    if (rest != 0 && ((rest < 0) != (b < 0))) {
        rest += b;
        --whole;
    }
    // For 8, 1, 6, 0 the whole part is 1 and the rest 2 of 6, so the text is +1 1/3 EV. With 250
    // first, it is -1 EV.
    if (whole != 0)
        ret += QString::number(whole) + u' ';
    if (rest == 0)
        ret += u"EV"_s;
    else
        ret += Ratio{rest, b}.toString() + u" EV"_s;
    return ret;
}

QString olympus_special_mode(const Values &v)
{
    static const char *const mode1[] = {"Normal", "Unknown", "Fast", "Panorama"};
    static const char *const mode2[] = {"Non-panoramic", "Left to right", "Right to left",
                                        "Bottom to top", "Top to bottom"};
    // Without three plain numbers there is no mode to name, and the values are shown as they are.
    if (v.size() < 3 || v.isRatio())
        return v.isText() ? v.text() : v.listText();
    const qint64 a = v.number(0), c = v.number(2);
    // Both numbers index the arrays above, so they must be within them. The values 2, 5, 1 give:
    // Fast - sequence 5 - Left to right.
    if (a < 0 || a > 3 || c < 0 || c > 4)
        return v.isText() ? v.text() : v.listText();
    return u"%1 - sequence %2 - %3"_s.arg(QLatin1StringView(mode1[a])).arg(v.number(1)).arg(QLatin1StringView(mode2[c]));
}

static QString applyDecoder(Decoder d, const Values &values)
{
    // Decoder::None falls through to a null string; setPrintable tests for it first and then uses
    // the plain list.
    switch (d) {
    case Decoder::MakeString:
        return make_string(values);
    case Decoder::MakeStringUC:
        return make_string_uc(values);
    case Decoder::NikonEvBias:
        return nikon_ev_bias(values);
    case Decoder::OlympusSpecialMode:
        return olympus_special_mode(values);
    case Decoder::None:
        break;
    }
    return QString();
}

// ---------------------------------------------------------------- file access

RandomAccessFile::RandomAccessFile(QIODevice *device) : device_(device)
{
    // The parse jumps back and forth, so the device must be open, readable and able to seek. Any
    // other device is dropped and behaves like an empty file.
    if (device_ && device_->isOpen() && device_->isReadable() && !device_->isSequential()) {
        size_ = std::max<qint64>(0, device_->size());
    } else {
        device_ = nullptr;
        size_ = 0;
    }
}

#ifdef Q_OS_UNIX
RandomAccessFile::RandomAccessFile(int fd) : fd_(fd)
{
    // The size is learnt from the first short read where possible: a
    // system call less for the usual small parse.
    if (fd_ < 0)
        size_ = 0;
}
#endif

qint64 RandomAccessFile::size()
{
#ifdef Q_OS_UNIX
    // A negative size_ means not known yet. Moving the descriptor's position here does no harm,
    // because pread takes its position as an argument.
    if (size_ < 0) {
        const off_t end = ::lseek(fd_, 0, SEEK_END);
        size_ = end > 0 ? qint64(end) : 0;
    }
#endif
    return std::max<qint64>(0, size_);
}

// The descriptor is not closed here: whoever opened it closes it, as process_path does.
RandomAccessFile::~RandomAccessFile() = default;

// Reads until len bytes are there, the file ends or an error occurs. The last two look alike to
// the caller: both give a smaller count.
qint64 RandomAccessFile::rawRead(qint64 pos, char *buf, qint64 len)
{
    qint64 got = 0;
#ifdef Q_OS_UNIX
    if (fd_ >= 0) {
        while (got < len) {
            const ssize_t n = ::pread(fd_, buf + got, size_t(len - got), off_t(pos + got));
            // A signal interrupted the call before anything was read; that is not the end of the
            // file, so the read is tried again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        return got;
    }
#endif
    if (!device_ || !device_->seek(pos))
        return 0;
    while (got < len) {
        const qint64 n = device_->read(buf + got, len - got);
        if (n <= 0)
            break;
        got += n;
    }
    return got;
}

const char *RandomAccessFile::peek(qint64 pos, qint64 len) const
{
    // Looks just in the block that served the last cached read, which saves s2n a copy. The
    // pointer holds until that block is filled again; null means that read() must be used.
    const Block &b = blocks_[lastHit_];
    if (b.start >= 0 && pos >= b.start && pos + len <= b.start + b.size)
        return b.data + (pos - b.start);
    return nullptr;
}

qint64 RandomAccessFile::read(qint64 pos, char *buf, qint64 len)
{
    // Nothing outside the file: negative positions and positions at or past
    // the end give nothing; a read that reaches the end gives fewer bytes.
    if (pos < 0 || len <= 0)
        return 0;
    if (size_ >= 0) {
        if (pos >= size_)
            return 0;
        len = std::min(len, size_ - pos);
    }
    // The blocks can overlap and a range must lie within one of them; a range spread over two
    // counts as a miss.
    for (int i = 0; i < int(std::size(blocks_)); ++i) {
        const Block &b = blocks_[i];
        if (b.start >= 0 && pos >= b.start && pos + len <= b.start + b.size) {
            std::memcpy(buf, b.data + (pos - b.start), size_t(len));
            lastHit_ = i;
            return len;
        }
    }
    // Large reads go straight into the caller's buffer. Through the cache they would push out the
    // IFD blocks that the parse comes back to.
    if (len > kBlockSize / 4) {
        if (pos >= size())
            return 0;
        return rawRead(pos, buf, std::min(len, size() - pos));
    }
    // Small reads come in clusters (an IFD, its values): fetch a block.
    qint64 start = pos & ~(kBlockSize - 1);
    // The rounding above relies on kBlockSize being a power of two. A range that would cross the
    // end of the rounded block gets a block starting at pos, which holds it because len is at most
    // a quarter block here.
    if (pos + len > start + kBlockSize)
        start = pos;
    // The blocks are refilled in turn, so the one filled longest ago is replaced, and the new one
    // becomes the block that peek() looks in.
    lastHit_ = nextBlock_;
    Block &b = blocks_[nextBlock_];
    nextBlock_ = (nextBlock_ + 1) % int(std::size(blocks_));
    const qint64 want = size_ >= 0 ? std::min(kBlockSize, size_ - start) : kBlockSize;
    const qint64 got = rawRead(start, b.data, want);
    if (got < want)
        size_ = start + got;  // a short read of a file ends at its end
    b.size = got;
    // A failed read marks the block as empty with -1; otherwise later searches would match against
    // its old contents.
    b.start = got > 0 ? start : -1;
    // With the size still unknown, pos may turn out to lie past the end. The difference is then
    // negative and becomes 0.
    if (pos + len > start + got)
        len = std::max<qint64>(0, start + got - pos);
    if (len > 0)
        std::memcpy(buf, b.data + (pos - start), size_t(len));
    return len;
}

QByteArray RandomAccessFile::read(qint64 pos, qint64 len)
{
    if (pos < 0 || len <= 0)
        return QByteArray();
    // Never allocate more than the file holds.
    if (len > kBlockSize && (size_ >= 0 || pos + len > kBlockSize))
        len = std::min(len, size() - pos);
    if (len <= 0)
        return QByteArray();
    QByteArray out(len, Qt::Uninitialized);
    // The buffer starts uninitialised, so it must shrink to the count really read; a short read
    // would otherwise expose leftover memory.
    out.resize(read(pos, out.data(), out.size()));
    return out;
}

// ---------------------------------------------------------------- the parse

namespace {
// Ends the parse when a crafted file would make it copy or walk far more
// than the file holds (see EXIF_header::charge).
struct BudgetExhausted
{
};
// Ends the parse with one of the reader's error messages.
struct ParseError
{
    // Handed to the caller in ExifData::error by process_file.
    QString message;
};
} // namespace

// offset is the file position of the TIFF header; s2n and readBlock add it to the offsets they are
// given. endian is 'I' for little-endian; other letters are treated as big-endian.
EXIF_header::EXIF_header(RandomAccessFile &file, char endian, qint64 offset, bool fake_exif,
                         bool strict, bool debug, bool details)
    : file(file), endian(endian), offset(offset), fake_exif(fake_exif), strict(strict),
      debug(debug), details(details)
{
    tags.tags.reserve(64);  // a camera file has 30 to 60 entries
}

void EXIF_header::charge(qint64 units)
{
    // A sound file copies each byte a few times at most (a maker note is
    // read as values and again as entries; a TIFF thumbnail copies its IFD
    // and strips). Overlapping IFDs or entries that all point at the whole
    // file would copy it once per entry: stop such a parse early.
    spent_ += units;
    // The first test is cheap and keeps small parses from asking for the file size at all. A file
    // of 1 MiB may spend 9 MiB before the parse stops.
    if (spent_ > (1 << 20) && spent_ > 8 * file.size() + (1 << 20))
        throw BudgetExhausted{};
}

static void traceLine(bool debug, const QString &line)
{
    if (debug) {
        std::fputs(line.toUtf8().constData(), stdout);
        std::fputc('\n', stdout);
    }
}

void EXIF_header::trace(const QString &line) const
{
    traceLine(debug, line);
}

// Reads a number of up to eight bytes at an offset from the TIFF header. It does not report
// failure: past the end of the file the result is 0, which callers take as an empty count or the
// end of a chain.
qint64 EXIF_header::s2n(qint64 off, int length, bool isSigned)
{
    char copy[8];
    length = std::clamp(length, 0, 8);
    qint64 got = length;
    const char *buf = file.peek(offset + off, length);
    if (!buf) {
        // The cache had no direct view, so the bytes are copied. Fewer may arrive at the end of
        // the file, and the loops below then use just those.
        got = file.read(offset + off, copy, length);
        buf = copy;
    }
    quint64 val = 0;
    if (endian == 'I') {
        for (qint64 i = got; i-- > 0;)
            val = (val << 8) | quint8(buf[i]);
    } else {
        for (qint64 i = 0; i < got; ++i)
            val = (val << 8) | quint8(buf[i]);
    }
    // Two's complement for the shorter widths: the two bytes FF FE are 65534, the top bit is
    // 32768, and 65534 - 65536 gives -2. Eight bytes need no step, as the final cast already
    // yields the sign.
    if (isSigned && length > 0 && length < 8) {
        const quint64 msb = quint64(1) << (8 * length - 1);
        if (val & msb)
            return qint64(val) - qint64(msb << 1);
    }
    return qint64(val);
}

QByteArray EXIF_header::n2s(qint64 value, int length) const
{
    // The reverse of s2n for the current byte order: 258 in four bytes is 02 01 00 00 for 'I' and
    // 00 00 01 02 otherwise. Higher bytes that do not fit are dropped.
    QByteArray s(length, '\0');
    for (int i = 0; i < length; ++i) {
        const char byte = char(value & 0xFF);
        if (endian == 'I')
            s[i] = byte;
        else
            s[length - 1 - i] = byte;
        value >>= 8;
    }
    return s;
}

qint64 EXIF_header::first_IFD()
{
    // The TIFF header is two bytes of order, two of marker and then this four-byte offset of the
    // first IFD.
    return s2n(4, 4);
}

qint64 EXIF_header::next_IFD(qint64 ifd)
{
    // An IFD is a two-byte count, twelve bytes per entry and a four-byte link. With 3 entries at
    // offset 8 the link is at 46. A link past the end of the file reads as 0 and ends the chain.
    const qint64 entries = s2n(ifd, 2);
    return s2n(ifd + 2 + 12 * entries, 4);
}

QList<qint64> EXIF_header::list_IFDs()
{
    QList<qint64> a;
    QSet<qint64> seen;
    qint64 i = first_IFD();
    // An offset seen before would loop forever: the chain ends there.
    while (i != 0 && !seen.contains(i)) {
        // A flat cost for each IFD, so that a very long chain also runs into the budget.
        charge(16);
        seen.insert(i);
        a.append(i);
        i = next_IFD(i);
    }
    return a;
}

QByteArray EXIF_header::readBlock(qint64 off, qint64 len)
{
    if (len <= 0)
        return QByteArray();
    const QByteArray data = file.read(offset + off, len);
    // Charges the bytes that arrived, not the length asked for: a damaged entry may claim
    // gigabytes but costs no more than the file can give.
    charge(data.size());
    return data;
}

void EXIF_header::readValues(IFD_Tag &t, qint64 count, qint64 off, bool isMakerNote)
{
    // The type indexes the size table unchecked here, so the caller must have made sure that it is
    // 1 to 10.
    const int field_type = t.field_type;
    const int typelen = FIELD_TYPES[field_type].size;
    const bool isSigned = field_type == 6 || field_type == 8 || field_type == 9 || field_type == 10;
    if (field_type == 2) {
        QByteArray text = count > 0 ? readBlock(off, count) : QByteArray();
        // The text ends at its first zero byte; anything after it is padding or leftovers.
        const qsizetype zero = text.indexOf('\0');
        if (zero >= 0)
            text.truncate(zero);
        t.values = Values::fromText(text);
        // Set here because setPrintable leaves text alone unless the tag has a decoder.
        t.printable = t.values.text();
        return;
    }
    // Long lists outside a maker note stay empty, though the entry itself is kept with its offset
    // and length. Without a decoder or value map it is shown as [].
    if (count >= 1000 && !isMakerNote)
        return;
    // Unsigned bytes are fetched in one block instead of one s2n call per value. Signed bytes need
    // their sign and go through the loop below.
    if (typelen == 1 && !isSigned) {
        // Bytes past the end of the file read as 0, except that a maker
        // note stops at the end of the file.
        QByteArray bytes = readBlock(off, count);
        if (!isMakerNote && bytes.size() < count)
            bytes.append(count - bytes.size(), '\0');
        t.values = Values::fromBytes(bytes);
        return;
    }
    // Past the end of the file a value reads as 0; a maker note's list
    // stops at the end instead.
    qint64 n = count;
    // Limits the count to what lies before the end of the file, rounded up so that a value cut in
    // half still counts: 5 bytes left of shorts give (5 + 1) / 2 = 3.
    if (isMakerNote) {
        const qint64 end = file.size() - offset;
        n = std::min(n, std::max<qint64>(0, (end - off + typelen - 1) / typelen));
    }
    // Charged before the loop, so an oversized list stops the parse before its values are built.
    charge(n);
    // Ratios get no reserve: the first append of one replaces the whole object to change its kind,
    // and the reserved room would be lost with it.
    if (field_type != 5 && field_type != 10)
        t.values.reserve(n);
    for (qint64 j = 0; j < n; ++j) {
        if (field_type == 5 || field_type == 10) {
            // A ratio is two four-byte numbers, numerator first; both are signed for type 10.
            const qint64 num = s2n(off, 4, isSigned);
            const qint64 den = s2n(off + 4, 4, isSigned);
            t.values.append(Ratio{num, den});
        } else {
            t.values.append(s2n(off, typelen, isSigned));
        }
        off += typelen;
    }
}

namespace {

// A value map or a decoding function replaces the plain text; long lists
// are cut.
void setPrintable(IFD_Tag &t, const TagRow *row, qint64 count)
{
    // Mapped texts are joined without a separator, and a value that the map lacks appears as its
    // number. Ratios find no match and are shown in full.
    if (row && row->mapSize > 0 && !t.values.isText()) {
        QString p;
        for (qsizetype j = 0, n = t.values.size(); j < n; ++j) {
            const char *text = t.values.isRatio() ? nullptr : mapLookup(*row, t.values.number(j));
            if (text)
                p += QLatin1StringView(text);
            else
                p += t.values.itemText(j);
        }
        t.printable = p;
    } else if (row && row->decode != Decoder::None) {
        t.printable = applyDecoder(row->decode, t.values);
    } else if (t.field_type != 2) {
        if (count == 1 && t.values.size() == 1)
            t.printable = t.values.itemText(0);
        else if (count > 50 && t.values.size() > 20)
            t.printable = t.values.listText(20).chopped(1) + u", ... ]"_s;
        else
            t.printable = t.values.listText();
    }
}

} // namespace

void EXIF_header::dump_IFD(qint64 ifd, const QString &ifd_name, const TagTable &table,
                           bool relative, const QString &stop_tag)
{
    // The count is two bytes and so at most 65535; on a damaged file the probe below ends the loop
    // much earlier.
    const qint64 entries = s2n(ifd, 2);
    if (debug)
        trace(u"%1 IFD at offset %2: %3 entries"_s.arg(ifd_name).arg(ifd).arg(entries));
    for (qint64 i = 0; i < entries; ++i) {
        const qint64 entry = ifd + 2 + 12 * i;
        // An entry that starts past the end of the file reads as tag 0 of
        // type 0: skipped, or the strict error. So are all after it.
        char probe;
        if (file.read(offset + entry, &probe, 1) == 0) {
            if (strict)
                throw ParseError{u"unknown type 0 in tag 0x0000"_s};
            break;
        }
        charge(12);
        const int tag = int(s2n(entry, 2));
        const TagRow *row = table.find(tag);
        char unnamed[16];
        // decode_maker_note looks up unnamed Canon entries by exactly this form, such as Tag
        // 0x0001, so the two must change together.
        if (!row)
            std::snprintf(unnamed, sizeof unnamed, "Tag 0x%04X", unsigned(tag));
        // Only a view: without a row it points into the buffer above and is good for this round of
        // the loop. The map key below makes its own copy.
        const QLatin1StringView name(row ? row->name : unnamed);
        const bool ignored = !details && (tag == IGNORE_TAGS[0] || tag == IGNORE_TAGS[1]);
        if (!ignored) {
            const int field_type = int(s2n(entry + 2, 2));
            if (field_type < 1 || field_type > 10) {
                if (strict)
                    throw ParseError{u"unknown type %1 in tag 0x%2"_s.arg(field_type)
                                         .arg(QString::asprintf("%04X", unsigned(tag)))};
                continue;
            }
            const int typelen = FIELD_TYPES[field_type].size;
            const qint64 count = s2n(entry + 4, 4);
            qint64 off = entry + 8;
            // Up to four bytes of value sit in the entry itself; for more, those four bytes hold
            // an offset. Two shorts fit, three take 6 bytes and are stored elsewhere.
            if (count * typelen > 4) {
                off = s2n(off, 4);
                // These offsets count from a TIFF header that stands 8 bytes before this IFD, so
                // they are moved to count from the main header.
                if (relative) {
                    off = off + ifd - 8;
                    if (fake_exif)
                        off += 18;
                }
            }
            IFD_Tag t;
            t.tag = tag;
            t.field_type = field_type;
            t.field_offset = off;
            t.field_length = count * typelen;
            readValues(t, count, off, name == "MakerNote"_L1);
            setPrintable(t, row, count);
            if (debug)
                trace(u" "_s + t.diagnostic());
            // The key is the IFD name, a space and the tag name, as in Image Make. The entry is
            // moved away here, so the trace has to come before.
            tags.tags.emplace(ifd_name + u' ' + name, std::move(t));
        }
        // Tested after storing, so the stop tag itself is kept. It ends this IFD alone, and an
        // entry of unknown type never gets this far.
        if (name == stop_tag)
            break;
    }
}

void EXIF_header::extract_TIFF_thumbnail(qint64 thumb_ifd)
{
    // Builds a TIFF file of its own from the thumbnail's IFD: a new header, the copied IFD, the
    // larger values and then the strips, with the offsets rewritten to match. The result is stored
    // at the very end, so each early return leaves no thumbnail.
    const IFD_Tag *offsets = tags.tag(u"Thumbnail StripOffsets"_s);
    const IFD_Tag *counts = tags.tag(u"Thumbnail StripByteCounts"_s);
    if (!offsets || !counts || offsets->values.isText() || offsets->values.isRatio()
        || counts->values.isText() || counts->values.isRatio())
        return;
    const qint64 entries = s2n(thumb_ifd, 2);
    // The new header keeps the byte order of the file, because the copied entries are not
    // converted, and it puts the IFD at offset 8.
    QByteArray tiff = endian == 'I' ? QByteArray("II\x2A\x00\x08\x00\x00\x00", 8)
                                    : QByteArray("MM\x00\x2A\x00\x00\x00\x08", 8);
    // Every part of a sound thumbnail is a part of the file; a rebuilt file
    // larger than that comes from entries that overlap or repeat.
    const qint64 limit = file.size() + 64;
    tiff += readBlock(thumb_ifd, 2 + 12 * entries);
    // A zero link: the rebuilt file has one IFD and no next.
    tiff += QByteArray(4, '\0');
    if (tiff.size() != 8 + 2 + 12 * entries + 4)
        return;  // the IFD runs past the end of the file

    qint64 strip_off = 0, strip_len = 0;
    for (qint64 i = 0; i < entries; ++i) {
        const qint64 entry = thumb_ifd + 2 + 12 * i;
        const int tag = int(s2n(entry, 2));
        const int field_type = int(s2n(entry + 2, 2));
        if (field_type < 1 || field_type > 10)
            return;
        const int typelen = FIELD_TYPES[field_type].size;
        const qint64 count = s2n(entry + 4, 4);
        const qint64 oldoff = s2n(entry + 8, 4);
        // Where this entry's value field lies in the rebuilt file: 8 for the header, 2 for the
        // count, 12 per earlier entry and 8 into this one. Entry 1 has it at 30.
        const qint64 ptr = 18 + 12 * i;
        if (tag == 0x0111) {
            strip_off = ptr;
            // Each strip offset is rewritten in its own field's width, so
            // that an array of shorts stays an array of shorts.
            strip_len = typelen;
        }
        // The value lies outside the entry, so it is appended and the entry pointed at its new
        // place. The size must be taken before the data is added.
        if (count * typelen > 4) {
            const qint64 newoff = tiff.size();
            tiff.replace(ptr, 4, n2s(newoff, 4));
            if (tag == 0x0111)
                strip_off = newoff;
            const QByteArray data = readBlock(oldoff, count * typelen);
            if (tiff.size() + data.size() > limit)
                return;
            tiff += data;
            if (tag == 0x0111 && data.size() < count * typelen)
                return;  // the strip offsets themselves are cut off
        }
    }
    // Zero means that the IFD had no strip offsets entry; a type wider than four bytes cannot be
    // an offset.
    if (strip_len == 0 || strip_len > 4)
        return;
    // Strips and byte counts go in pairs, and an offset without a count gives up the whole
    // thumbnail.
    for (qsizetype k = 0, n = offsets->values.size(); k < n; ++k) {
        if (k >= counts->values.size())
            return;
        if (strip_off + strip_len > tiff.size())
            return;
        // The next strip will start at the present end of the data, so its offset is written
        // before the strip is appended.
        tiff.replace(strip_off, strip_len, n2s(tiff.size(), int(strip_len)));
        strip_off += strip_len;
        const qint64 len = counts->values.number(k);
        // Checked against the claimed length before reading. A negative length counts as 0 here
        // and reads as nothing below.
        if (tiff.size() + std::max<qint64>(0, len) > limit)
            return;
        tiff += readBlock(offsets->values.number(k), len);
    }
    if (debug)
        trace(u"TIFF thumbnail of %1 bytes"_s.arg(tiff.size()));
    tags.tiffThumbnail = tiff;
}

void EXIF_header::canon_decode_tag(const Values &values, const TagTable &table)
{
    // Value 0 is skipped; for the others the position in the list serves as the tag number in the
    // table.
    for (qsizetype i = 1, n = values.size(); i < n; ++i) {
        const TagRow *row = table.find(int(i));
        const QString name = row ? QString::fromLatin1(row->name) : u"Unknown"_s;
        const qint64 value = values.number(i);
        QString text;
        if (row && row->mapSize > 0) {
            const char *m = mapLookup(*row, value);
            text = m ? QString::fromLatin1(m) : u"Unknown"_s;
        } else {
            text = QString::number(value);
        }
        IFD_Tag t;
        t.printable = text;
        if (debug)
            trace(u" "_s + name + u": "_s + text);
        // Positions without a row share the key MakerNote Unknown, so the last one replaces those
        // before it.
        tags.tags[u"MakerNote "_s + name] = std::move(t);
    }
}

static bool startsWith(const Values &v, std::initializer_list<int> prefix)
{
    // A list shorter than the prefix cannot match. The test is on numbers, so bytes and appended
    // numbers are treated alike.
    if (v.size() < qsizetype(prefix.size()) || v.isRatio())
        return false;
    qsizetype i = 0;
    for (int b : prefix) {
        if (v.number(i++) != b)
            return false;
    }
    return true;
}

void EXIF_header::decode_maker_note()
{
    const IFD_Tag *noteTag = tags.tag(u"EXIF MakerNote"_s);
    if (!noteTag)
        return;
    const IFD_Tag note = *noteTag;  // the decode below inserts into the mapping
    const QString make = tags.printable(u"Image Make"_s);
    const QString mn = u"MakerNote"_s;

    if (make.contains("NIKON"_L1)) {
        // The numbers spell Nikon, then a zero and the version, 1 or 2. The version decides where
        // the IFD starts and how its offsets count.
        if (startsWith(note.values, {78, 105, 107, 111, 110, 0, 1})) {
            trace(u"Looks like a type 1 Nikon MakerNote."_s);
            dump_IFD(note.field_offset + 8, mn, MAKERNOTE_NIKON_OLDER_TAGS);
        } else if (startsWith(note.values, {78, 105, 107, 111, 110, 0, 2})) {
            trace(u"Looks like a labeled type 2 Nikon MakerNote"_s);
            const qint64 b12 = note.values.number(12), b13 = note.values.number(13);
            // The note's own TIFF header must hold 42 in one of the two byte orders. The error
            // ends the parse even when strict is off, and process_file then returns the message
            // without the entries.
            if (note.values.size() < 14 || !((b12 == 0 && b13 == 42) || (b12 == 42 && b13 == 0)))
                throw ParseError{u"Missing marker tag '42' in MakerNote."_s};
            // Value offsets count from the note's own TIFF header at note + 10.
            dump_IFD(note.field_offset + 10 + 8, mn, MAKERNOTE_NIKON_NEWER_TAGS, true);
        } else {
            trace(u"Looks like an unlabeled type 2 Nikon MakerNote"_s);
            dump_IFD(note.field_offset, mn, MAKERNOTE_NIKON_NEWER_TAGS);
        }
        return;
    }
    if (make.startsWith("OLYMPUS"_L1)) {
        dump_IFD(note.field_offset + 8, mn, MAKERNOTE_OLYMPUS_TAGS);
        return;
    }
    if (make.contains("CASIO"_L1) || make.contains("Casio"_L1)) {
        dump_IFD(note.field_offset, mn, MAKERNOTE_CASIO_TAGS);
        return;
    }
    if (make == "FUJIFILM"_L1) {
        // Offsets in these notes count from the note itself, always Intel.
        const char savedEndian = endian;
        // Both are put back after the dump, because parse may still read a block afterwards and
        // readBlock adds offset.
        const qint64 savedOffset = offset;
        endian = 'I';
        offset += note.field_offset;
        dump_IFD(12, mn, MAKERNOTE_FUJIFILM_TAGS);
        endian = savedEndian;
        offset = savedOffset;
        return;
    }
    if (make == "Canon"_L1) {
        dump_IFD(note.field_offset, mn, MAKERNOTE_CANON_TAGS);
        // Found by the name that dump_IFD gives to a tag without a row. If the Canon table named
        // tag 0x0001 or 0x0004, this lookup would miss it.
        if (const IFD_Tag *a = tags.tag(u"MakerNote Tag 0x0001"_s)) {
            // A copy, because canon_decode_tag inserts into the map that the pointer leads into.
            const Values v = a->values;
            canon_decode_tag(v, MAKERNOTE_CANON_TAG_0x001);
        }
        if (const IFD_Tag *a = tags.tag(u"MakerNote Tag 0x0004"_s)) {
            const Values v = a->values;
            canon_decode_tag(v, MAKERNOTE_CANON_TAG_0x004);
        }
    }
}

// A pointer entry's target: its first value when it has a number.
static std::optional<qint64> pointerOf(const ExifData &d, const QString &key)
{
    const IFD_Tag *t = d.tag(key);
    // An entry can be present without values, as when its list was too long to keep, so being
    // there is not enough.
    if (!t || t->values.isEmpty() || t->values.isText() || t->values.isRatio())
        return std::nullopt;
    return t->values.number(0);
}

static void parse(EXIF_header &hdr, const QString &stop_tag)
{
    // The whole chain is listed before anything is dumped, so that the pointers followed below can
    // be checked against IFDs that come later in it.
    const QList<qint64> chain = hdr.list_IFDs();
    // A sub-IFD pointer back at an IFD already read would read it again
    // under another name; such a pointer is not followed.
    QSet<qint64> visited(chain.cbegin(), chain.cend());
    // Returns true only when the IFD was really dumped now, which the nested call for the
    // interoperability IFD depends on.
    auto follow = [&](std::optional<qint64> at, const QString &name, const TagTable &table) {
        if (!at || visited.contains(*at))
            return false;
        visited.insert(*at);
        hdr.dump_IFD(*at, name, table, false, stop_tag);
        return true;
    };
    qint64 thumb_ifd = -1;
    for (qsizetype ctr = 0; ctr < chain.size(); ++ctr) {
        const qint64 i = chain[ctr];
        QString name;
        // The first IFD describes the image and the second its thumbnail; the third is called IFD
        // 2, as counting starts at 0.
        if (ctr == 0) {
            name = u"Image"_s;
        } else if (ctr == 1) {
            name = u"Thumbnail"_s;
            thumb_ifd = i;
        } else {
            name = u"IFD %1"_s.arg(ctr);
        }
        hdr.dump_IFD(i, name, EXIF_TAGS, false, stop_tag);
        // The interoperability pointer is an entry of the EXIF IFD, so it is looked up once that
        // has been read. After a pointer that was not followed, the entry would be one left from
        // an earlier round.
        if (follow(pointerOf(hdr.tags, name + u" ExifOffset"_s), u"EXIF"_s, EXIF_TAGS))
            follow(pointerOf(hdr.tags, u"EXIF InteroperabilityOffset"_s), u"EXIF Interoperability"_s, INTR_TAGS);
        follow(pointerOf(hdr.tags, name + u" GPSInfo"_s), u"GPS"_s, GPS_TAGS);
    }

    // Needs the thumbnail entries already in tags, hence after the loop. A compressed thumbnail is
    // handled by the JPEG entries below.
    if (thumb_ifd >= 0 && hdr.tags.printable(u"Thumbnail Compression"_s) == "Uncompressed"_L1)
        hdr.extract_TIFF_thumbnail(thumb_ifd);

    if (const auto start = pointerOf(hdr.tags, u"Thumbnail JPEGInterchangeFormat"_s)) {
        // A length of 0 still stores an empty array, which counts as present and so keeps the
        // maker note's thumbnail below from being used.
        if (const auto len = pointerOf(hdr.tags, u"Thumbnail JPEGInterchangeFormatLength"_s); len && *len >= 0)
            hdr.tags.jpegThumbnail = hdr.readBlock(*start, *len);
    }

    // Comes after the loop because the maker's name selects the note's format and both entries
    // must have been read.
    if (hdr.details && hdr.tags.contains(u"EXIF MakerNote"_s) && hdr.tags.contains(u"Image Make"_s))
        hdr.decode_maker_note();

    if (!hdr.tags.jpegThumbnail) {
        // Olympus notes carry their own thumbnail: the entry's bytes.
        if (const IFD_Tag *t = hdr.tags.tag(u"MakerNote JPEGThumbnail"_s); t && t->field_offset >= 0)
            hdr.tags.jpegThumbnail = hdr.readBlock(t->field_offset, t->field_length);
    }
}

ExifData process_file(RandomAccessFile &f, const QString &stop_tag, bool details, bool strict, bool debug)
{
    auto trace = [debug](const QString &line) { traceLine(debug, line); };
    char head[12] = {};
    const qint64 got = f.read(0, head, 12);
    qint64 offset = 0;
    bool fake_exif = false;
    // A bare TIFF file: the header is at the very start, so offsets in it equal file positions.
    if (got >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0)) {
        offset = 0;
    } else if (got >= 2 && quint8(head[0]) == 0xFF && quint8(head[1]) == 0xD8) {
        // Pre-scan: step over JFIF-like segments that precede the EXIF one.
        QByteArray window(head, got);
        // base is the file position of the segment under test, and that segment starts at
        // window[2]. Here the two bytes before it are the JPEG start marker.
        qint64 base = 2;
        auto isSkippable = [](const QByteArray &w) {
            if (w.size() < 10 || quint8(w[2]) != 0xFF)
                return false;
            // Behind the two marker bytes at 2 come the length at 4 and the segment's name at 6.
            const QByteArray id = w.mid(6, 4);
            return id == "JFIF" || id == "JFXX" || id == "OLYM" || id == "Phot";
        };
        while (isSkippable(window)) {
            const qint64 length = quint8(window[4]) * 256 + quint8(window[5]);
            if (debug)
                trace(u"JPEG: skipping segment of %1 bytes at %2"_s.arg(length).arg(base));
            // The length counts its own two bytes but not the marker. A segment at 2 with length
            // 16 is followed by one at 20.
            const qint64 next = base + 2 + length;
            const QByteArray more = f.read(next, 10);
            if (more.size() < 10)
                return ExifData{};  // the file ends during the pre-scan
            // Two filler bytes stand in for the start marker, so the same indexes work for each
            // window.
            window = QByteArray("\xFF\x00", 2) + more;
            fake_exif = true;
            base = next;
        }
        // Search the segment window (the first base + 4000 bytes) for the
        // EXIF segment. The walk only moves forward, so the bytes before base
        // are not needed.
        char seg[4000];
        const qint64 n = f.read(base, seg, sizeof seg);
        auto at = [&seg](qint64 i) { return quint8(seg[i]); };
        qint64 pos = 0;
        for (;;) {
            if (pos + 1 >= n)
                return ExifData{};
            // The marker alone is not enough, since other data may use it too; the name Exif must
            // follow the length.
            if (at(pos) == 0xFF && at(pos + 1) == 0xE1 && pos + 8 <= n && std::memcmp(seg + pos + 4, "Exif", 4) == 0) {
                if (debug)
                    trace(u"JPEG: EXIF segment at %1"_s.arg(base + pos));
                break;
            }
            if (at(pos) == 0xFF && at(pos + 1) == 0xDB)
                return ExifData{};  // the image data begins
            if (pos + 3 >= n)
                return ExifData{};
            // Moves at least two bytes even when the length is 0, so the walk always ends.
            pos += at(pos + 2) * 256 + at(pos + 3) + 2;
        }
        // Skips the marker (2), the length (2) and Exif with its two zero bytes (6). A segment at
        // 20 has its TIFF header at 30.
        offset = base + pos + 10;
    } else {
        // Neither TIFF nor JPEG: an empty result without an error text.
        return ExifData{};
    }

    char order = 0;
    // If nothing can be read, order stays 0 and the header is taken as Motorola.
    f.read(offset, &order, 1);
    EXIF_header hdr(f, order == 'I' ? 'I' : 'M', offset, fake_exif, strict, debug, details);
    if (debug)
        trace(u"TIFF header at %1, %2 byte order"_s.arg(offset).arg(order == 'I' ? u"Intel"_s : u"Motorola"_s));
    try {
        parse(hdr, stop_tag);
    } catch (const ParseError &e) {
        // After an error the entries read so far are dropped and only the message is returned.
        ExifData failed;
        failed.error = e.message;
        return failed;
    } catch (const BudgetExhausted &) {
        // Here the entries collected before the stop are kept and returned below.
        trace(u"stopped: the file's structure repeats itself far beyond its size"_s);
    }
    // tags is a member, so a plain return would copy it; the move hands it over, as hdr is about
    // to end.
    return std::move(hdr.tags);
}

ExifData process_file(QIODevice &f, const QString &stop_tag, bool details, bool strict, bool debug)
{
    // The device stays open and belongs to the caller, but its position is changed by the parse.
    RandomAccessFile file(&f);
    return process_file(file, stop_tag, details, strict, debug);
}

ExifData process_path(const QByteArray &fspath, const QString &stop_tag, bool details, bool strict,
                      bool debug, QString *openError)
{
#ifdef Q_OS_UNIX
    // Without waiting, and regular files only: a FIFO named like a photo
    // would hold the thumbnail thread for ever.
    const int fd = openRegularFile(fspath);
    if (fd < 0) {
        // errno is read straight after the failed open, before another call can change it.
        // openError may be null when the caller does not want the reason.
        if (openError)
            *openError = errno == EINVAL ? u"not a regular file"_s : QString::fromLocal8Bit(std::strerror(errno));
        return ExifData{};
    }
    // Reads through the descriptor without owning it, so it is closed after the parse has
    // finished.
    RandomAccessFile file(fd);
    ExifData d = process_file(file, stop_tag, details, strict, debug);
    ::close(fd);
    return d;
#else
    QFile f(fsPathToText(fspath));
    // Unbuffered, because RandomAccessFile keeps blocks of its own and a second buffer would just
    // copy the data twice.
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        if (openError)
            *openError = f.errorString();
        return ExifData{};
    }
    return process_file(f, stop_tag, details, strict, debug);
#endif
}

} // namespace Kw_Exif
