#pragma once
// How a search matches names and contents. A name matches when it holds
// the text (the default: case matters), or, as a wildcard pattern (*, ?,
// [...]), when the whole name fits it; either with or without case. A
// file's content matches when it holds the text: files larger than a
// bound and binary files (a NUL byte in their first block) are never read
// further, and anything but a regular file is never opened. Any thread.

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <atomic>
#include <string_view>

namespace vfs_match {

class NameMatch
{
public:
    explicit NameMatch(const QString &text = {}, bool caseSensitive = true, bool wildcard = false);

    bool matches(const QString &name) const;
    // The same for a name of ASCII bytes only, without making a string.
    bool matchesAscii(std::string_view name) const;

    const QString &text() const { return text_; }

private:
    QString text_;
    bool caseSensitive_;
    bool wildcard_;
    QByteArray ascii_;       // the text as bytes, lower case without case; empty when it is not ASCII
    bool asciiText_ = false;
    QRegularExpression pattern_;
};

class ContentMatch
{
public:
    // Case is folded for ASCII letters only.
    ContentMatch(const QString &text, bool caseSensitive, qint64 maxBytes);

    // Whether the regular file `name` in the open folder `dirFd` holds the
    // text; links are not followed. Stops early (no match) once `stop` is set.
    bool matchesAt(int dirFd, const QByteArray &name, const std::atomic<bool> &stop) const;
    // The same for a path.
    bool matchesFile(const QByteArray &path, const std::atomic<bool> &stop) const;

    // The bytes read at a time; a match across two reads is found too.
    static constexpr qint64 chunkBytes = 256 * 1024;
    // A NUL byte among the first so many bytes makes a file binary.
    static constexpr qint64 binaryProbeBytes = 8 * 1024;

    const QString &text() const { return text_; }
    qint64 maxBytes() const { return maxBytes_; }

private:
    bool matchesFd(int fd, const std::atomic<bool> &stop) const;

    QString text_;
    bool caseSensitive_;
    qint64 maxBytes_;
    QByteArray needle_;  // UTF-8; ASCII letters in lower case without case
};

} // namespace vfs_match
