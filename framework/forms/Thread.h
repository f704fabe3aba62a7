#pragma once

// A worker thread with hand-offs of work to the UI thread, and a thread's CPU time.

#include <QObject>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// A worker thread whose Execute runs on a thread of its own, and the hand-off of work from it to
// the UI thread.
//
// The object is created, started, stopped and destroyed on the UI thread. Destroying it waits for
// Execute to return, and drops every hand-off still queued, so none can run after the object
// (or what it refers to) is gone.
class TThread {
public:
    // The name is the thread's for the system's tools; at most 15 characters.
    explicit TThread(std::string name);
    virtual ~TThread();

    TThread(const TThread &) = delete;
    TThread &operator=(const TThread &) = delete;

    // Starts Execute on a new thread; throws EThread "Thread creation error: <reason>" when the
    // system cannot create it.
    void Start();
    // Blocks until Execute has returned; returns at once when the thread never started.
    void WaitFor();

    // Asks Execute to end; it looks at Terminated() when it chooses to.
    void Terminate() { m_terminated.store(true); }
    bool Terminated() const { return m_terminated.load(); }

protected:
    virtual void Execute() = 0;

    // Runs step on the UI thread later, without waiting for it; steps run in the order queued.
    // May be called from any thread.
    void Queue(std::function<void()> step);

private:
    friend class TThreadContext;
    // Runs the oldest step queued. UI thread.
    void RunStep();

    const std::string m_name;
    std::thread m_thread;
    std::atomic<bool> m_terminated{false};
    // The steps are handed over under m_stepsLock; the UI thread is woken once for each.
    std::mutex m_stepsLock;
    std::deque<std::function<void()>> m_steps;
    // Lives on the UI thread; its wake-ups die with it.
    std::unique_ptr<QObject> m_context;
};

// The processor time the calling thread has used so far, in nanoseconds.
int64_t ThreadCpuNs();
