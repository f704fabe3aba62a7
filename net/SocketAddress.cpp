/*
 * Keeps an IPv4 or IPv6 socket address behind one type and converts it to and from text. The
 * members branch on the family, and an address of neither family gets neutral answers: port 0 and
 * empty address text. parseAddress and addressText mirror each other, relying on interfaceIndex
 * and interfaceName for the part after '%'.
 */
#include "SocketAddress.h"

#include "Sockets.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <climits>
#include <cstring>

namespace net {

// The other constructors delegate here first, so storage that the copied structure does not cover
// stays zero.
SocketAddress::SocketAddress() {
    std::memset(&m_address, 0, sizeof m_address);
}

SocketAddress::SocketAddress(const sockaddr_in &address)
    : SocketAddress() {
    m_address.v4 = address;
}

SocketAddress::SocketAddress(const sockaddr_in6 &address)
    : SocketAddress() {
    m_address.v6 = address;
}

socklen_t SocketAddress::length() const {
    switch (family()) {
    case AF_INET:
        return sizeof(sockaddr_in);
    case AF_INET6:
        return sizeof(sockaddr_in6);
    default:
        // With neither family set, the length is the full Capacity rather than that of one
        // structure.
        return Capacity;
    }
}

int SocketAddress::port() const {
    switch (family()) {
    case AF_INET:
        return ::ntohs(m_address.v4.sin_port);
    case AF_INET6:
        return ::ntohs(m_address.v6.sin6_port);
    default:
        return 0;
    }
}

// Does nothing until the address has a family, so the family must be set first.
void SocketAddress::setPort(int port) {
    if (isIPv4())
        m_address.v4.sin_port = net::htons(port);
    else if (isIPv6())
        m_address.v6.sin6_port = net::htons(port);
}

void SocketAddress::unmapIPv4() {
    if (!isIPv6() || !IN6_IS_ADDR_V4MAPPED(&m_address.v6.sin6_addr))
        return;
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = m_address.v6.sin6_port;
    std::memcpy(&v4.sin_addr, m_address.v6.sin6_addr.s6_addr + 12, sizeof v4.sin_addr);
    *this = SocketAddress(v4);
}

// Compares chosen fields rather than raw memory, so the IPv6 flow information does not count. A
// mapped IPv4 address differs from its plain form until unmapIPv4 is called.
bool SocketAddress::operator==(const SocketAddress &other) const {
    if (family() != other.family())
        return false;
    if (isIPv4())
        return v4().sin_port == other.v4().sin_port &&
               v4().sin_addr.s_addr == other.v4().sin_addr.s_addr;
    if (isIPv6())
        return v6().sin6_port == other.v6().sin6_port &&
               v6().sin6_scope_id == other.v6().sin6_scope_id &&
               std::memcmp(&v6().sin6_addr, &other.v6().sin6_addr, sizeof(in6_addr)) == 0;
    return true;
}

std::string addressText(const SocketAddress &address) {
    if (address.isIPv4())
        return net::inet_ntoa(address.v4().sin_addr);
    if (!address.isIPv6())
        return {};
    char text[INET6_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET6, &address.v6().sin6_addr, text, sizeof text))
        return {};
    std::string result = text;
    if (address.scope() != 0)
        result += '%' + interfaceName(address.scope());
    return result;
}

std::string endpointText(const SocketAddress &address) {
    const std::string port = std::to_string(address.port());
    if (address.isIPv6())
        return '[' + addressText(address) + "]:" + port;
    return addressText(address) + ':' + port;
}

// Returns 0 for failure, which is never a valid interface index. A real name wins over a number:
// an interface named "12" is found before index 12 is tried.
unsigned interfaceIndex(const std::string &name) {
    if (name.empty() || name.size() >= IF_NAMESIZE || name.find('\0') != std::string::npos)
        return 0;
    if (const unsigned index = ::if_nametoindex(name.c_str()))
        return index;
    // A number no interface is named after is taken for an index, as interfaceName writes one.
    unsigned long index = 0;
    for (const char c : name) {
        if (c < '0' || c > '9')
            return 0;
        index = index * 10 + unsigned(c - '0');
    }
    // Without this test the cast below would wrap: 4294967297 would become index 1.
    if (index > UINT_MAX)
        return 0;
    char found[IF_NAMESIZE];
    // The lookup only confirms that an interface has this index; the name it finds is dropped.
    return ::if_indextoname(unsigned(index), found) ? unsigned(index) : 0;
}

// Falls back to the decimal index when no name is found, so the text still identifies the scope.
std::string interfaceName(unsigned index) {
    char name[IF_NAMESIZE];
    return ::if_indextoname(index, name) ? std::string(name) : std::to_string(index);
}

// Tries IPv4 first, then IPv6 with an optional interface. The port stays 0, and address is written
// only on success.
bool parseAddress(std::string_view text, SocketAddress &address) {
    const std::string whole(text);
    sockaddr_in v4{};
    if (net::inet_aton(whole, v4.sin_addr)) {
        v4.sin_family = AF_INET;
        address = SocketAddress(v4);
        return true;
    }
    const size_t percent = whole.find('%');
    const std::string host = whole.substr(0, percent);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    // inet_pton(3) stops at a zero byte.
    if (host.find('\0') != std::string::npos ||
        ::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) != 1)
        return false;
    if (percent != std::string::npos) {
        v6.sin6_scope_id = interfaceIndex(whole.substr(percent + 1));
        // Refuses an unknown interface and also a bare '%' at the end, whose empty name gives 0.
        if (v6.sin6_scope_id == 0)
            return false;
    }
    address = SocketAddress(v6);
    return true;
}

} // namespace net
