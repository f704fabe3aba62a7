#include "Thread.h"

#include "Exceptions.h"

#include <QMetaObject>

#include <pthread.h>

#include <system_error>

TThread::TThread(std::string name)
    : m_name(std::move(name))
    , m_context(std::make_unique<QObject>()) {}

TThread::~TThread() {
    // Destroying a std::thread that is still joinable would terminate the process.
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
    QMetaObject::invokeMethod(m_context.get(), std::move(step), Qt::QueuedConnection);
}
