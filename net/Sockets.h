#pragma once

// The socket layer: the UDP operations udpeek uses, over POSIX sockets, for IPv4 and IPv6.
//
// Every call may be made from any thread. Failures return -1 (or false) and leave the reason in
// errno, which errorText() turns into the system's message.

#include "SocketAddress.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace net {

using TSocket = int;
inline constexpr TSocket INVALID_SOCKET = -1;

// A datagram socket: af AF_INET or AF_INET6, type SOCK_DGRAM, protocol IPPROTO_UDP.
TSocket socket(int af, int type, int protocol);
int bind(TSocket s, const sockaddr_in &address);
int bind(TSocket s, const SocketAddress &address);

// Asks for a receive buffer of the given size: SO_RCVBUFFORCE first, which may pass the kernel's
// limit (with CAP_NET_ADMIN), then SO_RCVBUF, which the kernel caps at net.core.rmem_max. given is
// the size the kernel then reports (twice what it grants, for its bookkeeping).
int setReceiveBuffer(TSocket s, int bytes, int &given);
// Asks the kernel to report how many datagrams it dropped for want of buffer space.
int enableDropCounter(TSocket s);
// The kernel's running count of datagrams it dropped on the socket.
bool dropCount(TSocket s, uint32_t &count);
// Asks the kernel to stamp each datagram with the time it arrived.
int enableArrivalTime(TSocket s);
// The port the socket is bound to, in host order, or -1.
int localPort(TSocket s);

// Shuts the socket down, which makes a receive pending on it in another thread fail, then
// releases the descriptor. Only the socket's owner may call it.
int closesocket(TSocket s);
// Makes a receive or wait pending on the socket fail without releasing the descriptor.
int shutdownsocket(TSocket s);
// Blocks until a datagram is queued on the socket, without taking it. -1 on failure, where a
// socket shut down fails with ECONNABORTED; an interrupted wait is resumed.
int waitreadable(TSocket s);

int sendto(TSocket s, std::string_view payload, const sockaddr_in &to);
// To an IPv4 or IPv6 peer, an IPv6 one with its scope where it has one. An IPv4 peer may be sent
// to from a dual-stack IPv6 socket too.
int sendto(TSocket s, std::string_view payload, const SocketAddress &to);

// The datagrams that one receive call took, in arrival order.
class DatagramBatch {
public:
    static constexpr int MaxPayload = 65507;

    explicit DatagramBatch(int capacity = 32);
    DatagramBatch(const DatagramBatch &) = delete;
    DatagramBatch &operator=(const DatagramBatch &) = delete;

    int capacity() const { return static_cast<int>(m_sources.size()); }
    int count() const { return m_count; }
    std::string_view payload(int i) const;
    // Who sent datagram i. An IPv4 sender is an IPv4 address, on a dual-stack socket too (never
    // ::ffff:a.b.c.d).
    const SocketAddress &sender(int i) const { return m_sources[static_cast<size_t>(i)]; }
    // The same for a socket of IPv4 only, where every sender is an IPv4 address.
    const sockaddr_in &source(int i) const { return m_sources[static_cast<size_t>(i)].v4(); }
    // The kernel's running count of datagrams dropped on this socket when datagram i was queued;
    // 0 until enableDropCounter() was called.
    uint32_t dropCounter(int i) const { return m_drops[static_cast<size_t>(i)]; }
    // When datagram i arrived, in nanoseconds of the steady clock (CLOCK_MONOTONIC); until
    // enableArrivalTime() was called, when it was received.
    int64_t arrivalTime(int i) const { return m_arrivals[static_cast<size_t>(i)]; }

    // Puts a datagram after those there, as a receive would have taken it, for what makes lines
    // of datagrams without a socket; false when the batch is full or the payload too long.
    bool add(const SocketAddress &source, std::string_view payload, uint32_t drops,
             int64_t arrival);

private:
    friend int recvbatch(TSocket s, DatagramBatch &batch, bool wait);

    // The receive call's own records, pointing into the buffers above them. The payload buffer is
    // not cleared: only the first page of each slot, where a short datagram lands, is made
    // resident at once, so that the first flood does not wait for the kernel to find pages.
    std::unique_ptr<char[]> m_buffer;
    std::vector<SocketAddress> m_sources;
    std::vector<int> m_lengths;
    std::vector<uint32_t> m_drops;
    std::vector<int64_t> m_arrivals;
    std::vector<char> m_control;
    std::vector<iovec> m_vectors;
    std::vector<mmsghdr> m_headers;
    int m_count = 0;
};

// When a datagram stamped `stamp` on the real-time clock arrived on the steady clock, seen at
// realNow and steadyNow on each. The real-time clock may be set while datagrams wait: a stamp
// after realNow is taken as just now, so that setting the clock back never puts a datagram
// after those received later.
int64_t steadyArrival(int64_t stamp, int64_t realNow, int64_t steadyNow);

// Blocks until at least one datagram is there (or, when wait is false, returns 0 at once if none
// is), then takes, without waiting, up to the batch's capacity of those that are queued. Returns
// how many it took; -1 on failure, where a socket shut down (closesocket or shutdownsocket from
// another thread) fails with ECONNABORTED. An interrupted wait is resumed.
int recvbatch(TSocket s, DatagramBatch &batch, bool wait = true);

// The port's low 16 bits in network order, whatever the integer's range.
uint16_t htons(int port);
int ntohs(uint16_t port);

std::string inet_ntoa(in_addr address);
// Parses the forms that inet_aton(3) accepts ("127.0.0.1", "127.1", "0x7f.1", ...); false for any
// other text, so a malformed text is never taken for 255.255.255.255.
bool inet_aton(const std::string &text, in_addr &address);

std::string errorText(int error);

} // namespace net
