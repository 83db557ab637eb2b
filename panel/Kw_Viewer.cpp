/*
 * Shows one file in a window as text, hex or a picture, reading text and hex a page at a time.
 * view() has a background worker open the file, judge its first bytes and prepare a picture or the
 * first page; the result is queued to the GUI thread, where opened() takes it over. Later pages go
 * the same way through request(), starting from the byte range of the page on display. A result is
 * shown only if its generation is still the one awaited, and workers reach the window only through
 * Link, under its mutex, so that it may go away while they run.
 */
#include "panel/Kw_Viewer.h"

#include "icons/Kw_Thumbnail.h"
#include "util/dialogs.h"
#include "util/utils.h"
#include "vfs/vfs_env.h"
#include "vfs/vfs_fs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace Kw_Viewer {

// ---------------------------------------------------------------- what the bytes are

QString encodingName(Encoding e)
{
    switch (e) {
    case Encoding::Utf8: return u"UTF-8"_s;
    case Encoding::Utf16LE: return u"UTF-16LE"_s;
    case Encoding::Utf16BE: return u"UTF-16BE"_s;
    case Encoding::Latin1: return u"Latin-1"_s;
    }
    return {};
}

namespace {

bool isUtf16(Encoding e)
{
    return e == Encoding::Utf16LE || e == Encoding::Utf16BE;
}

// The bytes after the first of a UTF-8 sequence have the form 10xxxxxx, 0x80 to 0xBF.
bool isContinuation(char c)
{
    return (uchar(c) & 0xC0) == 0x80;
}

// Valid UTF-8, a sequence cut off at the very end allowed.
bool validUtf8(const QByteArray &b)
{
    const qsizetype n = b.size();
    for (qsizetype i = 0; i < n;) {
        const uchar c = uchar(b[i]);
        int len = 1;
        // The first byte gives the length. 0x80 to 0xBF cannot begin a character, 0xC0 and 0xC1
        // would only begin overlong forms, and bytes above 0xF4 lie past the last code point, so
        // these all end in the refusal.
        if (c < 0x80)
            len = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            len = 3;
        else if (c >= 0xF0 && c <= 0xF4)
            len = 4;
        else
            return false;
        for (int k = 1; k < len; ++k) {
            // The head is cut at a fixed length, which may split a character: 61 C3 passes, since
            // the byte that is missing may well follow in the file.
            if (i + k >= n)
                return true;
            if (!isContinuation(b[i + k]))
                return false;
        }
        i += len;
    }
    return true;
}

// A line end of UTF-16 at byte i (even).
bool utf16NewlineAt(const QByteArray &b, qsizetype i, Encoding e)
{
    // A line end is 0A 00 in little-endian and 00 0A in big-endian order. The caller sees to it
    // that byte i + 1 exists; at an odd i the two bytes could belong to two different characters.
    return e == Encoding::Utf16LE ? b[i] == '\n' && b[i + 1] == '\0' : b[i] == '\0' && b[i + 1] == '\n';
}

// Joins two bytes to one unit: 3D D8 in little-endian order gives 0xD83D. Byte i + 1 must exist.
quint16 utf16UnitAt(const QByteArray &b, qsizetype i, Encoding e)
{
    const uchar lo = uchar(b[e == Encoding::Utf16LE ? i : i + 1]);
    const uchar hi = uchar(b[e == Encoding::Utf16LE ? i + 1 : i]);
    return quint16(hi << 8 | lo);
}

QStringConverter::Encoding converterOf(Encoding e)
{
    switch (e) {
    case Encoding::Utf8: return QStringConverter::Utf8;
    case Encoding::Utf16LE: return QStringConverter::Utf16LE;
    case Encoding::Utf16BE: return QStringConverter::Utf16BE;
    case Encoding::Latin1: return QStringConverter::Latin1;
    }
    return QStringConverter::Utf8;
}

} // namespace

