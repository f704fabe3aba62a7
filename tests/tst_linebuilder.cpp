// The lines a reader makes of its receives, from datagrams put in a batch by hand: each line's
// bytes and where its payload starts, its sender, arrival and count of drops; what the readers
// share of the drops and arrivals; and the reports of what was lost.

#include "AnsiText.h"
#include "LineBuilder.h"
#include "ReadPacing.h"
#include "TestSupport.h"
#include "UdpSocket.h"

#include <arpa/inet.h>

#include <atomic>

namespace {

struct Datagram {
    QByteArray Address;
    int Port = 0;
    QByteArray Payload;
    uint32_t Drops = 0;
    int64_t Arrival = 0;
};

bool isIPv6(const Datagram &datagram) {
    return datagram.Address.contains(':');
}

// An IPv4 sender, or an IPv6 one where the address has a ':'.
net::SocketAddress sourceOf(const Datagram &datagram) {
    if (isIPv6(datagram)) {
        sockaddr_in6 source{};
        source.sin6_family = AF_INET6;
        source.sin6_port = htons(uint16_t(datagram.Port));
        inet_pton(AF_INET6, datagram.Address.constData(), &source.sin6_addr);
        return source;
    }
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_port = htons(uint16_t(datagram.Port));
    inet_pton(AF_INET, datagram.Address.constData(), &source.sin_addr);
    return source;
}

std::string_view view(const QByteArray &bytes) {
    return {bytes.constData(), size_t(bytes.size())};
}

// The line a datagram becomes, written out here rather than by the program's own function.
AnsiString expectedLine(const Datagram &datagram) {
    const std::string address = datagram.Address.toStdString();
    return DisplayToAnsi(QStringLiteral("Сообщение с адреса ")) +
           (isIPv6(datagram) ? '[' + address + ']' : address) + ':' +
           std::to_string(datagram.Port) + ": " + std::string(view(datagram.Payload));
}

// Brings the crew's count of drops to drops as readers would report it: rising by less than 2^31
// at a time from 0.
void raiseDrops(net::ReaderCrew &crew, uint32_t drops) {
    for (uint32_t step = 0; step < drops;) {
        step = drops - step > 0x70000000u ? step + 0x70000000u : drops;
        crew.sawDrops(step);
    }
    QCOMPARE(crew.seenDrops(), drops);
}

const TMergeRounds Needs{3, 1, 4, 1};

} // namespace

Q_DECLARE_METATYPE(Datagram)

class TestLineBuilder : public QObject {
    Q_OBJECT
private slots:
    void lines_data();
    void lines();
    void dropsAndArrivals_data();
    void dropsAndArrivals();
    void lossReports();
};

