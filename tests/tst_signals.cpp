// The program's window in a process of its own, as main() runs it, ended by SIGTERM, SIGINT and
// SIGHUP while a flood comes in: the same end as closing the window, with status 0, every receive
// thread joined and the port free at once. The child is this test program run with --program.

#include "TestSupport.h"
#include "Unit1.h"

#include <QDir>
#include <QProcess>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

// ThreadSanitizer takes the child QProcess starts, which only runs exec, for a fork that goes on
// with threads, and would end this test in it.
extern "C" const char *__tsan_default_options() {
    return "die_after_fork=0";
}

namespace {

// The receive threads of a process, this one unless given.
int receiveThreads(const QString &process = QStringLiteral("self")) {
    int count = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(process);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + u'/' + task + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "udpeek-receive")
            ++count;
    }
    return count;
}

// What main() does, with Start pressed for a port once the window shows. Reports "listening"
// when Start is done, and once the application is gone how many receive threads are left.
int runProgram(int argc, char **argv, int port) {
    // A test that dies leaves no program behind.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int status;
    {
        TApplication application(argc, argv);
        application.Initialize();
        application.CreateForm(Form1);
        QTimer::singleShot(0, [port] {
            Form1->Edit1->SetText(QString::number(port));
            Form1->Button1->click();
            std::printf("listening\n");
            std::fflush(stdout);
        });
        status = application.Run();
    }
    std::printf("threads left %d\n", receiveThreads());
    return status;
}

// Whether a socket that does not ask to share the port can bind it on every address, as the
// program's first socket does.
bool portFree(int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool bound =
        ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// A free port below the kernel's range for ephemeral ports, so that no other socket of a test
// running beside this one is given it between the program's exit and the check that it is free.
int portOutsideEphemeralRange() {
    for (int port = 20000 + int(::getpid() % 5000);; port = port == 32767 ? 20000 : port + 1) {
        if (portFree(port))
            return port;
    }
}

} // namespace

class TestSignals : public QObject {
    Q_OBJECT
private slots:
    void endsAsClosingTheWindow_data();
    void endsAsClosingTheWindow();
};

void TestSignals::endsAsClosingTheWindow_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestSignals::endsAsClosingTheWindow() {
    QFETCH(int, signalNumber);
    const int port = portOutsideEphemeralRange();
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--program"), QString::number(port)});
    QVERIFY(program.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), 20000);
    const QByteArray listening = program.readLine();
    QCOMPARE(listening, QByteArray("listening\n"));
    QVERIFY(!portFree(port));
    QTRY_VERIFY(receiveThreads(QString::number(program.processId())) > 0);

    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::thread flood([&] {
        UdpPeer peer;
        while (!stop) {
            try {
                peer.sendTo(port, "flood");
                ++sent;
            } catch (const std::runtime_error &) {
                // The loopback's queues are full for a moment.
            }
        }
    });
    QTRY_VERIFY(sent > 10000);
    ::kill(pid_t(program.processId()), signalNumber);
    const bool finished = program.waitForFinished(20000);
    const bool free = portFree(port);
    stop = true;
    flood.join();
    QVERIFY(finished);
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(free);
    QCOMPARE(program.readAll().trimmed(), QByteArray("threads left 0"));
}

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--program") == 0)
        return runProgram(argc, argv, std::atoi(argv[2]));
    return RunTests<TestSignals>(argc, argv);
}

#include "tst_signals.moc"
