/*
 * Runs the program as a child process, loads it with traffic and measures it from outside. The
 * child, AppMain, builds the form, starts it on the given endpoint, prints a "ready" line and then
 * answers commands from standard input on its UI thread. The parent, RunApp, starts that child,
 * reads the port from the ready line, lets the senders go and polls the log's line count until it
 * stops growing. Each command but "close" gets exactly one line back. The order of questions
 * matters: baselines come before the traffic, and callgrind's dump comes before the later
 * questions, so that their cost stays out of the counts.
 */
#include "AppChild.h"

#include "Application.h"
#include "Child.h"
#include "FindBench.h"
#include "LogCount.h"
#include "Measures.h"
#include "Senders.h"
#include "Thread.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QSocketNotifier>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Under callgrind, started with --zero-before and --dump-before naming these (CallgrindOptions),
// its counts are zeroed on entering the first and written on entering the second; elsewhere they
// do nothing. Not inlined, so that callgrind sees them entered.
extern "C" __attribute__((noinline)) void BenchZeroCounts();
extern "C" __attribute__((noinline)) void BenchDumpCounts();
// The empty asm counts as a side effect. Without it the compiler may drop calls to a function that
// does nothing, even one marked noinline, and callgrind would never see it entered.
void BenchZeroCounts() {
    asm volatile("");
}
void BenchDumpCounts() {
    asm volatile("");
}

namespace {

// Linux keeps one directory a thread in /proc/self/task; "." and ".." are skipped by their leading
// dot. Gives 0 when the folder cannot be opened.
int threadCount() {
    int count = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (const dirent *e = readdir(d))
            count += e->d_name[0] != '.';
        closedir(d);
    }
    return count;
}

// The processor time of the threads named udpeek-receive, ended ones not counted, each read from
// its own CPU-time clock (the clock id of a thread of this process, as clock_getcpuclockid(3)
// makes one for a process).
int64_t receiveCpuNs() {
    int64_t total = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (const dirent *e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            const std::string task = std::string("/proc/self/task/") + e->d_name;
            std::string name;
            if (FILE *f = std::fopen((task + "/comm").c_str(), "r")) {
                char text[64] = {};
                if (std::fgets(text, sizeof text, f))
                    name = text;
                std::fclose(f);
            }
            // Compared by prefix because fgets keeps the newline that ends the comm file. A thread
            // that ended after readdir named it leaves the name empty and is skipped here.
            if (name.rfind("udpeek-receive", 0) != 0)
                continue;
            const pid_t tid = pid_t(std::atoi(e->d_name));
            // The kernel keeps the inverted thread id above the low three bits; in those, 4 means
            // a thread rather than a process and 2 the scheduler's run time. Thread 1000 gives
            // -1001 * 8 + 6 = -8002. The inversion is done unsigned so that no negative number is
            // shifted.
            const clockid_t clock = clockid_t((~unsigned(tid) << 3) | 6);
            timespec used{};
            if (clock_gettime(clock, &used) == 0)
                total += int64_t(used.tv_sec) * 1000000000 + used.tv_nsec;
        }
        closedir(d);
    }
    return total;
}

// Times each line as it enters the log, from the sending time its payload carries. Runs on the
// UI thread in the log's OnChange, which the log calls once for each change, so it only reads the
// lines added since the last one.
class LatencyProbe {
public:
    void Changed(const TLogText &text) {
        // The last line is still open while the text does not end in a break.
        const int complete = text.LineCount() - (text.EndsWithBreak() ? 1 : 0);
        // One reading serves all the lines of a change, taken before the loop so that parsing them
        // does not add to their latency.
        const int64_t at = NowNs();
        for (; m_next < complete; ++m_next) {
            const QString line = text.Line(m_next);
            // The payload follows the first colon with a space after it, so a colon directly
            // before a port does not match. Lines without one, such as those with no sender, give
            // -1 and are not timed.
            const qsizetype colon = line.indexOf(QStringLiteral(": "));
            const int64_t sent = colon < 0 ? -1 : PayloadSentNs(line.mid(colon + 2).toStdString());
            if (sent > 0)
                m_samples.push_back(at - sent);
        }
    }

    std::string Summary() const {
        char text[128];
        // Four numbers of at most 20 characters and three spaces need 83 characters, so the buffer
        // cannot overflow. RunApp reads them by position: count, median, 99th percentile, maximum.
        std::snprintf(text, sizeof text, "%zu %lld %lld %lld", m_samples.size(),
                      static_cast<long long>(Percentile(m_samples, 50)),
                      static_cast<long long>(Percentile(m_samples, 99)),
                      static_cast<long long>(Percentile(m_samples, 100)));
        return text;
    }

private:
    // The first line not yet timed. It only moves forward, so no line is sampled twice.
    int m_next = 0;
    std::vector<int64_t> m_samples;
};

