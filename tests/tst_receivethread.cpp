#include "ArrivalTime.h"
#include "FramePacing.h"
#include "HandOver.h"
#include "TestSupport.h"
#include "UdpSocket.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QRandomGenerator>
#include <QStringDecoder>

#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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
    void readersKeepEachSendersOrder();
    void backlogKeepsItsBound();
    void helpersAreCalledForAFlood();
    void handOverIsBounded();
    void backlogIsTakenAtOnce_data();
    void backlogIsTakenAtOnce();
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
    net::UdpSocket socket;
    QCOMPARE(socket.bind(source("127.0.0.1", 0)), 0);
    const int tiny = 1;
    QCOMPARE(::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny), 0);
    QCOMPARE(socket.enableDropCounter(), 0);
    QCOMPARE(socket.enableArrivalTime(), 0);
    const int port = socket.localPort();
    TReceiveThread thread(std::move(socket), port, TReceiveThread::MaxReaders, 1024);
    thread.Start();

    // Every number is either shown or counted in the loss lines just before the next one shown;
    // losses at the end of a burst are reported once the queue is empty, with no datagram after
    // them, by whichever reader took the burst's last datagram.
    const QString lostPrefix = QStringLiteral("Потеряно сообщений: ");
    const TLogText &log = form->Memo1->Document();
    UdpPeer peer;
    int sent = 0;
    int lossLines = 0;
    const auto accounted = [&] {
        int expected = 0;
        lossLines = 0;
        int lost = 0;
        for (int i = 0; i + 1 < log.LineCount(); ++i) {
            const QString text = log.Line(i);
            if (text.startsWith(lostPrefix)) {
                // Drops counted at two moments, the first before the queue was found empty, may
                // be reported in two lines in a row.
                const int count = text.mid(lostPrefix.size()).toInt();
                if (count <= 0)
                    return false;
                lost += count;
                ++lossLines;
                continue;
            }
            if (text != receivedLine(peer.port(), QString::number(expected + lost)))
                return false;
            expected += lost + 1;
            lost = 0;
        }
        expected += lost;
        return expected == sent;
    };
    const int64_t began = ArrivalNow();
    // Bursts, each accounted for before the next.
    for (int burst = 0; burst < 10; ++burst) {
        for (int i = 0; i < 200; ++i) {
            peer.sendTo(port, std::to_string(sent++));
            if (i % 100 == 0)
                ::usleep(1000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(accounted(), 10000);
    }
    thread.Stop();
    QVERIFY(lossLines > 0);
    QVERIFY(accounted());
    // Every line keeps when its datagram arrived, or when its loss was seen, on the real-time
    // clock.
    const int64_t ended = ArrivalNow();
    for (int i = 0; i + 1 < log.LineCount(); ++i) {
        const int64_t arrival = log.Arrival(i);
        QVERIFY2(arrival >= began && arrival <= ended, qPrintable(log.Line(i)));
    }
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
    // Control bytes, line breaks among them, show as their control pictures.
    for (char16_t c = 0; c < 0x20; ++c)
        shown.replace(QChar(c), QChar(0x2400 + c));
    shown.replace(QChar(0x7f), QChar(0x2421));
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
    const TLogText &log = form->Memo1->Document();
    // In bursts that a stock receive buffer (net.core.rmem_max 212,992) holds whole, each shown
    // before the next, so that none is lost however late the readers run.
    constexpr int Burst = 250;
    for (int i = 0; i < Senders; ++i) {
        peers[size_t(i)]->sendTo(port, std::to_string(i));
        expected.insert(receivedLine(peers[size_t(i)]->port(), QString::number(i)));
        if ((i + 1) % Burst == 0 || i + 1 == Senders)
            QTRY_COMPARE_WITH_TIMEOUT(log.LineCount(), i + 2, 20000);
    }
    std::set<QString> shown;
    for (int i = 0; i < Senders; ++i)
        shown.insert(log.Line(i));
    QCOMPARE(shown, expected);
    QCOMPARE(form->Edit2->Text(), QString::number(peers.back()->port()));
}

namespace {

// Polls a reader's state from outside the UI thread's loop: no event is processed meanwhile.
template <class Condition> bool pollFor(Condition condition, int timeoutMs = 10000) {
    for (int waited = 0; waited < timeoutMs; ++waited) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// A socket on 127.0.0.1 as Start prepares one.
net::UdpSocket listeningSocket(int &port) {
    net::UdpSocket socket;
    int given = 0;
    if (socket.bind(source("127.0.0.1", 0)) != 0 || socket.setReceiveBuffer(8 << 20, given) != 0 ||
        socket.enableDropCounter() != 0 || socket.enableArrivalTime() != 0)
        qFatal("cannot prepare a listening socket");
    port = socket.localPort();
    return socket;
}

// Sends count numbered datagrams from each peer at once, each from a thread of its own.
void flood(const std::vector<std::unique_ptr<UdpPeer>> &peers, int port, int count,
           size_t padding = 0) {
    std::vector<std::thread> sending;
    for (const auto &peer : peers) {
        sending.emplace_back([&peer, port, count, padding] {
            for (int i = 0; i < count; ++i)
                peer->sendTo(port, std::to_string(i) + std::string(padding, ' '));
        });
    }
    for (std::thread &t : sending)
        t.join();
}

// Whether the log holds count numbers from each peer, every sender's in order and none twice,
// with what is missing counted in loss lines; shown and lost are what it found.
bool accountedPerSender(const TLogText &log, const std::vector<std::unique_ptr<UdpPeer>> &peers,
                        int count, int &shown, int &lost) {
    const QString lostPrefix = QStringLiteral("Потеряно сообщений: ");
    std::map<QString, size_t> senderOf;
    for (size_t k = 0; k < peers.size(); ++k)
        senderOf[QString::number(peers[k]->port())] = k;
    std::vector<int> next(peers.size(), 0);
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
        if (number < next[sender->second])
            return false;
        next[sender->second] = number + 1;
        ++shown;
    }
    return shown + lost == int(peers.size()) * count;
}

std::vector<std::unique_ptr<UdpPeer>> peers(int count) {
    std::vector<std::unique_ptr<UdpPeer>> made;
    for (int k = 0; k < count; ++k)
        made.push_back(std::make_unique<UdpPeer>());
    return made;
}

} // namespace

void TestReceiveThread::readersKeepEachSendersOrder() {
    const auto form = showForm1();
    int port = 0;
    TReceiveThread thread(listeningSocket(port), port, TReceiveThread::MaxReaders);
    thread.Start();
    const auto senders = peers(12);
    constexpr int Count = 2000;
    flood(senders, port, Count);
    const TLogText &log = form->Memo1->Document();
    int shown = 0;
    int lost = 0;
    QTRY_VERIFY_WITH_TIMEOUT(accountedPerSender(log, senders, Count, shown, lost), 20000);

    // Once the flood is shown, one datagram more names its sender in the peer fields.
    senders[5]->sendTo(port, "last");
    QTRY_VERIFY_WITH_TIMEOUT(log.Line(log.LineCount() - 2).endsWith(QStringLiteral(": last")),
                             10000);
    QCOMPARE(form->Edit2->Text(), QString::number(senders[5]->port()));
    thread.Stop();
}

void TestReceiveThread::backlogKeepsItsBound() {
    const auto form = showForm1();
    int port = 0;
    constexpr size_t Limit = 64 * 1024;
    TReceiveThread thread(listeningSocket(port), port, TReceiveThread::MaxReaders, Limit);
    thread.Start();
    // The UI thread takes nothing meanwhile: the readers fill the backlog to its bound, then
    // leave the rest in the kernel's queue.
    const auto senders = peers(4);
    constexpr int Count = 2500;
    constexpr size_t Padding = 200;
    flood(senders, port, Count, Padding);
    // Until the readers have taken some and every one waits: for room in the backlog, or for
    // datagrams. The UI thread's loop does not run meanwhile: were it to take lines, a reader
    // still running at the first look (as under load) would find room, and the backlog could be
    // shown whole before every reader is seen waiting.
    const auto readersWait = [&thread] {
        const auto [named, blocked] = threadsNamed("udpeek-receive");
        return thread.BacklogBytes() > 0 && named > 0 && blocked == named;
    };
    QVERIFY(pollFor(readersWait));
    // Past the bound, each reader with nothing in the backlog may add one batch: at most as many
    // lines as a few full receives, each line the datagram and a little more, in what the batch
    // reserved, which is twice that at most.
    const size_t line = Padding + 64 + sizeof(TLineBatch::TEntry);
    const size_t batch =
        2 * (TLineQueue::BatchBytes + 4 * size_t(TReceiveThread::ReceiveLines) * line);
    QVERIFY2(thread.BacklogBytes() <= Limit + size_t(TReceiveThread::MaxReaders) * batch,
             QByteArray::number(qulonglong(thread.BacklogBytes())));
    QVERIFY(thread.BacklogBytes() > 0);

    const TLogText &log = form->Memo1->Document();
    int shown = 0;
    int lost = 0;
    QTRY_VERIFY_WITH_TIMEOUT(accountedPerSender(log, senders, Count, shown, lost), 20000);
    thread.Stop();
}

namespace {

// Sends count numbered datagrams while the first reader cannot hand its lines over: the backlog
// has room for nothing, and the UI thread takes nothing meanwhile. The reader takes at most two
// hand-overs' worth before it waits; the rest waits in the socket's queue (a few hundred short
// datagrams fit a stock kernel's buffer), to be taken at full speed once the UI thread shows the
// first lines.
void floodBehindAWaitingReader(UdpPeer &peer, int port, int count) {
    for (int i = 0; i < count; ++i)
        peer.sendTo(port, std::to_string(i));
}

bool showsInOrder(const TLogText &log, int port, int count) {
    if (log.LineCount() != count + 1)
        return false;
    for (int i = 0; i < count; ++i) {
        if (log.Line(i) != receivedLine(port, QString::number(i)))
            return false;
    }
    return true;
}

} // namespace

void TestReceiveThread::helpersAreCalledForAFlood() {
    const auto form = showForm1();
    int port = 0;
    TReceiveThread::TOptions options;
    options.Readers = TReceiveThread::MaxReaders;
    options.BacklogLimit = 1;
    // Dozing as on a large buffer, where helpers sleep until called, whatever buffer the kernel
    // granted this user; small receives, so a few hundred datagrams are a flood.
    options.DozeNs = 1'000'000;
    options.ReceiveLines = 8;
    TReceiveThread thread(listeningSocket(port), port, options);
    thread.Start();
    QVERIFY(pollFor([&] { return thread.Counters().SleepingHelpers == 2; }));
    UdpPeer peer;
    constexpr int Count = 200;
    floodBehindAWaitingReader(peer, port, Count);
    QTRY_VERIFY_WITH_TIMEOUT(showsInOrder(form->Memo1->Document(), peer.port(), Count), 20000);
    QVERIFY(thread.Counters().HelperCalls >= 1);
    // A helper called takes part: it receives at least once. Under load it may come to run only
    // after the first reader has taken the whole flood and it is shown.
    QTRY_VERIFY_WITH_TIMEOUT(thread.Counters().Receives[1] + thread.Counters().Receives[2] > 0,
                             20000);
    thread.Stop();
}

void TestReceiveThread::handOverIsBounded() {
    const auto form = showForm1();
    int port = 0;
    TReceiveThread::TOptions options;
    options.BacklogLimit = 1;
    options.ReceiveLines = 8;
    TReceiveThread thread(listeningSocket(port), port, options);
    thread.Start();
    UdpPeer peer;
    constexpr int Count = 200;
    floodBehindAWaitingReader(peer, port, Count);
    QTRY_VERIFY_WITH_TIMEOUT(showsInOrder(form->Memo1->Document(), peer.port(), Count), 20000);
    // While its receives fill their batch, the reader hands its lines over every three receives,
    // not once the flood is over.
    QVERIFY2(thread.Counters().LargestHandOverLines <= HandOverReceives * 8,
             QByteArray::number(qulonglong(thread.Counters().LargestHandOverLines)));
    thread.Stop();
}

void TestReceiveThread::backlogIsTakenAtOnce_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("padding");
    QTest::addColumn<int>("firstTake");
    // More than a take's lines, and more than a take's bytes of long lines.
    QTest::newRow("lines") << int(TakeLines) + 500 << 0 << int(TakeLines);
    QTest::newRow("bytes") << 5000 << 1000 << int(TakeBytes / 1035);
}

