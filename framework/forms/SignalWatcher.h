#pragma once

// Termination signals as events of the UI thread.

#include <QObject>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class QSocketNotifier;

// While it lives, the signals it was given do not end the process: each one that arrives is
// handed to OnSignal on the thread that created the watcher, from its event loop. The signal
// handler itself only writes the signal's number to a pipe, which a QSocketNotifier watches; a
// signal that arrives while no event loop runs waits in the pipe.
//
// One watcher exists at a time in a process. Created and destroyed on the UI thread; on
// destruction the handlers that were there before are put back.
class SignalWatcher : public QObject {
public:
    SignalWatcher(std::initializer_list<int> signalNumbers, std::function<void(int)> onSignal,
                  QObject *parent = nullptr);
    ~SignalWatcher() override;
    SignalWatcher(const SignalWatcher &) = delete;
    SignalWatcher &operator=(const SignalWatcher &) = delete;

private:
    void ReadSignals();

    std::function<void(int)> m_onSignal;
    int m_pipe[2] = {-1, -1};
    QSocketNotifier *m_notifier = nullptr;
    struct Previous;
    std::vector<Previous> m_previous;
};
