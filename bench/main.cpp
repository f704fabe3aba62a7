// udpeek_bench: what the real window and receive thread cost and how they hold up, fed by sender
// processes over 127.0.0.1, beside bare receivers on the same machine.
//
//   udpeek_bench [--quick] [MEASUREMENT...]
//
// runs the measurements named (all of them when none is), prints a table for each, then the
// targets, and last one JSON line of the figures; exits 1 when a target was missed. --quick
// shortens every span, to see that the rows work. The modes the measurements start this program
// in again (senders, the program under test, bare receivers) are listed in ChildModes.

#include "AppChild.h"
#include "Application.h"
#include "ArrivalBench.h"
#include "Bare.h"
#include "Bursts.h"
#include "Child.h"
#include "Endpoints.h"
#include "FindBench.h"
#include "LargeFlood.h"
#include "LogFileBench.h"
#include "MemoIdle.h"
#include "Report.h"
#include "SaveBench.h"
#include "Senders.h"
#include "Steady.h"
#include "Stock.h"
#include "StoreBench.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A measurement adds its figures and targets to the report.
struct Measurement {
    const char *name;
    const char *what;
    void (*run)(Report &, const RunOptions &);
};

// In the order a full run makes them.
const Measurement Measurements[] = {
    {"bursts", "bursts of 200,000 and 1,000,000 shown beside bare receivers", MeasureBursts},
    {"memory", "resident memory a line after 1,000,000 lines", MeasureMemory},
    {"flood", "a sustained flood of 10 s from 12 senders", MeasureFlood},
    {"shutdown", "closing the window during a flood", MeasureShutdown},
    {"large-flood", "memory during a flood of 65,507-byte datagrams, with 16-byte ones and alone",
     MeasureLargeFlood},
    {"steady", "CPU at 100 to 100,000 datagrams a second, and arrival to log", MeasureSteady},
    {"endpoints", "bursts and steady streams over IPv6 and a multicast group, beside IPv4",
     MeasureEndpoints},
    {"paced", "CPU a million lines at 50,000 to 200,000 a second, beside a bare loop",
     MeasurePaced},
    {"idle", "CPU and resident memory idle after Start", MeasureIdle},
    {"stock", "bursts with a stock kernel's receive buffer, beside a bare loop", MeasureStock},
    {"store", "the log's memory and disk a line at 10,000,000 lines", MeasureStore},
    {"log", "the log's long lines and idle caret", MeasureLog},
    {"large-log", "how a log of 10,000,000 lines answers keys and the wheel",
     MeasureLargeLogAnswers},
    {"gutter", "CPU at 100 to 10,000 a second with arrival times shown, beside without",
     MeasureGutter},
    {"copy-hex", "Copy as Hex of 100,000 lines", MeasureCopyAsHex},
    {"save", "Save Log As of 10,000,000 lines beside cp and sync of the file", MeasureSave},
    {"find", "Find Next in 10,000,000 lines beside grep, and Clear Log", MeasureFind},
    {"find-load", "searching 10,000,000 lines while 1,000 datagrams a second arrive",
     MeasureFindUnderLoad},
    {"follow", "10,000 datagrams a second for a minute with Follow New Lines off, beside on",
     MeasureFollowOff},
    {"log-file", "CPU at 100,000 a second logging to a file, beside without", MeasureLogFile},
};

// The modes a measurement starts this program in; each has a main of its own.
struct ChildMode {
    const char *name;
    int (*main)(int, char **);
};

const ChildMode ChildModes[] = {
    {"send", SenderMain},
    {"app", AppMain},
    {"bare", BareMain},
    {"memory-child", MemoryMain},
    {"flood-child", FloodMain},
    {"store-child", StoreBenchMain},
    {"memo-child", MemoChildMain},
    {"find-child", FindChildMain},
    {"save-child", SaveChildMain},
    {"endpoints-child", EndpointsMain},
};

int usage() {
    std::fprintf(stderr, "usage: udpeek_bench [--quick] [MEASUREMENT...]\nmeasurements:\n");
    for (const Measurement &m : Measurements)
        std::fprintf(stderr, "  %-10s %s\n", m.name, m.what);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    SetBenchProgram(argv[0]);
    if (argc > 1) {
        for (const ChildMode &mode : ChildModes) {
            if (std::strcmp(argv[1], mode.name) == 0) {
                setenv("QT_QPA_PLATFORM", "offscreen", 0);
                return mode.main(argc, argv);
            }
        }
    }

    RunOptions options;
    std::vector<const Measurement *> chosen;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            options.quick = true;
            continue;
        }
        const Measurement *found = nullptr;
        for (const Measurement &m : Measurements) {
            if (std::strcmp(argv[i], m.name) == 0)
                found = &m;
        }
        if (!found)
            return usage();
        chosen.push_back(found);
    }
    if (chosen.empty()) {
        for (const Measurement &m : Measurements)
            chosen.push_back(&m);
    }

    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TApplication application(argc, argv);
    Application->Initialize();
    std::printf("udpeek benchmark%s: numbered 64-byte datagrams over 127.0.0.1\n\n",
                options.quick ? " (quick: shortened, figures rough)" : "");
    Report report;
    for (const Measurement *m : chosen) {
        std::fflush(stdout);
        m->run(report, options);
    }
    report.PrintTargets();
    std::printf("%s\n", report.Json().c_str());
    return report.Missed() ? 1 : 0;
}
