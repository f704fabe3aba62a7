#include "Endpoints.h"

#include "AppChild.h"
#include "Child.h"
#include "OwnNetwork.h"
#include "Senders.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Where the rows listen and send. The first is the reference the others are measured against.
struct Path {
    const char *key;
    const char *name;
    // Typed into the port field, with port 0 for one the system chooses.
    const char *endpoint;
    // Where the senders send.
    const char *to;
    bool group;
};

const Path Paths[] = {
    {"ipv4", "IPv4 port", "0", "127.0.0.1", false},
    {"ipv6", "IPv6 [::1]", "[::1]:0", "::1", false},
    {"group", "group 239.255.0.1", "239.255.0.1:0", "239.255.0.1", true},
};

struct Row {
    const char *key;
    std::string name;
    Traffic traffic;
    // A steady row is kept to its rate; a burst is as fast as the senders can.
    double rate = 0;
};

std::vector<Row> rows(bool quick) {
    const uint64_t burst = quick ? 50000 : 200000;
    const double seconds = quick ? 1.5 : 5;
    const std::string count = quick ? "50,000" : "200,000";
    const uint64_t fourEach = burst / 4;
    return {
        {"burst1", "burst " + count + " from 1", Traffic{1, burst, 0, burst}, 0},
        {"burst4", "burst " + count + " from 4", Traffic{4, fourEach, 0, fourEach}, 0},
        {"steady10000", "steady 10,000/s", Traffic::Paced(1, 10000, seconds), 10000},
        {"steady100000", "steady 100,000/s", Traffic::Paced(4, 100000, seconds), 100000},
    };
}

// The program's CPU time a datagram shown, in microseconds.
double cpuPerDatagram(const AppResult &r) {
    return r.ok && r.log.shown ? double(r.cpuNs) / 1e3 / double(r.log.shown) : NAN;
}

// Every datagram sent (at 95 % of a steady row's rate or more, so that a row kept from its pace
// does not look cheaper) and shown once and in order.
bool whole(const Row &row, const AppResult &r) {
    return r.ok && r.sent.count == row.traffic.Total() &&
           (row.rate == 0 || r.sent.perSecond() >= 0.95 * row.rate) && r.lost == 0 &&
           r.log.duplicates + r.log.reordered == 0;
}

// The median of values, NaN (no result) when there are none or one is NaN.
double median(std::vector<double> values) {
    if (values.empty() ||
        std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); }))
        return NAN;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// What the child tells MeasureEndpoints, one line each, fields apart by tabs.
void tellFigure(const std::string &key, double value, int decimals) {
    std::printf("@figure\t%s\t%.*f\t%d\n", key.c_str(), decimals + 2, value, decimals);
}
void tellAtMost(const std::string &what, double value, double limit, const char *unit,
                int decimals) {
    std::printf("@atmost\t%s\t%.*f\t%g\t%s\t%d\n", what.c_str(), decimals + 2, value, limit, unit,
                decimals);
}
void tellTarget(const std::string &what, bool met) {
    std::printf("@target\t%s\t%d\n", what.c_str(), met ? 1 : 0);
}

std::vector<std::string> fields(const std::string &line) {
    std::vector<std::string> parts;
    std::istringstream in(line);
    for (std::string part; std::getline(in, part, '\t');)
        parts.push_back(part);
    return parts;
}

} // namespace