// The tests go from the surest to the weakest: a byte order mark, whose length is returned with
// the answer, then zero bytes, then control characters, then whether the bytes form UTF-8. An
// empty head passes them all and comes out as UTF-8 text.
Sniffed sniff(const QByteArray &head)
{
    if (head.startsWith("\xEF\xBB\xBF"))
        return {false, Encoding::Utf8, 3};
    if (head.startsWith("\xFF\xFE"))
        return {false, Encoding::Utf16LE, 2};
    if (head.startsWith("\xFE\xFF"))
        return {false, Encoding::Utf16BE, 2};
    const qsizetype n = head.size();
    qsizetype evenZeros = 0, oddZeros = 0, controls = 0;
    for (qsizetype i = 0; i < n; ++i) {
        // Zeros are counted apart by even and odd place, because the side they fall on tells the
        // byte order: "A" is 41 00 in little-endian, with its zero at the odd place. Tabs, line
        // ends, form feeds, backspace and escape occur in text files and do not count as controls.
        const uchar c = uchar(head[i]);
        if (c == 0)
            ++(i % 2 == 0 ? evenZeros : oddZeros);
        else if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != '\b'
                  && c != 0x1B)
                 || c == 0x7F)
            ++controls;
    }
    if (evenZeros + oddZeros > 0) {
        // Mostly Latin text in UTF-16 has a zero in every other byte and
        // almost none in the others.
        const qsizetype pairs = n / 2;
        // At least 30 % of the pairs have a zero on the one side and at most 2 % on the other: of
        // 100 pairs, 30 or more odd zeros and no more than 2 even ones mean little-endian. Zeros
        // spread in any other way mean binary.
        if (pairs >= 2 && oddZeros * 10 >= pairs * 3 && evenZeros * 50 <= pairs)
            return {false, Encoding::Utf16LE, 0};
        if (pairs >= 2 && evenZeros * 10 >= pairs * 3 && oddZeros * 50 <= pairs)
            return {false, Encoding::Utf16BE, 0};
        return {true, Encoding::Utf8, 0};
    }
    // More than one byte in twenty: of 4000 bytes, 200 controls still pass as text and 201 do not.
    if (controls * 20 > n)
        return {true, Encoding::Utf8, 0};
    // Latin-1 comes last because it gives every byte a character, so it can never be ruled out.
    return {false, validUtf8(head) ? Encoding::Utf8 : Encoding::Latin1, 0};
}

// How much of a chunk makes a page that begins where the chunk does: up to and including its last
// line end, so that the next page starts with a whole line. "ab\ncd" gives 3. At the end of the
// file everything is taken. The result can be 0 when the chunk holds no complete character;
// textForward() deals with that.
qsizetype textPageLength(const QByteArray &chunk, bool atEnd, Encoding e)
{
    const qsizetype n = chunk.size();
    if (atEnd)
        return n;
    if (isUtf16(e)) {
        // Leaves off a trailing odd byte, 7 becoming 6, so that only whole units are read.
        const qsizetype even = n & ~qsizetype(1);
        for (qsizetype i = even - 2; i >= 0; i -= 2)
            if (utf16NewlineAt(chunk, i, e))
                return i + 2;
        // No line end: cut between characters, never inside a surrogate pair.
        if (even >= 2) {
            // A unit from D800 to DBFF is the first half of a pair. With 8 bytes and such a unit
            // last, the page ends at 6 and the next one begins with the whole pair.
            const quint16 last = utf16UnitAt(chunk, even - 2, e);
            if (last >= 0xD800 && last <= 0xDBFF)
                return even - 2;
        }
        return even;
    }
    if (const qsizetype nl = chunk.lastIndexOf('\n'); nl >= 0)
        return nl + 1;
    if (e != Encoding::Utf8 || n == 0)
        return n;
    // Goes back over at most three continuation bytes to where the last character begins. For 61
    // E2 82 that is 1; E2 needs three bytes, 1 + 3 is more than 3, so the page ends at 1. Were AC
    // there as well, the character would be complete and all 4 bytes kept.
    qsizetype lead = n - 1;
    while (lead > 0 && n - lead < 4 && isContinuation(chunk[lead]))
        --lead;
    const uchar c = uchar(chunk[lead]);
    const int needed = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return lead + needed > n ? lead : n;
}

// The counterpart for paging backwards, where the chunk's end is fixed and its beginning is
// arbitrary. The first line may have started before the chunk, so the page begins after the first
// line end; only at the start of the file is nothing cut off.
qsizetype textPageBegin(const QByteArray &chunk, bool atStart, Encoding e)
{
    const qsizetype n = chunk.size();
    if (atStart)
        return 0;
    if (isUtf16(e)) {
        // A line end that is the chunk's last would leave nothing to show.
        for (qsizetype i = 0; i + 3 < n; i += 2)
            if (utf16NewlineAt(chunk, i, e))
                return i + 2;
        if (n >= 2) {
            // A unit from DC00 to DFFF is the second half of a pair whose first half lies before
            // the chunk.
            const quint16 first = utf16UnitAt(chunk, 0, e);
            if (first >= 0xDC00 && first <= 0xDFFF)
                return 2;
        }
        return 0;
    }
    // "ab\ncd" gives 3. In "abcd\n" the only line end is the last byte, and starting after it
    // would leave an empty page, so the whole chunk is kept.
    if (const qsizetype nl = chunk.indexOf('\n'); nl >= 0 && nl + 1 < n)
        return nl + 1;
    // No more than three continuation bytes can belong to a character begun before the chunk: 82
    // AC 61 gives 2.
    qsizetype b = 0;
    if (e == Encoding::Utf8)
        while (b < n && b < 3 && isContinuation(chunk[b]))
            ++b;
    return b;
}

