#pragma once

// The gutter of arrival times at the log's left edge: its text for a line, its width for a font.

#include <QString>

#include <cstdint>

class QFontMetricsF;
class TLogText;

struct TGutterText {
    // Empty when the line shows no date.
    QString date;
    // Empty for a line without a time.
    QString clock;
};

// What the gutter shows for a line that came at arrival (or NoArrival), after a line that came at
// previous: its time, "hh:mm:ss.zzz", and its date, "YYYY-MM-DD", too where the day changed since
// the line before, or where no line before it has a time.
TGutterText GutterText(int64_t arrival, int64_t previous);
// Whether that line shows its date, without the texts.
bool ShowsDate(int64_t arrival, int64_t previous);

// The time of the nearest line above one that has a time, looking a few dozen lines up; NoArrival
// when there is none so near.
int64_t PreviousArrival(const TLogText &text, int line);

// The gutter's width in a font: the widest time and a space on each side.
qreal GutterWidth(const QFontMetricsF &metrics);
