#include "ArrivalTime.h"

#include <QDate>
#include <QDateTime>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <type_traits>

namespace {

constexpr int64_t MsPerDay = 86400000;
// The days from the start of the Julian period to the epoch.
constexpr int64_t EpochJulianDay = 2440588;
// The span the offset from UTC is looked up for once: every zone's offset and its changes fall
// on whole quarter hours of UTC.
constexpr int64_t OffsetSpanMs = 15 * 60 * 1000;

int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - (a % b < 0 ? 1 : 0);
}

// Whole milliseconds, rounded down also before the epoch.
int64_t milliseconds(int64_t nanoseconds) {
    return floorDiv(nanoseconds, 1000000);
}

// The local offset from UTC at a time, in milliseconds. Qt's conversion to local time takes a
// microsecond or two, a gutter and a saved log ask for it at every line: it is kept for the quarter
// hour and the time zone setting it was found for. Each thread keeps its own.
int64_t offsetMs(int64_t ms) {
    thread_local int64_t span = INT64_MIN;
    thread_local int64_t offset = 0;
    thread_local std::string zone;
    const char *tz = std::getenv("TZ");
    const int64_t at = floorDiv(ms, OffsetSpanMs);
    if (at != span || zone != (tz ? tz : "")) {
        span = at;
        zone = tz ? tz : "";
        offset = int64_t(QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).offsetFromUtc()) * 1000;
    }
    return offset;
}

// Digits of a value, as many as asked for, at the end of a text of ASCII bytes or characters.
template <class Text> void appendDigits(Text &to, int64_t value, int digits) {
    char text[8];
    for (int i = digits - 1; i >= 0; --i) {
        text[i] = char('0' + value % 10);
        value /= 10;
    }
    if constexpr (std::is_same_v<Text, QString>)
        to += QLatin1String(text, digits);
    else
        to.append(text, size_t(digits));
}

// "hh:mm:ss.zzz" of a time of day in milliseconds.
template <class Text> void appendClock(Text &to, int64_t msOfDay) {
    appendDigits(to, msOfDay / 3600000, 2);
    to += ':';
    appendDigits(to, msOfDay / 60000 % 60, 2);
    to += ':';
    appendDigits(to, msOfDay / 1000 % 60, 2);
    to += '.';
    appendDigits(to, msOfDay % 1000, 3);
}

// "YYYY-MM-DD" of a Julian day: Qt's text of it, kept for the day last asked for, as a saved log
// asks at every line and Qt's formatting takes a microsecond.
const std::string &isoDate(int64_t julianDay) {
    thread_local int64_t day = INT64_MIN;
    thread_local std::string date;
    if (julianDay != day) {
        date = QDate::fromJulianDay(julianDay).toString(Qt::ISODate).toStdString();
        day = julianDay;
    }
    return date;
}

// What follows the date: "Thh:mm:ss.zzz±hh:mm".
constexpr qsizetype IsoAfterDate = 19;

// "YYYY-MM-DDThh:mm:ss.zzz±hh:mm".
template <class Text> void appendIso(Text &to, int64_t nanoseconds) {
    const int64_t ms = milliseconds(nanoseconds);
    const int64_t offset = offsetMs(ms);
    const int64_t local = ms + offset;
    const std::string &date = isoDate(floorDiv(local, MsPerDay) + EpochJulianDay);
    if constexpr (std::is_same_v<Text, QString>)
        to += QLatin1String(date.data(), qsizetype(date.size()));
    else
        to += date;
    to += 'T';
    appendClock(to, local - floorDiv(local, MsPerDay) * MsPerDay);
    const int64_t minutes = std::llabs(offset) / 60000;
    to += offset < 0 ? '-' : '+';
    appendDigits(to, minutes / 60, 2);
    to += ':';
    appendDigits(to, minutes % 60, 2);
}

} // namespace

QString ArrivalIsoText(int64_t nanoseconds) {
    QString text;
    text.reserve(29);
    appendIso(text, nanoseconds);
    return text;
}

void AppendArrivalIsoText(std::string &to, int64_t nanoseconds) {
    appendIso(to, nanoseconds);
}

qsizetype ArrivalIsoTextLength(int64_t nanoseconds) {
    const int64_t ms = milliseconds(nanoseconds);
    const int64_t local = ms + offsetMs(ms);
    return qsizetype(isoDate(floorDiv(local, MsPerDay) + EpochJulianDay).size()) + IsoAfterDate;
}

QString ArrivalClockText(int64_t nanoseconds) {
    const int64_t ms = milliseconds(nanoseconds);
    const int64_t local = ms + offsetMs(ms);
    QString text;
    text.reserve(12);
    appendClock(text, local - floorDiv(local, MsPerDay) * MsPerDay);
    return text;
}

QString ArrivalDateText(int64_t nanoseconds) {
    return QDate::fromJulianDay(ArrivalDay(nanoseconds)).toString(Qt::ISODate);
}

int64_t ArrivalNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t SteadyToArrival() {
    timespec steady{};
    clock_gettime(CLOCK_MONOTONIC, &steady);
    return ArrivalNow() - (int64_t(steady.tv_sec) * 1000000000 + steady.tv_nsec);
}

int64_t ArrivalDay(int64_t nanoseconds) {
    const int64_t ms = milliseconds(nanoseconds);
    return floorDiv(ms + offsetMs(ms), MsPerDay) + EpochJulianDay;
}
