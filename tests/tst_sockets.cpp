#include "Sockets.h"
#include "TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace {

net::TSocket boundSocket() {
    const net::TSocket s = net::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || net::bind(s, address) != 0)
        qFatal("cannot bind");
    return s;
}

} // namespace

class TestSockets : public QObject {
    Q_OBJECT
private slots:
    void batchKeepsOrderAndSenders();
    void shutdownWakesPendingReceive();
    void arrivalTimesAndDrops();
    void portSharing();
    void addressText_data();
    void addressText();
    void portOrder_data();
    void portOrder();
};

void TestSockets::batchKeepsOrderAndSenders() {
    const net::TSocket s = boundSocket();
    const int port = net::localPort(s);
    UdpPeer first, second;
    first.sendTo(port, "one");
    second.sendTo(port, "");
    first.sendTo(port, std::string(65507, 'z'));

    net::DatagramBatch batch(2);
    QCOMPARE(net::recvbatch(s, batch), 2);
    QCOMPARE(batch.payload(0), std::string_view("one"));
    QCOMPARE(net::ntohs(batch.source(0).sin_port), first.port());
    QCOMPARE(batch.payload(1).size(), size_t(0));
    QCOMPARE(net::ntohs(batch.source(1).sin_port), second.port());
    QCOMPARE(net::inet_ntoa(batch.source(1).sin_addr), std::string("127.0.0.1"));
    QCOMPARE(net::recvbatch(s, batch), 1);
    QCOMPARE(batch.payload(0), std::string_view(std::string(65507, 'z')));
    net::closesocket(s);
}

void TestSockets::shutdownWakesPendingReceive() {
    const net::TSocket s = boundSocket();
    int result = 0;
    int error = 0;
    std::thread receiver([&] {
        net::DatagramBatch batch(4);
        result = net::recvbatch(s, batch);
        error = errno;
    });
    // Whether the shutdown comes before or during the receive, the receive fails.
    QTest::qWait(50);
    QCOMPARE(net::shutdownsocket(s), 0);
    receiver.join();
    QCOMPARE(result, -1);
    QCOMPARE(error, ECONNABORTED);
    QCOMPARE(net::closesocket(s), 0);
}

void TestSockets::arrivalTimesAndDrops() {
    const net::TSocket s = boundSocket();
    const int port = net::localPort(s);
    const int tiny = 1;
    QCOMPARE(::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny), 0);
    QCOMPARE(net::enableDropCounter(s), 0);
    QCOMPARE(net::enableArrivalTime(s), 0);
    uint32_t drops = 1;
    QVERIFY(net::dropCount(s, drops));
    QCOMPARE(drops, 0u);

    const auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    const int64_t before = now();
    UdpPeer peer;
    constexpr int Sent = 50;
    for (int i = 0; i < Sent; ++i)
        peer.sendTo(port, std::string(500, 'd'));

    // The smallest buffer keeps a few; the rest are counted, and the first datagram kept after a
    // loss carries the count so far.
    net::DatagramBatch batch(Sent);
    const int received = net::recvbatch(s, batch, false);
    // The kernel starts stamping at arrival a moment after the first socket asks; until then
    // datagrams are stamped when received.
    const int64_t after = now();
    QVERIFY(received > 0 && received < Sent);
    QVERIFY(net::dropCount(s, drops));
    QCOMPARE(drops, uint32_t(Sent - received));
    int64_t previous = before;
    for (int i = 0; i < received; ++i) {
        QVERIFY(batch.arrivalTime(i) >= previous);
        QVERIFY(batch.arrivalTime(i) <= after);
        previous = batch.arrivalTime(i);
        QVERIFY(batch.dropCounter(i) <= drops);
    }
    net::closesocket(s);
}

