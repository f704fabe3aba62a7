#include "TestSupport.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QRandomGenerator>
#include <QStringDecoder>

#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <set>
#include <thread>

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
    void hostileDatagrams_data();
    void hostileDatagrams();
    void thousandsOfSenders();
    void sharedPortKeepsEachSendersOrder();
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
    // Every number is either shown or counted in the loss line just before the next one shown;
    // losses at the end are reported once the queue is empty, with no datagram after them.
    const QString lostPrefix = QStringLiteral("Потеряно сообщений: ");
    const TLogText &log = form->Memo1->Document();
    int expected = 0;
    int lossLines = 0;
    const auto accounted = [&] {
        expected = 0;
        lossLines = 0;
        int lost = 0;
        for (int i = 0; i + 1 < log.LineCount(); ++i) {
            const QString text = log.Line(i);
            if (text.startsWith(lostPrefix)) {
                if (lost != 0)
                    return false;
                lost = text.mid(lostPrefix.size()).toInt();
                if (lost <= 0)
                    return false;
                ++lossLines;
                continue;
            }
            if (text != receivedLine(peer.port(), QString::number(expected + lost)))
                return false;
            expected += lost + 1;
            lost = 0;
        }
        expected += lost;
        return expected == Count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(accounted(), 10000);
    thread.Stop();
    QVERIFY(lossLines > 0);
    QVERIFY(accounted());
    // Lines the program makes itself leave the peer fields at the last sender.
    QCOMPARE(form->Edit2->Text(), QString::number(peer.port()));
}

void TestReceiveThread::hostileDatagrams_data() {
    // Whether the payload is valid UTF-8 is said by each row; the log shows it so, or as
    // Windows-1251 byte for byte.
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("utf8");
    QByteArray random(65507, Qt::Uninitialized);
    QRandomGenerator generator(65507);
    for (char &b : random)
        b = char(generator.bounded(256));
    QByteArray every;
    for (int b = 0; b < 256; ++b)
        every.append(char(b));
    QTest::newRow("65507 random bytes") << random << false;
    QTest::newRow("every byte value") << every << false;
    QTest::newRow("invalid UTF-8") << QByteArray("\xc3\x28 \xa0\xa1 \xff\xfe") << false;
    QTest::newRow("overlong UTF-8")
        << QByteArray("\xc0\xaf \xe0\x80\xaf \xf0\x80\x80\xaf") << false;
    QTest::newRow("lone surrogates") << QByteArray("\xed\xa0\x80 \xed\xbf\xbf") << false;
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
    QTest::newRow("four-byte UTF-8") << QByteArray("\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf") << true;
    QTest::newRow("line breaks in runs") << QByteArray("a\r\r\nb\n\n\r\nc\r") << true;
    QTest::newRow("only zero bytes") << QByteArray(1000, '\0') << true;
}

void TestReceiveThread::hostileDatagrams() {
    QFETCH(QByteArray, payload);
    QFETCH(bool, utf8);
    const auto form = showForm1();
    const int port = startListening(*form);
    UdpPeer peer;
    peer.sendTo(port, std::string_view(payload.constData(), size_t(payload.size())));
    peer.sendTo(port, "still working");

    QString shown =
        utf8 ? QString::fromUtf8(payload) : QStringDecoder("windows-1251").decode(payload);
    shown.replace(QChar(u'\0'), QChar(0x2400));
    // Line breaks show as marks.
    shown.replace(u'\r', QChar(0x240D)).replace(u'\n', QChar(0x240A));
    shown.replace(u'\v', QChar(0x240B)).replace(u'\f', QChar(0x240C));
    const QString expected = receivedLine(peer.port(), shown) + u'\n' +
                             receivedLine(peer.port(), QStringLiteral("still working")) + u'\n';
    QTRY_COMPARE(form->Memo1->Text(), expected);
    QCOMPARE(form->Memo1->SelStart(), form->Memo1->TextLength());
    QCOMPARE(form->Edit2->Text(), QString::number(peer.port()));
}

