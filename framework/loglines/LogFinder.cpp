#include "LogFinder.h"

#include <QThread>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Lines a run hands a reader at once, and readers at most: a few tenths of a millisecond's copying
// for the owner, a few milliseconds' reading for a reader.
constexpr int RunLines = 32768;
constexpr int MostReaders = 4;
// What a reader reads of the file at once; reading up, it reads past the record it needs by as
// much as the longest 8-bit line takes, so that the record comes whole.
constexpr size_t WindowBytes = size_t(256) << 10;
constexpr size_t UpSlack = size_t(72) << 10;
// A reader looks whether it was told to stop after so many lines.
constexpr int CancelEvery = 1024;

constexpr qsizetype NoLimit = std::numeric_limits<qsizetype>::max() / 2;

} // namespace

// The reader threads: made as work comes, up to their number, and kept until the finder goes;
// they take work in turn from a queue under a mutex. Threads of our own rather than QThreadPool,
// whose queue is locked where ThreadSanitizer cannot see it in a Qt built without it.
class TLogFinder::Readers {
public:
    explicit Readers(int most)
        : m_most(size_t(most)) {}
    // Drops the work not yet taken and waits for the work under way.
    ~Readers() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            m_work.clear();
        }
        m_wake.notify_all();
        for (std::thread &thread : m_threads)
            thread.join();
    }

    size_t Most() const { return m_most; }

    void Post(std::function<void()> work) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_work.push_back(std::move(work));
        if (m_idle == 0 && m_threads.size() < m_most)
            m_threads.emplace_back([this] { Run(); });
        else
            m_wake.notify_one();
    }

private:
    void Run() {
        pthread_setname_np(pthread_self(), "log finder");
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_wake.wait(lock, [this] { return m_stopping || !m_work.empty(); });
            --m_idle;
            if (m_stopping)
                return;
            std::function<void()> work = std::move(m_work.front());
            m_work.pop_front();
            lock.unlock();
            work();
            lock.lock();
        }
    }

    const size_t m_most;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    std::vector<std::thread> m_threads;
    size_t m_idle = 0;
    bool m_stopping = false;
};

// One run for a reader: its lines, the limit on where matches start in the line the search began
// at, and a handle of the file of its own.
struct TLogFinder::Job {
    std::shared_ptr<const TFindPattern> pattern;
    TLogText::Run run;
    bool up = false;
    int limited = -1;
    qsizetype from = 0;
    qsizetype to = NoLimit;
    int fd = -1;

    Job() = default;
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;
    ~Job() {
        if (fd >= 0)
            close(fd);
    }
};

TLogFinder::TLogFinder(const TLogText &text, QObject *parent)
    : QObject(parent)
    , m_text(text)
    , m_readers(
          std::make_unique<Readers>(std::clamp(QThread::idealThreadCount() / 2, 1, MostReaders))) {}

TLogFinder::~TLogFinder() {
    Cancel();
    m_readers.reset();
}

void TLogFinder::Cancel() {
    if (m_cancelled)
        m_cancelled->store(true, std::memory_order_relaxed);
    m_running = false;
    m_waiting.clear();
    ++m_search;
}

double TLogFinder::Progress() const {
    return std::clamp(double(m_searched) / double(std::max<int64_t>(m_total, 1)), 0.0, 1.0);
}

void TLogFinder::Start(const TFindPattern &pattern, qsizetype position, bool up, bool wrap) {
    Cancel();
    m_pattern = pattern;
    m_shared = std::make_shared<const TFindPattern>(pattern);
    m_cancelled = std::make_shared<std::atomic<bool>>(false);
    m_running = true;
    m_edits = m_text.EditCount();
    m_up = up;
    m_wrap = wrap;
    position = std::clamp<qsizetype>(position, 0, m_text.Length());
    m_line = m_text.LineOf(position);
    m_offset = position - m_text.LineStart(m_line);
    m_pass = 0;
    m_issued = m_expected = 0;
    m_searched = 0;
    m_steps = 0;
    m_total = wrap ? m_text.LineCount() : up ? m_line + 1 : m_text.LineCount() - m_line;
    BeginPass();
    Pump();
    Done(m_search, UINT64_MAX, {});
}

int TLogFinder::PassEnd() const {
    // The empty line after the last break is left for the lines that fill it.
    const int count = m_text.LineCount();
    const int lines = count > 1 && m_text.LineLength(count - 1) == 0 ? count - 1 : count;
    if (m_up)
        return m_pass == 0 ? 0 : m_line;
    return m_pass == 0 ? std::max(lines, m_line) : m_line + 1;
}

bool TLogFinder::PassHasMore() const {
    return m_up ? m_next > PassEnd() : m_next < PassEnd();
}

