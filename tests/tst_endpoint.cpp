// The port field's text read as an endpoint, and the texts of socket addresses of both families:
// pure functions of their text, checked against tables, plus the peer address reader, which
// looks the system's interfaces up.

#include "Endpoint.h"
#include "SocketAddress.h"
#include "TestSupport.h"

#include <arpa/inet.h>
#include <net/if.h>

using Form = net::ParsedEndpoint::Form;
Q_DECLARE_METATYPE(Form)

namespace {

// QString::toStdString() encodes as UTF-8, so the Arabic-Indic digits in the port table reach the
// parser as multi-byte sequences, not as ASCII digits.
std::string bytes(const QString &text) {
    return text.toStdString();
}

// Builds an address straight from inet_pton, so that expected values do not depend on the parser
// under test. Text that is not IPv6 is a mistake in the table itself and ends the whole run
// through qFatal, where a failed check would end only the current row.
net::SocketAddress ipv6(const char *text, int port = 0, unsigned scope = 0) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    if (::inet_pton(AF_INET6, text, &address.sin6_addr) != 1)
        qFatal("not an IPv6 address: %s", text);
    // The sockaddr holds the port in network byte order, while the tests compare port() in host
    // order. The cast keeps the low 16 bits, so callers must pass 0 to 65535.
    address.sin6_port = htons(uint16_t(port));
    // The scope is an interface index as if_nametoindex returns it; 0 stands for no interface.
    address.sin6_scope_id = scope;
    return net::SocketAddress(address);
}

net::SocketAddress ipv4(const char *text, int port = 0) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, text, &address.sin_addr) != 1)
        qFatal("not an IPv4 address: %s", text);
    address.sin_port = htons(uint16_t(port));
    return net::SocketAddress(address);
}

} // namespace

// Qt Test runs each slot once for every row its _data slot of the same name adds, so the two names
// must change together. A slot without a _data partner runs once.
class TestEndpoint : public QObject {
    Q_OBJECT

private slots:
    void portTextsAreLeftToTheIntegerConversion_data();
    void portTextsAreLeftToTheIntegerConversion();
    void endpoints_data();
    void endpoints();
    void malformedEndpointsSayWhichPart_data();
    void malformedEndpointsSayWhichPart();
    void addressTexts_data();
    void addressTexts();
    void dualStackSendersOfIPv4AreIPv4();
    void peerAddresses_data();
    void peerAddresses();
};

void TestEndpoint::portTextsAreLeftToTheIntegerConversion_data() {
    QTest::addColumn<QString>("text");
    for (const char *text : {"7778", "0", "", "abc", "-1", "+5", " 7778", "7778 ", "$1F", "0x1e62",
                             "99999", "1.2.3", "1.5", "localhost", "١٢٣"})
        QTest::newRow(text) << QString::fromUtf8(text);
}

// The parser passes no judgement on these: even "" and "99999" come back without an error, which
// leaves the range check and its message to whoever converts the number.
void TestEndpoint::portTextsAreLeftToTheIntegerConversion() {
    QFETCH(QString, text);
    const net::ParsedEndpoint parsed = net::parseEndpoint(bytes(text));
    QCOMPARE(parsed.form, Form::PortText);
    QVERIFY(parsed.error.empty());
}

