#pragma once
// Where the main window opens when no geometry was saved: large enough that
// both panels show names, on the screen it opens on.

#include <QRect>

class QWidget;

namespace Kw_Window {

// Two thirds of the screen's available area in each direction, centred,
// never smaller than the window's layout needs (within the screen).
QRect firstStartGeometry(const QRect &available, const QSize &minimum);
// The same for `window` on the screen it is on.
QRect firstStartGeometry(const QWidget *window);

} // namespace Kw_Window
