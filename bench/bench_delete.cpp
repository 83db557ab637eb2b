// What Delete costs against "rm -rf" of the same tree: the wall time of the
// plain tool, and of the Delete job as the job worker runs it (the mount
// check, the tool naming each entry it removes, counted as it goes, the
// entries counted alongside, the sampler looking a few times a second),
// alternating in the same run on fresh copies of one tree. Goal: <= 1.1.
//
// Before each timed delete the program syncs and waits until the system's
// dirty pages are few again, so every delete starts from the same state;
// each round is printed with the load average, and the median of each
// round's own ratio is the figure.
// The tree is made in the temporary folder (TMPDIR): on a tmpfs
// (TMPDIR=/dev/shm) no disk is timed, which is where the job's own share
// shows most; on a shared disk the rounds drift with the other writers.
// Usage: bench_delete [files, default 100000] [rounds, default 4]

#include "bench/benchenv.h"
#include "jobs/Kw_Plans.h"
#include "jobs/Kw_Progress.h"
#include "jobs/Kw_Steps.h"
#include "util/childprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Until the dirty pages of the last tree are written out.
void settle()
{
    ::sync();
    for (int i = 0; i < 100; ++i) {
        QFile meminfo(QStringLiteral("/proc/meminfo"));
        if (!meminfo.open(QIODevice::ReadOnly))
            return;
        qint64 dirtyKb = 0;
        for (const QByteArray &line : meminfo.readAll().split('\n'))
            if (line.startsWith("Dirty:"))
                dirtyKb = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        if (dirtyKb < 16 * 1024)
            return;
        ::usleep(50000);
    }
}

double plainDelete(const QByteArray &tree)
{
    const auto start = Clock::now();
    ChildStart started = startChildProcess({"/bin/rm", "-rf", tree}, {});
    if (!started.process)
        return -1;
    while (!started.process->readLine().isEmpty()) {
    }
    if (started.process->finish() != 0)
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The Delete job as the worker runs it: its steps and its progress.
double jobDelete(const QByteArray &tree, QString *lastShown)
{
    Kw_Plans::Selection sel;
    const QByteArray folder = tree.left(tree.lastIndexOf('/'));
    sel.sources.push_back({tree, tree.mid(tree.lastIndexOf('/') + 1), QString(), folder});
    const Kw_Plans::Plan plan = Kw_Plans::remove(sel, Kw_Plans::Target{});
    if (plan.jobs.size() != 1)
        return -1;
    const Kw_Plans::Job &job = plan.jobs.front();
    const auto start = Clock::now();
    std::unique_ptr<Kw_Progress::Progress> progress = Kw_Progress::Progress::forMeasure(Kw_Progress::measureOf(job));
    if (!progress || !progress->prepare([] { return false; }))
        return -1;
    Kw_Steps::StepsCmd cmd(job.steps);
    progress->readWrittenFrom([&cmd] { return cmd.writtenBytes(); });
    progress->readDoneFrom([&cmd] { return cmd.doneEntries(); });
    std::atomic<int> looks{0};
    progress->start([&looks] { looks.fetch_add(1); });
    for (QString line = cmd.readline(); !line.isEmpty(); line = cmd.readline())
        progress->line(line);
    progress->stop();
    const int status = cmd.finish();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *lastShown = progress->statusText(QStringLiteral("Running")) + QStringLiteral(" (%1 looks)").arg(looks.load());
    return status == 0 ? seconds : -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 4;
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/ow_bench_delete_XXXXXX"));
    if (!work.isValid() || files <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_delete [files] [rounds]\n");
        return 2;
    }
    const QByteArray base = QFile::encodeName(work.path());
    std::printf("Delete of %d files in %d folders against rm -rf, %d rounds, in %s\n", files, (files + 999) / 1000,
                rounds, base.constData());
    std::vector<double> plain, job, ratios;
    for (int r = 0; r < rounds; ++r) {
        // Which goes first alternates, so a drift in the machine's load
        // weighs on both alike.
        double times[2] = {0, 0};
        QString shown;
        for (int k = 0; k < 2; ++k) {
            const bool asJob = (r + k) % 2 == 1;
            const QByteArray tree = base + "/tree";
            if (!makeFileTree(tree, files, [](int) { return QByteArray("x\n"); })) {
                std::fprintf(stderr, "cannot make the tree\n");
                return 1;
            }
            settle();
            times[asJob] = asJob ? jobDelete(tree, &shown) : plainDelete(tree);
            if (times[asJob] < 0 || QFileInfo::exists(QFile::decodeName(tree))) {
                std::fprintf(stderr, "the %s did not delete the tree\n", asJob ? "job" : "tool");
                return 1;
            }
        }
        plain.push_back(times[0]);
        job.push_back(times[1]);
        ratios.push_back(times[1] / times[0]);
        std::printf("  round %d: rm -rf %.3f s, Delete %.3f s, ratio %.3f, load %s; last shown: %s\n", r + 1,
                    times[0], times[1], times[1] / times[0], loadAverage().constData(), qPrintable(shown));
        std::fflush(stdout);
    }
    std::printf("median: rm -rf %.3f s, Delete %.3f s; median of the rounds' ratios %.3f (goal <= 1.10)\n",
                median(plain), median(job), median(ratios));
    return 0;
}
