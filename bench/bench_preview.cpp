// Preview pane timing, through the real start-up and the left panel's Alt
// hover. For 4000x3000 and 8000x6000 JPEGs (each with EXIF date and a
// 160x120 thumbnail, 20 files of each size):
// - the time from the hover to the whole picture shown, against a plain
//   QImageReader decode of the same file, taken in turns in the same run;
// - a sweep over the 20 pictures at one per 50 ms: the longest stall of
//   the GUI thread (the longest gap between ticks of a 1 ms timer, and the
//   most CPU time the GUI thread spent between two ticks), and the time
//   from the last hover to its whole picture. The same ticks with the pane
//   idle give the machine's own noise.
// Each is measured for a picture bound of a 1920x1080 and a 3840x2160
// screen. Goals: whole picture shown <= 1.2x the plain decode; no GUI
// stall over 30 ms.
// Run from the source folder (the program's data files are found there):
//   build/bench/bench_preview
#include "app/Kw.h"
#include "app/Kw_Gui.h"
#include "app/Kw_Main.h"
#include "app/Kw_Ostrel.h"
#include "icons/Kw_Preview.h"
#include "panel/Kw_Panel.h"
#include "tests/testutil/exifwriter.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTimer>
#include "panel/Kw_ListView.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int kFiles = 20;
constexpr int kSingles = 5;  // single hovers (and plain decodes) per size and bound

