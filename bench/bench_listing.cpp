// How long a folder of many entries takes to reach the screen, against the
// least any listing must do: a plain readdir + status loop over the folder.
// Measured in one run on a generated folder (mixed extensions, ~1% symbolic
// links, ~1% subfolders):
//   - the floor: readdir + fstatat (and, for reference, readdir + lstat of
//     the joined path, and readdir alone);
//   - the Directory listing: every node built with its columns formatted;
//   - the panel path offscreen: setPath until the rows are inserted, sorted
//     and sized, icons included; entering the folder and re-listing it;
//   - the longest stall of the GUI thread while entering, re-listing in
//     place and leaving (the largest gap between ticks of a 1 ms timer),
//     and the most processor time the GUI thread itself spent between two
//     ticks (a loaded machine stretches the first, not the second); the
//     longest stall split into the GUI thread's own time, its time waiting
//     for a processor and its time waiting on anything else;
//   - peak memory per entry, nodes and rows together;
//   - a folder of JPEG photographs with EXIF thumbnails: time to the first
//     rows, time until every thumbnail is in, longest GUI stall meanwhile.
// Usage: bench_listing [--load N] [entries, default 100000]
//                      [photographs, default 10000]
// --load N runs N busy threads at normal priority beside the measurements,
// as a loaded desktop would (from after the folders are made to the end).
// (1000000 entries take about 12 minutes and up to 4.5 GB of memory.)

#include "app/Kw.h"
#include "app/Kw_Main.h"
#include "bench/benchenv.h"
#include "app/Kw_Ostrel.h"
#include "panel/Kw_Panel.h"
#include "settings/Kw_Config.h"
#include "tests/testutil/exifwriter.h"
#include "vfs/vfs_asyncJobs.h"
#include "vfs/vfs_fs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include "panel/Kw_PanelModel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

struct Counts
{
    int files = 0;
    int folders = 0;
    int links = 0;
};

Counts generate(const QByteArray &dir, int entries)
{
    static const char *const exts[] = {".txt", ".jpg", ".png", ".tar.gz", ".zip", ".c",   ".h",    ".cpp",
                                       ".pdf", ".mp3", ".md",  ".json",   "",     ".html", ".py",  ".gz",
                                       ".tgz", ".doc", ".log", ".JPG",    ".xlsx", ".o",   ".so",  ".svg"};
    constexpr int nExts = int(sizeof exts / sizeof exts[0]);
    Counts c;
    const int folders = std::max(1, entries / 100);
    const int links = std::max(1, entries / 100);
    const int files = entries - folders - links;
    char path[4096];
    for (int i = 0; i < folders; ++i) {
        std::snprintf(path, sizeof path, "%s/folder%06d", dir.constData(), i);
        if (::mkdir(path, 0755) == 0)
            ++c.folders;
    }
    for (int i = 0; i < files; ++i) {
        std::snprintf(path, sizeof path, "%s/file%06d%s", dir.constData(), i, exts[i % nExts]);
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            continue;
        // Sparse sizes from bytes to megabytes, so every size unit shows.
        if (::ftruncate(fd, off_t((i * 7919LL) % 5000000)) != 0)
            std::perror("ftruncate");
        ::close(fd);
        ++c.files;
    }
    for (int i = 0; i < links; ++i) {
        char target[64];
        if (i % 10 == 0)
            std::snprintf(target, sizeof target, "folder%06d", i % folders);
        else if (i % 10 == 1)
            std::snprintf(target, sizeof target, "missing%06d", i);
        else
            std::snprintf(target, sizeof target, "file%06d%s", i % files, exts[(i % files) % nExts]);
        std::snprintf(path, sizeof path, "%s/link%06d", dir.constData(), i);
        if (::symlink(target, path) == 0)
            ++c.links;
    }
    return c;
}

double seconds(const std::function<void()> &f)
{
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e9;
}

long statusKiB(const char *key)
{
    QFile f(u"/proc/self/status"_s);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray k = QByteArray(key) + ':';
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(k))
            return line.mid(k.size()).trimmed().split(' ').first().toLong();
    return -1;
}

