#pragma once

// Sender processes: each sends numbered 64-byte datagrams to a port on 127.0.0.1 (or ::1, or an
// IPv4 multicast group inside a network namespace of the benchmark's own) from its own socket,
// once the group gives the word: as fast as it can, or paced at a steady rate with the time of
// sending in each payload.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ChildProcess;

// The payload of datagram number n: its number in ten digits, then padding to 64 bytes.
std::string NumberedPayload(uint64_t n);
// The same with the CLOCK_MONOTONIC time it was sent at, in nanoseconds, after the number.
std::string StampedPayload(uint64_t n, int64_t sentNs);
// The number a payload carries, or -1.
int64_t PayloadNumber(const std::string &payload);
// The time of sending a stamped payload carries, or -1.
int64_t PayloadSentNs(const std::string &payload);

struct SenderReport {
    uint64_t sent = 0;
    int64_t startNs = 0;
    int64_t endNs = 0;
    // Paced: the most any tick of the pace came late by, in nanoseconds.
    int64_t worstLateNs = 0;
};

// What a group of senders sent, all together.
struct Sent {
    uint64_t count = 0;
    int64_t startNs = 0;
    int64_t endNs = 0;
    int64_t worstLateNs = 0;
    double perSecond() const { return endNs > startNs ? count * 1e9 / double(endNs - startNs) : 0; }
};
Sent Summarise(const std::vector<SenderReport> &reports);

// The traffic of a group: senders of perSender datagrams each, or of as many as they send in
// seconds; as fast as they can, or each at ratePerSender a second. Each sender's numbers start
// stride apart.
struct Traffic {
    int senders = 1;
    uint64_t perSender = 0;
    double seconds = 0;
    uint64_t stride = 100000000;
    double ratePerSender = 0;
    // The size of each payload as fast as they can: its number, then padding (at least 11).
    int payloadBytes = 64;
    // The address they send to: a loopback address, IPv4 or IPv6, or an IPv4 multicast group,
    // which a sender sends to only inside a network namespace the benchmark made (OwnNetwork.h).
    std::string to = "127.0.0.1";

    // What it sends in all, when that is known beforehand; 0 otherwise.
    uint64_t Total() const;

    // A steady stream of rate datagrams a second in all, shared among the senders, for a span.
    static Traffic Paced(int senders, double rate, double seconds);
};

class SenderGroup {
public:
    // Starts a process for each sender, which waits for Go(). Sender k sends the numbers from
    // FirstNumber(k) on; throws when a sender cannot be started.
    SenderGroup(int port, const Traffic &traffic);
    ~SenderGroup();

    void Go();
    // Whether every sender has ended; does not wait.
    bool Done();
    // Waits for every sender to end and returns what each sent.
    std::vector<SenderReport> Wait();
    // Ends every sender now.
    void Kill();

    uint64_t FirstNumber(int k) const { return uint64_t(k) * m_stride; }

private:
    struct Sender {
        std::unique_ptr<ChildProcess> process;
        // The line it printed when it ended, once read.
        std::string report;
        bool reported = false;
    };
    std::vector<Sender> m_senders;
    uint64_t m_stride;
};

// The sender process's own main: "send PORT FIRST COUNT SECONDS RATE [BYTES [ADDRESS]]".
int SenderMain(int argc, char **argv);
