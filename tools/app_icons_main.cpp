// Makes the program's icons for the desktop's icon theme, for the
// installation: app_icons SOURCE OUTDIR NAME writes
// OUTDIR/<n>x<n>/apps/NAME.png for each theme size. A scalable SOURCE (.svg)
// is drawn at every size and copied to OUTDIR/scalable/apps/NAME.svg; from a
// picture only the sizes it reaches are made (it is never blown up).

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#ifdef OW_HAVE_SVG
#include <QSvgRenderer>
#endif

#include <climits>
#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: app_icons SOURCE OUTDIR NAME\n");
        return 2;
    }
    // Drawing needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    const QString sourcePath = QString::fromLocal8Bit(argv[1]);
    const QString outdir = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    const bool scalable = sourcePath.endsWith(u".svg"_s, Qt::CaseInsensitive);

    QImage source;
#ifdef OW_HAVE_SVG
    QSvgRenderer svg;
    if (scalable && !svg.load(sourcePath))
        return std::fprintf(stderr, "app_icons: cannot read %s\n", argv[1]), 1;
#else
    if (scalable)
        return std::fprintf(stderr, "app_icons: built without SVG support, cannot draw %s\n", argv[1]), 1;
#endif
    if (!scalable && !source.load(sourcePath))
        return std::fprintf(stderr, "app_icons: cannot read %s\n", argv[1]), 1;
    const int largest = scalable ? INT_MAX : qMin(source.width(), source.height());
    for (const int n : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        if (n > largest)
            break;
        const QString dir = u"%1/%2x%2/apps"_s.arg(outdir).arg(n);
        if (!QDir().mkpath(dir))
            return std::fprintf(stderr, "app_icons: cannot make %s\n", qPrintable(dir)), 1;
        QImage icon;
        if (scalable) {
#ifdef OW_HAVE_SVG
            icon = QImage(n, n, QImage::Format_ARGB32_Premultiplied);
            icon.fill(Qt::transparent);
            QPainter painter(&icon);
            painter.setRenderHint(QPainter::Antialiasing);
            svg.render(&painter);
#endif
        } else {
            icon = source.scaled(n, n, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        if (!icon.save(dir + u'/' + name + u".png"_s))
            return std::fprintf(stderr, "app_icons: cannot write into %s\n", qPrintable(dir)), 1;
    }
    if (scalable) {
        const QString dir = outdir + u"/scalable/apps"_s;
        const QString target = dir + u'/' + name + u".svg"_s;
        QFile::remove(target);
        if (!QDir().mkpath(dir) || !QFile::copy(sourcePath, target))
            return std::fprintf(stderr, "app_icons: cannot write into %s\n", qPrintable(dir)), 1;
    }
    return 0;
}
