// udpeek_bench: how the real window and receive thread hold up under floods of UDP datagrams sent
// by separate processes over 127.0.0.1, beside a bare receiver on the same machine.
//
//   udpeek_bench            runs every measurement, prints a table and, last, one JSON line
//   udpeek_bench bursts     the bursts only
//   udpeek_bench send ...   a sender process (Senders.h)
//   udpeek_bench app PORT   the program listening on PORT; "close" on stdin closes its window
//   udpeek_bench memory     resident memory after 1,000,000 lines, in a process of its own
//   udpeek_bench flood S    a sustained flood of S seconds, in a process of its own

#include "Application.h"
#include "Measures.h"
#include "Senders.h"
#include "StoreBench.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QEventLoop>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string g_self;

constexpr uint64_t BurstSize = 200000;
constexpr uint64_t MemoryLines = 1000000;
// Senders enough that the flood outruns what the window can show, even with its receive loops
// sharing the port.
constexpr int FloodSenders = 12;

int freePort() {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &length);
    close(s);
    return ntohs(a.sin_port);
}

void sendOne(int port, const std::string &payload) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    close(s);
}

// Runs the event loop until done() holds, checking every few milliseconds.
template <class Done> void runUntil(Done done) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(5);
    loop.exec();
}

// The window listening on a free port, as Form1.
std::unique_ptr<TForm1> listeningWindow(int &port) {
    auto form = std::make_unique<TForm1>();
    Form1 = form.get();
    form->show();
    port = freePort();
    form->Edit1->SetText(QString::number(port));
    form->Button1Click(nullptr);
    return form;
}

// What the log shows: every number received, lines that report losses, and the faults found.
struct LogCount {
    uint64_t shown = 0;
    uint64_t unique = 0;
    uint64_t duplicates = 0;
    uint64_t reordered = 0;
    uint64_t lossReported = 0;
    std::map<uint64_t, uint64_t> perSender; // sender -> lines shown
};

LogCount countLog(const TLogText &text, uint64_t stride, uint64_t range) {
    LogCount count;
    const QString lost = QStringLiteral("Потеряно сообщений: ");
    std::vector<bool> seen(range);
    std::map<uint64_t, int64_t> last;
    for (int i = 0; i < text.LineCount(); ++i) {
        const QStringView line = text.Line(i);
        if (line.isEmpty())
            continue;
        if (line.startsWith(lost)) {
            count.lossReported += line.mid(lost.size()).toULongLong();
            continue;
        }
        const qsizetype at = line.indexOf(QStringLiteral(": "));
        const int64_t n = at < 0 ? -1 : PayloadNumber(line.mid(at + 2).toString().toStdString());
        if (n < 0)
            continue;
        ++count.shown;
        const uint64_t sender = uint64_t(n) / stride;
        ++count.perSender[sender];
        const uint64_t index = uint64_t(n) < range ? uint64_t(n) : uint64_t(n) % stride;
        if (index < range && seen[index]) {
            ++count.duplicates;
        } else {
            if (index < range)
                seen[index] = true;
            ++count.unique;
        }
        auto it = last.find(sender);
        if (it != last.end() && n <= it->second)
            ++count.reordered;
        last[sender] = n;
    }
    return count;
}

struct Sent {
    uint64_t count = 0;
    int64_t startNs = 0;
    int64_t endNs = 0;
    double perSecond() const { return endNs > startNs ? count * 1e9 / double(endNs - startNs) : 0; }
};

Sent summarise(const std::vector<SenderReport> &reports) {
    Sent s;
    s.startNs = INT64_MAX;
    for (const SenderReport &r : reports) {
        s.count += r.sent;
        s.startNs = std::min(s.startNs, r.startNs);
        s.endNs = std::max(s.endNs, r.endNs);
    }
    return s;
}

struct BurstResult {
    int senders = 0;
    Sent sent;
    LogCount log;
    uint64_t lost = 0;
    double shownPerS = 0;
    double lastSendToShownMs = 0;
    double uiP99 = 0;
    double uiMax = 0;
};