void TestLineBuilder::lines_data() {
    // The receives, each of its datagrams.
    QTest::addColumn<QList<QList<Datagram>>>("receives");
    const auto d = [](const char *address, int port, const QByteArray &payload) {
        return Datagram{address, port, payload, 0, 0};
    };
    QByteArray largest(net::DatagramBatch::MaxPayload, '\0');
    for (qsizetype i = 0; i < largest.size(); ++i)
        largest[i] = char(i * 7 % 256);
    QTest::newRow("one datagram") << QList<QList<Datagram>>{{d("127.0.0.1", 4000, "hello")}};
    QTest::newRow("an empty payload") << QList<QList<Datagram>>{{d("127.0.0.1", 4000, "")}};
    QTest::newRow("zero bytes and line breaks, byte for byte")
        << QList<QList<Datagram>>{{d("127.0.0.1", 4000, QByteArray("\0a\r\nb\n\0\r", 8))}};
    QTest::newRow("8-bit bytes") << QList<QList<Datagram>>{
        {d("127.0.0.1", 4000, "\xcf\xf0\xe8\xe2\xe5\xf2 \xff\x80\x98\x7f")}};
    QTest::newRow("the largest datagram") << QList<QList<Datagram>>{{d("127.0.0.1", 9, largest)}};
    QTest::newRow("ports 0 and 65535")
        << QList<QList<Datagram>>{{d("127.0.0.1", 0, "low"), d("127.0.0.1", 65535, "high")}};
    QTest::newRow("senders change within a receive")
        << QList<QList<Datagram>>{{d("127.0.0.1", 1, "a"), d("127.0.0.2", 2, "b"),
                                   d("127.0.0.1", 3, "c"), d("127.255.255.254", 4, "d")}};
    QTest::newRow("the sender of one receive in the next, then another")
        << QList<QList<Datagram>>{{d("127.0.0.2", 1, "a")},
                                  {d("127.0.0.2", 2, "b"), d("127.0.0.3", 3, "c")},
                                  {d("127.0.0.1", 4, "d")}};
    QTest::newRow("a sender of address 0 first")
        << QList<QList<Datagram>>{{d("0.0.0.0", 5, "zero"), d("127.0.0.1", 6, "one")}};
    // An IPv6 sender is kept in the batch once for each run of lines from it: every line must
    // still name its own, however they alternate within a receive and across receives.
    QTest::newRow("two IPv6 senders in one receive")
        << QList<QList<Datagram>>{{d("2001:db8::1", 1, "a"), d("2001:db8::2", 2, "b")}};
    QTest::newRow("IPv6 senders in turn, then the first again")
        << QList<QList<Datagram>>{{d("2001:db8::1", 1, "a"), d("2001:db8::1", 2, "b"),
                                   d("::1", 3, "c"), d("2001:db8::1", 4, "d")}};
    QTest::newRow("IPv6 senders in one batch over receives")
        << QList<QList<Datagram>>{{d("2001:db8::1", 1, "a")},
                                  {d("2001:db8::1", 2, "b"), d("2001:db8::2", 3, "c")},
                                  {d("2001:db8::3", 4, "d")}};
    QTest::newRow("IPv4 and IPv6 senders between each other")
        << QList<QList<Datagram>>{{d("::1", 1, "a"), d("127.0.0.1", 2, "b"), d("::2", 3, "c"),
                                   d("127.0.0.1", 4, "d"), d("::1", 5, "e")}};
    QTest::newRow("one IPv6 sender from two ports") << QList<QList<Datagram>>{
        {d("2001:db8::1", 1, "a"), d("2001:db8::1", 2, "b"), d("2001:db8::2", 2, "c")}};
    QTest::newRow("a receive of many") << [&] {
        QList<Datagram> many;
        for (int i = 0; i < 64; ++i)
            many << d(i % 3 ? "127.0.0.1" : "127.0.0.9", 1000 + i, QByteArray::number(i));
        return QList<QList<Datagram>>{many};
    }();
}

void TestLineBuilder::lines() {
    QFETCH(QList<QList<Datagram>>, receives);
    net::UdpSocket socket;
    net::ReaderCrew crew(socket.fd(), 1);
    std::atomic<bool> outOfMemory{false};
    TLineBuilder builder(crew, outOfMemory);
    TLineBatch batch;
    // Lines are added after what the batch holds already.
    batch.Bytes = "before";
    QList<Datagram> all;
    for (const QList<Datagram> &receive : receives) {
        net::DatagramBatch datagrams(int(receive.size()));
        int64_t bytes = 0;
        for (Datagram datagram : receive) {
            datagram.Arrival = 1000 + all.size();
            QVERIFY(datagrams.add(sourceOf(datagram), view(datagram.Payload), 0, datagram.Arrival));
            bytes += datagram.Payload.size() + net::DropCheckSpace;
            all << datagram;
        }
        QCOMPARE(builder.Build(datagrams, Needs, batch), bytes);
    }
    QVERIFY(!outOfMemory.load());
    QVERIFY(!builder.HasLost());
    QCOMPARE(batch.Entries.size(), size_t(all.size()));
    size_t at = 6;
    for (size_t i = 0; i < batch.Entries.size(); ++i) {
        const TLineBatch::TEntry &entry = batch.Entries[i];
        const Datagram &datagram = all[qsizetype(i)];
        const AnsiString line = expectedLine(datagram);
        QCOMPARE(entry.Begin, at);
        QCOMPARE(entry.End - entry.Begin, line.size());
        QVERIFY(batch.Bytes.compare(entry.Begin, line.size(), line) == 0);
        QCOMPARE(entry.End - entry.PayloadStart, size_t(datagram.Payload.size()));
        QCOMPARE(entry.Port, datagram.Port);
        const net::SocketAddress source = sourceOf(datagram);
        QVERIFY2(batch.Sender(entry) == source,
                 qPrintable(QStringLiteral("line %1 names %2 as its sender, not %3")
                                .arg(i)
                                .arg(QString::fromStdString(net::endpointText(batch.Sender(entry))),
                                     QString::fromStdString(net::endpointText(source)))));
        if (source.isIPv4()) {
            QCOMPARE(entry.Address.s_addr, source.v4().sin_addr.s_addr);
            QCOMPARE(entry.Peer, 0u);
        }
        QCOMPARE(entry.Arrival, datagram.Arrival);
        QCOMPARE(entry.Drops, 0u);
        QVERIFY(entry.Needs == Needs);
        at = entry.End;
    }
    QCOMPARE(batch.Bytes.size(), at);
    QCOMPARE(batch.Bytes.substr(0, 6), AnsiString("before"));
}

