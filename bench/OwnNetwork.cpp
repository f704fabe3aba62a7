/*
 * Moves the process into a network namespace of its own, with loopback up and multicast routed to
 * it, and decides which addresses may be sent to. EnterOwnNetwork leaves the former namespace's
 * inode in the environment; InOwnNetwork compares it with the current one, and BenchDestination
 * lets IPv4 groups through only when the two differ. EnterOwnNetwork returns an empty string on
 * success, otherwise the step that failed with the system's reason.
 */
#include "OwnNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The namespace a process started before EnterOwnNetwork moved is in, as its inode; set for the
// processes started after it, so that each can tell it runs in a namespace of its own.
const char *const HostNetworkVariable = "UDPEEK_BENCH_HOST_NETNS";

std::string networkNamespace() {
    struct stat status {};
    return stat("/proc/self/ns/net", &status) == 0 ? std::to_string(status.st_ino) : std::string();
}

bool writeProc(const char *name, const std::string &text) {
    const int fd = open((std::string("/proc/self/") + name).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The kernel takes an ID map in a single write, so a short write counts as failure and is not
    // continued.
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return written;
}

std::string failed(const char *step) {
    return std::string(step) + ": " + std::strerror(errno);
}

} // namespace

std::string EnterOwnNetwork() {
    // Read before unshare, after which this path names the new namespace.
    const std::string host = networkNamespace();
    if (host.empty())
        return failed("cannot read /proc/self/ns/net");
    // Without the right to (CAP_SYS_ADMIN), inside a user namespace first, where the user and
    // group stay what they are.
    if (unshare(CLONE_NEWNET) != 0) {
        // The IDs are read before the move too: in a new user namespace they show as the overflow
        // ID until they are mapped.
        const std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
        // The kernel refuses CLONE_NEWUSER to a process with several threads, so this has to run
        // before any thread is started.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return failed("unshare(CLONE_NEWNET), and with CLONE_NEWUSER");
        // Without privilege, gid_map can be written only after setgroups is denied. Each map
        // covers one ID, itself: user 1000 gives "1000 1000 1".
        if (!writeProc("setgroups", "deny") || !writeProc("uid_map", uid + ' ' + uid + " 1") ||
            !writeProc("gid_map", gid + ' ' + gid + " 1"))
            return failed("cannot map the user in the new user namespace");
    }
    setenv(HostNetworkVariable, host.c_str(), 1);

    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return failed("socket");
    ifreq link{};
    std::strncpy(link.ifr_name, "lo", IFNAMSIZ - 1);
    std::string error;
    // A new namespace starts with lo down. The flags are read first so that setting IFF_UP keeps
    // the others.
    if (ioctl(s, SIOCGIFFLAGS, &link) != 0 ||
        (link.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &link) != 0)) {
        error = failed("cannot bring lo up");
    } else {
        // ip route add 224.0.0.0/4 dev lo
        rtentry route{};
        auto *destination = reinterpret_cast<sockaddr_in *>(&route.rt_dst);
        destination->sin_family = AF_INET;
        destination->sin_addr.s_addr = htonl(0xE0000000u);
        auto *mask = reinterpret_cast<sockaddr_in *>(&route.rt_genmask);
        mask->sin_family = AF_INET;
        mask->sin_addr.s_addr = htonl(0xF0000000u);
        reinterpret_cast<sockaddr_in *>(&route.rt_gateway)->sin_family = AF_INET;
        route.rt_flags = RTF_UP;
        char device[] = "lo";
        route.rt_dev = device;
        if (ioctl(s, SIOCADDRT, &route) != 0)
            error = failed("cannot add the route for 224.0.0.0/4 on lo");
    }
    close(s);
    return error;
}

bool InOwnNetwork() {
    const char *host = std::getenv(HostNetworkVariable);
    const std::string now = networkNamespace();
    // Without the variable, or with a namespace that cannot be read, the answer is no, so groups
    // stay barred.
    return host && !now.empty() && now != host;
}

bool BenchDestination(const std::string &text, int port, sockaddr_storage &to, socklen_t &length) {
    to = {};
    if (port <= 0 || port > 65535)
        return false;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&to);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&to);
    // Only numeric addresses parse here; host names are not looked up and end in false.
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        const uint32_t address = ntohl(v4->sin_addr.s_addr);
        const bool loopback = (address >> 24) == 127;
        const bool group = (address >> 28) == 0xE;
        if (!loopback && !(group && InOwnNetwork()))
            return false;
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(port));
        length = sizeof *v4;
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1 &&
        IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(port));
        length = sizeof *v6;
        return true;
    }
    return false;
}
