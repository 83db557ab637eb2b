// What following a copy's progress costs the copy: the wall time of
// "/bin/cp -drx", once plain and once with the job's progress (what stands
// at the target counted before the tool starts; the sources' total counted
// and the destination looked at while it runs), alternating in the same
// run. Two cases, each with its own ratio: a tree of many small files, and
// one large file. Goal: <= 5 % slower in both.
//
// The large file is written with real data (a sparse file would let cp skip
// its holes) and every copy is removed after its round. The free space of
// the work folder is checked first; when it is short the large file is made
// smaller, and the program says so.
//
// What is timed is the copy, not the disk catching up with the copy before
// it: before each timed copy the program syncs and waits until the system's
// dirty pages are few again, so every copy starts from the same state.
// Each round is printed with the load average; the medians (of an even
// number of rounds, the mean of the middle two) give the ratio. On a shared
// machine the load drifts from round to round, so the median of each
// round's own ratio (its followed copy against its plain one) is printed
// too. The progress's own CPU time is shown per file copied.
// Usage: bench_progress [small files, default 100000] [large file MiB, default 2048] [rounds, default 4]

#include "bench/benchenv.h"
#include "jobs/Kw_Progress.h"
#include "util/childprocess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Small files of a few hundred bytes, as sources and notes are.
bool makeSmallFiles(const QByteArray &root, int files)
{
    return makeFileTree(root, files, [](int i) {
        char body[512];
        const int n = std::snprintf(body, sizeof body, "file %d\n%0*d\n", i, 100 + i % 300, i);
        return QByteArray(body, n);
    });
}

bool makeLargeFile(const QByteArray &root, qint64 bigBytes)
{
    if (::mkdir(root.constData(), 0755) != 0)
        return false;
    const QByteArray path = root + "/large.bin";
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = char('a' + i % 23);
    for (qint64 written = 0; written < bigBytes;) {
        const qint64 n = std::min<qint64>(qint64(block.size()), bigBytes - written);
        if (::write(fd, block.data(), size_t(n)) != n) {
            ::close(fd);
            return false;
        }
        block[size_t(written / qint64(block.size())) % block.size()] ^= 1;
        written += n;
    }
    ::close(fd);
    return true;
}

std::unique_ptr<ChildProcess> startTool(const QList<QByteArray> &argv)
{
    ChildStart started = startChildProcess(argv, {});
    if (!started.process)
        std::fprintf(stderr, "cannot start %s: %s\n", argv.front().constData(), qPrintable(started.error));
    return std::move(started.process);
}

bool waitForTool(ChildProcess &tool)
{
    while (!tool.readLine().isEmpty()) {
    }
    return tool.finish() == 0;
}

