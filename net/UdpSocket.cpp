/*
 * Hands most operations to the socket layer's free functions and adds ownership of the descriptor.
 * A move takes the number out of the source and leaves INVALID_SOCKET there, so that two objects
 * never close the same one.
 */
#include "UdpSocket.h"

#include <utility>

namespace net {

UdpSocket::UdpSocket()
    : m_fd(net::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {}

UdpSocket::~UdpSocket() {
    close();
}

UdpSocket::UdpSocket(UdpSocket &&other) noexcept
    : m_fd(std::exchange(other.m_fd, INVALID_SOCKET)) {}

UdpSocket &UdpSocket::operator=(UdpSocket &&other) noexcept {
    // Without this test a self-move would close the very descriptor it is to keep.
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, INVALID_SOCKET);
    }
    return *this;
}

int UdpSocket::bind(const sockaddr_in &address) {
    return net::bind(m_fd, address);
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
    return ::getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0 ? size : -1;
}

int UdpSocket::localPort() const {
    return net::localPort(m_fd);
}

int UdpSocket::shutdown() {
    return net::shutdownsocket(m_fd);
}

void UdpSocket::close() {
    // The member is reset before the descriptor is released, so a second close() does nothing.
    if (m_fd != INVALID_SOCKET)
        net::closesocket(std::exchange(m_fd, INVALID_SOCKET));
}

} // namespace net
