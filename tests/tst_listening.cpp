// Listening on endpoints with real sockets: one IPv4 or IPv6 address over loopback, [::] for both
// families, and the errors with the system's reason. Run with --namespace, the program starts
// itself again inside a network namespace of its own (unshare --map-root-user --net, which an
// ordinary user may do as well as root) with lo, a route for IPv4 groups on it and a veth pair
// v0-v1, and checks the multicast groups and link-local addresses there. Datagrams go only to
// loopback, or inside that namespace.

#include "Endpoint.h"
#include "Listening.h"
#include "OwnNamespace.h"
#include "Sockets.h"
#include "TestSupport.h"
#include "UdpSocket.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The tests open a socket through net::openListening, exchange datagrams with plain peer sockets,
// and compare payloads, senders, descriptors and group memberships with what they expect. The
// helpers end the process through qFatal when their own set-up fails, so the test bodies don't
// check them. Ports are mostly left to the system: a test opens the listening socket first, reads
// its port, and only then builds the address the peers send to. What the kernel holds is read back
// from /proc rather than taken from the socket's own account. One run executes one of the two test
// classes, chosen in main.
Q_DECLARE_METATYPE(net::SocketAddress)

namespace {

bool isLoopback(const net::SocketAddress &address) {
    if (address.isIPv4())
        return (ntohl(address.v4().sin_addr.s_addr) >> 24) == 127;
    return address.isIPv6() && IN6_IS_ADDR_LOOPBACK(&address.v6().sin6_addr);
}

// Sends, but only to loopback or inside the namespace this test made.
int sendChecked(const net::UdpSocket &from, std::string_view payload,
                const net::SocketAddress &to) {
    // The process ends here before anything is sent. The tests call net::sendto directly only to
    // answer a sender whose datagram they have just received.
    if (!inOwnNamespace() && !isLoopback(to))
        qFatal("not sending to %s: neither loopback nor this test's own namespace",
               net::endpointText(to).c_str());
    return net::sendto(from.fd(), payload, to);
}

net::Endpoint endpointOf(const QString &text) {
    const net::ParsedEndpoint parsed = net::parseEndpoint(text.toStdString());
    if (parsed.form != net::ParsedEndpoint::Form::Endpoint)
        qFatal("not an endpoint: %s", qPrintable(text));
    return parsed.endpoint;
}

net::SocketAddress addressOf(const char *text, int port = 0) {
    net::SocketAddress address;
    if (!net::parseAddress(text, address))
        qFatal("not an address: %s", text);
    // The text carries no port, so it is set after parsing. Port 0 makes a later bind take a free
    // one; a destination needs the listening socket's real port.
    address.setPort(port);
    return address;
}

// A socket bound to the address given, port of the system's choice.
net::UdpSocket boundTo(const char *text) {
    const net::SocketAddress address = addressOf(text);
    net::UdpSocket socket(address.family());
    if (!socket.valid() || socket.bind(address) != 0)
        qFatal("cannot bind to %s: %s", text, std::strerror(errno));
    return socket;
}

// Waits for the next datagram on the socket and takes it.
bool receive(const net::UdpSocket &socket, std::string &payload, net::SocketAddress &from,
             int timeoutMs = 20000) {
    pollfd waiting{socket.fd(), POLLIN, 0};
    // A timeout gives 0 and an error -1; both return false and leave payload and from as they
    // were.
    if (::poll(&waiting, 1, timeoutMs) != 1)
        return false;
    // Room for one datagram, so that later ones stay queued for the next call. The payload is
    // copied into a string because the batch ends with this function.
    net::DatagramBatch batch(1);
    if (net::recvbatch(socket.fd(), batch, false) != 1)
        return false;
    payload = std::string(batch.payload(0));
    from = batch.sender(0);
    return true;
}

// This doesn't wait, so it means something only once a datagram sent later has arrived: whatever
// was sent before it would be queued by then. A datagram found here is taken off the queue, and a
// failed receive also gives false.
bool nothingQueued(const net::UdpSocket &socket) {
    net::DatagramBatch batch(1);
    return net::recvbatch(socket.fd(), batch, false) == 0;
}

// Only the difference between two counts matters. A test opens its own helper sockets before the
// first count, so that a socket left open by the call under test is what would change the second.
int openDescriptors() {
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files).size();
}

