// Progress of long jobs: what a job's command words say to measure, the
// walk that counts a tree, and a copy held back by a slow tool showing how
// far it has got in the job list and the job status window, then its
// outcome; a stopped job's sampling ends.

#include "app/Kw_Gui.h"
#include "jobs/Kw_Job.h"
#include "jobs/Kw_Progress.h"
#include "jobs/Kw_Steps.h"
#include "testutil/fakeplatform.h"
#include "util/childprocess.h"
#include "util/utils.h"
#include "testutil/testdir.h"
#include "vfs/vfs_cmd.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <condition_variable>
#include <mutex>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using Kw_Job::Args;
using Kw_Job::JobManager;
using Kw_Progress::Measure;

Q_DECLARE_METATYPE(Kw_Progress::Measure)
Q_DECLARE_METATYPE(Kw_Progress::Measure::Kind)

namespace {

// The pace a test sets for its fake tool: one step per release.
struct Pace
{
    std::mutex mutex;
    std::condition_variable cv;
    int released = 0;
    bool stopped = false;

    void release(int steps = 1)
    {
        {
            std::lock_guard<std::mutex> locker(mutex);
            released += steps;
        }
        cv.notify_all();
    }
};

// A tool that works one step per release: each step either appends a piece
// of the source file to the copy, or runs the step function given. Ends
// after `steps` steps, or at once when stopped (with a signal's status).
class PacedTool : public Kw_Job::Cmd
{
public:
    PacedTool(const Args &args, std::shared_ptr<Pace> pace, int steps, std::function<void(int)> step)
        : Kw_Job::Cmd(args)
        , pace_(std::move(pace))
        , steps_(steps)
        , step_(std::move(step))
    {
    }

    QString readline() override
    {
        std::unique_lock<std::mutex> locker(pace_->mutex);
        pace_->cv.wait(locker, [this] { return pace_->stopped || pace_->released > done_ || done_ == steps_; });
        if (pace_->stopped || done_ == steps_)
            return {};
        step_(done_++);
        return u"step %1\n"_s.arg(done_);
    }
    int finish() override { return pace_->stopped ? -15 : 0; }
    void stop() override
    {
        {
            std::lock_guard<std::mutex> locker(pace_->mutex);
            pace_->stopped = true;
        }
        pace_->cv.notify_all();
    }

private:
    std::shared_ptr<Pace> pace_;
    int steps_;
    int done_ = 0;
    std::function<void(int)> step_;
};

struct Queue
{
    QTreeWidget jobsW;
    Kw_Gui::Jobstatus window;
    std::unique_ptr<JobManager> jm;

    Queue() { jm = std::make_unique<JobManager>(&jobsW, &window); }
    ~Queue() { jm.reset(); }

