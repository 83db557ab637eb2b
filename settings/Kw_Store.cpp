#include "settings/Kw_Store.h"

#include "util/readfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QPoint>
#include <QRect>
#include <QSaveFile>
#include <QSettings>
#include <QSize>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace Kw_Store {

namespace {

// Larger than any settings file of this program (50,000 bookmarks are a few
// MiB); a larger file is not read.
constexpr qint64 kMaxFileBytes = 256 * 1024 * 1024;

// The keys whose values are lists of texts, merged entry by entry.
const QStringList &listKeys()
{
    static const QStringList keys{u"bookmarks"_s};
    return keys;
}

// A line that the toolkit's reader takes on its own: blank, a comment, a
// section, or key=value with every quote closed. An open quote makes that
// reader run on into the following lines, and a backslash at the end joins
// the next line: both would take later keys with them.
bool readableLine(QByteArrayView line)
{
    qsizetype i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i == line.size() || line[i] == ';')
        return true;
    if (line[i] == '[')
        return line.indexOf(']') >= 0;
    bool inQuotes = false;
    bool equals = false;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\') {
            if (++i == line.size())
                return false;
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if (c == '=' && !inQuotes) {
            equals = true;
        } else if (c == ';' && !inQuotes) {
            break;  // the rest is a comment
        }
    }
    return equals && !inQuotes;
}

// As a value reads back from the file: numbers and truth values as their
// text, a list of one as that one text, longer lists as lists of texts. So
// a value set here compares equal to the same value read from the file.
QVariant normalized(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:
        return {};
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        const QVariantList list = v.toList();
        if (list.size() == 1)
            return list.first().toString();
        QVariantList texts;
        texts.reserve(list.size());
        for (const QVariant &e : list)
            texts << e.toString();
        return texts;
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
        return v.toString();
    default:
        return v;
    }
}

QStringList toList(const QVariant &v)
{
    if (!v.isValid())
        return {};
    if (v.typeId() == QMetaType::QString)
        return {v.toString()};
    return v.toStringList();
}

#ifndef Q_OS_WIN
enum class Read { Ok, Missing, NotRegular, Failed };

// Without waiting: a FIFO opens at once and is then refused, like any other
// file that is not a regular one.
Read readRegularFile(const QString &path, QByteArray *text, QString *error)
{
    const int fd = openRegularFile(QFile::encodeName(path));
    if (fd < 0) {
        if (errno == ENOENT)
            return Read::Missing;
        *error = errno == EINVAL ? u"not a regular file"_s : QString::fromLocal8Bit(std::strerror(errno));
        return errno == EINVAL ? Read::NotRegular : Read::Failed;
    }
    QFile f;
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = f.errorString();
        return Read::Failed;
    }
    *text = f.read(kMaxFileBytes);
    if (f.error() != QFileDevice::NoError) {
        *error = f.errorString();
        return Read::Failed;
    }
    return Read::Ok;
}
#endif

} // namespace

Store::Store(const QString &organization, const QString &application)
{
#ifdef Q_OS_WIN
    registry_ = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, organization,
                                            application);
#else
    const QString folder = configFolder();
    if (!folder.isEmpty())
        fileName_ = folder + u'/' + organization + u'/' + application + u".conf"_s;
    else
        error_ = u"no home folder is known (HOME is not set)"_s;
#endif
    reload();
}

Store::Store(const QString &fileName)
    : fileName_(fileName)
{
    reload();
}

Store::~Store() = default;

QString Store::configFolder()
{
#ifdef Q_OS_WIN
    return {};
#else
    // As the toolkit finds it: an absolute XDG_CONFIG_HOME, else HOME.
    const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
    if (xdg.startsWith('/'))
        return QFile::decodeName(xdg);
    QByteArray home = qgetenv("HOME");
    if (home.isEmpty()) {
        // Without HOME the toolkit would take "/"; the account's own folder
        // is the one meant, and where there is none nothing is written.
        if (const passwd *pw = ::getpwuid(::geteuid()); pw && pw->pw_dir)
            home = pw->pw_dir;
        if (home.isEmpty() || home == "/")
            return {};
    }
    return QFile::decodeName(home) + u"/.config"_s;
#endif
}