void TestReceiveThread::backlogIsTakenAtOnce() {
    QFETCH(int, count);
    QFETCH(int, padding);
    QFETCH(int, firstTake);
    const auto form = showForm1();
    int port = 0;
    TReceiveThread thread(listeningSocket(port), port, 1);
    thread.Start();
    // The lines are handed over while the UI thread takes none; a hundred at a time fit any
    // kernel's buffer.
    UdpPeer peer;
    const std::string pad(size_t(padding), ' ');
    for (int sent = 0; sent < count;) {
        for (int i = 0; i < 100 && sent < count; ++i, ++sent)
            peer.sendTo(port, std::to_string(sent) + pad);
        QVERIFY(pollFor([&] { return thread.Counters().HandedLines == uint64_t(sent); }));
    }
    // One turn of the presenter, and no timer: it takes as much as a take holds, and leaves the
    // rest for a turn at once.
    QCoreApplication::sendPostedEvents();
    const TLogText &log = form->Memo1->Document();
    QVERIFY2(log.LineCount() - 1 <= firstTake && log.LineCount() - 1 >= firstTake * 9 / 10,
             QByteArray::number(log.LineCount()));
    QCOMPARE(thread.NextTurnMs(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(log.LineCount(), count + 1, 20000);
    QCOMPARE(log.Line(count - 1),
             receivedLine(peer.port(), QString::number(count - 1) + QString::fromStdString(pad)));
    thread.Stop();
}

UDPEEK_TEST_MAIN(TestReceiveThread)
#include "tst_receivethread.moc"
