// EXIF reader timing: a folder of 1,000 camera-like JPEGs (1600 x 1200,
// DateTimeOriginal, Orientation, a 160 x 120 JPEG thumbnail). Baseline:
// reading each file's first 64 KiB. Measured against it: process_file with
// its defaults, by file name and through a QFile, and JpegThumbToIcon.
// Then ImageToPixmap on a 4000 x 3000 JPEG against a plain QImageReader
// decode of the same file.
// Goals: process_file <= 1.8 x the 64 KiB floor; JpegThumbToIcon <= 10 x
// the floor; ImageToPixmap <= 1.5 x the plain decode.
#include "icons/Kw_Exif.h"
#include "icons/Kw_Thumbnail.h"
#include "tests/testutil/exifwriter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Also the divisor for the per-file figures in report, and the count that the tallies printed at
// the end are measured against.
constexpr int kFiles = 1000;
constexpr int kRounds = 15;

// Best-of-rounds seconds for one pass over all files of each way, the ways
// taking turns within a round so that a busy machine disturbs them alike.
std::vector<double> timePasses(const std::vector<std::function<void()>> &passes)
{
    for (const auto &pass : passes)
        pass();  // warm the page cache and the code
    // Larger than a pass could take, so the first round replaces it.
    std::vector<double> best(passes.size(), 1e30);
    for (int r = 0; r < kRounds; ++r) {
        for (size_t i = 0; i < passes.size(); ++i) {
            QElapsedTimer t;
            t.start();
            passes[i]();
            // Keeps the minimum, not a mean: other load on the machine can only lengthen a pass,
            // so the shortest time is nearest to the real cost.
            best[i] = std::min(best[i], double(t.nsecsElapsed()) / 1e9);
        }
    }
    // Same order as the passes; the caller picks the times out by index.
    return best;
}

// Turns the time of a whole pass into per-file figures. With 1000 files, 0.03 s and a floor of
// 0.02 s it prints 33333 files/s, 30.0 us/file and 1.50x.
void report(const char *what, double seconds, double floor)
{
    std::printf("%-34s %9.0f files/s  %7.1f us/file  %5.2fx floor\n", what, kFiles / seconds,
                seconds / kFiles * 1e6, seconds / floor);
}

} // namespace