void TestReceiveThread::thousandsOfSenders() {
    constexpr int Senders = 3000;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < Senders + 100) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, Senders + 100);
        setrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_cur < Senders + 100)
        QSKIP("too few file descriptors for the senders");

    const auto form = showForm1();
    const int port = startListening(*form);
    std::vector<std::unique_ptr<UdpPeer>> peers;
    for (int i = 0; i < Senders; ++i)
        peers.push_back(std::make_unique<UdpPeer>());
    std::set<QString> expected;
    for (int i = 0; i < Senders; ++i) {
        peers[size_t(i)]->sendTo(port, std::to_string(i));
        expected.insert(receivedLine(peers[size_t(i)]->port(), QString::number(i)));
    }
    const TLogText &log = form->Memo1->Document();
    QTRY_COMPARE_WITH_TIMEOUT(log.LineCount(), Senders + 1, 20000);
    std::set<QString> shown;
    for (int i = 0; i < Senders; ++i)
        shown.insert(log.Line(i));
    QCOMPARE(shown, expected);
    QCOMPARE(form->Edit2->Text(), QString::number(peers.back()->port()));
}

void TestReceiveThread::sharedPortKeepsEachSendersOrder() {
    const auto form = showForm1();
    // Three sockets on one port, as Start makes them: the first bound on its own, then shared.
    std::vector<net::TSocket> sockets;
    sockaddr_in address = source("127.0.0.1", 0);
    for (int i = 0; i < 3; ++i) {
        const net::TSocket socket = net::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (i > 0)
            QCOMPARE(net::enablePortSharing(socket), 0);
        QCOMPARE(net::bind(socket, address), 0);
        if (i == 0) {
            QCOMPARE(net::enablePortSharing(socket), 0);
            address.sin_port = htons(uint16_t(net::localPort(socket)));
        }
        net::setReceiveBuffer(socket, 8 << 20);
        QCOMPARE(net::enableDropCounter(socket), 0);
        QCOMPARE(net::enableArrivalTime(socket), 0);
        sockets.push_back(socket);
    }
    const int port = ntohs(address.sin_port);
    TReceiveThread thread(sockets, port);
    thread.Start();

    constexpr int Senders = 12;
    constexpr int Count = 1000;
    std::vector<std::unique_ptr<UdpPeer>> peers;
    std::map<QString, int> senderOf;
    for (int k = 0; k < Senders; ++k) {
        peers.push_back(std::make_unique<UdpPeer>());
        senderOf[QString::number(peers.back()->port())] = k;
    }
    std::vector<std::thread> sending;
    for (int k = 0; k < Senders; ++k) {
        sending.emplace_back([&peers, port, k] {
            for (int i = 0; i < Count; ++i)
                peers[size_t(k)]->sendTo(port, std::to_string(i));
        });
    }
    for (std::thread &t : sending)
        t.join();
    // Each sender's numbers in order, none twice; what is missing is counted in loss lines.
    const QString lostPrefix = QStringLiteral("Потеряно сообщений: ");
    const TLogText &log = form->Memo1->Document();
    int shown = 0;
    int lost = 0;
    const auto accounted = [&] {
        std::vector<int> next(Senders, 0);
        shown = 0;
        lost = 0;
        for (int i = 0; i + 1 < log.LineCount(); ++i) {
            const QString text = log.Line(i);
            if (text.startsWith(lostPrefix)) {
                lost += text.mid(lostPrefix.size()).toInt();
                continue;
            }
            const QStringList parts = text.split(QLatin1Char(':'));
            const auto sender = parts.size() == 3 ? senderOf.find(parts[1]) : senderOf.end();
            if (sender == senderOf.end())
                return false;
            const int number = parts[2].trimmed().toInt();
            if (number < next[size_t(sender->second)])
                return false;
            next[size_t(sender->second)] = number + 1;
            ++shown;
        }
        return shown + lost == Senders * Count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(accounted(), 20000);

    // Once the flood is shown, one datagram more names its sender in the peer fields.
    peers[5]->sendTo(port, "last");
    QTRY_VERIFY_WITH_TIMEOUT(log.Line(log.LineCount() - 2).endsWith(QStringLiteral(": last")),
                             10000);
    QCOMPARE(form->Edit2->Text(), QString::number(peers[5]->port()));
    thread.Stop();
}

UDPEEK_TEST_MAIN(TestReceiveThread)
#include "tst_receivethread.moc"