// The interfaces on which some socket of this namespace is a member of the group, as the kernel
// lists them in /proc/net/igmp and /proc/net/igmp6.
QStringList membersOf(const net::SocketAddress &group) {
    QStringList interfaces;
    if (group.isIPv4()) {
        QFile file(QStringLiteral("/proc/net/igmp"));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read /proc/net/igmp");
        // The group as the kernel prints the address's four bytes, read as a host integer.
        const QByteArray wanted =
            QByteArray::number(group.v4().sin_addr.s_addr, 16).rightJustified(8, '0').toUpper();
        // The file lists an interface on a line of its own, followed by its groups on lines
        // indented with tabs, so the last name read belongs to the group lines after it.
        QByteArray device;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.isEmpty() || line.startsWith("Idx"))
                continue;
            // Trimming removes the leading tabs; the group is then the text before the first space
            // of the first field.
            if (line.startsWith('\t'))
                if (line.trimmed().split('\t').value(0).split(' ').value(0) == wanted)
                    interfaces.append(QString::fromLatin1(device));
            // The name is the second tab-separated field, padded with spaces: "lo        :" is cut
            // to "lo".
            if (!line.startsWith('\t'))
                device = line.split('\t').value(1).split(' ').value(0);
        }
    } else {
        QFile file(QStringLiteral("/proc/net/igmp6"));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read /proc/net/igmp6");
        // Unlike the IPv4 list, this one prints the sixteen bytes in network order and lower case,
        // so ff15::1 becomes "ff15", twenty-four zeros and "0001". The scope is not compared; the
        // interface found is the result.
        const QByteArray wanted =
            QByteArray(reinterpret_cast<const char *>(group.v6().sin6_addr.s6_addr), 16).toHex();
        for (const QByteArray &line : file.readAll().split('\n')) {
            // The columns are padded with spaces, which simplified() reduces to one each: the
            // interface is then field 1 and the group field 2. The size check passes over the
            // empty text after the last newline.
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 2 && fields[2] == wanted)
                interfaces.append(QString::fromLatin1(fields[1]));
        }
    }
    return interfaces;
}

QString failureText(const net::ListenFailure &failure) {
    return QString::fromStdString(failure.text());
}

// The descriptor of the socket passed in to openListening, which a failure must leave as it was.
struct Untouched {
    // The members are initialised in the order declared, and both fd and boundAddress read the
    // socket, so it must stay first.
    net::UdpSocket socket = boundTo("127.0.0.1");
    int fd = socket.fd();
    // The number alone would not do: if the socket were closed, the kernel could give the same
    // number to a new one. That one would have another local address.
    bool holds() const { return socket.fd() == fd && socket.localAddress() == boundAddress; }
    net::SocketAddress boundAddress = socket.localAddress();
};

// QFile buffers what is written, so a value the kernel refuses shows up only when flush() passes
// it on. Without the flush here the refusal would go unnoticed.
bool writeSetting(const QString &path, const QByteArray &value) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(value) == value.size() && file.flush();
}

QByteArray readSetting(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// Puts a setting of this namespace back when the test ends, passed or not.
class SettingRestorer {
public:
    // The old value is read here, so the object must exist before the test writes the setting.
    explicit SettingRestorer(QString path)
        : m_path(std::move(path))
        , m_old(readSetting(m_path)) {}
    ~SettingRestorer() { writeSetting(m_path, m_old); }
    SettingRestorer(const SettingRestorer &) = delete;
    SettingRestorer &operator=(const SettingRestorer &) = delete;

private:
    // m_path must stay declared before m_old: the old value is read through m_path, as the
    // constructor's parameter has been moved from by then.
    QString m_path;
    QByteArray m_old;
};

} // namespace

