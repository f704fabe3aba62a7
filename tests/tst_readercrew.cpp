#include "ReaderCrew.h"
#include "TestSupport.h"
#include "UdpSocket.h"

#include <arpa/inet.h>

#include <QScopeGuard>

#include <atomic>
#include <climits>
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
    // A helper woken stays awake until the test lets it sleep again, so that what the crew says
    // while it is awake does not depend on how soon the helper's thread runs.
    std::atomic<int> released{0};
    std::thread helpers[2];
    for (std::thread &helper : helpers)
        helper = std::thread([&] {
            while (crew.park()) {
                const int wake = ++woken;
                while (released.load() < wake && !crew.stopping())
                    std::this_thread::yield();
            }
        });
    const auto stop = qScopeGuard([&] {
        crew.stop();
        for (std::thread &helper : helpers)
            helper.join();
    });
    QTRY_COMPARE(crew.sleeping(), size_t(2));
    QVERIFY(crew.othersAsleep());
    // A call wakes one helper; while it is awake, not every other reader sleeps.
    crew.call();
    QTRY_COMPARE(woken.load(), 1);
    QVERIFY(!crew.othersAsleep());
    QCOMPARE(crew.calls(), uint64_t(1));
    released = 1;
    QTRY_COMPARE(crew.sleeping(), size_t(2));
    QVERIFY(crew.othersAsleep());
    released = INT_MAX;
    // Calls in a row each wake a helper while one sleeps and is not called already; every call
    // made wakes one helper once.
    crew.call();
    crew.call();
    crew.call();
    QVERIFY(crew.calls() >= 3);
    QTRY_COMPARE(woken.load(), int(crew.calls()));
    QTRY_COMPARE(crew.sleeping(), size_t(2));
    crew.stop();
    QVERIFY(crew.stopping());
}

UDPEEK_TEST_MAIN(TestReaderCrew)
#include "tst_readercrew.moc"
