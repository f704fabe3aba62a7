#include "SocketWaiter.h"
#include "Sockets.h"
#include "TestSupport.h"
#include "UdpSocket.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <limits>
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

// The receive buffer the kernel gives a new socket asking for bytes with option, halved to what
// was asked; -1 when it refuses.
int bufferGranted(int option, int bytes) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    int given = -1;
    socklen_t length = sizeof given;
    if (::setsockopt(s, SOL_SOCKET, option, &bytes, sizeof bytes) != 0 ||
        ::getsockopt(s, SOL_SOCKET, SO_RCVBUF, &given, &length) != 0)
        given = -2;
    ::close(s);
    return given / 2;
}

// The kernel's limit on a receive buffer asked without CAP_NET_ADMIN (net.core.rmem_max), as a
// socket asking for more than any limit learns it: the setting read from /proc need not be the
// one in force for this process.
int rmemMax() {
    return bufferGranted(SO_RCVBUF, std::numeric_limits<int>::max() / 2);
}

// Whether this process may pass that limit (CAP_NET_ADMIN, which root need not have either).
bool mayForceBuffer() {
    return bufferGranted(SO_RCVBUFFORCE, 4096) > 0;
}

} // namespace

class TestSockets : public QObject {
    Q_OBJECT
private slots:
    void batchKeepsOrderAndSenders();
    void shutdownWakesPendingReceive_data();
    void shutdownWakesPendingReceive();
    void arrivalTimesAndDrops();
    void ownedSocket();
    void receiveBuffer_data();
    void receiveBuffer();
    void waitTakesNothing();
    void datagramWakesOneWaiter();
    void steadyArrival_data();
    void steadyArrival();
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

void TestSockets::shutdownWakesPendingReceive_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("receive") << 0;
    QTest::newRow("wait") << 1;
    QTest::newRow("waiter") << 2;
}

void TestSockets::shutdownWakesPendingReceive() {
    QFETCH(int, how);
    const net::TSocket s = boundSocket();
    net::SocketWaiter waiter(s);
    QVERIFY(waiter.valid());
    int result = 0;
    int error = 0;
    std::atomic<int> thread{0};
    std::thread receiver([&] {
        net::DatagramBatch batch(4);
        thread = currentThreadId();
        result = how == 0   ? net::recvbatch(s, batch)
                 : how == 1 ? net::waitreadable(s)
                            : waiter.wait();
        error = errno;
    });
    // Shut down while the receive waits in the kernel, it fails.
    QTRY_VERIFY(thread != 0 && threadWaitsInKernel(thread));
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
        clock_gettime(CLOCK_MONOTONIC, &t);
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

void TestSockets::ownedSocket() {
    net::TSocket fd;
    {
        net::UdpSocket first;
        QVERIFY(first.valid());
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(first.bind(address), 0);
        QVERIFY(first.localPort() > 0);
        // Moved, the socket has one owner; the one moved from owns nothing.
        net::UdpSocket second = std::move(first);
        QVERIFY(!first.valid());
        fd = second.fd();
        QVERIFY(::fcntl(fd, F_GETFD) >= 0);
        QVERIFY(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
    // Gone with its owner.
    QCOMPARE(::fcntl(fd, F_GETFD), -1);
    QCOMPARE(errno, EBADF);
}

void TestSockets::receiveBuffer_data() {
    QTest::addColumn<int>("asked");
    const int limit = rmemMax();
    QTest::newRow("below the limit") << limit / 4;
    QTest::newRow("past the limit") << limit * 2;
}

void TestSockets::receiveBuffer() {
    QFETCH(int, asked);
    net::UdpSocket s;
    int given = 0;
    QCOMPARE(s.setReceiveBuffer(asked, given), 0);
    int reported = 0;
    socklen_t length = sizeof reported;
    QCOMPARE(::getsockopt(s.fd(), SOL_SOCKET, SO_RCVBUF, &reported, &length), 0);
    QCOMPARE(given, reported);
    // The kernel reports twice what it grants. With CAP_NET_ADMIN the limit does not apply.
    const bool forced = mayForceBuffer();
    QCOMPARE(given, 2 * (forced ? asked : std::min(asked, rmemMax())));
}

void TestSockets::waitTakesNothing() {
    const net::TSocket s = boundSocket();
    UdpPeer peer;
    peer.sendTo(net::localPort(s), "queued");
    QCOMPARE(net::waitreadable(s), 0);
    QCOMPARE(net::waitreadable(s), 0);
    net::DatagramBatch batch(4);
    QCOMPARE(net::recvbatch(s, batch, false), 1);
    QCOMPARE(batch.payload(0), std::string_view("queued"));
    net::closesocket(s);
}

void TestSockets::datagramWakesOneWaiter() {
    // Two threads wait on one socket; a datagram wakes the one whose waiter came first, and the
    // other sleeps on, since nobody takes the datagram, until the next datagram wakes it: a waiter
    // that is not waiting is passed over for one that is.
    const net::TSocket s = boundSocket();
    net::SocketWaiter first(s), second(s);
    QVERIFY(first.valid() && second.valid());
    QCOMPARE(first.wait(0), 1);
    // The time a wait may last only ends a test that hangs.
    constexpr int Hang = 60000;
    int firstResult = -2;
    std::atomic<int> secondResult{-2};
    std::atomic<int> oneId{0}, twoId{0};
    std::thread one([&] {
        oneId = currentThreadId();
        firstResult = first.wait(Hang);
    });
    std::thread two([&] {
        twoId = currentThreadId();
        secondResult = second.wait(Hang);
    });
    QTRY_VERIFY(oneId != 0 && threadWaitsInKernel(oneId));
    QTRY_VERIFY(twoId != 0 && threadWaitsInKernel(twoId));
    UdpPeer peer;
    peer.sendTo(net::localPort(s), "once");
    one.join();
    QCOMPARE(firstResult, 0);
    // The datagram was queued, and its wake-ups made, before the first waiter returned; a second
    // waiter it woke as well would return at once, the datagram still being queued. The 200 ms
    // bound a return that must not come: a loaded machine may run the second thread late and
    // miss a wrong wake-up, never fail a right one.
    QVERIFY(!QTest::qWaitFor([&] { return secondResult.load() != -2; }, 200));
    QVERIFY(threadWaitsInKernel(twoId));
    peer.sendTo(net::localPort(s), "twice");
    two.join();
    QCOMPARE(secondResult.load(), 0);
    net::closesocket(s);
}

void TestSockets::steadyArrival_data() {
    QTest::addColumn<qint64>("stamp");
    QTest::addColumn<qint64>("realNow");
    QTest::addColumn<qint64>("steadyNow");
    QTest::addColumn<qint64>("arrival");
    QTest::newRow("a millisecond ago")
        << qint64(5000000) << qint64(6000000) << qint64(100) << qint64(100 - 1000000);
    QTest::newRow("just now") << qint64(6000000) << qint64(6000000) << qint64(100) << qint64(100);
    QTest::newRow("an hour ago") << qint64(0) << qint64(3600000000000) << qint64(3600000000001)
                                 << qint64(1);
    // The clock was set back an hour after the datagram came: it came no later than now.
    QTest::newRow("clock set back")
        << qint64(3600000000000) << qint64(1000) << qint64(777) << qint64(777);
}

void TestSockets::steadyArrival() {
    QFETCH(qint64, stamp);
    QFETCH(qint64, realNow);
    QFETCH(qint64, steadyNow);
    QFETCH(qint64, arrival);
    QCOMPARE(qint64(net::steadyArrival(stamp, realNow, steadyNow)), arrival);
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
