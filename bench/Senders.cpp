#include "Senders.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace {

int64_t nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

std::string NumberedPayload(uint64_t n) {
    char head[32];
    std::snprintf(head, sizeof head, "%010llu ", static_cast<unsigned long long>(n));
    std::string payload(head);
    payload.resize(64, 'x');
    return payload;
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

SenderGroup::SenderGroup(const std::string &self, int port, int count, uint64_t perSender,
                         double seconds, uint64_t numberStride)
    : m_stride(numberStride) {
    for (int k = 0; k < count; ++k) {
        int go[2], report[2];
        if (pipe(go) != 0 || pipe(report) != 0)
            throw std::runtime_error("pipe");
        const std::string args[] = {std::to_string(port), std::to_string(FirstNumber(k)),
                                    std::to_string(perSender), std::to_string(seconds)};
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(go[0], 0);
            dup2(report[1], 1);
            close(go[1]);
            close(report[0]);
            execl(self.c_str(), self.c_str(), "send", args[0].c_str(), args[1].c_str(),
                  args[2].c_str(), args[3].c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(go[0]);
        close(report[1]);
        m_children.push_back({pid, go[1], report[0]});
    }
}

SenderGroup::~SenderGroup() {
    Kill();
}

void SenderGroup::Go() {
    for (Child &c : m_children) {
        if (write(c.go, "g", 1) != 1)
            throw std::runtime_error("sender gone");
    }
}

bool SenderGroup::Done() {
    for (const Child &c : m_children) {
        pollfd p{c.report, POLLIN, 0};
        if (poll(&p, 1, 0) != 1)
            return false;
    }
    return true;
}

std::vector<SenderReport> SenderGroup::Wait() {
    std::vector<SenderReport> reports;
    for (Child &c : m_children) {
        char text[128] = {};
        ssize_t got = 0;
        while (got < ssize_t(sizeof text - 1)) {
            const ssize_t n = read(c.report, text + got, sizeof text - 1 - size_t(got));
            if (n <= 0)
                break;
            got += n;
        }
        SenderReport r;
        unsigned long long sent = 0;
        long long start = 0, end = 0;
        if (std::sscanf(text, "%llu %lld %lld", &sent, &start, &end) == 3)
            r = {sent, start, end};
        reports.push_back(r);
        waitpid(c.pid, nullptr, 0);
        close(c.go);
        close(c.report);
    }
    m_children.clear();
    return reports;
}

void SenderGroup::Kill() {
    for (Child &c : m_children) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, nullptr, 0);
        close(c.go);
        close(c.report);
    }
    m_children.clear();
}

int SenderMain(int argc, char **argv) {
    if (argc != 6)
        return 2;
    const int port = std::atoi(argv[2]);
    const uint64_t first = std::strtoull(argv[3], nullptr, 10);
    const uint64_t count = std::strtoull(argv[4], nullptr, 10);
    const double seconds = std::atof(argv[5]);

    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bound once, so the first send does not pay for choosing a port.
    if (s < 0 || connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
        return 1;

    char go;
    if (read(0, &go, 1) != 1)
        return 1;
    const int64_t start = nowNs();
    const int64_t until = start + int64_t(seconds * 1e9);
    uint64_t sent = 0;
    for (uint64_t n = first; count == 0 || sent < count; ++n) {
        const std::string payload = NumberedPayload(n);
        // A send the kernel had no buffer for is tried again, so the numbers stay dense; once the
        // receiver is gone (ECONNREFUSED) the sender ends.
        ssize_t result;
        while ((result = send(s, payload.data(), payload.size(), 0)) < 0 &&
               (errno == ENOBUFS || errno == EAGAIN || errno == EINTR)) {
        }
        if (result < 0)
            break;
        ++sent;
        if (count == 0 && (sent & 255) == 0 && nowNs() >= until)
            break;
    }
    const int64_t end = nowNs();
    std::printf("%llu %lld %lld\n", static_cast<unsigned long long>(sent),
                static_cast<long long>(start), static_cast<long long>(end));
    return 0;
}