// The CPU time of this process (the tool is a child): what the progress
// costs, apart from what it makes the tool wait.
double ownCpuSeconds()
{
    rusage use;
    ::getrusage(RUSAGE_SELF, &use);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// One copy; with progress, the job's count and sampler around it as the
// job worker does. Answers seconds, or -1; `cpu` gets the progress's CPU
// seconds.
double copyOnce(const QByteArray &source, const QByteArray &destFolder, bool withProgress, qint64 *lastShown,
                double *cpu)
{
    const QList<QByteArray> argv{"/bin/cp", "-drx", source, destFolder};
    const double cpu0 = ownCpuSeconds();
    const auto start = Clock::now();
    std::unique_ptr<Kw_Progress::Progress> progress;
    std::atomic<int> looks{0};
    if (withProgress) {
        progress = Kw_Progress::Progress::forJob({argv, {}});
        if (!progress || !progress->prepare([] { return false; }))
            return -1;
        std::printf("    before the tool: %.3f s\n", std::chrono::duration<double>(Clock::now() - start).count());
    }
    // As the job worker does: the tool first, then the sampler, which reads
    // the tool's own count of what it wrote.
    const std::unique_ptr<ChildProcess> tool = startTool(argv);
    if (!tool)
        return -1;
    if (progress) {
        progress->readWrittenFrom([&tool] { return tool->writtenBytes(); });
        progress->start([&] { ++looks; });
    }
    const bool ok = waitForTool(*tool);
    const auto toolEnded = Clock::now();
    if (progress)
        progress->stop();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *cpu = ownCpuSeconds() - cpu0;
    if (progress) {
        std::printf("    %d looks, %.3f s of CPU, %.3f s to stop; last: %s\n", looks.load(), *cpu,
                    std::chrono::duration<double>(Clock::now() - toolEnded).count(),
                    qPrintable(progress->statusText(QStringLiteral("Running"))));
        *lastShown = looks.load();
    }
    return ok ? seconds : -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Dirty and under-writeback memory, in KiB (-1 when unknown).
qint64 dirtyKiB()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return -1;
    qint64 sum = 0;
    bool seen = false;
    for (const QByteArray &line : meminfo.readAll().split('\n')) {
        if (line.startsWith("Dirty:") || line.startsWith("Writeback:")) {
            sum += line.mid(line.indexOf(':') + 1).simplified().split(' ').value(0).toLongLong();
            seen = true;
        }
    }
    return seen ? sum : -1;
}

// Lets the disk catch up: syncs, then waits (at most 60 s) until at most
// `limitKiB` are dirty or being written back. Answers the seconds waited.
double settleDisk(qint64 limitKiB)
{
    const auto start = Clock::now();
    ::sync();
    while (dirtyKiB() > limitKiB && Clock::now() - start < std::chrono::seconds(60)) {
        ::sync();
        ::usleep(100 * 1000);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    qint64 bigMiB = argc > 2 ? std::atoll(argv[2]) : 2048;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 4;

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/ow_bench_XXXXXX"));
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const QByteArray root = QFile::encodeName(work.path());

    // The source, one copy, and room to spare: small files take a block each.
    struct statvfs fs;
    if (::statvfs(root.constData(), &fs) == 0) {
        const qint64 freeMiB = qint64(fs.f_bavail) * qint64(fs.f_frsize) / (1024 * 1024);
        const qint64 smallMiB = qint64(files) * 8 / 1024;
        const qint64 fits = (freeMiB - 2 * smallMiB - 1024) / 2;
        std::printf("free space in %s: %lld MiB\n", root.constData(), static_cast<long long>(freeMiB));
        if (fits < bigMiB) {
            std::printf("NOTE: not enough free space for a %lld MiB file; using %lld MiB\n",
                        static_cast<long long>(bigMiB), static_cast<long long>(std::max<qint64>(fits, 0)));
            bigMiB = std::max<qint64>(fits, 0);
        }
    }

    const QByteArray small = root + "/small";
    const QByteArray large = root + "/large";
    std::printf("making %d small files and a %lld MiB file ...\n", files, static_cast<long long>(bigMiB));
    std::fflush(stdout);
    if (!makeSmallFiles(small, files) || !makeLargeFile(large, bigMiB * 1024 * 1024)) {
        std::fprintf(stderr, "cannot make the trees\n");
        return 1;
    }
    ::sync();

    // What one pass of the progress's walk over the small files costs, on
    // its own (the entries are in the cache, as the copy's are).
    for (const bool remember : {false, true}) {
        Kw_Progress::Walker walker(remember);
        for (int pass = 0; pass < 2; ++pass) {
            const double cpu0 = ownCpuSeconds();
            const auto t0 = Clock::now();
            walker.reset({small});
            while (!walker.step(Kw_Progress::Progress::TickBudget)) {
            }
            const double cpu = ownCpuSeconds() - cpu0;
            std::printf("walk of the small files (%s, pass %d): %.3f s, %.3f s of CPU, %.2f us per entry\n",
                        remember ? "remembering" : "plain", pass + 1,
                        std::chrono::duration<double>(Clock::now() - t0).count(), cpu,
                        cpu * 1e6 / double(std::max<qint64>(walker.entries(), 1)));
        }
    }

    struct Case
    {
        const char *name;
        QByteArray source;
        qint64 files;
        std::vector<double> plain;
        std::vector<double> followed;
        std::vector<double> cpu;  // of the progress, per followed copy
        std::vector<double> ratios;  // of each round
    };
    std::vector<Case> cases{{"small files", small, files, {}, {}, {}, {}}, {"large file", large, 1, {}, {}, {}, {}}};
    // What "few dirty pages" means here: a little over what the machine
    // holds while idle.
    settleDisk(0);
    const qint64 idleDirty = std::max<qint64>(dirtyKiB(), 0);
    const qint64 dirtyLimit = idleDirty + 16 * 1024;
    std::printf("dirty pages when settled: %lld KiB; a copy starts below %lld KiB\n",
                static_cast<long long>(idleDirty), static_cast<long long>(dirtyLimit));
    for (Case &c : cases) {
        std::printf("\n%s:\n", c.name);
        qint64 looks = 0;
        // A first plain copy warms the caches for both kinds alike.
        for (int round = -1; round < rounds; ++round) {
            // The order changes every round: the second copy of a pair is
            // often slower whatever it does (the file system still busy
            // with the removal before it).
            const bool progressFirst = round % 2 == 1;
            for (const bool withProgress : {progressFirst, !progressFirst}) {
                if (round < 0 && withProgress)
                    continue;
                const QByteArray dest = root + "/copy";
                ::mkdir(dest.constData(), 0755);
                const double waited = settleDisk(dirtyLimit);
                const QByteArray load = loadAverage();
                double cpu = 0;
                const double s = copyOnce(c.source, dest, withProgress, &looks, &cpu);
                if (s < 0) {
                    std::fprintf(stderr, "copy failed\n");
                    return 1;
                }
                if (round >= 0) {
                    (withProgress ? c.followed : c.plain).push_back(s);
                    if (withProgress)
                        c.cpu.push_back(cpu);
                    std::printf("round %d %-13s %.2f s  (settled in %.1f s, load %s)\n", round + 1,
                                withProgress ? "with progress" : "plain", s, waited, load.constData());
                    if (c.plain.size() == c.followed.size())
                        c.ratios.push_back(c.followed.back() / c.plain.back());
                } else {
                    std::printf("warm-up copy   %.2f s\n", s);
                }
                std::fflush(stdout);
                const std::unique_ptr<ChildProcess> rm = startTool({"/bin/rm", "-rf", dest});
                if (!rm || !waitForTool(*rm))
                    return 1;
            }
        }
    }
    std::printf("\n");
    for (const Case &c : cases) {
        const double a = median(c.plain);
        const double b = median(c.followed);
        const double cpu = median(c.cpu);
        std::printf("%-12s median plain %.2f s, with progress %.2f s: ratio %.3f (goal <= 1.05); median of the "
                    "rounds' ratios %.3f; progress CPU %.3f s, %.2f us per file\n",
                    c.name, a, b, b / a, median(c.ratios), cpu, cpu * 1e6 / double(std::max<qint64>(c.files, 1)));
    }
    std::printf("load average at the end: %s\n", loadAverage().constData());
    return 0;
}