// Over loopback, in any network namespace.
class TestListening : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs a slot once for each row that the slot of the same name ending in _data adds.
    void listensOnTheAddressGiven_data();
    void listensOnTheAddressGiven();
    void otherAddressesOnThePortAreNotHeard();
    void oneBatchHoldsSendersOfBothFamilies();
    void failuresSayWhatWasWrongAndLeaveNothingOpen_data();
    void failuresSayWhatWasWrongAndLeaveNothingOpen();
};

void TestListening::listensOnTheAddressGiven_data() {
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QByteArray>("sender");
    QTest::addColumn<QByteArray>("destination");
    // The family expected of the sender as it is reported, which need not be that of the listening
    // socket.
    QTest::addColumn<int>("family");

    QTest::newRow("IPv4 address") << "127.0.0.1:0" << QByteArray("127.0.0.1")
                                  << QByteArray("127.0.0.1") << AF_INET;
    QTest::newRow("every IPv4 address")
        << "0.0.0.0:0" << QByteArray("127.0.0.1") << QByteArray("127.0.0.1") << AF_INET;
    QTest::newRow("IPv6 address") << "[::1]:0" << QByteArray("::1") << QByteArray("::1")
                                  << AF_INET6;
    QTest::newRow("dual stack, IPv6 sender")
        << "[::]:0" << QByteArray("::1") << QByteArray("::1") << AF_INET6;
    // The kernel shows an IPv4 sender to an IPv6 socket as ::ffff:127.0.0.1. The row expects
    // AF_INET, so the sender must be reported as the plain IPv4 address.
    QTest::newRow("dual stack, IPv4 sender")
        << "[::]:0" << QByteArray("127.0.0.1") << QByteArray("127.0.0.1") << AF_INET;
}

void TestListening::listensOnTheAddressGiven() {
    QFETCH(QString, endpoint);
    QFETCH(QByteArray, sender);
    QFETCH(QByteArray, destination);
    QFETCH(int, family);

    net::UdpSocket listening;
    net::ListenFailure failure;
    QVERIFY2(net::openListening(endpointOf(endpoint), listening, failure) == 0,
             qPrintable(failureText(failure)));
    // The endpoints ask for port 0, so the port exists only once the socket is bound, and the
    // destination can't be built earlier.
    const int port = listening.localPort();
    QVERIFY(port > 0);

    // The peer is bound to a definite address, so that its localAddress() can be compared with the
    // sender reported. An unbound one would give the wildcard address instead.
    net::UdpSocket peer = boundTo(sender.constData());
    QCOMPARE(sendChecked(peer, "hello", addressOf(destination.constData(), port)), 5);
    std::string payload;
    net::SocketAddress from;
    QVERIFY(receive(listening, payload, from));
    QCOMPARE(payload, std::string("hello"));
    QCOMPARE(from.family(), family);
    QVERIFY(from == peer.localAddress());
    QCOMPARE(QString::fromStdString(net::addressText(from)), QString(sender));

    // The answer goes from the listening socket to the sender as it was reported.
    QCOMPARE(net::sendto(listening.fd(), "answer", from), 6);
    net::SocketAddress answeredFrom;
    QVERIFY(receive(peer, payload, answeredFrom));
    QCOMPARE(payload, std::string("answer"));
    QCOMPARE(answeredFrom.port(), port);
}

void TestListening::otherAddressesOnThePortAreNotHeard() {
    net::UdpSocket listening;
    net::ListenFailure failure;
    QVERIFY(net::openListening(endpointOf("127.0.0.1:0"), listening, failure) == 0);
    const int port = listening.localPort();
    net::UdpSocket peer = boundTo("127.0.0.1");
    QCOMPARE(sendChecked(peer, "to another address", addressOf("127.0.0.2", port)), 18);
    QCOMPARE(sendChecked(peer, "to this one", addressOf("127.0.0.1", port)), 11);
    std::string payload;
    net::SocketAddress from;
    QVERIFY(receive(listening, payload, from));
    QCOMPARE(payload, std::string("to this one"));
    QVERIFY(nothingQueued(listening));
}