QString Store::whyNotWritable() const
{
    if (registry_)
        return {};
    if (fileName_.isEmpty())
        return error_;
    // The folder is made when first written; the deepest part of it that
    // exists must then be a folder that can be written.
    QString dir = QFileInfo(fileName_).path();
    while (!QFileInfo::exists(dir) && QFileInfo(dir).path() != dir)
        dir = QFileInfo(dir).path();
    if (!QFileInfo(dir).isDir())
        return u"%1 is not a folder"_s.arg(dir);
#ifndef Q_OS_WIN
    if (::access(QFile::encodeName(dir).constData(), W_OK) != 0)
        return u"%1: %2"_s.arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
#else
    if (!QFileInfo(dir).isWritable())
        return u"%1 cannot be written"_s.arg(dir);
#endif
    return {};
}

QVariant Store::value(const QString &key) const
{
    return values_.value(key);
}

void Store::setValue(const QString &key, const QVariant &value)
{
    const QVariant v = normalized(value);
    if (v.isValid())
        values_.insert(key, v);
    else
        values_.remove(key);
}

bool Store::contains(const QString &key) const
{
    return values_.contains(key);
}

void Store::remove(const QString &key)
{
    values_.remove(key);
}

void Store::clear()
{
    values_.clear();
}

QStringList Store::allKeys() const
{
    return values_.keys();
}

void Store::reload()
{
    if (std::optional<QVariantMap> stored = readStored()) {
        base_ = *stored;
        values_ = std::move(*stored);
    }
}

std::optional<QVariantMap> Store::readStored()
{
#ifdef Q_OS_WIN
    if (registry_) {
        registry_->sync();
        QVariantMap m;
        for (const QString &key : registry_->allKeys())
            m.insert(key, normalized(registry_->value(key)));
        return m;
    }
#endif
    if (fileName_.isEmpty())
        return QVariantMap();
#ifdef Q_OS_WIN
    QFile f(fileName_);
    if (!f.exists())
        return QVariantMap();
    if (!f.open(QIODevice::ReadOnly) || f.isSequential()) {
        error_ = f.errorString();
        return std::nullopt;
    }
    const QByteArray text = f.read(kMaxFileBytes);
#else
    QByteArray text;
    switch (readRegularFile(fileName_, &text, &error_)) {
    case Read::Missing:
        return QVariantMap();
    case Read::NotRegular:
    case Read::Failed:
        return std::nullopt;
    case Read::Ok:
        break;
    }
#endif
    QList<int> bad;
    std::optional<QVariantMap> values = decode(text, &bad);
    if (!values) {
        error_ = u"no scratch file can be made in %1"_s.arg(QDir::tempPath());
        return std::nullopt;
    }
    if (!bad.isEmpty()) {
        // The skipped lines are not written back, so the file as it was is
        // kept where the user can find them.
        const QString copy = fileName_ + u".bad"_s;
        QSaveFile f(copy);
        const bool kept = f.open(QIODevice::WriteOnly) && f.write(text) == text.size() && f.commit();
        QStringList numbers;
        for (int n : bad)
            numbers << QString::number(n);
        std::fprintf(stderr, "Settings: line %s of %s cannot be read and is skipped%s\n",
                     qPrintable(numbers.join(u", "_s)), qPrintable(fileName_),
                     kept ? qPrintable(u"; the file as it was is kept in "_s + copy) : "");
    }
    return values;
}