void TestEndpoint::endpoints_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("family");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("interface");
    QTest::addColumn<bool>("group");
    QTest::addColumn<bool>("dualStack");
    // How the endpoint names itself: the text, where empty.
    QTest::addColumn<QString>("canonical");

    // The text doubles as the row's name. An empty canonical form means that text() must give back
    // exactly what was typed, so only rows whose spelling changes pass one.
    const auto row = [](const char *text, int family, const char *address, int port,
                        const char *interface, bool group, bool dualStack,
                        const char *canonical = "") {
        QTest::newRow(text) << QString(text) << family << QString(address) << port
                            << QString(interface) << group << dualStack << QString(canonical);
    };
    row("127.0.0.1:7778", AF_INET, "127.0.0.1", 7778, "", false, false);
    row("0.0.0.0:0", AF_INET, "0.0.0.0", 0, "", false, false);
    row("127.0.0.1:65535", AF_INET, "127.0.0.1", 65535, "", false, false);
    // Leading zeros are accepted and the number stays decimal: "007778" is port 7778, and text()
    // writes it without the zeros.
    row("127.0.0.1:007778", AF_INET, "127.0.0.1", 7778, "", false, false, "127.0.0.1:7778");
    row("[::1]:7778", AF_INET6, "::1", 7778, "", false, false);
    row("[2001:db8::5]:7778", AF_INET6, "2001:db8::5", 7778, "", false, false);
    row("[2001:DB8:0:0:0:0:0:5]:1", AF_INET6, "2001:db8::5", 1, "", false, false,
        "[2001:db8::5]:1");
    row("[::]:7778", AF_INET6, "::", 7778, "", false, true);
    // A mapped address typed by the user keeps the IPv6 family and its own spelling; the parser
    // does not turn it into 127.0.0.1.
    row("[::ffff:127.0.0.1]:7778", AF_INET6, "::ffff:127.0.0.1", 7778, "", false, false);
    row("239.255.0.1:5000", AF_INET, "239.255.0.1", 5000, "", true, false);
    row("224.0.0.251:5353", AF_INET, "224.0.0.251", 5353, "", true, false);
    row("239.255.0.1%eth0:5000", AF_INET, "239.255.0.1", 5000, "eth0", true, false);
    // Fifteen characters is the longest interface name, as IF_NAMESIZE is 16 with the closing
    // zero. The malformed table has the same name with one letter more.
    row("239.255.0.1%abcdefghijklmno:5000", AF_INET, "239.255.0.1", 5000, "abcdefghijklmno", true,
        false);
    row("[ff15::1%eth0]:5000", AF_INET6, "ff15::1", 5000, "eth0", true, false);
    // An ff15 group may leave its interface out, unlike the ff02 and ff01 groups in the malformed
    // table.
    row("[ff15::1]:5000", AF_INET6, "ff15::1", 5000, "", true, false);
    row("[ff02::fb%eth0]:5353", AF_INET6, "ff02::fb", 5353, "eth0", true, false);
    row("[fe80::1%eth0]:5000", AF_INET6, "fe80::1", 5000, "eth0", false, false);
    // An interface given as a number is kept as the text "3", just like a name.
    row("[fe80::1%3]:5000", AF_INET6, "fe80::1", 5000, "3", false, false);
}

void TestEndpoint::endpoints() {
    QFETCH(QString, text);
    QFETCH(int, family);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, interface);
    QFETCH(bool, group);
    QFETCH(bool, dualStack);
    QFETCH(QString, canonical);

    const net::ParsedEndpoint parsed = net::parseEndpoint(bytes(text));
    // The error is compared before the form, so that a row that fails to parse prints the parser's
    // own reason.
    QCOMPARE(QString::fromStdString(parsed.error), QString());
    QCOMPARE(parsed.form, Form::Endpoint);
    const net::Endpoint &endpoint = parsed.endpoint;
    QCOMPARE(endpoint.address.family(), family);
    QCOMPARE(QString::fromStdString(net::addressText(endpoint.address)), address);
    QCOMPARE(endpoint.address.port(), port);
    // The interface stays a name beside the address and is not resolved to an index here, so these
    // rows pass on a machine without eth0.
    QCOMPARE(endpoint.address.scope(), 0u);
    QCOMPARE(QString::fromStdString(endpoint.interface), interface);
    QCOMPARE(endpoint.isGroup(), group);
    QCOMPARE(endpoint.isDualStack(), dualStack);
    QCOMPARE(QString::fromStdString(endpoint.text()), canonical.isEmpty() ? text : canonical);

    // What text() writes must parse back to the same address and interface, also where it differs
    // from the text typed.
    const net::ParsedEndpoint again = net::parseEndpoint(endpoint.text());
    QCOMPARE(again.form, Form::Endpoint);
    QVERIFY(again.endpoint.address == endpoint.address);
    QCOMPARE(again.endpoint.interface, endpoint.interface);
}

