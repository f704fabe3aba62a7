#include "LossCount.h"
#include "TestSupport.h"

class TestLossCount : public QObject {
    Q_OBJECT
private slots:
    void count_data();
    void count();
};

void TestLossCount::count_data() {
    // Events in the order shown, separated by blanks: "qN" a line queued when the kernel's count
    // of drops was N, "LN" a report of N lines never made, "s" a line shown, "e" the end of the
    // take. reported: what is shown as lost at each "s" and "e".
    QTest::addColumn<uint>("shown");
    QTest::addColumn<qulonglong>("unstored");
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("reported");
    QTest::addColumn<uint>("shownAfter");
    QTest::addColumn<qulonglong>("counted");
    QTest::newRow("nothing lost") << 0u << 0ull << "q0 s q0 s e"
                                  << "0 0 0" << 0u << 0ull;
    QTest::newRow("drops before the line queued after them") << 0u << 0ull << "q0 s q3 s q3 s"
                                                             << "0 3 0" << 3u << 3ull;
    QTest::newRow("drops the log shows already") << 3u << 0ull << "q3 s q5 s"
                                                 << "0 2" << 5u << 2ull;
    // Readers take datagrams in any order: a lower count after a higher one adds nothing.
    QTest::newRow("a lower count later") << 0u << 0ull << "q5 s q3 s"
                                         << "5 0" << 5u << 5ull;
    QTest::newRow("the count wraps around") << 0xFFFFFFFEu << 0ull << "q1 s"
                                            << "3" << 1u << 3ull;
    QTest::newRow("lines never made") << 0u << 0ull << "L2 s"
                                      << "2" << 0u << 2ull;
    QTest::newRow("drops and lines never made add up") << 0u << 0ull << "q2 L3 s"
                                                       << "5" << 2u << 5ull;
    QTest::newRow("a loss after the last line") << 0u << 0ull << "s L4 q1 e"
                                                << "0 5" << 1u << 5ull;
    // A line says at most 2^32 - 1 lost; the rest goes in the lines after it.
    QTest::newRow("more than 2^32 lost between two lines")
        << 0u << 0ull << "s L4294967300 s s"
        << "0 4294967295 5" << 0u << 4294967300ull;
    // What the log could not keep at the last take comes first.
    QTest::newRow("unstored") << 0u << 7ull << "s q1 s"
                              << "7 1" << 1u << 1ull;
}

void TestLossCount::count() {
    QFETCH(uint, shown);
    QFETCH(qulonglong, unstored);
    QFETCH(QString, events);
    QFETCH(QString, reported);
    QFETCH(uint, shownAfter);
    QFETCH(qulonglong, counted);
    TLossCount loss(shown, unstored);
    QStringList taken;
    for (const QString &event : events.split(u' ', Qt::SkipEmptyParts)) {
        const qulonglong n = event.mid(1).toULongLong();
        if (event.startsWith(u'q'))
            loss.Queued(uint32_t(n));
        else if (event.startsWith(u'L'))
            loss.Lost(n);
        else
            taken.append(QString::number(loss.TakeBeforeLine()));
    }
    QCOMPARE(taken.join(u' '), reported);
    QCOMPARE(loss.Shown(), shownAfter);
    QCOMPARE(qulonglong(loss.Counted()), counted);
    QCOMPARE(qulonglong(loss.Pending()), 0ull);
}

UDPEEK_TEST_MAIN(TestLossCount)
#include "tst_losscount.moc"
