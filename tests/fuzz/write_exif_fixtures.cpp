// Writes the EXIF test files into a folder: the fuzzer's seeds.
#include "testutil/exiffixtures.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);  // image plugins for the JPEG thumbnails
    if (argc != 2) {
        std::fputs("usage: exif_fixtures DIR\n", stderr);
        return 2;
    }
    const QString dir = QFile::decodeName(QByteArray(argv[1]));
    if (!exiffixtures::writeAll(dir)) {
        std::fprintf(stderr, "exif_fixtures: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
