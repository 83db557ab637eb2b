// Draws the two picture files the program ships: the letter sheet
// (src/icons/Letters.png, one opaque glyph per box on a transparent ground,
// "a"-"n" in the left column, "o"-"z" in the right) and the window icon
// (src/icons/ostrel.png). Run from the project folder; the results are
// committed.

#include "icons/Kw_IconFactory.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

using namespace Qt::StringLiterals;

static void drawGlyph(QPainter &p, QChar ch, QRect box)
{
    QFont f(u"DejaVu Sans"_s);
    f.setBold(true);
    f.setPixelSize(76);
    QPainterPath path;
    path.addText(0, 0, f, QString(ch));
    const QRectF r = path.boundingRect();
    // Centre the glyph's ink in its box.
    path.translate(box.center().x() + 0.5 - r.center().x(), box.center().y() + 0.5 - r.center().y());
    p.fillPath(path, QColor(255, 255, 255));
    p.strokePath(path, QPen(QColor(40, 40, 40), 3));
}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QImage sheet(574, 1396, QImage::Format_ARGB32);
    sheet.fill(Qt::transparent);
    {
        QPainter p(&sheet);
        p.setRenderHint(QPainter::Antialiasing);
        for (char16_t c = u'a'; c <= u'z'; ++c)
            drawGlyph(p, QChar(c), IconFactory::letterBox(QChar(c)));
    }
    // Glyphs are opaque: no half-transparent edge lets the gradient through.
    for (int y = 0; y < sheet.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(sheet.scanLine(y));
        for (int x = 0; x < sheet.width(); ++x) {
            const QRgb px = line[x];
            line[x] = qAlpha(px) >= 128 ? qRgba(qRed(px) * 255 / qAlpha(px), qGreen(px) * 255 / qAlpha(px),
                                                qBlue(px) * 255 / qAlpha(px), 255)
                                        : qRgba(0, 0, 0, 0);
        }
    }
    if (!sheet.save(u"src/icons/Letters.png"_s))
        return std::fprintf(stderr, "cannot write src/icons/Letters.png\n"), 1;

    // Window icon: two yellow panels side by side with an arrow between.
    QImage icon(64, 64, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    {
        QPainter p(&icon);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, 0, 64);
        g.setColorAt(0, QColor(255, 241, 19));
        g.setColorAt(1, QColor(255, 204, 1));
        p.setPen(QPen(QColor(90, 70, 0), 2));
        p.setBrush(g);
        p.drawRoundedRect(QRectF(3, 8, 26, 48), 4, 4);
        p.drawRoundedRect(QRectF(35, 8, 26, 48), 4, 4);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 90, 200));
        QPolygonF arrow;
        arrow << QPointF(12, 27) << QPointF(36, 27) << QPointF(36, 19) << QPointF(52, 32) << QPointF(36, 45)
              << QPointF(36, 37) << QPointF(12, 37);
        p.drawPolygon(arrow);
    }
    if (!icon.save(u"src/icons/ostrel.png"_s))
        return std::fprintf(stderr, "cannot write src/icons/ostrel.png\n"), 1;
    return 0;
}
