/*
 * Checks two decisions with tables of rows: whether collected lines are handed over now, and
 * whether a batch still fits the backlog. Qt Test runs each test once per row of the _data
 * function of the same name, and QFETCH finds the values by column name and type, so both must
 * match addColumn.
 */
#include "HandOver.h"
#include "TestSupport.h"

class TestHandOver : public QObject {
    Q_OBJECT
private slots:
    void handOverNow_data();
    void handOverNow();
    void backlogRoom_data();
    void backlogRoom();
};

void TestHandOver::handOverNow_data() {
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("receiveLines");
    QTest::addColumn<bool>("now");
    // An int, because a row's values must have exactly the column's type. In the rows, - and *
    // bind tighter than <<, so MiB - 1 is one value.
    const int MiB = 1 << 20;
    QTest::newRow("one receive") << 128 << 9000 << 128 << false;
    QTest::newRow("short of three receives") << 383 << 27000 << 128 << false;
    // The line threshold follows receiveLines: 3 * 128 = 384 passes where 383 does not, and below
    // 3 * 8 = 24 is enough.
    QTest::newRow("three receives") << 384 << 27000 << 128 << true;
    QTest::newRow("three small receives") << 24 << 2000 << 8 << true;
    // Long lines: a receive of 128 datagrams of 65,507 bytes is handed over at once.
    QTest::newRow("short of a mebibyte") << 15 << MiB - 1 << 128 << false;
    // 16 lines are far short of 384, so the bytes alone decide.
    QTest::newRow("a mebibyte") << 16 << MiB << 128 << true;
    QTest::newRow("one receive of long lines") << 128 << 128 * 65540 << 128 << true;
    QTest::newRow("nothing") << 0 << 0 << 128 << false;
}

void TestHandOver::handOverNow() {
    QFETCH(int, lines);
    QFETCH(int, bytes);
    QFETCH(int, receiveLines);
    QFETCH(bool, now);
    QCOMPARE(HandOverNow(size_t(lines), size_t(bytes), size_t(receiveLines)), now);
}

void TestHandOver::backlogRoom_data() {
    QTest::addColumn<int>("pending");
    QTest::addColumn<int>("cost");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("holdsNone");
    QTest::addColumn<bool>("awaited");
    QTest::addColumn<bool>("room");
    QTest::newRow("within the bound") << 1000 << 500 << 2000 << false << false << true;
    // The bound is inclusive: 1500 + 500 = 2000 fits, 1501 + 500 = 2001 does not.
    QTest::newRow("up to the bound") << 1500 << 500 << 2000 << false << false << true;
    QTest::newRow("past the bound") << 1501 << 500 << 2000 << false << false << false;
    QTest::newRow("a batch larger than the bound") << 0 << 5000 << 2000 << false << false << false;
    // A reader with nothing in the backlog always adds one batch, so that no line waits for
    // lines held up behind a full backlog; so does one whose round lines are held back for.
    QTest::newRow("past the bound, holding none") << 1501 << 500 << 2000 << true << false << true;
    // Either flag alone lifts the bound; here holdsNone is false.
    QTest::newRow("past the bound, its round awaited")
        << 1501 << 500 << 2000 << false << true << true;
}

void TestHandOver::backlogRoom() {
    QFETCH(int, pending);
    QFETCH(int, cost);
    QFETCH(int, limit);
    QFETCH(bool, holdsNone);
    QFETCH(bool, awaited);
    QFETCH(bool, room);
    QCOMPARE(BacklogRoom(size_t(pending), size_t(cost), size_t(limit), holdsNone, awaited), room);
}

UDPEEK_TEST_MAIN(TestHandOver)
#include "tst_handover.moc"