void TestLineBuilder::dropsAndArrivals_data() {
    // The count of drops the readers had reported and the latest arrival they had taken; of each
    // datagram of a receive, the kernel's count of drops and its arrival; then what the readers
    // share.
    QTest::addColumn<uint>("seenBefore");
    QTest::addColumn<qlonglong>("latestBefore");
    QTest::addColumn<QList<uint>>("drops");
    QTest::addColumn<QList<qlonglong>>("arrivals");
    QTest::addColumn<uint>("seen");
    QTest::addColumn<qlonglong>("latest");
    QTest::newRow("nothing dropped")
        << 0u << 0ll << QList<uint>{0, 0} << QList<qlonglong>{5, 6} << 0u << 6ll;
    QTest::newRow("drops rise within a receive")
        << 0u << 0ll << QList<uint>{1, 3, 7} << QList<qlonglong>{5, 6, 7} << 7u << 7ll;
    QTest::newRow("a lower count after a higher one")
        << 0u << 0ll << QList<uint>{7, 3} << QList<qlonglong>{5, 6} << 7u << 6ll;
    QTest::newRow("below what another reader reported")
        << 10u << 0ll << QList<uint>{4, 5} << QList<qlonglong>{5, 6} << 10u << 6ll;
    QTest::newRow("the count wraps around within a receive")
        << 0xFFFFFFF0u << 0ll << QList<uint>{0xFFFFFFF8u, 2, 0xFFFFFFFAu}
        << QList<qlonglong>{5, 6, 7} << 2u << 7ll;
    QTest::newRow("arrivals out of order")
        << 0u << 0ll << QList<uint>{0, 0, 0} << QList<qlonglong>{50, 90, 70} << 0u << 90ll;
    QTest::newRow("later arrivals taken by another reader")
        << 0u << 100ll << QList<uint>{0, 0} << QList<qlonglong>{50, 90} << 0u << 100ll;
}

void TestLineBuilder::dropsAndArrivals() {
    QFETCH(uint, seenBefore);
    QFETCH(qlonglong, latestBefore);
    QFETCH(QList<uint>, drops);
    QFETCH(QList<qlonglong>, arrivals);
    QFETCH(uint, seen);
    QFETCH(qlonglong, latest);
    net::UdpSocket socket;
    net::ReaderCrew crew(socket.fd(), 2);
    raiseDrops(crew, seenBefore);
    crew.sawArrival(latestBefore);
    std::atomic<bool> outOfMemory{false};
    TLineBuilder builder(crew, outOfMemory);
    net::DatagramBatch datagrams(int(drops.size()));
    for (qsizetype i = 0; i < drops.size(); ++i)
        QVERIFY(
            datagrams.add(sourceOf({"127.0.0.1", 4000, "x", 0, 0}), "x", drops[i], arrivals[i]));
    TLineBatch batch;
    builder.Build(datagrams, Needs, batch);
    // A line, not a report of losses, for each datagram: the losses are shown where the lines
    // are merged.
    QCOMPARE(batch.Entries.size(), size_t(drops.size()));
    for (qsizetype i = 0; i < drops.size(); ++i) {
        QCOMPARE(batch.Entries[size_t(i)].Drops, drops[i]);
        QCOMPARE(batch.Entries[size_t(i)].Arrival, arrivals[i]);
        QCOMPARE(batch.Entries[size_t(i)].Port, 4000);
    }
    QCOMPARE(crew.seenDrops(), seen);
    QCOMPARE(crew.latestArrival(), latest);
}

