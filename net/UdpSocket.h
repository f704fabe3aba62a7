#pragma once

#include "Sockets.h"

namespace net {

// An IPv4 UDP socket that owns its descriptor: closed when the object goes. Its options return 0,
// or -1 with the reason in errno, as the rest of the socket layer does.
//
// The object is moved between threads, not shared; once a thread reads the descriptor, only
// shutdown() may be called from another.
class UdpSocket {
public:
    // Opens a socket; valid() says whether it opened, errno why not.
    UdpSocket();
    ~UdpSocket();
    UdpSocket(UdpSocket &&other) noexcept;
    UdpSocket &operator=(UdpSocket &&other) noexcept;
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;

    bool valid() const { return m_fd != INVALID_SOCKET; }
    TSocket fd() const { return m_fd; }

    int bind(const sockaddr_in &address);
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

    // Makes a receive or wait pending on it in another thread fail; the descriptor stays.
    int shutdown();
    // Releases the descriptor now.
    void close();

private:
    TSocket m_fd;
};

} // namespace net
