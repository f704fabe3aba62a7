#include "ArrivalMerge.h"
#include "TestSupport.h"

#include <climits>

namespace {

// Sources as text, separated by "|": "idle:" or "busy@FLOOR:" ("busy@-:" for one that never
// handed anything over), then the arrival times.
std::vector<TMergeSource> parseSources(const QString &text) {
    std::vector<TMergeSource> sources;
    for (const QString &part : text.split(u'|')) {
        TMergeSource source;
        const qsizetype colon = part.indexOf(u':');
        const QString state = part.left(colon);
        source.Idle = state == QStringLiteral("idle");
        if (!source.Idle) {
            const QString floor = state.mid(state.indexOf(u'@') + 1);
            source.Floor = floor == QStringLiteral("-") ? INT64_MIN : floor.toLongLong();
        }
        for (const QString &arrival : part.mid(colon + 1).split(u' ', Qt::SkipEmptyParts))
            source.Arrivals.push_back(arrival.toLongLong());
        sources.push_back(source);
    }
    return sources;
}

// Picks as "source.index" separated by blanks.
QString picksText(const std::vector<TMergePick> &picks) {
    QStringList parts;
    for (const TMergePick &pick : picks)
        parts.append(QStringLiteral("%1.%2").arg(pick.Source).arg(pick.Index));
    return parts.join(u' ');
}

} // namespace

class TestArrivalMerge : public QObject {
    Q_OBJECT
private slots:
    void merge_data();
    void merge();
};

void TestArrivalMerge::merge_data() {
    QTest::addColumn<QString>("sources");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("picks");
    QTest::newRow("nothing") << "idle:|idle:" << 10 << "";
    QTest::newRow("by arrival") << "idle:1 3 5|idle:2 4" << 10 << "0.0 1.0 0.1 1.1 0.2";
    QTest::newRow("tie: lower source first") << "idle:5 6|idle:5" << 10 << "0.0 1.0 0.1";
    QTest::newRow("each source in its own order") << "idle:5 2|idle:3" << 10 << "1.0 0.0 0.1";
    QTest::newRow("three sources") << "idle:9|idle:1 8|idle:2 3" << 10 << "1.0 2.0 2.1 1.1 0.0";
    QTest::newRow("limit") << "idle:1 2 3|idle:4" << 2 << "0.0 0.1";
    // A busy source that has nothing here may hand over a line that came before the next one.
    QTest::newRow("busy holds back what came after its floor")
        << "idle:1 5 6|busy@3:" << 10 << "0.0";
    QTest::newRow("busy holds back nothing up to its floor")
        << "idle:1 5 6|busy@5:" << 10 << "0.0 0.1";
    QTest::newRow("busy that never handed over holds back all") << "idle:1|busy@-:" << 10 << "";
    QTest::newRow("busy with lines here: they come first")
        << "busy@4:2 4|idle:1 3 6" << 10 << "1.0 0.0 1.1 0.1";
    QTest::newRow("held back by one of two busy")
        << "idle:1 2 9|busy@8:|busy@20:" << 10 << "0.0 0.1";
    QTest::newRow("an idle source holds back nothing") << "idle:|idle:7 8" << 10 << "1.0 1.1";
    QTest::newRow("a busy source does not hold back its own lines")
        << "busy@9:7 8|idle:" << 10 << "0.0 0.1";
}

void TestArrivalMerge::merge() {
    QFETCH(QString, sources);
    QFETCH(int, limit);
    QFETCH(QString, picks);
    QCOMPARE(picksText(MergeByArrival(parseSources(sources), size_t(limit))), picks);
}

UDPEEK_TEST_MAIN(TestArrivalMerge)
#include "tst_arrivalmerge.moc"
