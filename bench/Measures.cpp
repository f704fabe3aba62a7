/*
 * Reads clocks and /proc for figures in nanoseconds and bytes, and picks ranks out of sorted
 * copies of samples. UiDelayProbe builds on these: Start takes the baselines, each tick appends
 * its lateness and moves the baselines on, and the readers reduce what has gathered. Stop keeps
 * the samples, so they can be read until the next Start clears them.
 */
#include "Measures.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

int64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t ResidentBytes(pid_t pid) {
    long pages = 0, resident = 0;
    const std::string path =
        pid == 0 ? std::string("/proc/self/statm") : "/proc/" + std::to_string(pid) + "/statm";
    if (FILE *f = std::fopen(path.c_str(), "r")) {
        // statm counts in pages, the resident ones second; the total is read only to get past it.
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return int64_t(resident) * sysconf(_SC_PAGESIZE);
}

int64_t ProcessCpuNs(pid_t pid) {
    clockid_t clock{};
    timespec t{};
    // A pid of 0 or less would name this process, or none.
    if (pid <= 0 || clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0)
        return -1;
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t Percentile(std::vector<int64_t> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Of 10 values, p = 95 gives rank 10 and so index 9; p = 0 gives rank 0, which has to become
    // index 0.
    const double rank = std::ceil(p / 100.0 * double(values.size()));
    const size_t i = rank < 1 ? 0 : std::min(values.size(), size_t(rank)) - 1;
    return values[i];
}

double Median(std::vector<double> values) {
    // NaN has no place in the ordering std::sort relies on, so it is ruled out before sorting.
    if (values.empty() ||
        std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); }))
        return NAN;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

UiDelayProbe::UiDelayProbe(int intervalMs)
    : m_intervalMs(intervalMs) {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &UiDelayProbe::tick);
}

namespace {

int64_t threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

void UiDelayProbe::Start() {
    m_delaysNs.clear();
    m_maxWorkNs = 0;
    m_last = NowNs();
    // This clock belongs to the calling thread, so Start must run on the thread the ticks run on.
    m_lastCpu = threadCpuNs();
    m_timer.start();
}

void UiDelayProbe::Stop() {
    m_timer.stop();
}

void UiDelayProbe::tick() {
    const int64_t now = NowNs();
    const int64_t cpu = threadCpuNs();
    const int64_t interval = int64_t(m_intervalMs) * 1000000;
    // Counted from the previous tick, not from a fixed schedule: at 5 ms, a tick 12 ms after the
    // last is 7 ms late, and an early one counts as 0.
    m_delaysNs.push_back(std::max<int64_t>(0, now - m_last - interval));
    m_maxWorkNs = std::max(m_maxWorkNs, cpu - m_lastCpu - interval);
    m_last = now;
    m_lastCpu = cpu;
}

double UiDelayProbe::PercentileMs(double p) const {
    return double(Percentile(m_delaysNs, p)) / 1e6;
}

double UiDelayProbe::MaxWorkMs() const {
    return double(std::max<int64_t>(0, m_maxWorkNs)) / 1e6;
}

double UiDelayProbe::MaxMs() const {
    return m_delaysNs.empty()
               ? 0
               : double(*std::max_element(m_delaysNs.begin(), m_delaysNs.end())) / 1e6;
}
