#include "Listening.h"

#include <cerrno>

namespace net {

std::string ListenFailure::text() const {
    const std::string reason = errorText(error);
    return what.empty() ? reason : what + ": " + reason;
}

int openListening(const Endpoint &endpoint, UdpSocket &socket, ListenFailure &failure) {
    const auto fail = [&](std::string what) {
        failure = {errno, std::move(what)};
        return -1;
    };
    unsigned index = 0;
    if (!endpoint.interface.empty()) {
        index = interfaceIndex(endpoint.interface);
        if (index == 0) {
            errno = ENODEV;
            return fail("no interface is named '" + endpoint.interface + "'");
        }
    }

    SocketAddress address = endpoint.address;
    UdpSocket opened(address.family());
    if (!opened.valid())
        return fail({});
    if (address.isIPv6()) {
        // [::] stands for both families, whatever the system's default (net.ipv6.bindv6only);
        // so does an IPv4 address written as IPv6. The kernel makes a socket bound to any other
        // IPv6 address one of IPv6 alone.
        const in6_addr &host = address.v6().sin6_addr;
        if ((endpoint.isDualStack() || IN6_IS_ADDR_V4MAPPED(&host)) &&
            opened.setDualStack(true) != 0)
            return fail({});
        address.v6().sin6_scope_id = index;
    }
    if (endpoint.isGroup() && opened.setShareAddress() != 0)
        return fail({});
    // A socket bound to the group's address takes only what is sent to the group, not every
    // datagram to the port, nor another group's that some other socket joined.
    if (opened.bind(address) != 0)
        return fail({});
    if (endpoint.isGroup() && opened.joinGroup(address, index) != 0) {
        std::string what = "cannot join " + addressText(endpoint.address);
        if (index != 0)
            what += " on " + endpoint.interface;
        return fail(std::move(what));
    }
    socket = std::move(opened);
    return 0;
}

} // namespace net