int main(int argc, char **argv)
{
    // Icons and pixmaps need a GUI application; no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The constructor reads QT_QPA_PLATFORM, so the default must be set before this line.
    QGuiApplication app(argc, argv);
    // Removes the folder with all the pictures when main returns, on the error paths too.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fputs("bench_exif: no temporary folder\n", stderr);
        return 1;
    }

    std::printf("making %d JPEGs of 1600x1200 with EXIF and a 160x120 thumbnail...\n", kFiles);
    // Encoded once and shared by all files; only the EXIF segment differs from file to file.
    const QByteArray picture = exifwriter::makeJpeg(1600, 1200, 85);
    const QByteArray thumbnail = exifwriter::makeJpeg(160, 120, 75);
    // EXIF values: 1 is upright, 3 upside down, 6 and 8 are quarter turns.
    const int orientations[] = {1, 3, 6, 8};
    std::vector<QByteArray> paths;
    qint64 totalBytes = 0;
    for (int i = 0; i < kFiles; ++i) {
        exifwriter::CameraExif c;
        c.le = (i % 5) != 0;  // mostly Intel order, some Motorola
        c.orientation = orientations[i % 4];
        // The day stops at 28, so it exists in every month. For i = 100 this gives 2011:05:17
        // 04:40:40.
        c.dateTimeOriginal = QString::asprintf("2011:%02d:%02d %02d:%02d:%02d", 1 + i % 12, 1 + i % 28,
                                               i % 24, i % 60, (i * 7) % 60).toLatin1();
        c.thumbnail = thumbnail;
        const QByteArray data = exifwriter::withSegments(picture, exifwriter::exifSegment(c.build()));
        const QByteArray path = QFile::encodeName(dir.path()) + QString::asprintf("/IMG_%04d.JPG", i).toLatin1();
        QFile f(QFile::decodeName(path));
        // A short write counts as a failure, since a truncated picture would distort the timings.
        // The file is closed at the end of each iteration, before a pass opens it.
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) {
            std::fputs("bench_exif: cannot write the pictures\n", stderr);
            return 1;
        }
        totalBytes += data.size();
        paths.push_back(path);
    }
    std::printf("%d files, %.1f MB\n\n", kFiles, double(totalBytes) / 1e6);

    // Floor: open, read the first 64 KiB, close.
    std::vector<char> buffer(64 * 1024);
    // Collects byte counts and image widths, and the exit status depends on it, so the timed reads
    // and decodes have a result that is used.
    qint64 sink = 0;
    int found = 0, foundByPath = 0, thumbs = 0;
    const std::vector<double> t = timePasses({[&] {
        for (const QByteArray &p : paths) {
            const int fd = ::open(p.constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            // A single call: a file shorter than the buffer just yields fewer bytes.
            sink += ::read(fd, buffer.data(), buffer.size());
            ::close(fd);
        }
    }, [&] {
        // Each pass runs 16 times, once to warm up and then in 15 rounds; without the reset the
        // tally would add up over all of them.
        foundByPath = 0;
        for (const QByteArray &p : paths) {
            const Kw_Exif::ExifData d = Kw_Exif::process_path(p);
            // Adds 1 only if the thumbnail, the date and the orientation were all found.
            foundByPath += d.jpegThumbnail && d.contains(u"EXIF DateTimeOriginal"_s)
                && d.contains(u"Image Orientation"_s);
        }
    }, [&] {
        found = 0;
        for (const QByteArray &p : paths) {
            QFile f(QFile::decodeName(p));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const Kw_Exif::ExifData d = Kw_Exif::process_file(f);
            found += d.jpegThumbnail && d.contains(u"EXIF DateTimeOriginal"_s) && d.contains(u"Image Orientation"_s);
        }
    }, [&] {
        thumbs = 0;
        for (const QByteArray &p : paths) {
            const ThumbnailResult r = JpegThumbToIcon(p);
            thumbs += r.thumbnail && !r.dateText.isEmpty();
        }
    }});
    // The indexes follow the order of the lambdas above.
    const double floor = t[0], byPath = t[1], byQFile = t[2], thumbIcons = t[3];

    report("read first 64 KiB (floor)", floor, floor);
    report("process_path (defaults)", byPath, floor);
    report("process_file over QFile", byQFile, floor);
    report("JpegThumbToIcon", thumbIcons, floor);
    std::printf("\nfiles with thumbnail, date and orientation: %d and %d of %d; icons with a date: %d\n",
                foundByPath, found, kFiles, thumbs);
    // Judged on the pass by file name; the QFile pass is only reported.
    std::printf("goal: process_file <= 1.80x floor: %s (%.2fx)\n", byPath <= 1.8 * floor ? "met" : "NOT met",
                byPath / floor);
    std::printf("goal: JpegThumbToIcon <= 10x floor: %s (%.2fx)\n", thumbIcons <= 10 * floor ? "met" : "NOT met",
                thumbIcons / floor);

    // The whole picture: 4000 x 3000, upright and turned.
    std::printf("\nmaking a 4000x3000 JPEG...\n");
    const QByteArray big = exifwriter::makeJpeg(4000, 3000, 85);
    QByteArray bigPaths[2];
    // Both files hold the same pixels and differ only in the orientation tag, 1 or 6, so a gap
    // between their times comes from the turning.
    for (int o = 0; o < 2; ++o) {
        exifwriter::CameraExif c;
        c.orientation = o == 0 ? 1 : 6;
        c.thumbnail = thumbnail;
        const QByteArray data = exifwriter::withSegments(big, exifwriter::exifSegment(c.build()));
        bigPaths[o] = QFile::encodeName(dir.path()) + (o == 0 ? QByteArray("/big1.jpg") : QByteArray("/big6.jpg"));
        QFile f(QFile::decodeName(bigPaths[o]));
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) {
            std::fputs("bench_exif: cannot write the big picture\n", stderr);
            return 1;
        }
    }
    // No warm-up pass here: a slow first round drops out because only the best time counts.
    constexpr int kBigRounds = 7;
    double bestPlain = 1e30, bestUpright = 1e30, bestTurned = 1e30;
    // Stays at -1x-1 in the printout if ImageToPixmap returns nothing.
    QSize shown[2];
    for (int r = 0; r < kBigRounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        {
            // The inner block destroys the reader and the image before the clock is read, so
            // freeing the memory is timed as well, as it is for ImageToPixmap below.
            QImageReader reader(QFile::decodeName(bigPaths[0]));
            const QImage im = reader.read();
            sink += im.width();
        }
        bestPlain = std::min(bestPlain, double(timer.nsecsElapsed()) / 1e9);
        for (int o = 0; o < 2; ++o) {
            timer.restart();
            {
                const std::optional<PictureData> d = ImageToPixmap(bigPaths[o]);
                if (d)
                    shown[o] = d->pixmap.size();
            }
            double &best = o == 0 ? bestUpright : bestTurned;
            best = std::min(best, double(timer.nsecsElapsed()) / 1e9);
        }
    }
    std::printf("%-34s %9.1f ms\n", "plain QImageReader decode", bestPlain * 1e3);
    std::printf("%-34s %9.1f ms  %5.2fx plain  (%dx%d)\n", "ImageToPixmap, orientation 1", bestUpright * 1e3,
                bestUpright / bestPlain, shown[0].width(), shown[0].height());
    std::printf("%-34s %9.1f ms  %5.2fx plain  (%dx%d)\n", "ImageToPixmap, orientation 6", bestTurned * 1e3,
                bestTurned / bestPlain, shown[1].width(), shown[1].height());
    // Only the upright picture is held to the goal, as the plain decode does no turning.
    std::printf("goal: ImageToPixmap <= 1.5x plain decode: %s (%.2fx)\n",
                bestUpright <= 1.5 * bestPlain ? "met" : "NOT met", bestUpright / bestPlain);
    // A missed goal is only printed and does not change the exit status.
    return sink >= 0 ? 0 : 1;
}
