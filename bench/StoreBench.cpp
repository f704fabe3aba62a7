/*
 * Fills a log store with numbered lines in a child process, measures its memory, disk use and
 * speed, then reads and edits it at full size. MeasureStore starts the child, StoreBenchMain runs
 * MeasureLogStore there and prints one line, and the parent picks the numbers out by position. The
 * printed order and the parent's indexes therefore have to change together.
 */
#include "StoreBench.h"

#include "AnsiText.h"
#include "Child.h"
#include "LogText.h"
#include "Measures.h"
#include "Report.h"

#include <QRandomGenerator>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int64_t Slice = 1000;
// Has to be a multiple of Slice, because the fill loop looks for the slice that ends exactly here,
// the one from 99,000.
constexpr int64_t Early = 100000;
// 2026-12-24T08:13:15Z.
constexpr int64_t FirstArrival = int64_t(1798099995) * 1000000000;
// What a line's time takes on disk.
constexpr double TimeBytes = 8;

// Numbered 64-byte payloads behind the receive path's prefix, each with its arrival time, a
// microsecond after the one before.
void makeSlice(int64_t from, std::vector<std::string> &bytes, std::vector<TAnsiLine> &lines) {
    static const std::string prefix =
        DisplayToAnsi(QStringLiteral("Сообщение с адреса 127.0.0.1:40001: "));
    // The caller passes the same vectors for each slice, so the strings can reuse their storage
    // and add little to the resident memory being measured.
    bytes.resize(size_t(Slice));
    lines.resize(size_t(Slice));
    for (int64_t i = 0; i < Slice; ++i) {
        std::string &line = bytes[size_t(i)];
        line = prefix;
        const std::string number = std::to_string(from + i);
        line += number;
        // Pads the payload to 64 bytes: 1234567 has 7 digits and gets 57 dots.
        line.append(64 - number.size(), '.');
        lines[size_t(i)] = {line, prefix.size(), FirstArrival + (from + i) * 1000};
    }
}

} // namespace

// The count has to be above Early, since the memory figure divides by the lines past it, and a
// multiple of Slice, since only whole slices are added.
StoreBenchResult MeasureLogStore(int64_t count) {
    StoreBenchResult result;
    result.lines = count;
    TLogText text;
    std::vector<std::string> bytes;
    std::vector<TAnsiLine> lines;
    int64_t appendNs = 0, lineBytes = 0, early = 0;
    for (int64_t from = 0; from < count; from += Slice) {
        makeSlice(from, bytes, lines);
        for (const std::string &line : bytes)
            lineBytes += int64_t(line.size());
        // Only AddLines is timed; making the lines stays outside.
        const int64_t start = NowNs();
        text.AddLines(lines);
        appendNs += NowNs() - start;
        if (from + Slice == Early)
            early = ResidentBytes();
    }
    // Taken before the reads and edits below, which could move the resident memory. Subtracting
    // early leaves out what the process held before: for 10,000,000 lines the growth is divided by
    // 9,900,000.
    const int64_t late = ResidentBytes();
    result.lineBytes = double(lineBytes) / double(count);
    result.storeBytesPerLine = double(late - early) / double(count - Early);
    result.diskBytesPerLine = double(text.StoreUse().diskBytes) / double(count);
    result.appendLinesPerSecond = double(count) * 1e9 / double(appendNs);

    // A fixed seed, so that runs of the same count read the same lines.
    QRandomGenerator random(7);
    constexpr int Reads = 2000;
    int64_t start = NowNs();
    for (int i = 0; i < Reads; ++i)
        text.Line(int(random.bounded(text.LineCount())));
    result.randomLineUs = double(NowNs() - start) / Reads / 1e3;

    constexpr int Keys = 50;
    start = NowNs();
    for (int i = 0; i < Keys; ++i)
        text.Insert(text.Length() / 2, QStringLiteral("k"));
    result.typeMiddleMs = double(NowNs() - start) / Keys / 1e6;
    start = NowNs();
    for (int i = 0; i < Keys; ++i)
        text.Insert(text.Length(), QStringLiteral("k"));
    result.typeEndMs = double(NowNs() - start) / Keys / 1e6;
    return result;
}

int StoreBenchMain(int argc, char **argv) {
    // Rounds down to whole slices: 1,234,567 becomes 1,234,000.
    const StoreBenchResult r =
        argc > 2 ? MeasureLogStore(std::atoll(argv[2]) / Slice * Slice) : MeasureLogStore();
    std::printf("%lld %.2f %.2f %.2f %.0f %.2f %.3f %.3f\n", static_cast<long long>(r.lines),
                r.lineBytes, r.storeBytesPerLine, r.diskBytesPerLine, r.appendLinesPerSecond,
                r.randomLineUs, r.typeMiddleMs, r.typeEndMs);
    return 0;
}

void MeasureStore(Report &report, const RunOptions &options) {
    // A process of its own, so that nothing else moves its resident memory.
    const int64_t lines = options.quick ? 1000000 : 10000000;
    const std::vector<double> r = RunChild({"store-child", std::to_string(lines)});
    // Checked before any index is used; without all eight numbers each figure and target gets
    // NoResult instead.
    const bool ok = r.size() == 8;
    const double none = Report::NoResult;
    if (ok) {
        std::printf("log store: %.0f lines of %.1f bytes: %.2f bytes of memory a line past the "
                    "first %lld, %.2f bytes of disk a line; %.2f M lines a second appended; a "
                    "line read at random %.1f us, a key typed in the middle %.3f ms, at the end "
                    "%.3f ms\n\n",
                    r[0], r[1], r[2], static_cast<long long>(Early), r[3], r[4] / 1e6, r[5], r[6],
                    r[7]);
    } else {
        std::printf("log store: no result\n\n");
    }
    report.Figure("store_bytes_per_line", ok ? r[2] : none, 2);
    report.Figure("disk_bytes_per_line", ok ? r[3] : none, 2);
    report.Figure("store_lines_per_s", ok ? r[4] : none, 0);
    report.AtMost(
        Format("log memory a line at %lld lines, times kept", static_cast<long long>(lines)),
        ok ? r[2] : none, 16, " bytes", 2);
    // With lines of 100 bytes and 120 bytes of disk a line, 120 - 100 - 8 leaves 12, within the 16
    // allowed.
    report.AtMost("log disk a line beyond its 8-bit text and its time",
                  ok ? r[3] - r[1] - TimeBytes : none, 16, " bytes", 2);
    report.AtLeast("lines appended to the log a second", ok ? r[4] : none, 1e6, "", 0);
}
