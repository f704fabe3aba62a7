// The benchmark's own parts, on real processes and real sockets over 127.0.0.1: the stamped
// payloads and the paced senders, the percentiles and the report that decides the exit status,
// the CPU clock of a child, and the bare receiver and the program under test as children.
// Nothing here times anything against a target; that is the benchmark's work.

#include "AppChild.h"
#include "Bare.h"
#include "Child.h"
#include "Measures.h"
#include "OwnNetwork.h"
#include "Report.h"
#include "Senders.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// A socket on 127.0.0.1 that the test receives on.
struct Receiver {
    int fd = -1;
    int port = 0;

    Receiver() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t length = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
        port = ntohs(a.sin_port);
        const int buffer = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    ~Receiver() {
        Stop(0);
        close(fd);
    }

    // Receives on a thread of its own from Start() on, as a receiver does while senders send: the
    // kernel then holds only what comes while that thread waits to run, which the stock buffer
    // (net.core.rmem_max 212,992, about 500 small datagrams) covers, rather than all of it.
    void Start() {
        m_thread = std::thread([this] {
            std::vector<std::string> got;
            // After Stop() the queue is read empty: on loopback a datagram is queued, or dropped,
            // before its send returns.
            while (!m_stopping.load() || Readable(m_quietMs)) {
                if (!Readable(20))
                    continue;
                char data[2048];
                const ssize_t n = recv(fd, data, sizeof data, MSG_DONTWAIT);
                if (n >= 0)
                    got.emplace_back(data, size_t(n));
            }
            m_got = std::move(got);
        });
    }
    // Every datagram since Start(), once none came for quietMs after the call.
    std::vector<std::string> Stop(int quietMs) {
        if (!m_thread.joinable())
            return {};
        m_quietMs = quietMs;
        m_stopping.store(true);
        m_thread.join();
        return std::move(m_got);
    }
    // The datagrams the kernel dropped for want of room in the receive buffer.
    uint32_t Dropped() const {
        uint32_t info[SK_MEMINFO_VARS] = {};
        socklen_t length = sizeof info;
        return getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &length) == 0 ? info[SK_MEMINFO_DROPS]
                                                                          : UINT32_MAX;
    }

private:
    bool Readable(int ms) const {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) == 1;
    }

    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_quietMs{0};
    std::vector<std::string> m_got;
};

// The receive buffer the kernel gives a socket that asks for bytes as the bare receiver does.
int BufferGiven(int bytes) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    int given = 0;
    socklen_t length = sizeof given;
    getsockopt(s, SOL_SOCKET, SO_RCVBUF, &given, &length);
    close(s);
    return given;
}

} // namespace

