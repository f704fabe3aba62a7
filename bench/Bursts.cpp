/*
 * Measures how the window copes with more datagrams than it may be able to show, and what that
 * costs in memory, UI delay and exit time. MeasureBursts runs a window in this process and repeats
 * the same traffic against bare receivers. MeasureMemory and MeasureFlood start children that run
 * MemoryMain and FloodMain, whose one line of numbers is read back by position, and
 * MeasureShutdown starts the real program. Where a window runs here, it listens first, the senders
 * are let go next, and runUntil keeps the event loop turning until the awaited lines are in the
 * document. Form1 points at that window, which the caller of listeningWindow owns.
 */
#include "Bursts.h"

#include "Application.h"
#include "Bare.h"
#include "Child.h"
#include "LogCount.h"
#include "Measures.h"
#include "Report.h"
#include "Senders.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QEventLoop>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The label of the memory target in MeasureMemory spells this number out, so the two change
// together.
constexpr uint64_t MemoryLines = 1000000;
// Senders enough that the flood outruns what the window can show, however many loops receive.
constexpr int FloodSenders = 12;

// Binding with sin_port left at 0 makes the kernel choose an unused port, which getsockname then
// reads back. The socket is closed before returning because the window has to bind the port
// itself.
int freePort() {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &length);
    close(s);
    return ntohs(a.sin_port);
}

// Sends one datagram from a socket of its own, outside any SenderGroup, so it is not part of the
// count that Summarise gives.
void sendOne(int port, const std::string &payload) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    close(s);
}

// Runs the event loop until done() holds, checking every few milliseconds.
template <class Done> void runUntil(Done done) {
    // The window lives on this thread, so its events are handled between two checks. There is no
    // time limit here: a condition that may never come true needs its own way out, such as the 2 s
    // of quiet in runBurst.
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(5);
    loop.exec();
}

// The window listening on a free port, as Form1.
std::unique_ptr<TForm1> listeningWindow(int &port) {
    // Form1 is set before the window is shown or started, so code that goes through the global
    // finds this window. It does not own it: the caller must keep the returned pointer for as long
    // as Form1 is used.
    auto form = std::make_unique<TForm1>();
    Form1 = form.get();
    form->show();
    port = freePort();
    form->Edit1->SetText(QString::number(port));
    form->Button1Click(nullptr);
    return form;
}

// One burst as the window saw it. Rates run from the first send to the last change of the log, and
// lastSendToShownMs is the tail: how long the window went on showing after the last send.
struct BurstResult {
    int senders = 0;
    Sent sent;
    LogCount log;
    uint64_t lost = 0;
    double shownPerS = 0;
    double lastSendToShownMs = 0;
    double uiP99 = 0;
    double uiMax = 0;
};

// Sends total datagrams to a new window and waits until they are shown or nothing more comes. The
// total should divide evenly by senders: 200,000 over 4 gives 50,000 each, while a remainder would
// never be sent and the line count could not reach total.
BurstResult runBurst(int senders, uint64_t total) {
    BurstResult result;
    result.senders = senders;
    int port = 0;
    auto form = listeningWindow(port);
    const TLogText &document = form->Memo1->Document();
    int64_t lastShownNs = 0;
    // Stamps each change of the log. The last stamp ends the span for shownPerS and starts the
    // quiet time that the wait below looks at.
    form->Memo1->OnChange = [&](TObject *) { lastShownNs = NowNs(); };

    const uint64_t perSender = total / uint64_t(senders);
    // The stride equals the count of one sender, so the number ranges adjoin without overlapping
    // and a number shown twice is a real duplicate.
    SenderGroup group(port, Traffic{senders, perSender, 0, perSender});
    UiDelayProbe probe;
    probe.Start();
    group.Go();
    runUntil([&] {
        // LineCount takes in one more line than the log shows, the empty one after the last line
        // break, hence the 1 taken off.
        if (uint64_t(document.LineCount() - 1) >= total)
            return true;
        // With datagrams lost the total is never reached, so the wait also ends once the senders
        // are done and the log has not changed for 2 s.
        return group.Done() && NowNs() - lastShownNs > 2000000000;
    });
    // Stopped before the senders are waited for and the log is counted, as both hold up this
    // thread and would otherwise show as UI delay.
    probe.Stop();
    result.sent = Summarise(group.Wait());
    result.log = CountLog(document, perSender, total);
    // Uses the distinct numbers, not the lines shown, so that a duplicate cannot hide a loss: with
    // 5 sent, one missing and another shown twice, shown is 5 but unique is 4, and lost is 1.
    result.lost = result.sent.count - result.log.unique;
    // The span is in nanoseconds, hence the 1e9: 200,000 lines in 500,000,000 ns are 400,000 a
    // second.
    result.shownPerS = result.log.shown * 1e9 / double(lastShownNs - result.sent.startNs);
    result.lastSendToShownMs = double(lastShownNs - result.sent.endNs) / 1e6;
    result.uiP99 = probe.PercentileMs(99);
    result.uiMax = probe.MaxMs();
    return result;
}

} // namespace

