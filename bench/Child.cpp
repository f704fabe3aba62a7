/*
 * Starts copies of the bench program and talks to them over two pipes, one command line out and
 * one answer line back. Tell writes, ReadLine reads and keeps whatever follows the line for the
 * next call, and the asking functions are built on these two. SetBenchProgram has to be called
 * before a child is started. A ChildProcess owns its process and pipe ends until Finish or Kill
 * has reaped the one and closed the others. RunChild is the short way for a child that prints its
 * numbers and ends.
 */
#include "Child.h"

#include "Measures.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

std::string &programPath() {
    // Created on first use, so it exists even if it is needed while other static objects are still
    // being set up.
    static std::string path;
    return path;
}

} // namespace

const std::string &BenchProgram() {
    return programPath();
}

void SetBenchProgram(const std::string &path) {
    programPath() = path;
}

std::vector<double> Numbers(const std::string &text) {
    std::vector<double> numbers;
    const char *at = text.c_str();
    for (;;) {
        char *end = nullptr;
        const double v = std::strtod(at, &end);
        // strtod leaves end at the start when it finds no number, at the end of the text or at a
        // word: "12 3.5 x 4" gives 12 and 3.5.
        if (end == at)
            break;
        numbers.push_back(v);
        at = end;
    }
    return numbers;
}

ChildProcess::ChildProcess(const std::vector<std::string> &args,
                           const std::vector<std::string> &under) {
    // Close-on-exec, so that no sender started later holds them open.
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0)
        return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return;
    }
    // Built before the fork, because other threads may be running: a lock one of them holds, as in
    // the allocator, would stay locked in the child. Between fork and exec the child makes only
    // plain system calls. The program named in under, if any, comes first and is the one executed.
    std::vector<char *> argv;
    for (const std::string &a : under)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(const_cast<char *>(BenchProgram().c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The copies made by dup2 do not carry close-on-exec, so standard input and output survive
        // the exec.
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        close(toChild[0]);
        close(toChild[1]);
        close(fromChild[0]);
        close(fromChild[1]);
        execvp(argv[0], argv.data());
        // Reached only if the exec failed. _exit leaves the output buffers copied from the parent
        // unwritten, so nothing is printed twice.
        _exit(127);
    }
    // While the parent held the write end of fromChild open, it would never see the end of the
    // child's output.
    close(toChild[0]);
    close(fromChild[1]);
    if (pid < 0) {
        close(toChild[1]);
        close(fromChild[0]);
        return;
    }
    // A child that has gone must not end the bench with SIGPIPE when told something.
    signal(SIGPIPE, SIG_IGN);
    m_pid = pid;
    m_in = toChild[1];
    m_out = fromChild[0];
}

ChildProcess::~ChildProcess() {
    Kill();
}

bool ChildProcess::ReadLine(std::string &line, int timeoutMs) {
    // The timeout covers the whole line, however many reads it takes. Part of a line read before
    // it runs out stays in m_buffer.
    const int64_t until = NowNs() + int64_t(timeoutMs) * 1000000;
    for (;;) {
        const size_t end = m_buffer.find('\n');
        if (end != std::string::npos) {
            line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return true;
        }
        if (m_out < 0)
            return false;
        // Looks at least once, so that a timeout of 0 reads what is there.
        const int64_t left = std::max<int64_t>(0, until - NowNs());
        pollfd p{m_out, POLLIN, 0};
        // Rounds up to whole milliseconds: 0.4 ms left becomes 1, where rounding down would give 0
        // and end the wait early.
        const int ready = poll(&p, 1, int((left + 999999) / 1000000));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char text[4096];
        const ssize_t n = read(m_out, text, sizeof text);
        if (n <= 0)
            return false;
        m_buffer.append(text, size_t(n));
    }
}

bool ChildProcess::Tell(const std::string &command) {
    if (m_in < 0)
        return false;
    const std::string text = command + '\n';
    // A write cut short counts as failed too, since the child would wait for the rest of the line.
    return write(m_in, text.data(), text.size()) == ssize_t(text.size());
}

