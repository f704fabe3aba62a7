#pragma once

// What the benchmark measures with: a monotonic clock, the process's resident memory, and the
// lateness of a timer on the UI thread.

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <vector>

int64_t NowNs();
// Resident memory of this process in bytes.
int64_t ResidentBytes();

// Fires a timer on the UI thread every few milliseconds and records how late each tick came.
class UiDelayProbe : public QObject {
public:
    explicit UiDelayProbe(int intervalMs = 5);

    void Start();
    void Stop();
    double PercentileMs(double p) const;
    double MaxMs() const;

private:
    void tick();

    QTimer m_timer;
    int m_intervalMs;
    int64_t m_last = 0;
    std::vector<int64_t> m_delaysNs;
};