void TestEndpoint::malformedEndpointsSayWhichPart_data() {
    // QByteArray rather than QString or a C string, because one row carries a zero byte that has
    // to survive up to the parser.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");

    const auto row = [](const QByteArray &text, const char *reason) {
        QTest::newRow(text.constData()) << text << QString(reason);
    };
    row("[::1:7778", "missing ]");
    row("[", "missing ]");
    row("[::1]", "missing port after ]");
    row("[::1]7778", "expected : after ]");
    row("[::1]:", "missing port after :");
    row("127.0.0.1:", "missing port after :");
    row("127.0.0.1", "missing port, as in 127.0.0.1:7778");
    row("239.255.0.1%eth0", "missing port");
    row("127.0.0.1:65536", "port '65536' is not a number from 0 to 65535");
    // Twenty digits exceed even a 64-bit integer, so a conversion that wrapped around or stopped
    // early would show up here.
    row("127.0.0.1:99999999999999999999",
        "port '99999999999999999999' is not a number from 0 to 65535");
    // Signs, blanks and hexadecimal are refused after the colon, although the same spellings
    // standing alone are left as port texts.
    row("127.0.0.1:-1", "port '-1' is not a number from 0 to 65535");
    row("127.0.0.1:+1", "port '+1' is not a number from 0 to 65535");
    row("127.0.0.1: 7778", "port ' 7778' is not a number from 0 to 65535");
    row("127.0.0.1:7778 ", "port '7778 ' is not a number from 0 to 65535");
    row("127.0.0.1:0x10", "port '0x10' is not a number from 0 to 65535");
    // The first ] closes the address, so the second one belongs to the port and is reported as
    // such.
    row("[::1]:]", "port ']' is not a number from 0 to 65535");
    // Without brackets the text is ambiguous: "::1:7778" is a complete IPv6 address by itself.
    row("::1:7778", "an IPv6 address goes in brackets, as in [::1]:7778");
    row("::1]:7778", "missing [");
    row("a[::1]:7778", "[ only at the start, as in [::1]:7778");
    row("localhost:7778", "'localhost' is not an IPv4 address");
    row("127.1:7778", "'127.1' is not an IPv4 address");
    row(" 127.0.0.1:7778", "' 127.0.0.1' is not an IPv4 address");
    row("256.0.0.1:7778", "'256.0.0.1' is not an IPv4 address");
    row("[127.0.0.1]:7778", "'127.0.0.1' is not an IPv6 address");
    row("[::1::2]:7778", "'::1::2' is not an IPv6 address");
    row("[]:7778", "no address between [ and ]");
    row(":7778", "no address before :");
    row("%eth0:5000", "no address before :");
    // The length is spelled out because the literal would otherwise end at its zero byte: 9
    // characters of address, the zero and 5 of ":7778" make 15.
    row(QByteArray("127.0.0.1\0:7778", 15), "the address holds a zero byte");
    row("239.255.0.1%:5000", "no interface name after %");
    row("[ff15::1%]:5000", "no interface name after %");
    row("239.255.0.1%abcdefghijklmnop:5000",
        "interface name 'abcdefghijklmnop' is longer than 15 characters");
    row("239.255.0.1%a/b:5000", "'a/b' is not an interface name");
    row("[ff15::1%a b]:5000", "'a b' is not an interface name");
    // The name starts after the first %, so a second one becomes part of the name and makes it
    // invalid.
    row("[ff15::1%eth0%1]:5000", "'eth0%1' is not an interface name");
    row("[ff15::1%..]:5000", "'..' is not an interface name");
    row("[ff15::1%.]:5000", "'.' is not an interface name");
    row("127.0.0.1%eth0:7778", "an interface is named only for a group");
    row("[::1%lo]:7778", "an interface is named only for a group or a link-local address");
    // Link-local addresses exist on every link, so without an interface the address does not say
    // which one is meant. The example in the message repeats the address typed.
    row("[fe80::1]:5000", "a link-local address needs its interface, as in [fe80::1%eth0]:5000");
    row("[ff02::1]:5000", "a link-local group needs its interface, as in [ff02::1%eth0]:5000");
    row("[ff01::1]:5000", "a link-local group needs its interface, as in [ff01::1%eth0]:5000");
}