class TestBenchHarness : public QObject {
    Q_OBJECT

private slots:
    void payloads_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<qint64>("number");
        QTest::addColumn<qint64>("sentNs");
        QTest::newRow("stamped") << QByteArray::fromStdString(StampedPayload(42, 1234567890123))
                                 << qint64(42) << qint64(1234567890123);
        QTest::newRow("stamped at the largest number")
            << QByteArray::fromStdString(StampedPayload(9999999999ull, 7)) << qint64(9999999999)
            << qint64(7);
        QTest::newRow("numbered, not stamped")
            << QByteArray::fromStdString(NumberedPayload(5)) << qint64(5) << qint64(-1);
        QTest::newRow("too short") << QByteArray("0000000005 123 xx") << qint64(-1) << qint64(-1);
        QTest::newRow("no digits")
            << QByteArray(QByteArray("000000000a 12 ").leftJustified(64, 'x')) << qint64(-1)
            << qint64(-1);
        QTest::newRow("time ended by another character")
            << QByteArray(QByteArray("0000000005 123x").leftJustified(64, 'x')) << qint64(5)
            << qint64(-1);
        QTest::newRow("time not ended at all")
            << QByteArray(QByteArray("0000000005 ").leftJustified(64, '1')) << qint64(5)
            << qint64(-1);
    }
    void payloads() {
        QFETCH(QByteArray, payload);
        QFETCH(qint64, number);
        QFETCH(qint64, sentNs);
        const std::string text = payload.toStdString();
        QCOMPARE(PayloadNumber(text), number);
        QCOMPARE(PayloadSentNs(text), sentNs);
        if (number >= 0)
            QCOMPARE(text.size(), size_t(64));
    }

    void percentiles_data() {
        QTest::addColumn<QList<qint64>>("values");
        QTest::addColumn<double>("p");
        QTest::addColumn<qint64>("expected");
        QList<qint64> hundred;
        for (qint64 i = 100; i >= 1; --i)
            hundred << i;
        QTest::newRow("none") << QList<qint64>{} << 99.0 << qint64(0);
        QTest::newRow("one") << QList<qint64>{7} << 99.0 << qint64(7);
        QTest::newRow("p50 of 100") << hundred << 50.0 << qint64(50);
        QTest::newRow("p99 of 100") << hundred << 99.0 << qint64(99);
        QTest::newRow("p100 is the largest") << hundred << 100.0 << qint64(100);
        QTest::newRow("p0 is the smallest") << hundred << 0.0 << qint64(1);
        QTest::newRow("p99 of 1,000 leaves out the 10 worst")
            << QList<qint64>{} << -1.0 << qint64(990);
    }
    void percentiles() {
        QFETCH(QList<qint64>, values);
        QFETCH(double, p);
        QFETCH(qint64, expected);
        std::vector<int64_t> v(values.begin(), values.end());
        if (p < 0) {
            for (int64_t i = 1000; i >= 1; --i)
                v.push_back(i);
            p = 99;
        }
        QCOMPARE(Percentile(v, p), int64_t(expected));
    }

    // The figure of rounds run side by side: the middle one whatever their order, and no result
    // when a round had none.
    void median_data() {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<double>("expected");
        QTest::newRow("none") << QList<double>{} << double(NAN);
        QTest::newRow("one") << QList<double>{1.2} << 1.2;
        QTest::newRow("three, unsorted") << QList<double>{1.3, 0.9, 1.05} << 1.05;
        QTest::newRow("an outlier left out") << QList<double>{1.01, 9.0, 0.99} << 1.01;
        QTest::newRow("four: the upper middle") << QList<double>{4, 1, 3, 2} << 3.0;
        QTest::newRow("a round without a result") << QList<double>{0.9, 1.0, NAN} << double(NAN);
    }
    void median() {
        QFETCH(QList<double>, values);
        QFETCH(double, expected);
        const double got = Median(std::vector<double>(values.begin(), values.end()));
        if (std::isnan(expected))
            QVERIFY2(std::isnan(got), qPrintable(QString::number(got)));
        else
            QCOMPARE(got, expected);
    }

    // The report decides the exit status: a target missed, or judged without a result, counts.
    void reportTargetsAndJson() {
        Report report;
        report.Figure("cpu_pct_100", 0.5, 2);
        report.Figure("latency_p99_ms", Report::NoResult, 2);
        report.Figure("cpu_pct_100", 0.75, 2);
        QCOMPARE(QString::fromStdString(report.Json()),
                 QStringLiteral("{\"cpu_pct_100\": 0.75, \"latency_p99_ms\": null}"));
        QCOMPARE(report.Missed(), 0);
        report.AtMost("at the limit", 1.0, 1.0, " %");
        report.AtLeast("at the floor", 90, 90, " %");
        QCOMPARE(report.Missed(), 0);
        report.AtMost("above", 1.01, 1.0, " %");
        QCOMPARE(report.Missed(), 1);
        report.AtLeast("below", 89.9, 90, " %");
        QCOMPARE(report.Missed(), 2);
        report.AtMost("no result", Report::NoResult, 1.0, " %");
        report.AtLeast("no result either", Report::NoResult, 1.0, " %");
        QCOMPARE(report.Missed(), 4);
        report.Target("a check that failed", false);
        report.Target("a check that held", true);
        QCOMPARE(report.Missed(), 5);
    }

    // The UI timer probe tells a tick late because the thread worked from one late because it
    // did not run: a thread asleep is late without working, one spinning works all the while.
    void uiDelayProbe_data() {
        QTest::addColumn<bool>("working");
        QTest::newRow("asleep") << false;
        QTest::newRow("working") << true;
    }
    void uiDelayProbe() {
        QFETCH(bool, working);
        UiDelayProbe probe(5);
        probe.Start();
        QTest::qWait(30);
        if (working) {
            // 40 ms of this thread's own CPU time, however long the machine makes that take.
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            const int64_t until = int64_t(t.tv_sec) * 1000000000 + t.tv_nsec + 40000000;
            for (volatile int spin = 0;; spin = spin + 1) {
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
                if (int64_t(t.tv_sec) * 1000000000 + t.tv_nsec >= until)
                    break;
            }
        } else {
            usleep(40000);
        }
        QTest::qWait(30);
        probe.Stop();
        QVERIFY2(probe.MaxMs() >= 30, qPrintable(QString::number(probe.MaxMs())));
        if (working)
            QVERIFY2(probe.MaxWorkMs() >= 30, qPrintable(QString::number(probe.MaxWorkMs())));
        else
            QVERIFY2(probe.MaxWorkMs() < 10, qPrintable(QString::number(probe.MaxWorkMs())));
    }

    // Paced senders send exactly what the rate and the span make, each number once and in order,
    // stamped, none before it falls due (one a tick at a low rate, small batches a millisecond at
    // a high one): a sender kept from running sends what fell due meanwhile late, never early. The
    // receiver reads while they send; should the kernel still drop some (a receiver kept from
    // running on a loaded machine), it counts them, and the rest must still come once each and in
    // order.
    void pacedSenders_data() {
        QTest::addColumn<int>("senders");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("seconds");
        QTest::newRow("one a tick") << 1 << 200.0 << 0.5;
        QTest::newRow("batches a millisecond, two senders") << 2 << 20000.0 << 0.5;
    }
    void pacedSenders() {
        QFETCH(int, senders);
        QFETCH(double, rate);
        QFETCH(double, seconds);
        Receiver receiver;
        const Traffic traffic{senders, 0, seconds, 1000000, rate / senders};
        SenderGroup group(receiver.port, traffic);
        receiver.Start();
        group.Go();
        QVERIFY(!group.Done());
        QTRY_VERIFY_WITH_TIMEOUT(group.Done(), 10000);
        const Sent sent = Summarise(group.Wait());
        const std::vector<std::string> got = receiver.Stop(300);
        const uint32_t dropped = receiver.Dropped();
        if (dropped > 0)
            qInfo("the kernel dropped %u of %llu datagrams", dropped,
                  static_cast<unsigned long long>(traffic.Total()));
        QCOMPARE(sent.count, traffic.Total());
        QCOMPARE(uint64_t(got.size()) + dropped, traffic.Total());
        const int64_t perSender = int64_t(traffic.Total()) / senders;
        std::vector<int64_t> next(size_t(senders), 0);
        for (const std::string &payload : got) {
            const int64_t n = PayloadNumber(payload);
            const int64_t at = PayloadSentNs(payload);
            QVERIFY(n >= 0 && at > 0);
            const size_t k = size_t(n / 1000000);
            QVERIFY(k < next.size());
            // With none dropped, each number follows the last; else later than the last.
            const int64_t i = n % 1000000;
            QVERIFY2(i >= next[k] && i < perSender, qPrintable(QString::number(n)));
            if (dropped == 0)
                QCOMPARE(i, next[k]);
            next[k] = i + 1;
            QVERIFY(at >= sent.startNs && at <= sent.endNs);
            // The i-th of a sender falls due i / rate after it started, which is no earlier than
            // the first start; a microsecond allows for the rounding of the rate.
            const double due = double(sent.startNs) + double(i) * 1e9 / traffic.ratePerSender;
            QVERIFY2(
                double(at) >= due - 1000,
                qPrintable(QStringLiteral("%1 sent %2 ms early").arg(n).arg((due - at) / 1e6)));
        }
    }

    // The CPU clock read is the child's own, which grows while it works and stays while it waits.
    void childCpuAndBareReceiver() {
        ChildProcess bare({"bare", "recvmmsg", "2", "1048576"});
        QVERIFY(bare.Running());
        std::string ready;
        QVERIFY(bare.ReadLine(ready, 10000));
        QVERIFY2(ready.rfind("ready ", 0) == 0, ready.c_str());
        const std::vector<double> given = Numbers(ready.substr(6));
        QCOMPARE(given.size(), size_t(2));
        QVERIFY(given[0] > 0);
        // Asked for 1 MiB, it got what the kernel gives a socket asking so (past net.core.rmem_max
        // with CAP_NET_ADMIN, else up to it), doubled for bookkeeping.
        QCOMPARE(given[1], double(BufferGiven(1048576)));
        const int64_t idleStart = bare.CpuNs();
        QVERIFY(idleStart > 0);
        usleep(300000);
        const int64_t idle = bare.CpuNs() - idleStart;
        QVERIFY2(idle < 30000000, qPrintable(QString::number(idle)));
        QCOMPARE(bare.AskNumbers("count"), (std::vector<double>{0, 0, 0}));

        // On loopback a datagram is queued or dropped before its send returns: once the senders
        // are done, each is received or counted as dropped (the stock buffer holds about 500,
        // which a receiver kept from running on a loaded machine can miss).
        SenderGroup group(int(given[0]), Traffic{1, 0, 0.5, 1000000, 20000});
        group.Go();
        const Sent sent = Summarise(group.Wait());
        QCOMPARE(sent.count, uint64_t(10000));
        std::vector<double> count;
        QTRY_VERIFY_WITH_TIMEOUT((count = bare.AskNumbers("count"), count.size() == 3) &&
                                     count[0] + count[2] >= double(sent.count),
                                 60000);
        if (count[2] > 0)
            qInfo("the kernel dropped %.0f of %llu datagrams", count[2],
                  static_cast<unsigned long long>(sent.count));
        QCOMPARE(uint64_t(count[0]) + uint64_t(count[2]), sent.count);
        QVERIFY(count[0] > 0);
        QVERIFY(count[1] >= double(sent.startNs));
        QVERIFY(bare.CpuNs() - idleStart > idle);
        const pid_t pid = bare.Pid();
        QVERIFY(ProcessCpuNs(pid) >= bare.CpuNs() - 1000000);
        QCOMPARE(bare.Finish("close", 5000), 0);
        // Once it has ended and been waited for, it has no clock; nor has a process not named.
        QCOMPARE(ProcessCpuNs(pid), int64_t(-1));
        QCOMPARE(bare.CpuNs(), int64_t(-1));
        QCOMPARE(ProcessCpuNs(0), int64_t(-1));
    }

    void runBare() {
        const BareResult r = RunBare(Traffic{2, 0, 0.3, 1000000, 5000}, false, 1, 1 << 20);
        QVERIFY(r.ok);
        QCOMPARE(r.sent.count, uint64_t(3000));
        QCOMPARE(r.received + r.dropped, r.sent.count);
        QVERIFY(r.cpuNs > 0);
        QVERIFY(r.spanNs >= int64_t(0.25e9));
    }

    // The program under test in its own process: every line shown and timed, the threads Start
    // added, and a clean exit when told to close; beside a bare loop, that loop fed the same
    // stream by senders of its own at the same time, and its cost read over the same span.
    void runApp_data() {
        QTest::addColumn<bool>("besideBare");
        QTest::newRow("alone") << false;
        QTest::newRow("beside a bare loop") << true;
    }
    void runApp() {
        QFETCH(bool, besideBare);
        AppOptions options;
        options.latency = true;
        options.settleMs = 200;
        options.bufferBytes = 212992;
        options.besideBare = besideBare;
        const AppResult r = RunApp(Traffic{2, 0, 0.5, 100000000, 100}, options);
        QVERIFY(r.ok);
        QCOMPARE(r.exitStatus, 0);
        QCOMPARE(r.sent.count, uint64_t(100));
        QCOMPARE(r.log.shown, uint64_t(100));
        QCOMPARE(r.log.unique, uint64_t(100));
        QCOMPARE(r.lost, uint64_t(0));
        QCOMPARE(r.log.reordered, uint64_t(0));
        QCOMPARE(r.timed, uint64_t(100));
        QVERIFY(r.latencyP50Ns > 0);
        QVERIFY(r.latencyP50Ns <= r.latencyP99Ns && r.latencyP99Ns <= r.latencyMaxNs);
        QVERIFY(r.threads >= 1);
        QVERIFY(r.cpuNs > 0 && r.spanNs >= int64_t(0.4e9));
        QVERIFY(r.takes > 0 && r.uiCpuNs > 0 && r.receiveCpuNs > 0);
        QCOMPARE(r.uiInstructions, -1.0);
        QCOMPARE(r.bare.ok, besideBare);
        if (besideBare) {
            QCOMPARE(r.bare.sent.count, uint64_t(100));
            QCOMPARE(r.bare.received + r.bare.dropped, r.bare.sent.count);
            QVERIFY(r.bare.received > 0);
            QVERIFY(r.bare.cpuNs > 0);
            // Sent over the same half second as the program's stream.
            QVERIFY(r.bare.sent.startNs >= r.sent.startNs - 500000000 &&
                    r.bare.sent.startNs <= r.sent.endNs);
            QVERIFY(r.bare.spanNs >= int64_t(0.4e9));
        }
    }

    // Two programs run at the same moment from two threads, as the rows comparing two of them
    // do: each is fed its own stream, of a count of its own, by its own senders, and neither
    // sees the other's datagrams; the two spans overlap.
    void runAppTwiceAtOnce() {
        AppOptions plain;
        plain.settleMs = 200;
        AppOptions times = plain;
        times.arrivalTimes = true;
        const Traffic few{1, 0, 0.5, 100000000, 120};
        const Traffic more{2, 0, 0.5, 100000000, 90};
        std::future<AppResult> beside =
            std::async(std::launch::async, [&] { return RunApp(few, plain); });
        const AppResult b = RunApp(more, times);
        const AppResult a = beside.get();
        for (const auto &[r, count] : {std::pair{&a, few.Total()}, std::pair{&b, more.Total()}}) {
            QVERIFY(r->ok);
            QCOMPARE(r->sent.count, count);
            QCOMPARE(r->log.shown, count);
            QCOMPARE(r->log.unique, count);
            QCOMPARE(r->lost, uint64_t(0));
            QVERIFY(r->cpuNs > 0);
        }
        QVERIFY(a.sent.startNs < b.sent.endNs && b.sent.startNs < a.sent.endNs);
    }

    // A child under a command runs this program under it; a command not found starts nothing
    // that answers.
    void childUnderACommand() {
        ChildProcess under({"bare", "recvfrom", "1", "0"}, {"env", "UDPEEK_BENCH_UNDER=1"});
        std::string ready;
        QVERIFY(under.ReadLine(ready, 10000));
        QVERIFY2(ready.rfind("ready ", 0) == 0, ready.c_str());
        QCOMPARE(under.Finish("close", 5000), 0);
        ChildProcess missing({"bare", "recvfrom", "1", "0"}, {"udpeek-no-such-command"});
        QVERIFY(!missing.ReadLine(ready, 5000));
        QCOMPARE(missing.Finish("", 5000), 127);
    }

    // The main thread's instructions are read from the first dump's file of that thread, its
    // summary line; no dump, or none for that thread, reads as none.
    void dumpedInstructions_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<double>("expected");
        QTest::newRow("the main thread's dump")
            << "callgrind.out.1-01"
            << QByteArray("version: 1\ncmd: x\nevents: Ir\nsummary: 951234\ntotals: 960000\n")
            << 951234.0;
        QTest::newRow("another thread's dump only")
            << "callgrind.out.1-02" << QByteArray("summary: 5\n") << -1.0;
        QTest::newRow("the counts at the end, not a dump")
            << "callgrind.out-01" << QByteArray("summary: 7\n") << -1.0;
        QTest::newRow("no summary") << "callgrind.out.1-01" << QByteArray("events: Ir\n") << -1.0;
    }
    void dumpedInstructions() {
        QFETCH(QString, file);
        QFETCH(QByteArray, text);
        QFETCH(double, expected);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile out(folder.filePath(file));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(text);
        out.close();
        QCOMPARE(DumpedMainThreadInstructions(folder.path().toStdString()), expected);
    }

    // Under callgrind the UI thread's instructions are counted between zero and dump only: the
    // program's start, dumped first, runs far more than it does idle for a moment after a zero.
    // Through RunApp, the span's count is read with the takes it made.
    void instructionsUnderCallgrind() {
        if (QStandardPaths::findExecutable(QStringLiteral("valgrind")).isEmpty())
            QSKIP("valgrind is not installed (scripts/install-deps.sh test installs it)");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("valgrind cannot run a program built with a sanitizer, as this build's is");
#endif
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const std::string path = folder.path().toStdString();
        {
            ChildProcess app({"app", "0"}, CallgrindOptions(path));
            std::string ready;
            QVERIFY(app.ReadLine(ready, 180000));
            QVERIFY2(ready.rfind("ready ", 0) == 0, ready.c_str());
            QCOMPARE(app.Ask("dump", 60000), std::string("dumped"));
            QCOMPARE(app.Ask("zero", 60000), std::string("zeroed"));
            usleep(200000);
            QCOMPARE(app.Ask("dump", 60000), std::string("dumped"));
            QCOMPARE(app.Finish("close", 60000), 0);
        }
        const double started = DumpedMainThreadInstructions(path, 1);
        const double idle = DumpedMainThreadInstructions(path, 2);
        qInfo("start %.0f instructions, idle after zero %.0f", started, idle);
        QVERIFY(idle > 0);
        QVERIFY2(idle * 10 < started, qPrintable(QStringLiteral("%1 %2").arg(idle).arg(started)));
        QCOMPARE(DumpedMainThreadInstructions(path, 3), -1.0);

        QTemporaryDir span;
        AppOptions options;
        options.settleMs = 200;
        options.callgrindFolder = span.path().toStdString();
        const AppResult r = RunApp(Traffic{1, 0, 0.5, 100000000, 20}, options);
        QVERIFY(r.ok);
        QCOMPARE(r.log.shown, uint64_t(10));
        QVERIFY(r.takes >= 1);
        QCOMPARE(r.uiInstructions, DumpedMainThreadInstructions(options.callgrindFolder));
        // The span's ten lines, not the start before them.
        QVERIFY(r.uiInstructions > 0);
        QVERIFY2(r.uiInstructions < started, qPrintable(QString::number(r.uiInstructions)));
    }

    // The port a program's "ready" line names, after a plain port or an endpoint.
    void readyPort_data() {
        QTest::addColumn<QString>("ready");
        QTest::addColumn<int>("port");
        QTest::newRow("plain port") << "ready 40001" << 40001;
        QTest::newRow("IPv4 address") << "ready 127.0.0.1:40002" << 40002;
        QTest::newRow("IPv6 address") << "ready [::1]:40003" << 40003;
        QTest::newRow("group on an interface") << "ready 239.255.0.1%lo:40004" << 40004;
        QTest::newRow("largest port") << "ready [::]:65535" << 65535;
        QTest::newRow("port out of range") << "ready [::1]:65536" << 0;
        QTest::newRow("no port") << "ready [::1]:" << 0;
        QTest::newRow("not a number") << "ready [::1]:12a" << 0;
        QTest::newRow("failed") << "failed Cannot listen on [::1]:7" << 0;
    }
    void readyPort() {
        QFETCH(QString, ready);
        QFETCH(int, port);
        QCOMPARE(ReadyPort(ready.toStdString()), port);
    }

    // Senders send to loopback only, and to a group only inside a namespace of the benchmark's
    // own, which this test is not in.
    void destinations_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("family");
        QTest::newRow("127.0.0.1") << "127.0.0.1" << int(AF_INET);
        QTest::newRow("127.255.0.9") << "127.255.0.9" << int(AF_INET);
        QTest::newRow("::1") << "::1" << int(AF_INET6);
        QTest::newRow("a group, outside") << "239.255.0.1" << 0;
        QTest::newRow("a private address") << "192.168.0.1" << 0;
        QTest::newRow("an IPv6 address not loopback") << "2001:db8::1" << 0;
        QTest::newRow("IPv4 loopback mapped") << "::ffff:127.0.0.1" << 0;
        QTest::newRow("every address") << "0.0.0.0" << 0;
        QTest::newRow("a name") << "localhost" << 0;
    }
    void destinations() {
        QFETCH(QString, address);
        QFETCH(int, family);
        QVERIFY(!InOwnNetwork());
        sockaddr_storage to{};
        socklen_t length = 0;
        QCOMPARE(BenchDestination(address.toStdString(), 7, to, length), family != 0);
        if (family)
            QCOMPARE(int(to.ss_family), family);
        // Nor to port 0.
        QVERIFY(!BenchDestination("127.0.0.1", 0, to, length));
    }

    // The program under test listening on an IPv6 endpoint, fed by senders over ::1.
    void runAppOverIpv6() {
        AppOptions options;
        options.endpoint = "[::1]:0";
        options.settleMs = 200;
        Traffic traffic{2, 500, 0, 500};
        traffic.to = "::1";
        const AppResult r = RunApp(traffic, options);
        QVERIFY(r.ok);
        QCOMPARE(r.sent.count, uint64_t(1000));
        QCOMPARE(r.log.shown, uint64_t(1000));
        QCOMPARE(r.log.unique, uint64_t(1000));
        QCOMPARE(r.log.duplicates + r.log.reordered, uint64_t(0));
        QCOMPARE(r.lost, uint64_t(0));
    }

    // A program that cannot listen says so and ends, rather than waiting behind an error box.
    void appThatCannotListen() {
        Receiver taken;
        ChildProcess app({"app", std::to_string(taken.port)});
        std::string line;
        QVERIFY(app.ReadLine(line, 10000));
        QVERIFY2(line.rfind("failed Cannot listen on UDP port", 0) == 0, line.c_str());
        QCOMPARE(app.Finish("close", 5000), 1);
    }
};

int main(int argc, char **argv) {
    // The bench program the children are started from, then Qt Test's own arguments.
    if (argc < 2)
        return 2;
    SetBenchProgram(argv[1]);
    std::vector<char *> rest{argv[0]};
    rest.insert(rest.end(), argv + 2, argv + argc);
    QCoreApplication application(argc, argv);
    TestBenchHarness test;
    return QTest::qExec(&test, int(rest.size()), rest.data());
}

#include "tst_benchharness.moc"
