#pragma once

// Where a dialog that works on a window's text stands on the screen: beside the window, and off
// what it has just selected.

#include <QRect>

// The frame of a dialog of a size beside a window's frame, within a screen's available area: to
// the right where there is room, else to the left, else below, else above; where there is room on
// no side, over the window's right edge, as far inside the area as it fits. Level with the window's
// top, moved the least that keeps it inside the area.
QRect PlaceBeside(QSize dialog, const QRect &window, const QRect &available);

// The dialog's frame moved off a rectangle it covers (a match it selected): unchanged when it does
// not cover it; else just above or just below it, whichever is nearer and has room, else just left
// or right of it; where no side has room, the place that covers the least of it.
QRect MoveOff(const QRect &dialog, const QRect &covered, const QRect &available);
