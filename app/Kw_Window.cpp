/*
 * Works out the window's rectangle: the widget overload supplies screen area and minimum size, the
 * other does the arithmetic.
 */
#include "app/Kw_Window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace Kw_Window {

QRect firstStartGeometry(const QRect &available, const QSize &minimum)
{
    QSize size(available.width() * 2 / 3, available.height() * 2 / 3);
    // The screen limit comes last so it wins: on 1024 pixels, 682 grows to a minimum of 800, but a
    // minimum of 1200 gives 1024.
    size = size.expandedTo(minimum).boundedTo(available.size());
    QRect r(QPoint(0, 0), size);
    r.moveCenter(available.center());
    return r;
}

QRect firstStartGeometry(const QWidget *window)
{
    const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    // With no screen at all, a fixed area keeps the result usable.
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    return firstStartGeometry(available, window->minimumSizeHint());
}

} // namespace Kw_Window
