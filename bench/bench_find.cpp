// How a search through the find window compares with `find DIR -name
// '*TEXT*'` on the same tree, and whether a search that finds every entry
// keeps the window responsive. The benchmark makes a tree of nested folders
// (200,000 entries by default), then measures in rounds, each round running:
//   - `find DIR -name '*needle*'` (about 1 % of the names match);
//   - the find window searching "needle" below the same folder, from Start
//     until the status is back to Idle, every hit in the list;
//   - `find DIR` (every name);
//   - the find window searching "" (every name a hit).
// While the window searches, a 1 ms timer on the GUI thread records the
// longest gap between its ticks: the longest stall of the GUI thread,
// painting of the window included. On a busy machine a gap also holds time
// the thread merely waited for a processor, so each gap's own processor
// time is measured too: the longest of those is the GUI thread's own work
// between two ticks. Hits per second count the hits put into the list per
// second of search.
// Usage: bench_find [--load N] [entries, default 200000]
// --load N runs N busy threads at normal priority beside the rounds, as a
// loaded desktop would.

#include "app/Kw.h"
#include "app/Kw_Gui.h"
#include "app/Kw_Ostrel.h"
#include "bench/benchenv.h"
#include "find/Kw_Find.h"
#include "panel/Kw_Panel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

struct Tree
{
    int entries = 0;
    int matching = 0;
};

// Ten folders of ten folders of ten folders, the files spread over the
// innermost thousand; every hundredth name holds "needle".
Tree generate(const QByteArray &root, int entries)
{
    static const char *const exts[] = {".txt", ".jpg", ".c", ".h", ".pdf", ".md", ".json", "", ".tar.gz", ".png"};
    Tree t;
    std::vector<QByteArray> leaves;
    int n = 0;
    auto name = [&](const char *stem) {
        const bool match = n % 100 == 0;
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s%07d%s%s", stem, n, match ? "_needle" : "", exts[n % 10]);
        ++n;
        if (match)
            ++t.matching;
        return QByteArray(buf);
    };
    for (int a = 0; a < 10; ++a) {
        const QByteArray pa = root + '/' + name("dir");
        ::mkdir(pa.constData(), 0755);
        for (int b = 0; b < 10; ++b) {
            const QByteArray pb = pa + '/' + name("dir");
            ::mkdir(pb.constData(), 0755);
            for (int c = 0; c < 10; ++c) {
                const QByteArray pc = pb + '/' + name("dir");
                ::mkdir(pc.constData(), 0755);
                leaves.push_back(pc);
            }
        }
    }
    for (size_t i = 0; n < entries; ++i) {
        const QByteArray p = leaves[i % leaves.size()] + '/' + name("file");
        const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
            ::close(fd);
    }
    t.entries = n;
    return t;
}

double runFind(const QByteArray &dir, const char *pattern)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    QStringList args{QFile::decodeName(dir)};
    if (pattern)
        args << u"-name"_s << QString::fromLatin1(pattern);
    QElapsedTimer t;
    t.start();
    p.start(u"find"_s, args);
    p.waitForFinished(-1);
    return double(t.nsecsElapsed()) / 1e9;
}

struct Search
{
    double seconds = 0;
    int hits = 0;
    double longestStallMs = 0;
    double longestOwnMs = 0;
    double longestDrainMs = 0;
};

