// The port field's endpoints through the window, with real sockets: one address, IPv6 over ::1,
// both stacks on one socket, the error boxes, SendMessage to IPv6 peers, and Stop Listening.
// Run with --namespace, it starts itself again in a network namespace of its own (OwnNamespace.h)
// and listens there on multicast groups and a link-local address. Datagrams go only to loopback,
// or inside that namespace.

#include "Endpoint.h"
#include "OwnNamespace.h"
#include "Sockets.h"
#include "TestSupport.h"
#include "UdpSocket.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QDir>
#include <QMenu>
#include <QRegularExpression>

#include <poll.h>

#include <memory>
#include <string>

// ThreadSanitizer takes the child that the namespace's run starts, which only runs exec, for a
// fork that goes on with threads, and would end this test in it.
extern "C" const char *__tsan_default_options() {
    return "die_after_fork=0";
}

namespace {

net::SocketAddress addressOf(const QString &text, int port = 0) {
    net::SocketAddress address;
    if (!net::parseAddress(text.toStdString(), address))
        qFatal("not an address: %s", qPrintable(text));
    address.setPort(port);
    return address;
}

bool isLoopback(const net::SocketAddress &address) {
    if (address.isIPv4())
        return (ntohl(address.v4().sin_addr.s_addr) >> 24) == 127;
    return address.isIPv6() && IN6_IS_ADDR_LOOPBACK(&address.v6().sin6_addr);
}

// A socket bound to the address given, port of the system's choice, that sends only to loopback
// or inside the namespace this test made.
class Peer {
public:
    explicit Peer(const QString &address)
        : m_socket(addressOf(address).family()) {
        if (!m_socket.valid() || m_socket.bind(addressOf(address)) != 0)
            qFatal("cannot bind a test socket to %s", qPrintable(address));
    }
    int port() const { return m_socket.localPort(); }
    net::UdpSocket &socket() { return m_socket; }
    void sendTo(const net::SocketAddress &to, std::string_view payload) {
        if (!inOwnNamespace() && !isLoopback(to))
            qFatal("not sending to %s: neither loopback nor this test's own namespace",
                   net::endpointText(to).c_str());
        if (net::sendto(m_socket.fd(), payload, to) != int(payload.size()))
            qFatal("cannot send to %s", net::endpointText(to).c_str());
    }
    // Waits for a datagram; false when none came.
    bool receive(std::string &payload, net::SocketAddress &from) {
        pollfd p{m_socket.fd(), POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            return false;
        char buffer[2048];
        socklen_t length = net::SocketAddress::Capacity;
        const ssize_t n = ::recvfrom(m_socket.fd(), buffer, sizeof buffer, 0, from.data(), &length);
        if (n < 0)
            return false;
        payload.assign(buffer, size_t(n));
        return true;
    }

private:
    net::UdpSocket m_socket;
};

QString received(const QString &sender, const QString &payload) {
    return QStringLiteral("Сообщение с адреса %1: %2").arg(sender, payload);
}

// What SendMessage sends, in Windows-1251, and the log line that says so.
const std::string SentPayload =
    "\xCE\xF2\xEF\xF0\xE0\xE2\xEB\xE5\xED\xEE \xF1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5";
QString sentLine(const QString &destination) {
    return QStringLiteral("Отправлено сообщение на адрес ") + destination;
}

// Whether a socket of another program could bind the address and port now.
bool canBind(const QString &address, int port) {
    net::UdpSocket probe(addressOf(address).family());
    return probe.valid() && probe.bind(addressOf(address, port)) == 0;
}

// The log's context menu's Stop Listening, as the user finds it.
QAction *stopAction(TForm1 &form, QMenu &menu) {
    form.Memo1ContextMenu(menu);
    return menu.findChild<QAction *>(QStringLiteral("stop-listening"));
}

// Starts listening on the endpoint in the field, with port 0; returns the port it got, read back
// from the field, which shows the endpoint with it.
int startOn(TForm1 &form, const QString &endpoint) {
    form.Edit1->SetText(endpoint.arg(0));
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    const net::ParsedEndpoint shown = net::parseEndpoint(form.Edit1->Text().toStdString());
    if (shown.form != net::ParsedEndpoint::Form::Endpoint || form.Button1->Enabled())
        return -1;
    const int port = shown.endpoint.address.port();
    return form.Edit1->Text() == endpoint.arg(port) ? port : -1;
}

// This process's UDP socket bound to the port, of either family; -1 when there is none.
int socketOn(int port) {
    const QStringList entries = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files);
    for (const QString &entry : entries) {
        const int fd = entry.toInt();
        net::SocketAddress address;
        socklen_t length = net::SocketAddress::Capacity;
        int type = 0;
        socklen_t typeLength = sizeof type;
        if (::getsockname(fd, address.data(), &length) == 0 &&
            (address.isIPv4() || address.isIPv6()) && address.port() == port &&
            ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_DGRAM)
            return fd;
    }
    return -1;
}

} // namespace

