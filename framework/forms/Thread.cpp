#include "Thread.h"

#include "Exceptions.h"

#include <QMetaObject>

#include <pthread.h>
#include <time.h>

#include <system_error>

// Receives the wake-ups of a thread's steps on the UI thread. A wake-up carries nothing: the step
// itself is handed over under the thread's lock.
class TThreadContext : public QObject {
    Q_OBJECT
public:
    explicit TThreadContext(TThread *thread)
        : m_thread(thread) {}

public slots:
    void runStep() { m_thread->RunStep(); }

private:
    TThread *const m_thread;
};

namespace {

// Posts a wake-up of the UI thread, and does nothing else, so that the sanitizer's suppression of
// Qt's post-event internals (WakeUiThread, sanitizers/tsan.supp) covers no access of our own.
// Any thread.
[[gnu::noinline]] void WakeUiThread(QObject *context) {
    QMetaObject::invokeMethod(context, "runStep", Qt::QueuedConnection);
}

} // namespace

TThread::TThread(std::string name)
    : m_name(std::move(name))
    , m_context(std::make_unique<TThreadContext>(this)) {}

TThread::~TThread() {
    WaitFor();
}

void TThread::Start() {
    try {
        m_thread = std::thread([this] {
            // The name shows in ps, top and debuggers.
            pthread_setname_np(pthread_self(), m_name.c_str());
            Execute();
        });
    } catch (const std::system_error &error) {
        throw EThread(QStringLiteral("Thread creation error: %1")
                          .arg(QString::fromLocal8Bit(error.code().message())));
    }
}

void TThread::WaitFor() {
    if (m_thread.joinable())
        m_thread.join();
}

void TThread::Queue(std::function<void()> step) {
    {
        std::lock_guard<std::mutex> guard(m_stepsLock);
        m_steps.push_back(std::move(step));
    }
    WakeUiThread(m_context.get());
}

void TThread::RunStep() {
    std::function<void()> step;
    {
        std::lock_guard<std::mutex> guard(m_stepsLock);
        if (m_steps.empty())
            return;
        step = std::move(m_steps.front());
        m_steps.pop_front();
    }
    step();
}

int64_t ThreadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

#include "Thread.moc"
