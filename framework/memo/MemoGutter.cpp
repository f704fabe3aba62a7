/*
 * Works out what the arrival-time gutter says for a log line and how wide it must be. GutterText
 * leaves the choice of a date to ShowsDate, and PreviousArrival finds the earlier time they
 * compare with.
 */
#include "MemoGutter.h"

#include "ArrivalTime.h"
#include "LogText.h"

#include <QFontMetricsF>

#include <algorithm>

namespace {

// How far up a line's predecessor with a time is looked for: typed lines between datagrams are
// few.
constexpr int LookUp = 64;

} // namespace

bool ShowsDate(int64_t arrival, int64_t previous) {
    return arrival != NoArrival &&
           (previous == NoArrival || ArrivalDay(previous) != ArrivalDay(arrival));
}

TGutterText GutterText(int64_t arrival, int64_t previous) {
    TGutterText text;
    if (arrival == NoArrival)
        return text;
    text.clock = ArrivalClockText(arrival);
    if (ShowsDate(arrival, previous))
        text.date = ArrivalDateText(arrival);
    return text;
}

int64_t PreviousArrival(const TLogText &text, int line) {
    for (int above = line - 1; above >= 0 && above >= line - LookUp; --above) {
        const int64_t arrival = text.Arrival(above);
        if (arrival != NoArrival)
            return arrival;
    }
    return NoArrival;
}

qreal GutterWidth(const QFontMetricsF &metrics) {
    qreal widest = 0;
    // Digits may differ in width in a proportional font, so each sample is measured ten times,
    // with one digit in all its places.
    for (const char *sample : {"00:00:00.000", "0000-00-00"}) {
        for (char digit = '0'; digit <= '9'; ++digit)
            widest = std::max(widest, metrics.horizontalAdvance(
                                          QString::fromLatin1(sample).replace(u'0', QChar(digit))));
    }
    return widest + 2 * metrics.averageCharWidth();
}
