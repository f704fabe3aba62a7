/*
 * Checks the arithmetic and the choices by which the readers of a socket pace themselves: how long
 * a doze may last for a given receive buffer, what a reader waits on next, when it calls a helper
 * and when a look for drops is due. Each choice is a table of inputs and expected answers, fed row
 * by row to a short test that makes one call. Times are handed in as plain nanoseconds and sizes
 * as plain numbers, so no clock, socket or thread takes part and the boundaries are hit exactly.
 */
#include "ReadPacing.h"
#include "TestSupport.h"

// Qt Test pairs a slot with its table by name: doze_data() runs first, then doze() once for each
// row. Rename the two together, and keep column names and types equal to those in QFETCH, which
// looks them up at run time.
class TestReadPacing : public QObject {
    Q_OBJECT
private slots:
    void doze_data();
    void doze();
    void nextWait_data();
    void nextWait();
    void callHelper_data();
    void callHelper();
    void dropCheck_data();
    void dropCheck();
};

void TestReadPacing::doze_data() {
    QTest::addColumn<qint64>("buffer");
    QTest::addColumn<qint64>("doze");
    // What the kernel reports for a stock net.core.rmem_max: fills in 166 us at the peak.
    QTest::newRow("stock buffer") << qint64(425984) << qint64(0);
    // At 2.56 bytes a nanosecond this buffer fills just under 500000 ns. A doze that short is
    // answered with 0, no doze at all.
    QTest::newRow("just short of the shortest doze") << qint64(1279999) << qint64(0);
    QTest::newRow("the shortest doze") << qint64(1280000) << qint64(500000);
    // Between the two limits the doze is the time the buffer takes to fill: 2000000 / 2.56 =
    // 781250 ns.
    QTest::newRow("between") << qint64(2000000) << qint64(781250);
    // The same rate would give 6553600 ns here, so the upper limit decides.
    QTest::newRow("8 MiB asked, at most 1 ms") << qint64(16777216) << qint64(1000000);
    QTest::newRow("no buffer reported") << qint64(-1) << qint64(0);
}

void TestReadPacing::doze() {
    QFETCH(qint64, buffer);
    QFETCH(qint64, doze);
    QCOMPARE(qint64(net::DozeNs(buffer)), doze);
}

void TestReadPacing::nextWait_data() {
    constexpr qint64 Us = 1000;
    constexpr qint64 Ms = 1000 * Us;
    QTest::addColumn<bool>("first");
    QTest::addColumn<qint64>("dozeNs");
    QTest::addColumn<bool>("dozed");
    QTest::addColumn<int>("taken");
    QTest::addColumn<qint64>("waited");
    QTest::addColumn<qint64>("sinceFilling");
    QTest::addColumn<bool>("othersAsleep");
    QTest::addColumn<QString>("wait");
    // The largest value puts the last filling receive further back than a flood lingers.
    const qint64 never = INT64_MAX;
    // Where the buffer is too small to doze, every reader waits on the socket, helpers too.
    QTest::newRow("no doze: the first reader")
        << true << qint64(0) << false << 5 << 10 * Us << never << false << "socket";
    QTest::newRow("no doze: a helper")
        << false << qint64(0) << false << 0 << 10 * Us << qint64(0) << false << "socket";
    // The first reader begins to doze once the next datagram came within half a doze.
    QTest::newRow("first: a quiet socket")
        << true << Ms << false << 0 << 50 * Ms << never << false << "socket";
    QTest::newRow("first: a datagram now and then")
        << true << Ms << false << 1 << 50 * Ms << never << false << "socket";
    QTest::newRow("first: the next came soon")
        << true << Ms << false << 1 << 100 * Us << never << false << "doze";
    // Half of the 1 ms doze is 500 us, and a wait of exactly that no longer counts as soon.
    QTest::newRow("first: the next came after half a doze")
        << true << Ms << false << 1 << 500 * Us << never << false << "socket";
    // A doze that gathered two or more is followed by another.
    QTest::newRow("first: a doze gathered two")
        << true << Ms << true << 2 << Ms << never << false << "doze";
    QTest::newRow("first: a doze gathered one")
        << true << Ms << true << 1 << Ms << never << false << "socket";
    QTest::newRow("first: a doze gathered none")
        << true << Ms << true << 0 << Ms << never << false << "socket";
    // A helper dozes while its flood lingers, and sleeps until called after it.
    QTest::newRow("helper: called")
        << false << Ms << false << 0 << 0 * Us << qint64(0) << false << "doze";
    // 4 ms after the last filling receive the helper still dozes; at 5 ms, in the next row, it
    // parks.
    QTest::newRow("helper: in a flood")
        << false << Ms << true << 128 << Ms << 4 * Ms << false << "doze";
    QTest::newRow("helper: the flood is over")
        << false << Ms << true << 3 << Ms << 5 * Ms << false << "park";
    // With every helper asleep no other reader can take a datagram: the first waits in the
    // receive itself. A helper never does.
    QTest::newRow("first alone: a quiet socket")
        << true << Ms << false << 0 << 50 * Ms << never << true << "receive";
    QTest::newRow("first alone: no doze")
        << true << qint64(0) << false << 1 << 50 * Ms << never << true << "receive";
    // Dozing comes before the receive: a datagram after 100 us wins even with the others asleep.
    QTest::newRow("first alone: the next came soon")
        << true << Ms << false << 1 << 100 * Us << never << true << "doze";
    QTest::newRow("helper: the others asleep")
        << false << Ms << true << 3 << Ms << 5 * Ms << true << "park";
    // Differs from the called helper above in sinceFilling alone: 0 there leads to a doze, never
    // leads to sleep.
    QTest::newRow("helper: never called")
        << false << Ms << false << 0 << 0 * Us << never << false << "park";
}