class FormFixture {
public:
    FormFixture()
        : form(std::make_unique<TForm1>()) {
        Form1 = form.get();
        form->show();
    }
    ~FormFixture() {
        form.reset();
        Form1 = nullptr;
    }
    std::unique_ptr<TForm1> form;
};

// Over loopback, in any network namespace.
class TestEndpointForm : public QObject {
    Q_OBJECT
private slots:
    void endpoints_data();
    void endpoints();
    void sendersOfBothFamilies();
    void errors_data();
    void errors();
    void sendToIPv6Peers_data();
    void sendToIPv6Peers();
    void stopListening_data();
    void stopListening();
    void receiveFailure_data();
    void receiveFailure();
};

void TestEndpointForm::endpoints_data() {
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("sender");
    // How the line and the peer address field name the sender.
    QTest::addColumn<QString>("named");
    QTest::newRow("IPv4 address") << "127.0.0.1:%1"
                                  << "127.0.0.1"
                                  << "127.0.0.1";
    QTest::newRow("IPv6 address") << "[::1]:%1"
                                  << "::1"
                                  << "[::1]";
    QTest::newRow("both stacks, IPv6 sender") << "[::]:%1"
                                              << "::1"
                                              << "[::1]";
    // An IPv4 sender on the dual-stack socket, as on an IPv4 one (never ::ffff:127.0.0.1).
    QTest::newRow("both stacks, IPv4 sender") << "[::]:%1"
                                              << "127.0.0.1"
                                              << "127.0.0.1";
}

void TestEndpointForm::endpoints() {
    QFETCH(QString, endpoint);
    QFETCH(QString, sender);
    QFETCH(QString, named);
    FormFixture f;
    ReportWatcher watcher;
    const int port = startOn(*f.form, endpoint);
    QVERIFY2(port > 0, qPrintable(f.form->Edit1->Text()));
    QVERIFY(watcher.reports.isEmpty());

    Peer peer(sender);
    peer.sendTo(addressOf(sender, port), "one");
    peer.sendTo(addressOf(sender, port), "two");
    const QString from = QStringLiteral("%1:%2").arg(named).arg(peer.port());
    QTRY_COMPARE(logLines(f.form->Memo1),
                 QStringList({received(from, "one"), received(from, "two")}));
    QTRY_COMPARE(f.form->Edit2->Text(), QString::number(peer.port()));
    QCOMPARE(f.form->Edit3->Text(), sender);
    QVERIFY(!canBind(sender, port));
}

