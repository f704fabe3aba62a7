#pragma once

// A process of this program in a mode of its own, spoken to in lines: commands on its standard
// input, answers on its standard output. So that what it costs is measured alone, without the
// senders or the bench.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// The path of this program, for starting it again in another mode; set once by main.
const std::string &BenchProgram();
void SetBenchProgram(const std::string &path);

class ChildProcess {
public:
    // Starts this program with args; Running() says whether it could. Under a command, when one
    // is given (a tool and its options, found on PATH), this program runs under that tool.
    explicit ChildProcess(const std::vector<std::string> &args,
                          const std::vector<std::string> &under = {});
    // Kills it if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // The next line it prints, without its end; false at the end of its output or after timeoutMs.
    bool ReadLine(std::string &line, int timeoutMs);
    bool Tell(const std::string &command);
    // Tells a command and reads the line it answers; empty when none came in timeoutMs.
    std::string Ask(const std::string &command, int timeoutMs = 10000);
    // The numbers of the answer to a command.
    std::vector<double> AskNumbers(const std::string &command, int timeoutMs = 10000);

    // Its CPU time so far, all threads (ProcessCpuNs), and its resident memory.
    int64_t CpuNs() const;
    int64_t ResidentBytes() const;

    // Tells it command, unless that is empty, then waits up to timeoutMs for it to end, and kills
    // it if it has not; its exit status, or -1 when it did not exit by itself.
    int Finish(const std::string &command, int timeoutMs);

private:
    void Kill();

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

// Asks command every pollMs until the first number of its answer reaches target, or has stayed
// the same for quietMs, or limitMs have passed; the last answer's numbers.
std::vector<double> AskUntilSettled(ChildProcess &child, const std::string &command, double target,
                                    int quietMs, int pollMs = 20, int limitMs = 30000);

// Runs this program in a mode of its own until it ends, and returns the numbers of the last line
// it printed.
std::vector<double> RunChild(const std::vector<std::string> &args);

// Run as root, a child becomes the ordinary user name before it opens its socket, with a cache
// folder of its own in /tmp: so a measurement sees what that user sees (no SO_RCVBUFFORCE). False
// when it could not; run as another user already, it stays that user.
bool BecomeUser(const char *name);
// The user a measurement runs its receivers as when the benchmark runs as root.
inline constexpr const char *OrdinaryUser = "nobody";

// The numbers in a line of text, in order.
std::vector<double> Numbers(const std::string &text);
