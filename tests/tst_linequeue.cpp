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

    std::atomic<bool> passed0{false}, passed1{false};
    std::atomic<int> thread0{0};
    reader1 = std::thread([&] {
        TLineBatch batch = oneLine(1);
        queue.HandOver(1, 2, batch);
        passed1 = true;
    });
    QTRY_VERIFY(passed1.load());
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
}

UDPEEK_TEST_MAIN(TestLineQueue)
#include "tst_linequeue.moc"