BurstResult runBurst(int senders, uint64_t total) {
    BurstResult result;
    result.senders = senders;
    int port = 0;
    auto form = listeningWindow(port);
    const TLogText &document = form->Memo1->Document();
    int64_t lastShownNs = 0;
    form->Memo1->OnChange = [&](TObject *) { lastShownNs = NowNs(); };

    const uint64_t perSender = total / uint64_t(senders);
    SenderGroup group(g_self, port, senders, perSender, 0, perSender);
    UiDelayProbe probe;
    probe.Start();
    group.Go();
    runUntil([&] {
        if (uint64_t(document.LineCount() - 1) >= total)
            return true;
        return group.Done() && NowNs() - lastShownNs > 2000000000;
    });
    probe.Stop();
    result.sent = summarise(group.Wait());
    result.log = countLog(document, perSender, total);
    result.lost = result.sent.count - result.log.unique;
    result.shownPerS = result.log.shown * 1e9 / double(lastShownNs - result.sent.startNs);
    result.lastSendToShownMs = double(lastShownNs - result.sent.endNs) / 1e6;
    result.uiP99 = probe.PercentileMs(99);
    result.uiMax = probe.MaxMs();
    return result;
}

struct BareResult {
    Sent sent;
    uint64_t received = 0;
    double perSecond = 0;
};

// A tight loop on one socket that only counts, with the receive buffer the window asks for: one
// recvfrom a datagram, or one recvmmsg up to 128 of them when batched.
BareResult runBare(int senders, uint64_t total, bool batched = false) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &length);
    const int buffer = 8 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    timeval wait{0, 500000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

    BareResult result;
    std::atomic<bool> sendersDone{false};
    int64_t lastNs = 0;
    std::thread receiver([&] {
        constexpr size_t Batch = 128;
        std::vector<char> data(batched ? Batch * 2048 : 65507);
        std::vector<iovec> vectors(Batch);
        std::vector<sockaddr_in> sources(Batch);
        std::vector<mmsghdr> headers(Batch);
        for (size_t i = 0; i < Batch && batched; ++i) {
            vectors[i] = {data.data() + i * 2048, 2048};
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
            headers[i].msg_hdr.msg_name = &sources[i];
        }
        while (result.received < total) {
            ssize_t n;
            if (batched) {
                for (mmsghdr &h : headers)
                    h.msg_hdr.msg_namelen = sizeof(sockaddr_in);
                n = recvmmsg(s, headers.data(), Batch, MSG_WAITFORONE, nullptr);
            } else {
                sockaddr_in from{};
                socklen_t fromLength = sizeof from;
                n = recvfrom(s, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&from),
                             &fromLength) < 0
                        ? -1
                        : 1;
            }
            if (n < 0) {
                if (sendersDone.load())
                    break;
                continue;
            }
            result.received += uint64_t(n);
            lastNs = NowNs();
        }
    });
    const uint64_t perSender = total / uint64_t(senders);
    SenderGroup group(g_self, ntohs(a.sin_port), senders, perSender, 0, perSender);
    group.Go();
    result.sent = summarise(group.Wait());
    sendersDone.store(true);
    receiver.join();
    close(s);
    result.perSecond = result.received * 1e9 / double(lastNs - result.sent.startNs);
    return result;
}

// Runs this program in a mode of its own and returns the numbers its last line prints.
std::vector<double> runChild(const std::vector<std::string> &args) {
    std::string command = g_self;
    for (const std::string &a : args)
        command += ' ' + a;
    std::vector<double> numbers;
    if (FILE *p = popen(command.c_str(), "r")) {
        char line[1024];
        std::string last;
        while (std::fgets(line, sizeof line, p))
            last = line;
        pclose(p);
        char *at = last.data();
        for (;;) {
            char *end = nullptr;
            const double v = std::strtod(at, &end);
            if (end == at)
                break;
            numbers.push_back(v);
            at = end;
        }
    }
    return numbers;
}