// Each row is run three times with the same traffic, one run after the other so that they do not
// compete: the window, one recvfrom loop, one recvmmsg loop. The recvfrom loop is the reference
// for the ratio, the recvmmsg loop is just printed.
void MeasureBursts(Report &report, const RunOptions &options) {
    std::printf("bursts of numbered 64-byte datagrams, as fast as the senders can, over "
                "127.0.0.1\n");
    std::printf("%-22s %10s %10s %6s %6s %12s %12s %12s %8s %10s %8s %8s\n", "burst", "sent",
                "shown", "lost", "dup", "sent/s", "shown/s", "bare/s", "ratio", "tail ms", "ui p99",
                "ui max");
    struct Row {
        int senders;
        uint64_t total;
    };
    // The burst of 4 senders and 200,000 datagrams supplies the figures and the UI targets. It is
    // in the list with or without the quick option, so the reported numbers always belong to the
    // same load.
    BurstResult four;
    double bareFour = 0;
    bool lossless = true;
    // Starts far above any real ratio, so that the first row replaces it.
    double worstRatio = 1e9;
    std::vector<Row> rows{{1, 200000}, {4, 200000}};
    if (!options.quick)
        rows.push_back({4, 1000000});
    for (const Row row : rows) {
        const BurstResult burst = runBurst(row.senders, row.total);
        const uint64_t perSender = row.total / uint64_t(row.senders);
        const Traffic traffic{row.senders, perSender, 0, perSender};
        // With the receive buffer the window asks for.
        const BareResult bare = RunBare(traffic, false, 1, ReceiveBufferBytes);
        // The window can be held back by the senders as well as by the cost of receiving, so it is
        // judged against the slower of the two. With 400,000 sent/s, 300,000 bare/s and 285,000
        // shown/s the limit is 300,000 and the ratio 95 %.
        const double limit = std::min(burst.sent.perSecond(), bare.perSecond);
        const std::string name =
            Format("%d sender%s, %llu", row.senders, row.senders == 1 ? "" : "s",
                   static_cast<unsigned long long>(row.total));
        std::printf("%-22s %10llu %10llu %6llu %6llu %12.0f %12.0f %12.0f %7.0f%% "
                    "%10.1f %8.1f %8.1f\n",
                    name.c_str(), static_cast<unsigned long long>(burst.sent.count),
                    static_cast<unsigned long long>(burst.log.shown),
                    static_cast<unsigned long long>(burst.lost),
                    static_cast<unsigned long long>(burst.log.duplicates + burst.log.reordered),
                    burst.sent.perSecond(), burst.shownPerS, bare.perSecond,
                    100.0 * burst.shownPerS / limit, burst.lastSendToShownMs, burst.uiP99,
                    burst.uiMax);
        const BareResult batched = RunBare(traffic, true, 1, ReceiveBufferBytes);
        // std::pair deduces const char * for the names, so both entries have one type and can
        // share the list. The results are passed by pointer and not copied.
        for (const auto &[name, reference] :
             {std::pair{"  bare receiver, same", &bare}, {"  one recvmmsg loop", &batched}}) {
            std::printf(
                "%-22s %10llu %10llu %6llu %6s %12.0f %12s %12.0f\n", name,
                static_cast<unsigned long long>(reference->sent.count),
                static_cast<unsigned long long>(reference->received),
                static_cast<unsigned long long>(reference->sent.count - reference->received), "",
                reference->sent.perSecond(), "", reference->perSecond);
        }
        // The number sent must match too: senders that fell short would otherwise pass with
        // everything they did send shown.
        lossless = lossless && burst.sent.count == row.total && burst.lost == 0 &&
                   burst.log.duplicates + burst.log.reordered == 0;
        worstRatio = std::min(worstRatio, burst.shownPerS / limit);
        if (row.senders == 4 && row.total == 200000) {
            four = burst;
            bareFour = bare.perSecond;
        }
    }
    std::printf("\n");
    report.Figure("sent", double(four.sent.count), 0);
    report.Figure("shown", double(four.log.shown), 0);
    report.Figure("lost", double(four.lost), 0);
    report.Figure("sent_per_s", four.sent.perSecond(), 0);
    report.Figure("shown_per_s", four.shownPerS, 0);
    report.Figure("bare_per_s", bareFour, 0);
    report.Figure("ui_p99_ms", four.uiP99);
    report.Figure("ui_max_ms", four.uiMax);
    report.Target("bursts: every datagram shown once and in order, in every burst", lossless);
    report.AtLeast("bursts: shown/s as a share of min(sent/s, bare/s), the worst", 100 * worstRatio,
                   90, " %", 0);
    report.AtMost("4 senders: UI timer late, p99", four.uiP99, 50, " ms");
    report.AtMost("4 senders: UI timer late, max", four.uiMax, 200, " ms");
}

