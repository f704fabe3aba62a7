// The store of the log's lines on its own, in a cache folder of the test's own.

#include "LogStore.h"
#include "TestSupport.h"

#include <string>
#include <vector>

class TestLogStore : public QObject {
    Q_OBJECT
private slots:
    void resetEmptiesTheFile_data();
    void resetEmptiesTheFile();
};

void TestLogStore::resetEmptiesTheFile_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("count");
    // Above 8 KiB a record is written at once; smaller ones are gathered into writes of 1 MiB.
    QTest::newRow("large records, each written at once") << 10000 << 20;
    QTest::newRow("small records gathered for one write") << 100 << 12000;
}

void TestLogStore::resetEmptiesTheFile() {
    QFETCH(int, size);
    QFETCH(int, count);
    TLogStore store;
    const auto fill = [&](char letter) {
        std::vector<uint64_t> locations;
        for (int i = 0; i < count; ++i) {
            const std::string bytes = std::to_string(i) + std::string(size_t(size), letter);
            locations.push_back(store.Append(TLogStore::Kind::Latin1, 0, bytes));
        }
        return locations;
    };
    // From the first record on, or from the last back.
    const auto readsBack = [&](const std::vector<uint64_t> &locations, char letter,
                               bool backwards = false) {
        for (int step = 0; step < count; ++step) {
            const int i = backwards ? count - 1 - step : step;
            TLogStore::Record record;
            if (!store.Read(locations[size_t(i)], record) ||
                record.bytes != std::to_string(i) + std::string(size_t(size), letter) ||
                record.kind != TLogStore::Kind::Latin1)
                return false;
        }
        return true;
    };
    const std::vector<uint64_t> before = fill('a');
    QVERIFY(store.UsesFile());
    QVERIFY(readsBack(before, 'a'));
    const int64_t filled = store.Use().fileBytes;
    QVERIFY(filled > 0);

    store.Reset();
    QCOMPARE(store.Use().fileBytes, 0);
    QCOMPARE(store.Use().diskBytes, 0);

    // The records after it start the file afresh: it holds them and nothing before them. They
    // are read from the last back, where the reads before the reset left off, so that no bytes
    // read before it stand in for theirs.
    const std::vector<uint64_t> after = fill('b');
    QVERIFY(store.UsesFile());
    QVERIFY(readsBack(after, 'b', true));
    QCOMPARE(store.Use().fileBytes, filled);
    QCOMPARE(store.Failure(), TLogStore::Problem::None);
}

UDPEEK_TEST_MAIN(TestLogStore)
#include "tst_logstore.moc"
