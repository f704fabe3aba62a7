/*
 * Sends the benchmark's traffic from processes of its own and gathers what they report.
 * SenderGroup's constructor starts one process a sender, passing its share of the traffic as the
 * arguments SenderMain parses; each connects its socket and blocks on standard input until Go().
 * It then sends flat out or paced, prints one line of four numbers and ends. Done() polls for that
 * line and Wait() blocks for it; either keeps it in the sender's entry, so it is read once. Wait()
 * and Kill() leave the group empty.
 */
#include "Senders.h"

#include "Child.h"
#include "Measures.h"
#include "OwnNetwork.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

// Ten digits and a space take 11 bytes: 42 gives "0000000042 " and 53 of x. A number above
// 9999999999 needs more digits, and PayloadNumber then returns -1.
std::string NumberedPayload(uint64_t n) {
    char head[32];
    std::snprintf(head, sizeof head, "%010llu ", static_cast<unsigned long long>(n));
    std::string payload(head);
    payload.resize(64, 'x');
    return payload;
}

std::string StampedPayload(uint64_t n, int64_t sentNs) {
    char head[48];
    std::snprintf(head, sizeof head, "%010llu %lld ", static_cast<unsigned long long>(n),
                  static_cast<long long>(sentNs));
    std::string payload(head);
    payload.resize(64, 'x');
    return payload;
}

int64_t PayloadSentNs(const std::string &payload) {
    if (PayloadNumber(payload) < 0)
        return -1;
    int64_t ns = 0;
    size_t i = 11;
    // At most 18 digits, which cannot overflow.
    for (; i < payload.size() && i < 11 + 18 && payload[i] >= '0' && payload[i] <= '9'; ++i)
        ns = ns * 10 + (payload[i] - '0');
    // A time needs a digit at least and the space that ends it. A NumberedPayload has x here and
    // gives -1, as does a time of 19 digits, whose last digit stands where the space should.
    return i > 11 && i < payload.size() && payload[i] == ' ' ? ns : -1;
}

int64_t PayloadNumber(const std::string &payload) {
    if (payload.size() != 64 || payload[10] != ' ')
        return -1;
    int64_t n = 0;
    for (int i = 0; i < 10; ++i) {
        if (payload[size_t(i)] < '0' || payload[size_t(i)] > '9')
            return -1;
        n = n * 10 + (payload[size_t(i)] - '0');
    }
    return n;
}

Sent Summarise(const std::vector<SenderReport> &reports) {
    Sent s;
    // Starts high so that the first report lowers it; with no reports endNs stays 0 and
    // perSecond() gives 0.
    s.startNs = INT64_MAX;
    for (const SenderReport &r : reports) {
        s.count += r.sent;
        s.startNs = std::min(s.startNs, r.startNs);
        s.endNs = std::max(s.endNs, r.endNs);
        s.worstLateNs = std::max(s.worstLateNs, r.worstLateNs);
    }
    return s;
}

Traffic Traffic::Paced(int senders, double rate, double seconds) {
    Traffic traffic;
    traffic.senders = senders;
    traffic.seconds = seconds;
    traffic.ratePerSender = rate / senders;
    return traffic;
}

uint64_t Traffic::Total() const {
    if (perSender)
        return perSender * uint64_t(senders);
    // Rounded for one sender first, as SenderMain does, so the total matches what they are to
    // send: 100 a second from 3 senders over 10 s is 333 each, 999 in all.
    return ratePerSender > 0 ? uint64_t(std::llround(ratePerSender * seconds)) * uint64_t(senders)
                             : 0;
}

SenderGroup::SenderGroup(int port, const Traffic &traffic)
    : m_stride(traffic.stride) {
    for (int k = 0; k < traffic.senders; ++k) {
        Sender sender;
        sender.process = std::make_unique<ChildProcess>(std::vector<std::string>{
            "send", std::to_string(port), std::to_string(FirstNumber(k)),
            std::to_string(traffic.perSender), std::to_string(traffic.seconds),
            std::to_string(traffic.ratePerSender), std::to_string(traffic.payloadBytes),
            traffic.to});
        if (!sender.process->Running())
            throw std::runtime_error("cannot start a sender");
        m_senders.push_back(std::move(sender));
    }
}

// Defined here, where ChildProcess is complete; the header only declares it, and unique_ptr needs
// the full type to delete one.
SenderGroup::~SenderGroup() = default;

void SenderGroup::Go() {
    for (Sender &s : m_senders) {
        if (!s.process->Tell("g"))
            throw std::runtime_error("sender gone");
    }
}

bool SenderGroup::Done() {
    bool done = true;
    for (Sender &s : m_senders) {
        if (!s.reported)
            s.reported = s.process->ReadLine(s.report, 0);
        done = done && s.reported;
    }
    return done;
}

std::vector<SenderReport> SenderGroup::Wait() {
    std::vector<SenderReport> reports;
    for (Sender &s : m_senders) {
        // A sender ends once it has sent all, or its span is over.
        if (!s.reported)
            s.reported = s.process->ReadLine(s.report, 3600 * 1000);
        // Stays all zero when the line is missing or does not hold four numbers, so the list keeps
        // one entry a sender, in order.
        SenderReport r;
        unsigned long long sent = 0;
        long long start = 0, end = 0, late = 0;
        if (std::sscanf(s.report.c_str(), "%llu %lld %lld %lld", &sent, &start, &end, &late) == 4)
            r = {sent, start, end, late};
        reports.push_back(r);
        s.process->Finish({}, 5000);
    }
    m_senders.clear();
    return reports;
}

void SenderGroup::Kill() {
    m_senders.clear();
}

