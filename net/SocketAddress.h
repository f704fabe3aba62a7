#pragma once

// A socket address of either family, as the socket calls take and give it: an IPv4 address and
// port (sockaddr_in) or an IPv6 address, port and scope (sockaddr_in6). It is as small as the
// larger of the two, so a batch of them costs little more than a batch of IPv4 addresses.
//
// A plain value: copied freely, used from any thread.

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <string_view>

namespace net {

class SocketAddress {
public:
    // No family (AF_UNSPEC), every byte zero.
    SocketAddress();
    SocketAddress(const sockaddr_in &address);
    SocketAddress(const sockaddr_in6 &address);

    int family() const { return m_address.any.sa_family; }
    bool isIPv4() const { return family() == AF_INET; }
    bool isIPv6() const { return family() == AF_INET6; }
    // Only meaningful for the family the address has.
    const sockaddr_in &v4() const { return m_address.v4; }
    const sockaddr_in6 &v6() const { return m_address.v6; }
    sockaddr_in &v4() { return m_address.v4; }
    sockaddr_in6 &v6() { return m_address.v6; }
    const sockaddr *data() const { return &m_address.any; }
    sockaddr *data() { return &m_address.any; }
    // The length the socket calls take for the family; that of the larger for none.
    socklen_t length() const;
    static constexpr socklen_t Capacity = sizeof(sockaddr_in6);

    // The port in host order; 0 for no family.
    int port() const;
    void setPort(int port);
    // The IPv6 scope (an interface index), 0 for none or for IPv4.
    unsigned scope() const { return isIPv6() ? m_address.v6.sin6_scope_id : 0; }

    // An IPv4 address held as an IPv6 one (::ffff:a.b.c.d), as a dual-stack socket reports its
    // IPv4 peers, turned into the IPv4 address it stands for; any other address stays.
    void unmapIPv4();

    // Same family, address, port and, for IPv6, scope; flow information is not compared.
    bool operator==(const SocketAddress &other) const;
    bool operator!=(const SocketAddress &other) const { return !(*this == other); }

private:
    union {
        sockaddr any;
        sockaddr_in v4;
        sockaddr_in6 v6;
    } m_address;
};

// The address without its port: IPv4 in dotted decimal ("127.0.0.1"); IPv6 in its shortest
// standard form (RFC 5952: "2001:db8::1"), followed by "%interface" where it carries a scope
// (the interface's name, or its number when no interface has it now). Empty for no family.
std::string addressText(const SocketAddress &address);
// The address with its port, as a log line names a sender: "127.0.0.1:40001",
// "[2001:db8::1]:40001", "[fe80::1%eth0]:40001".
std::string endpointText(const SocketAddress &address);

// The interface index a name ("eth0") stands for, or the index itself written in decimal; 0 when
// no interface has that name or number. Reads the system's interfaces.
unsigned interfaceIndex(const std::string &name);
// The interface's name, or its number in decimal when no interface has that index now.
std::string interfaceName(unsigned index);

// Parses the address of a peer to send to, without a port: an IPv4 address in any form
// inet_aton(3) accepts (see net::inet_aton), or an IPv6 address as inet_pton(3) reads it,
// optionally followed by "%interface" (a name or an index) for its scope. The port is left 0.
// False for any other text, an interface that does not exist included.
bool parseAddress(std::string_view text, SocketAddress &address);

} // namespace net