void TestEndpointForm::sendersOfBothFamilies() {
    // On one dual-stack socket, IPv4 and IPv6 senders in turn, each named as its own.
    FormFixture f;
    const int port = startOn(*f.form, QStringLiteral("[::]:%1"));
    QVERIFY(port > 0);
    Peer v4(QStringLiteral("127.0.0.1"));
    Peer v6(QStringLiteral("::1"));
    Peer other6(QStringLiteral("::1"));
    QStringList expected;
    for (int i = 0; i < 3; ++i) {
        v4.sendTo(addressOf(QStringLiteral("127.0.0.1"), port), "four");
        v6.sendTo(addressOf(QStringLiteral("::1"), port), "six");
        other6.sendTo(addressOf(QStringLiteral("::1"), port), "other");
        expected << received(QStringLiteral("127.0.0.1:%1").arg(v4.port()), "four")
                 << received(QStringLiteral("[::1]:%1").arg(v6.port()), "six")
                 << received(QStringLiteral("[::1]:%1").arg(other6.port()), "other");
    }
    v4.sendTo(addressOf(QStringLiteral("127.0.0.1"), port), "last");
    expected << received(QStringLiteral("127.0.0.1:%1").arg(v4.port()), "last");
    QTRY_COMPARE(logLines(f.form->Memo1), expected);
    QTRY_COMPARE(f.form->Edit3->Text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(f.form->Edit2->Text(), QString::number(v4.port()));
    v6.sendTo(addressOf(QStringLiteral("::1"), port), "six again");
    QTRY_COMPARE(f.form->Edit3->Text(), QStringLiteral("::1"));
    QCOMPARE(f.form->Edit2->Text(), QString::number(v6.port()));
}

void TestEndpointForm::errors_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("box");
    QTest::newRow("missing ]") << "[::1:7778"
                               << "'[::1:7778' is not a valid endpoint: missing ]";
    QTest::newRow("not local") << "192.0.2.1:0"
                               << "Cannot listen on 192.0.2.1:0: Cannot assign requested address";
    QTest::newRow("not local IPv6")
        << "[2001:db8::5]:0"
        << "Cannot listen on [2001:db8::5]:0: Cannot assign requested address";
    QTest::newRow("no interface") << "239.255.0.1%nosuch0:0"
                                  << "Cannot listen on 239.255.0.1%nosuch0:0: no interface is "
                                     "named 'nosuch0': No such device";
    // Only digits, and not a port: the box of a plain port.
    QTest::newRow("digits") << "70000"
                            << "'70000' is not a valid port number";
}

void TestEndpointForm::errors() {
    QFETCH(QString, text);
    QFETCH(QString, box);
    FormFixture f;
    ReportWatcher watcher;
    f.form->Edit1->SetText(text);
    QTest::mouseClick(f.form->Button1, Qt::LeftButton);
    QCOMPARE(watcher.reports.size(), 1);
    QCOMPARE(watcher.reports.front().text, box + u'.');
    // Nothing listens, the text stays, and Start is there for another try.
    QVERIFY(!f.form->ReceiveThread());
    QVERIFY(f.form->Button1->Enabled());
    QCOMPARE(f.form->Edit1->Text(), text);
    QMenu menu;
    QVERIFY(!stopAction(*f.form, menu)->isEnabled());
}

void TestEndpointForm::sendToIPv6Peers_data() {
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("peer");
    // Whether the datagram comes from the listening socket's port.
    QTest::addColumn<bool>("fromListening");
    QTest::newRow("IPv6 socket, IPv6 peer") << "[::1]:%1"
                                            << "::1" << true;
    QTest::newRow("both stacks, IPv6 peer") << "[::]:%1"
                                            << "::1" << true;
    QTest::newRow("both stacks, IPv4 peer") << "[::]:%1"
                                            << "127.0.0.1" << true;
    // A socket of IPv4 alone answers an IPv6 peer from a socket of the peer's family.
    QTest::newRow("IPv4 socket, IPv6 peer") << "127.0.0.1:%1"
                                            << "::1" << false;
    QTest::newRow("IPv6 socket, IPv4 peer") << "[::1]:%1"
                                            << "127.0.0.1" << false;
}

