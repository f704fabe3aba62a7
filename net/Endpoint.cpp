/*
 * Turns the text of a port field into an endpoint and writes an endpoint back as text.
 * parseEndpoint first tells a plain port text from an endpoint, then cuts the endpoint into host,
 * interface and port, and checks each piece before the rules that tie an interface to the kind of
 * address. The helpers ahead of it judge one piece each and keep no state. The first failed check
 * ends the parse with its reason, so the order of checks decides which error is reported.
 */
#include "Endpoint.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>

namespace net {

namespace {

// Compares with six fixed characters, so neither the locale nor a negative char matters, as they
// would with std::isspace.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What the kernel takes for a device name (dev_valid_name): not empty, shorter than IFNAMSIZ,
// neither "." nor "..", and no '/', ':' or blank. Empty when name is one, what is wrong otherwise.
std::string interfaceProblem(std::string_view name) {
    if (name.empty())
        return "no interface name after %";
    const std::string quoted = '\'' + std::string(name) + '\'';
    // IF_NAMESIZE counts the terminating zero, so with its value of 16 the longest accepted name
    // has 15 characters.
    if (name.size() >= IF_NAMESIZE)
        return "interface name " + quoted + " is longer than " + std::to_string(IF_NAMESIZE - 1) +
               " characters";
    // A second '%' ends up in the name, because the host is split at the first one: "ff15::1%a%b"
    // gives "a%b", refused here.
    const bool forbidden = std::any_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == ':' || c == '%' || c == '\0' || isBlank(c);
    });
    if (forbidden || name == "." || name == "..")
        return quoted + " is not an interface name";
    return {};
}

// A decimal number from 0 to 65535, digits only; -1 for anything else.
int portNumber(std::string_view text) {
    if (text.empty())
        return -1;
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        // The limit is tested after every digit, so value never passes 655359 and cannot overflow
        // however long the text is. Leading zeros are accepted: "00080" gives 80.
        value = value * 10 + (c - '0');
        if (value > 65535)
            return -1;
    }
    return int(value);
}

// Link-local unicast, or a group of interface-local or link-local scope: an address that means
// something on one interface only, which the kernel cannot bind to without it.
bool needsInterface(const in6_addr &address) {
    if (IN6_IS_ADDR_LINKLOCAL(&address))
        return true;
    // The scope is the low four bits of the second byte: ff02::1 gives 2 and needs an interface,
    // ff15::1 gives 5 and does not. It means something only for a multicast address, hence the
    // test beside it.
    const int scope = address.s6_addr[1] & 0x0F;
    return IN6_IS_ADDR_MULTICAST(&address) && (scope == 1 || scope == 2);
}

} // namespace

bool Endpoint::isGroup() const {
    // IN_MULTICAST expects host byte order, while the address is stored in network order.
    if (address.isIPv4())
        return IN_MULTICAST(::ntohl(address.v4().sin_addr.s_addr));
    return address.isIPv6() && IN6_IS_ADDR_MULTICAST(&address.v6().sin6_addr);
}

bool Endpoint::isDualStack() const {
    return address.isIPv6() && IN6_IS_ADDR_UNSPECIFIED(&address.v6().sin6_addr);
}

std::string Endpoint::text() const {
    char host[INET6_ADDRSTRLEN] = "";
    if (address.isIPv4())
        ::inet_ntop(AF_INET, &address.v4().sin_addr, host, sizeof host);
    else if (address.isIPv6())
        ::inet_ntop(AF_INET6, &address.v6().sin6_addr, host, sizeof host);
    // The interface is appended before the brackets are put round, so that '%' falls inside them:
    // [ff15::1%eth0]:5000. An address of neither family leaves host empty.
    std::string result = host;
    if (!interface.empty())
        result += '%' + interface;
    if (address.isIPv6())
        result = '[' + result + ']';
    return result + ':' + std::to_string(address.port());
}

