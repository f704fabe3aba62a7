/*
 * Sends equal bursts to the program and to a bare receiver in turn, both asking for the same
 * receive buffer, and compares how many datagrams each loses. Each round has the result of RunApp
 * before it starts RunBare. Losses add up by number of senders and then over the whole
 * measurement, and the one target sets the program's total against the bare receiver's.
 */
#include "Stock.h"

#include "AppChild.h"
#include "Bare.h"
#include "Child.h"
#include "Report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// What most desktops let a socket ask for: their net.core.rmem_max.
constexpr int StockBufferBytes = 212992;

} // namespace

void MeasureStock(Report &report, const RunOptions &options) {
    const int rounds = options.quick ? 1 : 5;
    // An ordinary user cannot pass the kernel's limit with SO_RCVBUFFORCE: run as root, the
    // program and the bare loop run as one.
    const std::string user = geteuid() == 0 ? OrdinaryUser : "";
    std::printf("stock buffer: bursts of 2,000,000 with %d bytes asked, as %s, %d rounds of each, "
                "the program and the bare loop in turn\n",
                StockBufferBytes, user.empty() ? "this user" : user.c_str(), rounds);
    std::printf("%-22s %8s %10s %10s %8s %8s %10s %10s %10s\n", "stock buffer", "senders", "sent",
                "shown", "lost", "threads", "bare got", "bare lost", "buffer");
    uint64_t lost = 0, bareLost = 0;
    // Never set back to true, so one failed or short run voids the figures reported after it: a
    // failure with 4 senders also voids those for 8, while a failure with 8 leaves those for 4
    // standing.
    bool complete = true;
    int mostReaders = 0;
    struct Row {
        int senders;
        uint64_t perSender;
    };
    // Both rows send 2,000,000 datagrams in all, 4 x 500,000 and 8 x 250,000, so only the number
    // of senders differs; a quick run sends 200,000.
    for (const Row row : {Row{4, 500000}, Row{8, 250000}}) {
        const uint64_t perSender = options.quick ? row.perSender / 10 : row.perSender;
        // The last value sets the senders' first numbers apart by exactly what each sends: with 4
        // senders the second starts at 500,000, so no number is used twice.
        const Traffic traffic{row.senders, perSender, 0, perSender};
        uint64_t rowLost = 0, rowBareLost = 0;
        for (int round = 0; round < rounds; ++round) {
            AppOptions stock;
            stock.bufferBytes = StockBufferBytes;
            stock.settleMs = 300;
            stock.user = user;
            const AppResult app = RunApp(traffic, stock);
            // As many threads as the program started for this burst.
            const int readers = std::clamp(app.threads, 1, 8);
            mostReaders = std::max(mostReaders, readers);
            const BareResult bare = RunBare(traffic, true, 1, StockBufferBytes, user);
            // A burst that was not sent whole puts less load on its receiver, so both sent counts
            // have to match the plan before losses are compared.
            complete = complete && app.ok && bare.ok && app.sent.count == traffic.Total() &&
                       bare.sent.count == traffic.Total();
            rowLost += app.lost;
            rowBareLost += bare.sent.count - bare.received;
            std::printf("%-22s %8d %10llu %10llu %8llu %8d %10llu %10llu %10d\n",
                        round == 0 ? "udpeek, bare" : "", row.senders,
                        static_cast<unsigned long long>(app.sent.count),
                        static_cast<unsigned long long>(app.log.shown),
                        static_cast<unsigned long long>(app.lost), readers,
                        static_cast<unsigned long long>(bare.received),
                        static_cast<unsigned long long>(bare.sent.count - bare.received),
                        bare.bufferBytes);
        }
        const std::string key = "stock_" + std::to_string(row.senders) + "x";
        report.Figure(key + "lost", complete ? double(rowLost) : Report::NoResult, 0);
        report.Figure(key + "bare_lost", complete ? double(rowBareLost) : Report::NoResult, 0);
        lost += rowLost;
        bareLost += rowBareLost;
    }
    std::printf("(bare: one socket read with recvmmsg by one thread, as the program's loop without "
                "its asks; buffer: what the kernel gave it)\n\n");
    report.Figure("stock_lost", complete ? double(lost) : Report::NoResult, 0);
    report.Figure("stock_bare_lost", complete ? double(bareLost) : Report::NoResult, 0);
    report.Figure("stock_readers", mostReaders, 0);
    // A tie meets the target, two totals of zero included; an incomplete measurement misses it
    // whatever the totals are.
    report.Target(Format("stock buffer, as an ordinary user: lost %llu over %d bursts from 4 and "
                         "%d from 8 senders <= the bare loop's %llu",
                         static_cast<unsigned long long>(lost), rounds, rounds,
                         static_cast<unsigned long long>(bareLost)),
                  complete && lost <= bareLost);
}
