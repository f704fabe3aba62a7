#include "WindowFit.h"

#include <algorithm>

namespace {

// The start of a span of a length moved the least into the span from first on of room's length.
int fitSpan(int start, int length, int first, int room) {
    return std::clamp(start, first, first + room - length);
}

} // namespace

QRect FitWindow(const QRect &bounds, const QRect &available) {
    if (available.isEmpty() || available.contains(bounds))
        return bounds;
    const QSize size = bounds.size().boundedTo(available.size());
    return QRect(QPoint(fitSpan(bounds.left(), size.width(), available.left(), available.width()),
                        fitSpan(bounds.top(), size.height(), available.top(), available.height())),
                 size);
}

QRect FitClient(const QRect &bounds, const QRect &available, const QMargins &frame) {
    return FitWindow(bounds, available).marginsRemoved(frame);
}
