/*
 * Computes dialog positions from plain rectangles, without touching any window. Both placements
 * build candidate rectangles in order of preference, pull them inside the available area and take
 * the first that serves. QRect's right and bottom are the last pixels inside it, which is where
 * the + 1 and - 1 terms come from.
 */
#include "DialogPlace.h"

#include <algorithm>
#include <array>

namespace {

// A rectangle moved the least that puts it inside an area (its top left, where it is larger).
QRect inside(QRect place, const QRect &area) {
    // In an area from 0 to 999 a place 300 wide can start at 700 at most. The outer max wins when
    // the place is larger than the area, which keeps its top left in view.
    place.moveLeft(std::max(area.left(), std::min(place.left(), area.right() - place.width() + 1)));
    place.moveTop(std::max(area.top(), std::min(place.top(), area.bottom() - place.height() + 1)));
    return place;
}

int overlap(const QRect &a, const QRect &b) {
    const QRect common = a.intersected(b);
    return common.isEmpty() ? 0 : common.width() * common.height();
}

} // namespace

QRect PlaceBeside(QSize dialog, const QRect &window, const QRect &available) {
    const int top = window.top();
    // The order is the preference. With a window from 100 to 899, the right candidate starts at
    // 900.
    const std::array<QRect, 4> sides{
        QRect(QPoint(window.right() + 1, top), dialog),
        QRect(QPoint(window.left() - dialog.width(), top), dialog),
        QRect(QPoint(window.right() - dialog.width() + 1, window.bottom() + 1), dialog),
        QRect(QPoint(window.right() - dialog.width() + 1, window.top() - dialog.height()), dialog)};
    for (size_t i = 0; i < sides.size(); ++i) {
        // Right and left: room across; below and above: room down or up.
        const bool across = i < 2;
        const bool room =
            across ? sides[i].left() >= available.left() && sides[i].right() <= available.right()
                   : sides[i].top() >= available.top() && sides[i].bottom() <= available.bottom();
        // The side must have room along its own axis, and the dialog must fit the area along the
        // other. The pull inside then slides it only along the window's edge, never over the
        // window.
        if (room && (across ? dialog.height() : dialog.width()) <=
                        (across ? available.height() : available.width()))
            return inside(sides[i], available);
    }
    // Moving the right candidate back by its own width lines up the dialog's right edge with the
    // window's.
    return inside(sides[0].translated(-dialog.width(), 0), available);
}

QRect MoveOff(const QRect &dialog, const QRect &covered, const QRect &available) {
    // A dialog that covers nothing stays put even where it reaches outside the available area.
    if (!dialog.intersects(covered))
        return dialog;
    const QSize size = dialog.size();
    const QRect above(QPoint(dialog.left(), covered.top() - size.height()), size);
    const QRect below(QPoint(dialog.left(), covered.bottom() + 1), size);
    const QRect left(QPoint(covered.left() - size.width(), dialog.top()), size);
    const QRect right(QPoint(covered.right() + 1, dialog.top()), size);
    // The nearer of above and below first: the dialog moves the least.
    const bool upFirst = dialog.center().y() <= covered.center().y();
    const std::array<QRect, 4> tries{upFirst ? above : below, upFirst ? below : above, left, right};
    // The fallback starts as the dialog's own place, pulled inside, so it stays there unless a
    // candidate covers strictly less.
    QRect best = inside(dialog, available);
    int least = overlap(best, covered);
    for (const QRect &place : tries) {
        // Tested after the pull inside, which can push a place back over the rectangle: with an
        // area from 0 and the rectangle's top at 100, a dialog 300 tall goes above to -200, is
        // pulled to 0 and covers it again.
        const QRect kept = inside(place, available);
        if (!kept.intersects(covered))
            return kept;
        if (const int covers = overlap(kept, covered); covers < least) {
            least = covers;
            best = kept;
        }
    }
    return best;
}
