#include "util/utils.h"

#include "util/platform.h"

#include <QFile>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <clocale>
#ifndef Q_OS_WIN
#include <langinfo.h>
#endif

using namespace Qt::StringLiterals;

int size2buf(qint64 size, char *buf)
{
    constexpr qint64 GB = 1024LL * 1024 * 1024;
    constexpr qint64 MB = 1024LL * 1024;
    constexpr qint64 kB = 1024LL;
    constexpr size_t n = 32;
    int len;
    if (size >= GB)
        len = std::snprintf(buf, n, "%.2f GB", double(size) / double(GB));
    else if (size >= MB)
        len = std::snprintf(buf, n, "%.2f MB", double(size) / double(MB));
    else if (size >= kB)
        len = std::snprintf(buf, n, "%.2f kB", double(size) / double(kB));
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
    thread_local QString cache[512];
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
    const qsizetype last = name.lastIndexOf('.');
    if (last < 0)
        return {};
    const qsizetype before = last > 0 ? name.lastIndexOf('.', last - 1) : -1;
    const QByteArrayView tail = QByteArrayView(name).sliced(last + 1);
    const QByteArrayView prev =
        before >= 0 ? QByteArrayView(name).sliced(before + 1, last - before - 1) : QByteArrayView();
    bool ascii = true;
    for (char c : tail)
        ascii = ascii && uchar(c) < 0x80;
    if (!ascii || tail.size() > 4) {
        if (ascii)
            return {};
        // One more leading piece keeps the "at least three pieces" rule.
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
    if (before >= 0 && prev.compare("tar", Qt::CaseInsensitive) == 0) {
        if (ext == "gz")
            return u"tar.gz"_s;
        if (ext == "bz2")
            return u"tar.bz2"_s;
    }
    // A folder holds few distinct extensions: each thread keeps the texts
    // it has made, so the nodes of one listing share them.
    thread_local QHash<quint64, QString> made;
    const quint64 k = quint64(key) | quint64(tail.size()) << 32;
    auto it = made.constFind(k);
    if (it == made.constEnd()) {
        if (made.size() > 4096)
            made.clear();
        it = made.insert(k, QString::fromLatin1(ext));
    }
    return *it;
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

void initLocale()
{
    std::setlocale(LC_ALL, "");
    // Numbers keep the point as decimal sign in every display form.
    std::setlocale(LC_NUMERIC, "C");
}