namespace {

// Sends one payload, tried again while the kernel has no buffer for it; false once the receiver
// is gone (ECONNREFUSED), or on any other error.
bool sendRetrying(int s, const std::string &payload) {
    ssize_t result;
    // The socket is connected, so a refusal caused by an earlier datagram comes back on a later
    // send.
    while ((result = send(s, payload.data(), payload.size(), 0)) < 0 &&
           (errno == ENOBUFS || errno == EAGAIN || errno == EINTR)) {
    }
    return result >= 0;
}

// As fast as the socket takes them, so that the numbers stay dense.
uint64_t sendFlat(int s, uint64_t first, uint64_t count, int64_t until, size_t bytes) {
    uint64_t sent = 0;
    std::string payload;
    for (uint64_t n = first; count == 0 || sent < count; ++n) {
        payload = NumberedPayload(n);
        payload.resize(std::max<size_t>(bytes, 11), 'x');
        if (!sendRetrying(s, payload))
            break;
        ++sent;
        // The clock is read once in 256 datagrams, which keeps its cost off the rate; with a count
        // given, the time is ignored.
        if (count == 0 && (sent & 255) == 0 && NowNs() >= until)
            break;
    }
    return sent;
}

// Paced on an absolute clock, so that a late tick shortens the next wait rather than the rate:
// one datagram a tick up to 1,000 a second, above that a tick every millisecond with whatever fell
// due since the last one, sent in one sendmmsg.
uint64_t sendPaced(int s, uint64_t first, uint64_t total, double rate, int64_t start,
                   int64_t &worstLateNs) {
    const int64_t tick = rate <= 1000 ? int64_t(1e9 / rate) : 1000000;
    constexpr size_t MaxBatch = 256;
    // The headers point into vectors and the vectors into payloads; none of the three is resized
    // after this, so the pointers hold.
    std::vector<std::string> payloads(MaxBatch);
    std::vector<iovec> vectors(MaxBatch);
    std::vector<mmsghdr> headers(MaxBatch);
    uint64_t sent = 0;
    for (int64_t k = 0; sent < total; ++k) {
        const int64_t deadline = start + k * tick;
        const timespec at{time_t(deadline / 1000000000), long(deadline % 1000000000)};
        // clock_nanosleep returns its error rather than setting errno; a wait cut short resumes
        // towards the same deadline, and a deadline already past returns at once.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
        int64_t now = NowNs();
        worstLateNs = std::max(worstLateNs, now - deadline);
        // The 1 is the datagram due at the start itself: at 25,000 a second, 2 ms after the start,
        // 50 + 1 are due. The total caps it.
        const uint64_t due = std::min(total, uint64_t(double(now - start) * rate / 1e9) + 1);
        while (sent < due) {
            const size_t batch = size_t(std::min<uint64_t>(due - sent, MaxBatch));
            for (size_t i = 0; i < batch; ++i) {
                payloads[i] = StampedPayload(first + sent + i, now);
                vectors[i] = {payloads[i].data(), payloads[i].size()};
                headers[i] = {};
                headers[i].msg_hdr.msg_iov = &vectors[i];
                headers[i].msg_hdr.msg_iovlen = 1;
            }
            size_t done = 0;
            while (done < batch) {
                // sendmmsg may take only part of the batch; the loop goes on from the first
                // datagram not yet taken.
                const int n = sendmmsg(s, headers.data() + done, unsigned(batch - done), 0);
                if (n < 0 && (errno == ENOBUFS || errno == EAGAIN || errno == EINTR))
                    continue;
                if (n < 0)
                    return sent + done;
                done += size_t(n);
            }
            sent += batch;
            // Gives the next batch a fresh stamp; due stays as the tick computed it.
            now = NowNs();
        }
    }
    return sent;
}

} // namespace

int SenderMain(int argc, char **argv) {
    if (argc < 7 || argc > 9)
        return 2;
    const size_t bytes = argc >= 8 ? size_t(std::atoi(argv[7])) : 64;
    const int port = std::atoi(argv[2]);
    const uint64_t first = std::strtoull(argv[3], nullptr, 10);
    const uint64_t count = std::strtoull(argv[4], nullptr, 10);
    const double seconds = std::atof(argv[5]);
    const double rate = std::atof(argv[6]);

    const std::string address = argc == 9 ? argv[8] : "127.0.0.1";
    sockaddr_storage to{};
    socklen_t length = 0;
    if (!BenchDestination(address, port, to, length)) {
        std::fprintf(stderr, "send: not sending to %s, which is not loopback here\n",
                     address.c_str());
        return 1;
    }
    const int s = socket(to.ss_family, SOCK_DGRAM, 0);
    // Bound once, so the first send does not pay for choosing a port.
    if (s < 0 || connect(s, reinterpret_cast<sockaddr *>(&to), length) != 0)
        return 1;

    char go;
    // Closed input reads as 0 bytes, so a sender whose group is gone ends without sending.
    if (read(0, &go, 1) != 1)
        return 1;
    const int64_t start = NowNs();
    int64_t worstLateNs = 0;
    // COUNT wins over SECONDS in both modes. BYTES reaches only sendFlat; paced payloads are 64
    // bytes.
    const uint64_t sent =
        rate > 0 ? sendPaced(s, first, count ? count : uint64_t(std::llround(rate * seconds)), rate,
                             start, worstLateNs)
                 : sendFlat(s, first, count, start + int64_t(seconds * 1e9), bytes);
    const int64_t end = NowNs();
    // Wait() scans these four in this order.
    std::printf("%llu %lld %lld %lld\n", static_cast<unsigned long long>(sent),
                static_cast<long long>(start), static_cast<long long>(end),
                static_cast<long long>(worstLateNs));
    return 0;
}
