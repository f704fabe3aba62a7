#pragma once

// The bare receivers the window is measured against: their mode, their run and results.

#include "Child.h"
#include "Senders.h"

#include <memory>

// The bare receivers the window is measured against, each in a process of its own: one socket
// on 127.0.0.1 that only counts what it receives, read by one or more threads.
//
//   bare recvfrom|recvmmsg THREADS BUFFER [USER]
//
// recvfrom takes one datagram a call, recvmmsg up to 128. BUFFER is the receive buffer asked for,
// as the window asks: SO_RCVBUFFORCE, else SO_RCVBUF; 0 leaves the system's default; USER, the
// ordinary user it runs as when started as root (BecomeUser). Prints
// "ready PORT BYTES" with the buffer the kernel gave, then answers, one line each:
//   count    datagrams received, the CLOCK_MONOTONIC time of the latest in nanoseconds, and the
//            datagrams the kernel dropped for want of room in the receive buffer
//   close    ends the process
int BareMain(int argc, char **argv);

struct BareResult {
    Sent sent;
    uint64_t received = 0;
    // Dropped by the kernel for want of room in the receive buffer.
    uint64_t dropped = 0;
    // Received a second, from the first send to the latest datagram received.
    double perSecond = 0;
    // The receiver's CPU time from the senders' start until it had received all it was going to,
    // and that span.
    int64_t cpuNs = 0;
    int64_t spanNs = 0;
    // The receive buffer the kernel gave.
    int bufferBytes = 0;
    bool ok = false;
};

// A bare receiver with threads loops and a buffer of bufferBytes asked, started and ready for
// senders; so that it can be sent a stream at the same time as the program under test.
class BareReceiver {
public:
    BareReceiver(bool batched, int threads, int bufferBytes, const std::string &user = {});

    // The port it listens on; 0 when it did not start.
    int Port() const { return m_port; }
    // Marks the start of what it is measured over: call just before the senders go.
    void Started();
    // Waits until it has received what was sent or nothing more for a while, and ends it.
    BareResult Finish(const Sent &sent);

private:
    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
    int m_bufferBytes = 0;
    int64_t m_cpuStartNs = -1;
};

// Starts a bare receiver with threads loops and a buffer of bufferBytes asked, sends it traffic,
// and waits until it has received everything or nothing more for a while.
BareResult RunBare(const Traffic &traffic, bool batched, int threads, int bufferBytes,
                   const std::string &user = {});
