// A storm of change reports against a large shown folder: while a writer
// appends to a file in a folder of 100,000 entries shown in a panel, how
// much of the wall time is the GUI thread busy, and how long is its longest
// single stall? Both against one re-listing of that folder, measured in the
// same run. Goals: busy <= 50 %, no stall longer than one re-listing.
//
// Busy time is what the GUI thread spends between waking up and going back
// to wait for events; a stall is how late a 10 ms heartbeat timer fires.
// Usage: bench_notify [entries, default 100000] [seconds, default 10]
//                     [appends per second, default 5000; 0 = as fast as it can]

#include "app/Kw.h"
#include "app/Kw_Main.h"
#include "bench/benchenv.h"
#include "app/Kw_Ostrel.h"
#include "app/Kw_Refresh.h"
#include "panel/Kw_Panel.h"
#include "panel/Kw_RelistThrottle.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include "panel/Kw_PanelModel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

int generate(const QByteArray &dir, int entries)
{
    static const char *const exts[] = {".txt", ".jpg", ".png", ".tar.gz", ".zip", ".c", ".h", ".cpp",
                                       ".pdf", ".mp3", ".md",  ".json",   "",     ".html", ".log", ".svg"};
    constexpr int nExts = int(sizeof exts / sizeof exts[0]);
    int made = 0;
    char path[4096];
    const int folders = std::max(1, entries / 100);
    for (int i = 0; i < folders; ++i) {
        std::snprintf(path, sizeof path, "%s/folder%06d", dir.constData(), i);
        if (::mkdir(path, 0755) == 0)
            ++made;
    }
    for (int i = folders; i < entries - 1; ++i) {
        std::snprintf(path, sizeof path, "%s/file%06d%s", dir.constData(), i, exts[i % nExts]);
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            continue;
        if (::ftruncate(fd, off_t((i * 7919LL) % 5000000)) != 0)
            std::perror("ftruncate");
        ::close(fd);
        ++made;
    }
    return made;
}

