// How the find window's search in file contents compares with `grep -r -l`
// on the same tree. The benchmark makes a tree of text files in nested
// folders (20,000 files of about 16 KiB by default, every hundredth holding
// "needle" somewhere in it), warms the kernel's caches, then runs rounds of
//   - `grep -r -l needle DIR`,
//   - the find window searching every name for files containing "needle",
//     from Start until the status is back to Idle, every hit in the list,
// and the same two with case ignored (`grep -r -l -i`). It prints each
// search's ratio to grep in its own round and the medians. Goal: at most
// 1.5 times grep.
// Usage: bench_grep [files, default 20000] [KiB per file, default 16]

#include "app/Kw.h"
#include "app/Kw_Ostrel.h"
#include "bench/benchenv.h"
#include "find/Kw_Find.h"
#include "find/Kw_GuiFind.h"
#include "panel/Kw_Panel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Ten folders of ten folders of ten folders, the files spread over the
// innermost thousand; every hundredth file holds "needle" at a place of
// its own.
int generate(const QByteArray &root, int files, int kib)
{
    static const char *const words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon ", "zeta ", "eta ",
                                        "theta ", "iota ", "kappa\n", "lambda ", "mu ", "nu ", "xi ", "omicron\n"};
    std::mt19937 rng(42);
    std::vector<QByteArray> leaves;
    for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 10; ++b)
            for (int c = 0; c < 10; ++c) {
                const QByteArray pa = root + "/d" + QByteArray::number(a);
                const QByteArray pb = pa + "/d" + QByteArray::number(b);
                const QByteArray p = pb + "/d" + QByteArray::number(c);
                ::mkdir(pa.constData(), 0755);
                ::mkdir(pb.constData(), 0755);
                ::mkdir(p.constData(), 0755);
                leaves.push_back(p);
            }
    int matching = 0;
    for (int i = 0; i < files; ++i) {
        QByteArray text;
        text.reserve(kib * 1024 + 64);
        while (text.size() < kib * 1024)
            text += words[rng() % (sizeof words / sizeof *words)];
        if (i % 100 == 0) {
            text.insert(qsizetype(rng() % quint32(text.size())), " needle ");
            ++matching;
        }
        const QByteArray p = leaves[size_t(i) % leaves.size()] + "/file" + QByteArray::number(i) + ".txt";
        const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            if (::write(fd, text.constData(), size_t(text.size())) != ssize_t(text.size()))
                std::fprintf(stderr, "short write: %s\n", p.constData());
            ::close(fd);
        }
    }
    return matching;
}

struct Run
{
    double seconds = 0;
    int hits = 0;
};

Run runGrep(const QByteArray &dir, bool ignoreCase)
{
    QProcess p;
    QStringList args{u"-r"_s, u"-l"_s};
    if (ignoreCase)
        args << u"-i"_s;
    args << u"needle"_s << QFile::decodeName(dir);
    QElapsedTimer t;
    t.start();
    p.start(u"grep"_s, args);
    p.waitForFinished(-1);
    Run r;
    r.seconds = double(t.nsecsElapsed()) / 1e9;
    r.hits = int(p.readAllStandardOutput().count('\n'));
    return r;
}

Run runSearch(bool ignoreCase)
{
    Kw_Find::Find *f = Kw::d->find;
    Ui_Find &ui = Kw::d->g.find->ui;
    f->show(Kw::d->lp);
    QCoreApplication::processEvents();
    ui.input->setText(QString());
    ui.recursive->setChecked(true);
    f->matchCase->setChecked(!ignoreCase);
    f->wildcards->setChecked(false);
    f->containing->setText(u"needle"_s);
    QElapsedTimer t;
    t.start();
    ui.start->click();
    auto idle = [&] { return ui.start->isEnabled() && ui.status->text() == u"Search engine: Idle"_s; };
    while (!idle())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Run r;
    r.seconds = double(t.nsecsElapsed()) / 1e9;
    r.hits = f->hits->rowCount() - f->hits->skippedCount();
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int files = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 20000;
    const int kib = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16;

    BenchEnv env;
    const QByteArray dir = env.start(argv, files);
    if (dir.isEmpty())
        return 1;
    const int matching = generate(dir, files, kib);
    std::printf("%d files of %d KiB in 1,110 folders, %d of them holding \"needle\"\n", files, kib, matching);
    // Warm the kernel's caches so every round starts equal.
    runGrep(dir, false);
    runGrep(dir, false);

    Panel *panel = Kw::d->lp;
    panel->setPathByString(u"/Files/Local"_s + QFile::decodeName(dir));
    while (panel->waitingForChildren())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    const int rounds = 7;
    std::vector<double> ratio, ratioNoCase;
    for (int r = 0; r < rounds; ++r) {
        // Which goes first alternates, so neither always meets the warmer cache.
        const bool grepFirst = r % 2 == 0;
        Run g, s, gi, si;
        if (grepFirst) {
            g = runGrep(dir, false);
            s = runSearch(false);
            gi = runGrep(dir, true);
            si = runSearch(true);
        } else {
            s = runSearch(false);
            g = runGrep(dir, false);
            si = runSearch(true);
            gi = runGrep(dir, true);
        }
        ratio.push_back(s.seconds / g.seconds);
        ratioNoCase.push_back(si.seconds / gi.seconds);
        std::printf("round %d: case %7.1f ms (grep %7.1f ms) %5.2fx   no case %7.1f ms (grep -i %7.1f ms) %5.2fx"
                    "   hits %d/%d, %d/%d\n",
                    r + 1, s.seconds * 1e3, g.seconds * 1e3, s.seconds / g.seconds, si.seconds * 1e3,
                    gi.seconds * 1e3, si.seconds / gi.seconds, s.hits, g.hits, si.hits, gi.hits);
        std::fflush(stdout);
        if (s.hits != g.hits || si.hits != gi.hits)
            std::fprintf(stderr, "warning: the hits differ from grep's\n");
    }
    std::printf("\nmedians of %d rounds, each search against grep in its own round\n", rounds);
    std::printf("search in contents, case matters: %5.2fx `grep -r -l`      goal <= 1.5x\n", median(ratio));
    std::printf("search in contents, case ignored: %5.2fx `grep -r -l -i`   goal <= 1.5x\n", median(ratioNoCase));
    std::printf("load average at the end: %s", loadAverage().constData());
    std::fflush(stdout);

    Kw::d->find->close();
    Kw::d->find->hits->clear();
    panel->setPathByString(u"/"_s);
    return 0;
}