// The reply must hold no line break, since the caller adds the one that ends it. This runs on the
// UI thread, so the log does not change during a scan, but nothing is appended until the scan is
// done either.
std::string answer(const std::string &command, LatencyProbe &latency, int threadsBefore) {
    std::istringstream words(command);
    std::string verb;
    words >> verb;
    const TLogText &text = Form1->Memo1->Document();
    if (verb == "count")
        return std::to_string(text.LineCount());
    if (verb == "tally") {
        uint64_t stride = 1, range = 0;
        words >> stride >> range;
        // A stride of 0, whether sent or left by a word that is not a number, is taken as 1.
        const LogCount c = CountLog(text, stride ? stride : 1, range);
        return std::to_string(c.shown) + ' ' + std::to_string(c.unique) + ' ' +
               std::to_string(c.duplicates) + ' ' + std::to_string(c.reordered) + ' ' +
               std::to_string(c.lossReported);
    }
    if (verb == "latency")
        return latency.Summary();
    if (verb == "losses") {
        // Gives the number of loss lines and the sum of their counts: lines for 3 and 4 lost give
        // "2 7". The text must match the log's wording exactly. A line whose rest is not a plain
        // number adds a line but no count.
        const QString lost = QStringLiteral("Потеряно сообщений: ");
        uint64_t lines = 0, count = 0;
        for (int i = 0; i < text.LineCount(); ++i) {
            const QString line = text.Line(i);
            if (line.startsWith(lost)) {
                ++lines;
                count += QStringView(line).mid(lost.size()).toULongLong();
            }
        }
        return std::to_string(lines) + ' ' + std::to_string(count);
    }
    if (verb == "cpu") {
        TReceiveThread *thread = Form1->ReceiveThread();
        // Running totals, of which RunApp takes differences: this UI thread's time, the receive
        // threads' time, both in nanoseconds, and the takes, 0 without a receive thread.
        return std::to_string(ThreadCpuNs()) + ' ' + std::to_string(receiveCpuNs()) + ' ' +
               std::to_string(thread ? thread->Counters().Takes : 0);
    }
    if (verb == "zero") {
        BenchZeroCounts();
        return "zeroed";
    }
    if (verb == "dump") {
        BenchDumpCounts();
        return "dumped";
    }
    if (verb == "threads")
        return std::to_string(threadCount() - threadsBefore);
    if (std::string reply; AnswerLogCommand(verb, words, reply))
        return reply;
    return "unknown";
}

} // namespace

// argv[1] is the mode word, which is not looked at here, and argv[2] the endpoint; options follow.
// Returns 2 for missing arguments and 1 when a setup step fails. An unknown option, or one without
// its value, is passed over.
int AppMain(int argc, char **argv) {
    if (argc < 3)
        return 2;
    bool timed = false;
    bool times = false;
    const char *logFile = nullptr;
    bool logSync = false;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--buffer") == 0 && i + 1 < argc)
            ReceiveBufferBytes = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--latency") == 0)
            timed = true;
        else if (std::strcmp(argv[i], "--times") == 0)
            times = true;
        else if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc)
            logFile = argv[++i];
        else if (std::strcmp(argv[i], "--log-sync") == 0)
            logSync = true;
        else if (std::strcmp(argv[i], "--user") == 0 && i + 1 < argc) {
            // Takes effect as the option is met, before the application exists, so the log file
            // and the socket are opened as that user.
            if (!BecomeUser(argv[++i]))
                return 1;
        } else if (std::strcmp(argv[i], "--address-space") == 0 && i + 1 < argc) {
            // Initialisers in braces run left to right, so the second argv[i] is the value the
            // first ++i moved to. Soft and hard limit become the same number of bytes.
            const rlimit limit{rlim_t(std::atoll(argv[++i])), rlim_t(std::atoll(argv[i]))};
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                return 1;
        }
    }
    TApplication application(argc, argv);
    Application->Initialize();
    Application->CreateForm(Form1);
    Form1->SetLogSync(logSync);
    if (logFile) {
        try {
            Form1->StartLogging(QString::fromLocal8Bit(logFile), TLogFormat::Plain);
        } catch (const std::exception &error) {
            // The parent reads this line in place of "ready"; ReadyPort turns it into 0, and
            // RunApp prints it as the reason.
            std::printf("failed %s\n", error.what());
            return 1;
        }
    }
    LatencyProbe latency;
    // Set before the button is clicked, so that the first line received is timed too. The probe is
    // captured by reference and lives until AppMain returns.
    if (timed)
        Form1->Memo1->OnChange = [&latency](TObject *) {
            latency.Changed(Form1->Memo1->Document());
        };
    Form1->Memo1->SetShowArrivalTimes(times);
    Form1->show();
    // Lets the window come up first, so that threads started by showing it fall into the baseline
    // and not into the "threads" answer.
    QCoreApplication::processEvents();
    const int threadsBefore = threadCount();
    Form1->Edit1->SetText(QString::fromLatin1(argv[2]));
    try {
        Form1->Button1Click(nullptr);
    } catch (const std::exception &error) {
        std::printf("failed %s\n", error.what());
        return 1;
    }

    std::string pending;
    QSocketNotifier commands(0, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char text[256];
        const ssize_t n = read(0, text, sizeof text);
        // End of input means the parent is gone, so the child closes too. The notifier is switched
        // off because a descriptor at its end stays readable and would fire again and again.
        if (n <= 0) {
            commands.setEnabled(false);
            Form1->close();
            return;
        }
        pending.append(text, size_t(n));
        // A read may bring part of a command or several: "cou" and then "nt\nzero\n" are answered
        // as "count" and "zero". What follows the last newline waits in pending.
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (command == "close") {
                commands.setEnabled(false);
                Form1->close();
                return;
            }
            std::printf("%s\n", answer(command, latency, threadsBefore).c_str());
            std::fflush(stdout);
        }
    });
    std::printf("ready %s\n", Form1->Edit1->Text().toLatin1().constData());
    // Standard output to a pipe is buffered in full; without the flush the parent would wait until
    // its deadline.
    std::fflush(stdout);
    return Application->Run();
}

