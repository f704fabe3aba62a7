// Preloaded (LD_PRELOAD) into a test, this holds up the first reading of the real-time clock on a
// receive thread (one named "udpeek-receive") by 200 us, as a preemption between a reader's
// readings of the steady and the real-time clock would. Arrival times turned by a measurement
// so stretched would come up to 100 us before the datagrams did.

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace {
std::atomic<bool> g_heldUp{false};

int64_t steadyNs(int (*real)(clockid_t, timespec *)) {
    timespec now{};
    real(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}
} // namespace

extern "C" int clock_gettime(clockid_t clock, timespec *time) {
    using ClockGettime = int (*)(clockid_t, timespec *);
    static const auto real = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    if (clock == CLOCK_REALTIME && !g_heldUp.load(std::memory_order_relaxed)) {
        char name[16] = "";
        pthread_getname_np(pthread_self(), name, sizeof name);
        if (std::strcmp(name, "udpeek-receive") == 0 && !g_heldUp.exchange(true)) {
            // Busy, so that the hold-up is as long whatever the scheduler does with a sleep.
            const int64_t until = steadyNs(real) + 200000;
            while (steadyNs(real) < until) {
            }
        }
    }
    return real(clock, time);
}