void TLogFinder::BeginPass() {
    const int count = m_text.LineCount();
    const int lines = count > 1 && m_text.LineLength(count - 1) == 0 ? count - 1 : count;
    if (m_up)
        m_next = m_pass == 0 ? m_line + 1 : std::max(lines, m_line + 1);
    else
        m_next = m_pass == 0 ? m_line : 0;
}

void TLogFinder::Pump() {
    while (m_running && m_issued - m_expected < uint64_t(m_readers->Most()) && PassHasMore()) {
        auto job = std::make_shared<Job>();
        job->pattern = m_shared;
        job->up = m_up;
        int first = m_up ? std::max(PassEnd(), m_next - RunLines) : m_next;
        int count = m_up ? m_next - first : std::min(RunLines, PassEnd() - m_next);
        m_text.CopyRun(first, count, job->run);
        // Up, a run cut short where it copied too much is made again to end where it must.
        while (m_up && int(job->run.lines.size()) < count) {
            count = std::max(1, int(job->run.lines.size()));
            first = m_next - count;
            m_text.CopyRun(first, count, job->run);
        }
        const int taken = int(job->run.lines.size());
        m_next = m_up ? first : first + taken;
        if (m_line >= first && m_line < first + taken) {
            job->limited = m_line;
            const bool before = m_up == (m_pass == 0);
            job->from = before ? 0 : m_offset;
            job->to = before ? m_offset : NoLimit;
        }
        job->fd = m_text.DuplicateStoreFile();
        const uint64_t search = m_search;
        const uint64_t sequence = m_issued++;
        auto cancelled = m_cancelled;
        m_readers->Post([this, job, search, sequence, cancelled] {
            const Outcome outcome = Search(*job, *cancelled);
            if (cancelled->load(std::memory_order_relaxed))
                return;
            QMetaObject::invokeMethod(
                this, [this, search, sequence, outcome] { Done(search, sequence, outcome); },
                Qt::QueuedConnection);
        });
    }
}

void TLogFinder::Done(uint64_t search, uint64_t sequence, Outcome outcome) {
    if (search != m_search || !m_running)
        return;
    if (m_text.EditCount() != m_edits) {
        Cancel();
        if (OnEdited)
            OnEdited();
        return;
    }
    if (sequence != UINT64_MAX)
        m_waiting[sequence] = outcome;
    for (auto next = m_waiting.find(m_expected); next != m_waiting.end();
         next = m_waiting.find(m_expected)) {
        const Outcome done = next->second;
        m_waiting.erase(next);
        ++m_expected;
        m_searched += done.lines;
        m_steps += done.steps;
        if (done.found) {
            Finish({true, m_text.LineStart(done.line) + done.offset, m_pattern.Needle().size()});
            return;
        }
    }
    Pump();
    while (m_expected == m_issued && !PassHasMore()) {
        if (m_pass == 1 || !m_wrap) {
            Finish({});
            return;
        }
        m_pass = 1;
        BeginPass();
        Pump();
    }
}

void TLogFinder::Finish(const Result &result) {
    Cancel();
    if (OnFinished)
        OnFinished(result);
}

TLogFinder::Outcome TLogFinder::Search(const Job &job, const std::atomic<bool> &cancelled) {
    Outcome outcome;
    const std::vector<TLogText::Run::Line> &lines = job.run.lines;
    outcome.lines = int(lines.size());
    const TFindPattern &pattern = *job.pattern;
    const qsizetype needle = pattern.Needle().size();
    TLogStore::FileReader file(WindowBytes, job.up ? UpSlack : 0);
    const int n = int(lines.size());
    for (int step = 0; step < n; ++step) {
        if (step % CancelEvery == 0 && cancelled.load(std::memory_order_relaxed))
            return {};
        const int i = job.up ? n - 1 - step : step;
        const TLogText::Run::Line &line = lines[size_t(i)];
        if (line.where == TLogText::Run::NoText || qsizetype(line.length) < needle)
            continue;
        const int index = job.run.first + i;
        TLogStore::Record record;
        if (line.where & TLogText::Run::CopiedBit) {
            const size_t at = size_t(line.where & ~TLogText::Run::CopiedBit);
            if (at > job.run.copied.size() ||
                !TLogStore::ParseRecord(std::string_view(job.run.copied).substr(at), record))
                continue;
        } else if (!file.Read(job.fd, line.where, job.run.fileEnd, record)) {
            continue;
        }
        const qsizetype from = index == job.limited ? job.from : 0;
        const qsizetype to = index == job.limited ? job.to : NoLimit;
        const qsizetype at = job.up ? pattern.Last(record, line.length, from, to, &outcome.steps)
                                    : pattern.First(record, line.length, from, to, &outcome.steps);
        if (at >= 0) {
            outcome.found = true;
            outcome.line = index;
            outcome.offset = at;
            return outcome;
        }
    }
    return outcome;
}
