#include "LogFileBench.h"

#include "AppChild.h"
#include "Report.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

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
                "with Log to File (plain text, in the temporary folder), twice each in turn; the "
                "program's CPU as a share of one core\n",
                Rate, seconds);
    std::printf("%-22s %9s %9s %9s %6s %8s %10s %10s\n", "log to file", "sent", "shown", "in file",
                "lost", "cpu %", "ui ms/fr", "sent/s");
    QTemporaryDir dir;
    const Traffic traffic = Traffic::Paced(4, Rate, seconds);
    double cpu[2] = {0, 0};
    bool everyLine = dir.isValid();
    for (int round = 0; round < 4; ++round) {
        const bool logging = round % 2 == 1;
        AppOptions app;
        const QString path = dir.filePath(QStringLiteral("log-%1.txt").arg(round));
        if (logging)
            app.logFile = path.toStdString();
        const AppResult r = RunApp(traffic, app);
        const uint64_t inFile = logging ? linesIn(path) : 0;
        const double percent = r.ok ? r.CpuPercent() : Report::NoResult;
        cpu[logging] += percent / 2;
        const double perFrame =
            r.ok && r.takes ? double(r.uiCpuNs) / 1e6 / double(r.takes) : Report::NoResult;
        std::printf("%-22s %9llu %9llu %9s %6llu %8.2f %10.3f %10.0f\n",
                    logging ? "  logging" : "  not logging",
                    static_cast<unsigned long long>(r.sent.count),
                    static_cast<unsigned long long>(r.log.shown),
                    logging ? std::to_string(inFile).c_str() : "",
                    static_cast<unsigned long long>(r.lost), percent, perFrame, r.sent.perSecond());
        // Every datagram sent is shown, and, logging, in the file as well; a loaded machine that
        // kept the senders from their pace would make the row look cheaper.
        everyLine = everyLine && r.ok && r.lost == 0 && r.sent.count == traffic.Total() &&
                    r.sent.perSecond() >= 0.95 * Rate && (!logging || inFile == r.log.shown);
    }
    const double more = 100.0 * (cpu[1] - cpu[0]) / cpu[0];
    std::printf("CPU without logging %.2f %%, with %.2f %%: %+.1f %%\n\n", cpu[0], cpu[1], more);
    report.Figure("log_file_cpu_pct_off", cpu[0], 2);
    report.Figure("log_file_cpu_pct_on", cpu[1], 2);
    report.Figure("log_file_cpu_more_pct", more, 1);
    report.AtMost("log to file at 100,000/s: CPU more than without", more, 10, " %", 1);
    report.Target("log to file: every datagram shown and in the file", everyLine);
}