Search runSearch(const QString &text)
{
    Kw_Find::Find *f = Kw::d->find;
    Ui_Find &ui = Kw::d->g.find->ui;
    f->show(Kw::d->lp);
    QCoreApplication::processEvents();
    ui.input->setText(text);
    ui.recursive->setChecked(true);
    f->resetCounters();

    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    qint64 longestOwn = 0;
    qint64 cpuAtTick = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.nsecsElapsed());
        const qint64 cpu = threadCpuNs();
        longestOwn = std::max(longestOwn, cpu - cpuAtTick);
        cpuAtTick = cpu;
        sinceTick.restart();
    });

    QElapsedTimer t;
    t.start();
    sinceTick.start();
    cpuAtTick = threadCpuNs();
    ticker.start();
    ui.start->click();
    auto idle = [&] { return ui.start->isEnabled() && ui.status->text() == u"Search engine: Idle"_s; };
    while (!idle())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Search s;
    s.seconds = double(t.nsecsElapsed()) / 1e9;
    ticker.stop();
    s.hits = f->hits->rowCount();
    s.longestStallMs = double(longestGap) / 1e6;
    s.longestOwnMs = double(longestOwn) / 1e6;
    s.longestDrainMs = double(f->longestDrainNs()) / 1e6;
    return s;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int loadThreads = takeLoadOption(argc, argv);
    const int entries = argc > 1 ? std::max(2000, std::atoi(argv[1])) : 200000;

    BenchEnv env;
    const QByteArray dir = env.start(argv, entries);
    if (dir.isEmpty())
        return 1;
    const Tree tree = generate(dir, entries);
    std::printf("entries: %d in 1,110 folders, %d of them named *needle*\n", tree.entries, tree.matching);
    // Warm the kernel's caches so every round starts equal.
    runFind(dir, nullptr);
    runFind(dir, nullptr);

    Panel *panel = Kw::d->lp;
    panel->setPathByString(u"/Files/Local"_s + QFile::decodeName(dir));
    while (panel->waitingForChildren())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    const BusyLoad load(loadThreads);
    std::printf("busy threads beside the rounds: %d; %u processors; load average at the start: %s\n",
                load.threads(), std::thread::hardware_concurrency(), loadAverage().constData());
    std::fflush(stdout);

    const int rounds = 5;
    std::vector<double> findSome, findAll, ratioSome, ratioAll, rateAll, rateSome;
    double stallSome = 0, stallAll = 0, ownSome = 0, ownAll = 0, drainAll = 0;
    int hitsSome = 0, hitsAll = 0;
    for (int r = 0; r < rounds; ++r) {
        const double fs = runFind(dir, "*needle*");
        const Search some = runSearch(u"needle"_s);
        const double fa = runFind(dir, nullptr);
        const Search all = runSearch(QString());
        findSome.push_back(fs);
        findAll.push_back(fa);
        ratioSome.push_back(some.seconds / fs);
        ratioAll.push_back(all.seconds / fa);
        rateSome.push_back(some.hits / some.seconds);
        rateAll.push_back(all.hits / all.seconds);
        stallSome = std::max(stallSome, some.longestStallMs);
        stallAll = std::max(stallAll, all.longestStallMs);
        ownSome = std::max(ownSome, some.longestOwnMs);
        ownAll = std::max(ownAll, all.longestOwnMs);
        drainAll = std::max(drainAll, all.longestDrainMs);
        hitsSome = some.hits;
        hitsAll = all.hits;
        std::printf("round %d: \"needle\" %7.1f ms (find %6.1f ms) %5.2fx   \"\" %7.1f ms (find %6.1f ms) %5.2fx"
                    "   stall %5.1f / %5.1f ms (own work %4.1f / %4.1f ms)\n",
                    r + 1, some.seconds * 1e3, fs * 1e3, some.seconds / fs, all.seconds * 1e3, fa * 1e3,
                    all.seconds / fa, some.longestStallMs, all.longestStallMs, some.longestOwnMs, all.longestOwnMs);
        std::fflush(stdout);
    }
    if (hitsSome != tree.matching)
        std::fprintf(stderr, "warning: \"needle\" found %d, expected %d\n", hitsSome, tree.matching);
    if (hitsAll != tree.entries)
        std::fprintf(stderr, "warning: \"\" found %d, expected %d\n", hitsAll, tree.entries);

    std::printf("\nmedians of %d rounds, each search against `find` in its own round\n", rounds);
    std::printf("search \"needle\" (%d hits): %5.2fx find                    goal <= 3x\n", hitsSome,
                median(ratioSome));
    std::printf("search \"\" (%d hits):  %5.2fx `find DIR`, %.0f hits/s into the list   goal <= 3x\n", hitsAll,
                median(ratioAll), median(rateAll));
    std::printf("longest GUI stall: %.1f ms while searching \"\" (longest drain %.1f ms), %.1f ms for \"needle\""
                "   goal <= 50 ms\n",
                stallAll, drainAll, stallSome);
    std::printf("longest GUI thread's own work between two ticks: %.1f ms while searching \"\", %.1f ms for"
                " \"needle\"\n",
                ownAll, ownSome);
    std::printf("load average at the end: %s\n", loadAverage().constData());
    std::fflush(stdout);

    Kw::d->find->close();
    Kw::d->find->hits->clear();
    panel->setPathByString(u"/"_s);
    return 0;
}
