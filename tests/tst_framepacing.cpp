#include "FramePacing.h"
#include "TestSupport.h"

class TestFramePacing : public QObject {
    Q_OBJECT
private slots:
    void nextFrame_data();
    void nextFrame();
    void nextTake_data();
    void nextTake();
};

void TestFramePacing::nextFrame_data() {
    constexpr qint64 Ms = 1'000'000;
    QTest::addColumn<qint64>("since");
    QTest::addColumn<int>("lines");
    QTest::addColumn<qint64>("cpu");
    QTest::addColumn<qint64>("next");
    // A stream of 100 a second: 1 or 2 lines a frame, however long the frame took to show.
    QTest::newRow("a few lines") << 16 * Ms << 2 << 5 * Ms << 16 * Ms;
    QTest::newRow("as many as a few") << 16 * Ms << 4 << 5 * Ms << 16 * Ms;
    // After a quiet spell, many lines at once are no fast stream.
    QTest::newRow("a burst after a quiet spell") << 1000 * Ms << 200 << 5 * Ms << 16 * Ms;
    QTest::newRow("a flood after a quiet spell") << 1000 * Ms << 10000 << 30 * Ms << 16 * Ms;
    QTest::newRow("a stretched frame run late") << 120 * Ms << 120 << 3 * Ms << 100 * Ms;
    // A fast stream: the frame lasts so long that showing takes 3 % of the thread's time.
    QTest::newRow("more than a few") << 16 * Ms << 5 << 3 * Ms << 100 * Ms;
    QTest::newRow("a stretched frame's lines") << 50 * Ms << 50 << Ms + Ms / 2 << 50 * Ms;
    QTest::newRow("cheap lines") << 16 * Ms << 16 << Ms / 10 << 16 * Ms;
    QTest::newRow("at most 100 ms") << 16 * Ms << 16 << 30 * Ms << 100 * Ms;
    // A flood: the lines would pile up in memory while they wait.
    QTest::newRow("at most 4096 lines") << 16 * Ms << 2048 << 30 * Ms << 32 * Ms;
    QTest::newRow("a flood") << 16 * Ms << 8192 << 30 * Ms << 16 * Ms;
    QTest::newRow("a clock that did not move") << qint64(0) << 16 << 3 * Ms << 16 * Ms;
}

void TestFramePacing::nextFrame() {
    QFETCH(qint64, since);
    QFETCH(int, lines);
    QFETCH(qint64, cpu);
    QFETCH(qint64, next);
    QCOMPARE(qint64(NextFrameNs(since, size_t(lines), cpu)), next);
}

void TestFramePacing::nextTake_data() {
    constexpr qint64 Ms = 1'000'000;
    QTest::addColumn<bool>("backlog");
    QTest::addColumn<qint64>("frame");
    QTest::addColumn<qint64>("next");
    // Lines left beyond a take's bounds are taken at once, after input and painting: a backlog
    // of a million lines would otherwise wait 16 ms to 100 ms per take.
    QTest::newRow("a backlog") << true << 16 * Ms << qint64(0);
    QTest::newRow("a backlog in a stretched frame") << true << 100 * Ms << qint64(0);
    QTest::newRow("a frame") << false << 16 * Ms << 16 * Ms;
    QTest::newRow("a stretched frame") << false << 64 * Ms << 64 * Ms;
}

void TestFramePacing::nextTake() {
    QFETCH(bool, backlog);
    QFETCH(qint64, frame);
    QFETCH(qint64, next);
    QCOMPARE(qint64(NextTakeNs(backlog, frame)), next);
}

UDPEEK_TEST_MAIN(TestFramePacing)
#include "tst_framepacing.moc"