void TestListening::oneBatchHoldsSendersOfBothFamilies() {
    net::UdpSocket listening;
    net::ListenFailure failure;
    QVERIFY(net::openListening(endpointOf("[::]:0"), listening, failure) == 0);
    const int port = listening.localPort();
    net::UdpSocket four = boundTo("127.0.0.1");
    net::UdpSocket six = boundTo("::1");
    QCOMPARE(sendChecked(four, "4a", addressOf("127.0.0.1", port)), 2);
    QCOMPARE(sendChecked(six, "6", addressOf("::1", port)), 1);
    QCOMPARE(sendChecked(four, "4b", addressOf("127.0.0.1", port)), 2);

    std::vector<std::string> payloads;
    std::vector<net::SocketAddress> senders;
    // A sockaddr_in has room for an IPv4 sender only, so entry 1, which comes from ::1, is
    // collected but not examined below.
    std::vector<sockaddr_in> sources;
    net::DatagramBatch batch(8);
    // The macro evaluates the lambda again and again until it returns true, so the results are
    // gathered in vectors outside it. The three datagrams may come in one batch or over several
    // calls.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            if (net::recvbatch(listening.fd(), batch, false) > 0) {
                for (int i = 0; i < batch.count(); ++i) {
                    payloads.emplace_back(batch.payload(i));
                    senders.push_back(batch.sender(i));
                    sources.push_back(batch.source(i));
                }
            }
            return payloads.size() >= 3;
        }(),
        20000);
    // One socket receives for both families, so the datagrams come out in the order sent, with the
    // IPv6 one between the two from IPv4.
    QCOMPARE(payloads, (std::vector<std::string>{"4a", "6", "4b"}));
    QVERIFY(senders[0] == four.localAddress());
    QVERIFY(senders[1] == six.localAddress());
    QVERIFY(senders[2] == four.localAddress());
    // What the program reads of an IPv4 sender today.
    for (const size_t i : {size_t(0), size_t(2)}) {
        QCOMPARE(int(sources[i].sin_family), AF_INET);
        QCOMPARE(net::inet_ntoa(sources[i].sin_addr), std::string("127.0.0.1"));
        QCOMPARE(net::ntohs(sources[i].sin_port), four.localPort());
    }
}

void TestListening::failuresSayWhatWasWrongAndLeaveNothingOpen_data() {
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("what");

    // Binding to an address is no traffic, whatever network it is of.
    QTest::newRow("IPv4 address not local") << "192.0.2.1:0" << EADDRNOTAVAIL << "";
    QTest::newRow("IPv6 address not local") << "[2001:db8::5]:0" << EADDRNOTAVAIL << "";
    QTest::newRow("link-local address not on the interface")
        << "[fe80::1%lo]:0" << EADDRNOTAVAIL << "";
    QTest::newRow("port taken") << "127.0.0.1:%1" << EADDRINUSE << "";
    QTest::newRow("port taken on IPv4, asked on both") << "[::]:%1" << EADDRINUSE << "";
    // No group is joined, nor anything sent, when the interface is not there.
    QTest::newRow("IPv4 group, no such interface")
        << "239.255.0.1%nosuch0:5000" << ENODEV << "no interface is named 'nosuch0'";
    QTest::newRow("IPv6 group, no such interface")
        << "[ff15::1%nosuch0]:5000" << ENODEV << "no interface is named 'nosuch0'";
    QTest::newRow("link-local, no such interface")
        << "[fe80::1%nosuch0]:5000" << ENODEV << "no interface is named 'nosuch0'";
}