    // `measured`: the commands of a job made of steps that the tool stands
    // for.
    QTreeWidgetItem *add(const QList<QByteArray> &words, const std::shared_ptr<Pace> &pace, int steps,
                         std::function<void(int)> step, const QList<Args> &measured = {})
    {
        jm->addJob([=](const Args &args) { return std::make_unique<PacedTool>(args, pace, steps, step); },
                   {words, {}}, u"$ paced"_s, measured);
        return jobsW.topLevelItem(0);
    }
};

qint64 coarseNowNs()
{
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

qint64 changedNs(const QByteArray &path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return -1;
    return qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

QString status(QTreeWidgetItem *row)
{
    return row->text(2);
}

bool appendTo(const QByteArray &path, const QByteArray &data)
{
    QFile f(QFile::decodeName(path));
    return f.open(QIODevice::Append) && f.write(data) == data.size();
}

Measure measure(Measure::Kind kind, QList<QByteArray> sources, QList<QByteArray> targets = {}, QByteArray folder = {})
{
    Measure s;
    s.kind = kind;
    s.sources = std::move(sources);
    s.targets = std::move(targets);
    s.folder = std::move(folder);
    return s;
}

} // namespace

class TestProgress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void measureFromWords_data();
    void measureFromWords();
    void moveWithinFileSystemHasNothingToMeasure();
    void stepsOfAJobMeasuredTogether_data();
    void stepsOfAJobMeasuredTogether();
    void unpackMeasure_data();
    void unpackMeasure();
    void planTellsWhatToMeasure_data();
    void planTellsWhatToMeasure();
    void walkCountsLinksOnce();
    void walkRemembersSettledFolders();
    void sourceGoneBeforeCounted_data();
    void sourceGoneBeforeCounted();
    void texts_data();
    void texts();
    void slowCopyMovesForwardThenDone();
    void toolsOwnCount_data();
    void toolsOwnCount();
    void copyReadFromToolsCount();
    void toolsCountOfACallUnderWay();
    void windowsMeasure_data();
    void windowsMeasure();
    void windowsCopyMovesForwardThenDone();
    void deleteCountsEntriesLeft();
    void deleteCountsAlongsideWhatItRemoved();
    void packCountsListedMembers();
    void stoppedJobStopsSampling();
    void copyOfStepsMovesForwardThenDone();
    void unpackCountsMembers_data();
    void unpackCountsMembers();
    void stopEndsTheListing();
};

void TestProgress::measureFromWords_data()
{
    QTest::addColumn<QList<QByteArray>>("words");
    QTest::addColumn<QByteArray>("workdir");
    QTest::addColumn<Measure>("expected");

    // "dest" is made as a folder by the test; "new" does not exist.
    const QByteArray w = "@";  // stands for the test's folder
    QTest::newRow("cp-into-folder") << QList<QByteArray>{"/bin/cp", "-drx", "@/a", "b", "@/dest"} << w
                                    << measure(Measure::Copy, {"@/a", "@/b"}, {"@/dest/a", "@/dest/b"});
    QTest::newRow("cp-target-option")
        << QList<QByteArray>{"/bin/cp", "-drx", "-n", "-t", "@/dest", "--", "-odd", "@/dir/"} << w
        << measure(Measure::Copy, {"@/-odd", "@/dir/"}, {"@/dest/-odd", "@/dest/dir"});
    QTest::newRow("cp-to-new-name") << QList<QByteArray>{"/bin/cp", "-drx", "-T", "@/a", "@/new"} << w
                                    << measure(Measure::Copy, {"@/a"}, {"@/new"});
    QTest::newRow("cp-two-to-missing-folder") << QList<QByteArray>{"/bin/cp", "-drx", "@/a", "@/b", "@/new"} << w
                                              << Measure();
    QTest::newRow("rm") << QList<QByteArray>{"/bin/rm", "-rf", "--one-file-system", "x", "@/y"} << w
                        << measure(Measure::Delete, {"@/x", "@/y"});
    QTest::newRow("zip") << QList<QByteArray>{"zip", "-r", "-y", "f.zip", "f"} << w
                         << measure(Measure::Pack, {"@/f"});
    QTest::newRow("zip-into-private-folder")
        << QList<QByteArray>{"zip", "-r", "-y", "-nw", "<stage>/f.zip", "./f"} << w << measure(Measure::Pack, {"@/./f"});
    QTest::newRow("tar") << QList<QByteArray>{"tar", "xzf", "/elsewhere/x.tgz"} << w
                         << measure(Measure::NewEntries, {}, {}, "@");
    QTest::newRow("gzip-in-place") << QList<QByteArray>{"gzip", "-d", "/elsewhere/x.gz"} << w
                                   << measure(Measure::NewEntries, {}, {}, "/elsewhere");
    QTest::newRow("link") << QList<QByteArray>{"/bin/ln", "-s", "@/a", "@/dest"} << QByteArray() << Measure();
    QTest::newRow("mkdir") << QList<QByteArray>{"/bin/mkdir", "@/new"} << QByteArray() << Measure();
    QTest::newRow("private-folder-of-steps") << QList<QByteArray>{"/bin/cp", "-drx", "@/a", "<stage>/a"} << w
                                             << Measure();
    QTest::newRow("no-words") << QList<QByteArray>{} << w << Measure();
}

void TestProgress::measureFromWords()
{
    QFETCH(QList<QByteArray>, words);
    QFETCH(QByteArray, workdir);
    QFETCH(Measure, expected);

    TestDir dir;
    QVERIFY(dir.createDir("dest"));
    auto fill = [&](QByteArray s) { return s.replace('@', dir.path()); };
    for (QByteArray &word : words)
        word = fill(word);
    for (QByteArray &p : expected.sources)
        p = fill(p);
    for (QByteArray &p : expected.targets)
        p = fill(p);
    expected.folder = fill(expected.folder);

    const Measure got = Kw_Progress::measureFor({words, fill(workdir)});
    QCOMPARE(got.kind, expected.kind);
    QCOMPARE(got.sources, expected.sources);
    QCOMPARE(got.targets, expected.targets);
    QCOMPARE(got.folder, expected.folder);
}

void TestProgress::moveWithinFileSystemHasNothingToMeasure()
{
    TestDir dir;
    QVERIFY(dir.createFile("a", "data"));
    QVERIFY(dir.createDir("dest"));
    // A rename costs nothing: no count, no sampler.
    QCOMPARE(Kw_Progress::measureFor({{"/bin/mv", dir.path("a"), dir.path("dest")}, dir.path()}).kind, Measure::None);
    QVERIFY(!Kw_Progress::Progress::forJob({{"/bin/mv", dir.path("a"), dir.path("dest")}, dir.path()}));
}

void TestProgress::stepsOfAJobMeasuredTogether_data()
{
    QTest::addColumn<bool>("moving");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QList<QByteArray>>("sources");
    QTest::addColumn<QList<QByteArray>>("targets");
    QTest::addColumn<bool>("moves");

    // "old" and "file" exist in "dest"; "fresh" does not.
    QTest::newRow("copy-replace") << false << int(Kw_Plans::Conflict::Replace)
                                  << QList<QByteArray>{"old", "file", "fresh"}
                                  << QList<QByteArray>{"dest/old", "dest/file", "dest/fresh"} << false;
    // The free names are picked when the job runs; the bytes done are read
    // from the tools' own count.
    QTest::newRow("copy-keep-both") << false << int(Kw_Plans::Conflict::KeepBoth)
                                    << QList<QByteArray>{"fresh", "old", "file"}
                                    << QList<QByteArray>{"dest/fresh", "dest/old", "dest/file"} << false;
    // On one file system a move is renames, a folder merged into a folder
    // included: nothing to measure.
    QTest::newRow("move-merge") << true << int(Kw_Plans::Conflict::Replace) << QList<QByteArray>{}
                                << QList<QByteArray>{} << false;
    QTest::newRow("move-keep-both") << true << int(Kw_Plans::Conflict::KeepBoth) << QList<QByteArray>{}
                                    << QList<QByteArray>{} << false;
}

// Every step that copies is measured, not only the job's first command.
void TestProgress::stepsOfAJobMeasuredTogether()
{
    QFETCH(bool, moving);
    QFETCH(int, answer);
    QFETCH(QList<QByteArray>, sources);
    QFETCH(QList<QByteArray>, targets);
    QFETCH(bool, moves);

    TestDir dir;
    QVERIFY(dir.createDir("old"));
    QVERIFY(dir.createFile("old/a", "a"));
    QVERIFY(dir.createFile("file", "f"));
    QVERIFY(dir.createFile("fresh", "n"));
    QVERIFY(dir.createDir("dest"));
    QVERIFY(dir.createDir("dest/old"));
    QVERIFY(dir.createFile("dest/file", "x"));
    Kw_Plans::Selection sel;
    for (const QByteArray name : {"old", "file", "fresh"})
        sel.sources.push_back({dir.path(name), name, QString::fromUtf8(name), dir.path()});
    sel.destination = dir.path("dest");
    const auto conflict = Kw_Plans::Conflict(answer);
    const Kw_Plans::Plan plan = moving ? Kw_Plans::move(sel, {}, Kw_Plans::Probe{}, conflict)
                                       : Kw_Plans::copy(sel, {}, Kw_Plans::Probe{}, conflict);
    QCOMPARE(plan.jobs.size(), size_t(1));
    QVERIFY(!plan.jobs.front().steps.empty());

    const Measure got = Kw_Progress::measureOf(plan.jobs.front());
    QCOMPARE(got.kind, sources.isEmpty() ? Measure::None : Measure::Copy);
    QList<QByteArray> sorted = got.sources;
    std::sort(sorted.begin(), sorted.end());
    auto inDir = [&](QList<QByteArray> names) {
        for (QByteArray &n : names)
            n = dir.path(n);
        std::sort(names.begin(), names.end());
        return names;
    };
    QCOMPARE(sorted, inDir(sources));
    sorted = got.targets;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(sorted, inDir(targets));
    QCOMPARE(got.moves, moves);
}

void TestProgress::planTellsWhatToMeasure_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<Measure::Kind>("kind");
    QTest::addColumn<bool>("namesEach");