int memoryMain() {
    int port = 0;
    auto form = listeningWindow(port);
    const TLogText &document = form->Memo1->Document();
    runUntil([start = NowNs()] { return NowNs() - start > 200000000; });
    const int64_t before = ResidentBytes();
    // One sender, which the window keeps up with: every line arrives.
    SenderGroup group(g_self, port, 1, MemoryLines, 0, MemoryLines);
    group.Go();
    int64_t lastShownNs = NowNs();
    form->Memo1->OnChange = [&](TObject *) { lastShownNs = NowNs(); };
    runUntil([&] {
        return uint64_t(document.LineCount() - 1) >= MemoryLines ||
               (group.Done() && NowNs() - lastShownNs > 2000000000);
    });
    group.Wait();
    runUntil([start = NowNs()] { return NowNs() - start > 500000000; });
    const int64_t after = ResidentBytes();
    const int lines = document.LineCount() - 1;
    std::printf("%lld %lld %d\n", static_cast<long long>(before), static_cast<long long>(after),
                lines);
    return 0;
}

int floodMain(double seconds) {
    int port = 0;
    auto form = listeningWindow(port);
    const TLogText &document = form->Memo1->Document();
    // Each sender its own range of numbers, all of ten digits.
    constexpr uint64_t Stride = 100000000;
    SenderGroup group(g_self, port, FloodSenders, 0, seconds, Stride);
    UiDelayProbe probe;
    probe.Start();
    const int64_t start = NowNs();
    group.Go();
    size_t maxBacklog = 0;
    // Resident memory and lines shown at a third of the flood and at its end.
    int64_t rssEarly = 0, rssLate = 0, linesEarly = 0, linesLate = 0;
    runUntil([&] {
        maxBacklog = std::max(maxBacklog, Form1->ReceiveThread()->BacklogBytes());
        const int64_t now = NowNs();
        if (!rssEarly && now - start > int64_t(seconds * 1e9 / 3)) {
            rssEarly = ResidentBytes();
            linesEarly = document.LineCount();
        }
        if (group.Done()) {
            rssLate = ResidentBytes();
            linesLate = document.LineCount();
            return true;
        }
        return false;
    });
    probe.Stop();
    const Sent sent = summarise(group.Wait());
    // The window catches up; one datagram more reports any loss at the end of the flood.
    runUntil([&] { return Form1->ReceiveThread()->BacklogBytes() == 0; });
    runUntil([t = NowNs()] { return NowNs() - t > 300000000; });
    sendOne(port, NumberedPayload(9999999999ull));
    runUntil([&] {
        return document.Line(document.LineCount() - 2).contains(QStringLiteral("9999999999"));
    });
    LogCount log = countLog(document, Stride, 0);
    const uint64_t shown = log.shown - 1;
    const double growthPerLine =
        linesLate > linesEarly ? double(rssLate - rssEarly) / double(linesLate - linesEarly) : 0;
    std::printf("%llu %llu %llu %llu %zu %zu %.1f %lld %lld %llu %.1f %.1f\n",
                static_cast<unsigned long long>(sent.count), static_cast<unsigned long long>(shown),
                static_cast<unsigned long long>(sent.count - shown),
                static_cast<unsigned long long>(log.lossReported), maxBacklog,
                TReceiveThread::DefaultBacklogLimit, growthPerLine,
                static_cast<long long>(rssEarly), static_cast<long long>(rssLate),
                static_cast<unsigned long long>(log.duplicates + log.reordered),
                probe.PercentileMs(99), probe.MaxMs());
    return 0;
}

