#include "ReaderCrew.h"
#include "TestSupport.h"
#include "UdpSocket.h"

#include <arpa/inet.h>

#include <atomic>
#include <thread>

class TestReaderCrew : public QObject {
    Q_OBJECT
private slots:
    void helpersSleepUntilCalled();
};

void TestReaderCrew::helpersSleepUntilCalled() {
    net::UdpSocket socket;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(socket.bind(address), 0);
    net::ReaderCrew crew(socket.fd(), 3);
    // The first reader alone is awake while the two helpers have not gone to sleep yet.
    QVERIFY(!crew.othersAsleep());
    std::atomic<int> woken{0};
    std::thread helpers[2];
    for (std::thread &helper : helpers)
        helper = std::thread([&] {
            while (crew.park())
                ++woken;
        });
    QTRY_COMPARE(crew.sleeping(), size_t(2));
    QVERIFY(crew.othersAsleep());
    // A call wakes one helper; from the call on, not every other reader sleeps.
    crew.call();
    QVERIFY(!crew.othersAsleep());
    QTRY_COMPARE(woken.load(), 1);
    QCOMPARE(crew.calls(), uint64_t(1));
    QTRY_COMPARE(crew.sleeping(), size_t(2));
    QVERIFY(crew.othersAsleep());
    // Calls in a row each wake a helper while one sleeps and is not called already; every call
    // made wakes one helper once.
    crew.call();
    crew.call();
    crew.call();
    QVERIFY(crew.calls() >= 3);
    QTRY_COMPARE(woken.load(), int(crew.calls()));
    QTRY_COMPARE(crew.sleeping(), size_t(2));
    crew.stop();
    for (std::thread &helper : helpers)
        helper.join();
    QVERIFY(crew.stopping());
}

UDPEEK_TEST_MAIN(TestReaderCrew)
#include "tst_readercrew.moc"
