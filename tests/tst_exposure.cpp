// What the program opens and sends: listening sockets only after Start, and no datagram unless
// SendMessage is pressed. Where the test may make a network namespace of its own (as root, or
// as any user inside a user namespace of its own), the kernel's UDP counters there count this
// process's datagrams alone, and a broadcast on its loopback reaches nothing else.

#include "TestSupport.h"
#include "Unit1.h"

#include <QFile>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool g_isolated = false;

// Writes text to a file of /proc/self.
bool writeProc(const char *name, const QByteArray &text) {
    QFile file(QStringLiteral("/proc/self/") + QLatin1String(name));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Moves this process into a network namespace of its own, with its loopback up. Without the
// right to (CAP_SYS_ADMIN), inside a user namespace of its own first, where the user and group
// stay what they are; that needs a single thread, so it runs before anything starts one.
bool isolate() {
    if (unshare(CLONE_NEWNET) != 0) {
        const QByteArray uid = QByteArray::number(getuid());
        const QByteArray gid = QByteArray::number(getgid());
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0 || !writeProc("setgroups", "deny") ||
            !writeProc("uid_map", uid + ' ' + uid + " 1") ||
            !writeProc("gid_map", gid + ' ' + gid + " 1"))
            return false;
    }
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = ioctl(s, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &request) == 0);
    close(s);
    return up;
}

// The datagrams sent by UDP sockets in this network namespace, as the kernel counts them.
qint64 udpDatagramsSent() {
    QFile snmp(QStringLiteral("/proc/self/net/snmp"));
    if (!snmp.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = snmp.readAll().split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith("Udp:") || !lines[i + 1].startsWith("Udp:"))
            continue;
        const QList<QByteArray> names = lines[i].simplified().split(' ');
        const QList<QByteArray> values = lines[i + 1].simplified().split(' ');
        const qsizetype at = names.indexOf("OutDatagrams");
        return at >= 0 && at < values.size() ? values[at].toLongLong() : -1;
    }
    return -1;
}

// The Internet sockets this process has open, by their local addresses.
QList<sockaddr_in> internetSockets() {
    QList<sockaddr_in> found;
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            continue;
        if (address.ss_family == AF_INET)
            found.append(*reinterpret_cast<sockaddr_in *>(&address));
        else if (address.ss_family == AF_INET6)
            found.append(sockaddr_in{AF_INET6, 0, {}, {}});
    }
    return found;
}

} // namespace

class TestExposure : public QObject {
    Q_OBJECT
private slots:
    void socketsOnlyAfterStart();
    void sendsOnlyWhenAsked();
    void broadcastIsShownOnce();
};

void TestExposure::socketsOnlyAfterStart() {
    const auto form = showForm1();
    QCOMPARE(internetSockets().size(), 0);
    const int port = startListening(*form);
    // Every socket open is a UDP one that listens on the port asked for, on every address.
    const QList<sockaddr_in> open = internetSockets();
    QVERIFY(!open.isEmpty());
    for (const sockaddr_in &address : open) {
        QCOMPARE(int(address.sin_family), AF_INET);
        QCOMPARE(int(ntohs(address.sin_port)), port);
        QCOMPARE(address.sin_addr.s_addr, htonl(INADDR_ANY));
    }
    QCOMPARE(open.size(), 1);
    QCOMPARE(socketsBoundTo(port).size(), 1);
    QVERIFY(portRefusesOthers(port));
}

void TestExposure::sendsOnlyWhenAsked() {
    if (!g_isolated)
        QSKIP("no network namespace of its own: the UDP counters are the whole machine's");
    const auto form = showForm1();
    const int port = startListening(*form);
    UdpPeer peer;
    const qint64 before = udpDatagramsSent();
    constexpr int Count = 200;
    for (int i = 0; i < Count; ++i)
        peer.sendTo(port, std::to_string(i));
    QTRY_COMPARE(form->Memo1->Document().LineCount(), Count + 1);
    // One more, shown once the program has done all it does for the others: still only the
    // test's own datagrams went out.
    peer.sendTo(port, "last");
    QTRY_COMPARE(form->Memo1->Document().LineCount(), Count + 2);
    QCOMPARE(udpDatagramsSent() - before, qint64(Count + 1));

    QTest::mouseClick(form->Button2, Qt::LeftButton);
    std::string payload;
    sockaddr_in from{};
    QVERIFY(peer.receive(payload, from));
    QCOMPARE(udpDatagramsSent() - before, qint64(Count + 2));
}

void TestExposure::broadcastIsShownOnce() {
    if (!g_isolated)
        QSKIP("no network namespace of its own: a broadcast would not stay in the test");
    const auto form = showForm1();
    const int port = startListening(*form);
    // One socket gets one copy of a broadcast: one line, and no loss counted for it.
    UdpPeer peer;
    const int on = 1;
    QCOMPARE(::setsockopt(peer.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(0x7FFFFFFF); // 127.255.255.255, the loopback's broadcast
    QCOMPARE(::sendto(peer.fd(), "all", 3, 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
             ssize_t(3));
    peer.sendTo(port, "one");
    QTRY_COMPARE(form->Memo1->Document().LineCount(), 3);
    // A second copy would come before a datagram sent after it.
    peer.sendTo(port, "after");
    QTRY_COMPARE(form->Memo1->Document().LineCount(), 4);
    QCOMPARE(logLines(form->Memo1),
             (QStringList{receivedLine(peer.port(), "all"), receivedLine(peer.port(), "one"),
                          receivedLine(peer.port(), "after")}));
}

int main(int argc, char **argv) {
    g_isolated = isolate();
    return RunTests<TestExposure>(argc, argv);
}

#include "tst_exposure.moc"