bool resetPeak()
{
    QFile f(u"/proc/self/clear_refs"_s);
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

int floorStatLoop(const QByteArray &dir)
{
    int n = 0;
    DIR *d = ::opendir(dir.constData());
    if (!d)
        return 0;
    const int dfd = ::dirfd(d);
    while (const dirent *e = ::readdir(d)) {
        struct stat st;
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            ++n;
    }
    ::closedir(d);
    return n;
}

int floorLstatLoop(const QByteArray &dir)
{
    int n = 0;
    DIR *d = ::opendir(dir.constData());
    if (!d)
        return 0;
    char path[4096];
    const size_t len = size_t(dir.size());
    std::memcpy(path, dir.constData(), len);
    path[len] = '/';
    while (const dirent *e = ::readdir(d)) {
        std::strncpy(path + len + 1, e->d_name, sizeof path - len - 2);
        path[sizeof path - 1] = 0;
        struct stat st;
        if (::lstat(path, &st) == 0)
            ++n;
    }
    ::closedir(d);
    return n;
}

int readdirOnly(const QByteArray &dir)
{
    int n = 0;
    DIR *d = ::opendir(dir.constData());
    if (!d)
        return 0;
    while (::readdir(d))
        ++n;
    ::closedir(d);
    return n;
}

// Waits until the program's background tasks (old rows still being freed)
// have ended, so that they do not slow the floor or the listing down.
void settle()
{
    QElapsedTimer t;
    t.start();
    while (vfs_asyncJobs::JobManager::running() > 0 && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
}

void waitForListing(Panel *p)
{
    while (p->waitingForChildren())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Let the view lay out the new rows as it would before painting.
    QCoreApplication::processEvents();
}

// The longest time the GUI thread went without running its event loop
// while `action` ran and until `done` holds, plus a short settling time
// for work the action left queued (freeing, layout, painting).
struct StallMeter
{
    double longest = 0;  // seconds
    double mostCpu = 0;  // seconds of the GUI thread's own work between two ticks
    double until = 0;    // seconds until done
    // The longest stall: the GUI thread's own time in it, and its time
    // waiting for a processor (negative where the system does not tell).
    double longestCpu = 0;
    double longestRunDelay = 0;
    void run(const std::function<void()> &action, const std::function<bool()> &done, int settleMs = 150)
    {
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 worst = 0;
        qint64 cpuLast = 0;
        qint64 cpuWorst = 0;
        qint64 delayLast = 0;
        qint64 worstCpu = 0;
        qint64 worstDelay = 0;
        auto tick = [&] {
            const qint64 now = clock.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            const qint64 delay = threadRunDelayNs();
            if (now - last > worst) {
                worst = now - last;
                worstCpu = cpu - cpuLast;
                worstDelay = delay < 0 ? -1 : delay - delayLast;
            }
            last = now;
            cpuWorst = std::max(cpuWorst, cpu - cpuLast);
            cpuLast = cpu;
            delayLast = delay;
        };
        QTimer beat;
        beat.setInterval(1);
        beat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&beat, &QTimer::timeout, tick);
        beat.start();
        clock.start();
        cpuLast = threadCpuNs();
        delayLast = threadRunDelayNs();
        action();
        while (!done())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        until = double(clock.nsecsElapsed()) / 1e9;
        const qint64 settleEnd = clock.nsecsElapsed() + qint64(settleMs) * 1000000;
        while (clock.nsecsElapsed() < settleEnd)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        tick();
        longest = double(worst) / 1e9;
        mostCpu = double(cpuWorst) / 1e9;
        longestCpu = double(worstCpu) / 1e9;
        longestRunDelay = double(worstDelay) / 1e9;
    }
};

// The longest of a kind of stall over the rounds, and what it was made of.
struct WorstStall
{
    double wall = 0;
    double cpu = 0;
    double runDelay = 0;
    void take(const StallMeter &m)
    {
        if (m.longest > wall) {
            wall = m.longest;
            cpu = m.longestCpu;
            runDelay = m.longestRunDelay;
        }
    }
    void print(const char *what) const
    {
        if (runDelay < 0)
            std::printf("%s %.1f ms (the GUI thread's own %.1f ms)", what, wall * 1e3, cpu * 1e3);
        else
            std::printf("%s %.1f ms (own %.1f + waiting for a processor %.1f + waiting otherwise %.1f ms)", what,
                        wall * 1e3, cpu * 1e3, runDelay * 1e3, std::max(0.0, wall - cpu - runDelay) * 1e3);
    }
};

// A folder of photographs: each a small JPEG with EXIF data holding a
// 160x120 thumbnail and a date taken.
int generatePhotos(const QByteArray &dir, int count)
{
    QImage thumbImage(160, 120, QImage::Format_RGB32);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            thumbImage.setPixel(x, y, qRgb(x, y * 2, (x + y) % 256));
    QByteArray thumb;
    {
        QBuffer buf(&thumb);
        buf.open(QIODevice::WriteOnly);
        thumbImage.save(&buf, "JPEG", 85);
    }
    exifwriter::CameraExif c;
    c.orientation = 1;
    c.dateTimeOriginal = "2009:07:14 10:00:00";
    c.thumbnail = thumb;
    const QByteArray file = exifwriter::withSegments(exifwriter::makeJpeg(64, 48), exifwriter::exifSegment(c.build()));
    int made = 0;
    char path[4096];
    for (int i = 0; i < count; ++i) {
        std::snprintf(path, sizeof path, "%s/IMG_%05d.jpg", dir.constData(), i);
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            continue;
        if (::write(fd, file.constData(), size_t(file.size())) == ssize_t(file.size()))
            ++made;
        ::close(fd);
    }
    return made;
}

} // namespace