// The child prints resident bytes before, resident bytes after, and the lines shown. From
// 50,000,000 to 300,000,000 bytes over 1,000,000 lines makes 250 bytes a line.
void MeasureMemory(Report &report, const RunOptions &) {
    const std::vector<double> memory = RunChild({"memory-child"});
    // Anything but three numbers, or no line shown, gives NoResult, which also keeps the division
    // away from zero.
    const double bytesPerLine = memory.size() == 3 && memory[2] > 0
                                    ? (memory[1] - memory[0]) / memory[2]
                                    : Report::NoResult;
    std::printf("memory: %.0f lines shown, resident %.1f MiB before Start, %.1f MiB after: "
                "%.0f bytes a line\n\n",
                memory.size() == 3 ? memory[2] : 0, memory.size() == 3 ? memory[0] / 1048576 : 0,
                memory.size() == 3 ? memory[1] / 1048576 : 0, bytesPerLine);
    report.Figure("bytes_per_line", bytesPerLine, 0);
    report.AtMost("memory a line after 1,000,000 lines", bytesPerLine, 400, " bytes", 0);
}

// Runs the flood in a child and reports its numbers without setting a target on them. The indices
// below follow the order of the printf at the end of FloodMain: a number added or moved there must
// be moved here and in the check for 12.
void MeasureFlood(Report &report, const RunOptions &options) {
    const double floodSeconds = options.Seconds(10, 3);
    const std::vector<double> flood = RunChild({"flood-child", std::to_string(floodSeconds)});
    const bool ok = flood.size() == 12;
    if (ok) {
        std::printf("flood of %g s: sent %.0f, shown %.0f, lost %.0f, losses logged %.0f; "
                    "largest backlog %.1f MiB of %.0f MiB; resident %.0f MiB at a third, "
                    "%.0f MiB at the end, %.0f bytes a line shown between; "
                    "duplicates and reorderings %.0f; UI timer late by %.1f ms (p99), "
                    "%.1f ms (max)\n\n",
                    floodSeconds, flood[0], flood[1], flood[2], flood[3], flood[4] / 1048576,
                    flood[5] / 1048576, flood[7] / 1048576, flood[8] / 1048576, flood[6], flood[9],
                    flood[10], flood[11]);
    } else {
        std::printf("flood: no result\n\n");
    }
    const double none = Report::NoResult;
    report.Figure("flood_lost", ok ? flood[2] : none, 0);
    report.Figure("flood_lost_logged", ok ? flood[3] : none, 0);
    report.Figure("flood_max_backlog", ok ? flood[4] : none, 0);
    report.Figure("flood_ui_p99_ms", ok ? flood[10] : none);
    report.Figure("flood_ui_max_ms", ok ? flood[11] : none);
}

