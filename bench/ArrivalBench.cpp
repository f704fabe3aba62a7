/*
 * Compares costs in two ways and hands the figures and their limits to the Report. The first part
 * starts pairs of child programs that differ in one option, feeds both at the same moment and
 * judges the median of the ratios of their CPU shares. The second fills the real form in this
 * process, starts a copy and keeps the event loop turning until a callback says the copy is done.
 * In both, a run that failed gives Report::NoResult in place of a number.
 */
#include "ArrivalBench.h"

#include "AnsiText.h"
#include "AppChild.h"
#include "Measures.h"
#include "Report.h"
#include "Unit1.h"

#include <QApplication>
#include <QClipboard>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <future>
#include <string>
#include <vector>

void MeasureGutter(Report &report, const RunOptions &options) {
    const double seconds = options.Seconds(5, 2);
    const int rounds = options.quick ? 1 : 3;
    std::printf("steady streams of %g s into each of two programs at the same time, one with "
                "Show Arrival Times and one without, each fed by a sender of its own, %d rounds; "
                "the program's CPU as a share of one core, and the median of the rounds' ratios\n",
                seconds, rounds);
    std::printf("%-18s %10s %10s %8s\n", "steady", "without %", "with %", "ratio");
    for (const int rate : {100, 1000, 10000}) {
        const Traffic traffic = Traffic::Paced(1, rate, seconds);
        // One ratio a round; the limit is judged on their median, while plain and gutter gather
        // the means that are only printed or reported.
        std::vector<double> ratios;
        double plain = 0, gutter = 0;
        for (int round = 0; round < rounds; ++round) {
            // Side by side, so that each round's ratio holds whatever else the machine does:
            // one after the other, rounds of the same program differ by more than the target.
            AppOptions without;
            AppOptions with;
            with.arrivalTimes = true;
            // RunApp returns only when its run is over, so the other program of the pair runs from
            // a second thread. std::launch::async starts it now; a deferred start would wait for
            // get() and put the runs one after the other.
            std::future<AppResult> beside = std::async(
                std::launch::async, [&traffic, &without] { return RunApp(traffic, without); });
            const AppResult on = RunApp(traffic, with);
            const AppResult off = beside.get();
            // A run that lost datagrams logged fewer lines and so did less work; its CPU share
            // would look too good, so it gives no result.
            const auto cpu = [](const AppResult &r) {
                return r.ok && r.lost == 0 ? r.CpuPercent() : Report::NoResult;
            };
            const double a = cpu(off), b = cpu(on);
            // Shares of 2.00 % without and 2.10 % with give 1.05, within the limit of 1.10. The
            // test also keeps a share of zero from being the divisor.
            ratios.push_back(a > 0 && b > 0 ? b / a : Report::NoResult);
            plain += a / rounds;
            gutter += b / rounds;
            std::printf("%-18s %10.2f %10.2f %8.2f\n",
                        (std::to_string(rate) + "/s, round " + std::to_string(round + 1)).c_str(),
                        a, b, ratios.back());
        }
        // With three rounds, one disturbed round cannot decide the outcome; with the single quick
        // round the median is that round. It need not equal gutter / plain, the ratio of the
        // means.
        const double ratio = Median(ratios);
        const std::string name = "arrival times at " + std::to_string(rate) + "/s";
        std::printf("%-18s %10.2f %10.2f %8.2f  (the means; the median ratio)\n",
                    (std::to_string(rate) + "/s").c_str(), plain, gutter, ratio);
        report.Figure("gutter_cpu_pct_" + std::to_string(rate), gutter, 2);
        report.Figure("gutter_cpu_ratio_" + std::to_string(rate), ratio, 2);
        report.AtMost(name + ": CPU beside the same without them", ratio, 1.10, "x", 2);
    }
    std::printf("\n");
}

void MeasureCopyAsHex(Report &report, const RunOptions &) {
    constexpr int Lines = 100000;
    const auto form = std::make_unique<TForm1>();
    form->show();
    const std::string prefix =
        DisplayToAnsi(QStringLiteral("Сообщение с адреса 127.0.0.1:40001: "));
    // A deque leaves its elements where they are on push_back, so a line that refers to its bytes
    // instead of copying them stays valid. A growing vector could move them.
    std::deque<std::string> bytes;
    std::vector<TAnsiLine> lines;
    // 2026-12-24T08:13:15Z, a line each microsecond; numbered 64-byte payloads.
    const int64_t first = int64_t(1798099995) * 1000000000;
    for (int i = 0; i < Lines; ++i) {
        std::string number = std::to_string(i);
        // Number 7 is followed by 63 dots. The highest, 99999, has five digits, so the subtraction
        // cannot go below zero.
        bytes.push_back(prefix + number + std::string(64 - number.size(), '.'));
        lines.push_back({bytes.back(), prefix.size(), first + int64_t(i) * 1000});
    }
    form->AddLines(lines);
    form->Memo1->SelectAll();
    // Handles what showing the form and adding the lines left pending, so that it is not counted
    // as part of the copy.
    QCoreApplication::processEvents();

    bool copied = false;
    // Set before the copy starts, so that its end cannot be missed however soon it comes.
    form->FHexClipboard->OnCopied = [&copied] { copied = true; };
    UiDelayProbe probe(5);
    probe.Start();
    const int64_t start = NowNs();
    form->CopyAsHex();
    // Events must be handled here, because a timer of this thread fires only from its event loop.
    // After 30 s the wait is given up with copied still false.
    while (!copied && NowNs() - start < int64_t(30) * 1000000000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const int64_t spent = NowNs() - start;
    probe.Stop();
    const qsizetype characters = QGuiApplication::clipboard()->text().size();
    // Without this a copy that never finished would be reported as one that took 30 s.
    const double seconds = copied ? double(spent) / 1e9 : Report::NoResult;
    const double late = copied ? probe.MaxMs() : Report::NoResult;
    const double work = copied ? probe.MaxWorkMs() : Report::NoResult;
    std::printf("Copy as Hex of %d lines: %.3f s until on the clipboard (%lld characters), the UI "
                "timer late by %.1f ms at most, the UI thread working %.1f ms of it\n\n",
                Lines, seconds, static_cast<long long>(characters), late, work);
    report.Figure("copy_hex_100k_s", seconds, 3);
    report.Figure("copy_hex_ui_late_max_ms", late, 1);
    report.Figure("copy_hex_ui_work_max_ms", work, 1);
    report.AtMost("Copy as Hex of 100,000 lines", seconds, 1, " s", 3);
    // In the UI thread's own CPU time: what the thread worked between two ticks, which the
    // machine's load, keeping it from running, does not add to.
    report.AtMost("Copy as Hex of 100,000 lines: UI thread's longest work between timer ticks",
                  work, 50, " ms", 1);
}
