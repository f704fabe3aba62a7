#pragma once

// Where a window opens: at its design place, unless that is not wholly on the screen.

#include <QMargins>
#include <QRect>

// The outer bounds a window with the design bounds takes in a screen's available area: the
// design bounds wherever they fit; otherwise as large as they are, or as the area where they are
// larger, and moved the least that puts them inside it. An empty area leaves them as they are.
QRect FitWindow(const QRect &bounds, const QRect &available);

// The client area of a window whose outer bounds are those FitWindow gives, given the frame the
// window manager puts around it (title bar and borders): the outer bounds less the frame, so that
// the frame too is inside the area. No frame (none known yet, or none at all) leaves the outer
// bounds.
QRect FitClient(const QRect &bounds, const QRect &available, const QMargins &frame);
