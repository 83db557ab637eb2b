#include "jobs/Kw_Progress.h"

#include "util/childprocess.h"
#include "util/platform.h"
#include "util/threads.h"
#include "util/utils.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <optional>
#include <system_error>

#ifndef Q_OS_WIN
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace Kw_Progress {

namespace {

// Unpackers and what they are given: they write into their working folder,
// except those that unpack a file in place beside it.
bool isUnpacker(const QByteArray &program)
{
    static const QList<QByteArray> tools{"tar", "unzip", "7z", "7za", "7zr", "rar", "unrar"};
    return tools.contains(program);
}

bool unpacksInPlace(const QByteArray &program)
{
    static const QList<QByteArray> tools{"gzip", "gunzip", "bzip2", "bunzip2", "xz", "unxz"};
    return tools.contains(program);
}

QByteArray baseName(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray parentOf(const QByteArray &path)
{
    const qsizetype cut = path.lastIndexOf('/');
    if (cut < 0)
        return ".";
    return cut == 0 ? QByteArray("/") : path.left(cut);
}

QByteArray joined(const QByteArray &folder, const QByteArray &name)
{
    QByteArray path = folder;
    if (!path.endsWith('/'))
        path += '/';
    return path + name;
}

// The drive of a Windows path ("C:"), upper case; empty when it names none.
QByteArray driveOf(const QByteArray &path)
{
    if (path.size() >= 2 && path.at(1) == ':' && std::isalpha(static_cast<unsigned char>(path.at(0))))
        return path.left(2).toUpper();
    return {};
}

// The volume a Windows path lies on: its drive, its share ("//server/share"),
// else that of the folder it is taken in.
QByteArray volumeOf(const QByteArray &path, const QByteArray &base)
{
    if (const QByteArray drive = driveOf(path); !drive.isEmpty())
        return drive;
    if (path.startsWith("//") || path.startsWith("\\\\")) {
        QByteArray generic = path;
        generic.replace('\\', '/');
        const QList<QByteArray> parts = generic.mid(2).split('/');
        return "//" + parts.value(0).toLower() + '/' + parts.value(1).toLower();
    }
    return base == path ? QByteArray() : volumeOf(base, base);
}

// A status's time of change, in nanoseconds (Windows' C runtime gives
// seconds, of the file's creation).
qint64 changedNsOf(const struct stat &st)
{
#ifdef Q_OS_WIN
    return qint64(st.st_ctime) * 1000000000;
#else
    return qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
#endif
}

// Folders and paths a job may name that only its own steps can resolve.
bool unresolvable(const QByteArray &word)
{
    return word.startsWith("<stage>");
}

#ifndef Q_OS_WIN
std::optional<struct stat> lstatOf(const QByteArray &path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return std::nullopt;
    return st;
}

std::optional<struct stat> statOf(const QByteArray &path)
{
    struct stat st;
    if (::stat(path.constData(), &st) != 0)
        return std::nullopt;
    return st;
}

// The names in a folder, sorted; none when it cannot be read or holds more
// than `limit` names.
std::optional<QList<QByteArray>> namesIn(const QByteArray &folder, qsizetype limit)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return std::nullopt;
    QList<QByteArray> names;
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            continue;
        if (names.size() >= limit) {
            ::closedir(dir);
            return std::nullopt;
        }
        names.append(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}
#endif

// Whether moving `source` into the folder `folder` only renames it (one
// file system holds both). Relative Windows paths are taken in `base`.
bool renamesInto(const QByteArray &source, const QByteArray &folder, const QByteArray &base)
{
    if (platform().isWindows())
        return volumeOf(source, base) == volumeOf(folder, base);
#ifndef Q_OS_WIN
    const std::optional<struct stat> into = statOf(folder);
    const std::optional<struct stat> st = lstatOf(source);
    return st && into && st->st_dev == into->st_dev;
#else
    return false;
#endif
}

// A folder whose names are read on every look must stay small enough for
// that to be cheap.
constexpr qsizetype MaxWatchedNames = 50000;

// How far back the rate looks.
constexpr qint64 RateWindowMs = 5000;

// A look may cost the sampler thread 1/LookShareInverse of the time
// between looks.
constexpr qint64 LookShareInverse = 40;

#ifndef Q_OS_WIN
// The reading of `clock` in nanoseconds; 0 where it cannot be read.
qint64 clockNs(clockid_t clock)
{
    timespec ts;
    if (::clock_gettime(clock, &ts) != 0)
        return 0;
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
#endif

// CPU time of the calling thread, in microseconds.
qint64 threadCpuUs()
{
#ifndef Q_OS_WIN
    return clockNs(CLOCK_THREAD_CPUTIME_ID) / 1000;
#else
    return 0;
#endif
}

// Wall-clock time, as file systems stamp changes.
qint64 realNs()
{
#ifndef Q_OS_WIN
    return clockNs(CLOCK_REALTIME);
#else
    return 0;
#endif
}

// Wall-clock time as of the last tick: no later than any stamp a file
// system gives a change from now on.
qint64 coarseRealNs()
{
#ifdef Q_OS_LINUX
    if (const qint64 ns = clockNs(CLOCK_REALTIME_COARSE))
        return ns;
#endif
    return realNs() - 10000000;
}

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The unpacker's own listing of what `words` unpack, given the archive in
// the very word the unpacker is given; none where listing costs about as
// much as unpacking (a compressed tar must be read to its end).
QList<QByteArray> listingFor(const QList<QByteArray> &words)
{
    if (words.size() < 3)
        return {};
    const QByteArray program = baseName(words.front());
    const QByteArray &archive = words.last();
    if (program == "tar" && words.size() == 3 && words.at(1) == "xf")
        return {words.front(), "tf", archive};
    if (program == "unzip" && words.size() == 3 && words.at(1) == "-oqq")
        return {words.front(), "-Z1", archive};
    if (program == "7za" && words.size() == 4 && words.at(1) == "x" && words.at(2) == "-spd")
        return {words.front(), "l", "-ba", "-slt", "-spd", archive};
    return {};
}

// A command's words as its tool reads them: the operands, the folder named
// by -t, and whether -T was given.
struct ReadWords
{
    QList<QByteArray> operands;
    QByteArray targetDir;
    bool noTargetDir = false;
};

ReadWords readWords(const QList<QByteArray> &words)
{
    ReadWords r;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QByteArray &w = words.at(i);
        if (!optionsEnded && w == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && w.startsWith('-') && w.size() > 1) {
            if (w == "-t" && i + 1 < words.size())
                r.targetDir = words.at(++i);
            else if (w.startsWith("--target-directory="))
                r.targetDir = w.mid(int(sizeof "--target-directory=") - 1);
            else if (w == "-T" || w == "--no-target-directory")
                r.noTargetDir = true;
        } else {
            r.operands.append(w);
        }
    }
    return r;
}

// Where a command runs: its relative paths are taken in `base`.
struct RunsIn
{
    QByteArray base;
    bool windows = false;

    QByteArray resolve(const QByteArray &path) const
    {
        return path.startsWith('/') || (windows && driveOf(path).size() == 2) ? path : joined(base, path);
    }
    // Whether a path is a folder, links followed, as the tool does for its
    // destination.
    bool isFolder(const QByteArray &path) const
    {
        if (windows) {
            const std::optional<struct stat> st = platform().statPath(path);
            return st && S_ISDIR(st->st_mode);
        }
#ifndef Q_OS_WIN
        const std::optional<struct stat> st = statOf(path);
        return st && S_ISDIR(st->st_mode);
#else
        return false;
#endif
    }
};

// A copy or a move by cp or mv: what goes where. Within one file system a
// move only renames, with nothing to follow.
Measure copyMeasure(bool moving, ReadWords w, const RunsIn &at)
{
    Measure measure;
    QList<QByteArray> sources;
    QList<QByteArray> targets;
    QByteArray destFolder;
    if (!w.targetDir.isEmpty()) {
        destFolder = at.resolve(w.targetDir);
        for (const QByteArray &s : std::as_const(w.operands)) {
            sources.append(at.resolve(s));
            targets.append(joined(destFolder, baseName(s)));
        }
    } else if (w.operands.size() >= 2) {
        const QByteArray dest = at.resolve(w.operands.takeLast());
        const bool intoFolder = !w.noTargetDir && at.isFolder(dest);
        if (!intoFolder && w.operands.size() != 1)
            return measure;
        destFolder = intoFolder ? dest : parentOf(dest);
        for (const QByteArray &s : std::as_const(w.operands)) {
            sources.append(at.resolve(s));
            targets.append(intoFolder ? joined(dest, baseName(s)) : dest);
        }
    }
    for (qsizetype i = 0; i < sources.size(); ++i) {
        if (moving && renamesInto(sources.at(i), destFolder, at.base))
            continue;
        measure.sources.append(sources.at(i));
        measure.targets.append(targets.at(i));
    }
    if (!measure.sources.isEmpty()) {
        measure.kind = Measure::Copy;
        measure.moves = moving;
    }
    return measure;
}

// A delete by rm; -v (alone or with other letters) or --verbose before the
// names makes it name each entry it removes.
Measure deleteMeasure(const QList<QByteArray> &words, const ReadWords &w, const RunsIn &at)
{
    Measure measure;
    for (const QByteArray &s : w.operands)
        measure.sources.append(at.resolve(s));
    if (!measure.sources.isEmpty())
        measure.kind = Measure::Delete;
    for (const QByteArray &word : words.mid(1)) {
        if (word == "--" || !word.startsWith('-'))
            break;
        if (word == "--verbose" || (!word.startsWith("--") && word.contains('v')))
            measure.namesEach = true;
    }
    return measure;
}

} // namespace

Measure measureOf(const Kw_Plans::Job &job)
{
    using Kw_Plans::Measured;
    const Measured &m = job.measured;
    Measure measure;
    switch (m.kind) {
    case Measured::Nothing:
        break;
    case Measured::Copy: {
        ReadWords into;
        into.operands = m.sources;
        into.targetDir = m.folder;
        return copyMeasure(m.moving, into, RunsIn{job.command.workdir, platform().isWindows()});
    }
    case Measured::Delete:
        measure.kind = m.sources.isEmpty() ? Measure::None : Measure::Delete;
        measure.sources = m.sources;
        measure.namesEach = m.namesEach;
        break;
    case Measured::Pack:
        measure.kind = m.sources.isEmpty() ? Measure::None : Measure::Pack;
        measure.sources = m.sources;
        break;
    case Measured::Unpack:
    case Measured::NewEntries:
        measure.kind = m.kind == Measured::Unpack ? Measure::Unpack : Measure::NewEntries;
        measure.folder = m.folder;
        measure.listing = m.listing;
        break;
    }
    return measure;
}

Measure measureFor(const QList<Kw_Job::Args> &commands)
{
    Measure copies;
    Measure first;
    bool deletes = false;
    for (const Kw_Job::Args &args : commands) {
        const Measure m = measureFor(args);
        if (m.kind == Measure::Copy) {
            copies.kind = Measure::Copy;
            copies.sources += m.sources;
            copies.targets += m.targets;
            copies.moves = copies.moves || m.moves;
        } else if (m.kind == Measure::Delete) {
            deletes = true;
        }
        if (first.kind == Measure::None)
            first = m;
    }
    if (copies.kind != Measure::Copy)
        return first;
    // A delete in a job that copies removes what was copied (a folder moved
    // onto a folder): its sources go as a move's do.
    copies.moves = copies.moves || deletes;
    return copies;
}

Measure measureFor(const Kw_Job::Args &args)
{
    Measure measure;
    if (args.words.isEmpty() || unresolvable(args.workdir))
        return measure;
    // On Windows the tools are Cygwin's, given the generic forms of Windows
    // paths ("C:/Users/u"), which the platform can read as they stand. Only
    // their copies, moves and deletes are followed there: the shell's copy
    // and 7-Zip show progress of their own, and the unpackers there are
    // given Cygwin's paths.
    const bool windows = platform().isWindows();
    QByteArray program = baseName(args.words.front());
    if (windows) {
        if (program.toLower().endsWith(".exe"))
            program.chop(4);
        if (program != "cp" && program != "mv" && program != "rm")
            return measure;
    }
#ifdef Q_OS_WIN
    else {
        return measure;
    }
#endif
    const RunsIn at{!args.workdir.isEmpty() ? args.workdir
                    : windows               ? QDir::currentPath().toUtf8()
                                            : QFile::encodeName(QDir::currentPath()),
                    windows};
    const ReadWords w = readWords(args.words);
    // Paths only the job's own steps can resolve (a private stage folder)
    // leave nothing to measure; zip's archive may lie in one, what it packs
    // does not.
    const qsizetype measuredFrom = program == "zip" ? 1 : 0;
    if (unresolvable(w.targetDir)
        || std::any_of(w.operands.cbegin() + std::min(measuredFrom, w.operands.size()), w.operands.cend(),
                       unresolvable))
        return measure;

    if (program == "cp" || program == "mv")
        return copyMeasure(program == "mv", w, at);
    if (program == "rm")
        return deleteMeasure(args.words, w, at);
    if (program == "zip") {
        // The archive first, then what goes into it.
        for (qsizetype i = 1; i < w.operands.size(); ++i)
            measure.sources.append(at.resolve(w.operands.at(i)));
        if (!measure.sources.isEmpty())
            measure.kind = Measure::Pack;
    } else if (isUnpacker(program)) {
        measure.kind = Measure::NewEntries;
        measure.folder = at.base;
        measure.listing = listingFor(args.words);
        if (!measure.listing.isEmpty())
            measure.kind = Measure::Unpack;
    } else if (unpacksInPlace(program) && !w.operands.isEmpty()) {
        // Written to its output (into the folder it runs in), or beside
        // the file it unpacks.
        const bool toOutput = args.words.contains("-dc") || args.words.contains("-c");
        measure.kind = Measure::NewEntries;
        measure.folder = toOutput ? at.base : parentOf(at.resolve(w.operands.last()));
    }
    return measure;
}

namespace {
// Folders remembered at most, to bound the memory of a huge tree.
constexpr size_t MaxReadings = 200000;
} // namespace

Walker::~Walker()
{
    closeFolder();
}

void Walker::countFile(const struct stat &st)
{
    const bool isNew = newSinceNs_ > 0 && changedNsOf(st) >= newSinceNs_;
    // A file with several links counts once (where the system tells who it
    // is: the C runtime of Windows gives no file number).
    if (st.st_nlink > 1 && st.st_ino != 0) {
        current_.linked.push_back({quint64(st.st_dev), quint64(st.st_ino), quint64(st.st_size), isNew});
        if (linked_.emplace(quint64(st.st_dev), quint64(st.st_ino)).second) {
            bytes_ += st.st_size;
            newBytes_ += isNew ? st.st_size : 0;
        }
        return;
    }
    bytes_ += st.st_size;
    current_.bytes += st.st_size;
    if (isNew) {
        newBytes_ += st.st_size;
        current_.newBytes += st.st_size;
    }
}

bool Walker::stepListed(int budget)
{
    // A reparse point (a link, a junction) is never entered; a folder is
    // listed whole by the one call that also gives each entry's status.
    constexpr quint32 reparsePoint = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT
    const Platform &system = platform();
    for (int n = 0; n < budget; ++n) {
        if (!listedEntries_.empty()) {
            const Platform::FolderEntry entry = std::move(listedEntries_.back());
            listedEntries_.pop_back();
            if (!entry.st) {
                ++vanished_;
                continue;
            }
            ++entries_;
            if (S_ISDIR(entry.st->st_mode) && !(entry.attrib & reparsePoint)) {
                folders_.push_back(joined(folder_, entry.name));
                continue;
            }
            ++files_;
            if (S_ISREG(entry.st->st_mode) && !(entry.attrib & reparsePoint) && !entriesOnly_)
                countFile(*entry.st);
            continue;
        }
        if (!folders_.empty()) {
            folder_ = std::move(folders_.back());
            folders_.pop_back();
            std::optional<std::vector<Platform::FolderEntry>> listed = system.listFolder(folder_);
            if (!listed) {
                ++vanished_;
                continue;
            }
            listedEntries_ = std::move(*listed);
            continue;
        }
        if (roots_.empty())
            break;
        const QByteArray root = std::move(roots_.back());
        roots_.pop_back();
        const std::optional<struct stat> st = system.statPath(root);
        if (!st) {
            ++vanished_;
            continue;
        }
        ++entries_;
        const bool link = system.getFileAttributes(root) & reparsePoint;
        if (S_ISDIR(st->st_mode) && !link) {
            folders_.push_back(root);
            continue;
        }
        ++files_;
        if (S_ISREG(st->st_mode) && !link)
            countFile(*st);
    }
    return listedEntries_.empty() && folders_.empty() && roots_.empty();
}

void Walker::closeFolder()
{
#ifndef Q_OS_WIN
    if (dir_)
        ::closedir(static_cast<DIR *>(dir_));
#endif
    dir_ = nullptr;
    names_.clear();
    reading_ = false;
}

void Walker::endFolder()
{
    if (!reading_)
        return;
    reading_ = false;
    const auto it = readings_.find(folder_.toStdString());
    // Two readings alike, the later one well after the folder last changed:
    // the tool is done with it (a file still written keeps changing size).
    const bool alike = it != readings_.end() && it->second.changedNs == current_.changedNs
        && it->second.bytes == current_.bytes && it->second.newBytes == current_.newBytes
        && it->second.entries == current_.entries && it->second.linked == current_.linked;
    current_.settled = alike && current_.readNs - current_.changedNs >= settleNs_;
    if (it != readings_.end())
        it->second = std::move(current_);
    else if (readings_.size() < MaxReadings)
        readings_.emplace(folder_.toStdString(), std::move(current_));
    current_ = Reading();
}

void Walker::reset(const QList<QByteArray> &roots)
{
    closeFolder();
    listed_ = platform().isWindows();
    listedEntries_.clear();
    roots_.assign(roots.crbegin(), roots.crend());
    folders_.clear();
    linked_.clear();
    bytes_ = 0;
    newBytes_ = 0;
    entries_ = 0;
    files_ = 0;
    vanished_ = 0;
}

#ifndef Q_OS_WIN
void Walker::countName(const QByteArray &name, unsigned char type)
{
    ++entries_;
    ++current_.entries;
    // The folder's own word on the type spares a look at folders, links and
    // the like; their size is not counted anyway.
    if (type == DT_DIR) {
        folders_.push_back(joined(folder_, name));
        current_.folders.push_back(name);
        return;
    }
    if (type != DT_REG && type != DT_UNKNOWN) {
        ++files_;
        ++current_.files;
        return;
    }
    if (entriesOnly_ && type == DT_REG) {
        ++files_;
        ++current_.files;
        return;
    }
    struct stat st;
    if (::fstatat(::dirfd(static_cast<DIR *>(dir_)), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        --entries_;
        --current_.entries;
        ++vanished_;
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        folders_.push_back(joined(folder_, name));
        current_.folders.push_back(name);
        return;
    }
    ++files_;
    ++current_.files;
    if (S_ISREG(st.st_mode))
        countFile(st);
}

bool Walker::reuseReading(qint64 changedNs)
{
    if (!remember_)
        return false;
    const auto it = readings_.find(folder_.toStdString());
    Reading *known = it != readings_.end() ? &it->second : nullptr;
    if (!known || !known->settled || known->changedNs != changedNs || known->reused >= RefreshEvery)
        return false;
    ++known->reused;
    entries_ += known->entries;
    files_ += known->files;
    bytes_ += known->bytes;
    newBytes_ += known->newBytes;
    for (const auto &[dev, ino, size, isNew] : known->linked) {
        if (linked_.emplace(dev, ino).second) {
            bytes_ += qint64(size);
            newBytes_ += isNew ? qint64(size) : 0;
        }
    }
    for (const QByteArray &name : known->folders)
        folders_.push_back(joined(folder_, name));
    return true;
}

void Walker::openNextFolder()
{
    folder_ = std::move(folders_.back());
    folders_.pop_back();
    // Never through a link put in the folder's place meanwhile.
    const int fd = ::open(folder_.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0)
            ::close(fd);
        ++vanished_;
        return;
    }
    const qint64 changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    if (reuseReading(changedNs)) {
        ::close(fd);
        return;
    }
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        ++vanished_;
        return;
    }
    dir_ = dir;
    current_ = Reading();
    current_.changedNs = changedNs;
    current_.readNs = realNs();
    reading_ = remember_;
    while (const dirent *e = ::readdir(dir)) {
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        names_.emplace_back(QByteArray(e->d_name), e->d_type);
    }
}

void Walker::takeRoot()
{
    const QByteArray root = std::move(roots_.back());
    roots_.pop_back();
    const std::optional<struct stat> st = lstatOf(root);
    if (!st) {
        ++vanished_;
        return;
    }
    ++entries_;
    if (!S_ISDIR(st->st_mode))
        ++files_;
    if (S_ISDIR(st->st_mode))
        folders_.push_back(root);
    else if (S_ISREG(st->st_mode))
        countFile(*st);
    current_ = Reading();  // a root's file belongs to no folder's reading
}
#endif

bool Walker::step(int budget)
{
    if (listed_)
        return stepListed(budget);
#ifndef Q_OS_WIN
    for (int n = 0; n < budget; ++n) {
        if (!names_.empty()) {
            const auto [name, type] = std::move(names_.back());
            names_.pop_back();
            countName(name, type);
            continue;
        }
        if (dir_)
            endFolder();
        closeFolder();
        if (!folders_.empty()) {
            openNextFolder();
            continue;
        }
        if (roots_.empty())
            break;
        takeRoot();
    }
    if (!names_.empty() || !folders_.empty() || !roots_.empty())
        return false;
    if (dir_)
        endFolder();
    closeFolder();
    return true;
#else
    Q_UNUSED(budget);
    roots_.clear();
    return true;
#endif
}

Progress::Progress(Measure measure)
    : measure(std::move(measure))
{
}

Progress::~Progress()
{
    stop();
}

std::unique_ptr<Progress> Progress::forJob(const Kw_Job::Args &args)
{
    return forJob(QList<Kw_Job::Args>{args});
}

std::unique_ptr<Progress> Progress::forJob(const QList<Kw_Job::Args> &commands)
{
    return forMeasure(measureFor(commands));
}

std::unique_ptr<Progress> Progress::forMeasure(Measure measure)
{
    if (measure.kind == Measure::None)
        return nullptr;
    return std::make_unique<Progress>(std::move(measure));
}

bool Progress::prepare(const std::function<bool()> &stopped)
{
    // Asked between slices, so a Stop during a long count is seen soon.
    constexpr int slice = 512;
    auto walkAll = [&](Walker &w, const QList<QByteArray> &roots) {
        w.reset(roots);
        while (!w.step(slice)) {
            if (stopped())
                return false;
        }
        return !stopped();
    };
    Walker w;
    qint64 total = -1;
    switch (measure.kind) {
    case Measure::None:
        break;
    case Measure::Copy:
        // What already stands where the copies go (a folder merged into)
        // must be known before the tool adds to it; the sources stay as
        // they are, so their total is counted while the tool runs. A file
        // the tool replaces leaves the sum as it was: files changed since
        // the start count as written, whatever stood there before.
        startNs_ = coarseRealNs();
        if (!walkAll(w, measure.targets))
            return false;
        baseline_ = w.bytes();
        walker_.countNewSince(startNs_);
        countWhileRunning_ = true;
        break;
    case Measure::Delete:
        // A tool that names what it removes starts at once: the entries are
        // counted alongside it.
        if (measure.namesEach) {
            countWhileRunning_ = true;
            break;
        }
        [[fallthrough]];
    case Measure::Pack:
        if (!walkAll(w, measure.sources))
            return false;
        total = w.entries();
        break;
    case Measure::NewEntries:
    case Measure::Unpack:
#ifndef Q_OS_WIN
        if (const auto names = namesIn(measure.folder, MaxWatchedNames))
            oldNames_ = *names;
        else
            total = -2;  // too large (or unreadable) to watch
#endif
        break;
    }
    std::lock_guard<std::mutex> locker(mutex_);
    total_ = total;
    return true;
}

void Progress::start(std::function<void()> changed)
{
    if (total() == -2)
        return;
    changed_ = std::move(changed);
    thread_ = threads::start(threads::Kind::ProgressSampler, [this] { sampler(); });
}

qint64 Progress::total() const
{
    std::lock_guard<std::mutex> locker(mutex_);
    return total_;
}

void Progress::line(const QString &text)
{
    // zip names each member it adds: "  adding: dir/file (deflated 61%)".
    if (measure.kind == Measure::Pack && text.startsWith(u"  adding: "_s))
        members_.fetch_add(1, std::memory_order_relaxed);
}

void Progress::stop()
{
    {
        std::lock_guard<std::mutex> locker(mutex_);
        stopping_ = true;
        if (listingTool_)
            listingTool_->stop();
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool Progress::startListingTool()
{
    ChildStart started = startChildProcess(measure.listing, QByteArray());
    std::lock_guard<std::mutex> locker(mutex_);
    listingTool_ = std::move(started.process);
    // Stopped while it started: it is ended, then read to its end.
    if (listingTool_ && stopping_)
        listingTool_->stop();
    return listingTool_ != nullptr;
}

void Progress::sampler()
{
    // The job's tool goes first: on a busy machine a reading may come late,
    // the copy must not.
    platform().lowerThreadPriority();
    Walker counter;
    bool counting = countWhileRunning_;
    const bool deleting = measure.kind == Measure::Delete;
    // A delete's entries are counted by their names, a copy's by bytes.
    counter.countEntriesOnly(deleting);
    if (counting)
        counter.reset(measure.sources);
    bool listing = measure.kind == Measure::Unpack && startListingTool();
    qint64 due = nowMs() + TickMs;
    for (;;) {
        if (listing) {
            // The members are counted a line at a time between looks; a
            // stop ends the listing tool, and with it its output.
            listing = readListing();
            if (nowMs() < due)
                continue;
        } else if (counting) {
            // The total is counted a slice at a time between looks, so a
            // stop is seen soon.
            {
                std::lock_guard<std::mutex> locker(mutex_);
                if (stopping_)
                    return;
            }
            if (counter.step(512)) {
                counting = false;
                std::lock_guard<std::mutex> locker(mutex_);
                // A move removes what it has moved: a source gone before it
                // was counted leaves the total unknown rather than short.
                // The entries a delete removed before the count reached them
                // are at least what it said it removed.
                if (deleting)
                    total_ = counter.entries();
                else if (!(measure.moves && counter.vanished() > 0))
                    total_ = counter.bytes();
            }
            if (nowMs() < due)
                continue;
        } else {
            std::unique_lock<std::mutex> locker(mutex_);
            if (wake_.wait_for(locker, std::chrono::milliseconds(std::max<qint64>(0, due - nowMs())),
                               [this] { return stopping_; }))
                return;
        }
        const qint64 cpu0 = threadCpuUs();
        const qint64 done = look();
        // A look may take a small share of the time between looks.
        const qint64 costMs = (threadCpuUs() - cpu0) / 1000;
        due = nowMs() + std::clamp<qint64>(costMs * LookShareInverse, TickMs, MaxTickMs);
        if (done < 0)
            continue;
        publish(done, nowMs());
        if (changed_)
            changed_();
    }
}

bool Progress::readListing()
{
    QByteArray line;
    try {
        line = listingTool_->readLine();
    } catch (const std::system_error &) {
        line.clear();
    }
    if (!line.isEmpty()) {
        // A folder ends in "/" (7za marks it by its attributes instead).
        if (measure.listing.contains("-slt")) {
            if (line.startsWith("Attributes = ") && !line.startsWith("Attributes = D"))
                ++listedFiles_;
        } else {
            QByteArrayView name(line);
            if (name.endsWith('\n'))
                name.chop(1);
            if (!name.isEmpty() && !name.endsWith('/'))
                ++listedFiles_;
        }
        // A stop has ended the tool too: its output ends soon, and then
        // the tool is waited for.
        return true;
    }
    int status = -1;
    try {
        status = listingTool_->finish();
    } catch (const std::system_error &) {
    }
    std::lock_guard<std::mutex> locker(mutex_);
    listingTool_.reset();
    // A listing that failed or was cut short gives no total: the bytes the
    // unpacker wrote are shown instead.
    if (status == 0 && !stopping_) {
        membersKnown_ = true;
        total_ = listedFiles_;
        // From here on members are shown: the bytes read so far and their
        // rate mean nothing in them.
        sampled_ = false;
        recent_.clear();
        rate_ = 0;
        lastPass_ = 0;
        // Members are counted by their names alone: a look costs a
        // folder's reading, not a look at each file.
        walker_.countEntriesOnly(true);
        walking_ = false;
    }
    return false;
}

qint64 Progress::look()
{
    switch (measure.kind) {
    case Measure::None:
        return -1;
    case Measure::Pack:
        return members_.load(std::memory_order_relaxed);
    case Measure::Copy:
        if (written_ && !walkInstead_) {
            // The tools' own count costs one small read, whatever the size
            // of the tree, and never touches the folders being written. It
            // also counts what they say on their output and writes tried
            // again: never more than the total.
            if (const std::optional<qint64> wrote = written_()) {
                const qint64 all = total();
                return all >= 0 ? std::min(*wrote, all) : *wrote;
            }
            walkInstead_ = true;
        }
        [[fallthrough]];
    case Measure::NewEntries:
    case Measure::Unpack:
        return lookByWalking();
    case Measure::Delete:
        return lookAtDelete();
    }
    return -1;
}

// The entries that appear, or the bytes at a copy's targets, by a walk a
// bounded number of entries at a time.
qint64 Progress::lookByWalking()
{
    if (!walking_) {
        QList<QByteArray> roots = measure.targets;
#ifndef Q_OS_WIN
        if (measure.kind != Measure::Copy) {
            roots.clear();
            const auto names = namesIn(measure.folder, MaxWatchedNames);
            for (const QByteArray &name : names.value_or(QList<QByteArray>())) {
                if (!std::binary_search(oldNames_.cbegin(), oldNames_.cend(), name))
                    roots.append(joined(measure.folder, name));
            }
        }
#endif
        walker_.reset(roots);
        walking_ = true;
    }
    // What the job has done so far: bytes written (more than stood
    // there before, or in files changed since it started: a file
    // replaced by one of the same size adds nothing to the sum), or the
    // members an unpacker has made once the archive's are counted.
    auto doneOf = [this](const Walker &w) -> qint64 {
        if (measure.kind == Measure::Unpack && membersKnown_)
            return w.files();
        if (measure.kind == Measure::Copy)
            return std::max(w.bytes() - baseline_, w.newBytes());
        return w.bytes();
    };
    // Counting names alone costs a fraction of looking at each file.
    const int budget = measure.kind == Measure::Unpack && membersKnown_ ? TickBudget * EntriesOnlyFactor
                                                                         : TickBudget;
    if (walker_.step(budget)) {
        walking_ = false;
        lastPass_ = doneOf(walker_);
    }
    // What is done only grows while the tool runs: a pass half done is
    // a lower bound as good as the last whole one.
    const qint64 seen = std::max(lastPass_, walking_ ? doneOf(walker_) : lastPass_);
    return std::max<qint64>(0, seen);
}

// The entries a delete has removed: as its tool names them, else the
// count less what a walk over the sources still finds.
qint64 Progress::lookAtDelete()
{
    if (doneFrom_) {
        if (const std::optional<qint64> removed = doneFrom_())
            return *removed;
    }
    if (!walking_) {
        walker_.reset(measure.sources);
        walking_ = true;
    }
    if (!walker_.step(TickBudget))
        return -1;
    walking_ = false;
    return std::max<qint64>(0, total() - walker_.entries());
}

void Progress::publish(qint64 done, qint64 now)
{
    std::lock_guard<std::mutex> locker(mutex_);
    done_ = done;
    sampled_ = true;
    recent_.emplace_back(now, done);
    while (recent_.size() > 2 && now - recent_.front().first > RateWindowMs)
        recent_.erase(recent_.begin());
    const qint64 span = now - recent_.front().first;
    if (span >= 500)
        rate_ = double(done - recent_.front().second) * 1000.0 / double(span);
}

QString Progress::statusText(const QString &state) const
{
    qint64 done;
    double rate;
    qint64 all;
    {
        std::lock_guard<std::mutex> locker(mutex_);
        if (!sampled_)
            return state;
        done = done_;
        rate = std::max(0.0, rate_);
        all = total_;
    }
    const QString dot = u" \u00b7 "_s;
    if (measure.kind == Measure::Delete) {
        if (all < 0)
            return state + dot + (done == 1 ? u"1 entry removed"_s : u"%1 entries removed"_s.arg(done))
                   + (rate > 0 ? dot + u"%1/s"_s.arg(qint64(rate)) : QString());
        // Entries removed before the count alongside reached them.
        all = std::max(all, done);
    }
    if (all < 0)
        return state + dot + size2str(done) + dot + size2str(qint64(rate)) + u"/s"_s;

    done = std::min(done, all);
    const qint64 percent = all > 0 ? done * 100 / all : 100;
    QString amount;
    switch (measure.kind) {
    case Measure::Copy: amount = u"%1 of %2"_s.arg(size2str(done), size2str(all)); break;
    case Measure::Delete: amount = u"%1 of %2 entries left"_s.arg(all - done).arg(all); break;
    default: amount = u"%1 of %2 entries"_s.arg(done).arg(all); break;
    }
    QString text = u"%1 %2 %"_s.arg(state).arg(percent) + dot + amount;
    if (rate > 0 && done < all)
        text += dot + durationText(qint64(std::ceil(double(all - done) / rate))) + u" left"_s;
    return text;
}

QString durationText(qint64 seconds)
{
    seconds = std::max<qint64>(0, seconds);
    const qint64 h = seconds / 3600;
    const qint64 m = seconds / 60 % 60;
    const qint64 s = seconds % 60;
    if (h > 0)
        return u"%1:%2:%3"_s.arg(h).arg(m, 2, 10, QChar(u'0')).arg(s, 2, 10, QChar(u'0'));
    return u"%1:%2"_s.arg(m).arg(s, 2, 10, QChar(u'0'));
}

} // namespace Kw_Progress
