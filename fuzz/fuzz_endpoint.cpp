// The port field's text read as an endpoint, against an oracle that splits the text by the
// endpoint's grammar on its own and reads each part with the system's inet_pton(3), and against
// the integer conversion: no text it takes for a number is ever read as an endpoint.
//
// The input is the field's text in UTF-8, as the program hands it to the parser.

#include "Conversions.h"
#include "Endpoint.h"
#include "Exceptions.h"
#include "FuzzSupport.h"

#include <QString>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using fuzz::check;
using Form = net::ParsedEndpoint::Form;

bool isDigits(const std::string &text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// What the text's parts are when it is an endpoint, by the grammar alone.
struct Parts {
    bool bracketed = false;
    std::string address;
    std::string interface;
    bool hasInterface = false;
    std::string port;
};

bool split(const std::string &text, Parts &parts) {
    std::string host;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        parts.bracketed = true;
        host = text.substr(1, close - 1);
        parts.port = text.substr(close + 2);
    } else {
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos)
            return false;
        host = text.substr(0, colon);
        parts.port = text.substr(colon + 1);
    }
    const size_t percent = host.find('%');
    parts.address = host.substr(0, percent);
    if (percent != std::string::npos) {
        parts.hasInterface = true;
        parts.interface = host.substr(percent + 1);
    }
    return true;
}

bool sameEndpoint(const net::Endpoint &a, const net::Endpoint &b) {
    return a.address == b.address && a.interface == b.interface;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString field = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::string text = field.toStdString();
    const net::ParsedEndpoint parsed = net::parseEndpoint(text);

    // The rule that does not move: a port number stays a port number.
    bool integer = true;
    try {
        StrToInt(field);
    } catch (const EConvertError &) {
        integer = false;
    }
    if (integer)
        check(parsed.form == Form::PortText);

    const bool marked = text.find_first_of(":[]%") != std::string::npos;
    in_addr whole{};
    const bool address =
        text.find('\0') == std::string::npos && ::inet_pton(AF_INET, text.c_str(), &whole) == 1;
    check((parsed.form == Form::PortText) == (!marked && !address));

    if (parsed.form == Form::Invalid) {
        const std::string prefix = '\'' + text + "' is not a valid endpoint: ";
        check(parsed.error.size() > prefix.size() &&
              parsed.error.compare(0, prefix.size(), prefix) == 0);
        check(parsed.endpoint.address.family() == AF_UNSPEC && parsed.endpoint.interface.empty());
        return 0;
    }
    check(parsed.error.empty());
    if (parsed.form == Form::PortText)
        return 0;

    const net::Endpoint &endpoint = parsed.endpoint;
    Parts parts;
    check(split(text, parts));
    // The port: decimal digits for a number up to 65535.
    check(isDigits(parts.port));
    const size_t significant = std::min(parts.port.find_first_not_of('0'), parts.port.size() - 1);
    check(parts.port.size() - significant <= 5);
    check(std::stoul(parts.port.substr(significant)) == unsigned(endpoint.address.port()));
    // The interface: as the kernel names devices.
    check(parts.hasInterface == !endpoint.interface.empty());
    check(parts.interface == endpoint.interface);
    check(endpoint.interface.size() < 16 &&
          endpoint.interface.find_first_of("/:% \t\n\v\f\r") == std::string::npos &&
          endpoint.interface != "." && endpoint.interface != "..");
    // The address: IPv6 in brackets, IPv4 without, as inet_pton reads it.
    check(parts.address.find('\0') == std::string::npos);
    if (parts.bracketed) {
        in6_addr expected{};
        check(::inet_pton(AF_INET6, parts.address.c_str(), &expected) == 1);
        check(endpoint.address.isIPv6() &&
              std::memcmp(&expected, &endpoint.address.v6().sin6_addr, sizeof expected) == 0);
        const in6_addr &a = endpoint.address.v6().sin6_addr;
        const bool linkLocal = IN6_IS_ADDR_LINKLOCAL(&a) || IN6_IS_ADDR_MC_LINKLOCAL(&a) ||
                               IN6_IS_ADDR_MC_NODELOCAL(&a);
        check(!linkLocal || parts.hasInterface);
        check(!parts.hasInterface || IN6_IS_ADDR_MULTICAST(&a) || IN6_IS_ADDR_LINKLOCAL(&a));
        check(endpoint.isGroup() == bool(IN6_IS_ADDR_MULTICAST(&a)));
        check(endpoint.isDualStack() == bool(IN6_IS_ADDR_UNSPECIFIED(&a)));
    } else {
        in_addr expected{};
        check(::inet_pton(AF_INET, parts.address.c_str(), &expected) == 1);
        check(endpoint.address.isIPv4() &&
              expected.s_addr == endpoint.address.v4().sin_addr.s_addr);
        const bool group = (ntohl(expected.s_addr) >> 28) == 0xE;
        check(endpoint.isGroup() == group);
        check(!parts.hasInterface || group);
        check(!endpoint.isDualStack());
    }
    check(endpoint.address.scope() == 0);

    // The endpoint names itself in a text that reads back as the same endpoint.
    const net::ParsedEndpoint again = net::parseEndpoint(endpoint.text());
    check(again.form == Form::Endpoint && sameEndpoint(again.endpoint, endpoint));
    check(again.endpoint.text() == endpoint.text());
    return 0;
}
