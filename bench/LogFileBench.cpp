#include "LogFileBench.h"

#include "AppChild.h"
#include "Report.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <future>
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
    constexpr int Rounds = 3;
    std::printf("a steady stream of %d datagrams a second for %g s from 4 senders into each of "
                "two programs at the same time, one logging to a file (plain text, in the "
                "temporary folder) and one not, %d rounds, then one with --log-sync; the "
                "program's CPU as a share of one core\n",
                Rate, seconds, Rounds);
    std::printf("%-22s %9s %9s %9s %6s %8s %10s %10s\n", "log to file", "sent", "shown", "in file",
                "lost", "cpu %", "ui ms/fr", "sent/s");
    QTemporaryDir dir;
    const Traffic traffic = Traffic::Paced(4, Rate, seconds);
    double cpu[2] = {0, 0};
    std::vector<double> mores;
    double synced = Report::NoResult;
    double syncedMore = Report::NoResult;
    bool everyLine = dir.isValid();
    // Whether a program's round went as it should, and its CPU.
    const auto account = [&](const AppResult &r, const char *name, const QString &path) {
        const bool logging = !path.isEmpty();
        const uint64_t inFile = logging ? linesIn(path) : 0;
        const double percent = r.ok ? r.CpuPercent() : Report::NoResult;
        const double perFrame =
            r.ok && r.takes ? double(r.uiCpuNs) / 1e6 / double(r.takes) : Report::NoResult;
        std::printf("%-22s %9llu %9llu %9s %6llu %8.2f %10.3f %10.0f\n", name,
                    static_cast<unsigned long long>(r.sent.count),
                    static_cast<unsigned long long>(r.log.shown),
                    logging ? std::to_string(inFile).c_str() : "",
                    static_cast<unsigned long long>(r.lost), percent, perFrame, r.sent.perSecond());
        // Every datagram sent is shown, and, logging, in the file as well; a loaded machine that
        // kept the senders from their pace would make the row look cheaper.
        everyLine = everyLine && r.ok && r.lost == 0 && r.sent.count == traffic.Total() &&
                    r.sent.perSecond() >= 0.95 * Rate && (!logging || inFile == r.log.shown);
        return percent;
    };
    // Both programs run at the same moment, on the same machine's load, so that each round's
    // ratio holds whatever else the machine does: one after the other, rounds of the same
    // program differed by up to 14 %, more than the cost measured.
    for (int round = 0; round <= Rounds; ++round) {
        const bool sync = round == Rounds;
        const QString path = dir.filePath(QStringLiteral("log-%1.txt").arg(round));
        AppOptions plain;
        AppOptions logging;
        logging.logFile = path.toStdString();
        logging.logSync = sync;
        std::future<AppResult> beside =
            std::async(std::launch::async, [&traffic, &plain] { return RunApp(traffic, plain); });
        const AppResult withLog = RunApp(traffic, logging);
        const AppResult without = beside.get();
        const double off = account(without, "  not logging", QString());
        const double on = account(withLog, sync ? "  logging, synced" : "  logging", path);
        const double more = 100.0 * (on - off) / off;
        if (sync) {
            synced = on;
            syncedMore = more;
            continue;
        }
        cpu[0] += off / Rounds;
        cpu[1] += on / Rounds;
        mores.push_back(more);
    }
    std::sort(mores.begin(), mores.end());
    const double more = mores[mores.size() / 2];
    std::printf("CPU without logging %.2f %%, with %.2f %%; more a round:", cpu[0], cpu[1]);
    for (const double m : mores)
        std::printf(" %+.1f %%", m);
    std::printf("; the median %+.1f %%\n", more);
    std::printf("with --log-sync %.2f %%: %+.1f %% beside the program not logging\n\n", synced,
                syncedMore);
    report.Figure("log_file_cpu_pct_off", cpu[0], 2);
    report.Figure("log_file_cpu_pct_on", cpu[1], 2);
    report.Figure("log_file_cpu_more_pct", more, 1);
    report.Figure("log_file_sync_cpu_pct", synced, 2);
    report.Figure("log_file_sync_cpu_more_pct", syncedMore, 1);
    report.AtMost("log to file at 100,000/s: CPU more than without", more, 10, " %", 1);
    report.Target("log to file: every datagram shown and in the file", everyLine);
}