void TestListening::failuresSayWhatWasWrongAndLeaveNothingOpen() {
    QFETCH(QString, endpoint);
    QFETCH(int, error);
    QFETCH(QString, what);

    // The holder lives until the end of the test, so the port stays taken throughout.
    const net::UdpSocket holder = boundTo("127.0.0.1");
    // With port 40000, "[::]:%1" becomes "[::]:40000"; endpoints without the marker stay as they
    // are. QString::arg would print a warning for those.
    endpoint.replace(QStringLiteral("%1"), QString::number(holder.localPort()));
    Untouched given;
    // Taken after holder and given are open, so that neither counts as a difference later.
    const int descriptors = openDescriptors();
    net::ListenFailure failure;
    QCOMPARE(net::openListening(endpointOf(endpoint), given.socket, failure), -1);
    QCOMPARE(failure.error, error);
    QCOMPARE(QString::fromStdString(failure.what), what);
    const QString reason = QString::fromLocal8Bit(std::strerror(error));
    // Without an explanation of its own the text is the system's reason alone; with one it reads
    // like "no interface is named 'nosuch0': No such device".
    QCOMPARE(failureText(failure), what.isEmpty() ? reason : what + ": " + reason);
    QVERIFY(given.holds());
    QCOMPARE(openDescriptors(), descriptors);
}

// Inside a network namespace this test made, where it may join groups and send to them.
class TestListeningInNamespace : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void ipv4Groups_data();
    void ipv4Groups();
    void ipv6Groups_data();
    void ipv6Groups();
    void linkLocalAddresses();
    void linkLocalAddressOfAnotherInterface();
    void dualStackWhateverTheSystemsDefault();
    void groupsThatCannotBeJoined_data();
    void groupsThatCannotBeJoined();
    void groupsAreLeftOnClose_data();
    void groupsAreLeftOnClose();
};

void TestListeningInNamespace::initTestCase() {
    // A skip in initTestCase skips the whole class, and a failed check there keeps the other tests
    // from running, so they can rely on the links being there.
    if (!inOwnNamespace())
        QSKIP(qPrintable(noOwnNamespace()));
    // A namespace just made has lo alone, and down.
    QVERIFY(setUpOwnLinks());
}

void TestListeningInNamespace::ipv4Groups_data() {
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("interface");
    // Whether datagrams reach it here: IPv4 groups go over lo, whose route is theirs.
    QTest::addColumn<bool>("traffic");

    QTest::newRow("system's choice") << "239.255.0.1:0"
                                     << "lo" << true;
    QTest::newRow("on lo") << "239.255.0.1%lo:0"
                           << "lo" << true;
    QTest::newRow("on v0") << "239.255.0.1%v0:0"
                           << "v0" << false;
}

void TestListeningInNamespace::ipv4Groups() {
    QFETCH(QString, endpoint);
    QFETCH(QString, interface);
    QFETCH(bool, traffic);

    const net::Endpoint group = endpointOf(endpoint);
    net::UdpSocket listening;
    net::ListenFailure failure;
    QVERIFY2(net::openListening(group, listening, failure) == 0, qPrintable(failureText(failure)));
    // The comparison is with a list of one, so a second membership on another interface would fail
    // as well.
    QCOMPARE(membersOf(group.address), QStringList{interface});
    const int port = listening.localPort();
    if (traffic) {
        // Another socket on the port takes what is sent to another group, which is no concern
        // of the one listening on this group.
        const net::SocketAddress other = addressOf("239.255.0.2", port);
        // The listening socket already holds the port, so sharing has to be set before the bind or
        // the bind would be refused.
        net::UdpSocket others(AF_INET);
        QCOMPARE(others.setShareAddress(), 0);
        QCOMPARE(others.bind(addressOf("0.0.0.0", port)), 0);
        QCOMPARE(others.joinGroup(other, 0), 0);

        net::UdpSocket sender(AF_INET);
        net::SocketAddress to = group.address;
        to.setPort(port);
        QCOMPARE(sendChecked(sender, "to another group", other), 16);
        QCOMPARE(sendChecked(sender, "to the group", to), 12);
        std::string payload;
        net::SocketAddress from;
        QVERIFY(receive(others, payload, from));
        QCOMPARE(payload, std::string("to another group"));
        QVERIFY(receive(listening, payload, from));
        QCOMPARE(payload, std::string("to the group"));
        QCOMPARE(from.family(), AF_INET);
        QVERIFY(nothingQueued(listening));
    }
    listening.close();
    QCOMPARE(membersOf(group.address), QStringList());
}

