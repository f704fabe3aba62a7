#pragma once

// What the benchmark measures with: a monotonic clock, a process's CPU time and resident memory,
// percentiles, and the lateness of a timer on the UI thread.

#include <QObject>
#include <QTimer>

#include <sys/types.h>

#include <cstdint>
#include <vector>

int64_t NowNs();
// Resident memory of a process (this one when pid is 0) in bytes; 0 when it cannot be read.
int64_t ResidentBytes(pid_t pid = 0);
// The CPU time a process has used so far, user and system, all its threads, ended ones included,
// in nanoseconds; -1 once it has gone, or for a pid that is not positive. Read from its CPU-time
// clock, which counts every nanosecond run, where /proc/PID/stat counts in ticks of 10 ms.
int64_t ProcessCpuNs(pid_t pid);
// The p-th percentile (0 to 100) of values, by the nearest rank; 0 for none.
int64_t Percentile(std::vector<int64_t> values, double p);
// The median of values, the upper middle one of an even count, as the figure of rounds run side
// by side; NaN (no result) when there are none or one of them is NaN.
double Median(std::vector<double> values);

// Fires a timer on the UI thread every few milliseconds and records how late each tick came, and
// how much of its own CPU time the thread ran between ticks: a tick late because the thread
// worked, not because the machine's load kept it from running.
class UiDelayProbe : public QObject {
public:
    explicit UiDelayProbe(int intervalMs = 5);

    void Start();
    void Stop();
    double PercentileMs(double p) const;
    double MaxMs() const;
    // The most CPU time the UI thread ran between two ticks beyond the interval, in ms.
    double MaxWorkMs() const;

private:
    void tick();

    QTimer m_timer;
    int m_intervalMs;
    int64_t m_last = 0;
    int64_t m_lastCpu = 0;
    std::vector<int64_t> m_delaysNs;
    int64_t m_maxWorkNs = 0;
};
