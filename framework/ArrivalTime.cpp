#include "ArrivalTime.h"

#include <QDateTime>

#include <ctime>

namespace {

QDateTime local(int64_t nanoseconds) {
    // Whole milliseconds, rounded down also before the epoch.
    const int64_t ms =
        nanoseconds >= 0 ? nanoseconds / 1000000 : -((-nanoseconds - 1) / 1000000) - 1;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
}

} // namespace

QString ArrivalIsoText(int64_t nanoseconds) {
    const QDateTime time = local(nanoseconds);
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString ArrivalClockText(int64_t nanoseconds) {
    return local(nanoseconds).toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString ArrivalDateText(int64_t nanoseconds) {
    return local(nanoseconds).toString(QStringLiteral("yyyy-MM-dd"));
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
    return local(nanoseconds).date().toJulianDay();
}
