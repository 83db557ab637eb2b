#pragma once
// How far a running job has got. Before the tool starts, the job worker
// counts what must be known before (what already stands at a copy's
// targets, the entries a delete removes, the entries a folder packs into);
// while it runs, a sampler thread of the job's own counts the rest (the
// bytes of a copy's sources, the members of an archive as the unpacker
// lists them) and looks a few times a second at what is done (the bytes a
// copy's tools wrote, by the system's own count of them, or where that
// cannot be read the bytes at the destination; the entries left, the
// members the packer listed, the members or bytes an unpacker wrote) and
// keeps a rate. A job
// made of steps is measured across all the steps that do its long work. The
// display reads one consistent snapshot. Sampling never follows links,
// counts each hard-linked file once and walks a bounded number of entries
// per look, so a huge tree costs a coarser reading, not a slower copy.

#include "jobs/Kw_Plans.h"
#include "util/jobcmd.h"
#include "util/platform.h"

class ChildProcess;

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <thread>
#include <utility>
#include <vector>

namespace Kw_Progress {

// What a job's progress is measured by: told by the job's plan, or read
// from the words of a command given without one.
struct Measure
{
    enum Kind {
        None,        // nothing worth measuring (a rename, a link, an unknown tool)
        Copy,        // bytes written at `targets` against the bytes of `sources`
        Delete,      // entries left of `sources`
        Pack,        // members the packer listed against the entries of `sources`
        NewEntries,  // bytes of the entries that appear in `folder` (no total)
        Unpack,      // entries other than folders that appear in `folder`,
                     // against the members other than folders `listing` names
    };
    Kind kind = None;
    QList<QByteArray> sources;
    QList<QByteArray> targets;
    QByteArray folder;
    // Unpack: the unpacker's own listing of the archive, one member a line,
    // folders ending in "/" (or, in 7za's technical listing, marked by
    // their attributes).
    QList<QByteArray> listing;
    // A Copy whose sources are removed once copied (a move across file
    // systems, a folder merged by a copy and a delete).
    bool moves = false;
    // A Delete whose tool names each entry it removes (rm -v): the entries
    // are counted alongside, not before, and what is done is what it named.
    bool namesEach = false;

    bool operator==(const Measure &) const = default;
};

// The measure of a job of a plan, as the plan tells it.
Measure measureOf(const Kw_Plans::Job &job);

// The measure of a command, from its words and working folder. Relative
// paths are taken in the working folder (or the program's own). A move
// within one file system is a rename and has nothing to measure.
Measure measureFor(const Kw_Job::Args &args);
// The measure of a job of several commands: all its copies together (a
// delete after a copy makes it a move), else its first measured command.
Measure measureFor(const QList<Kw_Job::Args> &commands);

// Walks trees a bounded number of entries at a time: sizes of regular
// files (each hard-linked file once) and the number of entries. Links are
// never followed; entries that vanish meanwhile are skipped (and counted).
// A folder is read through its descriptor, and only regular files (and
// entries whose type the folder does not tell) are looked at one by one. On
// Windows folders are read through the platform's listing, which gives
// each entry's status with its name; reparse points are not entered.
class Walker
{
public:
    Walker() = default;
    Walker(const Walker &) = delete;
    Walker &operator=(const Walker &) = delete;
    ~Walker();

    // A walker that walks the same trees again and again (the sampler's)
    // remembers what it read of each folder. A folder that has not changed
    // for a while (its time of change well in the past, the sizes of its
    // files the same at two readings) is taken from memory, up to
    // RefreshEvery times in a row; its subfolders are still walked.
    // `settleMs`: how long a folder must have been left alone before a
    // reading of it may be remembered (a change within the same tick of the
    // file system's clock leaves its time of change as it was).
    explicit Walker(bool remember, int settleMs = 1000)
        : remember_(remember)
        , settleNs_(qint64(settleMs) * 1000000)
    {
    }
    static constexpr int RefreshEvery = 8;

    void reset(const QList<QByteArray> &roots);
    // Looks at up to `budget` entries (opening a folder counts as one); true
    // once the pass is complete.
    bool step(int budget);
    // Files changed at or after `ns` (wall clock) count their bytes in
    // newBytes() too: what a job wrote, also where it replaced a file.
    void countNewSince(qint64 ns) { newSinceNs_ = ns; }
    // Counts entries only: files are not looked at one by one where the
    // folder tells their type, and no bytes are summed.
    void countEntriesOnly(bool only) { entriesOnly_ = only; }
    qint64 bytes() const { return bytes_; }
    qint64 newBytes() const { return newBytes_; }
    qint64 entries() const { return entries_; }
    // Entries other than folders.
    qint64 files() const { return files_; }
    // Entries that were listed or named but gone when looked at.
    qint64 vanished() const { return vanished_; }

private:
    void closeFolder();
    void endFolder();
    void countFile(const struct stat &st);
    // The parts of a step: an entry of the folder being read, the next
    // folder (read, or its last reading reused when it has not changed),
    // the next root.
    void countName(const QByteArray &name, unsigned char type);
    bool reuseReading(qint64 changedNs);
    void openNextFolder();
    void takeRoot();
    // The walk through the platform's own folder listing (Windows).
    bool stepListed(int budget);

    // What a reading of one folder found.
    struct Reading
    {
        qint64 changedNs = 0;  // the folder's time of change
        qint64 readNs = 0;     // when it was read
        qint64 bytes = 0;      // of files with one link
        qint64 newBytes = 0;   // of those, changed since newSinceNs_
        qint64 entries = 0;
        qint64 files = 0;
        std::vector<QByteArray> folders;  // names of subfolders
        std::vector<std::array<quint64, 4>> linked;  // device, inode, size, new
        bool settled = false;
        int reused = 0;
    };
    bool remember_ = false;
    qint64 settleNs_ = 0;
    std::unordered_map<std::string, Reading> readings_;
    Reading current_;
    bool reading_ = false;

