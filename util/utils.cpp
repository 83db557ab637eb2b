#include "util/utils.h"

#include "util/platform.h"

#include <QFile>
#include <QStringList>

#include <clocale>
#include <langinfo.h>

using namespace Qt::StringLiterals;

QString size2str(qint64 size)
{
    constexpr qint64 GB = 1024LL * 1024 * 1024;
    constexpr qint64 MB = 1024LL * 1024;
    constexpr qint64 kB = 1024LL;
    char buf[64];
    if (size >= GB)
        std::snprintf(buf, sizeof buf, "%.2f GB", double(size) / double(GB));
    else if (size >= MB)
        std::snprintf(buf, sizeof buf, "%.2f MB", double(size) / double(MB));
    else if (size >= kB)
        std::snprintf(buf, sizeof buf, "%.2f kB", double(size) / double(kB));
    else
        std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(size));
    return QString::fromLatin1(buf);
}

QString mode2strp(int bits)
{
    QString s;
    s += (bits & 4) ? u'r' : u'-';
    s += (bits & 2) ? u'w' : u'-';
    s += (bits & 1) ? u'x' : u'-';
    s += u' ';
    return s;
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
    const int mode = int(st->st_mode);
    return mode2strp((mode >> 6) & 7) + mode2strp((mode >> 3) & 7) + mode2strp(mode & 7);
}

QString time2str(const struct tm &t)
{
    if (platform().isWindows())
        return platform().formatDateTime(t);
    char buf[256];
    const size_t n = std::strftime(buf, sizeof buf, nl_langinfo(D_T_FMT), &t);
    return QString::fromLocal8Bit(buf, qsizetype(n));
}

struct tm localTime(double seconds)
{
    const time_t tt = time_t(seconds);
    struct tm t {};
    localtime_r(&tt, &t);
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
    // Only the part after the last dots matters, so decoding cannot change
    // the answer for the extensions that mean anything here.
    return fsPathExt(QFile::decodeName(name));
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