bool Store::sync()
{
#ifdef Q_OS_WIN
    if (registry_) {
        // Merged with the registry as it is now, like the file below.
        std::optional<QVariantMap> stored = readStored();
        QVariantMap merged;
        QStringList keys = base_.keys() + values_.keys() + (stored ? stored->keys() : QStringList());
        keys.removeDuplicates();
        for (const QString &k : keys) {
            const QVariant v = merge(base_.value(k), values_.value(k), stored ? stored->value(k) : QVariant(),
                                     listKeys().contains(k));
            if (v.isValid())
                merged.insert(k, v);
        }
        registry_->clear();
        for (auto it = merged.constBegin(); it != merged.constEnd(); ++it)
            registry_->setValue(it.key(), it.value());
        registry_->sync();
        base_ = values_ = merged;
        error_ = registry_->status() == QSettings::NoError ? QString() : u"the registry cannot be written"_s;
        return error_.isEmpty();
    }
#endif
    if (fileName_.isEmpty())
        return false;  // error_ says why since construction
    error_.clear();
    const QString folder = QFileInfo(fileName_).path();
    if (!QDir().mkpath(folder)) {
        error_ = u"the folder %1 cannot be created"_s.arg(folder);
        return false;
    }
    // Another copy of the program reads, merges and writes under the same
    // lock; a lock that cannot be had in a moment is not waited for.
    QLockFile lock(fileName_ + u".lock"_s);
    lock.setStaleLockTime(10000);
    lock.tryLock(2000);
    // What cannot be read (a FIFO, a folder, a file without read access) is
    // not written over either.
    const std::optional<QVariantMap> stored = readStored();
    if (!stored)
        return false;
    QVariantMap merged;
    QStringList keys = base_.keys() + values_.keys() + stored->keys();
    keys.removeDuplicates();
    for (const QString &k : keys) {
        const QVariant v = merge(base_.value(k), values_.value(k), stored->value(k), listKeys().contains(k));
        if (v.isValid())
            merged.insert(k, v);
    }
    const std::optional<QByteArray> text = encode(merged);
    if (!text) {
        error_ = u"no scratch file can be made in %1"_s.arg(QDir::tempPath());
        return false;
    }
    QSaveFile f(fileName_);
    // Never half-written: without a temporary file beside it, nothing is.
    f.setDirectWriteFallback(false);
    if (!f.open(QIODevice::WriteOnly) || f.write(*text) != text->size() || !f.commit()) {
        error_ = f.errorString();
        if (error_.isEmpty())
            error_ = u"the file cannot be written"_s;
        return false;
    }
    base_ = values_ = std::move(merged);
    return true;
}

QVariant Store::merge(const QVariant &base, const QVariant &ours, const QVariant &theirs, bool asList)
{
    if (ours == base)
        return theirs;
    if (theirs == base || !asList)
        return ours;
    // Both changed the list: ours, less what they removed, then what they
    // added, in their order.
    const QStringList b = toList(base), o = toList(ours), t = toList(theirs);
    QStringList result;
    for (const QString &e : o)
        if (t.contains(e) || !b.contains(e))
            result << e;
    for (const QString &e : t)
        if (!b.contains(e) && !result.contains(e))
            result << e;
    return normalized(result);
}

std::optional<QByteArray> Store::encode(const QVariantMap &values)
{
    // The toolkit's own writer, on a scratch file.
    QTemporaryFile scratch;
    if (!scratch.open())
        return std::nullopt;
    scratch.close();
    {
        QSettings s(scratch.fileName(), QSettings::IniFormat);
        s.clear();
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            s.setValue(it.key(), it.value());
        s.sync();
        if (s.status() != QSettings::NoError)
            return std::nullopt;
    }
    QFile f(scratch.fileName());
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

std::optional<QVariantMap> Store::decode(const QByteArray &text, QList<int> *badLines)
{
    QByteArrayView rest(text);
    if (rest.startsWith("\xef\xbb\xbf"))
        rest = rest.sliced(3);
    // Only the lines that read on their own go to the toolkit's reader.
    QByteArray clean;
    clean.reserve(rest.size());
    int number = 0;
    while (!rest.isEmpty()) {
        qsizetype end = 0;
        while (end < rest.size() && rest[end] != '\n' && rest[end] != '\r')
            ++end;
        const QByteArrayView line = rest.first(end);
        // "\r\n" ends one line.
        qsizetype next = end;
        if (next < rest.size())
            next += (rest[next] == '\r' && next + 1 < rest.size() && rest[next + 1] == '\n') ? 2 : 1;
        rest = rest.sliced(next);
        ++number;
        if (readableLine(line)) {
            clean += line;
            clean += '\n';
        } else if (badLines) {
            *badLines << number;
        }
    }
    QVariantMap values;
    QTemporaryFile scratch;
    if (!scratch.open() || scratch.write(clean) != clean.size() || !scratch.flush())
        return std::nullopt;
    scratch.close();
    const QSettings s(scratch.fileName(), QSettings::IniFormat);
    for (const QString &key : s.allKeys())
        values.insert(key, s.value(key));
    return values;
}

} // namespace Kw_Store
