#include "LargeFlood.h"

#include "Child.h"
#include "Measures.h"
#include "Report.h"
#include "Senders.h"
#include "Unit2.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace {

constexpr int LargePayload = 65507;
constexpr int SmallPayload = 16;
constexpr int64_t MB = 1000000;
constexpr int64_t AddressSpaceLimit = 1500000000;

// The peak resident memory of a process (VmHWM), in bytes; 0 when it cannot be read.
int64_t PeakResidentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atoll(line.c_str() + 6) * 1024;
    }
    return 0;
}

// What the program may hold during a flood beyond its idle memory: the backlog's bound; for each
// reader, a batch past the bound (a reader with none in the backlog may always add one), a batch
// in its hands, each one receive of the largest datagrams, reserved to fit, and its receive
// buffers; the spare batches; and a take of the log with its display text and layout, with the
// log's file buffers. The last is measured, not derived: what a take of 4 MiB costs the log and
// the window. Blocks as large as a batch of long payloads are mapped on their own, so what is
// freed of them leaves no resident memory behind in the allocator.
constexpr int64_t ReceiveBytes = int64_t(TReceiveThread::ReceiveLines) * (LargePayload + 64);
constexpr int64_t Readers = TReceiveThread::MaxReaders;
constexpr int64_t SpareBytes = 8 << 20;
constexpr int64_t TakeAllowance = 64 << 20;

int64_t BoundBytes() {
    const int64_t backlog = int64_t(TReceiveThread::DefaultBacklogLimit);
    return backlog + Readers * 3 * ReceiveBytes + SpareBytes + TakeAllowance;
}

int64_t AfterBoundBytes() {
    return Readers * ReceiveBytes + SpareBytes + TakeAllowance;
}

struct FloodResult {
    bool started = false;
    bool alive = false;
    bool usable = false;
    uint64_t sent = 0;
    uint64_t shown = 0;
    uint64_t lost = 0;
    uint64_t lossLines = 0;
    int64_t idle = 0;
    int64_t peak = 0;
    int64_t after = 0;
};

// A flood from senders of the largest datagrams and, unless none, as many of the smallest.
FloodResult Flood(double seconds, int64_t addressSpace, int largeSenders, int smallSenders) {
    FloodResult result;
    std::vector<std::string> args{"app", "0"};
    if (addressSpace > 0)
        args.insert(args.end(), {"--address-space", std::to_string(addressSpace)});
    ChildProcess app(args);
    std::string ready;
    if (!app.ReadLine(ready, 10000) || ready.rfind("ready ", 0) != 0)
        return result;
    result.started = true;
    const int port = std::atoi(ready.c_str() + 6);
    Traffic large;
    large.senders = largeSenders;
    large.seconds = seconds;
    large.payloadBytes = LargePayload;
    Traffic small = large;
    small.senders = smallSenders;
    small.payloadBytes = SmallPayload;
    SenderGroup largeGroup(port, large);
    std::optional<SenderGroup> smallGroup;
    if (smallSenders > 0)
        smallGroup.emplace(port, small);
    usleep(1000000);
    result.idle = app.ResidentBytes();
    const std::vector<double> before = app.AskNumbers("count");
    if (before.size() != 1)
        return result;

    largeGroup.Go();
    if (smallGroup)
        smallGroup->Go();
    int64_t peak = 0;
    while (!largeGroup.Done() || (smallGroup && !smallGroup->Done())) {
        peak = std::max(peak, app.ResidentBytes());
        usleep(20000);
    }
    result.sent = Summarise(largeGroup.Wait()).count;
    if (smallGroup)
        result.sent += Summarise(smallGroup->Wait()).count;
    // Every line shown or counted as lost, or nothing new for 3 s.
    for (int64_t quiet = NowNs();;) {
        peak = std::max(peak, app.ResidentBytes());
        const std::vector<double> count = app.AskNumbers("count", 30000);
        const std::vector<double> losses = app.AskNumbers("losses", 30000);
        if (count.size() != 1 || losses.size() != 2)
            return result;
        const uint64_t shown = uint64_t(count[0] - before[0]) - uint64_t(losses[0]);
        if (shown != result.shown || uint64_t(losses[1]) != result.lost)
            quiet = NowNs();
        result.shown = shown;
        result.lost = uint64_t(losses[1]);
        result.lossLines = uint64_t(losses[0]);
        if (result.shown + result.lost >= result.sent || NowNs() - quiet > 3000000000)
            break;
        usleep(50000);
    }
    result.peak = std::max(peak, PeakResidentBytes(app.Pid()));
    usleep(3000000);
    result.after = app.ResidentBytes();

    // Usable: one datagram more is shown.
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::vector<double> lines = app.AskNumbers("count");
    if (s >= 0 && lines.size() == 1 &&
        sendto(s, "after", 5, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) == 5) {
        const std::vector<double> now = AskUntilSettled(app, "count", lines[0] + 1, 5000);
        result.usable = now.size() == 1 && now[0] >= lines[0] + 1;
    }
    if (s >= 0)
        close(s);
    result.alive = app.Finish("close", 10000) == 0;
    return result;
}

} // namespace