void waitForListing(Panel *p)
{
    while (p->waitingForChildren())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    const int entries = argc > 1 ? std::max(100, std::atoi(argv[1])) : 100000;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const int rate = argc > 3 ? std::max(0, std::atoi(argv[3])) : 5000;

    // The plain event dispatcher says exactly when it goes to wait and when
    // it wakes up; the GLib one does not bracket the work it does.
    qputenv("QT_NO_GLIB", "1");
    BenchEnv env;
    const QByteArray dir = env.start(argv, entries);
    if (dir.isEmpty())
        return 1;
    Panel *panel = Kw::d->lp;
    const int made = generate(dir, entries);
    const QByteArray logPath = dir + "/growing.log";
    {
        const int fd = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::close(fd);
    }

    panel->setPathByString(u"/Files/Local"_s + QFile::decodeName(dir));
    waitForListing(panel);
    std::printf("entries shown: %d (%d made)\n", panel->model()->rowCount(), made + 1);

    // One re-listing of the folder, the yardstick: the median of five.
    std::vector<double> relist;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        panel->refreshCd();
        waitForListing(panel);
        relist.push_back(ms(t.nsecsElapsed()));
    }
    std::sort(relist.begin(), relist.end());
    const double relistMs = relist[relist.size() / 2];
    // Let the reports of anything before settle.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    // The GUI thread's busy time: from waking up to going back to wait.
    QAbstractEventDispatcher *disp = QAbstractEventDispatcher::instance();
    QElapsedTimer clock;
    clock.start();
    qint64 idleNs = 0;
    qint64 blockedAt = -1;
    qint64 longestBusyNs = 0;
    qint64 awakeAt = clock.nsecsElapsed();
    QObject::connect(disp, &QAbstractEventDispatcher::aboutToBlock, [&] {
        blockedAt = clock.nsecsElapsed();
        longestBusyNs = std::max(longestBusyNs, blockedAt - awakeAt);
    });
    QObject::connect(disp, &QAbstractEventDispatcher::awake, [&] {
        // Every pass of the loop says awake; only one after a wait ends idling.
        if (blockedAt < 0)
            return;
        awakeAt = clock.nsecsElapsed();
        idleNs += awakeAt - blockedAt;
        blockedAt = -1;
    });

    // A 10 ms heartbeat: how late it fires is how long the window froze.
    const int beatMs = 10;
    qint64 lastBeat = -1;
    qint64 worstLateNs = 0;
    int relistings = 0;
    bool wasWaiting = false;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastBeat >= 0)
            worstLateNs = std::max(worstLateNs, now - lastBeat - qint64(beatMs) * 1000000);
        lastBeat = now;
        if (panel->waitingForChildren() && !wasWaiting)
            ++relistings;
        wasWaiting = panel->waitingForChildren();
    });
    std::atomic<qint64> reports{0};
    QObject::connect(Kw::d->refresh, &Refresh::refreshSig, [&] { ++reports; });

    // The writer: lines appended at the given rate; the file is emptied
    // whenever it passes 8 MiB, so the run needs little disk.
    std::atomic<bool> done{false};
    std::atomic<qint64> appends{0};
    std::thread writer([&] {
        const int fd = ::open(logPath.constData(), O_WRONLY | O_APPEND);
        if (fd < 0)
            return;
        char line[256];
        std::fill(line, line + sizeof line - 1, 'x');
        line[sizeof line - 1] = '\n';
        const auto start = std::chrono::steady_clock::now();
        qint64 n = 0;
        while (!done) {
            if (::write(fd, line, sizeof line) != ssize_t(sizeof line))
                break;
            ++n;
            if (n % 32768 == 0 && ::ftruncate(fd, 0) != 0)
                break;
            if (rate > 0) {
                const auto due = start + std::chrono::microseconds(n * 1000000 / rate);
                std::this_thread::sleep_until(due);
            }
        }
        appends = n;
        ::close(fd);
    });

    const qint64 cpuStartNs = threadCpuNs();
    const qint64 startNs = clock.nsecsElapsed();
    idleNs = 0;
    longestBusyNs = 0;
    awakeAt = startNs;
    beat.start(beatMs);
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const qint64 endNs = clock.nsecsElapsed();
    // A stretch of work or a beat that the end of the run cut short counts too.
    if (blockedAt < 0)
        longestBusyNs = std::max(longestBusyNs, endNs - awakeAt);
    if (lastBeat >= 0)
        worstLateNs = std::max(worstLateNs, endNs - lastBeat - qint64(beatMs) * 1000000);
    const qint64 wallNs = endNs - startNs;
    const qint64 cpuNs = threadCpuNs() - cpuStartNs;
    beat.stop();
    done = true;
    writer.join();
    const qint64 busyNs = wallNs - idleNs;

    const double busyShare = double(busyNs) / double(wallNs);
    std::printf("\nwriter: %lld appends in %d s (%s), %lld change reports reached the GUI thread\n",
                (long long)appends.load(), seconds, rate > 0 ? qPrintable(u"%1 per second"_s.arg(rate)) : "flat out",
                (long long)reports.load());
    std::printf("one re-listing of the folder (median of 5): %8.1f ms\n", relistMs);
    std::printf("automatic re-listings during the storm:     %8d   (the last took %lld ms)\n", relistings,
                (long long)panel->relistThrottle().lastDurationMs());
    std::printf("GUI thread busy:  %5.1f %% of %.1f s            goal <= 50 %%\n", busyShare * 100, ms(wallNs) / 1e3);
    std::printf("GUI thread CPU:   %5.1f %% of the wall time (less than busy when the machine is loaded)\n",
                100.0 * double(cpuNs) / double(wallNs));
    std::printf("longest stall:    %8.1f ms = %.2fx one re-listing   goal <= 1x\n", ms(worstLateNs),
                ms(worstLateNs) / relistMs);
    std::printf("longest stretch without waiting for events: %.1f ms (%.2fx one re-listing)\n", ms(longestBusyNs),
                ms(longestBusyNs) / relistMs);
    std::fflush(stdout);

    panel->setPathByString(u"/"_s);
    waitForListing(panel);
    return 0;
}
