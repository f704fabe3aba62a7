/*
 * Keeps one descriptor together with the multicast group joined through it, so that both are given
 * up together. Most calls hand the descriptor to the socket layer's free functions or straight to
 * setsockopt and getsockopt, and pass their result on. A join records the group and its interface;
 * close() reads that record to leave the group before it releases the descriptor. Destruction and
 * move assignment both go through close().
 */
#include "UdpSocket.h"

#include <cerrno>
#include <utility>

namespace net {

UdpSocket::UdpSocket()
    : UdpSocket(AF_INET) {}

UdpSocket::UdpSocket(int family)
    : m_fd(net::socket(family, SOCK_DGRAM, IPPROTO_UDP)) {}

UdpSocket::~UdpSocket() {
    close();
}

// The source is left with INVALID_SOCKET and no group, so its destructor's close() returns at once
// and the descriptor has one owner.
UdpSocket::UdpSocket(UdpSocket &&other) noexcept
    : m_fd(std::exchange(other.m_fd, INVALID_SOCKET))
    , m_group(std::exchange(other.m_group, SocketAddress()))
    , m_groupInterface(std::exchange(other.m_groupInterface, 0)) {}

UdpSocket &UdpSocket::operator=(UdpSocket &&other) noexcept {
    if (this != &other) {
        // Must come before the members are overwritten: it needs the old descriptor and group to
        // release them.
        close();
        m_fd = std::exchange(other.m_fd, INVALID_SOCKET);
        m_group = std::exchange(other.m_group, SocketAddress());
        m_groupInterface = std::exchange(other.m_groupInterface, 0);
    }
    return *this;
}

int UdpSocket::bind(const sockaddr_in &address) {
    return net::bind(m_fd, address);
}

int UdpSocket::bind(const SocketAddress &address) {
    return net::bind(m_fd, address);
}

int UdpSocket::setDualStack(bool on) {
    // The option is the inverse of the argument: on = true writes 0, which lets IPv4 in.
    const int v6only = on ? 0 : 1;
    return ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
}

bool UdpSocket::dualStack() const {
    int v6only = 1;
    socklen_t length = sizeof v6only;
    return ::getsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &length) == 0 && v6only == 0;
}

int UdpSocket::setShareAddress() {
    const int on = 1;
    return ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

int UdpSocket::joinGroup(const SocketAddress &group, unsigned interfaceIndex) {
    // m_group can record one group only; a second join would overwrite the first, which
    // leaveGroup() could then no longer name.
    if (m_group.family() != AF_UNSPEC) {
        errno = EALREADY;
        return -1;
    }
    int joined = -1;
    if (group.isIPv4()) {
        ip_mreqn request{};
        request.imr_multiaddr = group.v4().sin_addr;
        request.imr_ifindex = static_cast<int>(interfaceIndex);
        joined = ::setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request);
    } else if (group.isIPv6()) {
        ipv6_mreq request{};
        request.ipv6mr_multiaddr = group.v6().sin6_addr;
        request.ipv6mr_interface = interfaceIndex;
        joined = ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof request);
    } else {
        errno = EAFNOSUPPORT;
    }
    // Recorded only after the kernel accepted the join, so a failed one leaves the object free to
    // try again.
    if (joined == 0) {
        m_group = group;
        m_groupInterface = interfaceIndex;
    }
    return joined;
}

void UdpSocket::leaveGroup() {
    // The kernel leaves a closed socket's groups too; leaving first says so in the order the
    // socket joined, and keeps a descriptor shared with a child from holding the group.
    if (m_group.isIPv4()) {
        ip_mreqn request{};
        request.imr_multiaddr = m_group.v4().sin_addr;
        request.imr_ifindex = static_cast<int>(m_groupInterface);
        ::setsockopt(m_fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof request);
    } else if (m_group.isIPv6()) {
        ipv6_mreq request{};
        request.ipv6mr_multiaddr = m_group.v6().sin6_addr;
        request.ipv6mr_interface = m_groupInterface;
        ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_LEAVE_GROUP, &request, sizeof request);
    }
    // Cleared whatever the kernel answered, so joinGroup() accepts a new group afterwards.
    m_group = SocketAddress();
    m_groupInterface = 0;
}

int UdpSocket::setReceiveBuffer(int bytes, int &given) {
    return net::setReceiveBuffer(m_fd, bytes, given);
}

int UdpSocket::enableDropCounter() {
    return net::enableDropCounter(m_fd);
}

int UdpSocket::enableArrivalTime() {
    return net::enableArrivalTime(m_fd);
}

int UdpSocket::receiveBuffer() const {
    int size = 0;
    socklen_t length = sizeof size;
    // The kernel reports double what it granted: 65536 bytes granted read back as 131072.
    return ::getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0 ? size : -1;
}

int UdpSocket::localPort() const {
    return net::localPort(m_fd);
}

SocketAddress UdpSocket::localAddress() const {
    SocketAddress address;
    // Room for the larger family, since the socket may be of either.
    socklen_t length = SocketAddress::Capacity;
    if (::getsockname(m_fd, address.data(), &length) != 0)
        return SocketAddress();
    return address;
}

int UdpSocket::shutdown() {
    return net::shutdownsocket(m_fd);
}

void UdpSocket::close() {
    if (m_fd == INVALID_SOCKET)
        return;
    leaveGroup();
    // The member is invalid before the descriptor is released, so a repeated close(), as from the
    // destructor, does nothing and cannot close a reused number.
    net::closesocket(std::exchange(m_fd, INVALID_SOCKET));
}

} // namespace net
