#include "util/utils.h"

#include "util/perthread.h"
#include "util/platform.h"

#include <QFile>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cctype>
#include <clocale>
#ifndef Q_OS_WIN
#include <langinfo.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// The decimal digits of v at out; returns how many.
int putDigits(quint64 v, char *out)
{
    char tmp[20];
    int n = 0;
    do {
        tmp[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    for (int i = 0; i < n; ++i)
        out[i] = tmp[n - 1 - i];
    return n;
}

} // namespace

int size2buf(qint64 size, char *buf)
{
    constexpr qint64 GB = 1024LL * 1024 * 1024;
    constexpr qint64 MB = 1024LL * 1024;
    constexpr qint64 kB = 1024LL;
    constexpr size_t n = 32;
    // A listing formats one size per entry, and printf's "%.2f" costs more
    // than the rest of an entry's columns. Below 2^53 the size divided by a
    // power of two is exact, so the two decimals printf would show are the
    // hundredths rounded to nearest, ties to even, in whole numbers.
    if (size >= 0 && size < (qint64(1) << 53)) {
        int len = 0;
        if (size < kB) {
            len = putDigits(quint64(size), buf);
            buf[len++] = ' ';
            buf[len++] = 'B';
            buf[len] = 0;
            return len;
        }
        const int shift = size >= GB ? 30 : size >= MB ? 20 : 10;
        const char *unit = size >= GB ? "GB" : size >= MB ? "MB" : "kB";
        const quint64 hundredths = quint64(size) * 100; // below 2^60
        quint64 q = hundredths >> shift;
        const quint64 rest = hundredths & ((quint64(1) << shift) - 1);
        const quint64 half = quint64(1) << (shift - 1);
        if (rest > half || (rest == half && (q & 1)))
            ++q;
        len = putDigits(q / 100, buf);
        buf[len++] = '.';
        buf[len++] = char('0' + q / 10 % 10);
        buf[len++] = char('0' + q % 10);
        buf[len++] = ' ';
        buf[len++] = unit[0];
        buf[len++] = unit[1];
        buf[len] = 0;
        return len;
    }
    int len;
    if (size >= GB)
        len = std::snprintf(buf, n, "%.2f GB", double(size) / double(GB));
    else
        len = std::snprintf(buf, n, "%lld B", static_cast<long long>(size));
    return std::clamp(len, 0, int(n) - 1);
}

QString size2str(qint64 size)
{
    char buf[32];
    const int len = size2buf(size, buf);
    return QString::fromLatin1(buf, len);
}

static void putMode(char *out, int bits)
{
    out[0] = (bits & 4) ? 'r' : '-';
    out[1] = (bits & 2) ? 'w' : '-';
    out[2] = (bits & 1) ? 'x' : '-';
    out[3] = ' ';
}

QString mode2strp(int bits)
{
    char buf[4];
    putMode(buf, bits);
    return QString::fromLatin1(buf, 4);
}

QString mode2str(const std::optional<struct stat> &st, quint32 attrib)
{
    if (platform().isWindows()) {
        QString s;
        if (attrib & 0x2)
            s += u'H';
        if (attrib & 0x4)
            s += u'S';
        if (attrib & 0x1)
            s += u'R';
        if (attrib & 0x20)
            s += u'A';
        return s;
    }
    if (!st)
        return {};
    // Listings ask for this once per entry, and only a few hundred texts
    // exist: each thread keeps the ones it has made.
    const int mode = int(st->st_mode) & 0777;
    static PerThread<std::array<QString, 512>> perThread;
    std::array<QString, 512> &cache = perThread.get();
    QString &s = cache[mode];
    if (s.isNull()) {
        char buf[12];
        putMode(buf, (mode >> 6) & 7);
        putMode(buf + 4, (mode >> 3) & 7);
        putMode(buf + 8, mode & 7);
        s = QString::fromLatin1(buf, 12);
    }
    return s;
}

QString time2str(const struct tm &t)
{
    if (platform().isWindows())
        return platform().formatDateTime(t);
#ifdef Q_OS_WIN
    char buf[256];
    const size_t n = std::strftime(buf, sizeof buf, "%c", &t);
#else
    char buf[256];
    const size_t n = std::strftime(buf, sizeof buf, nl_langinfo(D_T_FMT), &t);
#endif
    return QString::fromLocal8Bit(buf, qsizetype(n));
}

struct tm localTime(double seconds)
{
    const time_t tt = time_t(seconds);
    struct tm t {};
#ifdef Q_OS_WIN
    localtime_s(&t, &tt);
#else
    localtime_r(&tt, &t);
#endif
    return t;
}

struct tm timenow()
{
    return localTime(double(std::time(nullptr)));
}

QString fsPathExt(const QString &name)
{
    const QStringList parts = name.toLower().split(u'.');
    if (parts.size() == 1)
        return {};
    if (parts.size() >= 3 && parts.at(parts.size() - 2) == u"tar"_s) {
        if (parts.last() == u"gz"_s)
            return u"tar.gz"_s;
        if (parts.last() == u"bz2"_s)
            return u"tar.bz2"_s;
    }
    const QString &last = parts.last();
    return last.size() > 4 ? QString() : last;
}

QString fsPathExt(const QByteArray &name)
{
    // Only the last two dot-separated pieces can matter, so only they are
    // looked at: listings call this for every entry. Neither "." nor "/"
    // occurs inside a multi-byte UTF-8 sequence, so cutting the bytes at a
    // dot cuts the decoded text at the same place.
    const char *const data = name.constData();
    auto dotBefore = [data](qsizetype end) {
        while (end > 0)
            if (data[--end] == '.')
                return end;
        return qsizetype(-1);
    };
    const qsizetype last = dotBefore(name.size());
    if (last < 0)
        return {};
    const QByteArrayView tail = QByteArrayView(name).sliced(last + 1);
    bool ascii = true;
    for (char c : tail)
        ascii = ascii && uchar(c) < 0x80;
    if (!ascii || tail.size() > 4) {
        if (ascii)
            return {};
        // One more leading piece keeps the "at least three pieces" rule.
        const qsizetype before = dotBefore(last);
        const QByteArray cut = before >= 0 ? QByteArray("x") + name.mid(before) : name.mid(last);
        return fsPathExt(QFile::decodeName(cut));
    }
    char low[4];
    quint32 key = 0;
    for (qsizetype i = 0; i < tail.size(); ++i) {
        const char c = tail[i];
        low[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        key = key << 8 | uchar(low[i]);
    }
    const QByteArrayView ext(low, tail.size());
    if (ext == "gz" || ext == "bz2") {
        const qsizetype before = dotBefore(last);
        if (before >= 0 && QByteArrayView(name).sliced(before + 1, last - before - 1).compare("tar", Qt::CaseInsensitive) == 0)
            return ext == "gz" ? u"tar.gz"_s : u"tar.bz2"_s;
    }
    // A folder holds few distinct extensions: each thread keeps the texts
    // it has made, so the nodes of one listing share them.
    struct Slot
    {
        quint64 key = 0;
        QString text;
    };
    constexpr size_t slots = 256;
    constexpr size_t probes = 8;
    static PerThread<std::array<Slot, slots>> perThread;
    std::array<Slot, slots> &made = perThread.get();
    const quint64 k = quint64(key) | quint64(tail.size()) << 32;
    const size_t home = size_t((k * 0x9E3779B97F4A7C15ULL) >> 56);
    for (size_t p = 0; p < probes; ++p) {
        Slot &slot = made[(home + p) % slots];
        if (slot.text.isNull()) {
            slot.key = k;
            slot.text = QString::fromLatin1(ext);
            return slot.text;
        }
        if (slot.key == k)
            return slot.text;
    }
    Slot &slot = made[home];
    slot.key = k;
    slot.text = QString::fromLatin1(ext);
    return slot.text;
}

QString windowsPathToGeneric(QString path)
{
    return path.replace(u'\\', u'/');
}

QString genericPathToWindows(QString path)
{
    return path.replace(u'/', u'\\');
}

QString windows2cygwinpath(const QString &path)
{
    const QString p = windowsPathToGeneric(path);
    if (p.size() >= 2 && p.at(1) == u':')
        return u"/cygdrive/"_s + p.at(0) + u'/' + p.mid(2);
    return p;
}

QString fsPathToText(const QByteArray &fspath)
{
    return platform().isWindows() ? QString::fromUtf8(fspath) : QFile::decodeName(fspath);
}

void initLocale()
{
    std::setlocale(LC_ALL, "");
    // Numbers keep the point as decimal sign in every display form.
    std::setlocale(LC_NUMERIC, "C");
}

QString countOf(qint64 n, const QString &one, const QString &many)
{
    return QString::number(n) + u' ' + (n == 1 ? one : many);
}