void TestListeningInNamespace::ipv6Groups_data() {
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("other");
    // Where it is joined; empty for wherever the system chose, v0 or v1.
    QTest::addColumn<QString>("interface");

    QTest::newRow("on v0") << "[ff15::1%v0]:0"
                           << "ff15::2"
                           << "v0";
    QTest::newRow("on v1") << "[ff15::1%v1]:0"
                           << "ff15::2"
                           << "v1";
    QTest::newRow("system's choice") << "[ff15::1]:0"
                                     << "ff15::2"
                                     << "";
    QTest::newRow("link-local scope") << "[ff02::114%v0]:0"
                                      << "ff02::115"
                                      << "v0";
}

void TestListeningInNamespace::ipv6Groups() {
    QFETCH(QString, endpoint);
    QFETCH(QString, other);
    QFETCH(QString, interface);

    const net::Endpoint group = endpointOf(endpoint);
    net::UdpSocket listening;
    net::ListenFailure failure;
    QVERIFY2(net::openListening(group, listening, failure) == 0, qPrintable(failureText(failure)));
    const QStringList joined = membersOf(group.address);
    QCOMPARE(joined.size(), 1);
    if (interface.isEmpty())
        QVERIFY2(joined[0] == "v0" || joined[0] == "v1", qPrintable(joined[0]));
    else
        QCOMPARE(joined[0], interface);
    // Interface indexes serve as scopes below; the receiving and the sending end of the pair need
    // different ones.
    const unsigned joinedIndex = ::if_nametoindex(joined[0].toLatin1().constData());
    // The datagrams come in over the veth pair, sent out of the other end.
    const unsigned sendingIndex = ::if_nametoindex(joined[0] == "v0" ? "v1" : "v0");
    const int port = listening.localPort();

    net::SocketAddress otherGroup = addressOf(other.toLatin1().constData(), port);
    // A group of link-local scope such as ff02::115 means nothing without its interface, so the
    // scope is set before joining.
    otherGroup.v6().sin6_scope_id = joinedIndex;
    net::UdpSocket others(AF_INET6);
    QCOMPARE(others.setShareAddress(), 0);
    QCOMPARE(others.bind(addressOf("::", port)), 0);
    QCOMPARE(others.joinGroup(otherGroup, joinedIndex), 0);

    net::UdpSocket sender(AF_INET6);
    const int off = 0;
    // With loopback on, the kernel would also give this host a copy on the sending interface.
    // Turned off, what arrives has crossed the pair.
    QCOMPARE(::setsockopt(sender.fd(), IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &off, sizeof off), 0);
    QCOMPARE(::setsockopt(sender.fd(), IPPROTO_IPV6, IPV6_MULTICAST_IF, &sendingIndex,
                          sizeof sendingIndex),
             0);
    net::SocketAddress to = group.address;
    to.setPort(port);
    // The scope in a destination names the interface it leaves by, not the one it is joined on:
    // for a group joined on v0 it is v1. otherGroup can change over only now, as its join above
    // needed the receiving side.
    to.v6().sin6_scope_id = sendingIndex;
    otherGroup.v6().sin6_scope_id = sendingIndex;
    QCOMPARE(sendChecked(sender, "to another group", otherGroup), 16);
    QCOMPARE(sendChecked(sender, "to the group", to), 12);
    std::string payload;
    net::SocketAddress from;
    QVERIFY(receive(others, payload, from));
    QCOMPARE(payload, std::string("to another group"));
    QVERIFY(receive(listening, payload, from));
    QCOMPARE(payload, std::string("to the group"));
    QCOMPARE(from.family(), AF_INET6);
    QCOMPARE(from.scope(), joinedIndex);
    // v0 has fe80::1 and v1 has fe80::2. A group joined on v0 therefore hears "fe80::2%v0": the
    // address of the far end with the scope of the near one.
    QCOMPARE(QString::fromStdString(net::addressText(from)),
             (joined[0] == "v0" ? "fe80::2%" : "fe80::1%") + joined[0]);
    QVERIFY(nothingQueued(listening));

    listening.close();
    QCOMPARE(membersOf(group.address), QStringList());
}