void TestEndpointForm::sendToIPv6Peers() {
    QFETCH(QString, endpoint);
    QFETCH(QString, peer);
    QFETCH(bool, fromListening);
    FormFixture f;
    ReportWatcher watcher;
    const int port = startOn(*f.form, endpoint);
    QVERIFY(port > 0);
    Peer answered(peer);
    f.form->Edit3->SetText(peer);
    f.form->Edit2->SetText(QString::number(answered.port()));
    QTest::mouseClick(f.form->Button2, Qt::LeftButton);
    QVERIFY(watcher.reports.isEmpty());
    std::string payload;
    net::SocketAddress from;
    QVERIFY(answered.receive(payload, from));
    QCOMPARE(payload, SentPayload);
    QCOMPARE(from.port() == port, fromListening);
    const QString destination = peer.contains(u':')
                                    ? QStringLiteral("[%1]:%2").arg(peer).arg(answered.port())
                                    : QStringLiteral("%1:%2").arg(peer).arg(answered.port());
    QCOMPARE(logLines(f.form->Memo1).value(0), sentLine(destination));
}

void TestEndpointForm::stopListening_data() {
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("sender");
    QTest::newRow("port") << "%1"
                          << "127.0.0.1";
    QTest::newRow("IPv6 address") << "[::1]:%1"
                                  << "::1";
    QTest::newRow("both stacks") << "[::]:%1"
                                 << "127.0.0.1";
}

void TestEndpointForm::stopListening() {
    QFETCH(QString, endpoint);
    QFETCH(QString, sender);
    FormFixture f;
    ReportWatcher watcher;
    int port = -1;
    if (endpoint == QLatin1String("%1")) {
        port = startListening(*f.form);
    } else {
        port = startOn(*f.form, endpoint);
    }
    QVERIFY(port > 0);
    QVERIFY(!f.form->Button1->Enabled());
    {
        QMenu menu;
        QVERIFY(stopAction(*f.form, menu)->isEnabled());
    }

    // Datagrams queued on the socket, or handed over and not yet shown, when Stop Listening is
    // chosen: every one of them is shown after it. As many as a stock receive buffer holds.
    Peer peer(sender);
    const int count = 200;
    QStringList expected;
    for (int i = 0; i < count; ++i) {
        const std::string payload = "before stop " + std::to_string(i);
        peer.sendTo(addressOf(sender, port), payload);
        const QString from =
            sender.contains(u':') ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2");
        expected << received(from.arg(sender).arg(peer.port()), QString::fromStdString(payload));
    }
    {
        QMenu menu;
        stopAction(*f.form, menu)->trigger();
    }
    // The port is free at once, for any program.
    QVERIFY(canBind(sender, port));
    QTRY_COMPARE(logLines(f.form->Memo1).size(), count);
    QCOMPARE(logLines(f.form->Memo1), expected);
    QTRY_VERIFY(f.form->Button1->Enabled());
    QVERIFY(watcher.reports.isEmpty());
    {
        QMenu menu;
        QVERIFY(!stopAction(*f.form, menu)->isEnabled());
    }
    // Sent after the stop: never shown.
    peer.sendTo(addressOf(sender, port), "after stop");
    QVERIFY(postedEventsDelivered());

    // Start listens anew, on the same endpoint.
    f.form->Edit1->SetText(endpoint.arg(port));
    QTest::mouseClick(f.form->Button1, Qt::LeftButton);
    QVERIFY(watcher.reports.isEmpty());
    QVERIFY(!f.form->Button1->Enabled());
    peer.sendTo(addressOf(sender, port), "again");
    QTRY_COMPARE(logLines(f.form->Memo1).size(), count + 1);
    QVERIFY(logLines(f.form->Memo1).back().endsWith(QLatin1String(": again")));
}