    QTest::newRow("delete") << u"delete"_s << false << Measure::Delete << true;
    QTest::newRow("delete on Windows") << u"delete"_s << true << Measure::Delete << false;
    QTest::newRow("pack") << u"pack"_s << false << Measure::Pack << false;
    QTest::newRow("pack on Windows, whose packer shows its own") << u"pack"_s << true << Measure::None << false;
    QTest::newRow("new folder") << u"mkdir"_s << false << Measure::None << false;
}

// A job's progress follows what its plan says, whatever its command words
// are: the words are not read back.
void TestProgress::planTellsWhatToMeasure()
{
    QFETCH(QString, op);
    QFETCH(bool, windows);
    QFETCH(Measure::Kind, kind);
    QFETCH(bool, namesEach);

    TestDir dir;
    QVERIFY(dir.createDir("f") && dir.createFile("f/x"));
    Kw_Plans::Selection sel;
    sel.sources.push_back({dir.path("f"), "f", u"f"_s, dir.path()});
    Kw_Plans::Target t;
    t.windows = windows;
    Kw_Plans::Probe disk;
    const Kw_Plans::Plan plan = op == u"delete"_s ? Kw_Plans::remove(sel, t)
                                : op == u"pack"_s ? Kw_Plans::pack(sel, t, disk)
                                                  : Kw_Plans::mkdir(dir.path(), u"new"_s, t);
    QCOMPARE(plan.jobs.size(), size_t(1));
    Kw_Plans::Job job = plan.jobs.front();
    job.command.words = {"/bin/true"};
    for (Kw_Plans::Step &step : job.steps)
        step.command.words = {"/bin/true"};
    const Measure got = Kw_Progress::measureOf(job);
    QCOMPARE(got.kind, kind);
    QCOMPARE(got.sources, kind == Measure::None ? QList<QByteArray>{} : QList<QByteArray>{dir.path("f")});
    QCOMPARE(got.namesEach, namesEach);
}

void TestProgress::unpackMeasure_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<Measure::Kind>("kind");
    QTest::addColumn<QList<QByteArray>>("listing");

    // Listed by the unpacker itself, the archive named by the same word.
    QTest::newRow("tar") << QByteArray("x.tar") << Measure::Unpack << QList<QByteArray>{"tar", "tf", "@/x.tar"};
    QTest::newRow("zip-with-pattern-characters")
        << QByteArray("x[1]*.zip") << Measure::Unpack << QList<QByteArray>{"unzip", "-Z1", "@/x[[]1][*].zip"};
    QTest::newRow("7z") << QByteArray("x.7z") << Measure::Unpack
                        << QList<QByteArray>{"7za", "l", "-ba", "-slt", "-spd", "@/x.7z"};
    // Listing a compressed tar costs as much as unpacking it: no total.
    QTest::newRow("tgz") << QByteArray("x.tgz") << Measure::NewEntries << QList<QByteArray>{};
}

void TestProgress::unpackMeasure()
{
    QFETCH(QByteArray, archive);
    QFETCH(Measure::Kind, kind);
    QFETCH(QList<QByteArray>, listing);

    TestDir dir;
    QVERIFY(dir.createFile(archive, "not really"));
    QVERIFY(dir.createDir("dest"));
    Kw_Plans::Selection sel;
    sel.sources.push_back({dir.path(archive), archive, QString::fromUtf8(archive), dir.path()});
    sel.destination = dir.path("dest");
    const Kw_Plans::Plan plan = Kw_Plans::unpack(sel, Kw_Plans::Target{}, Kw_Plans::Probe{});
    QCOMPARE(plan.jobs.size(), size_t(1));
    // The tool runs in a private folder made inside the destination.
    const Measure got = Kw_Progress::measureOf(plan.jobs.front());
    QCOMPARE(got.kind, kind);
    QCOMPARE(got.folder, dir.path("dest"));
    for (QByteArray &word : listing)
        word.replace('@', dir.path());
    QCOMPARE(got.listing, listing);
}

void TestProgress::walkCountsLinksOnce()
{
    TestDir dir;
    QVERIFY(dir.createDir("t"));
    QVERIFY(dir.createDir("t/sub"));
    QVERIFY(dir.createFile("t/a", QByteArray(1000, 'a')));
    QVERIFY(dir.createFile("t/sub/b", QByteArray(300, 'b')));
    QVERIFY(::link(dir.path("t/a").constData(), dir.path("t/sub/hard").constData()) == 0);
    QVERIFY(dir.createFile("big", QByteArray(50000, 'x')));
    // A link to a big file outside the tree counts as the link, not the file.
    QVERIFY(dir.createSymlink(dir.path("big"), "t/soft"));
    QVERIFY(dir.createSymlink(dir.path(), "t/loop"));

    Kw_Progress::Walker w;
    w.reset({dir.path("t"), dir.path("missing")});
    int looks = 0;
    while (!w.step(2))
        ++looks;
    QVERIFY2(looks >= 3, "a look visits no more entries than its budget");
    QCOMPARE(w.bytes(), 1300);
    QCOMPARE(w.entries(), 7);  // t, sub, a, b, hard, soft, loop
}