void TestListeningInNamespace::linkLocalAddresses() {
    net::UdpSocket listening;
    net::ListenFailure failure;
    QVERIFY2(net::openListening(endpointOf("[fe80::1%v0]:0"), listening, failure) == 0,
             qPrintable(failureText(failure)));
    const int port = listening.localPort();
    QCOMPARE(QString::fromStdString(net::endpointText(listening.localAddress())),
             QStringLiteral("[fe80::1%v0]:%1").arg(port));

    net::UdpSocket peer = boundTo("fe80::2%v1");
    QCOMPARE(sendChecked(peer, "link-local", addressOf("fe80::1%v0", port)), 10);
    std::string payload;
    net::SocketAddress from;
    QVERIFY(receive(listening, payload, from));
    QCOMPARE(payload, std::string("link-local"));
    // Both addresses belong to this namespace, so the test leaves open which interface is
    // reported. It must be one, though, and the text must carry the name for that number, since a
    // link-local sender can't be answered without it.
    QVERIFY(from.scope() != 0);
    QCOMPARE(QString::fromStdString(net::addressText(from)),
             "fe80::2%" + QString::fromStdString(net::interfaceName(from.scope())));

    // The answer to the sender as reported, scope and all, and to its address as a user types it.
    QCOMPARE(net::sendto(listening.fd(), "answer", from), 6);
    net::SocketAddress answeredFrom;
    QVERIFY(receive(peer, payload, answeredFrom));
    QCOMPARE(payload, std::string("answer"));
    net::SocketAddress typed;
    QVERIFY(net::parseAddress("fe80::2%v1", typed));
    // The typed text has a scope but no port, so the peer's port is added before sending.
    typed.setPort(peer.localPort());
    QCOMPARE(sendChecked(listening, "typed", typed), 5);
    QVERIFY(receive(peer, payload, answeredFrom));
    QCOMPARE(payload, std::string("typed"));
}

void TestListeningInNamespace::linkLocalAddressOfAnotherInterface() {
    Untouched given;
    net::ListenFailure failure;
    // fe80::1 is the address of v0, where linkLocalAddresses binds it. Asked for on v1 the same
    // digits name an address that isn't there.
    QCOMPARE(net::openListening(endpointOf("[fe80::1%v1]:0"), given.socket, failure), -1);
    QCOMPARE(failure.error, EADDRNOTAVAIL);
    QVERIFY(given.holds());
}

void TestListeningInNamespace::dualStackWhateverTheSystemsDefault() {
    const QString setting = QStringLiteral("/proc/sys/net/ipv6/bindv6only");
    // The restorer reads the setting before the next line changes it.
    SettingRestorer restorer(setting);
    // With 1, new IPv6 sockets take IPv6 only unless they say otherwise. It must be written before
    // openListening, because a socket takes the default when it is created.
    QVERIFY(writeSetting(setting, "1"));
    net::UdpSocket listening;
    net::ListenFailure failure;
    QVERIFY(net::openListening(endpointOf("[::]:0"), listening, failure) == 0);
    net::UdpSocket peer = boundTo("127.0.0.1");
    QCOMPARE(sendChecked(peer, "four", addressOf("127.0.0.1", listening.localPort())), 4);
    std::string payload;
    net::SocketAddress from;
    QVERIFY(receive(listening, payload, from));
    QCOMPARE(payload, std::string("four"));
    QVERIFY(from == peer.localAddress());
}