// Closes the real program's window while a flood arrives and times the end of its process.
void MeasureShutdown(Report &report, const RunOptions &) {
    ChildProcess app({"app", "0"});
    std::string ready;
    // Both values stay as they are when the program never gets ready, and a status of -1 then
    // fails the target below.
    double ms = Report::NoResult;
    int status = -1;
    if (app.ReadLine(ready, 10000) && ready.rfind("ready ", 0) == 0) {
        // The port follows the six characters of "ready ": "ready 40001" gives 40001. The senders
        // run by time, for 5 s, so after the second's wait below the flood still has about 4 s to
        // go when the window is told to close.
        SenderGroup group(std::atoi(ready.c_str() + 6), Traffic{4, 0, 5, 1000000000});
        group.Go();
        usleep(1000000);
        const int64_t start = NowNs();
        // Finish returns as soon as the process has ended, so the time around it is the time of
        // the exit. After 5 s it kills the process and returns -1.
        status = app.Finish("close", 5000);
        ms = double(NowNs() - start) / 1e6;
        // Ends the senders now, as they would go on until their 5 s are over.
        group.Kill();
    }
    std::printf("shutdown: window closed during a flood, process ended after %.1f ms with status "
                "%d\n\n",
                ms, status);
    report.Figure("exit_ms", ms);
    report.Figure("exit_status", status, 0);
    report.Target(Format("shutdown: the process ended by itself, status %d == 0", status),
                  status == 0);
    report.AtMost("shutdown: closed during a flood, ended after", ms, 500, " ms");
}

// Child mode behind MeasureMemory: resident memory is read before the senders start and again
// after the lines are shown, in a process that has done nothing else.
int MemoryMain(int argc, char **argv) {
    TApplication application(argc, argv);
    int port = 0;
    auto form = listeningWindow(port);
    const TLogText &document = form->Memo1->Document();
    // Lets the new window run for 200 ms, so that what it allocates on opening is in the first
    // reading and not charged to the lines.
    runUntil([start = NowNs()] { return NowNs() - start > 200000000; });
    const int64_t before = ResidentBytes();
    // One sender, which the window keeps up with: every line arrives.
    SenderGroup group(port, Traffic{1, MemoryLines, 0, MemoryLines});
    group.Go();
    // Starts at the present time, so that the 2 s of quiet count from here even before the first
    // line arrives.
    int64_t lastShownNs = NowNs();
    form->Memo1->OnChange = [&](TObject *) { lastShownNs = NowNs(); };
    runUntil([&] {
        return uint64_t(document.LineCount() - 1) >= MemoryLines ||
               (group.Done() && NowNs() - lastShownNs > 2000000000);
    });
    group.Wait();
    // Half a second more of the event loop, for work still pending after the last line, before
    // memory is read again.
    runUntil([start = NowNs()] { return NowNs() - start > 500000000; });
    const int64_t after = ResidentBytes();
    // The lines really shown are printed, not MemoryLines, so the bytes a line stay right when
    // some did not arrive.
    const int lines = document.LineCount() - 1;
    std::printf("%lld %lld %d\n", static_cast<long long>(before), static_cast<long long>(after),
                lines);
    return 0;
}

