// Progress of long jobs: what a job's command words say to measure, the
// walk that counts a tree, and a copy held back by a slow tool showing how
// far it has got in the job list and the job status window, then its
// outcome; a stopped job's sampling ends.

#include "app/Kw_Gui.h"
#include "jobs/Kw_Job.h"
#include "jobs/Kw_Progress.h"
#include "testutil/testdir.h"

#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <condition_variable>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using Kw_Job::Args;
using Kw_Job::JobManager;
using Kw_Progress::Measure;

Q_DECLARE_METATYPE(Kw_Progress::Measure)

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

    QTreeWidgetItem *add(const QList<QByteArray> &words, const std::shared_ptr<Pace> &pace, int steps,
                         std::function<void(int)> step)
    {
        jm->addJob([=](const Args &args) { return std::make_unique<PacedTool>(args, pace, steps, step); },
                   {words, {}}, u"$ paced"_s);
        return jobsW.topLevelItem(0);
    }
};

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
    void stagedUnpackMeasuresDestination();
    void walkCountsLinksOnce();
    void walkRemembersSettledFolders();
    void sourceGoneBeforeCounted_data();
    void sourceGoneBeforeCounted();
    void texts_data();
    void texts();
    void slowCopyMovesForwardThenDone();
    void deleteCountsEntriesLeft();
    void packCountsListedMembers();
    void stoppedJobStopsSampling();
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

void TestProgress::stagedUnpackMeasuresDestination()
{
    TestDir dir;
    QVERIFY(dir.createFile("x.tar", "not really"));
    QVERIFY(dir.createDir("dest"));
    Kw_Plans::Selection sel;
    sel.sources.push_back({dir.path("x.tar"), "x.tar", u"x.tar"_s, dir.path()});
    sel.destination = dir.path("dest");
    const Kw_Plans::Plan plan = Kw_Plans::unpack(sel, Kw_Plans::Target{}, Kw_Plans::Probe{});
    QCOMPARE(plan.jobs.size(), size_t(1));
    // The tool runs in a private folder made inside the destination.
    const Measure got = Kw_Progress::measureFor(Kw_Progress::measuredArgs(plan.jobs.front()));
    QCOMPARE(got.kind, Measure::NewEntries);
    QCOMPARE(got.folder, dir.path("dest"));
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
    QTest::newRow("under-a-kib") << qint64(1023) << u"1023 B"_s << u"17:03"_s;
    QTest::newRow("kib") << qint64(1536) << u"1.5 KiB"_s << u"25:36"_s;
    QTest::newRow("hours") << qint64(3723) << u"3.6 KiB"_s << u"1:02:03"_s;
    QTest::newRow("gib") << qint64(1288490189) << u"1.2 GiB"_s << u"357913:56:29"_s;
}

void TestProgress::texts()
{
    QFETCH(qint64, value);
    QFETCH(QString, size);
    QFETCH(QString, duration);
    QCOMPARE(Kw_Progress::sizeText(value), size);
    QCOMPARE(Kw_Progress::durationText(value), duration);
}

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
    QTRY_VERIFY2(status(row).startsWith(u"Running 25 % \u00b7 256.0 KiB of 1.0 MiB"_s), qPrintable(status(row)));
    pace->release();
    QTRY_VERIFY2(status(row).startsWith(u"Running 50 % \u00b7 512.0 KiB of 1.0 MiB"_s), qPrintable(status(row)));
    // The window follows the same reading.
    QTRY_VERIFY(q.window.ui.status->text().startsWith(u"Status: Running 50 %"_s));
    pace->release(2);
    QTRY_COMPARE(status(row), u"Done"_s);
    QCOMPARE(q.window.ui.status->text(), u"Status: Done"_s);
    QCOMPARE(QFileInfo(QFile::decodeName(copy)).size(), 4 * piece);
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

QTEST_MAIN(TestProgress)
#include "tst_progress.moc"
