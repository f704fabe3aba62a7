#pragma once

// The program under test as the bench's child process: its mode, its options and its run.

#include "Bare.h"
#include "LogCount.h"
#include "Senders.h"

#include <string>

// The program under test in a process of its own: the real window, receive thread and log on
// Qt's offscreen platform, listening once it prints "ready ENDPOINT" with the port field's text.
//
//   app ENDPOINT [--buffer BYTES] [--latency] [--times] [--address-space BYTES] [--user NAME]
//       [--log FILE]
//
// ENDPOINT is typed into the port field before Start: a port, or any endpoint the field takes,
// with port 0 for one the system chooses, which the field then shows. --buffer sets the receive
// buffer Start asks for; --latency times every line from the moment its
// stamped payload was sent to the moment it is in the log; --times shows the arrival times;
// --address-space limits the process's address space, as prlimit --as does; --user runs it as
// that ordinary user when started as root (BecomeUser); --log logs to FILE from the start, as
// udpeek --log does. Commands, one a line on its standard
// input, each answered with one line:
//   count                  the lines in the log
//   tally STRIDE RANGE     shown, unique, duplicates, reordered, losses reported (CountLog)
//   latency                lines timed, then p50, p99 and max in nanoseconds
//   threads                the threads Start added to the process, still running
//   and the log's commands of AnswerLogCommand (FindBench.h)
//   losses                 the lines that report losses, and the losses they count
//   cpu                    the processor time of the UI thread and of the receive threads so
//                          far, in nanoseconds, and the takes that appended lines to the log
//   zero, dump             under callgrind (CallgrindOptions), zero its counts and write them
//   close                  closes the window, which ends the process (so does the end of input)
int AppMain(int argc, char **argv);

struct AppOptions {
    // What is typed into the port field: every IPv4 address on a port the system chooses, unless
    // it names an endpoint (with port 0: "[::1]:0", "239.255.0.1:0").
    std::string endpoint = "0";
    // The receive buffer Start asks for; 0 leaves the program's own.
    int bufferBytes = 0;
    bool latency = false;
    // Show Arrival Times on.
    bool arrivalTimes = false;
    // How long it is left alone after Start before the senders start, so that what Start costs is
    // not counted.
    int settleMs = 1000;
    // The ordinary user it runs as when the benchmark runs as root; empty, as the benchmark.
    std::string user;
    // The file it logs to, as Log to File does; empty for none.
    std::string logFile;
    // Each write of the log file put on the disk.
    bool logSync = false;
    // A bare recvmmsg loop of one thread fed the same stream at the same time by senders of its
    // own, so that both are measured under the same load.
    bool besideBare = false;
    // Run under callgrind, its counts written in this folder, to count the UI thread's
    // instructions over the span; empty, as it is.
    std::string callgrindFolder;
};

struct AppResult {
    bool ok = false;
    Sent sent;
    LogCount log;
    // Datagrams sent that the log does not show.
    uint64_t lost = 0;
    // The program's CPU time from the senders' start until the log showed everything, or its last
    // line if not everything came, and that span.
    int64_t cpuNs = 0;
    int64_t spanNs = 0;
    // Lines timed from sending to the log, and percentiles in nanoseconds.
    uint64_t timed = 0;
    int64_t latencyP50Ns = 0;
    int64_t latencyP99Ns = 0;
    int64_t latencyMaxNs = 0;
    // The threads Start added.
    int threads = 0;
    // Over the same span as cpuNs: the UI thread's and the receive threads' processor time, and
    // the takes that appended lines (frames that showed lines).
    int64_t uiCpuNs = 0;
    int64_t receiveCpuNs = 0;
    uint64_t takes = 0;
    int exitStatus = -1;
    // With besideBare, what the bare loop beside it received and cost.
    BareResult bare;
    // With callgrindFolder, the instructions the UI thread ran over the span; -1 when not counted.
    double uiInstructions = -1;

    double CpuPercent() const { return spanNs > 0 ? 100.0 * double(cpuNs) / double(spanNs) : 0; }
};

// The options callgrind is run with to count the UI thread's instructions between the commands
// zero and dump, writing its counts into folder.
std::vector<std::string> CallgrindOptions(const std::string &folder);
// The instructions of the main thread in the counts dumped into folder by the dump-th dump
// (the first is 1); -1 when there are none.
double DumpedMainThreadInstructions(const std::string &folder, int dump = 1);
// The port a "ready ENDPOINT" line names: a port alone, or the one after an endpoint's last ':';
// 0 when there is none.
int ReadyPort(const std::string &ready);

// Starts the program in a process of its own, sends it traffic and waits until its log shows it
// all, or nothing more for a while.
AppResult RunApp(const Traffic &traffic, const AppOptions &options);