Panel *lp()
{
    return Kw::d->lp;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs the event loop until `done` or the timeout; false on timeout.
template<typename Done>
bool spinUntil(Done done, int timeoutMs = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

QPoint rowCenter(const QString &name)
{
    ListView *t = lp()->view();
    const QAbstractItemModel *m = t->model();
    for (int i = 0; i < m->rowCount(); ++i) {
        const QModelIndex it = m->index(i, 0);
        if (it.data().toString() == name) {
            t->scrollTo(it);
            return t->visualRect(it).center();
        }
    }
    return {-1, -1};
}

// The Alt hover of the left panel on that row, as the pointer's move does it.
void hover(const QString &name)
{
    lp()->startProbing(rowCenter(name));
}

void endHover()
{
    lp()->stopMods();
    QCoreApplication::processEvents();
}

// CPU time of the calling thread, in nanoseconds: on a busy machine the
// wall clock also counts the time other programs had the core.
qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Watches the GUI thread through a 1 ms timer: the longest gap between
// ticks (wall clock, other programs included) and the most CPU time the
// GUI thread spent between two ticks (its own work only).
struct StallWatch
{
    QTimer ticker;
    QElapsedTimer clock;
    qint64 lastTick = -1, longestGap = 0;
    qint64 lastCpu = -1, longestCpu = 0;

    StallWatch()
    {
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            if (lastTick >= 0) {
                longestGap = std::max(longestGap, now - lastTick);
                longestCpu = std::max(longestCpu, cpu - lastCpu);
            }
            lastTick = now;
            lastCpu = cpu;
        });
    }
    void start()
    {
        clock.start();
        lastTick = lastCpu = -1;
        longestGap = longestCpu = 0;
        ticker.start();
    }
    void stop() { ticker.stop(); }
    double gapMs() const { return longestGap / 1e6; }
    double cpuMs() const { return longestCpu / 1e6; }
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Start-up writes its log and settings below HOME: a private one.
    QTemporaryDir home;
    QTemporaryDir pictures;
    if (!home.isValid() || !pictures.isValid()) {
        std::fputs("bench_preview: no temporary folder\n", stderr);
        return 1;
    }
    for (const char *var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(var, QFile::encodeName(home.path()));
    static int s_argc = argc;
    Kw_Main::startup(s_argc, argv);
    // The plain decode of 8000x6000 needs 192 MB, beyond Qt's default limit.
    QImageReader::setAllocationLimit(1024);
    Kw::d->g.mw->resize(1800, 1000);
    QCoreApplication::processEvents();
    Preview *pv = Kw::d->preview;

    int shownCount = 0;
    QObject::connect(pv, &Preview::decoded, [&shownCount](int, bool ok) { shownCount += ok; });
    StallWatch watch;

    // The machine's own noise: the same ticks with nothing to do.
    watch.start();
    spinUntil([] { return false; }, 1000);
    watch.stop();
    std::printf("idle noise: longest tick gap %.1f ms, longest GUI-thread CPU stretch %.1f ms\n\n", watch.gapMs(),
                watch.cpuMs());

    const QSize sizes[] = {{4000, 3000}, {8000, 6000}};
    const QSize bounds[] = {{1920, 1080}, {3840, 2160}};
    bool allMet = true;
    for (const QSize size : sizes) {
        std::printf("making %d JPEGs of %dx%d...\n", kFiles, size.width(), size.height());
        exifwriter::CameraExif c;
        c.thumbnail = exifwriter::makeJpeg(160, 120);
        const QByteArray data = exifwriter::withSegments(exifwriter::makeJpeg(size.width(), size.height(), 85),
                                                         exifwriter::exifSegment(c.build()));
        const QString folder = pictures.filePath(QString::number(size.width()));
        QDir().mkpath(folder);
        QStringList names;
        for (int i = 0; i < kFiles; ++i) {
            const QString name = QString::asprintf("IMG_%02d.JPG", i);
            QFile f(folder + u'/' + name);
            if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) {
                std::fputs("bench_preview: cannot write the pictures\n", stderr);
                return 1;
            }
            names << name;
        }
        std::printf("%d files of %.1f MB\n", kFiles, double(data.size()) / 1e6);
        lp()->setPathByString(u"/Files/Local"_s + folder, false);
        if (!spinUntil([] { return !lp()->waitingForChildren() && lp()->view()->model()->rowCount() >= kFiles; })) {
            std::fputs("bench_preview: the folder did not list\n", stderr);
            return 1;
        }

        for (const QSize bound : bounds) {
            pv->boundOverride = bound;
            std::vector<double> plain, shown, probeCall, probeCpu;
            for (int k = 0; k < kSingles; ++k) {
                const QString path = folder + u'/' + names[k];
                QElapsedTimer t;
                t.start();
                {
                    QImageReader reader(path);
                    const QImage im = reader.read();
                    if (im.isNull())
                        return 1;
                }
                plain.push_back(t.nsecsElapsed() / 1e6);

                endHover();
                const int before = shownCount;
                t.restart();
                const qint64 cpu = threadCpuNs();
                hover(names[k]);
                probeCall.push_back(t.nsecsElapsed() / 1e6);
                probeCpu.push_back((threadCpuNs() - cpu) / 1e6);
                if (!spinUntil([&] { return shownCount > before; })) {
                    std::fputs("bench_preview: no picture shown\n", stderr);
                    return 1;
                }
                shown.push_back(t.nsecsElapsed() / 1e6);
            }
            const QSize kept = pv->sides[1].pixmap.size();
            const double ratio = median(shown) / median(plain);
            std::printf("  %dx%d, bound %dx%d (kept %dx%d, view %dx%d):\n", size.width(), size.height(),
                        bound.width(), bound.height(), kept.width(), kept.height(),
                        pv->sides[1].gvW->viewport()->width(), pv->sides[1].gvW->viewport()->height());
            std::printf("    plain QImageReader decode   %8.1f ms (median of %d)\n", median(plain), kSingles);
            std::printf("    hover to whole picture shown %8.1f ms  %5.2fx plain  (probe on the GUI thread %.1f ms, %.1f ms CPU)\n",
                        median(shown), ratio, median(probeCall), median(probeCpu));

            // The sweep: one picture every 50 ms, Alt held throughout.
            endHover();
            int next = 0;
            int beforeLast = 0;
            QElapsedTimer lastHover;
            QTimer sweep;
            sweep.setTimerType(Qt::PreciseTimer);
            sweep.setInterval(50);
            QObject::connect(&sweep, &QTimer::timeout, [&] {
                hover(names[next]);
                if (++next == kFiles) {
                    // Whatever is shown after this hover is its picture:
                    // every earlier decode has been given up.
                    beforeLast = shownCount;
                    sweep.stop();
                    lastHover.start();
                }
            });
            watch.start();
            sweep.start();
            spinUntil([&] { return next == kFiles; });
            const bool lastShown = spinUntil([&] { return shownCount > beforeLast; });
            const double lastMs = lastHover.nsecsElapsed() / 1e6;
            watch.stop();
            std::printf("    sweep of %d at 50 ms: longest tick gap %.1f ms, longest GUI-thread CPU stretch %.1f ms; "
                        "last picture shown %.1f ms after its hover%s\n",
                        kFiles, watch.gapMs(), watch.cpuMs(), lastMs, lastShown ? "" : " (NOT shown)");
            const bool met = ratio <= 1.2 && watch.cpuMs() <= 30 && lastShown;
            allMet = allMet && met;
            std::printf("    goals (<= 1.2x plain, no stall over 30 ms): %s\n", met ? "met" : "NOT met");
            endHover();
        }
        std::printf("\n");
    }
    std::printf("all goals: %s\n", allMet ? "met" : "NOT met");
    return 0;
}