// The text may be shorter than the bytes and differ from them, so positions in the file are taken
// from the byte range in Page, not from the text.
QString decodeText(const QByteArray &bytes, Encoding e)
{
    QStringDecoder decoder(converterOf(e));
    const QString raw = decoder(bytes);
    QString out;
    out.reserve(raw.size());
    const qsizetype n = raw.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = raw[i].unicode();
        if (c == u'\r') {
            out += u'\n';
            // CR LF counts as one line end and a lone CR as one too: "a\r\nb" and "a\rb" both give
            // two lines.
            if (i + 1 < n && raw[i + 1] == u'\n')
                ++i;
        } else if (c == u'\n' || c == u'\t') {
            out += QChar(c);
        } else if (c < 0x20) {
            // Control characters are shown by their Unicode pictures, which begin at U+2400 in the
            // same order: a zero byte becomes U+2400, escape U+241B. DEL has its picture apart
            // from the row, at U+2421.
            out += QChar(char16_t(0x2400 + c));
        } else if (c == 0x7F) {
            out += QChar(char16_t(0x2421));
        } else {
            out += QChar(c);
        }
    }
    return out;
}

// Each line holds the offset, the bytes in two halves and their ASCII characters. offset is the
// place of the first byte in the file, so that the numbers are right on every page.
QString hexDump(const QByteArray &bytes, qint64 offset)
{
    static constexpr char digits[] = "0123456789abcdef";
    const qsizetype n = bytes.size();
    QString out;
    // Room for all lines, a begun one included, so that the string need not grow while it is
    // filled.
    out.reserve((n / hexBytesPerLine + 1) * (12 + 3 * hexBytesPerLine + 4 + hexBytesPerLine));
    for (qsizetype line = 0; line < n; line += hexBytesPerLine) {
        // Padded to eight hex digits: 0x1F0 appears as 000001f0. From 4 GiB on the number simply
        // gets longer.
        out += u"%1"_s.arg(offset + line, 8, 16, QChar(u'0'));
        out += u"  "_s;
        for (int k = 0; k < hexBytesPerLine; ++k) {
            if (k == hexBytesPerLine / 2)
                out += u' ';
            if (line + k < n) {
                const uchar c = uchar(bytes[line + k]);
                out += QChar(char16_t(digits[c >> 4]));
                out += QChar(char16_t(digits[c & 15]));
                out += u' ';
            } else {
                // As wide as a byte, so the characters of a short last line stay in their column.
                out += u"   "_s;
            }
        }
        out += u' ';
        for (int k = 0; k < hexBytesPerLine && line + k < n; ++k) {
            const uchar c = uchar(bytes[line + k]);
            // Bytes from 0x80 up become dots as well, since their meaning depends on an encoding
            // that the dump does not assume.
            out += (c >= 0x20 && c < 0x7F) ? QChar(char16_t(c)) : QChar(u'.');
        }
        out += u'\n';
    }
    // A line end at the very end would show as an empty last line.
    if (out.endsWith(u'\n'))
        out.chop(1);
    return out;
}

// ---------------------------------------------------------------- reading

Source::~Source()
{
#ifndef Q_OS_WIN
    // Runs when the last holder lets go. That may be a worker still reading a page after the
    // window has dropped its own reference.
    if (fd_ >= 0)
        ::close(fd_);
#endif
}