void TestProgress::walkRemembersSettledFolders()
{
    TestDir dir;
    QVERIFY(dir.createDir("t"));
    QVERIFY(dir.createDir("t/sub"));
    for (int i = 0; i < 5; ++i)
        QVERIFY(dir.createFile("t/f" + QByteArray::number(i), QByteArray(100, 'f')));
    QVERIFY(dir.createFile("t/sub/b", QByteArray(10, 'b')));
    QVERIFY(::link(dir.path("t/f0").constData(), dir.path("t/sub/hard").constData()) == 0);

    Kw_Progress::Walker w(true, 20);
    // Looks a pass takes at one entry per look.
    auto pass = [&] {
        w.reset({dir.path("t")});
        int looks = 1;
        while (!w.step(1))
            ++looks;
        return looks;
    };
    const int fresh = pass();
    QCOMPARE(w.bytes(), 510);
    QCOMPARE(w.entries(), 9);
    // Once left alone, the folders come from memory: fewer looks, same sums
    // (the hard link still once).
    QTRY_VERIFY(pass() < fresh);
    QCOMPARE(w.bytes(), 510);
    QCOMPARE(w.entries(), 9);

    // A new entry changes the folder: read again at once.
    QVERIFY(dir.createFile("t/new", QByteArray(1000, 'n')));
    pass();
    QCOMPARE(w.bytes(), 1510);
    QCOMPARE(w.entries(), 10);

    // A file that grows in a remembered folder is seen within a bounded
    // number of passes.
    QTRY_VERIFY(pass() < fresh);
    QVERIFY(appendTo(dir.path("t/f1"), QByteArray(50, 'g')));
    int passes = 0;
    while (w.bytes() != 1560 && passes <= Kw_Progress::Walker::RefreshEvery + 1) {
        pass();
        ++passes;
    }
    QCOMPARE(w.bytes(), 1560);
}

void TestProgress::sourceGoneBeforeCounted_data()
{
    QTest::addColumn<bool>("moves");
    QTest::addColumn<QString>("text");
    // A move removes what it has moved: a total without it would be short.
    QTest::newRow("move") << true << u"Running \u00b7 0 B \u00b7 0 B/s"_s;
    QTest::newRow("copy") << false << u"Running 100 % \u00b7 0 B of 0 B"_s;
}

void TestProgress::sourceGoneBeforeCounted()
{
    QFETCH(bool, moves);
    QFETCH(QString, text);
    TestDir dir;
    QVERIFY(dir.createDir("dest"));
    Measure m = measure(Measure::Copy, {dir.path("gone")}, {dir.path("dest/gone")});
    m.moves = moves;
    Kw_Progress::Progress p(m);
    QVERIFY(p.prepare([] { return false; }));
    std::atomic<int> looks{0};
    p.start([&] { ++looks; });
    QTRY_VERIFY(looks.load() > 0);
    QCOMPARE(p.statusText(u"Running"_s), text);
}

void TestProgress::texts_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("duration");

    QTest::newRow("zero") << qint64(0) << u"0 B"_s << u"0:00"_s;
    QTest::newRow("under-a-kB") << qint64(1023) << u"1023 B"_s << u"17:03"_s;
    QTest::newRow("kB") << qint64(1536) << u"1.50 kB"_s << u"25:36"_s;
    QTest::newRow("hours") << qint64(3723) << u"3.64 kB"_s << u"1:02:03"_s;
    QTest::newRow("GB") << qint64(1288490189) << u"1.20 GB"_s << u"357913:56:29"_s;
}

void TestProgress::texts()
{
    QFETCH(qint64, value);
    QFETCH(QString, size);
    QFETCH(QString, duration);
    QCOMPARE(size2str(value), size);
    QCOMPARE(Kw_Progress::durationText(value), duration);
}

// A tool whose written count cannot be read (this one is no program):
// the destination is walked instead.
void TestProgress::slowCopyMovesForwardThenDone()
{
    TestDir dir;
    constexpr int piece = 256 * 1024;
    QVERIFY(dir.createFile("src", QByteArray(4 * piece, 's')));
    QVERIFY(dir.createDir("dest"));
    const QByteArray copy = dir.path("dest/src");

    Queue q;
    auto pace = std::make_shared<Pace>();
    QTreeWidgetItem *row = q.add({"/bin/cp", "-drx", dir.path("src"), dir.path("dest")}, pace, 4,
                                 [&](int) { appendTo(copy, QByteArray(piece, 's')); });
    q.jm->mouseButtonPressed(row);

    pace->release();
    QTRY_VERIFY2(status(row).startsWith(u"Running 25 % \u00b7 256.00 kB of 1.00 MB"_s), qPrintable(status(row)));
    pace->release();
    QTRY_VERIFY2(status(row).startsWith(u"Running 50 % \u00b7 512.00 kB of 1.00 MB"_s), qPrintable(status(row)));
    // The window follows the same reading.
    QTRY_VERIFY(q.window.ui.status->text().startsWith(u"Status: Running 50 %"_s));
    pace->release(2);
    QTRY_COMPARE(status(row), u"Done"_s);
    QCOMPARE(q.window.ui.status->text(), u"Status: Done"_s);
    QCOMPARE(QFileInfo(QFile::decodeName(copy)).size(), 4 * piece);
}

void TestProgress::toolsOwnCount_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("cp-a-with-links") << u"cp"_s;
    QTest::newRow("mv-across-file-systems") << u"mv"_s;
    QTest::newRow("steps-of-a-replace") << u"steps"_s;
}