void TestListeningInNamespace::groupsThatCannotBeJoined_data() {
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("what");

    // The message ends in " on lo" only for the row whose endpoint names the interface.
    QTest::newRow("no route for groups") << "239.255.0.1:%1" << ENODEV << "cannot join 239.255.0.1";
    QTest::newRow("no more groups on the interface")
        << "239.255.0.1%lo:%1" << ENOBUFS << "cannot join 239.255.0.1 on lo";
}

void TestListeningInNamespace::groupsThatCannotBeJoined() {
    QFETCH(QString, endpoint);
    QFETCH(int, error);
    QFETCH(QString, what);

    // This serves both rows: where the limit isn't touched, the same value is written back.
    SettingRestorer restorer(QStringLiteral("/proc/sys/net/ipv4/igmp_max_memberships"));
    // The expected error tells which condition to create. Without the route the kernel finds no
    // interface for a group given without one; with a limit of 0 the very first join exceeds it.
    if (error == ENODEV) {
        QVERIFY(runIp({"route", "del", "224.0.0.0/4", "dev", "lo"}));
    } else {
        QVERIFY(writeSetting(QStringLiteral("/proc/sys/net/ipv4/igmp_max_memberships"), "0"));
    }
    // The guard runs on the early return of a failed check too, so later tests find the route they
    // need for IPv4 groups on lo.
    const auto restoreRoute = qScopeGuard([error] {
        if (error == ENODEV)
            runIp({"route", "add", "224.0.0.0/4", "dev", "lo"});
    });

    // The port has to be a known number, as the last bind asks for the same one again. The probe
    // finds a free one and releases it at the end of the block, before the group's socket is
    // opened.
    int port = 0;
    {
        const net::UdpSocket probe = boundTo("127.0.0.1");
        port = probe.localPort();
    }
    const net::Endpoint group = endpointOf(endpoint.arg(port));
    Untouched given;
    const int descriptors = openDescriptors();
    net::ListenFailure failure;
    QCOMPARE(net::openListening(group, given.socket, failure), -1);
    QCOMPARE(failure.error, error);
    QCOMPARE(QString::fromStdString(failure.what), what);
    QVERIFY(given.holds());
    QCOMPARE(openDescriptors(), descriptors);
    QCOMPARE(membersOf(group.address), QStringList());
    // Its socket is gone: one that shares nothing gets the group's address and port.
    net::UdpSocket after(AF_INET);
    QCOMPARE(after.bind(group.address), 0);
}

void TestListeningInNamespace::groupsAreLeftOnClose_data() {
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("interface");
    QTest::newRow("IPv4") << "239.255.0.7%lo:0"
                          << "lo";
    QTest::newRow("IPv6") << "[ff15::7%v0]:0"
                          << "v0";
}

void TestListeningInNamespace::groupsAreLeftOnClose() {
    QFETCH(QString, endpoint);
    QFETCH(QString, interface);

    const net::Endpoint group = endpointOf(endpoint);
    net::UdpSocket first;
    net::ListenFailure failure;
    QVERIFY(net::openListening(group, first, failure) == 0);
    QCOMPARE(membersOf(group.address), QStringList{interface});

    // Moved, the socket stays joined until its last owner closes it.
    net::UdpSocket owner = std::move(first);
    first.close();
    QCOMPARE(membersOf(group.address), QStringList{interface});

    // Left when closed, even while another descriptor (a child's, say) keeps the socket.
    const int kept = ::dup(owner.fd());
    QVERIFY(kept >= 0);
    // The kernel itself drops a membership only when the last descriptor of the socket goes, and
    // kept is still open. The empty list below therefore requires close() to leave the group
    // explicitly.
    owner.close();
    QCOMPARE(membersOf(group.address), QStringList());
    ::close(kept);
}

int main(int argc, char **argv) {
    // The vector is filled by the call below and must outlive the tests, which work on its data;
    // it holds one argument fewer than argv, hence argc - 1.
    std::vector<char *> arguments;
    if (!enterOwnNamespaceIfAsked(argc, argv, arguments))
        return RunTests<TestListening>(argc, argv);
    return RunTests<TestListeningInNamespace>(argc - 1, arguments.data());
}

#include "tst_listening.moc"