int EndpointsMain(int argc, char **argv) {
    const bool quick = argc > 2 && std::strcmp(argv[2], "--quick") == 0;
    const std::string noNetwork = EnterOwnNetwork();
    // Where the namespace was made but its loopback could not be set up, nothing can be sent.
    const bool anywhere = noNetwork.empty() || !InOwnNetwork();
    std::printf("the burst and steady rows over IPv4, IPv6 and a multicast group, %s\n",
                noNetwork.empty() ? "in a network namespace of the benchmark's own"
                                  : "where the benchmark runs");
    if (!noNetwork.empty())
        std::printf("no network namespace of its own (%s): the group's rows are skipped\n",
                    noNetwork.c_str());
    std::vector<const Path *> paths;
    for (const Path &path : Paths) {
        if (anywhere && (!path.group || noNetwork.empty()))
            paths.push_back(&path);
    }
    if (paths.empty())
        std::printf("every row skipped: the namespace made has no loopback to send over\n");

    // Each run of a row takes every path in turn, each run starting with the next, so that a
    // machine loaded for a while weighs on each alike. A new path's CPU is compared with IPv4's
    // of the same run, and the row's ratio is the median of the runs': on a shared machine one
    // run's CPU a datagram moves by a quarter, the least of several by a tenth, while two runs
    // a second apart are mostly alike. A burst is short, and its CPU a datagram moves most (how
    // many datagrams each receive finds): it runs more often.
    const std::vector<Row> table = rows(quick);
    const auto runsOf = [quick](const Row &row) { return quick ? 1 : row.rate == 0 ? 7 : 3; };
    int runs = 0;
    for (const Row &row : table)
        runs = std::max(runs, runsOf(row));
    // Of each row and path, the CPU a datagram of each run.
    std::vector<std::vector<std::vector<double>>> cpus(
        table.size(), std::vector<std::vector<double>>(paths.size()));
    std::vector<bool> lossless(paths.size(), true);
    std::printf("%-4s %-20s %-18s %9s %9s %6s %5s %10s %8s %11s\n", "run", "row", "over", "sent",
                "shown", "lost", "dup", "sent/s", "cpu %", "cpu us/dg");
    for (int run = 1; run <= runs; ++run) {
        for (size_t i = 0; i < table.size(); ++i) {
            if (run > runsOf(table[i]))
                continue;
            for (size_t k = 0; k < paths.size(); ++k) {
                const size_t p = (k + size_t(run) - 1) % paths.size();
                AppOptions options;
                options.endpoint = paths[p]->endpoint;
                options.settleMs = 500;
                Traffic traffic = table[i].traffic;
                traffic.to = paths[p]->to;
                const AppResult r = RunApp(traffic, options);
                const double cpu = cpuPerDatagram(r);
                std::printf("%-4d %-20s %-18s %9llu %9llu %6llu %5llu %10.0f %8.1f %11.2f\n", run,
                            table[i].name.c_str(), paths[p]->name,
                            static_cast<unsigned long long>(r.sent.count),
                            static_cast<unsigned long long>(r.log.shown),
                            static_cast<unsigned long long>(r.lost),
                            static_cast<unsigned long long>(r.log.duplicates + r.log.reordered),
                            r.sent.perSecond(), r.CpuPercent(), cpu);
                std::fflush(stdout);
                lossless[p] = lossless[p] && whole(table[i], r);
                cpus[i][p].push_back(cpu);
            }
        }
    }

    std::printf("\n%-20s %-18s %14s %14s %16s\n", "row", "over", "median us/dg", "x IPv4",
                "runs' x IPv4");
    for (size_t i = 0; i < table.size(); ++i) {
        for (size_t p = 0; p < paths.size(); ++p) {
            std::vector<double> ratios;
            for (size_t r = 0; r < cpus[i][p].size(); ++r)
                ratios.push_back(cpus[i][p][r] / cpus[i][0][r]);
            const double ratio = median(ratios);
            const double cpu = median(cpus[i][p]);
            std::printf("%-20s %-18s %14.2f %14.2f  ", table[i].name.c_str(), paths[p]->name, cpu,
                        ratio);
            for (const double each : ratios)
                std::printf(" %.2f", each);
            std::printf("\n");
            const std::string key = std::string(table[i].key) + '_' + paths[p]->key;
            tellFigure("endpoints_cpu_us_per_dg_" + key, cpu, 2);
            if (p == 0)
                continue;
            tellFigure("endpoints_cpu_ratio_" + key, ratio, 2);
            tellAtMost("endpoints: " + table[i].name + " over " + paths[p]->name +
                           ", CPU a datagram as a multiple of IPv4's in the same runs, median",
                       ratio, 1.10, "x", 2);
        }
    }
    for (size_t p = 0; p < paths.size(); ++p)
        tellTarget(std::string("endpoints over ") + paths[p]->name +
                       ": every datagram sent and shown once and in order, in every row and run",
                   lossless[p]);
    if (!noNetwork.empty())
        std::printf("the group's rows skipped: no network namespace of the benchmark's own\n");
    std::printf("\n@end\n");
    return 0;
}

void MeasureEndpoints(Report &report, const RunOptions &options) {
    std::vector<std::string> args{"endpoints-child"};
    if (options.quick)
        args.emplace_back("--quick");
    ChildProcess child(args);
    bool ended = false;
    std::string line;
    // The longest a row takes, and more, between two lines.
    while (child.ReadLine(line, 120000)) {
        if (line.empty() || line[0] != '@') {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
            continue;
        }
        const std::vector<std::string> f = fields(line);
        if (f[0] == "@end")
            ended = true;
        else if (f[0] == "@figure" && f.size() == 4)
            report.Figure(f[1], std::strtod(f[2].c_str(), nullptr), std::atoi(f[3].c_str()));
        else if (f[0] == "@atmost" && f.size() == 6)
            report.AtMost(f[1], std::strtod(f[2].c_str(), nullptr),
                          std::strtod(f[3].c_str(), nullptr), f[4], std::atoi(f[5].c_str()));
        else if (f[0] == "@target" && f.size() == 3)
            report.Target(f[1], f[2] == "1");
    }
    const int status = child.Finish({}, 10000);
    report.Target(Format("endpoints: the rows ran to their end, status %d == 0", status),
                  ended && status == 0);
}