// What a copy's tools wrote, by the system's count, once they ended: the
// bytes of the sources, each hard-linked file once, links not followed;
// a job of several commands adds each command's last count.
void TestProgress::toolsOwnCount()
{
    QFETCH(QString, how);
    TestDir dir;
    QVERIFY(dir.createDir("t"));
    QVERIFY(dir.createDir("t/sub"));
    QVERIFY(dir.createFile("t/a", QByteArray(70000, 'a')));
    QVERIFY(dir.createFile("t/sub/b", QByteArray(3000, 'b')));
    QVERIFY(::link(dir.path("t/a").constData(), dir.path("t/sub/hard").constData()) == 0);
    QVERIFY(dir.createFile("big", QByteArray(500000, 'x')));
    QVERIFY(dir.createSymlink(dir.path("big"), "t/soft"));
    QVERIFY(dir.createFile("one", QByteArray(1234, '1')));
    QVERIFY(dir.createDir("dest"));
    const qint64 expected = 70000 + 3000 + (how == u"steps"_s ? 1234 : 0);

    std::unique_ptr<Kw_Job::Cmd> cmd;
    std::unique_ptr<QTemporaryDir> elsewhere;
    if (how == u"cp"_s) {
        cmd = std::make_unique<vfs_fs::Cmd>(Args{{"/bin/cp", "-a", dir.path("t"), dir.path("dest")}, {}});
    } else if (how == u"mv"_s) {
        elsewhere = std::make_unique<QTemporaryDir>(u"/dev/shm/ow_progress_XXXXXX"_s);
        struct stat here, there;
        if (!elsewhere->isValid() || ::stat(dir.path().constData(), &here) != 0
            || ::stat(QFile::encodeName(elsewhere->path()).constData(), &there) != 0 || here.st_dev == there.st_dev)
            QSKIP("no second file system to move across");
        cmd = std::make_unique<vfs_fs::Cmd>(Args{{"/bin/mv", dir.path("t"), QFile::encodeName(elsewhere->path())}, {}});
    } else {
        // "t" replaces a folder of that name, "one" is new: two copies.
        QVERIFY(dir.createDir("dest/t"));
        QVERIFY(dir.createFile("dest/t/a", QByteArray(70000, 'o')));
        Kw_Plans::Selection sel;
        for (const QByteArray name : {"t", "one"})
            sel.sources.push_back({dir.path(name), name, QString::fromUtf8(name), dir.path()});
        sel.destination = dir.path("dest");
        Kw_Plans::Plan plan = Kw_Plans::copy(sel, {}, Kw_Plans::Probe{}, Kw_Plans::Conflict::Replace);
        QCOMPARE(plan.jobs.size(), size_t(1));
        const auto &steps = plan.jobs.front().steps;
        QVERIFY(std::count_if(steps.cbegin(), steps.cend(),
                              [](const Kw_Plans::Step &s) { return s.kind == Kw_Plans::Step::Transfer; }) >= 2);
        cmd = std::make_unique<Kw_Steps::StepsCmd>(plan.jobs.front().steps);
    }
    QVERIFY2(cmd->error.isNull(), qPrintable(cmd->error));
    QString output;
    for (QString line = cmd->readline(); !line.isEmpty(); line = cmd->readline())
        output += line;
    QCOMPARE(cmd->finish(), 0);
    const std::optional<qint64> wrote = cmd->writtenBytes();
    QVERIFY2(wrote, "the count stays readable once the tool has ended");
    // "$ command" lines of the steps are the job's own, not the tools'.
    QCOMPARE(*wrote, expected);
}

