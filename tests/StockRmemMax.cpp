// Preloaded (LD_PRELOAD) into a test and every process it starts, this gives SO_RCVBUF the limit
// of a machine whose net.core.rmem_max is Debian's stock 212,992 bytes (or UDPEEK_RMEM_MAX),
// whatever this machine's own is. The setting is global, not one a network namespace may change,
// so a test cannot lower it for itself without changing it for everyone. The kernel keeps
// min(asked, rmem_max), doubled; asking for no more than the limit in the first place gives the
// same buffer. SO_RCVBUFFORCE, which passes the limit for a process with CAP_NET_ADMIN, is left
// as it is.

#include <dlfcn.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

extern "C" int setsockopt(int fd, int level, int name, const void *value, socklen_t length) {
    using Setsockopt = int (*)(int, int, int, const void *, socklen_t);
    static const auto real = reinterpret_cast<Setsockopt>(dlsym(RTLD_NEXT, "setsockopt"));
    int asked = 0;
    if (level != SOL_SOCKET || name != SO_RCVBUF || !value || length < sizeof asked)
        return real(fd, level, name, value, length);
    const char *limitText = std::getenv("UDPEEK_RMEM_MAX");
    const int limit = limitText && *limitText ? std::atoi(limitText) : 212992;
    std::memcpy(&asked, value, sizeof asked);
    if (asked > limit)
        asked = limit;
    return real(fd, level, name, &asked, sizeof asked);
}
