#include "LineQueue.h"
#include "TestSupport.h"

#include <sys/syscall.h>

#include <atomic>
#include <deque>
#include <thread>

// The hand-over's bound while the UI thread holds lines back for one reader's round: that reader
// may pass the bound, so that the lines waiting for it can go, and every other reader waits, so
// that the backlog stays bounded meanwhile.
class TestLineQueue : public QObject {
    Q_OBJECT
private slots:
    void onlyTheAwaitedReaderPassesTheBound();
    void sparesAreBounded_data();
    void sparesAreBounded();
};

namespace {

TLineBatch oneLine(size_t reader) {
    TLineBatch batch;
    batch.Reader = reader;
    batch.Bytes = "x";
    batch.Entries.push_back({0, 0, 1, 1, {}, 0, 0, 0, {}});
    return batch;
}

// Whether a thread of this process is blocked on a lock or a condition.
bool waitsOnFutex(int threadId) {
    QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(threadId));
    bool blocked = false;
    const long call =
        file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toLong(&blocked) : -1;
    return blocked && call == SYS_futex;
}

} // namespace

void TestLineQueue::onlyTheAwaitedReaderPassesTheBound() {
    // A backlog bound of one byte: every batch fills it.
    TLineQueue queue(1, [] { return true; });
    std::thread reader0, reader1;
    // A failing check leaves no reader waiting for ever.
    const auto release = qScopeGuard([&] {
        queue.Stop();
        for (std::thread *reader : {&reader0, &reader1}) {
            if (reader->joinable())
                reader->join();
        }
    });

    // A reader with nothing in the backlog may add a batch however full it is.
    for (size_t reader : {0, 1}) {
        TLineBatch batch = oneLine(reader);
        queue.HandOver(reader, 1, batch);
    }
    TLineQueue::TTake take;
    queue.Take(take);
    QCOMPARE(take.Handed.size(), size_t(2));
    std::deque<TStagedBatch> staged;
    for (TLineBatch &batch : take.Handed)
        staged.push_back({std::move(batch), 1});
    // The UI thread shows nothing yet: its first line waits for reader 1's second round.
    TMergeRounds awaited{};
    awaited[1] = 2;
    bool ended = false;
    int error = 0;
    queue.Settle(staged, &awaited, true, false, ended, error);

    std::atomic<bool> passed0{false}, passed1{false}, passed1Again{false};
    std::atomic<int> thread0{0}, thread1{0};
    reader1 = std::thread([&] {
        thread1 = currentThreadId();
        TLineBatch batch = oneLine(1);
        queue.HandOver(1, 2, batch);
        passed1 = true;
        // The round awaited is delivered now: this reader waits for room as the others do.
        batch = oneLine(1);
        queue.HandOver(1, 3, batch);
        passed1Again = true;
    });
    QTRY_VERIFY(passed1.load());
    QTRY_VERIFY(waitsOnFutex(thread1.load()));
    QVERIFY(!passed1Again.load());
    reader0 = std::thread([&] {
        thread0 = currentThreadId();
        TLineBatch batch = oneLine(0);
        queue.HandOver(0, 2, batch);
        passed0 = true;
    });
    // Nothing else takes the queue's lock now: a reader blocked on a futex waits for room.
    QTRY_VERIFY(thread0.load() != 0 && waitsOnFutex(thread0.load()));
    QVERIFY(!passed0.load());
    QCOMPARE(queue.HandedLines(), uint64_t(3));

    // Once the lines held back are shown and let go, the backlog has room again.
    for (TStagedBatch &batch : staged)
        batch.Left = 0;
    queue.Settle(staged, nullptr, true, true, ended, error);
    QTRY_VERIFY(passed0.load());
    QCOMPARE(queue.HandedLines(), uint64_t(4));
    // Reader 1 still has a batch in the backlog: it waits until that is shown too.
    QVERIFY(!passed1Again.load());
    staged.clear();
    queue.Take(take);
    for (TLineBatch &batch : take.Handed)
        staged.push_back({std::move(batch), 0});
    queue.Settle(staged, nullptr, false, true, ended, error);
    QTRY_VERIFY(passed1Again.load());
    QCOMPARE(queue.HandedLines(), uint64_t(5));
}

void TestLineQueue::sparesAreBounded_data() {
    // Batches of one reader, each of batchBytes of text, shown and let go at once; the spare
    // batches kept then are at most 8 MiB, each at most four fresh batches' room.
    QTest::addColumn<int>("batchBytes");
    QTest::addColumn<int>("batches");
    QTest::addColumn<bool>("kept");
    QTest::newRow("long payloads, more than the spares hold") << 150 * 1024 << 100 << true;
    QTest::newRow("long payloads, fewer than the spares hold") << 150 * 1024 << 20 << true;
    QTest::newRow("a batch grown past four fresh ones is let go")
        << int(4 * TLineQueue::BatchBytes + 4096) << 3 << false;
}

void TestLineQueue::sparesAreBounded() {
    QFETCH(int, batchBytes);
    QFETCH(int, batches);
    QFETCH(bool, kept);
    constexpr size_t SpareBytes = 8u << 20;
    const auto bytes = size_t(batchBytes);
    TLineQueue queue(SIZE_MAX, [] { return true; });
    size_t cost = 0;
    for (int i = 0; i < batches; ++i) {
        TLineBatch batch;
        batch.Bytes.assign(bytes, 'x');
        batch.Entries.push_back({0, 0, bytes, 1, {}, 0, 0, 0, {}});
        cost = batch.Cost();
        queue.HandOver(0, uint32_t(i + 1), batch);
        // A fresh batch comes back while no spare is kept yet.
        QVERIFY(batch.Bytes.capacity() < bytes);
    }
    TLineQueue::TTake take;
    queue.Take(take);
    QCOMPARE(take.Handed.size(), size_t(batches));
    std::deque<TStagedBatch> staged;
    for (TLineBatch &batch : take.Handed)
        staged.push_back({std::move(batch), 0});
    bool ended = false;
    int error = 0;
    queue.Settle(staged, nullptr, false, true, ended, error);
    QVERIFY(staged.empty());
    QCOMPARE(queue.PendingBytes(), size_t(0));

    // The spares, as readers take them, until a fresh batch comes.
    size_t spares = 0, spareBytes = 0;
    for (;;) {
        TLineBatch spare = queue.TakeSpare();
        if (spare.Bytes.capacity() < bytes)
            break;
        QVERIFY(spare.Bytes.empty());
        QVERIFY(spare.Entries.empty());
        ++spares;
        spareBytes += spare.Cost();
        QVERIFY(spares <= size_t(batches));
    }
    QVERIFY(spareBytes <= SpareBytes);
    if (!kept) {
        QCOMPARE(spares, size_t(0));
        return;
    }
    // As many as the bound has room for.
    QCOMPARE(spares, std::min(size_t(batches), SpareBytes / cost));
}

UDPEEK_TEST_MAIN(TestLineQueue)
#include "tst_linequeue.moc"
