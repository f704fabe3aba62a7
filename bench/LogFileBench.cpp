#include "LogFileBench.h"

#include "AppChild.h"
#include "Report.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The lines a file holds.
uint64_t linesIn(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    uint64_t lines = 0;
    while (!file.atEnd())
        lines += uint64_t(file.read(1 << 20).count('\n'));
    return lines;
}

} // namespace

void MeasureLogFile(Report &report, const RunOptions &options) {
    const double seconds = options.Seconds(10, 2);
    constexpr int Rate = 100000;
    std::printf("a steady stream of %d datagrams a second for %g s from 4 senders, without and "
                "with Log to File (plain text, in the temporary folder), three times each in turn; "
                "the program's CPU as a share of one core\n",
                Rate, seconds);
    std::printf("%-22s %9s %9s %9s %6s %8s %10s %10s\n", "log to file", "sent", "shown", "in file",
                "lost", "cpu %", "ui ms/fr", "sent/s");
    QTemporaryDir dir;
    const Traffic traffic = Traffic::Paced(4, Rate, seconds);
    constexpr int Pairs = 3;
    double cpu[2] = {0, 0};
    double before = 0;
    std::vector<double> mores;
    bool everyLine = dir.isValid();
    // Last, one round with each write put on the disk, beside the pair's rounds.
    double synced = Report::NoResult;
    for (int round = 0; round < 2 * Pairs + 1; ++round) {
        const bool sync = round == 2 * Pairs;
        const bool logging = round % 2 == 1 || sync;
        AppOptions app;
        const QString path = dir.filePath(QStringLiteral("log-%1.txt").arg(round));
        if (logging)
            app.logFile = path.toStdString();
        app.logSync = sync;
        const AppResult r = RunApp(traffic, app);
        const uint64_t inFile = logging ? linesIn(path) : 0;
        const double percent = r.ok ? r.CpuPercent() : Report::NoResult;
        if (sync)
            synced = percent;
        else
            cpu[logging] += percent / Pairs;
        // Each pair's own ratio, so that a machine that grew busier between pairs moves one pair
        // and not the figure.
        if (logging && !sync)
            mores.push_back(100.0 * (percent - before) / before);
        else if (!logging)
            before = percent;
        const double perFrame =
            r.ok && r.takes ? double(r.uiCpuNs) / 1e6 / double(r.takes) : Report::NoResult;
        std::printf("%-22s %9llu %9llu %9s %6llu %8.2f %10.3f %10.0f\n",
                    sync      ? "  logging, synced"
                    : logging ? "  logging"
                              : "  not logging",
                    static_cast<unsigned long long>(r.sent.count),
                    static_cast<unsigned long long>(r.log.shown),
                    logging ? std::to_string(inFile).c_str() : "",
                    static_cast<unsigned long long>(r.lost), percent, perFrame, r.sent.perSecond());
        // Every datagram sent is shown, and, logging, in the file as well; a loaded machine that
        // kept the senders from their pace would make the row look cheaper.
        everyLine = everyLine && r.ok && r.lost == 0 && r.sent.count == traffic.Total() &&
                    r.sent.perSecond() >= 0.95 * Rate && (!logging || inFile == r.log.shown);
    }
    std::sort(mores.begin(), mores.end());
    const double more = mores[mores.size() / 2];
    std::printf("CPU without logging %.2f %%, with %.2f %%; more a pair:", cpu[0], cpu[1]);
    for (const double m : mores)
        std::printf(" %+.1f %%", m);
    std::printf("; the median %+.1f %%\n", more);
    const double syncedMore = 100.0 * (synced - cpu[0]) / cpu[0];
    std::printf("with --log-sync %.2f %%: %+.1f %% against the mean without\n\n", synced,
                syncedMore);
    report.Figure("log_file_cpu_pct_off", cpu[0], 2);
    report.Figure("log_file_cpu_pct_on", cpu[1], 2);
    report.Figure("log_file_cpu_more_pct", more, 1);
    report.Figure("log_file_sync_cpu_pct", synced, 2);
    report.Figure("log_file_sync_cpu_more_pct", syncedMore, 1);
    report.AtMost("log to file at 100,000/s: CPU more than without", more, 10, " %", 1);
    report.Target("log to file: every datagram shown and in the file", everyLine);
}
