#include "Steady.h"

#include "AppChild.h"
#include "Bare.h"
#include "Child.h"
#include "Measures.h"
#include "Report.h"
#include "Unit1.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Rates as the rows name them: "10,000".
std::string grouped(uint64_t n) {
    std::string digits = std::to_string(n);
    // Works from the right so that the positions still to come stay valid: "100000" gets one comma
    // at 3 and becomes "100,000", while "100" starts at 0 and gets none.
    for (int at = int(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(size_t(at), ",");
    return digits;
}

// The UI thread's budget a frame of one new line in instructions: 0.84 million counted by
// callgrind when it was set, with room for a third more (the machine's fonts shape and draw it).
constexpr double FrameInstructionsMillion = 1.1;
// The stream the frame's instructions are counted at under callgrind.
constexpr int FrameRate = 10;

// The UI thread's instructions a frame that showed one new line, as a frame at 100/s shows one
// or two, counted by callgrind: what a frame's work is, whatever the machine's speed, its
// wake-ups or its load. Under callgrind the program runs some fifty times slower, and on a loaded
// machine slower still; at 10 datagrams a second each frame still takes one line, where at 100/s
// frames that fell behind gathered several and counted more.
double FrameInstructions(double seconds, uint64_t *frames, double *linesPerFrame) {
    char folder[] = "/tmp/udpeek-bench-callgrind-XXXXXX";
    if (!mkdtemp(folder))
        return Report::NoResult;
    AppOptions app;
    app.callgrindFolder = folder;
    const AppResult r = RunApp(Traffic::Paced(1, FrameRate, seconds), app);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    *frames = r.takes;
    *linesPerFrame = r.takes ? double(r.log.shown) / double(r.takes) : Report::NoResult;
    return r.ok && r.takes && r.uiInstructions > 0 ? r.uiInstructions / double(r.takes)
                                                   : Report::NoResult;
}

} // namespace

void MeasureSteady(Report &report, const RunOptions &options) {
    // Each rate's target is a multiple of what a bare one-thread recvmmsg loop costs when fed
    // the same stream at the same time: both pay the machine's wake-ups and its load alike.
    struct Row {
        int rate;
        int senders;
        // The receive threads' CPU a datagram, and the whole program's CPU, each as a multiple
        // of the bare loop's; none for the whole at 100/s, where the frame's instructions stand.
        double receiveTimesBare;
        double timesBare;
    };
    const double seconds = options.Seconds(10, 3);
    std::printf("steady streams of %g s, paced on an absolute clock, each fed at the same time to "
                "a bare recvmmsg loop of one thread; CPU (user and system, all threads) as a share "
                "of one core\n",
                seconds);
    std::printf("%-18s %8s %9s %9s %6s %10s %8s %8s %7s %7s %8s %8s %8s %10s %10s %10s\n", "steady",
                "senders", "sent", "shown", "lost", "sent/s", "cpu %", "bare %", "ratio", "target",
                "p50 ms", "p99 ms", "late ms", "ui ms/fr", "rcv us/dg", "bare us/dg");
    bool everyLine = true;
    for (const Row row : {Row{100, 1, 2.5, 0}, Row{1000, 1, 2.5, 12}, Row{10000, 1, 2, 6},
                          Row{100000, 4, 2, 2.5}}) {
        AppOptions app;
        // Arrival to log is timed at the lowest rate, where each line is on its own.
        app.latency = row.rate == 100;
        app.besideBare = true;
        const Traffic traffic = Traffic::Paced(row.senders, row.rate, seconds);
        const AppResult r = RunApp(traffic, app);
        const BareResult &bare = r.bare;
        const std::string name = "steady " + grouped(uint64_t(row.rate)) + "/s";
        const double cpu = r.ok ? r.CpuPercent() : Report::NoResult;
        const double bareCpu = bare.ok && bare.spanNs > 0
                                   ? 100.0 * double(bare.cpuNs) / double(bare.spanNs)
                                   : Report::NoResult;
        const double ratio = cpu / bareCpu;
        // The UI thread's time a frame that showed lines, and the receive threads' a datagram,
        // from the threads' own CPU-time clocks; the bare loop's whole process a datagram.
        const double perFrame =
            r.ok && r.takes ? double(r.uiCpuNs) / 1e6 / double(r.takes) : Report::NoResult;
        const double perDatagram = r.ok && r.sent.count
                                       ? double(r.receiveCpuNs) / 1e3 / double(r.sent.count)
                                       : Report::NoResult;
        const double bareDatagram = bare.ok && bare.received
                                        ? double(bare.cpuNs) / 1e3 / double(bare.received)
                                        : Report::NoResult;
        // At 100 a second the whole program's CPU is no target: the frame's instructions are.
        const std::string target = row.timesBare > 0 ? Format("%.1fx", row.timesBare) : "-";
        std::printf("%-18s %8d %9llu %9llu %6llu %10.0f %8.2f %8.2f %7.2f %7s", name.c_str(),
                    row.senders, static_cast<unsigned long long>(r.sent.count),
                    static_cast<unsigned long long>(r.log.shown),
                    static_cast<unsigned long long>(r.lost), r.sent.perSecond(), cpu, bareCpu,
                    ratio, target.c_str());
        if (app.latency)
            std::printf(" %8.2f %8.2f", double(r.latencyP50Ns) / 1e6, double(r.latencyP99Ns) / 1e6);
        else
            std::printf(" %8s %8s", "", "");
        std::printf(" %8.2f %10.3f %10.1f %10.1f\n", double(r.sent.worstLateNs) / 1e6, perFrame,
                    perDatagram, bareDatagram);
        const std::string rate = std::to_string(row.rate);
        report.Figure("ui_ms_per_frame_" + rate, perFrame, 3);
        report.Figure("receive_us_per_datagram_" + rate, perDatagram, 1);
        report.Figure("bare_receive_us_per_datagram_" + rate, bareDatagram, 1);
        report.Figure("cpu_pct_" + rate, cpu, 2);
        report.Figure("bare_cpu_pct_" + rate, bareCpu, 2);
        // Each datagram wakes a receiver at the lower rates, whoever receives it; the receive
        // threads beside the bare loop, which only receives, pay the same wake-ups and load.
        const double receiveTimesBare = perDatagram / bareDatagram;
        report.Figure("receive_per_datagram_ratio_" + rate, receiveTimesBare, 2);
        report.AtMost(name + ": receive threads a datagram, as a multiple of the bare loop's",
                      receiveTimesBare, row.receiveTimesBare, "x", 2);
        if (row.timesBare > 0) {
            report.Figure("steady_cpu_ratio_" + rate, ratio, 2);
            report.AtMost(name + ": CPU, as a multiple of the bare loop's", ratio, row.timesBare,
                          "x", 2);
        }
        // A loaded machine that kept the senders from their pace would make the row look cheaper.
        everyLine = everyLine && r.ok && r.sent.count == traffic.Total() &&
                    r.sent.perSecond() >= 0.95 * row.rate && r.lost == 0 &&
                    r.log.duplicates + r.log.reordered == 0;
        if (app.latency) {
            // Every line shown must have been timed as it entered the log.
            const bool timed = r.ok && r.timed > 0 && r.timed == r.log.shown;
            const double p50 = timed ? double(r.latencyP50Ns) / 1e6 : Report::NoResult;
            const double p99 = timed ? double(r.latencyP99Ns) / 1e6 : Report::NoResult;
            report.Figure("latency_p50_ms", p50, 2);
            report.Figure("latency_p99_ms", p99, 2);
            // 20 ms, and what the machine's load added to a wake-up in the same row: the most a
            // tick of the senders' own pace came late by.
            const double allowance = double(r.sent.worstLateNs) / 1e6;
            report.Figure("latency_allowance_ms", allowance, 2);
            report.AtMost(name + ": arrival to log, p99, beyond the senders' worst lateness",
                          p99 - allowance, 20, " ms", 2);
        }
    }
    // Not shortened by --quick: the first frames lay out with cold caches, and over fewer frames
    // they weigh more (1.23 million a frame over 3 s, 0.83 over 8).
    uint64_t frames = 0;
    double linesPerFrame = 0;
    const double instructions = FrameInstructions(8, &frames, &linesPerFrame);
    std::printf("%-18s %8d %9s %9llu frames under callgrind, %.2f lines a frame: UI thread %.3f "
                "million instructions a frame\n",
                ("steady " + std::to_string(FrameRate) + "/s").c_str(), 1, "",
                static_cast<unsigned long long>(frames), linesPerFrame, instructions / 1e6);
    std::printf("(late ms: the most any tick of the senders' pace came late by; bare: one thread "
                "that\n only receives, its whole process's CPU)\n\n");
    report.Figure("ui_instructions_per_frame", instructions, 0);
    report.Figure("ui_lines_per_counted_frame", linesPerFrame, 2);
    report.AtMost("UI thread a frame of one new line, in instructions", instructions / 1e6,
                  FrameInstructionsMillion, " million", 3);
    report.Target("steady rows: every datagram sent, at 95 % of its rate or more, and shown once "
                  "and in order",
                  everyLine);
}

// Runs the program and the bare loop one after the other on the same Traffic, so that they do not
// compete for the machine, then judges the quotient of their costs. The quotient depends less on
// the machine's speed than CPU seconds do.
void MeasurePaced(Report &report, const RunOptions &options) {
    const double seconds = options.Seconds(4, 1.5);
    std::printf("paced streams of %g s from 4 senders; CPU seconds a million lines shown, the "
                "program beside a bare recvfrom loop in its own process\n",
                seconds);
    std::printf("%-18s %9s %9s %6s %8s %12s %9s %6s %8s %12s %8s\n", "paced", "sent", "shown",
                "lost", "cpu %", "cpu-s/M", "bare got", "lost", "cpu %", "bare cpu-s/M", "ratio");
    for (const int rate : {50000, 100000, 200000}) {
        // Each of the four senders gets a quarter: 12,500 a second in the first row, 50,000 in the
        // last.
        const Traffic traffic = Traffic::Paced(4, rate, seconds);
        const AppResult app = RunApp(traffic, {});
        const BareResult bare = RunBare(traffic, false, 1, ReceiveBufferBytes);
        // Costs are scaled to the lines actually shown, and below to the datagrams actually
        // received, so runs with different losses can be compared. For example, 0.6 s of CPU for
        // 400,000 lines is 1.5 s a million.
        const double appPerMillion = app.ok && app.log.shown
                                         ? double(app.cpuNs) / 1e9 / (double(app.log.shown) / 1e6)
                                         : Report::NoResult;
        const double barePerMillion = bare.ok && bare.received
                                          ? double(bare.cpuNs) / 1e9 / (double(bare.received) / 1e6)
                                          : Report::NoResult;
        // NaN on either side makes the ratio NaN, so a failure of either run misses the target.
        const double ratio = appPerMillion / barePerMillion;
        const std::string name = "paced " + grouped(uint64_t(rate)) + "/s";
        std::printf("%-18s %9llu %9llu %6llu %8.1f %12.2f %9llu %6llu %8.1f %12.2f %8.2f\n",
                    name.c_str(), static_cast<unsigned long long>(app.sent.count),
                    static_cast<unsigned long long>(app.log.shown),
                    static_cast<unsigned long long>(app.lost), app.CpuPercent(), appPerMillion,
                    static_cast<unsigned long long>(bare.received),
                    static_cast<unsigned long long>(bare.sent.count - bare.received),
                    bare.spanNs > 0 ? 100.0 * double(bare.cpuNs) / double(bare.spanNs) : 0,
                    barePerMillion, ratio);
        report.Figure("cpu_ratio_" + std::to_string(rate), ratio, 2);
        report.AtMost(name + ": CPU a million lines, as a multiple of the bare loop's", ratio, 1.5,
                      "x", 2);
    }
    std::printf("\n");
}

void MeasureIdle(Report &report, const RunOptions &options) {
    const double seconds = options.Seconds(5, 2);
    // Both stay NoResult unless the steps below succeed, so a program that does not start misses
    // both targets.
    double cpu = Report::NoResult, rss = Report::NoResult;
    ChildProcess app({"app", "0"});
    std::string ready;
    // rfind from position 0 matches only at the front, so this tests whether the line begins with
    // "ready ".
    if (app.ReadLine(ready, 10000) && ready.rfind("ready ", 0) == 0) {
        // Lets the work of starting up settle, which would otherwise count as idle CPU.
        usleep(1000000);
        // CPU time is read before the clock here and again at the end, so the two spans are
        // shifted alike and cover nearly the same stretch.
        const int64_t cpuStart = app.CpuNs();
        const int64_t start = NowNs();
        usleep(useconds_t(seconds * 1e6));
        const int64_t cpuEnd = app.CpuNs();
        const int64_t end = NowNs();
        // Must be read while the process still runs, so before Finish. A megabyte is 1,000,000
        // bytes here.
        rss = double(app.ResidentBytes()) / 1e6;
        // A negative reading is a failed one. The share counts only if the program also closed
        // with exit code 0, while the memory figure is kept either way. As an example, 5 ms of CPU
        // in 5 s is 0.1 %, exactly the limit.
        if (cpuStart >= 0 && cpuEnd >= 0 && app.Finish("close", 5000) == 0)
            cpu = 100.0 * double(cpuEnd - cpuStart) / double(end - start);
    }
    std::printf("idle after Start, for %g s: CPU %.3f %% of one core, resident %.1f MB\n\n",
                seconds, cpu, rss);
    report.Figure("idle_cpu_pct", cpu, 3);
    report.Figure("idle_rss_mb", rss, 1);
    report.AtMost("idle after Start: CPU of one core", cpu, 0.1, " %", 3);
    report.AtMost("idle after Start: resident memory", rss, 40, " MB");
}
