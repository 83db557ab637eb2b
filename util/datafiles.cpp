/*
 * Finds the program's files at run time by trying a short list of places and taking the first that
 * exists. The places are derived from the executable's folder, which executableFolder() supplies
 * as the default argument declared in the header. Data files may also come from the working
 * folder, while helper programs and the tool folder are looked up from the executable's folder.
 * The lookups keep no state, so each call checks the disk again.
 */
#include "util/datafiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifndef OW_BIN_TO_DATA
#define OW_BIN_TO_DATA "../share/ostrel-wendrel"
#endif
#ifndef OW_BIN_TO_LIBEXEC
#define OW_BIN_TO_LIBEXEC "../libexec/ostrel-wendrel"
#endif

using namespace Qt::StringLiterals;

namespace {

// Programs the system runs from its own tree; installed under libexec, the
// rest of "src/" under the data folder.
bool isHelperProgram(const QString &relative)
{
    return relative == u"src/kw_openwith"_s;
}

// With exeDir "/usr/bin", a base of "../share/x" and "src/icons/Letters.png", the result is
// "/usr/share/x/icons/Letters.png": "src/" is cut off and cleanPath resolves the "..".
QString installedCandidate(const QString &exeDir, const QString &relative)
{
    QString rest = relative;
    if (rest.startsWith(u"src/"_s))
        rest.remove(0, 4);
    const QString base = QString::fromUtf8(isHelperProgram(relative) ? OW_BIN_TO_LIBEXEC : OW_BIN_TO_DATA);
    return QDir::cleanPath(exeDir + u'/' + base + u'/' + rest);
}

QStringList besideAndInstalled(const QString &relative, const QString &exeDir)
{
    QStringList places;
    // An empty folder joined with "/" would name a place at the file system's root, so no place is
    // offered at all.
    if (exeDir.isEmpty())
        return places;
    places << QDir::cleanPath(exeDir + u'/' + relative);
    const QString installed = installedCandidate(exeDir, relative);
    if (!places.contains(installed))
        places << installed;
    return places;
}

QString firstExisting(const QStringList &places, const QString &fallback)
{
    for (const QString &p : places)
        if (QFileInfo::exists(p))
            return p;
    return fallback;
}

} // namespace

QString executableFolder()
{
    // applicationDirPath() needs the application object, hence the check before it.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
#ifdef Q_OS_LINUX
    // Before the application object exists (--help, early failures).
    const QFileInfo self(u"/proc/self/exe"_s);
    // The entry is a symbolic link, so it is resolved first; its own folder would be the one under
    // /proc.
    if (self.exists())
        return QFileInfo(self.canonicalFilePath()).absolutePath();
#endif
    return {};
}

QStringList dataFileCandidates(const QString &relative, const QString &exeDir)
{
    return QStringList{relative} + besideAndInstalled(relative, exeDir);
}

QString dataFilePath(const QString &relative, const QString &exeDir)
{
    return firstExisting(dataFileCandidates(relative, exeDir), relative);
}

QString helperProgramPath(const QString &relative, const QString &exeDir)
{
    // When it is nowhere, the place beside the executable: starting the
    // relative name would run whatever the working folder holds.
    const QStringList places = besideAndInstalled(relative, exeDir);
    return firstExisting(places, places.isEmpty() ? relative : places.first());
}

QString cygwinRoot(const QString &exeDir)
{
    QStringList places;
    if (!exeDir.isEmpty())
        places << QDir::cleanPath(exeDir + u"/cygwin"_s) << QDir::cleanPath(exeDir + u"/src/cygwin"_s);
    for (const QString &p : std::as_const(places))
        if (QFileInfo(p + u"/bin"_s).isDir())
            return QDir::fromNativeSeparators(p);
    return u"c:/cygwin"_s;
}

QString dataFileMissing(const QString &what, const QString &relative, const QString &exeDir)
{
    QStringList shown;
    // The relative candidate is made absolute here, so the message shows which working folder was
    // searched.
    for (const QString &p : dataFileCandidates(relative, exeDir))
        shown << QDir::toNativeSeparators(QFileInfo(p).absoluteFilePath());
    return u"cannot find the %1 %2; looked at: %3"_s.arg(what, relative, shown.join(u", "_s));
}
