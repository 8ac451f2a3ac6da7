// Where the program's windows open. A window manager is free to place a
// child window as it likes, and Qt's own centring over a parent that is
// hidden drifts upwards by a title bar each time; so every page, the result
// window and its dialogs are given their place before they are shown.
#pragma once

#include <QMargins>
#include <QRect>

class QWidget;

namespace placement {

// The frame rectangle of frameSize centred on anchor and moved inside area
// (its top-left corner kept inside when it is larger than area).
QRect CentredFrame(const QSize &frameSize, const QRect &anchor, const QRect &area);

// The frame rectangle of frameSize beside window, inside area: on its right,
// its left, above or below it, the first that leaves keepVisible uncovered,
// else the one that covers the least of it.
QRect FrameBeside(const QSize &frameSize, const QRect &window, const QRect &keepVisible, const QRect &area);

// Centres window on the top-level window its parents lead to (the main
// window, shown or hidden), on that window's screen. Call before show().
void PlaceOnMainWindow(QWidget *window);

// Puts window beside its parent's window, leaving keepVisible (a widget of
// that window) in view. Call before show().
void PlaceBesideParent(QWidget *window, const QWidget *keepVisible);

} // namespace placement
