#include "ArrivalTime.h"

#include <QDate>
#include <QDateTime>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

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

void appendDigits(QString &to, int64_t value, int digits) {
    char text[8];
    for (int i = digits - 1; i >= 0; --i) {
        text[i] = char('0' + value % 10);
        value /= 10;
    }
    to += QLatin1String(text, digits);
}

// "hh:mm:ss.zzz" of a time of day in milliseconds.
void appendClock(QString &to, int64_t msOfDay) {
    appendDigits(to, msOfDay / 3600000, 2);
    to += u':';
    appendDigits(to, msOfDay / 60000 % 60, 2);
    to += u':';
    appendDigits(to, msOfDay / 1000 % 60, 2);
    to += u'.';
    appendDigits(to, msOfDay % 1000, 3);
}

} // namespace

QString ArrivalIsoText(int64_t nanoseconds) {
    const int64_t ms = milliseconds(nanoseconds);
    const int64_t offset = offsetMs(ms);
    const int64_t local = ms + offset;
    QString text =
        QDate::fromJulianDay(floorDiv(local, MsPerDay) + EpochJulianDay).toString(Qt::ISODate);
    text += u'T';
    appendClock(text, local - floorDiv(local, MsPerDay) * MsPerDay);
    const int64_t minutes = std::llabs(offset) / 60000;
    text += offset < 0 ? u'-' : u'+';
    appendDigits(text, minutes / 60, 2);
    text += u':';
    appendDigits(text, minutes % 60, 2);
    return text;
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
