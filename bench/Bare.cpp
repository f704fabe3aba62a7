/*
 * Measures plain UDP receiving in a child process: BareMain binds one loopback socket, lets
 * detached threads drain it and answers questions about the count on its standard output. The
 * receiving threads and the answering loop share two atomics and the socket. BareReceiver is the
 * parent's side: its constructor waits for the ready line, Started takes the CPU reading to
 * subtract, and Finish asks until the count settles and works out the result. They must be called
 * in that order, with Started before the senders go.
 */
#include "Bare.h"

#include "Child.h"
#include "Measures.h"

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Relaxed order is enough, as no other data is published through these two. They are updated one
// after the other, so a reader may see a count newer than its time.
std::atomic<uint64_t> g_received{0};
std::atomic<int64_t> g_lastNs{0};

// Blocks in the kernel for every call, as a plain receiver does.
void receiveLoop(int s, bool batched) {
    constexpr size_t Batch = 128;
    constexpr size_t Slot = 2048;
    // A batch needs 128 slots of 2048 bytes, 262144 in all; a longer datagram is cut to its slot
    // but still counts as one. The single buffer holds the largest UDP payload over IPv4, 65535 -
    // 20 - 8 = 65507 bytes.
    std::vector<char> data(batched ? Batch * Slot : 65507);
    std::vector<iovec> vectors(Batch);
    std::vector<sockaddr_in> sources(Batch);
    std::vector<mmsghdr> headers(Batch);
    // The headers keep pointers into data, vectors and sources, so none of these may be resized
    // once this has run.
    for (size_t i = 0; i < Batch && batched; ++i) {
        vectors[i] = {data.data() + i * Slot, Slot};
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
        headers[i].msg_hdr.msg_name = &sources[i];
    }
    for (;;) {
        ssize_t n;
        if (batched) {
            // The kernel overwrites this length with that of the address it stored, so it is set
            // again before each call.
            for (mmsghdr &h : headers)
                h.msg_hdr.msg_namelen = sizeof(sockaddr_in);
            // MSG_WAITFORONE blocks for the first datagram, then takes what is already queued.
            // Without it a slow stream would be counted only when 128 had come.
            n = recvmmsg(s, headers.data(), Batch, MSG_WAITFORONE, nullptr);
        } else {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            // An empty datagram makes recvfrom return 0, so success is turned into 1: the count is
            // of datagrams, not bytes.
            n = recvfrom(s, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&from),
                         &fromLength) < 0
                    ? -1
                    : 1;
        }
        if (n <= 0)
            continue;
        g_received.fetch_add(uint64_t(n), std::memory_order_relaxed);
        g_lastNs.store(NowNs(), std::memory_order_relaxed);
    }
}

} // namespace

int BareMain(int argc, char **argv) {
    // argv[2] is the call to use, argv[3] the threads, argv[4] the buffer and argv[5] the optional
    // user. A wrong number of them exits with 2, a failed setup with 1.
    if (argc != 5 && argc != 6)
        return 2;
    if (argc == 6 && !BecomeUser(argv[5]))
        return 1;
    const bool batched = std::strcmp(argv[2], "recvmmsg") == 0;
    const int threads = std::max(1, std::atoi(argv[3]));
    const int buffer = std::atoi(argv[4]);

    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return 1;
    socklen_t length = sizeof a;
    // The bind asked for port 0, so the port the kernel chose has to be read back.
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &length);
    // SO_RCVBUFFORCE needs a privilege that an ordinary user lacks; SO_RCVBUF works without it but
    // is held to the system's limit.
    if (buffer > 0 && setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    int given = 0;
    socklen_t givenLength = sizeof given;
    // Linux doubles the size asked for and may cap it, so the real size is reported rather than
    // the request.
    getsockopt(s, SOL_SOCKET, SO_RCVBUF, &given, &givenLength);

    for (int i = 0; i < threads; ++i)
        std::thread(receiveLoop, s, batched).detach();
    std::printf("ready %d %d\n", ntohs(a.sin_port), given);
    // Output to a pipe is held back until flushed; without this the parent would wait for the
    // ready line until its timeout.
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof line, stdin) && std::strncmp(line, "close", 5) != 0) {
        uint32_t info[SK_MEMINFO_VARS] = {};
        socklen_t infoLength = sizeof info;
        // A failed query prints -1, which Finish takes as no result instead of as no drops.
        const long long dropped = getsockopt(s, SOL_SOCKET, SO_MEMINFO, info, &infoLength) == 0
                                      ? static_cast<long long>(info[SK_MEMINFO_DROPS])
                                      : -1;
        std::printf("%llu %lld %lld\n",
                    static_cast<unsigned long long>(g_received.load(std::memory_order_relaxed)),
                    static_cast<long long>(g_lastNs.load(std::memory_order_relaxed)), dropped);
        std::fflush(stdout);
    }
    // The loops block in the kernel; the process ends without waiting for them.
    _exit(0);
}

BareReceiver::BareReceiver(bool batched, int threads, int bufferBytes, const std::string &user) {
    std::vector<std::string> args{"bare", batched ? "recvmmsg" : "recvfrom",
                                  std::to_string(threads), std::to_string(bufferBytes)};
    if (!user.empty())
        args.push_back(user);
    m_process = std::make_unique<ChildProcess>(args);
    std::string ready;
    // On a timeout or another line m_port stays 0, which is how callers learn that it did not
    // start.
    if (!m_process->ReadLine(ready, 10000) || ready.rfind("ready ", 0) != 0)
        return;
    const std::vector<double> given = Numbers(ready.substr(6));
    if (given.size() != 2)
        return;
    m_port = int(given[0]);
    m_bufferBytes = int(given[1]);
}

void BareReceiver::Started() {
    // What starting the process cost is in this reading and so drops out of the difference in
    // Finish.
    m_cpuStartNs = m_process->CpuNs();
}

BareResult BareReceiver::Finish(const Sent &sent) {
    BareResult result;
    result.sent = sent;
    result.bufferBytes = m_bufferBytes;
    if (m_port == 0 || m_cpuStartNs < 0)
        return result;
    // Ends once everything sent is counted, or when the count has stood still for 300 ms, asking
    // every 5 ms.
    const std::vector<double> count =
        AskUntilSettled(*m_process, "count", double(result.sent.count), 300, 5);
    // Read before the process is told to close, as its CPU time cannot be asked for once it is
    // gone.
    result.cpuNs = m_process->CpuNs() - m_cpuStartNs;
    if (count.size() != 3 || count[2] < 0)
        return result;
    result.received = uint64_t(count[0]);
    result.dropped = uint64_t(count[2]);
    const int64_t lastNs = int64_t(count[1]);
    // If sending lasts 100 ms but the last datagram received came at 90 ms, the span is 100 ms
    // while the rate below divides by 90 ms.
    result.spanNs = std::max(lastNs, result.sent.endNs) - result.sent.startNs;
    result.perSecond = lastNs > result.sent.startNs
                           ? double(result.received) * 1e9 / double(lastNs - result.sent.startNs)
                           : 0;
    result.ok = m_process->Finish("close", 2000) == 0;
    return result;
}

BareResult RunBare(const Traffic &traffic, bool batched, int threads, int bufferBytes,
                   const std::string &user) {
    BareReceiver bare(batched, threads, bufferBytes, user);
    if (bare.Port() == 0)
        return {};
    SenderGroup group(bare.Port(), traffic);
    // The group is built first, so that its setup falls outside the measured CPU time.
    bare.Started();
    group.Go();
    return bare.Finish(Summarise(group.Wait()));
}