// Child mode behind MeasureFlood; its argument is the length of the flood in seconds. Without it
// nothing is printed, which the parent reports as no result.
int FloodMain(int argc, char **argv) {
    if (argc < 3)
        return 2;
    const double seconds = std::atof(argv[2]);
    TApplication application(argc, argv);
    int port = 0;
    auto form = listeningWindow(port);
    const TLogText &document = form->Memo1->Document();
    // Each sender its own range of numbers, all of ten digits.
    constexpr uint64_t Stride = 100000000;
    // A count of 0 lets the senders run for the given seconds instead of up to a number of
    // datagrams.
    SenderGroup group(port, Traffic{FloodSenders, 0, seconds, Stride});
    UiDelayProbe probe;
    probe.Start();
    const int64_t start = NowNs();
    group.Go();
    size_t maxBacklog = 0;
    // Resident memory and lines shown at a third of the flood and at its end.
    int64_t rssEarly = 0, rssLate = 0, linesEarly = 0, linesLate = 0;
    runUntil([&] {
        // Sampled at the checks of runUntil, about every 5 ms, so this is the largest backlog seen
        // at a check.
        maxBacklog = std::max(maxBacklog, Form1->ReceiveThread()->BacklogBytes());
        const int64_t now = NowNs();
        // A zero rssEarly marks the reading as not yet taken. For a flood of 10 s it is taken at
        // the first check after 3.33 s, and growth is measured from there to the end, leaving out
        // the start.
        if (!rssEarly && now - start > int64_t(seconds * 1e9 / 3)) {
            rssEarly = ResidentBytes();
            linesEarly = document.LineCount();
        }
        if (group.Done()) {
            rssLate = ResidentBytes();
            linesLate = document.LineCount();
            return true;
        }
        return false;
    });
    probe.Stop();
    const Sent sent = Summarise(group.Wait());
    // The window catches up; one datagram more reports any loss at the end of the flood.
    runUntil([&] { return Form1->ReceiveThread()->BacklogBytes() == 0; });
    // An empty backlog is followed by 300 ms of the event loop, so that lines already taken from
    // it can reach the document before the marker is sent.
    runUntil([t = NowNs()] { return NowNs() - t > 300000000; });
    // The marker's number is the largest of ten digits, so the wait below can recognise its line
    // by the text.
    sendOne(port, NumberedPayload(9999999999ull));
    runUntil([&] {
        // The last line of the document is the empty one after the final line break, so the newest
        // text is at LineCount() - 2.
        return document.Line(document.LineCount() - 2).contains(QStringLiteral("9999999999"));
    });
    LogCount log = CountLog(document, Stride, 0);
    // Takes the marker off again: it is in the log but not in sent.count, and would make the loss
    // one too small.
    const uint64_t shown = log.shown - 1;
    // Bytes gained over lines gained between the two readings, or 0 when no line was added between
    // them.
    const double growthPerLine =
        linesLate > linesEarly ? double(rssLate - rssEarly) / double(linesLate - linesEarly) : 0;
    // MeasureFlood reads these twelve numbers by position.
    std::printf("%llu %llu %llu %llu %zu %zu %.1f %lld %lld %llu %.1f %.1f\n",
                static_cast<unsigned long long>(sent.count), static_cast<unsigned long long>(shown),
                static_cast<unsigned long long>(sent.count - shown),
                static_cast<unsigned long long>(log.lossReported), maxBacklog,
                TReceiveThread::DefaultBacklogLimit, growthPerLine,
                static_cast<long long>(rssEarly), static_cast<long long>(rssLate),
                static_cast<unsigned long long>(log.duplicates + log.reordered),
                probe.PercentileMs(99), probe.MaxMs());
    return 0;
}
