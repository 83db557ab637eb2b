/*
 * Tests names and file contents against a search text that the constructors prepare once. Names go
 * through a regular expression, a string search or, for ASCII text, a byte search over the raw
 * name. For contents, a path or folder-relative name is opened first, then its descriptor is
 * checked and read chunk by chunk; on Windows the file is read in one piece through QFile instead.
 * Without case, contents and needle are both folded for ASCII letters before they are compared.
 */
#include "vfs/vfs_match.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace vfs_match {

namespace {

// Bytes from 0x80 up pass through unchanged, so folding UTF-8 data never damages a multi-byte
// character.
char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

bool isAsciiText(const QString &s)
{
    return std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

} // namespace

NameMatch::NameMatch(const QString &text, bool caseSensitive, bool wildcard)
    : text_(text)
    , caseSensitive_(caseSensitive)
    , wildcard_(wildcard)
{
    // The converted pattern is anchored at both ends: *.txt fits a.txt but not a.txt.bak.
    if (wildcard_) {
        // No pattern is any name, as no text is a part of every name.
        pattern_ = QRegularExpression(QRegularExpression::wildcardToRegularExpression(text_.isEmpty() ? u"*"_s : text_),
                                      caseSensitive_ ? QRegularExpression::NoPatternOption
                                                     : QRegularExpression::CaseInsensitiveOption);
        pattern_.optimize();
        return;
    }
    asciiText_ = isAsciiText(text_);
    if (asciiText_) {
        ascii_ = text_.toLatin1();
        if (!caseSensitive_)
            std::transform(ascii_.begin(), ascii_.end(), ascii_.begin(), lowerAscii);
    }
}

bool NameMatch::matches(const QString &name) const
{
    if (wildcard_)
        return pattern_.match(name).hasMatch();
    return name.contains(text_, caseSensitive_ ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

bool NameMatch::matchesAscii(std::string_view name) const
{
    if (wildcard_ || !asciiText_)
        return matches(QString::fromLatin1(name.data(), qsizetype(name.size())));
    const std::string_view needle(ascii_.constData(), size_t(ascii_.size()));
    if (caseSensitive_)
        return name.find(needle) != std::string_view::npos;
    const auto it = std::search(name.begin(), name.end(), needle.begin(), needle.end(),
                                [](char a, char b) { return lowerAscii(a) == b; });
    // For an empty needle the search returns begin(), which equals end() when the name is empty
    // too; the second test makes that a match.
    return it != name.end() || needle.empty();
}

ContentMatch::ContentMatch(const QString &text, bool caseSensitive, qint64 maxBytes)
    : text_(text)
    , caseSensitive_(caseSensitive)
    , maxBytes_(maxBytes)
    , needle_(text.toUtf8())
{
    if (!caseSensitive_)
        std::transform(needle_.begin(), needle_.end(), needle_.begin(), lowerAscii);
}

bool ContentMatch::matchesAt(int dirFd, const QByteArray &name, const std::atomic<bool> &stop) const
{
#ifndef Q_OS_WIN
    // Without waiting for a writer, and never through a link.
    const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0)
        return false;
    const bool m = matchesFd(fd, stop);
    ::close(fd);
    return m;
#else
    Q_UNUSED(dirFd);
    Q_UNUSED(name);
    Q_UNUSED(stop);
    return false;
#endif
}

bool ContentMatch::matchesFile(const QByteArray &path, const std::atomic<bool> &stop) const
{
#ifndef Q_OS_WIN
    return matchesAt(AT_FDCWD, path, stop);
#else
    QFile f(QString::fromUtf8(path));
    if (!f.open(QIODevice::ReadOnly) || f.size() > maxBytes_)
        return false;
    const QByteArray head = f.peek(binaryProbeBytes);
    if (head.contains('\0'))
        return false;
    QByteArray all = f.read(maxBytes_);
    if (!caseSensitive_)
        std::transform(all.begin(), all.end(), all.begin(), lowerAscii);
    return !stop && all.contains(needle_);
#endif
}

bool ContentMatch::matchesFd(int fd, const std::atomic<bool> &stop) const
{
#ifndef Q_OS_WIN
    struct stat st;
    // Checked on the open descriptor, so the answer is about the very file that is read; a pipe,
    // which O_NONBLOCK lets open without a writer, is turned away here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || qint64(st.st_size) > maxBytes_)
        return false;
    // Must come before keep is worked out: for an empty needle, size - 1 would wrap round to a
    // huge number.
    if (needle_.isEmpty())
        return true;
    // With the 5-byte needle hello, keep is 4: if one read ends in hel, those bytes are carried
    // and the next read's lo completes the match. A whole needle never needs carrying, as it would
    // have been found already.
    const size_t keep = size_t(needle_.size()) - 1;
    std::vector<char> buf(size_t(chunkBytes) + keep);
    size_t carried = 0;
    bool first = true;
    while (!stop.load(std::memory_order_relaxed)) {
        ssize_t got = ::read(fd, buf.data() + carried, size_t(chunkBytes));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        char *fresh = buf.data() + carried;
        if (first) {
            // Binary files are not text to look for words in.
            if (std::memchr(fresh, 0, size_t(std::min<qint64>(got, binaryProbeBytes))))
                return false;
            first = false;
        }
        // Only the new bytes need folding; the carried ones were folded in the round before.
        if (!caseSensitive_)
            std::transform(fresh, fresh + got, fresh, lowerAscii);
        const size_t have = carried + size_t(got);
        if (::memmem(buf.data(), have, needle_.constData(), size_t(needle_.size())))
            return true;
        // The end of this read may hold the start of a match.
        carried = std::min(keep, have);
        // The ranges can overlap, hence memmove: with have 6 and keep 4, bytes 2 to 5 move to 0 to
        // 3.
        std::memmove(buf.data(), buf.data() + have - carried, carried);
    }
    return false;
#else
    Q_UNUSED(fd);
    Q_UNUSED(stop);
    return false;
#endif
}

} // namespace vfs_match
