#pragma once

// The texts and clocks of a line's arrival time.

#include <QString>

#include <cstdint>
#include <string>

// The texts of a line's arrival time, given in nanoseconds since the epoch, in local time.

// "YYYY-MM-DDThh:mm:ss.zzz±hh:mm": the date, the time to the millisecond and the offset from UTC.
QString ArrivalIsoText(int64_t nanoseconds);
// The same as ASCII bytes, put at the end of to.
void AppendArrivalIsoText(std::string &to, int64_t nanoseconds);
// The length of ArrivalIsoText, without making the text.
qsizetype ArrivalIsoTextLength(int64_t nanoseconds);
// "hh:mm:ss.zzz".
QString ArrivalClockText(int64_t nanoseconds);
// "YYYY-MM-DD".
QString ArrivalDateText(int64_t nanoseconds);
// The real-time clock now, as a line's arrival time.
int64_t ArrivalNow();
// What turns a time of the steady clock (CLOCK_MONOTONIC) into an arrival time, as of now.
int64_t SteadyToArrival();
// The local day a time falls on, as a Julian day, for telling when the day changes.
int64_t ArrivalDay(int64_t nanoseconds);
