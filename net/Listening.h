#pragma once

// Opens the socket that listens on an endpoint (see Endpoint.h): bound to the one address, or to
// :: for every IPv6 and IPv4 address, or to a multicast group joined on its interface, so that
// only datagrams sent to that group come in.
//
// Called on the thread that will own the socket; it blocks only as long as the system's socket
// calls do.

#include "Endpoint.h"
#include "UdpSocket.h"

#include <string>

namespace net {

// Why an endpoint could not be listened on: the system's error, and in what words where the
// system's reason alone would not say what was wrong ("no interface is named 'eth9'", "cannot
// join 239.255.0.1 on eth0"); what is empty where it would (an address that is not local:
// EADDRNOTAVAIL, a port that is taken: EADDRINUSE).
struct ListenFailure {
    int error = 0;
    std::string what;
    // what and the system's reason, as "cannot join ff15::1 on eth0: No such device".
    std::string text() const;
};

// Opens the socket into socket, which is then bound, and joined to the group of a group
// endpoint. A group's socket shares its address (SO_REUSEADDR) with the group's other receivers
// that share theirs. On failure returns -1, fills failure, and leaves socket as it was: nothing
// is left open or joined.
int openListening(const Endpoint &endpoint, UdpSocket &socket, ListenFailure &failure);

} // namespace net
