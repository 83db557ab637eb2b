// How long a folder of many entries takes to reach the screen, against the
// least any listing must do: a plain readdir + status loop over the folder.
// Measured in one run on a generated folder (mixed extensions, ~1% symbolic
// links, ~1% subfolders):
//   - the floor: readdir + fstatat (and, for reference, readdir + lstat of
//     the joined path, and readdir alone);
//   - the Directory listing: every node built with its columns formatted;
//   - the panel path offscreen: setPath until the rows are inserted, sorted
//     and sized, icons included; entering the folder and re-listing it;
//   - peak memory per entry, nodes and rows together.
// Usage: bench_listing [entries, default 100000]

#include "app/Kw.h"
#include "app/Kw_Main.h"
#include "bench/benchenv.h"
#include "app/Kw_Ostrel.h"
#include "panel/Kw_Panel.h"
#include "vfs/vfs_fs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include "panel/Kw_PanelModel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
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

void waitForListing(Panel *p)
{
    while (p->waitingForChildren)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Let the view lay out the new rows as it would before painting.
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char **argv)
{
    const int entries = argc > 1 ? std::max(100, std::atoi(argv[1])) : 100000;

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
        t[Floor].push_back(seconds([&] { floorStatLoop(dir); }));
        t[Lstat].push_back(seconds([&] { floorLstatLoop(dir); }));
        t[Readdir].push_back(seconds([&] { readdirOnly(dir); }));
        {
            auto folder = std::make_shared<Directory>(nullptr, QFile::decodeName(dir), dir);
            NodeList kids;
            t[Listing].push_back(seconds([&] { kids = folder->children(false); }));
            if (int(kids.size()) != total)
                std::fprintf(stderr, "warning: the listing has %zu entries, expected %d\n", kids.size(), total);
        }
        t[Relist].push_back(seconds([&] {
            panel->refreshCd();
            waitForListing(panel);
        }));
        panel->setPathByString(u"/"_s);
        waitForListing(panel);
        t[Enter].push_back(seconds([&] {
            panel->setPathByString(vpath);
            waitForListing(panel);
        }));
    }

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
    std::printf("%-40s %8.1f ms %6.2f us/entry %5.2fx floor  (first run of the process)\n",
                "panel: enter the folder, first time", firstEnter * 1e3, firstEnter * 1e6 / total, firstEnter / f);
    line("panel: enter the folder", Enter, "   goal <= 3x");
    line("panel: re-list the folder in place", Relist, "   goal <= 2x");
    if (peak > 0 && rssBefore > 0) {
        std::printf("peak memory of the first listing: %.1f MiB = %.0f bytes/entry%s   goal <= 2048\n",
                    double(peak - rssBefore) / 1024, double(peak - rssBefore) * 1024 / total,
                    peakReset ? "" : " (peak not reset: upper bound)");
        std::printf("memory held while showing it:     %.1f MiB = %.0f bytes/entry\n",
                    double(rssShowing - rssBefore) / 1024, double(rssShowing - rssBefore) * 1024 / total);
    }
    std::fflush(stdout);

    panel->setPathByString(u"/"_s);
    waitForListing(panel);
    return 0;
}
