/*
 * Times saving a long log to a file and sets it against cp and sync of that file. MeasureSave
 * starts a child process; SaveChildMain there fills one log, saves and copies it a few times in a
 * temporary folder, and prints five numbers on one line. MeasureSave reads them back by position,
 * so the printf in the child and the indices in the parent must change together.
 */
#include "SaveBench.h"

#include "AnsiText.h"
#include "Child.h"
#include "LogSaver.h"
#include "LogText.h"
#include "Measures.h"
#include "Report.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int64_t Slice = 1000;
constexpr int Runs = 3;
// 2026-12-24T08:13:15Z.
constexpr int64_t FirstArrival = int64_t(1798099995) * 1000000000;

// Numbered 16-byte payloads behind the receive path's prefix, each with its arrival time: about
// 70 bytes a line as the file holds it.
void fill(TLogText &text, int64_t count) {
    const std::string prefix =
        DisplayToAnsi(QStringLiteral("Сообщение с адреса 127.0.0.1:40001: "));
    std::vector<std::string> bytes(static_cast<size_t>(Slice));
    std::vector<TAnsiLine> lines(static_cast<size_t>(Slice));
    for (int64_t from = 0; from < count; from += Slice) {
        const int64_t n = std::min(Slice, count - from);
        for (int64_t i = 0; i < n; ++i) {
            std::string &line = bytes[size_t(i)];
            line = prefix;
            line += "datagram ";
            line += std::to_string(from + i);
            // The payload is cut or padded to 16 bytes. Its word and space take 9, so seven digits
            // fit: 42 becomes "datagram 42.....", and the default ten million lines end at
            // 9999999, the last number that is not cut.
            line.resize(prefix.size() + 16, '.');
            lines[size_t(i)] = {line, prefix.size(), FirstArrival + (from + i) * 1000};
        }
        // Only a last, short slice shrinks this: 2,500 lines go in as 1,000, 1,000 and 500.
        // Without it, lines left from the slice before would be added again.
        lines.resize(size_t(n));
        text.AddLines(lines);
    }
}

// Sorts its own copy and takes the middle value, the upper of the two when the count is even;
// NoResult when there are no values.
double median(std::vector<double> values) {
    if (values.empty())
        return Report::NoResult;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A save in ms, or NoResult when it failed.
double timedSave(const TLogText &text, const QString &path, TLogFormat format) {
    const int64_t start = NowNs();
    const TLogSaveResult result = SaveLogToFile(
        text, path, [](int64_t, int64_t) { return true; }, format);
    const double ms = double(NowNs() - start) / 1e6;
    return result.status == TLogSaveResult::Saved ? ms : Report::NoResult;
}

// cp of a file and sync of the copy, in ms, or NoResult when either failed.
double timedCopy(const QString &from, const QString &to) {
    const int64_t start = NowNs();
    // execute waits for each command, so the time includes starting both processes; sync is
    // skipped when cp fails.
    const bool copied = QProcess::execute(QStringLiteral("cp"), {from, to}) == 0 &&
                        QProcess::execute(QStringLiteral("sync"), {to}) == 0;
    const double ms = double(NowNs() - start) / 1e6;
    return copied ? ms : Report::NoResult;
}

} // namespace

int SaveChildMain(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    const int64_t count = argc > 2 ? std::atoll(argv[2]) : 10000000;
    TLogText text;
    fill(text, count);
    // Beside the log's own file when the cache is on the same disk, as it is by default.
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("saved.txt"));
    const QString copy = dir.filePath(QStringLiteral("copy.txt"));
    std::vector<double> saves, copies, timed;
    int64_t bytes = 0;
    // Without a temporary folder no run is made, and the medians are NoResult.
    for (int run = 0; dir.isValid() && run < Runs; ++run) {
        saves.push_back(timedSave(text, saved, TLogFormat::Plain));
        bytes = QFileInfo(saved).size();
        copies.push_back(timedCopy(saved, copy));
        // Both files go before the next save, so each save and copy writes a new file.
        QFile::remove(copy);
        QFile::remove(saved);
        timed.push_back(timedSave(text, saved, TLogFormat::WithArrivalTimes));
        QFile::remove(saved);
    }
    std::printf("%lld %lld %.1f %.1f %.1f\n", static_cast<long long>(count),
                static_cast<long long>(bytes), median(saves), median(copies), median(timed));
    return 0;
}

void MeasureSave(Report &report, const RunOptions &options) {
    const int64_t lines = options.quick ? 1000000 : 10000000;
    const std::vector<double> r = RunChild({"save-child", std::to_string(lines)});
    // Any other count means the child gave no usable line; r is then not indexed, and the figures
    // below are still set, as null.
    const bool ok = r.size() == 5;
    const double none = Report::NoResult;
    const double ratio = ok ? r[2] / r[3] : none;
    if (ok) {
        std::printf(
            "Save Log As of %.0f lines (%.0f MB): %.0f ms, with arrival times %.0f ms; cp "
            "and sync of the file %.0f ms; the save %.2f times the copy (medians of %d)\n\n",
            r[0], r[1] / 1e6, r[2], r[4], r[3], ratio, Runs);
    } else {
        std::printf("save: no result\n\n");
    }
    report.Figure("save_ms", ok ? r[2] : none, 0);
    report.Figure("save_timed_ms", ok ? r[4] : none, 0);
    report.Figure("save_copy_ms", ok ? r[3] : none, 0);
    report.Figure("save_copy_ratio", ratio, 2);
    report.AtMost(Format("Save Log As of %lld lines beside cp and sync of the file",
                         static_cast<long long>(lines)),
                  ratio, 3, " times", 2);
}
