/*
 * Measures what the program costs under steady UDP streams and when idle, and judges it against
 * fixed limits. MeasureSteady and MeasurePaced build a Traffic for each rate, run the program on
 * it through RunApp, and use RunBare on the same traffic where a plain receive loop is the
 * yardstick. MeasureIdle starts the program itself and sends it nothing. All three print their
 * rows and put figures and targets into the Report. A result that could not be measured travels as
 * Report::NoResult, which becomes null in the JSON and misses its target.
 */
#include "Steady.h"

#include "AppChild.h"
#include "Bare.h"
#include "Child.h"
#include "Measures.h"
#include "Report.h"
#include "Unit1.h"

#include <unistd.h>

#include <cstdio>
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

} // namespace

void MeasureSteady(Report &report, const RunOptions &options) {
    // The rate is that of all senders together, which Traffic::Paced divides among them.
    // targetPercent is not judged in the row of 100 a second, which has budgets instead.
    struct Row {
        int rate;
        int senders;
        double targetPercent;
    };
    const double seconds = options.Seconds(10, 3);
    std::printf("steady streams of %g s, paced on an absolute clock; the program's CPU (user and "
                "system, all threads) as a share of one core\n",
                seconds);
    std::printf("%-18s %8s %9s %9s %6s %10s %8s %8s %9s %9s %9s %10s %10s\n", "steady", "senders",
                "sent", "shown", "lost", "sent/s", "cpu %", "target", "p50 ms", "p99 ms", "late ms",
                "ui ms/fr", "rcv us/dg");
    // One flag for all rows: a single row that fell short makes the target after the loop count as
    // missed. At 100,000 a second the senders must reach at least 95,000.
    bool everyLine = true;
    for (const Row row : {Row{100, 1, 1}, Row{1000, 1, 5}, Row{10000, 1, 10}, Row{100000, 4, 40}}) {
        AppOptions app;
        // Arrival to log is timed at the lowest rate, where each line is on its own.
        app.latency = row.rate == 100;
        const Traffic traffic = Traffic::Paced(row.senders, row.rate, seconds);
        const AppResult r = RunApp(traffic, app);
        const std::string name = "steady " + grouped(uint64_t(row.rate)) + "/s";
        // NoResult rather than 0, because a failed run with 0 % would pass as the best one.
        const double cpu = r.ok ? r.CpuPercent() : Report::NoResult;
        // At 100 a second the target is the budgets a frame and a datagram, not a share.
        const std::string target =
            row.rate == 100 ? "budgets" : Format("%.0f%%", row.targetPercent);
        std::printf("%-18s %8d %9llu %9llu %6llu %10.0f %8.2f %8s", name.c_str(), row.senders,
                    static_cast<unsigned long long>(r.sent.count),
                    static_cast<unsigned long long>(r.log.shown),
                    static_cast<unsigned long long>(r.lost), r.sent.perSecond(), cpu,
                    target.c_str());
        // These are the percentiles as RunApp returned them. The check that every shown line was
        // timed comes further down and affects only the figures and the target.
        if (app.latency)
            std::printf(" %9.2f %9.2f", double(r.latencyP50Ns) / 1e6, double(r.latencyP99Ns) / 1e6);
        else
            std::printf(" %9s %9s", "", "");
        // The UI thread's time a frame that showed lines, and the receive threads' a datagram,
        // from the threads' own CPU-time clocks: steadier than a share of the whole process on a
        // shared machine.
        const double perFrame =
            r.ok && r.takes ? double(r.uiCpuNs) / 1e6 / double(r.takes) : Report::NoResult;
        // Divides by the datagrams sent, not by the lines shown, and turns nanoseconds into
        // microseconds: 5,000,000 ns over 1,000 datagrams is 5 us each.
        const double perDatagram = r.ok && r.sent.count
                                       ? double(r.receiveCpuNs) / 1e3 / double(r.sent.count)
                                       : Report::NoResult;
        std::printf(" %9.2f %10.3f %10.1f\n", double(r.sent.worstLateNs) / 1e6, perFrame,
                    perDatagram);
        report.Figure("ui_ms_per_frame_" + std::to_string(row.rate), perFrame, 3);
        report.Figure("receive_us_per_datagram_" + std::to_string(row.rate), perDatagram, 1);
        // At this rate so little arrives that the cost is judged for each frame and each datagram,
        // and the bare loop's cost is measured as a reference without a target of its own.
        if (row.rate == 100) {
            report.AtMost(name + ": UI thread a frame", perFrame, 0.30, " ms", 3);
            report.AtMost(name + ": receive threads a datagram", perDatagram, 10, " us", 1);
            // What one wake-up for each datagram costs on this machine, whoever receives it: a
            // bare loop blocked in recvmmsg, as the program's reader is at this rate, on the
            // same stream just after.
            const BareResult bare = RunBare(traffic, true, 1, ReceiveBufferBytes);
            // Takes in the CPU of the whole bare process, whereas the row above counts only the
            // receive threads, so the two are close in kind but not the same measure.
            const double bareDatagram = bare.ok && bare.received
                                            ? double(bare.cpuNs) / 1e3 / double(bare.received)
                                            : Report::NoResult;
            std::printf("%-18s %8d %9llu %9llu %6llu %75s %10.1f\n", "  bare recvmmsg", row.senders,
                        static_cast<unsigned long long>(bare.sent.count),
                        static_cast<unsigned long long>(bare.received),
                        static_cast<unsigned long long>(bare.sent.count - bare.received), "",
                        bareDatagram);
            report.Figure("bare_receive_us_per_datagram_100", bareDatagram, 1);
        }
        report.Figure("cpu_pct_" + std::to_string(row.rate), cpu, 2);
        if (row.rate != 100)
            report.AtMost(name + ": CPU of one core", cpu, row.targetPercent, " %", 2);
        // A loaded machine that kept the senders from their pace would make the row look cheaper.
        everyLine = everyLine && r.ok && r.sent.count == traffic.Total() &&
                    r.sent.perSecond() >= 0.95 * row.rate && r.lost == 0 &&
                    r.log.duplicates + r.log.reordered == 0;
        if (app.latency) {
            // Every line shown must have been timed as it entered the log.
            const bool timed = r.ok && r.timed > 0 && r.timed == r.log.shown;
            // With even one shown line untimed both percentiles become NoResult, so p99 over a
            // partial sample cannot meet the 20 ms limit.
            const double p50 = timed ? double(r.latencyP50Ns) / 1e6 : Report::NoResult;
            const double p99 = timed ? double(r.latencyP99Ns) / 1e6 : Report::NoResult;
            report.Figure("latency_p50_ms", p50, 2);
            report.Figure("latency_p99_ms", p99, 2);
            report.AtMost(name + ": arrival to log, p99", p99, 20, " ms", 2);
        }
    }
    std::printf("(late ms: the most any tick of the senders' pace came late by; bare recvmmsg: one "
                "thread\n that only receives, its whole process's CPU a datagram)\n\n");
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
