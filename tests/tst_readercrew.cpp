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
    void drops_data();
    void drops();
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
    // A call while no helper sleeps calls nobody, and leaves nothing owed to the next helper that
    // goes to sleep.
    crew.call();
    QCOMPARE(crew.calls(), uint64_t(0));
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
    QCOMPARE(woken.load(), 1);
    // Calls in a row each wake a helper while one sleeps and is not called already: of three
    // calls with two helpers asleep, two count, however soon the helpers wake; each wakes one
    // helper once.
    crew.call();
    crew.call();
    crew.call();
    QCOMPARE(crew.calls(), uint64_t(3));
    QTRY_COMPARE(woken.load(), 3);
    QCOMPARE(crew.sleeping(), size_t(0));
    // Both helpers are awake: a call now is not counted, and the helpers, once they go back to
    // sleep, sleep until called.
    crew.call();
    QCOMPARE(crew.calls(), uint64_t(3));
    released = INT_MAX;
    QTRY_COMPARE(crew.sleeping(), size_t(2));
    QCOMPARE(woken.load(), 3);
    QVERIFY(crew.othersAsleep());
    crew.call();
    QTRY_COMPARE(woken.load(), 4);
    QCOMPARE(crew.calls(), uint64_t(4));
    crew.stop();
    QVERIFY(crew.stopping());
}

void TestReaderCrew::drops_data() {
    // The counts of drops readers report in turn, and the highest the crew keeps; then a count
    // asked about, and whether it is past what was reported.
    QTest::addColumn<QList<uint>>("reported");
    QTest::addColumn<uint>("seen");
    QTest::addColumn<uint>("asked");
    QTest::addColumn<bool>("past");
    QTest::newRow("none") << QList<uint>{} << 0u << 0u << false;
    QTest::newRow("rising") << QList<uint>{1, 4, 9} << 9u << 10u << true;
    // Readers take datagrams in any order: a lower count reported later is older.
    QTest::newRow("a lower count later") << QList<uint>{9, 4} << 9u << 4u << false;
    QTest::newRow("the same count again") << QList<uint>{9, 9} << 9u << 9u << false;
    // Counts rise from 0 on a socket, by less than 2^31 between two reports.
    QTest::newRow("the count wraps around")
        << QList<uint>{0x70000000u, 0xE0000000u, 0xFFFFFFF0u, 5} << 5u << 6u << true;
    QTest::newRow("a count from before the wrap later")
        << QList<uint>{0x70000000u, 0xE0000000u, 0xFFFFFFF0u, 5, 0xFFFFFFF8u} << 5u << 0xFFFFFFFFu
        << false;
    QTest::newRow("near the wrap, a count past it asked")
        << QList<uint>{0x70000000u, 0xE0000000u, 0xFFFFFFF0u} << 0xFFFFFFF0u << 2u << true;
}

// The kernel's count of drops wraps around: the readers' reports are compared as serial numbers.
void TestReaderCrew::drops() {
    QFETCH(QList<uint>, reported);
    QFETCH(uint, seen);
    QFETCH(uint, asked);
    QFETCH(bool, past);
    net::UdpSocket socket;
    net::ReaderCrew crew(socket.fd(), 1);
    for (const uint drops : reported)
        crew.sawDrops(drops);
    QCOMPARE(crew.seenDrops(), seen);
    QCOMPARE(crew.dropsPast(asked), past);
}

UDPEEK_TEST_MAIN(TestReaderCrew)
#include "tst_readercrew.moc"
