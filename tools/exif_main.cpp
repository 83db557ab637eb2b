// exif: prints the EXIF tags of each file named on the command line.
//
//   exif [-q] [-t TAG] [-s] [-d] [--] FILE...
//
// File names are used as the exact bytes given; "--" ends the options so
// that a name beginning with "-" is still a file.
#include "icons/Kw_Exif.h"

#include <QFile>
#include <QString>

#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

// Turns the command line into parse settings and prints what Kw_Exif::process_path returns for
// each file. main consumes the options first and treats the remaining arguments as files, writing
// through put, which ends each line with a newline and encodes it as UTF-8. Results go to stdout
// and complaints to stderr. A file that cannot be opened or parsed sets the exit status to 1 and
// the loop moves on, while wrong usage ends with 2 before a file is read.
static void put(std::FILE *out, const QString &line)
{
    std::fputs(line.toUtf8().constData(), out);
    std::fputc('\n', out);
}

static int usage()
{
    std::fputs("usage: exif [-q] [-t TAG] [-s] [-d] [--] FILE...\n"
               "  -q      quick: leave out maker notes and user comments\n"
               "  -t TAG  stop every directory after the tag named TAG\n"
               "  -s      strict: an unknown field type ends the parse with an error\n"
               "  -d      debug: trace the segments, directories and entries read\n",
               stderr);
    return 2;
}

int main(int argc, char **argv)
{
    QString stopTag = u"UNDEF"_s;
    bool details = true, strict = false, debug = false;
    int i = 1;
    // A lone "-" is taken as a file name. Options are compared whole, so "-qs" is not split and
    // ends in the usage text.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        const char *a = argv[i];
        if (std::strcmp(a, "--") == 0) {
            ++i;
            break;
        }
        if (std::strcmp(a, "-q") == 0) {
            details = false;
        } else if (std::strcmp(a, "-s") == 0) {
            strict = true;
        } else if (std::strcmp(a, "-d") == 0) {
            debug = true;
        } else if (std::strcmp(a, "-t") == 0 && i + 1 < argc) {
            // Steps onto the tag name; the loop's own increment then passes it. A "-t" with
            // nothing after it fails the condition above and falls through to usage.
            stopTag = QString::fromLocal8Bit(argv[++i]);
        } else {
            return usage();
        }
    }
    if (i >= argc)
        return usage();

    int status = 0;
    for (; i < argc; ++i) {
        // The raw bytes open the file; the decoded form is only for messages.
        const QByteArray fspath(argv[i]);
        const QString shown = QFile::decodeName(fspath);
        QString openError;
        const Kw_Exif::ExifData data =
            Kw_Exif::process_path(fspath, stopTag, details, strict, debug, &openError);
        if (!openError.isEmpty()) {
            put(stderr, u"exif: cannot open "_s + shown + u": "_s + openError);
            status = 1;
            continue;
        }
        put(stdout, shown + u':');
        if (!data.ok()) {
            put(stderr, u"exif: "_s + shown + u": "_s + data.error);
            status = 1;
            continue;
        }
        if (data.isEmpty()) {
            put(stdout, u"No EXIF information found"_s);
            continue;
        }
        for (const QString &key : data.keys()) {
            const Kw_Exif::IFD_Tag *tag = data.tag(key);
            if (!tag)
                continue;  // the thumbnails, reported below
            // Keeps the index within 0 to 10: a type of 13 or -1 shows the name of entry 0.
            const int type = tag->field_type >= 0 && tag->field_type <= 10 ? tag->field_type : 0;
            put(stdout, key + u" ("_s + QLatin1StringView(Kw_Exif::FIELD_TYPES[type].name) + u"): "_s
                            + tag->printable);
        }
        if (data.jpegThumbnail)
            put(stdout, u"File has JPEG thumbnail"_s);
        if (data.tiffThumbnail)
            put(stdout, u"File has TIFF thumbnail"_s);
    }
    return status;
}