std::string ChildProcess::Ask(const std::string &command, int timeoutMs) {
    std::string line;
    // An answer that comes after the timeout would be read as the answer to the next command, so
    // the timeout must cover the slowest one.
    if (!Tell(command) || !ReadLine(line, timeoutMs))
        return {};
    return line;
}

std::vector<double> ChildProcess::AskNumbers(const std::string &command, int timeoutMs) {
    return Numbers(Ask(command, timeoutMs));
}

int64_t ChildProcess::CpuNs() const {
    return m_pid > 0 ? ProcessCpuNs(m_pid) : -1;
}

int64_t ChildProcess::ResidentBytes() const {
    return m_pid > 0 ? ::ResidentBytes(m_pid) : 0;
}

// Returns the child's exit status, or -1 if there is no child, a signal ended it or it had to be
// killed for taking too long.
int ChildProcess::Finish(const std::string &command, int timeoutMs) {
    if (m_pid <= 0)
        return -1;
    if (!command.empty())
        Tell(command);
    const int64_t until = NowNs() + int64_t(timeoutMs) * 1000000;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(m_pid, &status, WNOHANG)) == 0 && NowNs() < until)
        usleep(1000);
    if (done != m_pid) {
        Kill();
        return -1;
    }
    // Once reaped, the number may be given to another process, so it is forgotten before the
    // destructor's Kill could signal it.
    m_pid = -1;
    close(m_in);
    close(m_out);
    m_in = m_out = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildProcess::Kill() {
    // The test matters: kill with -1 would signal every process this one may signal. It also lets
    // Kill be called again after Finish or itself.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        // Without this wait the killed child would stay as a zombie.
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    if (m_in >= 0)
        close(m_in);
    if (m_out >= 0)
        close(m_out);
    m_in = m_out = -1;
}

// Only the first number of an answer is watched. With a target of 1000 and quietMs of 300, a count
// stuck at 990 is returned about 300 ms after it last changed; limitMs ends the wait even if it
// keeps changing.
std::vector<double> AskUntilSettled(ChildProcess &child, const std::string &command, double target,
                                    int quietMs, int pollMs, int limitMs) {
    const int64_t start = NowNs();
    int64_t changed = start;
    std::vector<double> last;
    for (;;) {
        std::vector<double> now = child.AskNumbers(command);
        const int64_t at = NowNs();
        // A child that stops answering yields its last good answer, or an empty one if it never
        // gave any.
        if (now.empty())
            return last;
        if (last.empty() || now[0] != last[0])
            changed = at;
        last = std::move(now);
        if (last[0] >= target || at - changed >= int64_t(quietMs) * 1000000 ||
            at - start >= int64_t(limitMs) * 1000000)
            return last;
        usleep(useconds_t(pollMs) * 1000);
    }
}

std::vector<double> RunChild(const std::vector<std::string> &args) {
    std::string command = BenchProgram();
    // The command goes through a shell unquoted, so arguments must hold no spaces or characters
    // special to it.
    for (const std::string &a : args)
        command += ' ' + a;
    std::vector<double> numbers;
    if (FILE *p = popen(command.c_str(), "r")) {
        char line[1024];
        std::string last;
        // Only the last line is kept, so a child may print other lines before its numbers.
        while (std::fgets(line, sizeof line, p))
            last = line;
        pclose(p);
        numbers = Numbers(last);
    }
    return numbers;
}

bool BecomeUser(const char *name) {
    // When not root there is nothing to give up, and the name is not even looked up.
    if (geteuid() != 0)
        return true;
    const passwd *user = getpwnam(name);
    if (!user)
        return false;
    const std::string cache = "/tmp/udpeek-bench-cache-" + std::to_string(user->pw_uid);
    mkdir(cache.c_str(), 0700);
    if (chown(cache.c_str(), user->pw_uid, user->pw_gid) != 0)
        return false;
    // The environment inherited from root names folders the ordinary user may be unable to write
    // to.
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    setenv("HOME", cache.c_str(), 1);
    // The order is fixed: changing the groups needs root's rights, which setuid gives up for good.
    // The last test confirms the change.
    return setgroups(0, nullptr) == 0 && setgid(user->pw_gid) == 0 && setuid(user->pw_uid) == 0 &&
           geteuid() == user->pw_uid;
}
