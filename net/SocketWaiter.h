#pragma once

// The wait for a datagram on a socket that several threads read, one woken a datagram.

#include "Sockets.h"

namespace net {

// Waits until a datagram is queued on a socket that several threads read, each with a waiter of
// its own. For each datagram the kernel wakes one waiter only: the first created among those
// waiting at that moment, so that the others sleep while it keeps up.
//
// Created before the threads that use it, each used by one thread; the socket must outlive it.
class SocketWaiter {
public:
    // valid() says whether the kernel gave one, errno why not.
    explicit SocketWaiter(TSocket s);
    ~SocketWaiter();
    SocketWaiter(const SocketWaiter &) = delete;
    SocketWaiter &operator=(const SocketWaiter &) = delete;

    bool valid() const { return m_fd >= 0; }

    // Blocks until a datagram is queued, without taking it, or until timeoutMs passed (never when
    // it is -1). Returns 0 when one is queued, 1 when the time passed first, and -1 on failure,
    // where a socket shut down fails with ECONNABORTED. An interrupted wait is resumed.
    int wait(int timeoutMs = -1);

private:
    int m_fd = -1;
};

} // namespace net
