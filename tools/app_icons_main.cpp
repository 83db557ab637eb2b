// Scales the window icon to the sizes of the desktop's icon theme, for the
// installation: app_icons SOURCE OUTDIR NAME writes
// OUTDIR/<n>x<n>/apps/NAME.png for each theme size the source reaches
// (a small picture is never blown up).

#include <QDir>
#include <QImage>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: app_icons SOURCE OUTDIR NAME\n");
        return 2;
    }
    const QImage source(QString::fromLocal8Bit(argv[1]));
    if (source.isNull())
        return std::fprintf(stderr, "app_icons: cannot read %s\n", argv[1]), 1;
    const QString outdir = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    const int largest = qMin(source.width(), source.height());
    for (const int n : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        if (n > largest)
            break;
        const QString dir = u"%1/%2x%2/apps"_s.arg(outdir).arg(n);
        if (!QDir().mkpath(dir))
            return std::fprintf(stderr, "app_icons: cannot make %s\n", qPrintable(dir)), 1;
        const QImage icon = source.scaled(n, n, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (!icon.save(dir + u'/' + name + u".png"_s))
            return std::fprintf(stderr, "app_icons: cannot write into %s\n", qPrintable(dir)), 1;
    }
    return 0;
}
