#pragma once

// Sender processes: each sends numbered 64-byte datagrams to a port on 127.0.0.1 as fast as it
// can, from its own socket, once the group gives the word.

#include <cstdint>
#include <string>
#include <vector>

// The payload of datagram number n: its number in ten digits, then padding to 64 bytes.
std::string NumberedPayload(uint64_t n);
// The number a payload carries, or -1.
int64_t PayloadNumber(const std::string &payload);

struct SenderReport {
    uint64_t sent = 0;
    int64_t startNs = 0;
    int64_t endNs = 0;
};

class SenderGroup {
public:
    // Starts count processes that wait for Go(). Sender k sends the numbers from firstNumber(k)
    // on: perSender of them, or as many as it can for seconds when perSender is 0.
    SenderGroup(const std::string &self, int port, int count, uint64_t perSender, double seconds,
                uint64_t numberStride);
    ~SenderGroup();

    void Go();
    // Waits for every sender to end; true once all have.
    bool Done();
    std::vector<SenderReport> Wait();
    void Kill();

    uint64_t FirstNumber(int k) const { return uint64_t(k) * m_stride; }

private:
    struct Child {
        int pid;
        int go;
        int report;
    };
    std::vector<Child> m_children;
    uint64_t m_stride;
};

// The sender process's own main: "send PORT FIRST COUNT SECONDS".
int SenderMain(int argc, char **argv);
