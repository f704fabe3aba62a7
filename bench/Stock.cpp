#include "Stock.h"

#include "AppChild.h"
#include "Bare.h"
#include "Report.h"

#include <algorithm>
#include <cstdio>

namespace {

// What most desktops let a socket ask for: their net.core.rmem_max.
constexpr int StockBufferBytes = 212992;
constexpr uint64_t BurstSize = 200000;

} // namespace

void MeasureStock(Report &report, const RunOptions &options) {
    const int rounds = options.quick ? 2 : 5;
    std::printf("stock buffer: bursts of %llu with %d bytes asked, %d of each\n",
                static_cast<unsigned long long>(BurstSize), StockBufferBytes, rounds);
    std::printf("%-22s %8s %10s %10s %8s %8s %10s %10s %10s\n", "stock buffer", "senders", "sent",
                "shown", "lost", "threads", "bare got", "bare lost", "buffer");
    uint64_t lost = 0, bareLost = 0;
    bool complete = true;
    int mostReaders = 0;
    for (const int senders : {1, 4}) {
        const uint64_t perSender = BurstSize / uint64_t(senders);
        const Traffic traffic{senders, perSender, 0, perSender};
        for (int round = 0; round < rounds; ++round) {
            AppOptions stock;
            stock.bufferBytes = StockBufferBytes;
            stock.settleMs = 300;
            const AppResult app = RunApp(traffic, stock);
            // As many threads as the program started for this burst.
            const int readers = std::clamp(app.threads, 1, 8);
            mostReaders = std::max(mostReaders, readers);
            const BareResult bare = RunBare(traffic, true, readers, StockBufferBytes);
            complete = complete && app.ok && bare.ok && app.sent.count == traffic.Total() &&
                       bare.sent.count == traffic.Total();
            lost += app.lost;
            bareLost += bare.sent.count - bare.received;
            std::printf("%-22s %8d %10llu %10llu %8llu %8d %10llu %10llu %10d\n",
                        round == 0 ? "udpeek, bare" : "", senders,
                        static_cast<unsigned long long>(app.sent.count),
                        static_cast<unsigned long long>(app.log.shown),
                        static_cast<unsigned long long>(app.lost), readers,
                        static_cast<unsigned long long>(bare.received),
                        static_cast<unsigned long long>(bare.sent.count - bare.received),
                        bare.bufferBytes);
        }
    }
    std::printf("(bare: one socket read with recvmmsg by as many threads as the program started "
                "for the same burst; buffer: what the kernel gave it)\n\n");
    report.Figure("stock_lost", complete ? double(lost) : Report::NoResult, 0);
    report.Figure("stock_bare_lost", complete ? double(bareLost) : Report::NoResult, 0);
    report.Figure("stock_readers", mostReaders, 0);
    report.Target(Format("stock buffer: lost %llu over %d bursts from 1 and %d from 4 senders <= "
                         "the bare loop's %llu",
                         static_cast<unsigned long long>(lost), rounds, rounds,
                         static_cast<unsigned long long>(bareLost)),
                  complete && lost <= bareLost);
}
