#pragma once

// The readers of one datagram socket: how each waits for datagrams, how a helper sleeps until it
// is called for a flood, and what they have seen of the kernel's drops and the datagrams'
// arrival times.
//
// Created on the thread that owns the socket, before the readers start; each reader calls its
// own Wait from its own thread, and any thread may call the rest. Wait blocks (on the socket, or
// asleep until called); Stop ends every wait, at once for those asleep, and for those on the
// socket once the socket is shut down.

#include "SocketWaiter.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace net {

class ReaderCrew {
public:
    // Throws std::system_error when the system has no waiter to give, std::bad_alloc when
    // memory is short.
    ReaderCrew(TSocket s, size_t readers);

    size_t readers() const { return m_waiters.size(); }

    // Reader waits on the socket until a datagram is queued, without taking it, so that no
    // datagram is held while it sleeps. The kernel wakes the first reader whenever it waits, and
    // a later one only while those before it are busy. False once the crew stops, with the errno
    // of a failed wait in error (0 when it stopped).
    bool waitOnSocket(size_t reader, int &error);
    // A helper sleeps until it is called for a flood; false once the crew stops.
    bool park();
    // Calls a sleeping helper, if one sleeps and is not called already.
    void call();
    // How many times a helper was called so far, and how many sleep now.
    uint64_t calls() const { return m_calls.load(); }
    size_t sleeping();

    // Whether every reader but one sleeps until called.
    bool othersAsleep();

    // The bytes the readers took since the kernel's count of drops was last read and showed
    // nothing new, as DropCheckDue counts them.
    void took(int64_t bytes) { m_takenSinceCheck.fetch_add(bytes, std::memory_order_relaxed); }
    int64_t takenSinceCheck() const { return m_takenSinceCheck.load(std::memory_order_relaxed); }
    void checked() { m_takenSinceCheck.store(0, std::memory_order_relaxed); }

    void stop();
    bool stopping() const { return m_stopping.load(); }

    // The kernel's count of drops on the socket: the highest a reader has reported so far, and
    // raising it. The count wraps around.
    uint32_t seenDrops() const { return m_seenDrops.load(); }
    void sawDrops(uint32_t drops);
    // Whether count is past what the readers reported.
    bool dropsPast(uint32_t count) const {
        return static_cast<int32_t>(count - m_seenDrops.load()) > 0;
    }
    // The latest arrival time of a datagram any reader took, and raising it.
    int64_t latestArrival() const { return m_latestArrival.load(); }
    void sawArrival(int64_t arrival);

private:
    std::vector<std::unique_ptr<SocketWaiter>> m_waiters;
    std::mutex m_lock;
    std::condition_variable m_called;
    // Calls owed to sleeping helpers, and how many sleep.
    size_t m_tokens = 0;
    size_t m_parked = 0;
    std::atomic<uint64_t> m_calls{0};
    std::atomic<int64_t> m_takenSinceCheck{0};
    std::atomic<bool> m_stopping{false};
    std::atomic<uint32_t> m_seenDrops{0};
    std::atomic<int64_t> m_latestArrival{0};
};

} // namespace net