// A copy whose tool's own count is read: it moves forward by what the tool
// wrote, wherever it wrote it (nothing arrives at the copy's target here,
// so a walk of the destination would read 0 %), never past the total, and
// ends "Done".
void TestProgress::copyReadFromToolsCount()
{
    TestDir dir;
    constexpr int piece = 256 * 1024;
    QVERIFY(dir.createFile("src", QByteArray(4 * piece, 's')));
    QVERIFY(dir.createDir("dest"));
    QVERIFY(dir.createFifo("pace"));
    // Held open for reading and writing, so neither end waits for the other.
    const int pace = ::open(dir.path("pace").constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(pace >= 0);
    auto release = [&] { QCOMPARE(::write(pace, "\n", 1), ssize_t(1)); };

    // One piece per release; the second release writes three more and
    // talks on its output, more than the copy's total.
    const QList<QByteArray> tool{
        "/bin/sh", "-c",
        "exec 3<\"$1\"; read x <&3; head -c 262144 \"$2\" >> \"$3\"; "
        "read x <&3; head -c 786432 \"$2\" >> \"$3\"; echo written; read x <&3",
        "sh", dir.path("pace"), dir.path("src"), dir.path("elsewhere")};
    Queue q;
    q.jm->addJob([&](const Args &) { return std::make_unique<vfs_fs::Cmd>(Args{tool, {}}); },
                 {{"/bin/cp", "-drx", dir.path("src"), dir.path("dest")}, {}}, u"$ cp"_s);
    QTreeWidgetItem *row = q.jobsW.topLevelItem(0);

    release();
    QTRY_VERIFY2(status(row).startsWith(u"Running 25 % \u00b7 256.00 kB of 1.00 MB"_s), qPrintable(status(row)));
    release();
    QTRY_VERIFY2(status(row).startsWith(u"Running 100 % \u00b7 1.00 MB of 1.00 MB"_s), qPrintable(status(row)));
    release();
    QTRY_COMPARE(status(row), u"Done"_s);
    ::close(pace);
}

// A tool copying a whole file in one call is counted by the kernel only
// when the call returns: until then, what the call has put into a file the
// tool writes (its size past the tool's position in it) counts too.
void TestProgress::toolsCountOfACallUnderWay()
{
    TestDir dir;
    // The tool opens the file for writing at its start and waits; this test
    // stands for its long call and writes into the file.
    ChildStart started = startChildProcess(
        {"/bin/sh", "-c", "exec 3>\"$1\"; echo ready; exec sleep 60", "sh", dir.path("copy")}, {});
    QVERIFY(started.process);
    QCOMPARE(started.process->readLine(), QByteArray("ready\n"));
    const std::optional<qint64> before = started.process->writtenBytes();
    QVERIFY(before);
    QVERIFY(appendTo(dir.path("copy"), QByteArray(100000, 'c')));
    const std::optional<qint64> during = started.process->writtenBytes();
    QVERIFY(during);
    QCOMPARE(*during - *before, 100000);
    started.process->stop();
    started.process->finish();
}

void TestProgress::windowsMeasure_data()
{
    QTest::addColumn<QList<QByteArray>>("words");
    QTest::addColumn<QByteArray>("workdir");
    QTest::addColumn<Measure>("expected");
    QTest::addColumn<bool>("moves");

    QTest::newRow("copy") << QList<QByteArray>{"/bin/cp", "-drx", "-n", "-t", "C:/tmp", "C:/Users/u/a.txt", "b.txt"}
                          << QByteArray("C:/Users/u")
                          << measure(Measure::Copy, {"C:/Users/u/a.txt", "C:/Users/u/b.txt"}, {"C:/tmp/a.txt", "C:/tmp/b.txt"})
                          << false;
    QTest::newRow("move-on-one-drive") << QList<QByteArray>{"/bin/mv", "-n", "-t", "c:/tmp", "C:/Users/u/a.txt"}
                                       << QByteArray("C:/Users/u") << Measure() << false;
    QTest::newRow("move-to-another-drive")
        << QList<QByteArray>{"/bin/mv", "-n", "-t", "D:/backup", "C:/Users/u/a.txt", "b.txt"} << QByteArray("C:/Users/u")
        << measure(Measure::Copy, {"C:/Users/u/a.txt", "C:/Users/u/b.txt"}, {"D:/backup/a.txt", "D:/backup/b.txt"})
        << true;
    QTest::newRow("move-to-a-share") << QList<QByteArray>{"/bin/mv", "-n", "-t", "//srv/pub", "C:/x"} << QByteArray("C:/")
                                     << measure(Measure::Copy, {"C:/x"}, {"//srv/pub/x"}) << true;
    QTest::newRow("move-within-a-share") << QList<QByteArray>{"/bin/mv", "-n", "-t", "//SRV/pub/d", "//srv/Pub/x"}
                                         << QByteArray("C:/") << Measure() << false;
    QTest::newRow("delete") << QList<QByteArray>{"/bin/rm", "-rf", "--one-file-system", "C:/Users/u/a.txt"}
                            << QByteArray("C:/Users/u") << measure(Measure::Delete, {"C:/Users/u/a.txt"}) << false;
    // 7-Zip shows its own progress; the unpackers are given Cygwin's paths.
    QTest::newRow("7-zip") << QList<QByteArray>{"src/res/7z.exe", "x", "-bd", "-y", "-ox", "C:/Users/u/x.zip"}
                           << QByteArray("C:/tmp") << Measure() << false;
    QTest::newRow("tar") << QList<QByteArray>{"tar", "xf", "/cygdrive/C//Users/u/x.tar"} << QByteArray("C:/tmp")
                         << Measure() << false;
}

// The Windows form: Cygwin's tools given the generic forms of Windows paths;
// a move stays a rename on one volume.
void TestProgress::windowsMeasure()
{
    QFETCH(QList<QByteArray>, words);
    QFETCH(QByteArray, workdir);
    QFETCH(Measure, expected);
    QFETCH(bool, moves);
    ScopedPlatform scoped(std::make_unique<FakeWinPlatform>());
    const Measure got = Kw_Progress::measureFor({words, workdir});
    QCOMPARE(got.kind, expected.kind);
    QCOMPARE(got.sources, expected.sources);
    QCOMPARE(got.targets, expected.targets);
    QCOMPARE(got.moves, moves);
}

// On Windows a copy by Cygwin's cp: its total from the platform's own
// listing (a reparse point not entered), its bytes done from the tool's
// own count, then "Done".
void TestProgress::windowsCopyMovesForwardThenDone()
{
    TestDir dir;
    QVERIFY(dir.createDir("src"));
    QVERIFY(dir.createDir("src/sub"));
    QVERIFY(dir.createFile("src/a", QByteArray(100 * 1024, 'a')));
    QVERIFY(dir.createFile("src/sub/b", QByteArray(200 * 1024, 'b')));
    QVERIFY(dir.createDir("src/junction"));
    QVERIFY(dir.createFile("src/junction/far", QByteArray(1024 * 1024, 'f')));
    QVERIFY(dir.createDir("dest"));
    auto *fake = new FakeWinPlatform;
    ScopedPlatform scoped{std::unique_ptr<Platform>(fake)};
    fake->attributes.insert(dir.path("src/junction"), 0x410);  // a folder that is a reparse point
    auto tool = std::make_shared<FakeChild::Script>();
    fake->childScript = tool;

    Queue q;
    q.jm->addJob([](const Args &args) { return std::make_unique<vfs_fs::Cmd>(args); },
                 {{"/bin/cp", "-drx", "-n", "-t", dir.path("dest"), "src"}, dir.path()}, u"$ copy"_s);
    QTreeWidgetItem *row = q.jobsW.topLevelItem(0);
    tool->setWritten(150 * 1024);
    QTRY_VERIFY2(status(row).startsWith(u"Running 50 % \u00b7 150.00 kB of 300.00 kB"_s), qPrintable(status(row)));
    QCOMPARE(fake->started.size(), 1);
    QCOMPARE(fake->started.front().argv.front(), QByteArray("c:/cygwin/bin/cp"));
    tool->setWritten(300 * 1024);
    tool->end(0);
    QTRY_COMPARE(status(row), u"Done"_s);
}

void TestProgress::deleteCountsEntriesLeft()
{
    TestDir dir;
    QVERIFY(dir.createDir("gone"));
    for (int i = 0; i < 9; ++i)
        QVERIFY(dir.createFile("gone/f" + QByteArray::number(i)));

    Queue q;
    auto pace = std::make_shared<Pace>();
    // Each step removes three files; the folder itself goes last.
    QTreeWidgetItem *row = q.add({"/bin/rm", "-rf", dir.path("gone")}, pace, 4, [&](int n) {
        if (n == 3) {
            ::rmdir(dir.path("gone").constData());
            return;
        }
        for (int i = 3 * n; i < 3 * n + 3; ++i)
            ::unlink(dir.path("gone/f" + QByteArray::number(i)).constData());
    });
    pace->release();
    QTRY_VERIFY2(status(row).startsWith(u"Running 30 % \u00b7 7 of 10 entries left"_s), qPrintable(status(row)));
    pace->release(3);
    QTRY_COMPARE(status(row), u"Done"_s);
}

// A delete whose tool names what it removes starts at once: its entries are
// counted alongside it, and what is done is what it said it removed.
void TestProgress::deleteCountsAlongsideWhatItRemoved()
{
    TestDir dir;
    QVERIFY(dir.createDir("gone"));
    for (int i = 0; i < 9; ++i)
        QVERIFY(dir.createFile("gone/f" + QByteArray::number(i)));
    const Measure m = Kw_Progress::measureFor({{"/bin/rm", "-rf", "-v", "--one-file-system", dir.path("gone")}, {}});
    QCOMPARE(m.kind, Measure::Delete);
    QVERIFY(m.namesEach);
    QVERIFY(!Kw_Progress::measureFor({{"/bin/rm", "-rf", "--", "-v"}, dir.path()}).namesEach);

    Kw_Progress::Progress p(m);
    QVERIFY(p.prepare([] { return false; }));
    std::atomic<qint64> removed{0};
    p.readDoneFrom([&] { return std::optional<qint64>(removed.load()); });
    std::atomic<int> looks{0};
    p.start([&] { ++looks; });
    removed = 3;
    QTRY_VERIFY2(p.statusText(u"Running"_s).startsWith(u"Running 30 % \u00b7 7 of 10 entries left"_s),
                 qPrintable(p.statusText(u"Running"_s)));
    // More removed than counted (removed before the count got there): the
    // whole is at least what was removed.
    removed = 12;
    QTRY_VERIFY2(p.statusText(u"Running"_s).startsWith(u"Running 100 % \u00b7 0 of 12 entries left"_s),
                 qPrintable(p.statusText(u"Running"_s)));
    p.stop();
}

void TestProgress::packCountsListedMembers()
{
    TestDir dir;
    QVERIFY(dir.createDir("f"));
    QVERIFY(dir.createFile("f/a"));
    QVERIFY(dir.createFile("f/b"));
    QVERIFY(dir.createFile("f/c"));

    Kw_Progress::Progress p(Kw_Progress::measureFor({{"zip", "-r", "f.zip", "f"}, dir.path()}));
    QVERIFY(p.prepare([] { return false; }));
    std::atomic<int> looks{0};
    p.start([&] { ++looks; });
    p.line(u"  adding: f/ (stored 0%)\n"_s);
    p.line(u"  adding: f/a (stored 0%)\n"_s);
    p.line(u"zip warning: something\n"_s);
    QTRY_VERIFY(looks.load() > 0);
    QVERIFY2(p.statusText(u"Running"_s).startsWith(u"Running 50 % \u00b7 2 of 4 entries"_s), qPrintable(p.statusText(u"Running"_s)));
    p.stop();
    const int after = looks.load();
    p.stop();  // twice is harmless
    QCOMPARE(looks.load(), after);
}

void TestProgress::stoppedJobStopsSampling()
{
    TestDir dir;
    QVERIFY(dir.createFile("src", QByteArray(1000, 's')));
    QVERIFY(dir.createDir("dest"));
    const QByteArray copy = dir.path("dest/src");

    Queue q;
    auto pace = std::make_shared<Pace>();
    QTreeWidgetItem *row = q.add({"/bin/cp", "-drx", dir.path("src"), dir.path("dest")}, pace, 10,
                                 [&](int) { appendTo(copy, QByteArray(100, 's')); });
    auto *entry = static_cast<Kw_Job::EntryRow *>(row)->kw_entry;
    QSignalSpy ticks(&entry->c, &Kw_Job::Communicate::progress);
    pace->release();
    QTRY_VERIFY2(status(row).startsWith(u"Running 10 %"_s), qPrintable(status(row)));

    q.jm->mouseButtonPressed(row);
    q.window.ui.stop->click();
    QTRY_COMPARE(status(row), u"Failed"_s);
    ticks.clear();
    // No look after the end: a tick would have come within two periods.
    QVERIFY(!ticks.wait(3 * Kw_Progress::Progress::TickMs));
    QCOMPARE(status(row), u"Failed"_s);
    QCOMPARE(q.window.ui.status->text(), u"Status: Failed"_s);
}

// A job of several copies, one of which replaces files by files of the same
// size (the sum at the destination stays as it was), moves forward across
// its steps and ends "Done".
void TestProgress::copyOfStepsMovesForwardThenDone()
{
    TestDir dir;
    constexpr int piece = 64 * 1024;
    QVERIFY(dir.createDir("old"));
    QVERIFY(dir.createFile("old/a", QByteArray(piece, 'n')));
    QVERIFY(dir.createFile("old/b", QByteArray(piece, 'n')));
    QVERIFY(dir.createFile("fresh", QByteArray(2 * piece, 'f')));
    QVERIFY(dir.createDir("dest"));
    QVERIFY(dir.createDir("dest/old"));
    QVERIFY(dir.createFile("dest/old/a", QByteArray(piece, 'o')));
    QVERIFY(dir.createFile("dest/old/b", QByteArray(piece, 'o')));
    // What stood there before the job started is not its work, also when
    // the clock ticks no finer than the file system's stamps.
    QTRY_VERIFY(coarseNowNs() > changedNs(dir.path("dest/old/b")));

    const QList<Args> steps{
        {{"/bin/cp", "-drx", "--remove-destination", "-t", dir.path("dest"), dir.path("old")}, dir.path()},
        {{"/bin/cp", "-drx", "-n", "-t", dir.path("dest"), dir.path("fresh")}, dir.path()},
    };
    Queue q;
    auto pace = std::make_shared<Pace>();
    QTreeWidgetItem *row = q.add({"steps"}, pace, 4, [&](int n) {
        switch (n) {
        case 0:
        case 1: {
            // Replaced as cp --remove-destination does: removed, then written.
            const QByteArray name = n == 0 ? "dest/old/a" : "dest/old/b";
            ::unlink(dir.path(name).constData());
            appendTo(dir.path(name), QByteArray(piece, 'n'));
            break;
        }
        default:
            appendTo(dir.path("dest/fresh"), QByteArray(piece, 'f'));
        }
    }, steps);

    pace->release();
    QTRY_VERIFY2(status(row).startsWith(u"Running 25 % \u00b7 64.00 kB of 256.00 kB"_s), qPrintable(status(row)));
    pace->release();
    QTRY_VERIFY2(status(row).startsWith(u"Running 50 %"_s), qPrintable(status(row)));
    pace->release();
    QTRY_VERIFY2(status(row).startsWith(u"Running 75 %"_s), qPrintable(status(row)));
    pace->release();
    QTRY_COMPARE(status(row), u"Done"_s);
}

void TestProgress::unpackCountsMembers_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QList<QByteArray>>("pack");

    QTest::newRow("tar") << QByteArray("x.tar") << QList<QByteArray>{"tar", "cf", "x.tar", "d"};
    QTest::newRow("zip") << QByteArray("x.zip") << QList<QByteArray>{"zip", "-qry", "x.zip", "d"};
    QTest::newRow("7z") << QByteArray("x.7z") << QList<QByteArray>{"7za", "a", "-bd", "-y", "x.7z", "d"};
}