int appMain(int argc, char **argv) {
    TApplication application(argc, argv);
    Application->Initialize();
    Application->CreateForm(Form1);
    Form1->Edit1->SetText(QString::fromLatin1(argv[2]));
    Form1->Button1Click(nullptr);
    QSocketNotifier command(0, QSocketNotifier::Read);
    QObject::connect(&command, &QSocketNotifier::activated, [] {
        char text[16];
        if (read(0, text, sizeof text) >= 0)
            Form1->close();
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return Application->Run();
}

struct ExitResult {
    double ms = 0;
    int status = -1;
    uint64_t linesBefore = 0;
};

// Closes the real program's window while a flood arrives and times the end of its process.
ExitResult runShutdown() {
    const int port = freePort();
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        close(toChild[1]);
        close(fromChild[0]);
        const std::string p = std::to_string(port);
        execl(g_self.c_str(), g_self.c_str(), "app", p.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    char ready[16] = {};
    if (read(fromChild[0], ready, sizeof ready) <= 0)
        return {};
    SenderGroup group(g_self, port, 4, 0, 5, 1000000000);
    group.Go();
    usleep(1000000);
    ExitResult result;
    const int64_t start = NowNs();
    if (write(toChild[1], "close\n", 6) != 6)
        return {};
    int status = 0;
    waitpid(pid, &status, 0);
    result.ms = double(NowNs() - start) / 1e6;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    group.Kill();
    close(toChild[1]);
    close(fromChild[0]);
    return result;
}

int benchMain(int argc, char **argv) {
    TApplication application(argc, argv);
    Application->Initialize();

    std::printf("udpeek benchmark: %llu numbered 64-byte datagrams a burst, over 127.0.0.1\n\n",
                static_cast<unsigned long long>(BurstSize));
    const bool burstsOnly = argc > 1 && std::strcmp(argv[1], "bursts") == 0;
    std::printf("%-22s %10s %10s %6s %6s %12s %12s %12s %8s %10s %8s %8s\n", "burst", "sent",
                "shown", "lost", "dup", "sent/s", "shown/s", "bare/s", "ratio", "tail ms", "ui p99",
                "ui max");
    BurstResult four;
    double bareFour = 0;
    bool lossless = true;
    double worstRatio = 1e9;
    for (int senders : {1, 4}) {
        const BurstResult burst = runBurst(senders, BurstSize);
        const BareResult bare = runBare(senders, BurstSize);
        const double limit = std::min(burst.sent.perSecond(), bare.perSecond);
        std::printf(
            "%d sender%-14s %10llu %10llu %6llu %6llu %12.0f %12.0f %12.0f %7.0f%% "
            "%10.1f %8.1f %8.1f\n",
            senders, senders == 1 ? "" : "s", static_cast<unsigned long long>(burst.sent.count),
            static_cast<unsigned long long>(burst.log.shown),
            static_cast<unsigned long long>(burst.lost),
            static_cast<unsigned long long>(burst.log.duplicates + burst.log.reordered),
            burst.sent.perSecond(), burst.shownPerS, bare.perSecond,
            100.0 * burst.shownPerS / limit, burst.lastSendToShownMs, burst.uiP99, burst.uiMax);
        const BareResult batched = runBare(senders, BurstSize, true);
        for (const auto &[name, reference] :
             {std::pair{"  bare receiver, same", &bare}, {"  one recvmmsg loop", &batched}}) {
            std::printf(
                "%-22s %10llu %10llu %6llu %6s %12.0f %12s %12.0f\n", name,
                static_cast<unsigned long long>(reference->sent.count),
                static_cast<unsigned long long>(reference->received),
                static_cast<unsigned long long>(reference->sent.count - reference->received), "",
                reference->sent.perSecond(), "", reference->perSecond);
        }
        lossless = lossless && burst.lost == 0 && burst.log.duplicates + burst.log.reordered == 0;
        worstRatio = std::min(worstRatio, burst.shownPerS / limit);
        if (senders == 4) {
            four = burst;
            bareFour = bare.perSecond;
        }
    }

    if (burstsOnly)
        return 0;
    const std::vector<double> memory = runChild({"memory"});
    const double bytesPerLine =
        memory.size() == 3 && memory[2] > 0 ? (memory[1] - memory[0]) / memory[2] : -1;
    std::printf("\nmemory: %.0f lines shown, resident %.1f MiB before Start, %.1f MiB after: "
                "%.0f bytes a line\n",
                memory.size() == 3 ? memory[2] : 0, memory.size() == 3 ? memory[0] / 1048576 : 0,
                memory.size() == 3 ? memory[1] / 1048576 : 0, bytesPerLine);

    const double floodSeconds = 10;
    const std::vector<double> flood = runChild({"flood", std::to_string(floodSeconds)});
    if (flood.size() == 12) {
        std::printf("flood of %.0f s: sent %.0f, shown %.0f, lost %.0f, losses logged %.0f; "
                    "largest backlog %.1f MiB of %.0f MiB; resident %.0f MiB at a third, "
                    "%.0f MiB at the end, %.0f bytes a line shown between; "
                    "duplicates and reorderings %.0f; UI timer late by %.1f ms (p99), "
                    "%.1f ms (max)\n",
                    floodSeconds, flood[0], flood[1], flood[2], flood[3], flood[4] / 1048576,
                    flood[5] / 1048576, flood[7] / 1048576, flood[8] / 1048576, flood[6], flood[9],
                    flood[10], flood[11]);
    } else {
        std::printf("flood: no result\n");
    }

    const ExitResult exit = runShutdown();
    std::printf("shutdown: window closed during a flood, process ended after %.1f ms with status "
                "%d\n",
                exit.ms, exit.status);

    const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    std::printf(
        "targets: lost 0 in both bursts: %s; shown at least 90%% of min(sent, bare): %.0f%% "
        "%s; UI p99 <= 50 ms: %.1f %s; UI max <= 200 ms: %.1f %s; <= 400 bytes a line: "
        "%.0f %s; exit <= 500 ms: %.1f %s\n\n",
        verdict(lossless), 100 * worstRatio, verdict(worstRatio >= 0.9), four.uiP99,
        verdict(four.uiP99 <= 50), four.uiMax, verdict(four.uiMax <= 200), bytesPerLine,
        verdict(bytesPerLine > 0 && bytesPerLine <= 400), exit.ms,
        verdict(exit.status == 0 && exit.ms <= 500));

    std::printf("{\"sent\": %llu, \"shown\": %llu, \"lost\": %llu, \"sent_per_s\": %.0f, "
                "\"shown_per_s\": %.0f, \"bare_per_s\": %.0f, \"ui_p99_ms\": %.1f, "
                "\"ui_max_ms\": %.1f, \"bytes_per_line\": %.0f, \"exit_ms\": %.1f, "
                "\"exit_status\": %d, \"flood_lost\": %.0f, \"flood_lost_logged\": %.0f, "
                "\"flood_max_backlog\": %.0f, \"flood_ui_p99_ms\": %.1f, "
                "\"flood_ui_max_ms\": %.1f}\n",
                static_cast<unsigned long long>(four.sent.count),
                static_cast<unsigned long long>(four.log.shown),
                static_cast<unsigned long long>(four.lost), four.sent.perSecond(), four.shownPerS,
                bareFour, four.uiP99, four.uiMax, bytesPerLine, exit.ms, exit.status,
                flood.size() == 12 ? flood[2] : -1, flood.size() == 12 ? flood[3] : -1,
                flood.size() == 12 ? flood[4] : -1, flood.size() == 12 ? flood[10] : -1,
                flood.size() == 12 ? flood[11] : -1);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    g_self = argv[0];
    if (argc > 1 && std::strcmp(argv[1], "send") == 0)
        return SenderMain(argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc > 2 && std::strcmp(argv[1], "app") == 0)
        return appMain(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "memory") == 0) {
        TApplication application(argc, argv);
        return memoryMain();
    }
    if (argc > 1 && std::strcmp(argv[1], "store") == 0)
        return StoreBenchMain();
    if (argc > 2 && std::strcmp(argv[1], "soak") == 0)
        return SoakAppMain(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "flood") == 0) {
        TApplication application(argc, argv);
        return floodMain(std::atof(argv[2]));
    }
    return benchMain(argc, argv);
}
