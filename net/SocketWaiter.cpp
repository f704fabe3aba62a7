#include "SocketWaiter.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

namespace net {

SocketWaiter::SocketWaiter(TSocket s)
    : m_fd(::epoll_create1(EPOLL_CLOEXEC)) {
    if (m_fd < 0)
        return;
    // Exclusive: a datagram wakes one waiting thread, not every one (see epoll_ctl(2)).
    epoll_event watched{};
    watched.events = EPOLLIN | EPOLLEXCLUSIVE;
    if (::epoll_ctl(m_fd, EPOLL_CTL_ADD, s, &watched) != 0) {
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        errno = error;
    }
}

SocketWaiter::~SocketWaiter() {
    if (m_fd >= 0)
        ::close(m_fd);
}

int SocketWaiter::wait(int timeoutMs) {
    epoll_event ready{};
    int count;
    do {
        count = ::epoll_wait(m_fd, &ready, 1, timeoutMs);
    } while (count < 0 && errno == EINTR);
    if (count < 0)
        return -1;
    if (count == 0)
        return 1;
    // A socket shut down for reading is readable at once, and a receive on it would find nothing.
    if (ready.events & (EPOLLHUP | EPOLLRDHUP | EPOLLERR)) {
        errno = ECONNABORTED;
        return -1;
    }
    return 0;
}

} // namespace net