int main(int argc, char **argv)
{
    const int loadThreads = takeLoadOption(argc, argv);
    const int entries = argc > 1 ? std::max(100, std::atoi(argv[1])) : 100000;
    const int photos = argc > 2 ? std::max(0, std::atoi(argv[2])) : 10000;

    BenchEnv env;
    const QByteArray dir = env.start(argv, entries);
    if (dir.isEmpty())
        return 1;
    Panel *panel = Kw::d->lp;
    const Counts c = generate(dir, entries);
    const int total = c.files + c.folders + c.links;
    std::printf("entries: %d (%d files, %d folders, %d symbolic links)\n", total, c.files, c.folders, c.links);
    // Warm the kernel's caches so every measurement below starts equal.
    floorStatLoop(dir);
    floorStatLoop(dir);
    const BusyLoad load(loadThreads);
    std::printf("busy threads beside the measurements: %d; %u processors; load average at the start: %s\n",
                load.threads(), std::thread::hardware_concurrency(), loadAverage().constData());
    std::fflush(stdout);

    const QString vpath = u"/Files/Local"_s + QFile::decodeName(dir);

    // Peak memory of the first panel listing, before anything else has
    // grown the heap.
    const long rssBefore = statusKiB("VmRSS");
    const bool peakReset = resetPeak();
    const double firstEnter = seconds([&] {
        panel->setPathByString(vpath);
        waitForListing(panel);
    });
    const long peak = statusKiB("VmHWM");
    const long rssShowing = statusKiB("VmRSS");
    if (panel->model()->rowCount() != total)
        std::fprintf(stderr, "warning: the panel shows %d rows, expected %d\n", panel->model()->rowCount(),
                     total);

    // Rounds of every measurement in turn, so that a round's ratios compare
    // runs made under the same load of the machine.
    const int runs = 7;
    enum Kind { Floor, Lstat, Readdir, Listing, Enter, Relist, Kinds };
    std::vector<double> t[Kinds];
    for (int r = 0; r < runs; ++r) {
        settle();
        t[Floor].push_back(seconds([&] { floorStatLoop(dir); }));
        t[Lstat].push_back(seconds([&] { floorLstatLoop(dir); }));
        t[Readdir].push_back(seconds([&] { readdirOnly(dir); }));
        {
            // On a thread of its own, as the program lists on a worker: a
            // million nodes made and freed on the GUI thread would leave its
            // heap full of small free chunks, and the next larger request
            // there would merge them all inside a measured stall.
            double took = 0;
            size_t listed = 0;
            std::thread([&] {
                auto folder = std::make_shared<Directory>(nullptr, QFile::decodeName(dir), dir);
                NodeList kids;
                took = seconds([&] { kids = folder->children(false); });
                listed = kids.size();
            }).join();
            t[Listing].push_back(took);
            if (int(listed) != total)
                std::fprintf(stderr, "warning: the listing has %zu entries, expected %d\n", listed, total);
        }
        settle();
        t[Relist].push_back(seconds([&] {
            panel->refreshCd();
            waitForListing(panel);
        }));
        panel->setPathByString(u"/"_s);
        waitForListing(panel);
        settle();
        t[Enter].push_back(seconds([&] {
            panel->setPathByString(vpath);
            waitForListing(panel);
        }));
    }

    // The GUI thread's longest stall, each action a few times.
    std::vector<double> stallEnter, stallRelist, stallLeave, shownEnter, cpuEnter, cpuRelist, cpuLeave;
    WorstStall worstEnter, worstRelist, worstLeave;
    for (int r = 0; r < 3; ++r) {
        StallMeter m;
        m.run([&] { panel->setPathByString(vpath); }, [&] { return !panel->waitingForChildren(); });
        stallEnter.push_back(m.longest);
        cpuEnter.push_back(m.mostCpu);
        shownEnter.push_back(m.until);
        worstEnter.take(m);
        m.run([&] { panel->refreshCd(); }, [&] { return !panel->waitingForChildren(); });
        stallRelist.push_back(m.longest);
        cpuRelist.push_back(m.mostCpu);
        worstRelist.take(m);
        m.run([&] { panel->setPathByString(u"/"_s); }, [&] { return !panel->waitingForChildren(); }, 400);
        stallLeave.push_back(m.longest);
        cpuLeave.push_back(m.mostCpu);
        worstLeave.take(m);
    }
    auto worst = [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); };

    auto best = [&](Kind k) { return *std::min_element(t[k].begin(), t[k].end()); };
    auto medianRatio = [&](Kind k) {
        std::vector<double> r;
        for (int i = 0; i < runs; ++i)
            r.push_back(t[k][size_t(i)] / t[Floor][size_t(i)]);
        std::sort(r.begin(), r.end());
        return r[r.size() / 2];
    };
    const double f = best(Floor);
    auto line = [&](const char *what, Kind k, const char *goal) {
        std::printf("%-40s %8.1f ms %6.2f us/entry %5.2fx floor  %5.2fx median of rounds%s\n", what,
                    best(k) * 1e3, best(k) * 1e6 / total, best(k) / f, medianRatio(k), goal);
    };
    std::printf("\nbest of %d rounds; ratio of the bests, and the median of each round's ratio\n", runs);
    line("floor: readdir + fstatat", Floor, "");
    line("       readdir + lstat of the path", Lstat, "");
    line("       readdir alone", Readdir, "");
    line("Directory listing (nodes with columns)", Listing, "   goal <= 1.20x");
    std::printf("%-40s %8.1f ms %6.2f us/entry %5.2fx floor  (first run of the process)   goal <= 1.3x\n",
                "panel: enter the folder, first time", firstEnter * 1e3, firstEnter * 1e6 / total, firstEnter / f);
    line("panel: enter the folder", Enter, "   goal <= 1.2x");
    line("panel: re-list the folder in place", Relist, "   goal <= 2x");
    if (peak > 0 && rssBefore > 0) {
        std::printf("peak memory of the first listing: %.1f MiB = %.0f bytes/entry%s   goal <= 850\n",
                    double(peak - rssBefore) / 1024, double(peak - rssBefore) * 1024 / total,
                    peakReset ? "" : " (peak not reset: upper bound)");
        std::printf("memory held while showing it:     %.1f MiB = %.0f bytes/entry\n",
                    double(rssShowing - rssBefore) / 1024, double(rssShowing - rssBefore) * 1024 / total);
    }
    std::printf("rows shown after entering (1 ms ticks running): best %.1f ms = %.2fx floor   goal <= 1.2x\n",
                *std::min_element(shownEnter.begin(), shownEnter.end()) * 1e3,
                *std::min_element(shownEnter.begin(), shownEnter.end()) / f);
    const double stallGoal = total > 500000 ? 100 : 50;
    std::printf("longest GUI stall: enter %.1f ms, re-list %.1f ms, leave %.1f ms   goal <= %.0f ms\n",
                worst(stallEnter) * 1e3, worst(stallRelist) * 1e3, worst(stallLeave) * 1e3, stallGoal);
    std::printf("most GUI thread CPU between two ticks: enter %.1f ms, re-list %.1f ms, leave %.1f ms\n",
                worst(cpuEnter) * 1e3, worst(cpuRelist) * 1e3, worst(cpuLeave) * 1e3);
    std::printf("the longest stalls:");
    worstEnter.print(" enter");
    worstRelist.print(", re-list");
    worstLeave.print(", leave");
    std::printf("\n");
    std::printf("load average: %s\n", loadAverage().constData());
    std::fflush(stdout);

    panel->setPathByString(u"/"_s);
    waitForListing(panel);
    // The big folder goes before the photographs are made.
    env.work.remove();

    if (photos > 0) {
        QTemporaryDir photoWork(QDir::tempPath() + u"/ow_bench_XXXXXX"_s);
        const QByteArray pdir = QFile::encodeName(photoWork.path()) + "/photos";
        ::mkdir(pdir.constData(), 0755);
        std::printf("\ngenerating %d photographs in %s ...\n", photos, pdir.constData());
        std::fflush(stdout);
        const int made = generatePhotos(pdir, photos);
        floorStatLoop(pdir);
        const QString ppath = u"/Files/Local"_s + QFile::decodeName(pdir);

        // What the thumbnails keep: the memory held while the folder is
        // shown with them, less that while it is shown with plain icons.
        auto heldWhileShown = [&](int showThumbs) {
            Kw::d->config->showThumbs = showThumbs;
            settle();
            ::malloc_trim(0);
            const long before = statusKiB("VmRSS");
            panel->setPathByString(ppath);
            waitForListing(panel);
            while (panel->thumbnailsPending())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            settle();
            ::malloc_trim(0);
            const long held = statusKiB("VmRSS") - before;
            panel->setPathByString(u"/"_s);
            waitForListing(panel);
            return held;
        };
        const long plainKiB = heldWhileShown(0);
        const long thumbsKiB = heldWhileShown(2);
        std::printf("memory held while shown:  %.1f KiB per photograph with thumbnails, %.1f KiB without\n",
                    double(thumbsKiB) / std::max(made, 1), double(plainKiB) / std::max(made, 1));
        std::printf("thumbnails keep:          %.1f KiB per photograph   goal <= 8 KiB\n",
                    double(thumbsKiB - plainKiB) / std::max(made, 1));
        std::fflush(stdout);

        std::vector<double> pFloor, pRows, pAll, pStall, pCpu;
        WorstStall pWorst;
        for (int r = 0; r < 3; ++r) {
            settle();
            pFloor.push_back(seconds([&] { floorStatLoop(pdir); }));
            StallMeter rows;
            rows.run([&] { panel->setPathByString(ppath); }, [&] { return !panel->waitingForChildren(); }, 0);
            // Then until every thumbnail is in, stalls counted from the start.
            StallMeter thumbs;
            thumbs.run([] {}, [&] { return !panel->thumbnailsPending(); });
            pRows.push_back(rows.until);
            pAll.push_back(rows.until + thumbs.until);
            pStall.push_back(std::max(rows.longest, thumbs.longest));
            pCpu.push_back(std::max(rows.mostCpu, thumbs.mostCpu));
            pWorst.take(rows);
            pWorst.take(thumbs);
            if (panel->model()->rowCount() != made)
                std::fprintf(stderr, "warning: the panel shows %d rows, expected %d\n", panel->model()->rowCount(), made);
            panel->setPathByString(u"/"_s);
            waitForListing(panel);
        }
        const double pf = *std::min_element(pFloor.begin(), pFloor.end());
        const double first = *std::min_element(pRows.begin(), pRows.end());
        std::printf("photographs: %d; floor (readdir + fstatat) %.1f ms\n", made, pf * 1e3);
        std::printf("first rows shown:        %8.1f ms = %5.2fx floor   goal <= 2x\n", first * 1e3, first / pf);
        std::printf("all thumbnails in:       %8.1f ms\n", *std::min_element(pAll.begin(), pAll.end()) * 1e3);
        std::printf("longest GUI stall:       %8.1f ms   goal <= 50 ms\n", worst(pStall) * 1e3);
        std::printf("most GUI thread CPU between two ticks: %.1f ms\n", worst(pCpu) * 1e3);
        pWorst.print("the longest stall:");
        std::printf("\n");
        std::printf("load average: %s\n", loadAverage().constData());
        std::fflush(stdout);
    }
    return 0;
}