// The two function names match only because those functions have C linkage and so unmangled names.
// Separate threads give the "-01" file that DumpedMainThreadInstructions opens.
std::vector<std::string> CallgrindOptions(const std::string &folder) {
    return {"valgrind",
            "--tool=callgrind",
            "--separate-threads=yes",
            "--collect-atstart=yes",
            "--zero-before=BenchZeroCounts",
            "--dump-before=BenchDumpCounts",
            "--callgrind-out-file=" + folder + "/callgrind.out",
            "--log-file=" + folder + "/valgrind.log"};
}

double DumpedMainThreadInstructions(const std::string &folder, int dump) {
    // Each dump is written a file a thread, "callgrind.out.1-01" for the first dump's main
    // thread; its line "summary: N" counts the instructions run since the counts were zeroed.
    const std::string file = folder + "/callgrind.out." + std::to_string(dump) + "-01";
    std::FILE *f = std::fopen(file.c_str(), "r");
    if (!f)
        return -1;
    // Stays -1 when the file has no summary line, the same answer as for a missing file.
    double instructions = -1;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "summary:", 8) == 0)
            instructions = std::atof(line + 8);
    }
    std::fclose(f);
    return instructions;
}

int ReadyPort(const std::string &ready) {
    if (ready.rfind("ready ", 0) != 0)
        return 0;
    // The last colon is taken, as an IPv6 address has colons of its own: "ready host:4000" gives
    // 4000, and "ready 4000" works without one. Five digits at most keep atoi in range; 70000 is
    // then refused as above 65535.
    const size_t colon = ready.rfind(':');
    const std::string port = ready.substr(colon == std::string::npos ? 6 : colon + 1);
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const int n = std::atoi(port.c_str());
    return n <= 65535 ? n : 0;
}