ParsedEndpoint parseEndpoint(std::string_view text) {
    ParsedEndpoint parsed;
    // Endpoint is reset because a late check can fail after the interface or address was already
    // stored; an invalid result thus carries only its error.
    const auto invalid = [&](const std::string &reason) {
        parsed.form = ParsedEndpoint::Form::Invalid;
        parsed.endpoint = Endpoint();
        parsed.error = '\'' + std::string(text) + "' is not a valid endpoint: " + reason;
        return parsed;
    };
    const bool marked = text.find_first_of(":[]%") != std::string_view::npos;
    in_addr v4{};
    if (!marked) {
        // A text without those marks is a port text unless it is a whole IPv4 address, which
        // no integer is.
        if (::inet_pton(AF_INET, std::string(text).c_str(), &v4) != 1 ||
            text.find('\0') != std::string_view::npos)
            return parsed;
        return invalid("missing port, as in " + std::string(text) + ":7778");
    }

    std::string_view host;
    std::string_view rest;
    // One of the marks was found, so text is not empty and front() is valid.
    const bool bracketed = text.front() == '[';
    if (bracketed) {
        const size_t close = text.find(']');
        if (close == std::string_view::npos)
            return invalid("missing ]");
        // For "[::1]:7778" close is 4, so host takes the 3 characters "::1" and rest is ":7778"
        // until its colon is removed.
        host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
        if (rest.empty())
            return invalid("missing port after ]");
        if (rest.front() != ':')
            return invalid("expected : after ]");
        rest.remove_prefix(1);
    } else {
        if (text.find('[') != std::string_view::npos)
            return invalid("[ only at the start, as in [::1]:7778");
        if (text.find(']') != std::string_view::npos)
            return invalid("missing [");
        const size_t colon = text.find(':');
        if (colon == std::string_view::npos)
            return invalid("missing port");
        if (text.find(':', colon + 1) != std::string_view::npos)
            return invalid("an IPv6 address goes in brackets, as in [::1]:7778");
        host = text.substr(0, colon);
        rest = text.substr(colon + 1);
    }
    if (rest.empty())
        return invalid("missing port after :");
    const int port = portNumber(rest);
    if (port < 0)
        return invalid("port '" + std::string(rest) + "' is not a number from 0 to 65535");

    const size_t percent = host.find('%');
    // Without a '%' percent is npos, and substr then takes the whole host.
    const std::string_view address = host.substr(0, percent);
    Endpoint &endpoint = parsed.endpoint;
    if (percent != std::string_view::npos) {
        endpoint.interface = std::string(host.substr(percent + 1));
        // An empty name after '%' is refused here, so from now on an empty interface means that
        // the text had no '%'.
        const std::string problem = interfaceProblem(endpoint.interface);
        if (!problem.empty())
            return invalid(problem);
    }
    if (address.empty())
        return invalid(bracketed ? "no address between [ and ]" : "no address before :");
    const std::string addressText(address);
    // inet_pton reads up to the first zero byte and would accept the address while ignoring the
    // rest.
    if (addressText.find('\0') != std::string::npos)
        return invalid("the address holds a zero byte");

    if (bracketed) {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        if (::inet_pton(AF_INET6, addressText.c_str(), &v6.sin6_addr) != 1)
            return invalid('\'' + addressText + "' is not an IPv6 address");
        v6.sin6_port = ::htons(uint16_t(port));
        // Stored before the checks below, because isGroup() reads endpoint.address. The scope id
        // stays 0; the interface is kept by name only.
        endpoint.address = SocketAddress(v6);
        // [ff15::1%eth0] and [fe80::1%eth0] pass, [::1%eth0] does not.
        if (!endpoint.interface.empty() && !endpoint.isGroup() &&
            !IN6_IS_ADDR_LINKLOCAL(&v6.sin6_addr))
            return invalid("an interface is named only for a group or a link-local address");
        if (endpoint.interface.empty() && needsInterface(v6.sin6_addr))
            return invalid(
                std::string(endpoint.isGroup() ? "a link-local group" : "a link-local address") +
                " needs its interface, as in [" + addressText + "%eth0]:" + std::to_string(port));
    } else {
        sockaddr_in address4{};
        address4.sin_family = AF_INET;
        if (::inet_pton(AF_INET, addressText.c_str(), &address4.sin_addr) != 1)
            return invalid('\'' + addressText + "' is not an IPv4 address");
        address4.sin_port = ::htons(uint16_t(port));
        endpoint.address = SocketAddress(address4);
        if (!endpoint.interface.empty() && !endpoint.isGroup())
            return invalid("an interface is named only for a group");
    }
    parsed.form = ParsedEndpoint::Form::Endpoint;
    return parsed;
}

} // namespace net
