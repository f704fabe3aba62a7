#pragma once

// What the tests share: their main, real UDP senders on 127.0.0.1, and a watcher that reads and
// closes the error reports the program shows.

#include "Application.h"

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include <netinet/in.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

class QScrollBar;
class TForm1;
class TMemo;

// The main window, shown on the screen, as Form1.
std::unique_ptr<TForm1> showForm1();
// Presses Start with a free port in Edit1; returns the port.
int startListening(TForm1 &form);
// The log's lines, without the empty one after the last break.
QStringList logLines(const TMemo *memo);
// A vertical scroll bar's thumb and groove, as its style lays them out now.
std::pair<QRect, QRect> thumbAndGroove(QScrollBar *bar);
// Drags a vertical scroll bar's thumb with the mouse to a fraction of its groove, 0 at the top
// and 1 at the bottom.
void dragThumb(QScrollBar *bar, double to);

// A file's bytes, or a text saying it cannot be read; writes bytes to a file, a failure of the
// test where it cannot.
QByteArray fileContents(const QString &path);
void writeFile(const QString &path, const QByteArray &bytes);
// The line a datagram from 127.0.0.1 becomes.
QString receivedLine(int port, const QString &payload);

// Points HOME and the XDG folders (config, cache, data, state) at fresh empty folders of the
// test's own, removed when it ends, so that neither the user's settings (~/.config/QtProject.conf,
// the program's own) nor an earlier run can change a result. Called before anything reads them.
void useOwnUserFolders();

template <class TestCase> int RunTests(int argc, char **argv) {
    useOwnUserFolders();
    TApplication application(argc, argv);
    application.LoadTranslations(QStringLiteral("udpeek"), QLocale());
    application.Initialize();
    TestCase testCase;
    return QTest::qExec(&testCase, argc, argv);
}

#define UDPEEK_TEST_MAIN(TestCase)                                                                 \
    int main(int argc, char **argv) {                                                              \
        return RunTests<TestCase>(argc, argv);                                                     \
    }

// $XDG_CACHE_HOME, where the log keeps its file, at a folder while it lives.
class CacheHome {
public:
    explicit CacheHome(const QString &path)
        : m_old(qgetenv("XDG_CACHE_HOME")) {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(path));
    }
    ~CacheHome() { qputenv("XDG_CACHE_HOME", m_old); }
    CacheHome(const CacheHome &) = delete;
    CacheHome &operator=(const CacheHome &) = delete;

private:
    QByteArray m_old;
};

// A UDP socket on 127.0.0.1 that sends and receives datagrams.
class UdpPeer {
public:
    // Binds to the port given, or to one of the system's choosing.
    explicit UdpPeer(int port = 0);
    ~UdpPeer();
    UdpPeer(const UdpPeer &) = delete;
    UdpPeer &operator=(const UdpPeer &) = delete;

    int port() const;
    int fd() const { return m_fd; }
    void connectTo(int port);
    void sendTo(int port, std::string_view payload);
    // Waits up to timeoutMs for a datagram; false when none came.
    bool receive(std::string &payload, sockaddr_in &from, int timeoutMs = 5000);

private:
    int m_fd;
};

// A port on 127.0.0.1 that no socket holds at the moment of the call.
int freeUdpPort();

// The socket descriptors of this process bound to a UDP port.
QList<int> socketsBoundTo(int port);
// Whether a socket of another program, one that does not ask to share the port, is refused it.
bool portRefusesOthers(int port);
// Whether a socket that asks to share the port (SO_REUSEPORT) is refused it on the address given.
bool portRefusesSharers(int port, const char *address);
// How many IPv4 UDP sockets of this network namespace, of any process, are bound to the port.
int udpSocketsOnPort(int port);

// Waits until every event posted to this thread before the call has been delivered, timers
// aside: a marker posted after them, at the lowest priority, has run. What those events would
// have done (a report, a repaint, a step of a thread that is gone) has then been done, or
// will not be.
bool postedEventsDelivered(int timeoutMs = 5000);

// Counts the events of one type an object gets while it lives, such as the ticks of its timers.
class EventCounter : public QObject {
public:
    EventCounter(QObject *target, QEvent::Type type);
    ~EventCounter() override;
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QObject *m_target;
    QEvent::Type m_type;
};

// The kernel's id of the calling thread.
int currentThreadId();
// Whether a thread of this process is blocked in the kernel in a call other than a futex (a
// lock or a condition): in a receive, a poll or a wait on a socket, say.
bool threadWaitsInKernel(int threadId);
// How many threads of this process have the name given, and how many of them are blocked in the
// kernel, in any call: {named, blocked}.
std::pair<int, int> threadsNamed(const QByteArray &name);

// Waits, delivering events, while the receive queue of a socket of this process is more than
// half its buffer (as the kernel counts them, overhead included), so that what is sent next is
// not dropped however late the readers run: a burst goes at once where the buffer holds it, at
// the readers' pace where it does not (a stock buffer, some 500 short datagrams). False when the
// queue stayed full.
bool waitForRoomInQueue(int fd, int timeoutMs = 20000);

// A report as the box showed it.
struct ShownReport {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
    QStringList buttons;
};

// Reads every modal error report that opens while it lives, then closes it with its OK button,
// optionally after running a step while the box is still open.
class ReportWatcher : public QObject {
public:
    ReportWatcher();

    QList<ShownReport> reports;
    // Runs once inside the first report's modal loop, before the box is closed.
    std::function<void()> whileOpen;

private:
    void poll();
    QTimer m_timer;
};