void TestSockets::portSharing() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    const net::TSocket first = net::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    QCOMPARE(net::bind(first, address), 0);
    address.sin_port = net::htons(net::localPort(first));
    const net::TSocket plain = net::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    const net::TSocket sharing = net::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    QCOMPARE(net::enablePortSharing(sharing), 0);

    // Bound on its own, the port is the first socket's alone.
    QCOMPARE(net::bind(sharing, address), -1);
    QCOMPARE(errno, EADDRINUSE);
    // Once it shares, a socket that asks to share may join; one that does not is still refused.
    QCOMPARE(net::enablePortSharing(first), 0);
    QCOMPARE(net::bind(sharing, address), 0);
    QCOMPARE(net::bind(plain, address), -1);
    QCOMPARE(errno, EADDRINUSE);

    // Kept to the sockets bound so far, each sender's datagrams go to the one sharingIndex names,
    // and none to a socket that joins later.
    const net::TSocket third = net::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    QCOMPARE(net::enablePortSharing(third), 0);
    QCOMPARE(net::bind(third, address), 0);
    QCOMPARE(net::keepPortSharing(first, 3), 0);
    const net::TSocket late = net::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    QCOMPARE(net::enablePortSharing(late), 0);
    QCOMPARE(net::bind(late, address), 0);
    constexpr int Senders = 60;
    std::vector<std::unique_ptr<UdpPeer>> peers;
    for (int i = 0; i < Senders; ++i) {
        peers.push_back(std::make_unique<UdpPeer>());
        peers.back()->sendTo(net::ntohs(address.sin_port), "s");
    }
    const net::TSocket group[] = {first, sharing, third, late};
    int received = 0;
    int used = 0;
    for (int k = 0; k < 4; ++k) {
        net::DatagramBatch batch(Senders);
        const int n = std::max(net::recvbatch(group[k], batch, false), 0);
        for (int i = 0; i < n; ++i)
            QCOMPARE(net::sharingIndex(batch.source(i), 3), k);
        received += n;
        used += n > 0;
    }
    QCOMPARE(received, Senders);
    QVERIFY(used > 1);
    for (const net::TSocket s : {first, plain, sharing, third, late})
        net::closesocket(s);
}

void TestSockets::addressText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("dotted");
    QTest::newRow("loopback") << "127.0.0.1" << true << "127.0.0.1";
    QTest::newRow("broadcast") << "255.255.255.255" << true << "255.255.255.255";
    QTest::newRow("short form") << "127.1" << true << "127.0.0.1";
    QTest::newRow("hex parts") << "0x7f.0.0.1" << true << "127.0.0.1";
    QTest::newRow("one number") << "2130706433" << true << "127.0.0.1";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("name") << "localhost" << false << "";
    QTest::newRow("part too large") << "256.0.0.1" << false << "";
    QTest::newRow("five parts") << "1.2.3.4.5" << false << "";
    QTest::newRow("trailing dot") << "1.2.3.4." << false << "";
    QTest::newRow("trailing words") << "127.0.0.1 hello" << false << "";
    QTest::newRow("leading blank") << " 127.0.0.1" << false << "";
    QTest::newRow("trailing newline") << "127.0.0.1\n" << false << "";
    QTest::newRow("zero byte") << QString::fromLatin1("127.0.0.1\0x", 11) << false << "";
}

void TestSockets::addressText() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, dotted);
    in_addr address{};
    QCOMPARE(net::inet_aton(text.toStdString(), address), valid);
    if (valid)
        QCOMPARE(QString::fromStdString(net::inet_ntoa(address)), dotted);
}

void TestSockets::portOrder_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("wire");
    QTest::newRow("7778") << 7778 << 7778;
    QTest::newRow("65535") << 65535 << 65535;
    QTest::newRow("65536 wraps") << 65536 << 0;
    QTest::newRow("minus one") << -1 << 65535;
}

void TestSockets::portOrder() {
    QFETCH(int, port);
    QFETCH(int, wire);
    QCOMPARE(net::ntohs(net::htons(port)), wire);
    QCOMPARE(net::htons(port), ::htons(uint16_t(wire)));
}

UDPEEK_TEST_MAIN(TestSockets)
#include "tst_sockets.moc"
