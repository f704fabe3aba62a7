#include "Measures.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

int64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return int64_t(resident) * sysconf(_SC_PAGESIZE);
}

UiDelayProbe::UiDelayProbe(int intervalMs)
    : m_intervalMs(intervalMs) {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &UiDelayProbe::tick);
}

void UiDelayProbe::Start() {
    m_delaysNs.clear();
    m_last = NowNs();
    m_timer.start();
}

void UiDelayProbe::Stop() {
    m_timer.stop();
}

void UiDelayProbe::tick() {
    const int64_t now = NowNs();
    m_delaysNs.push_back(std::max<int64_t>(0, now - m_last - int64_t(m_intervalMs) * 1000000));
    m_last = now;
}

double UiDelayProbe::PercentileMs(double p) const {
    if (m_delaysNs.empty())
        return 0;
    std::vector<int64_t> sorted = m_delaysNs;
    std::sort(sorted.begin(), sorted.end());
    const size_t i = std::min(sorted.size() - 1, size_t(p / 100.0 * double(sorted.size())));
    return double(sorted[i]) / 1e6;
}

double UiDelayProbe::MaxMs() const {
    return m_delaysNs.empty()
               ? 0
               : double(*std::max_element(m_delaysNs.begin(), m_delaysNs.end())) / 1e6;
}