void MeasureLargeFlood(Report &report, const RunOptions &options) {
    const double seconds = options.Seconds(10, 3);
    const int64_t bound = BoundBytes();
    std::printf("a flood of %g s of %d-byte datagrams, with as many senders of %d bytes or none; "
                "resident memory, MB; bound: idle + backlog, readers' batches past the bound and "
                "in hand and their buffers, spares, a take (%lld MB)\n",
                seconds, LargePayload, SmallPayload, static_cast<long long>(bound / MB));
    std::printf("%-34s %9s %9s %9s %6s %8s %8s %8s %8s %6s %6s\n", "large flood", "sent", "shown",
                "lost", "lines", "idle", "peak", "bound", "after", "alive", "usable");
    const struct {
        const char *name;
        const char *key;
        int large, small;
        int64_t limit;
    } rows[] = {
        {"2 + 2 small, no limit", "large_flood_", 2, 2, 0},
        {"2 + 2 small, address space 1.5 GB", "large_flood_limited_", 2, 2, AddressSpaceLimit},
        {"2 large only", "large_only_2_", 2, 0, 0},
        {"4 large only", "large_only_4_", 4, 0, 0},
    };
    for (const auto &row : rows) {
        const FloodResult r = Flood(seconds, row.limit, row.large, row.small);
        const bool accounted = r.started && r.shown + r.lost == r.sent;
        const double idle = double(r.idle) / MB, peak = double(r.peak) / MB;
        const double after = double(r.after) / MB;
        const double within = idle + double(bound) / MB;
        std::printf(
            "%-34s %9llu %9llu %9llu %6llu %8.0f %8.0f %8.0f %8.0f %6s %6s\n", row.name,
            static_cast<unsigned long long>(r.sent), static_cast<unsigned long long>(r.shown),
            static_cast<unsigned long long>(r.lost), static_cast<unsigned long long>(r.lossLines),
            idle, peak, within, after, r.alive ? "yes" : "no", r.usable ? "yes" : "no");
        const std::string key = row.key;
        report.Figure(key + "sent", r.started ? double(r.sent) : Report::NoResult, 0);
        report.Figure(key + "lost", r.started ? double(r.lost) : Report::NoResult, 0);
        report.Figure(key + "idle_mb", r.started ? idle : Report::NoResult, 0);
        report.Figure(key + "peak_mb", r.started ? peak : Report::NoResult, 0);
        report.Figure(key + "after_mb", r.started ? after : Report::NoResult, 0);
        const std::string name = std::string("large flood, ") + row.name;
        report.AtMost(name + ": peak resident memory, within idle + bound", peak, within, " MB", 0);
        report.Target(name + ": every datagram shown or counted as lost, the program alive and "
                             "showing a datagram after it",
                      accounted && r.alive && r.usable);
        if (!row.limit) {
            // What a flood grew is given back: afterwards the program holds no more than the
            // readers' receive buffers, which stay resident once a flood filled them, the spare
            // batches and a take's worth above its idle figure.
            report.AtMost(name + ": resident memory 3 s after", after,
                          idle + double(AfterBoundBytes()) / MB, " MB", 0);
        }
    }
    report.Figure("large_flood_bound_mb", double(bound) / MB, 0);
    report.Figure("large_flood_after_bound_mb", double(AfterBoundBytes()) / MB, 0);
    std::printf("\n");
}
