#include "ArrivalMerge.h"
#include "TestSupport.h"

namespace {

// Rounds as "r0,r1,...", the rest 0.
TMergeRounds parseRounds(const QString &text) {
    TMergeRounds rounds{};
    const QStringList parts = text.split(u',', Qt::SkipEmptyParts);
    for (qsizetype s = 0; s < parts.size(); ++s)
        rounds[size_t(s)] = parts[s].toUInt();
    return rounds;
}

// Lines as "ARRIVAL/NEEDS" separated by blanks, each numbered by its place; a "|" ends the lines
// in order already and begins the fresh ones. fresh is where they begin.
std::vector<TMergeLine> parseLines(const QString &text, size_t &fresh) {
    std::vector<TMergeLine> lines;
    fresh = 0;
    for (const QString &word : text.split(u' ', Qt::SkipEmptyParts)) {
        if (word == QStringLiteral("|")) {
            fresh = lines.size();
            continue;
        }
        const QStringList parts = word.split(u'/');
        lines.push_back(
            {parts[0].toLongLong(), parseRounds(parts.value(1)), nullptr, lines.size()});
    }
    return lines;
}

QString orderText(const std::vector<TMergeLine> &lines) {
    QStringList indices;
    for (const TMergeLine &line : lines)
        indices.append(QString::number(line.Index));
    return indices.join(u' ');
}

} // namespace

class TestArrivalMerge : public QObject {
    Q_OBJECT
private slots:
    void merge_data();
    void merge();
    void wrapsAround();
    void producersRounds();
};

void TestArrivalMerge::merge_data() {
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QString>("delivered");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("order");
    QTest::addColumn<int>("ready");
    QTest::newRow("nothing") << "|"
                             << "" << 10 << "" << 0;
    QTest::newRow("fresh lines by arrival") << "| 5 1 3"
                                            << "" << 10 << "1 2 0" << 3;
    QTest::newRow("merged among those in order") << "1 4 6 | 5 2"
                                                 << "" << 10 << "0 4 1 3 2" << 5;
    QTest::newRow("equal arrivals keep the order given") << "2 7 | 7 2"
                                                         << "" << 10 << "0 3 1 2" << 4;
    // Past 16 lines a sort that is not stable reorders equal arrivals.
    QString equal = QStringLiteral("|");
    QStringList given;
    for (int i = 0; i < 40; ++i) {
        equal += QStringLiteral(" 7");
        given.append(QString::number(i));
    }
    QTest::newRow("40 equal fresh arrivals keep the order given")
        << equal << "" << 100 << given.join(u' ') << 40;
    QString mixed = QStringLiteral("1 7 7 9 |");
    QStringList mixedOrder{"0", "1", "2"};
    for (int i = 0; i < 20; ++i) {
        mixed += i % 2 ? QStringLiteral(" 7") : QStringLiteral(" 8");
        if (i % 2)
            mixedOrder.append(QString::number(4 + i));
    }
    for (int i = 0; i < 20; i += 2)
        mixedOrder.append(QString::number(4 + i));
    mixedOrder.append(QStringLiteral("3"));
    QTest::newRow("20 fresh among those in order, equal arrivals after them")
        << mixed << "" << 100 << mixedOrder.join(u' ') << 24;
    QTest::newRow("limit") << "| 1 2 3 4"
                           << "" << 2 << "0 1 2 3" << 2;
    // A line waits until every reader has delivered the rounds that had begun when it was taken.
    QTest::newRow("held back by a round not delivered") << "| 1/1,1 2/1,2 3/1,1"
                                                        << "1,1" << 10 << "0 1 2" << 1;
    QTest::newRow("released once it is delivered") << "| 1/1,1 2/1,2 3/1,1"
                                                   << "1,2" << 10 << "0 1 2" << 3;
    QTest::newRow("held back, a later line waits too, its needs met or not")
        << "| 1/0,5 2/0,0"
        << "9,4" << 10 << "0 1" << 0;
    QTest::newRow("any reader's round holds it back") << "| 1/3,3,3"
                                                      << "3,3,2" << 10 << "0" << 0;
}

void TestArrivalMerge::merge() {
    QFETCH(QString, lines);
    QFETCH(QString, delivered);
    QFETCH(int, limit);
    QFETCH(QString, order);
    QFETCH(int, ready);
    size_t fresh = 0;
    std::vector<TMergeLine> parsed = parseLines(lines, fresh);
    QCOMPARE(int(MergeByArrival(parsed, 0, fresh, parseRounds(delivered), size_t(limit))), ready);
    QCOMPARE(orderText(parsed), order);
}

void TestArrivalMerge::wrapsAround() {
    // Rounds counted past 2^32 start again from 0; a round just past the wrap is after one just
    // before it.
    std::vector<TMergeLine> lines{{1, {0xFFFFFFFFu}, nullptr, 0}, {2, {3}, nullptr, 1}};
    QCOMPARE(MergeByArrival(lines, 0, 0, {2}, 10), size_t(1));
    QCOMPARE(MergeByArrival(lines, 0, 0, {3}, 10), size_t(2));
    // Lines shown already, before first, take no part.
    QCOMPARE(MergeByArrival(lines, 1, 2, {3}, 10), size_t(1));
}

void TestArrivalMerge::producersRounds() {
    TMergeProducers producers(3);
    QCOMPARE(producers.Begin(0), 1u);
    QCOMPARE(producers.Begin(0), 2u);
    QCOMPARE(producers.Begin(2), 1u);
    // A line taken now waits for the rounds begun, of every producer.
    QCOMPARE(producers.Begun(), (TMergeRounds{2, 0, 1, 0}));
    // Producer 0 has begun a round it has not ended: the others are not done.
    producers.End(2, 1);
    QVERIFY(!producers.OthersDone(2));
    QVERIFY(producers.OthersDone(0));
    producers.End(0, 2);
    QVERIFY(producers.OthersDone(2));
    QVERIFY(producers.OthersDone(1));
    // A producer that ends takes no part: all it began counts as ended.
    QCOMPARE(producers.Begin(1), 1u);
    QVERIFY(!producers.OthersDone(0));
    QCOMPARE(producers.Finish(1), 1u);
    QVERIFY(producers.OthersDone(0));
}

UDPEEK_TEST_MAIN(TestArrivalMerge)
#include "tst_arrivalmerge.moc"
