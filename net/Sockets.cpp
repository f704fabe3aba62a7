#include "Sockets.h"

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace net {

namespace {
int turnOn(TSocket s, int level, int option) {
    const int on = 1;
    return ::setsockopt(s, level, option, &on, sizeof on);
}
} // namespace

TSocket socket(int af, int type, int protocol) {
    return ::socket(af, type | SOCK_CLOEXEC, protocol);
}

int bind(TSocket s, const sockaddr_in &address) {
    return ::bind(s, reinterpret_cast<const sockaddr *>(&address), sizeof address);
}

int bind(TSocket s, const SocketAddress &address) {
    return ::bind(s, address.data(), address.length());
}

int setReceiveBuffer(TSocket s, int bytes, int &given) {
    if (::setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0 &&
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0)
        return -1;
    socklen_t length = sizeof given;
    return ::getsockopt(s, SOL_SOCKET, SO_RCVBUF, &given, &length);
}

int enableDropCounter(TSocket s) {
    return turnOn(s, SOL_SOCKET, SO_RXQ_OVFL);
}

bool dropCount(TSocket s, uint32_t &count) {
    uint32_t memory[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof memory;
    if (::getsockopt(s, SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 ||
        length < sizeof(uint32_t) * (SK_MEMINFO_DROPS + 1))
        return false;
    count = memory[SK_MEMINFO_DROPS];
    return true;
}

int enableArrivalTime(TSocket s) {
    return turnOn(s, SOL_SOCKET, SO_TIMESTAMPNS);
}

int localPort(TSocket s) {
    SocketAddress address;
    socklen_t length = SocketAddress::Capacity;
    if (::getsockname(s, address.data(), &length) != 0 || (!address.isIPv4() && !address.isIPv6()))
        return -1;
    return address.port();
}

int shutdownsocket(TSocket s) {
    // An unbound or unconnected UDP socket answers ENOTCONN but is shut down all the same.
    if (::shutdown(s, SHUT_RDWR) != 0 && errno != ENOTCONN)
        return -1;
    return 0;
}

int waitreadable(TSocket s) {
    pollfd waiting{s, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&waiting, 1, -1);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return -1;
    // A socket shut down for reading is readable at once, and a receive on it would find nothing.
    if (waiting.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) {
        errno = ECONNABORTED;
        return -1;
    }
    return 0;
}

int closesocket(TSocket s) {
    shutdownsocket(s);
    return ::close(s);
}

int sendto(TSocket s, std::string_view payload, const sockaddr_in &to) {
    const ssize_t sent = ::sendto(s, payload.data(), payload.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr *>(&to), sizeof to);
    return sent < 0 ? -1 : static_cast<int>(sent);
}

int sendto(TSocket s, std::string_view payload, const SocketAddress &to) {
    const ssize_t sent =
        ::sendto(s, payload.data(), payload.size(), MSG_NOSIGNAL, to.data(), to.length());
    return sent < 0 ? -1 : static_cast<int>(sent);
}

namespace {
// Room for a drop count and an arrival time per datagram.
constexpr size_t ControlSize = CMSG_SPACE(sizeof(uint32_t)) + CMSG_SPACE(sizeof(timespec));

int64_t clockNs(clockid_t clock) {
    timespec time{};
    ::clock_gettime(clock, &time);
    return int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}
} // namespace

namespace {
// How far the steady clock is ahead of the real-time clock, as last measured. Every batch turns
// its stamps by this one offset, so that datagrams received by different threads compare as
// they arrived; it changes only when the real-time clock was set. A measurement is kept only
// when its two steady readings are close: one that a preemption stretched is off by up to half
// the preemption, and a thread held up between its first two readings would put every later
// datagram's arrival that much before it came. Until a reading is that close, the tightest one
// of the first batch stands in (g_offsetTight is false then).
std::atomic<int64_t> g_realToSteady{INT64_MIN};
std::atomic<bool> g_offsetTight{false};
constexpr int64_t ClockStepNs = 1000000;
constexpr int64_t TightReadingNs = 2000;

int64_t realToSteady(int64_t &realNow) {
    int64_t best = 0;
    int64_t bestSpread = INT64_MAX;
    for (int attempt = 0; attempt < 4 && bestSpread > TightReadingNs; ++attempt) {
        const int64_t before = clockNs(CLOCK_MONOTONIC);
        realNow = clockNs(CLOCK_REALTIME);
        const int64_t after = clockNs(CLOCK_MONOTONIC);
        if (after - before < bestSpread) {
            bestSpread = after - before;
            best = before + (after - before) / 2 - realNow;
        }
    }
    int64_t offset = g_realToSteady.load(std::memory_order_relaxed);
    if (bestSpread <= TightReadingNs) {
        // Only close readings are stored with the flag set, so that a stand-in never outlives one.
        if (!g_offsetTight.load(std::memory_order_relaxed) ||
            std::llabs(best - offset) > ClockStepNs) {
            offset = best;
            g_realToSteady.store(offset, std::memory_order_relaxed);
            g_offsetTight.store(true, std::memory_order_relaxed);
        }
        return offset;
    }
    if (offset == INT64_MIN && g_realToSteady.compare_exchange_strong(offset, best))
        return best;
    return offset;
}
} // namespace

int64_t steadyArrival(int64_t stamp, int64_t realNow, int64_t steadyNow) {
    const int64_t age = realNow - stamp;
    return age > 0 ? steadyNow - age : steadyNow;
}

DatagramBatch::DatagramBatch(int capacity)
    : m_buffer(new char[static_cast<size_t>(capacity) * MaxPayload])
    , m_sources(static_cast<size_t>(capacity))
    , m_lengths(static_cast<size_t>(capacity))
    , m_drops(static_cast<size_t>(capacity))
    , m_arrivals(static_cast<size_t>(capacity))
    , m_control(static_cast<size_t>(capacity) * ControlSize)
    , m_vectors(static_cast<size_t>(capacity))
    , m_headers(static_cast<size_t>(capacity)) {
    for (size_t i = 0; i < m_headers.size(); ++i) {
        m_vectors[i] = {m_buffer.get() + i * MaxPayload, MaxPayload};
        msghdr &h = m_headers[i].msg_hdr;
        h = {};
        h.msg_name = m_sources[i].data();
        h.msg_iov = &m_vectors[i];
        h.msg_iovlen = 1;
        h.msg_control = m_control.data() + i * ControlSize;
        m_buffer[i * MaxPayload] = 0;
    }
}

std::string_view DatagramBatch::payload(int i) const {
    return {m_buffer.get() + static_cast<size_t>(i) * MaxPayload,
            static_cast<size_t>(m_lengths[static_cast<size_t>(i)])};
}

bool DatagramBatch::add(const SocketAddress &source, std::string_view payload, uint32_t drops,
                        int64_t arrival) {
    if (m_count == capacity() || payload.size() > size_t(MaxPayload))
        return false;
    const auto k = static_cast<size_t>(m_count);
    if (!payload.empty())
        std::memcpy(m_buffer.get() + k * MaxPayload, payload.data(), payload.size());
    m_sources[k] = source;
    m_lengths[k] = static_cast<int>(payload.size());
    m_drops[k] = drops;
    m_arrivals[k] = arrival;
    ++m_count;
    return true;
}

int recvbatch(TSocket s, DatagramBatch &batch, bool wait) {
    for (mmsghdr &m : batch.m_headers) {
        m.msg_hdr.msg_namelen = SocketAddress::Capacity;
        m.msg_hdr.msg_controllen = ControlSize;
    }

    int received;
    do {
        received =
            ::recvmmsg(s, batch.m_headers.data(), static_cast<unsigned>(batch.m_headers.size()),
                       wait ? MSG_WAITFORONE : MSG_DONTWAIT, nullptr);
    } while (received < 0 && errno == EINTR);
    batch.m_count = 0;
    if (received < 0)
        return !wait && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    // One reading of the clocks serves the whole batch.
    int64_t realNow = 0;
    const int64_t offset = realToSteady(realNow);
    const int64_t steadyNow = realNow + offset;

    for (int i = 0; i < received; ++i) {
        const size_t k = static_cast<size_t>(i);
        msghdr &h = batch.m_headers[k].msg_hdr;
        // A socket shut down wakes the receive with an empty result that has no source; a real
        // datagram, even an empty one, always names its sender.
        if (h.msg_namelen == 0)
            break;
        // One comparison for an IPv4 sender; an IPv6 socket's IPv4 sender becomes one.
        if (batch.m_sources[k].family() != AF_INET)
            batch.m_sources[k].unmapIPv4();
        uint32_t drops = 0;
        int64_t arrival = steadyNow;
        for (cmsghdr *c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
            } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec time;
                std::memcpy(&time, CMSG_DATA(c), sizeof time);
                arrival = steadyArrival(int64_t(time.tv_sec) * 1000000000 + time.tv_nsec, realNow,
                                        steadyNow);
            }
        }
        batch.m_lengths[k] = static_cast<int>(batch.m_headers[k].msg_len);
        batch.m_drops[k] = drops;
        batch.m_arrivals[k] = arrival;
        batch.m_count = i + 1;
    }
    if (batch.m_count == 0) {
        errno = ECONNABORTED;
        return -1;
    }
    return batch.m_count;
}

uint16_t htons(int port) {
    return ::htons(static_cast<uint16_t>(static_cast<unsigned>(port) & 0xFFFFu));
}

int ntohs(uint16_t port) {
    return ::ntohs(port);
}

std::string inet_ntoa(in_addr address) {
    char text[INET_ADDRSTRLEN];
    return ::inet_ntop(AF_INET, &address, text, sizeof text) ? text : std::string();
}

bool inet_aton(const std::string &text, in_addr &address) {
    // inet_aton(3) stops at a zero byte and ignores whatever follows a blank; a text holding
    // either is not an address.
    for (const char c : text) {
        if (c == '\0' || std::isspace(static_cast<unsigned char>(c)))
            return false;
    }
    return ::inet_aton(text.c_str(), &address) != 0;
}

std::string errorText(int error) {
    char buffer[256];
    // GNU strerror_r returns the message, not necessarily in the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

} // namespace net