// Null means failure, with the reason in *error, which must point to a string; on success it is
// left untouched.
std::shared_ptr<Source> Source::open(const QByteArray &fspath, QString *error)
{
    const QString notRegular = u"It is not a regular file (a FIFO, a device or a socket), so it is not read."_s;
    std::shared_ptr<Source> src(new Source);
#ifndef Q_OS_WIN
    // A link may lead to a device, which even opening can change (a tape
    // rewinds); only a regular file is opened, and without waiting, so that
    // a FIFO put there meanwhile answers at once instead of holding the read.
    struct stat st;
    // A failing stat is passed over here: the open below then fails too and supplies the reason.
    if (::stat(fspath.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *error = notRegular;
        return nullptr;
    }
    const int fd = ::open(fspath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *error = u"It cannot be opened: %1."_s.arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    // Handed over before the next check, so that returning from there closes the descriptor
    // through the destructor.
    src->fd_ = fd;
    // Asked of the descriptor this time, because the name may have come to stand for something
    // else since the stat above.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = notRegular;
        return nullptr;
    }
#else
    src->file_ = std::make_unique<QFile>(QString::fromUtf8(fspath));
    if (!src->file_->open(QIODevice::ReadOnly)) {
        *error = u"It cannot be opened: %1."_s.arg(src->file_->errorString());
        return nullptr;
    }
#endif
    return src;
}

// May give fewer bytes than asked, or none, at the end of the file or on an error, so callers
// reckon with the size of the result. pread() leaves no shared position behind, which lets several
// workers read one Source at once; the QFile branch has such a position and needs the mutex around
// seek and read.
QByteArray Source::read(qint64 offset, qint64 length) const
{
    QByteArray out;
    if (length <= 0 || offset < 0)
        return out;
    out.resize(qsizetype(length));
#ifndef Q_OS_WIN
    qint64 got = 0;
    while (got < length) {
        const ssize_t r = ::pread(fd_, out.data() + got, size_t(length - got), off_t(offset + got));
        // Interrupted by a signal before anything was read: the same piece is asked for again.
        if (r < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file. An error ends the loop as well and keeps what had been read
        // by then.
        if (r <= 0)
            break;
        got += r;
    }
    out.resize(qsizetype(got));
#else
    std::lock_guard lock(mutex_);
    if (!file_->seek(offset)) {
        out.clear();
        return out;
    }
    const qint64 got = file_->read(out.data(), length);
    out.resize(qsizetype(qMax<qint64>(got, 0)));
#endif
    return out;
}

qint64 Source::size() const
{
#ifndef Q_OS_WIN
    struct stat st;
    return ::fstat(fd_, &st) == 0 ? qint64(st.st_size) : 0;
#else
    std::lock_guard lock(mutex_);
    return file_->size();
#endif
}

namespace {

Page textForward(const Source &src, Encoding e, qint64 start, qint64 size)
{
    const QByteArray chunk = src.read(start, textPageBytes);
    // Nothing follows this chunk, so it is not shortened to its last line end and an unfinished
    // last line is shown.
    const bool atEnd = start + chunk.size() >= size;
    qsizetype keep = textPageLength(chunk, atEnd, e);
    // A page of no bytes would end where it starts, and Next would come back to it each time;
    // taking the whole chunk keeps the paging moving.
    if (keep == 0)
        keep = chunk.size();
    return {start, start + keep, size, decodeText(chunk.left(keep), e)};
}

Page textBackward(const Source &src, Encoding e, qint64 end, qint64 size)
{
    qint64 from = qMax<qint64>(0, end - textPageBytes);
    // UTF-16 units begin at even offsets. Reading from an odd one would pair the second byte of
    // one unit with the first of the next.
    if (isUtf16(e) && from % 2)
        ++from;
    const QByteArray chunk = src.read(from, end - from);
    const qsizetype begin = textPageBegin(chunk, from == 0, e);
    // Only the front is trimmed, so the page runs up to the start of the one shown before, without
    // gap or overlap.
    return {from + begin, from + chunk.size(), size, decodeText(chunk.mid(begin), e)};
}

} // namespace

// start and end are the byte range of the page on display; First and Last do not depend on them.
// No widget is touched here, so it can run on a worker.
Page readPage(const Source &src, Mode mode, Encoding e, Where where, qint64 start, qint64 end)
{
    // Asked anew for each page, so a file that has grown gains further pages, and one that has
    // shrunk is caught by the bounds below.
    const qint64 size = src.size();
    if (mode == Mode::Hex) {
        const qint64 line = hexBytesPerLine;
        // Rounded down to a whole line: with 16 bytes a line, a text page that starts at byte 100
        // is shown in hex from 96.
        qint64 from = start - start % line;
        switch (where) {
        case Where::First: from = 0; break;
        case Where::Previous: from = qMax<qint64>(0, from - hexPageBytes); break;
        case Where::Same: break;
        case Where::Next:
            // At the end of the file Next stays on the page shown.
            if (end < size)
                from = end - end % line;
            break;
        case Where::Last:
            // The size is rounded up to a whole line and one page taken off, so the last line is
            // at the bottom. With lines of 16 and pages of 64 bytes, a size of 100 rounds up to
            // 112 and the page begins at 48.
            from = size <= hexPageBytes ? 0 : qMax<qint64>(0, (size - 1) / line * line + line - hexPageBytes);
            break;
        }
        const QByteArray bytes = src.read(from, hexPageBytes);
        return {from, from + bytes.size(), size, hexDump(bytes, from)};
    }
    // The start may stem from a page read in another encoding, where odd offsets occur: 101
    // becomes 100.
    if (isUtf16(e) && start % 2)
        --start;
    switch (where) {
    case Where::First: return textForward(src, e, 0, size);
    case Where::Previous:
        return start <= 0 ? textForward(src, e, 0, size) : textBackward(src, e, qMin(start, size), size);
    case Where::Same: return textForward(src, e, qMin(start, size), size);
    // With nothing after the page, it is read again from its own start instead of giving an empty
    // one.
    case Where::Next: return textForward(src, e, end < size ? end : qMin(start, size), size);
    case Where::Last: return textBackward(src, e, size, size);
    }
    return {};
}

// ---------------------------------------------------------------- the window

namespace {

// File names the picture decoder may know by their extension.
bool maybePicture(const QByteArray &fspath)
{
    static const QSet<QString> formats = [] {
        QSet<QString> s;
        for (const QByteArray &f : QImageReader::supportedImageFormats())
            s.insert(QString::fromLatin1(f).toLower());
        // Added in case the list has only the longer spellings of these two.
        s.insert(u"jpg"_s);
        s.insert(u"tif"_s);
        return s;
    }();
    const qsizetype dot = fspath.lastIndexOf('.');
    const qsizetype slash = fspath.lastIndexOf('/');
    // Refuses names without a dot and names whose only dot is the first character: in /a/.png the
    // dot is at 3 and the slash at 2, so it has no extension.
    if (dot <= slash + 1)
        return false;
    return formats.contains(QString::fromLatin1(fspath.mid(dot + 1)).toLower());
}

// The size to which view() lets pictures be decoded, in device pixels. Width and height grow
// separately: screens of 1920 x 1080 and 1200 x 1920 give 1920 x 1920.
QSize screenBound()
{
    QSize largest(1920, 1080);
    for (const QScreen *screen : QGuiApplication::screens())
        largest = largest.expandedTo(screen->size() * screen->devicePixelRatio());
    return largest;
}

} // namespace

// What the worker hands to opened() in one piece. Without a source, error holds the reason.
// picture and caption belong to Mode::Picture, page to the other two modes. The picture is a
// QImage because it is made off the GUI thread, where pixmaps do not belong.
struct Viewer::Opened
{
    std::shared_ptr<Source> source;
    QString error;
    Sniffed sniffed;
    Mode mode = Mode::Text;
    Page page;
    QImage picture;
    QString caption;
};

Viewer::Viewer(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , link_(std::make_shared<Link>())
    , wanted_(std::make_shared<std::atomic<quint64>>(0))
{
    // Workers hold link_ and wanted_ by shared pointer, so both outlive the window if a read is
    // still going on.
    link_->viewer = this;
    setObjectName(u"Viewer"_s);
    setWindowTitle(u"View"_s);
    resize(860, 640);

    auto *top = new QHBoxLayout;
    textModeW = new QToolButton(this);
    textModeW->setText(u"Text"_s);
    hexModeW = new QToolButton(this);
    hexModeW->setText(u"Hex"_s);
    pictureModeW = new QToolButton(this);
    pictureModeW->setText(u"Picture"_s);
    modes_ = new QButtonGroup(this);
    modes_->setExclusive(true);
    // The ids are turned back into a Mode when a button is clicked, so the order of this list must
    // match the values of that enum.
    int id = 0;
    for (QToolButton *b : {textModeW, hexModeW, pictureModeW}) {
        b->setCheckable(true);
        // The controls take no focus, so the paging keys keep going to the text and through its
        // event filter.
        b->setFocusPolicy(Qt::NoFocus);
        modes_->addButton(b, id++);
        top->addWidget(b);
    }
    encodingW = new QComboBox(this);
    encodingW->setFocusPolicy(Qt::NoFocus);
    for (Encoding e : {Encoding::Utf8, Encoding::Utf16LE, Encoding::Utf16BE, Encoding::Latin1})
        encodingW->addItem(encodingName(e), int(e));
    encodingW->setAccessibleName(u"Encoding"_s);
    top->addWidget(encodingW);
    wrapW = new QCheckBox(u"Wrap lines"_s, this);
    wrapW->setFocusPolicy(Qt::NoFocus);
    top->addWidget(wrapW);
    top->addStretch(1);
    placeW = new QLabel(this);
    top->addWidget(placeW);
    prevW = new QPushButton(u"Previous page"_s, this);
    prevW->setFocusPolicy(Qt::NoFocus);
    prevW->setToolTip(u"Previous page (Page Up at the top, Ctrl+Home for the first)"_s);
    nextW = new QPushButton(u"Next page"_s, this);
    nextW->setFocusPolicy(Qt::NoFocus);
    nextW->setToolTip(u"Next page (Page Down at the bottom, Ctrl+End for the last)"_s);
    top->addWidget(prevW);
    top->addWidget(nextW);

    messageW = new QLabel(this);
    messageW->setWordWrap(true);
    messageW->hide();

    textW = new QPlainTextEdit(this);
    textW->setAccessibleName(u"Contents of the file"_s);
    textW->setReadOnly(true);
    textW->setLineWrapMode(QPlainTextEdit::NoWrap);
    textW->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    textW->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    textW->installEventFilter(this);

    auto *picturePage = new QWidget(this);
    auto *pictureLayout = new QVBoxLayout(picturePage);
    pictureLayout->setContentsMargins(0, 0, 0, 0);
    pictureW = new QLabel(picturePage);
    pictureW->setAlignment(Qt::AlignCenter);
    // With a pixmap set, the label would ask for at least its size and the window could not be
    // made smaller; ignoring the size hint leaves the size to the layout.
    pictureW->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    pictureW->setMinimumSize(1, 1);
    pictureW->installEventFilter(this);
    captionW = new QLabel(picturePage);
    pictureLayout->addWidget(pictureW, 1);
    pictureLayout->addWidget(captionW);
    picturePage->setFocusPolicy(Qt::StrongFocus);
    picturePage->installEventFilter(this);

    stackW = new QStackedWidget(this);
    stackW->addWidget(textW);
    stackW->addWidget(picturePage);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(messageW);
    layout->addWidget(stackW, 1);

    // idClicked and activated come from the user's actions only, so opened() and updateControls()
    // can set the buttons and the box without starting another read.
    connect(modes_, &QButtonGroup::idClicked, this, [this](int m) { setMode(Mode(m)); });
    connect(encodingW, &QComboBox::activated, this,
            [this](int i) { setEncoding(Encoding(encodingW->itemData(i).toInt())); });
    connect(wrapW, &QCheckBox::toggled, this, [this](bool on) {
        textW->setLineWrapMode(on && mode_ == Mode::Text ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    });
    connect(prevW, &QPushButton::clicked, this, [this] { showPage(Where::Previous); });
    connect(nextW, &QPushButton::clicked, this, [this] { showPage(Where::Next); });
    updateControls();
}

Viewer::~Viewer()
{
    // Waits for a worker that is just posting to this window; those that come later find null.
    // Calls already queued are discarded by Qt together with the object.
    std::lock_guard lock(link_->mutex);
    link_->viewer = nullptr;
}

Viewer *Viewer::instance()
{
    // Becomes null by itself if the window is deleted, for instance with its parent, and the next
    // call makes a new one.
    static QPointer<Viewer> viewer;
    if (!viewer)
        viewer = new Viewer(dialogs::parentWindow());
    return viewer;
}

bool Viewer::view(const NodePtr &node)
{
    const auto fs = std::dynamic_pointer_cast<Fs>(node);
    if (!fs || !fs->leaf())
        return false;
    // What belonged to the file before is cleared at once, so it does not stand under the new name
    // while the new file loads.
    node_ = node;
    name_ = node->name;
    source_.reset();
    page_ = {};
    picture_ = QPixmap();
    pictureCaption_.clear();
    binary_ = false;
    textW->clear();
    pictureW->clear();
    captionW->clear();
    stackW->setCurrentIndex(0);
    setWindowTitle(u"View: %1"_s.arg(name_));
    // generation_ numbers the reads, pending_ is the one awaited and wanted_ is the copy that
    // workers may look at. If read 7 is under way and 8 is started, the answer to 7 no longer
    // matches and is dropped.
    pending_ = ++generation_;
    *wanted_ = generation_;
    messageW->setText(u"Loading %1 ..."_s.arg(name_));
    messageW->show();
    updateControls();
    show();
    raise();
    activateWindow();
    textW->setFocus();

    // What the listing saw is enough to refuse a FIFO or a device without
    // touching it; a link is followed by the reading below.
#ifndef Q_OS_WIN
    if (fs->stat && !S_ISREG(fs->stat->mode) && !S_ISLNK(fs->stat->mode)) {
        refuse(u"%1 is not a regular file (a FIFO, a device or a socket), so it is not read."_s.arg(name_));
        // The window is up and says why, so the request counts as handled.
        return true;
    }
#endif
    const QByteArray path = fs->fspath();
    const bool picture = maybePicture(path);
    const QSize bound = screenBound();
    const quint64 generation = generation_;
    // Everything the worker needs is captured by value; of the window it uses only the pointer in
    // link, under the mutex.
    vfsEnv().runInBackground([link = link_, wanted = wanted_, path, picture, bound, generation] {
        auto r = std::make_shared<Opened>();
        r->source = Source::open(path, &r->error);
        if (r->source && *wanted == generation) {
            // Done for pictures too, since the user may switch a picture to text or hex, and
            // opened() takes the encoding from here.
            r->sniffed = sniff(r->source->read(0, hexPageBytes));
            if (picture) {
                // A file that is a picture by name only fails to decode, keeps its mode and is
                // shown by its bytes below. The decoder is given a way to ask whether the picture
                // is still wanted.
                if (auto p = decodePicture(path, bound, [&] { return wanted->load() != generation; })) {
                    r->picture = std::move(p->pixels);
                    r->caption = std::move(p->description);
                    r->mode = Mode::Picture;
                }
            }
            if (r->mode != Mode::Picture && *wanted == generation) {
                r->mode = r->sniffed.binary ? Mode::Hex : Mode::Text;
                r->page = readPage(*r->source, r->mode, r->sniffed.encoding, Where::First, 0, 0);
            }
        }
        // Held over both the test and the posting, so the window cannot be destroyed between the
        // two. opened() itself runs later, on the GUI thread.
        std::lock_guard lock(link->mutex);
        if (Viewer *v = link->viewer)
            QMetaObject::invokeMethod(v, [v, generation, r] { v->opened(generation, r); }, Qt::QueuedConnection);
    });
    return true;
}

void Viewer::refuse(const QString &text)
{
    // Zero stands for nothing awaited.
    pending_ = 0;
    source_.reset();
    messageW->setText(text);
    messageW->show();
    updateControls();
    Q_EMIT shown();
}

void Viewer::opened(quint64 generation, const std::shared_ptr<Opened> &r)
{
    // Another file was asked for meanwhile, or the window was closed, which sets pending_ to 0.
    if (generation != pending_)
        return;
    if (!r->source) {
        refuse(u"%1: %2"_s.arg(name_, r->error));
        return;
    }
    pending_ = 0;
    source_ = r->source;
    binary_ = r->sniffed.binary;
    encoding_ = r->sniffed.encoding;
    encodingW->setCurrentIndex(encodingW->findData(int(encoding_)));
    mode_ = r->mode;
    messageW->clear();
    messageW->hide();
    if (mode_ == Mode::Picture) {
        picture_ = QPixmap::fromImage(std::move(r->picture));
        pictureCaption_ = r->caption;
        captionW->setText(pictureCaption_);
        stackW->setCurrentIndex(1);
        // The picture's page gets the focus so that Escape and F3 reach the event filter installed
        // on it.
        stackW->currentWidget()->setFocus();
        // Does nothing unless mode_ and picture_ are already set, so it comes after both.
        fitPicture();
    } else {
        page_ = r->page;
        showText();
    }
    updateControls();
    Q_EMIT shown();
}

void Viewer::showPage(Where where)
{
    // A picture has no pages, and without a source there is nothing to read.
    if (!source_ || mode_ == Mode::Picture)
        return;
    request(where);
}

// Starts a read and returns at once; the old page stays on display until the answer comes. Mode,
// encoding and range are taken as they are now, so a later change cannot mix into this read, and
// the new number makes the answer to any earlier one void. source_ must be set; the captured copy
// keeps the file open even if the window moves on.
void Viewer::request(Where where)
{
    pending_ = ++generation_;
    *wanted_ = generation_;
    const quint64 generation = generation_;
    vfsEnv().runInBackground([link = link_, src = source_, mode = mode_, e = encoding_, where, start = page_.start,
                              end = page_.end, generation] {
        Page page = readPage(*src, mode, e, where, start, end);
        std::lock_guard lock(link->mutex);
        if (Viewer *v = link->viewer)
            QMetaObject::invokeMethod(
                v,
                [v, generation, where, page = std::move(page)]() mutable {
                    // Compared on the GUI thread, the only one that changes pending_. Of two quick
                    // requests only the later one is shown.
                    if (generation != v->pending_)
                        return;
                    v->pending_ = 0;
                    v->page_ = std::move(page);
                    v->showText();
                    // Paging backwards lands at the bottom of the page before.
                    if (where == Where::Previous)
                        v->textW->moveCursor(QTextCursor::End);
                    v->updateControls();
                    Q_EMIT v->shown();
                },
                Qt::QueuedConnection);
    });
}

void Viewer::setMode(Mode mode)
{
    if (mode == Mode::Picture && picture_.isNull()) {
        // The click has already checked the button; this puts the mark back on the mode in force.
        updateControls();
        return;
    }
    if (mode == mode_ || !source_) {
        updateControls();
        return;
    }
    mode_ = mode;
    if (mode == Mode::Picture) {
        // The pixmap is still held, so going back to the picture needs no read.
        stackW->setCurrentIndex(1);
        fitPicture();
        updateControls();
        Q_EMIT shown();
        return;
    }
    // page_ keeps its range across a change of mode, so text and hex show about the same place in
    // the file.
    request(Where::Same);
    updateControls();
}

void Viewer::setEncoding(Encoding e)
{
    encoding_ = e;
    encodingW->setCurrentIndex(encodingW->findData(int(e)));
    // In the other modes the choice is only remembered and takes effect when text is next read.
    if (source_ && mode_ == Mode::Text)
        request(Where::Same);
}

// Serves text and hex alike. Hex is not wrapped whatever the box says, as wrapping would break its
// columns.
void Viewer::showText()
{
    stackW->setCurrentIndex(0);
    textW->setLineWrapMode(wrapW->isChecked() && mode_ == Mode::Text ? QPlainTextEdit::WidgetWidth
                                                                       : QPlainTextEdit::NoWrap);
    textW->setPlainText(page_.text);
    textW->moveCursor(QTextCursor::Start);
    textW->setFocus();
}

void Viewer::fitPicture()
{
    if (picture_.isNull() || mode_ != Mode::Picture)
        return;
    // As the preview does: fitted both ways, small pictures enlarged too.
    const QSize fit = picture_.size().scaled(pictureW->size(), Qt::KeepAspectRatio);
    // The label's own resize and the window's both lead here, often with the same result; smooth
    // scaling is too slow to repeat for nothing.
    if (!pictureW->pixmap().isNull() && pictureW->pixmap().size() == fit)
        return;
    // Scaled from the picture as decoded, not from the pixmap on display, so repeated resizing
    // does not blur it. fit already has the right proportions: 400 x 200 in a label of 1000 x 1000
    // gives 1000 x 500.
    pictureW->setPixmap(picture_.scaled(fit, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// Works out the state of the controls from source_, mode_, page_ and picture_ alone, so it is to
// be called after a change to any of them.
void Viewer::updateControls()
{
    const bool file = bool(source_);
    textModeW->setEnabled(file);
    hexModeW->setEnabled(file);
    pictureModeW->setVisible(!picture_.isNull());
    if (QAbstractButton *b = modes_->button(int(mode_)); b && file)
        b->setChecked(true);
    encodingW->setEnabled(file && mode_ == Mode::Text);
    wrapW->setEnabled(mode_ == Mode::Text);
    const bool paged = file && mode_ != Mode::Picture;
    prevW->setEnabled(paged && page_.start > 0);
    nextW->setEnabled(paged && page_.end < page_.fileSize);
    if (paged) {
        const QLocale locale;
        placeW->setText(page_.fileSize == 0 ? u"Empty file"_s
                                            : u"Bytes %1 to %2 of %3 (%4)"_s.arg(locale.toString(page_.start),
                                                                               locale.toString(page_.end),
                                                                               locale.toString(page_.fileSize),
                                                                               size2str(page_.fileSize)));
    } else {
        placeW->clear();
    }
}

QString Viewer::text() const
{
    return textW->toPlainText();
}

QString Viewer::message() const
{
    return messageW->text();
}

bool Viewer::showsPicture() const
{
    // A picture stays loaded while its bytes are shown as text, and after closing mode_ may still
    // be Picture with nothing loaded, so no single one of these tests is enough.
    return mode_ == Mode::Picture && !picture_.isNull() && stackW->currentIndex() == 1;
}

QString Viewer::caption() const
{
    return captionW->text();
}

void Viewer::keyPressEvent(QKeyEvent *event)
{
    // For keys that the focused widget left over; eventFilter() handles the same two before the
    // text or the picture's page sees them.
    if ((event->key() == Qt::Key_Escape || event->key() == Qt::Key_F3) && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool Viewer::eventFilter(QObject *watched, QEvent *event)
{
    // The layout may resize the label without the window changing size, as when its page is first
    // shown.
    if (watched == pictureW && event->type() == QEvent::Resize) {
        fitPicture();
    } else if (event->type() == QEvent::KeyPress && watched != pictureW) {
        auto *e = static_cast<QKeyEvent *>(event);
        const int key = e->key();
        // Keys of the number pad carry this modifier, and Page Down there would otherwise not
        // count as a plain key.
        const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
        if ((key == Qt::Key_Escape || key == Qt::Key_F3) && mods == Qt::NoModifier) {
            close();
            return true;
        }
        // Until a read is answered, page_ still describes the old page, and a held key would ask
        // for the same neighbour over and over.
        if (watched == textW && source_ && mode_ != Mode::Picture && !loading()) {
            const QScrollBar *bar = textW->verticalScrollBar();
            if (key == Qt::Key_Home && mods == Qt::ControlModifier && page_.start > 0) {
                showPage(Where::First);
                return true;
            }
            if (key == Qt::Key_End && mods == Qt::ControlModifier && page_.end < page_.fileSize) {
                showPage(Where::Last);
                return true;
            }
            // The page keys turn the page once the scroll bar is at its end. The arrow keys also
            // need the cursor on the last or first line, so that it can travel through the lines
            // in view before the page changes. If the whole page fits the window, the bar is at
            // both ends at once.
            const bool down = (key == Qt::Key_PageDown || key == Qt::Key_Down) && mods == Qt::NoModifier;
            const bool up = (key == Qt::Key_PageUp || key == Qt::Key_Up) && mods == Qt::NoModifier;
            // Past the end of a page the next one follows, as if the file
            // were one long text.
            if (down && bar->value() == bar->maximum() && page_.end < page_.fileSize
                && (key == Qt::Key_PageDown || textW->textCursor().blockNumber() + 1 >= textW->blockCount())) {
                showPage(Where::Next);
                return true;
            }
            if (up && bar->value() == bar->minimum() && page_.start > 0
                && (key == Qt::Key_PageUp || textW->textCursor().blockNumber() == 0)) {
                showPage(Where::Previous);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Viewer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitPicture();
}

void Viewer::closeEvent(QCloseEvent *event)
{
    // Nothing of the file is kept once the window is closed; a read still
    // on its way is dropped when it arrives.
    pending_ = 0;
    ++generation_;
    *wanted_ = 0;
    source_.reset();
    node_.reset();
    picture_ = QPixmap();
    pictureW->clear();
    textW->clear();
    page_ = {};
    // The window is only hidden, and instance() hands out the same one again; view() then sets up
    // its contents anew.
    event->accept();
}

} // namespace Kw_Viewer
