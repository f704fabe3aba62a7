#pragma once

// A UDP socket that owns its descriptor, and its options.

#include "SocketAddress.h"
#include "Sockets.h"

namespace net {

// A UDP socket that owns its descriptor: closed when the object goes, after leaving the multicast
// group it joined. Its options return 0, or -1 with the reason in errno, as the rest of the
// socket layer does.
//
// The object is moved between threads, not shared; once a thread reads the descriptor, only
// shutdown() may be called from another.
class UdpSocket {
public:
    // Opens an IPv4 socket; valid() says whether it opened, errno why not.
    UdpSocket();
    // Opens a socket of the family, AF_INET or AF_INET6.
    explicit UdpSocket(int family);
    ~UdpSocket();
    UdpSocket(UdpSocket &&other) noexcept;
    UdpSocket &operator=(UdpSocket &&other) noexcept;
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;

    bool valid() const { return m_fd != INVALID_SOCKET; }
    TSocket fd() const { return m_fd; }

    int bind(const sockaddr_in &address);
    int bind(const SocketAddress &address);
    // For an IPv6 socket: whether it takes IPv4 datagrams too (IPV6_V6ONLY off), as one socket
    // bound to :: for every address of both families.
    int setDualStack(bool on);
    // Whether an IPv6 socket takes IPv4 datagrams too; false for an IPv4 socket.
    bool dualStack() const;
    // Lets other sockets that ask for it too bind the same address and port (SO_REUSEADDR), as
    // the receivers of one multicast group do.
    int setShareAddress();
    // Joins the group (IP_ADD_MEMBERSHIP, IPV6_JOIN_GROUP) on the interface of that index, or on
    // the one the system chooses for 0; the group is left again by close(). One group a socket.
    int joinGroup(const SocketAddress &group, unsigned interfaceIndex);
    // Asks for a receive buffer of the given size: past the kernel's limit where the process may
    // (SO_RCVBUFFORCE, with CAP_NET_ADMIN), otherwise up to it (SO_RCVBUF). given is then the
    // size the kernel reports, which counts its own overhead too.
    int setReceiveBuffer(int bytes, int &given);
    // See enableDropCounter and enableArrivalTime.
    int enableDropCounter();
    int enableArrivalTime();
    // The receive buffer's size as the kernel reports it, or -1.
    int receiveBuffer() const;
    // The port it is bound to, or -1.
    int localPort() const;
    // The address and port it is bound to; no family when it cannot say.
    SocketAddress localAddress() const;

    // Makes a receive or wait pending on it in another thread fail; the descriptor stays.
    int shutdown();
    // Leaves the group it joined, then releases the descriptor now.
    void close();

private:
    void leaveGroup();

    TSocket m_fd;
    // The group joined, with its interface in the IPv6 scope or the IPv4 port; no family for
    // none.
    SocketAddress m_group;
    unsigned m_groupInterface = 0;
};

} // namespace net