void TestEndpoint::malformedEndpointsSayWhichPart() {
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    // Built with an explicit size, since a std::string made from the pointer alone would stop at
    // the zero byte.
    const std::string whole(text.constData(), size_t(text.size()));
    const net::ParsedEndpoint parsed = net::parseEndpoint(whole);
    QCOMPARE(parsed.form, Form::Invalid);
    // Compared as bytes, so the quoted text must be complete in the message, zero byte included.
    QCOMPARE(QByteArray::fromStdString(parsed.error),
             '\'' + text + "' is not a valid endpoint: " + reason.toUtf8());
    // A refused text leaves no half-read address behind: the endpoint's address still has no
    // family.
    QCOMPARE(parsed.endpoint.address.family(), AF_UNSPEC);
}

void TestEndpoint::addressTexts_data() {
    QTest::addColumn<net::SocketAddress>("address");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("withPort");

    const unsigned lo = ::if_nametoindex("lo");
    QVERIFY(lo != 0);
    // Finds the lowest index that no interface has, starting at 1 because 0 is never one. With
    // interfaces 1, 2 and 3 the loop ends at 4.
    unsigned unused = 1;
    char name[IF_NAMESIZE];
    while (::if_indextoname(unused, name))
        ++unused;
    const QString number = QString::number(unused);

    QTest::newRow("IPv4") << ipv4("127.0.0.1", 40001) << "127.0.0.1"
                          << "127.0.0.1:40001";
    QTest::newRow("IPv6 loopback") << ipv6("::1", 1) << "::1"
                                   << "[::1]:1";
    QTest::newRow("IPv6 zeros shortened")
        << ipv6("2001:0db8:0000:0000:0000:0000:0000:0001", 40001) << "2001:db8::1"
        << "[2001:db8::1]:40001";
    QTest::newRow("IPv6 one zero kept") << ipv6("2001:db8:0:1:1:1:1:1") << "2001:db8:0:1:1:1:1:1"
                                        << "[2001:db8:0:1:1:1:1:1]:0";
    // The zero runs are two groups and three groups long; :: replaces the longer, later one and
    // the shorter is written out.
    QTest::newRow("IPv6 longest run shortened") << ipv6("2001:0:0:1:0:0:0:1") << "2001:0:0:1::1"
                                                << "[2001:0:0:1::1]:0";
    QTest::newRow("IPv6 first of equal runs shortened")
        << ipv6("2001:db8:0:0:1:0:0:1") << "2001:db8::1:0:0:1"
        << "[2001:db8::1:0:0:1]:0";
    QTest::newRow("IPv6 lower case") << ipv6("2001:DB8::AB") << "2001:db8::ab"
                                     << "[2001:db8::ab]:0";
    QTest::newRow("link-local with its interface") << ipv6("fe80::1", 5000, lo) << "fe80::1%lo"
                                                   << "[fe80::1%lo]:5000";
    // With no name to be found for the index, the text falls back to the number after the %.
    QTest::newRow("link-local of an interface gone")
        << ipv6("fe80::1", 5000, unused) << "fe80::1%" + number << "[fe80::1%" + number + "]:5000";
    QTest::newRow("no family") << net::SocketAddress() << ""
                               << ":0";
}

void TestEndpoint::addressTexts() {
    QFETCH(net::SocketAddress, address);
    QFETCH(QString, text);
    QFETCH(QString, withPort);
    QCOMPARE(QString::fromStdString(net::addressText(address)), text);
    QCOMPARE(QString::fromStdString(net::endpointText(address)), withPort);
}

