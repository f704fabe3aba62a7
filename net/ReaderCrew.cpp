/*
 * Lets the readers of a socket sleep and wake each other. A call leaves a token under the mutex
 * and one parked helper takes it, while drop counts and arrival times are atomics that only move
 * forward. The stop flag is tested on both sides of each wait.
 */
#include "ReaderCrew.h"

#include <cerrno>
#include <system_error>

namespace net {

ReaderCrew::ReaderCrew(TSocket s, size_t readers) {
    for (size_t r = 0; r < readers; ++r) {
        // In the readers' order: the kernel wakes the first waiter created among those waiting.
        m_waiters.push_back(std::make_unique<SocketWaiter>(s));
        if (!m_waiters.back()->valid())
            throw std::system_error(errno, std::generic_category());
    }
}

bool ReaderCrew::waitOnSocket(size_t reader, int &error) {
    error = 0;
    if (m_stopping.load())
        return false;
    if (m_waiters[reader]->wait(-1) < 0) {
        error = errno;
        return false;
    }
    return !m_stopping.load();
}

bool ReaderCrew::park() {
    std::unique_lock<std::mutex> lock(m_lock);
    ++m_parked;
    m_called.wait(lock, [this] { return m_tokens > 0 || m_stopping.load(); });
    --m_parked;
    if (m_stopping.load())
        return false;
    --m_tokens;
    return true;
}

void ReaderCrew::call() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Tokens never outnumber sleepers: with one helper parked and one token still untaken, a
        // second call does nothing.
        if (m_parked <= m_tokens)
            return;
        ++m_tokens;
    }
    m_calls.fetch_add(1);
    m_called.notify_one();
}

size_t ReaderCrew::sleeping() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_parked;
}

bool ReaderCrew::othersAsleep() {
    std::lock_guard<std::mutex> guard(m_lock);
    // The 1 is the caller itself; an untaken token means a helper is about to wake, so it does not
    // count as asleep.
    return m_parked + 1 >= m_waiters.size() && m_tokens == 0;
}

void ReaderCrew::stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Set under the lock, or a helper that had just tested the flag could fall asleep after
        // the notify and miss it.
        m_stopping.store(true);
    }
    m_called.notify_all();
}

void ReaderCrew::sawDrops(uint32_t drops) {
    uint32_t seen = m_seenDrops.load();
    // The signed difference survives the wrap: 2 after 4294967295 is 3 ahead. A failed exchange
    // reloads seen, so a higher count from another reader ends the loop.
    while (static_cast<int32_t>(drops - seen) > 0 &&
           !m_seenDrops.compare_exchange_weak(seen, drops)) {
    }
}

void ReaderCrew::sawArrival(int64_t arrival) {
    for (int64_t seen = m_latestArrival.load();
         arrival > seen && !m_latestArrival.compare_exchange_weak(seen, arrival);) {
    }
}

} // namespace net