// A report of losses: an entry with no sender and no text, at the end of the batch.
void TestLineBuilder::lossReports() {
    net::UdpSocket socket;
    net::ReaderCrew crew(socket.fd(), 1);
    std::atomic<bool> outOfMemory{false};
    TLineBuilder builder(crew, outOfMemory);
    TLineBatch batch;
    batch.Bytes = "before";
    const auto checkReport = [&](size_t i, uint32_t drops, uint32_t lost, int64_t arrival) {
        QVERIFY(i < batch.Entries.size());
        const TLineBatch::TEntry &entry = batch.Entries[i];
        QCOMPARE(entry.Port, TLineBatch::NoSender);
        QCOMPARE(entry.Begin, entry.End);
        QCOMPARE(entry.PayloadStart, entry.End);
        QCOMPARE(entry.Drops, drops);
        QCOMPARE(entry.Lost, lost);
        QCOMPARE(entry.Arrival, arrival);
        QVERIFY(entry.Needs == Needs);
    };

    // Nothing lost and no drops past those reported: no report.
    builder.ReportLoss(batch, 0, 10, Needs);
    QCOMPARE(batch.Entries.size(), size_t(0));
    // The kernel's drops past those reported, once.
    builder.ReportLoss(batch, 4, 20, Needs);
    QCOMPARE(batch.Entries.size(), size_t(1));
    checkReport(0, 4, 0, 20);
    QCOMPARE(batch.Entries[0].Begin, size_t(6));
    QCOMPARE(crew.seenDrops(), 4u);
    builder.ReportLoss(batch, 4, 30, Needs);
    builder.ReportLoss(batch, 3, 30, Needs);
    QCOMPARE(batch.Entries.size(), size_t(1));

    // Lines made and not kept are reported before the next receive's lines, as arriving with
    // the first of them.
    builder.Lose(3);
    QVERIFY(builder.HasLost());
    net::DatagramBatch datagrams(2);
    const Datagram d{"127.0.0.1", 4000, "after", 4, 70};
    QVERIFY(datagrams.add(sourceOf(d), "after", 4, 70));
    QVERIFY(datagrams.add(sourceOf(d), "after", 4, 60));
    builder.Build(datagrams, Needs, batch);
    QVERIFY(!builder.HasLost());
    QCOMPARE(batch.Entries.size(), size_t(4));
    checkReport(1, 4, 3, 70);
    QCOMPARE(batch.Entries[2].Port, 4000);
    QCOMPARE(batch.Entries[2].Begin, size_t(6));
    QCOMPARE(batch.Entries[3].Arrival, int64_t(60));

    // More than one report can count: the rest in the next.
    builder.Lose(uint64_t(1) << 32 | 5);
    builder.ReportLoss(batch, 4, 80, Needs);
    QVERIFY(builder.HasLost());
    checkReport(4, 4, UINT32_MAX, 80);
    builder.ReportLoss(batch, 4, 90, Needs);
    QVERIFY(!builder.HasLost());
    checkReport(5, 4, 6, 90);
    builder.ReportLoss(batch, 4, 95, Needs);
    QCOMPARE(batch.Entries.size(), size_t(6));
    QVERIFY(!outOfMemory.load());
}

UDPEEK_TEST_MAIN(TestLineBuilder)
#include "tst_linebuilder.moc"