void TestEndpoint::dualStackSendersOfIPv4AreIPv4() {
    net::SocketAddress mapped = ipv6("::ffff:127.0.0.1", 40001);
    // Changes the address in place; the comparison below also requires the port to survive the
    // change of family.
    mapped.unmapIPv4();
    QCOMPARE(mapped.family(), AF_INET);
    QVERIFY(mapped == ipv4("127.0.0.1", 40001));
    QCOMPARE(QString::fromStdString(net::endpointText(mapped)), QString("127.0.0.1:40001"));

    // Only the mapped form: an IPv6 address that merely ends in an IPv4 one stays IPv6.
    for (const char *text : {"::127.0.0.1", "64:ff9b::127.0.0.1", "::1"}) {
        net::SocketAddress address = ipv6(text, 40001);
        address.unmapIPv4();
        // Compared with a freshly built address, so family, bytes and port must all be as before.
        // The text is passed along to name the failing address, as this loop has no rows.
        QVERIFY2(address == ipv6(text, 40001), text);
    }
}

void TestEndpoint::peerAddresses_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // The address read, as addressText writes it.
    QTest::addColumn<QString>("address");

    const QString lo = QString::number(::if_nametoindex("lo"));
    QTest::newRow("IPv4") << "127.0.0.1" << true << "127.0.0.1";
    // inet_aton lets the last part fill all the remaining bytes, so the 1 in "127.1" spreads over
    // three of them as 0.0.1.
    QTest::newRow("IPv4 as inet_aton reads it") << "127.1" << true << "127.0.0.1";
    QTest::newRow("IPv4 in hexadecimal") << "0x7f.1" << true << "127.0.0.1";
    QTest::newRow("IPv6") << "::1" << true << "::1";
    QTest::newRow("IPv6 long") << "2001:0db8:0:0:0:0:0:5" << true << "2001:db8::5";
    QTest::newRow("IPv6 with an IPv4 tail") << "::ffff:127.0.0.1" << true << "::ffff:127.0.0.1";
    QTest::newRow("link-local on lo") << "fe80::1%lo" << true << "fe80::1%lo";
    // The name and the number of an interface lead to the same address, and the text shows the
    // name for both.
    QTest::newRow("link-local on lo's number") << "fe80::1%" + lo << true << "fe80::1%lo";
    // Accepted without an interface, unlike in parseEndpoint, which demands one for fe80
    // addresses.
    QTest::newRow("link-local without its interface") << "fe80::1" << true << "fe80::1";
    // The interface is really looked up here, so a well-formed name that no interface has makes
    // the text invalid.
    QTest::newRow("interface that does not exist") << "fe80::1%nosuch0" << false << "";
    QTest::newRow("empty interface") << "fe80::1%" << false << "";
    QTest::newRow("IPv4 with an interface") << "127.0.0.1%lo" << false << "";
    QTest::newRow("brackets") << "[::1]" << false << "";
    QTest::newRow("with a port") << "[::1]:7778" << false << "";
    QTest::newRow("blank after") << "::1 " << false << "";
    QTest::newRow("blank before") << " ::1" << false << "";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("name") << "localhost" << false << "";
    QTest::newRow("two gaps") << "1::2::3" << false << "";
}

void TestEndpoint::peerAddresses() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, address);
    // Starts from an address and port that no row contains, so that both outcomes show: success
    // must overwrite them, failure must leave them alone.
    net::SocketAddress parsed = ipv4("192.0.2.9", 9);
    QCOMPARE(net::parseAddress(bytes(text), parsed), valid);
    if (valid) {
        QCOMPARE(QString::fromStdString(net::addressText(parsed)), address);
        // The port 9 set above has to be gone: a peer address read anew carries port 0 until the
        // caller sets one.
        QCOMPARE(parsed.port(), 0);
    } else {
        QVERIFY(parsed == ipv4("192.0.2.9", 9));
    }
}

UDPEEK_TEST_MAIN(TestEndpoint)
#include "tst_endpoint.moc"