    std::vector<QByteArray> roots_;    // still to look at, last first
    std::vector<QByteArray> folders_;  // still to read
    // The folder being read: its stream and the names left in it, each with
    // the type the folder gave (0 when it gave none).
    void *dir_ = nullptr;
    QByteArray folder_;
    std::vector<std::pair<QByteArray, unsigned char>> names_;
    std::set<std::pair<quint64, quint64>> linked_;
    // Walking through the platform's listing: the entries of the folder
    // being read, still to look at.
    bool listed_ = false;
    std::vector<Platform::FolderEntry> listedEntries_;
    qint64 newSinceNs_ = 0;
    bool entriesOnly_ = false;
    qint64 bytes_ = 0;
    qint64 newBytes_ = 0;
    qint64 entries_ = 0;
    qint64 files_ = 0;
    qint64 vanished_ = 0;
};

class Progress
{
public:
    // How often the sampler looks at most, and how many entries one look
    // may visit. A look that costs more than a small share of its period
    // stretches the period (up to MaxTickMs), so a huge tree costs a coarser
    // reading, not a slower job.
    static constexpr int TickMs = 250;
    static constexpr int MaxTickMs = 2000;
    static constexpr int TickBudget = 4000;
    // A look that only counts names (an unpack's members) may visit this
    // many times as many entries: it reads folders, not each file.
    static constexpr int EntriesOnlyFactor = 8;

    explicit Progress(Measure measure);
    ~Progress();

    // The job's progress, or none when it has nothing worth measuring.
    static std::unique_ptr<Progress> forJob(const Kw_Job::Args &args);
    static std::unique_ptr<Progress> forJob(const QList<Kw_Job::Args> &commands);
    static std::unique_ptr<Progress> forMeasure(Measure measure);

    // On the job worker, before the tool starts: counts what must be known
    // before (what already stands at a copy's targets, the entries a delete
    // or a pack has, the names already in an unpacker's folder) and notes the
    // time, so a copy counts only what it wrote. Answers false when
    // `stopped` said yes meanwhile (asked every few hundred entries). The
    // total of a copy and the members of an archive are counted later, on
    // the sampler thread while the tool runs, so the tool does not wait.
    bool prepare(const std::function<bool()> &stopped);
    // Starts sampling; `changed` is called on the sampler thread after each
    // look (at most once per TickMs). The sampler runs at a lower priority
    // than the job's tool.
    void start(std::function<void()> changed);
    // Where a copy's bytes done are read from: the count of the bytes the
    // job's tools have written, asked on the sampler thread at each look.
    // While it answers, the destination is not walked; once it cannot be
    // read, the walk of the destination takes over for good. Set before
    // start().
    void readWrittenFrom(std::function<std::optional<qint64>()> written) { written_ = std::move(written); }
    // Where a delete's entries done are read from: what its tool said it
    // removed. Set before start().
    void readDoneFrom(std::function<std::optional<qint64>()> done) { doneFrom_ = std::move(done); }
    // An output line of the tool (the packer lists its members).
    void line(const QString &text);
    // Ends sampling; returns once the sampler has stopped. Called when the
    // tool's output ends, and by the destructor.
    void stop();

    // "Running 42 % · 1.20 GB of 2.90 GB · 0:35 left", "Running · 1.20 GB ·
    // 35.00 MB/s", or `state` alone before the first look. An unpack shows
    // bytes until the archive's members are counted, then members.
    QString statusText(const QString &state) const;

    const Measure measure;

private:
    void sampler();
    // Reads the next line of the archive's listing; false once it ended.
    bool readListing();
    qint64 total() const;
    // One look at what is done; answers the amount, or -1 when this look
    // has not finished a reading yet.
    qint64 look();
    // Starts the unpacker's listing of the archive; false when it cannot.
    bool startListingTool();
    qint64 lookByWalking();
    qint64 lookAtDelete();
    void publish(qint64 done, qint64 nowMs);

    // Counted by prepare: what was at the destination before the tool
    // started, and when (on the coarse clock file systems stamp changes
    // with). The total is in the guarded fields below.
    qint64 baseline_ = 0;
    qint64 startNs_ = 0;
    bool countWhileRunning_ = false;
    // The unpacker's listing, read on the sampler thread.
    qint64 listedFiles_ = 0;
    bool membersKnown_ = false;
    QList<QByteArray> oldNames_;  // sorted

    // The sampler's walk: a pass over the measured trees takes as many looks
    // as its size needs; until it is complete the last complete pass counts.
    Walker walker_{true};
    bool walking_ = false;
    qint64 lastPass_ = 0;

    std::function<std::optional<qint64>()> written_;
    std::function<std::optional<qint64>()> doneFrom_;
    bool walkInstead_ = false;  // the written count could not be read

    std::function<void()> changed_;
    std::atomic<qint64> members_{0};

    mutable std::mutex mutex_;  // guards the fields below
    std::condition_variable wake_;
    bool stopping_ = false;
    std::unique_ptr<ChildProcess> listingTool_;
    bool sampled_ = false;
    qint64 total_ = -1;  // bytes or entries to do; -1 unknown (yet), -2 not watched
    qint64 done_ = 0;
    double rate_ = 0;  // per second, over the last few seconds
    std::vector<std::pair<qint64, qint64>> recent_;  // (ms, done)
    std::thread thread_;
};

// "0:35", "12:04", "1:02:03".
QString durationText(qint64 seconds);

} // namespace Kw_Progress
