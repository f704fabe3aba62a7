#include "TestSupport.h"
#include "Unit1.h"
#include "Unit2.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in source(const char *address, int port) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address, &s.sin_addr);
    return s;
}

// "Сообщение с адреса " in Windows-1251, byte for byte.
const QByteArray
    Prefix("\xD1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5\x20\xF1\x20\xE0\xE4\xF0\xE5\xF1\xE0\x20");

} // namespace

class TestReceiveThread : public QObject {
    Q_OBJECT
private slots:
    void lineBytes_data();
    void lineBytes();
    void displayLine_data();
    void displayLine();
    void lossIsLoggedWhereItHappened();
};

void TestReceiveThread::lineBytes_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("hi") << "127.0.0.1" << 40001 << QByteArray("hi")
                        << QByteArray("127.0.0.1:40001: hi");
    QTest::newRow("empty") << "10.1.2.3" << 7 << QByteArray() << QByteArray("10.1.2.3:7: ");
    QTest::newRow("port zero") << "0.0.0.0" << 0 << QByteArray("x") << QByteArray("0.0.0.0:0: x");
    QTest::newRow("highest") << "255.255.255.255" << 65535 << QByteArray("x")
                             << QByteArray("255.255.255.255:65535: x");
    QTest::newRow("zero bytes") << "127.0.0.1" << 1 << QByteArray("a\0\0b", 4)
                                << QByteArray("127.0.0.1:1: a\0\0b", 17);
    QTest::newRow("CR LF") << "127.0.0.1" << 1 << QByteArray("a\r\nb\r\n")
                           << QByteArray("127.0.0.1:1: a\r\nb\r\n");
    const QByteArray largest(65507, '\xC4');
    QTest::newRow("65507 bytes") << "127.0.0.1" << 2 << largest
                                 << QByteArray("127.0.0.1:2: ") + largest;
}

void TestReceiveThread::lineBytes() {
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, after);
    const sockaddr_in from = source(address.toLatin1().constData(), port);
    const AnsiString line =
        BuildLine(from, std::string_view(payload.constData(), size_t(payload.size())));
    QCOMPARE(QByteArray(line.data(), qsizetype(line.size())), Prefix + after);
    AnsiString appended("x");
    QCOMPARE(AppendLine(appended, address.toStdString(), port,
                        std::string_view(payload.constData(), size_t(payload.size()))),
             size_t(1 + line.size() - size_t(payload.size())));
    QCOMPARE(appended, "x" + line);
}

void TestReceiveThread::displayLine_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ascii") << QByteArray("hi")
                           << QString::fromUtf8("Сообщение с адреса 127.0.0.1:40001: hi");
    QTest::newRow("windows-1251 peer")
        << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2")
        << QString::fromUtf8("Сообщение с адреса 127.0.0.1:40001: Привет");
    QTest::newRow("utf-8 peer") << QByteArray("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82")
                                << QString::fromUtf8("Сообщение с адреса 127.0.0.1:40001: Привет");
    QTest::newRow("zero byte") << QByteArray("a\0b", 3)
                               << QString::fromUtf8("Сообщение с адреса 127.0.0.1:40001: a\u2400b");
}

void TestReceiveThread::displayLine() {
    QFETCH(QByteArray, payload);
    QFETCH(QString, shown);
    const sockaddr_in from = source("127.0.0.1", 40001);
    const AnsiString line =
        BuildLine(from, std::string_view(payload.constData(), size_t(payload.size())));
    QCOMPARE(DisplayLine(line, line.size() - size_t(payload.size())), shown);
}

void TestReceiveThread::lossIsLoggedWhereItHappened() {
    const auto form = showForm1();
    // A socket with the smallest receive buffer and a thread with a backlog of a few lines: while
    // the UI thread is held up, most of a burst is dropped by the kernel.
    const net::TSocket socket = net::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address = source("127.0.0.1", 0);
    QCOMPARE(net::bind(socket, address), 0);
    const int tiny = 1;
    QCOMPARE(::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny), 0);
    QCOMPARE(net::enableDropCounter(socket), 0);
    const int port = net::localPort(socket);
    TReceiveThread thread(socket, port, 1024);
    thread.Start();

    constexpr int Count = 2000;
    UdpPeer peer;
    for (int i = 0; i < Count; ++i) {
        peer.sendTo(port, std::to_string(i));
        if (i % 100 == 0)
            ::usleep(1000);
    }
    // One more once the queue has drained, so that every loss is followed by a datagram that
    // reports it.
    QTRY_COMPARE(thread.BacklogBytes(), size_t(0));
    QTest::qWait(100);
    peer.sendTo(port, std::to_string(Count));

    const QString lostPrefix = QStringLiteral("Потеряно сообщений: ");
    const auto shownLast = [&] {
        const TLogText &log = form->Memo1->Document();
        return log.Line(log.LineCount() - 2) == receivedLine(peer.port(), QString::number(Count));
    };
    QTRY_VERIFY_WITH_TIMEOUT(shownLast(), 10000);
    thread.Stop();

    // Every number is either shown or counted in the loss line just before the next one shown.
    int expected = 0;
    int lost = 0;
    int lossLines = 0;
    const TLogText &log = form->Memo1->Document();
    for (int i = 0; i + 1 < log.LineCount(); ++i) {
        const QString text = log.Line(i).toString();
        if (text.startsWith(lostPrefix)) {
            QCOMPARE(lost, 0);
            lost = text.mid(lostPrefix.size()).toInt();
            QVERIFY(lost > 0);
            ++lossLines;
            continue;
        }
        QCOMPARE(text, receivedLine(peer.port(), QString::number(expected + lost)));
        expected += lost + 1;
        lost = 0;
    }
    QCOMPARE(expected, Count + 1);
    QVERIFY(lossLines > 0);
    // Lines the program makes itself leave the peer fields at the last sender.
    QCOMPARE(form->Edit2->Text(), QString::number(peer.port()));
}

UDPEEK_TEST_MAIN(TestReceiveThread)
#include "tst_receivethread.moc"
