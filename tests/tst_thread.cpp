#include "TestSupport.h"
#include "Thread.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A thread whose Execute runs the work it is given.
class TWorker : public TThread {
public:
    explicit TWorker(std::function<void(TWorker &)> work)
        : TThread("udpeek-test")
        , m_work(std::move(work)) {}
    ~TWorker() override { WaitFor(); }

    using TThread::Queue;

protected:
    void Execute() override { m_work(*this); }

private:
    std::function<void(TWorker &)> m_work;
};

} // namespace

class TestThread : public QObject {
    Q_OBJECT
private slots:
    void stepsRunOnUiThreadInOrder();
    void stepsOfDestroyedThreadNeverRun();
};

void TestThread::stepsRunOnUiThreadInOrder() {
    // Steps from the thread and from threads it starts: each one's steps in the order queued, all
    // on the UI thread.
    constexpr int Threads = 4;
    constexpr int Steps = 2000;
    const std::thread::id ui = std::this_thread::get_id();
    std::vector<int> next(Threads, 0);
    bool ordered = true;
    bool onUi = true;
    int ran = 0;
    TWorker worker([&](TWorker &self) {
        std::vector<std::thread> queuing;
        for (int t = 0; t < Threads; ++t) {
            queuing.emplace_back([&, t] {
                for (int i = 0; i < Steps; ++i) {
                    self.Queue([&, t, i] {
                        ordered = ordered && next[size_t(t)] == i;
                        next[size_t(t)] = i + 1;
                        onUi = onUi && std::this_thread::get_id() == ui;
                        ++ran;
                    });
                }
            });
        }
        for (std::thread &q : queuing)
            q.join();
    });
    worker.Start();
    QTRY_COMPARE(ran, Threads * Steps);
    QVERIFY(ordered);
    QVERIFY(onUi);
}

void TestThread::stepsOfDestroyedThreadNeverRun() {
    auto ran = std::make_shared<std::atomic<int>>(0);
    {
        TWorker worker([ran](TWorker &self) {
            for (int i = 0; i < 100; ++i)
                self.Queue([ran] { ++*ran; });
        });
        worker.Start();
        worker.WaitFor();
    }
    // Everything the thread queued before it was destroyed has come to the UI thread.
    QVERIFY(postedEventsDelivered());
    QCOMPARE(ran->load(), 0);
}

UDPEEK_TEST_MAIN(TestThread)
#include "tst_thread.moc"