void TestEndpointForm::receiveFailure_data() {
    QTest::addColumn<QString>("endpoint");
    // Listened on an endpoint and stopped before.
    QTest::addColumn<bool>("endpointBefore");
    // What the box names.
    QTest::addColumn<QString>("place");
    QTest::newRow("port") << "%1" << false << "UDP port %1";
    QTest::newRow("port, after an endpoint") << "%1" << true << "UDP port %1";
    QTest::newRow("IPv4 address") << "127.0.0.1:%1" << false << "127.0.0.1:%1";
    QTest::newRow("IPv6 address") << "[::1]:%1" << false << "[::1]:%1";
    QTest::newRow("both stacks") << "[::]:%1" << false << "[::]:%1";
}

void TestEndpointForm::receiveFailure() {
    QFETCH(QString, endpoint);
    QFETCH(bool, endpointBefore);
    QFETCH(QString, place);
    FormFixture f;
    ReportWatcher watcher;
    if (endpointBefore) {
        QVERIFY(startOn(*f.form, QStringLiteral("[::1]:%1")) > 0);
        f.form->StopListening();
        QTRY_VERIFY(f.form->Button1->Enabled());
    }
    const int port =
        endpoint == QLatin1String("%1") ? startListening(*f.form) : startOn(*f.form, endpoint);
    QVERIFY(port > 0);
    // The socket failing ends receiving, with one box that names where it listened.
    const int fd = socketOn(port);
    QVERIFY(fd >= 0);
    ::shutdown(fd, SHUT_RDWR);
    QTRY_COMPARE(watcher.reports.size(), 1);
    QCOMPARE(watcher.reports.front().text,
             QStringLiteral("Receiving on %1 stopped: Software caused connection abort.")
                 .arg(place.arg(port)));
    QTRY_VERIFY(f.form->Button1->Enabled());
    QCOMPARE(socketOn(port), -1);
}

// Inside a network namespace this test made, where it may join groups and send to them.
class TestEndpointFormInNamespace : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void groups_data();
    void groups();
    void linkLocal();
};

void TestEndpointFormInNamespace::initTestCase() {
    if (!inOwnNamespace())
        QSKIP(qPrintable(noOwnNamespace()));
    QVERIFY(setUpOwnLinks());
}

void TestEndpointFormInNamespace::groups_data() {
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("otherGroup");
    QTest::addColumn<QString>("interface");
    // The sender's address, and the interface it sends out of.
    QTest::addColumn<QString>("sender");
    QTest::newRow("IPv4 group") << "239.255.0.1:%1"
                                << "239.255.0.1"
                                << "239.255.0.2"
                                << "lo"
                                << "127.0.0.1";
    QTest::newRow("IPv4 group on lo") << "239.255.0.1%lo:%1"
                                      << "239.255.0.1"
                                      << "239.255.0.2"
                                      << "lo"
                                      << "127.0.0.1";
    QTest::newRow("IPv6 group on v0") << "[ff15::1%v0]:%1"
                                      << "ff15::1"
                                      << "ff15::2"
                                      << "v0"
                                      << "fe80::2%v1";
}