// The members the unpacker has made, against the archive's own: folders
// are left out of both (an archive need not list them).
void TestProgress::unpackCountsMembers()
{
    QFETCH(QByteArray, archive);
    QFETCH(QList<QByteArray>, pack);

    TestDir dir;
    QVERIFY(dir.createDir("d"));
    QVERIFY(dir.createDir("d/sub"));
    for (const QByteArray name : {"d/a", "d/b", "d/sub/c"})
        QVERIFY(dir.createFile(name, name));
    QVERIFY(dir.createSymlink("a", "d/link"));
    QProcess packer;
    packer.setWorkingDirectory(QFile::decodeName(dir.path()));
    QStringList packArgs;
    for (const QByteArray &w : pack.mid(1))
        packArgs << QString::fromUtf8(w);
    packer.start(QString::fromUtf8(pack.front()), packArgs);
    QVERIFY(packer.waitForFinished(30000));
    QCOMPARE(packer.exitCode(), 0);
    QVERIFY(dir.createDir("dest"));
    QVERIFY(dir.createFile("dest/there-before", "x"));

    Kw_Plans::Selection sel;
    sel.sources.push_back({dir.path(archive), archive, QString::fromUtf8(archive), dir.path()});
    sel.destination = dir.path("dest");
    const Kw_Plans::Plan plan = Kw_Plans::unpack(sel, Kw_Plans::Target{}, Kw_Plans::Probe{});
    QCOMPARE(plan.jobs.size(), size_t(1));
    Kw_Progress::Progress p(Kw_Progress::measureOf(plan.jobs.front()));
    QCOMPARE(p.measure.kind, Measure::Unpack);
    QVERIFY(p.prepare([] { return false; }));
    // Half the archive unpacked into the job's private folder.
    QVERIFY(dir.createDir("dest/.ow-stage-t"));
    QVERIFY(dir.createDir("dest/.ow-stage-t/d"));
    QVERIFY(dir.createFile("dest/.ow-stage-t/d/a", "a"));
    QVERIFY(dir.createSymlink("a", "dest/.ow-stage-t/d/link"));
    p.start({});
    QTRY_VERIFY2(p.statusText(u"Running"_s).startsWith(u"Running 50 % \u00b7 2 of 4 entries"_s),
                 qPrintable(p.statusText(u"Running"_s)));
    QVERIFY(dir.createDir("dest/.ow-stage-t/d/sub"));
    QVERIFY(dir.createFile("dest/.ow-stage-t/d/sub/c", "c"));
    QTRY_VERIFY2(p.statusText(u"Running"_s).startsWith(u"Running 75 % \u00b7 3 of 4 entries"_s),
                 qPrintable(p.statusText(u"Running"_s)));
    p.stop();
}

// A stop ends the unpacker's listing with the sampling, however long the
// listing would take.
void TestProgress::stopEndsTheListing()
{
    TestDir dir;
    Measure m = measure(Measure::Unpack, {}, {}, dir.path());
    m.listing = {"/bin/sh", "-c", "echo $$ > \"$0\"; exec sleep 60", dir.path("pid")};
    Kw_Progress::Progress p(m);
    QVERIFY(p.prepare([] { return false; }));
    p.start({});
    QTRY_VERIFY(QFileInfo(QFile::decodeName(dir.path("pid"))).size() > 0);
    QFile pidFile(QFile::decodeName(dir.path("pid")));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const pid_t pid = pidFile.readAll().trimmed().toInt();
    QVERIFY(pid > 0);
    p.stop();
    // Ended and waited for: not even a zombie is left.
    QCOMPARE(::kill(pid, 0), -1);
    QCOMPARE(errno, ESRCH);
    QCOMPARE(p.statusText(u"Running"_s).contains(u'%'), false);
}

QTEST_MAIN(TestProgress)
#include "tst_progress.moc"
