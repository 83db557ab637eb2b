#pragma once
// Display forms of sizes, permission flags and times, file extensions, and
// conversions between the generic, the Windows and the Cygwin path forms.
// Pure functions; any thread may call them.

#include <QByteArray>
#include <QString>

#include <ctime>
#include <sys/stat.h>

#include <optional>

template<typename T>
const T &iff(bool cond, const T &a, const T &b)
{
    return cond ? a : b;
}

// A size in bytes for display: "0 B" to "1023 B", then two decimals of
// kB, MB or GB, each a multiple of 1024 (no larger unit).
QString size2str(qint64 size);
// size2str's text into buf (at least 32 bytes); returns its length.
int size2buf(qint64 size, char *buf);
QString mode2strp(int bits);
// The "Flags" text of a status (lstat record, or none) and Windows attributes.
QString mode2str(const std::optional<struct stat> &st, quint32 attrib);
QString time2str(const struct tm &t);
struct tm timenow();
// Broken-down local time of seconds since the epoch.
struct tm localTime(double seconds);

// Lower-case extension of a name or path ("tar.gz"/"tar.bz2" as one; empty
// when longer than four characters).
QString fsPathExt(const QString &name);
QString fsPathExt(const QByteArray &name);

QString windowsPathToGeneric(QString path);
QString genericPathToWindows(QString path);
QString windows2cygwinpath(const QString &path);

// A node's path (or name) bytes as text, for Qt's file classes and for
// showing. The nodes hold Windows names as UTF-8, made from the wide names
// the system lists; other systems' as the file system's own bytes. (Qt's
// decodeName would read Windows bytes in the ANSI code page.)
QString fsPathToText(const QByteArray &fspath);

// "1 file", "2 files": a count with the word in the number it takes.
QString countOf(qint64 n, const QString &one, const QString &many);

// Sets the C library's locale from the environment, so time2str follows
// the user's locale.
void initLocale();