// An early return leaves the result as filled so far; ok is set only near the end, from the
// child's exit status.
AppResult RunApp(const Traffic &traffic, const AppOptions &options) {
    AppResult result;
    const bool counted = !options.callgrindFolder.empty();
    std::vector<std::string> args{"app", options.endpoint};
    if (options.bufferBytes > 0)
        args.insert(args.end(), {"--buffer", std::to_string(options.bufferBytes)});
    if (options.latency)
        args.emplace_back("--latency");
    if (options.arrivalTimes)
        args.emplace_back("--times");
    if (!options.user.empty())
        args.insert(args.end(), {"--user", options.user});
    if (!options.logFile.empty())
        args.insert(args.end(), {"--log", options.logFile});
    if (options.logSync)
        args.emplace_back("--log-sync");
    ChildProcess app(args, counted ? CallgrindOptions(options.callgrindFolder)
                                   : std::vector<std::string>{});
    std::string ready;
    // Under callgrind the program starts some fifty times slower.
    const int port = app.ReadLine(ready, counted ? 180000 : 10000) ? ReadyPort(ready) : 0;
    if (port == 0) {
        std::printf("the program did not start: %s\n", ready.c_str());
        return result;
    }
    SenderGroup group(port, traffic);
    std::unique_ptr<BareReceiver> bare;
    std::unique_ptr<SenderGroup> bareGroup;
    // The bare receiver gets the same traffic from its own senders at the same time, so both are
    // measured under the same load.
    if (options.besideBare) {
        bare = std::make_unique<BareReceiver>(true, 1, ReceiveBufferBytes);
        if (bare->Port() == 0)
            return result;
        bareGroup = std::make_unique<SenderGroup>(bare->Port(), traffic);
    }
    usleep(useconds_t(options.settleMs) * 1000);
    const int askMs = counted ? 60000 : 10000;
    const std::vector<double> before = app.AskNumbers("count", askMs);
    if (before.size() != 1)
        return result;

    // Asked before the counts are zeroed and cpuStart is read, so that its walk through /proc is
    // in neither.
    const std::vector<double> threadsBefore = app.AskNumbers("cpu", askMs);
    if (counted && app.Ask("zero", askMs) != "zeroed")
        return result;
    const int64_t cpuStart = app.CpuNs();
    const int64_t start = NowNs();
    if (bare)
        bare->Started();
    group.Go();
    if (bareGroup)
        bareGroup->Go();
    result.sent = Summarise(group.Wait());
    const Sent bareSent = bareGroup ? Summarise(bareGroup->Wait()) : Sent{};
    // Every line, or no new one for a while; the span ends at the last new one.
    const double wanted = before[0] + double(result.sent.count);
    double lines = -1;
    int64_t end = NowNs(), cpuEnd = app.CpuNs();
    for (;;) {
        const std::vector<double> now = app.AskNumbers("count", askMs);
        const int64_t at = NowNs();
        if (now.size() != 1)
            return result;
        // The first answer always differs from -1. Time and processor time are read only when the
        // count changed, so the idle wait at the end is not measured.
        if (now[0] != lines) {
            lines = now[0];
            end = at;
            cpuEnd = app.CpuNs();
        }
        // Lost datagrams can keep the count below wanted for good; 0.7 seconds without a new line
        // then ends the wait.
        if (lines >= wanted || at - end > 700000000)
            break;
        usleep(20000);
    }
    result.cpuNs = cpuEnd - cpuStart;
    result.spanNs = end - start;
    if (counted && app.Ask("dump", askMs) != "dumped")
        return result;
    const std::vector<double> threadsAfter = app.AskNumbers("cpu", askMs);
    if (threadsBefore.size() == 3 && threadsAfter.size() == 3) {
        // The numbers come as doubles, which hold whole nanoseconds exactly up to 2^53, about 104
        // days.
        result.uiCpuNs = int64_t(threadsAfter[0] - threadsBefore[0]);
        result.receiveCpuNs = int64_t(threadsAfter[1] - threadsBefore[1]);
        result.takes = uint64_t(threadsAfter[2] - threadsBefore[2]);
    }

    const uint64_t range = traffic.perSender == traffic.stride ? traffic.Total() : 0;
    const std::vector<double> tally =
        app.AskNumbers("tally " + std::to_string(traffic.stride) + ' ' + std::to_string(range));
    if (tally.size() != 5)
        return result;
    result.log.shown = uint64_t(tally[0]);
    result.log.unique = uint64_t(tally[1]);
    result.log.duplicates = uint64_t(tally[2]);
    result.log.reordered = uint64_t(tally[3]);
    result.log.lossReported = uint64_t(tally[4]);
    // Counted from unique lines, so that duplicates do not hide a loss: 100 sent and 97 unique
    // give 3. The comparison keeps the unsigned difference from wrapping.
    result.lost = result.sent.count > result.log.unique ? result.sent.count - result.log.unique : 0;
    if (options.latency) {
        const std::vector<double> latency = app.AskNumbers("latency");
        if (latency.size() == 4) {
            result.timed = uint64_t(latency[0]);
            result.latencyP50Ns = int64_t(latency[1]);
            result.latencyP99Ns = int64_t(latency[2]);
            result.latencyMaxNs = int64_t(latency[3]);
        }
    }
    // Asked before "close", while the threads to be counted still run.
    const std::vector<double> threads = app.AskNumbers("threads");
    result.threads = threads.size() == 1 ? int(threads[0]) : 0;
    result.exitStatus = app.Finish("close", counted ? 60000 : 5000);
    result.ok = result.exitStatus == 0;
    if (bare)
        result.bare = bare->Finish(bareSent);
    if (counted)
        result.uiInstructions = DumpedMainThreadInstructions(options.callgrindFolder);
    return result;
}