void TestReadPacing::nextWait() {
    QFETCH(bool, first);
    QFETCH(qint64, dozeNs);
    QFETCH(bool, dozed);
    QFETCH(int, taken);
    QFETCH(qint64, waited);
    QFETCH(qint64, sinceFilling);
    QFETCH(bool, othersAsleep);
    QFETCH(QString, wait);
    net::ReaderTurn turn;
    turn.first = first;
    turn.dozeNs = dozeNs;
    turn.dozed = dozed;
    turn.taken = uint64_t(taken);
    turn.waitedNs = waited;
    turn.sinceFillingNs = sinceFilling;
    turn.othersAsleep = othersAsleep;
    const net::ReaderWait how = net::NextWait(turn);
    // The last branch takes whatever is left, so a value added to ReaderWait needs a branch of its
    // own or it reads as "park".
    const QString name = how == net::ReaderWait::Doze      ? QStringLiteral("doze")
                         : how == net::ReaderWait::Socket  ? QStringLiteral("socket")
                         : how == net::ReaderWait::Receive ? QStringLiteral("receive")
                                                           : QStringLiteral("park");
    QCOMPARE(name, wait);
}

void TestReadPacing::callHelper_data() {
    QTest::addColumn<bool>("full");
    QTest::addColumn<int>("taken");
    QTest::addColumn<int>("receiveLines");
    QTest::addColumn<bool>("call");
    // The threshold scales with the receive size: 4 * 128 = 512 here, 4 * 8 = 32 further down.
    QTest::newRow("four full receives in a row") << true << 512 << 128 << true;
    QTest::newRow("three, what a doze may gather") << true << 384 << 128 << false;
    QTest::newRow("one full receive") << true << 128 << 128 << false;
    // However much was taken, a last receive that was not full calls nobody.
    QTest::newRow("the queue ran empty after many") << false << 2000 << 128 << false;
    QTest::newRow("small receives, four in a row") << true << 32 << 8 << true;
    QTest::newRow("small receives, three") << true << 24 << 8 << false;
}

void TestReadPacing::callHelper() {
    QFETCH(bool, full);
    QFETCH(int, taken);
    QFETCH(int, receiveLines);
    QFETCH(bool, call);
    QCOMPARE(net::CallHelper(full, uint64_t(taken), uint64_t(receiveLines)), call);
}

void TestReadPacing::dropCheck_data() {
    QTest::addColumn<qint64>("taken");
    QTest::addColumn<qint64>("buffer");
    QTest::addColumn<bool>("due");
    // A stock buffer as the kernel reports it: drops need it full, so a quarter taken since.
    QTest::newRow("nothing taken") << qint64(0) << qint64(425984) << false;
    QTest::newRow("a few short datagrams")
        << qint64(10 * (64 + net::DropCheckSpace)) << qint64(425984) << false;
    QTest::newRow("short of a quarter") << qint64(106495) << qint64(425984) << false;
    // 425984 / 4 = 106496, and reaching it is enough; one byte less, in the row above, is not.
    QTest::newRow("a quarter") << qint64(106496) << qint64(425984) << true;
    // The payloads alone make 131014 bytes, past the quarter before DropCheckSpace is added.
    QTest::newRow("two long datagrams")
        << qint64(2 * (65507 + net::DropCheckSpace)) << qint64(425984) << true;
    // The smallest buffer the kernel gives: every datagram.
    QTest::newRow("a tiny buffer") << qint64(64 + net::DropCheckSpace) << qint64(4608) << true;
}

void TestReadPacing::dropCheck() {
    QFETCH(qint64, taken);
    QFETCH(qint64, buffer);
    QFETCH(bool, due);
    QCOMPARE(net::DropCheckDue(taken, buffer), due);
}

// The moc file is included below because the Q_OBJECT class is declared in this source file, not
// in a header.
UDPEEK_TEST_MAIN(TestReadPacing)
#include "tst_readpacing.moc"
