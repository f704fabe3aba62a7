#pragma once

// What the port field's text says to listen on. Besides a port number, which the program's own
// integer conversion reads, the text may name an endpoint:
//
//   127.0.0.1:7778            one IPv4 address
//   [::1]:7778                one IPv6 address
//   [::]:7778                 every IPv6 and IPv4 address, on one dual-stack socket
//   239.255.0.1:5000          an IPv4 multicast group, on the interface the system chooses
//   239.255.0.1%eth0:5000     the group on that interface
//   [ff15::1]:5000            an IPv6 group, on the interface the system chooses
//   [ff15::1%eth0]:5000       the group on that interface
//   [fe80::1%eth0]:5000       a link-local IPv6 address on its interface
//
// An IPv4 address is four decimal numbers (inet_pton(3)); an IPv6 address is any text
// inet_pton(3) reads, always in brackets. The port of an endpoint is decimal digits only, for a
// number from 0 to 65535; 0 lets the system choose, as for a plain port. An interface is named
// as the system names it (at most 15 characters, no '/', ':' or blank); whether it exists is
// learnt only when the socket is opened (see openListening). An interface is named for a group
// or a link-local address only, and a link-local address or a group of link-local scope (ff02::,
// ff01::) cannot go without one.
//
// Pure functions of the text: no system state is read, any thread may call them.

#include "SocketAddress.h"

#include <string>
#include <string_view>

namespace net {

struct Endpoint {
    // The address and port to listen on; an IPv6 scope is not set here but from interface.
    SocketAddress address;
    // The interface of a group or a link-local address; empty for the system's choice.
    std::string interface;

    bool isGroup() const;
    // [::]: every local IPv6 and IPv4 address.
    bool isDualStack() const;
    // The endpoint as the port field would name it, which parseEndpoint reads back as it is.
    std::string text() const;
};

struct ParsedEndpoint {
    enum class Form {
        // No endpoint: a port number or not, for the integer conversion to decide. A text
        // without ':', '[', ']' and '%' that is not an IPv4 address.
        PortText,
        // endpoint holds what the text names.
        Endpoint,
        // error says what is wrong, as "'[::1:7778' is not a valid endpoint: missing ]".
        Invalid,
    };
    Form form = Form::PortText;
    Endpoint endpoint;
    std::string error;
};

ParsedEndpoint parseEndpoint(std::string_view text);

} // namespace net