void TestEndpointFormInNamespace::groups() {
    QFETCH(QString, endpoint);
    QFETCH(QString, group);
    QFETCH(QString, otherGroup);
    QFETCH(QString, interface);
    QFETCH(QString, sender);
    FormFixture f;
    ReportWatcher watcher;
    const int port = startOn(*f.form, endpoint);
    QVERIFY2(port > 0, qPrintable(f.form->Edit1->Text()));
    const QString maddr = ipOutput({"maddr", "show", "dev", interface});
    QVERIFY2(maddr.contains(group), qPrintable(maddr));

    // A socket on the same port in another group takes what is sent there; the window does not.
    net::UdpSocket others(addressOf(group).family());
    QCOMPARE(others.setShareAddress(), 0);
    QCOMPARE(others.bind(addressOf(group.contains(u':') ? "::" : "0.0.0.0", port)), 0);
    const unsigned index = group.contains(u':') ? net::interfaceIndex("v0") : 0;
    QCOMPARE(others.joinGroup(addressOf(otherGroup), index), 0);

    Peer peer(sender);
    if (group.contains(u':')) {
        const int out = int(net::interfaceIndex("v1"));
        QCOMPARE(
            ::setsockopt(peer.socket().fd(), IPPROTO_IPV6, IPV6_MULTICAST_IF, &out, sizeof out), 0);
    }
    peer.sendTo(addressOf(otherGroup, port), "to the other group");
    peer.sendTo(addressOf(group, port), "to the group");
    QTRY_COMPARE(logLines(f.form->Memo1).size(), 1);
    QVERIFY2(logLines(f.form->Memo1)
                 .front()
                 .endsWith(QStringLiteral(":%1: to the group").arg(peer.port())),
             qPrintable(logLines(f.form->Memo1).front()));
    // The other group's datagram reached its own socket, and so would have reached the window's.
    std::string payload;
    net::SocketAddress from;
    pollfd p{others.fd(), POLLIN, 0};
    QCOMPARE(::poll(&p, 1, 10000), 1);
    QVERIFY(::recv(others.fd(), nullptr, 0, 0) >= 0);
    QVERIFY(postedEventsDelivered());
    QCOMPARE(logLines(f.form->Memo1).size(), 1);

    // Stop Listening leaves the group; others stays in its own.
    others.close();
    {
        QMenu menu;
        stopAction(*f.form, menu)->trigger();
    }
    QTRY_VERIFY(f.form->Button1->Enabled());
    const QString left = ipOutput({"maddr", "show", "dev", interface});
    QVERIFY2(!left.contains(QRegularExpression(QRegularExpression::escape(group) + "\\b")),
             qPrintable(left));
    QVERIFY(watcher.reports.isEmpty());
}

void TestEndpointFormInNamespace::linkLocal() {
    FormFixture f;
    ReportWatcher watcher;
    const int port = startOn(*f.form, QStringLiteral("[fe80::1%v0]:%1"));
    QVERIFY2(port > 0, qPrintable(f.form->Edit1->Text()));
    Peer peer(QStringLiteral("fe80::2%v1"));
    peer.sendTo(addressOf(QStringLiteral("fe80::1%v0"), port), "link-local");
    QTRY_COMPARE(logLines(f.form->Memo1).size(), 1);
    // The sender with its interface, in the line and in the peer fields.
    const QRegularExpression line(
        QStringLiteral("^Сообщение с адреса \\[fe80::2%(v0|v1|lo)\\]:%1: link-local$")
            .arg(peer.port()));
    const QRegularExpressionMatch match = line.match(logLines(f.form->Memo1).front());
    QVERIFY2(match.hasMatch(), qPrintable(logLines(f.form->Memo1).front()));
    QTRY_COMPARE(f.form->Edit3->Text(), "fe80::2%" + match.captured(1));
    QCOMPARE(f.form->Edit2->Text(), QString::number(peer.port()));

    // SendMessage answers it there, from the listening socket.
    QTest::mouseClick(f.form->Button2, Qt::LeftButton);
    QVERIFY(watcher.reports.isEmpty());
    std::string payload;
    net::SocketAddress from;
    QVERIFY(peer.receive(payload, from));
    QCOMPARE(payload, SentPayload);
    QCOMPARE(from.port(), port);
    QCOMPARE(logLines(f.form->Memo1).back(),
             sentLine(QStringLiteral("[fe80::2%%1]:%2").arg(match.captured(1)).arg(peer.port())));
}

int main(int argc, char **argv) {
    std::vector<char *> arguments;
    if (!enterOwnNamespaceIfAsked(argc, argv, arguments))
        return RunTests<TestEndpointForm>(argc, argv);
    return RunTests<TestEndpointFormInNamespace>(argc - 1, arguments.data());
}

#include "tst_endpointform.moc"
