// What the log is shown of batches handed over by hand, through a sink that records: the lines in
// arrival order over the readers, the losses before the line they came before, the arrival times
// on the real-time clock, the last line's sender, lines held back for a reader's round, takes
// bounded in bytes, a take the log had no memory for, and the end of the readers.

#include "ArrivalTime.h"
#include "FramePacing.h"
#include "LineText.h"
#include "Presenter.h"
#include "Sockets.h"
#include "TestSupport.h"

#include <arpa/inet.h>

#include <memory>
#include <new>

namespace {

// A line of port p comes from 127.0.0.p with the payload "payload p".
in_addr addressOf(int port) {
    in_addr address{};
    address.s_addr = htonl(INADDR_LOOPBACK + uint32_t(port % 250));
    return address;
}

void addLine(TLineBatch &batch, int port, int64_t arrival, uint32_t drops = 0,
             const TMergeRounds &needs = {}, const std::string &payload = {}) {
    const size_t begin = batch.Bytes.size();
    const in_addr address = addressOf(port);
    const size_t payloadStart =
        AppendLine(batch.Bytes, net::inet_ntoa(address), port,
                   payload.empty() ? "payload " + std::to_string(port) : payload);
    batch.Entries.push_back(
        {begin, payloadStart, batch.Bytes.size(), port, address, arrival, drops, 0, needs});
}

void addReport(TLineBatch &batch, uint32_t lost, int64_t arrival, uint32_t drops = 0) {
    const size_t at = batch.Bytes.size();
    batch.Entries.push_back({at, at, at, TLineBatch::NoSender, {}, arrival, drops, lost, {}});
}

// Entries in words: "P.T.D" a line of port P that arrived at T when the kernel's count of drops
// was D; "LN.T.D" a reader's report of N lines never made.
TLineBatch batchOf(size_t reader, const QString &entries) {
    TLineBatch batch;
    batch.Reader = reader;
    for (const QString &entry : entries.split(u' ', Qt::SkipEmptyParts)) {
        const bool report = entry.startsWith(u'L');
        const QStringList n = entry.mid(report ? 1 : 0).split(u'.');
        if (report)
            addReport(batch, n[0].toUInt(), n[1].toLongLong(), n[2].toUInt());
        else
            addLine(batch, n[0].toInt(), n[1].toLongLong(), n[2].toUInt());
    }
    return batch;
}

// Lines in words: "P@T" the line of port P, "-N@T" a line that counts N lost, arriving at T on the
// steady clock.
QString expectedText(const QString &token) {
    const QString what = token.section(u'@', 0, 0);
    if (what.startsWith(u'-'))
        return QStringLiteral("Потеряно сообщений: ") + what.mid(1);
    const int port = what.toInt();
    return QStringLiteral("Сообщение с адреса %1:%2: payload %2")
        .arg(QString::fromStdString(net::inet_ntoa(addressOf(port))))
        .arg(port);
}

struct Shown {
    QString Text;
    int64_t Arrival;
};

// A presenter on a queue of its own, woken as the receive thread wakes it: by an event posted to
// the UI thread. What it shows is recorded, take by take.
class Fixture {
public:
    Fixture()
        : queue(SIZE_MAX,
                [this] {
                    QMetaObject::invokeMethod(
                        &m_context, [this] { presenter->Present(); }, Qt::QueuedConnection);
                    return true;
                })
        , presenter(std::make_unique<TLinePresenter>(
              queue, TLinePresenter::TSink{
                         [this](const std::vector<TAnsiLine> &lines) {
                             if (failShows > 0) {
                                 --failShows;
                                 throw std::bad_alloc();
                             }
                             QList<Shown> take;
                             for (const TAnsiLine &line : lines)
                                 take.append({AnsiLineToDisplay(line.Text, line.PayloadStart),
                                              line.Arrival});
                             takes.append(take);
                             events << QStringLiteral("take");
                         },
                         [this](const net::SocketAddress &sender) {
                             events << QStringLiteral("sender %1 %2")
                                           .arg(sender.port())
                                           .arg(QString::fromStdString(net::addressText(sender)));
                         },
                         [this](int error) { events << QStringLiteral("ended %1").arg(error); }})) {
    }
    ~Fixture() { presenter->Stop(); }

    void handOver(size_t reader, uint32_t round, TLineBatch batch) {
        batch.Reader = reader;
        queue.HandOver(reader, round, batch);
    }

    // Whether take i is the lines given in words, each at its arrival on the real-time clock.
    bool takeIs(qsizetype i, const QString &lines) const {
        const QStringList tokens = lines.split(u' ', Qt::SkipEmptyParts);
        if (i >= takes.size() || takes[i].size() != tokens.size()) {
            qWarning() << "take" << i << "of" << takes.size() << "has"
                       << (i < takes.size() ? takes[i].size() : -1) << "lines, not"
                       << tokens.size();
            return false;
        }
        // One offset between the clocks for the whole take.
        const int64_t offset = SteadyToArrival();
        for (qsizetype k = 0; k < tokens.size(); ++k) {
            const Shown &shown = takes[i][k];
            const int64_t arrival = tokens[k].section(u'@', 1).toLongLong();
            const int64_t takeOffset =
                takes[i][0].Arrival - tokens[0].section(u'@', 1).toLongLong();
            if (shown.Text != expectedText(tokens[k]) || shown.Arrival - arrival != takeOffset ||
                std::llabs(takeOffset - offset) > 1000000000) {
                qWarning() << "line" << k << "of take" << i << "is" << shown.Text << shown.Arrival
                           << "not" << expectedText(tokens[k]) << arrival << "+" << offset;
                return false;
            }
        }
        return true;
    }

    TLineQueue queue;
    std::unique_ptr<TLinePresenter> presenter;
    QList<QList<Shown>> takes;
    QStringList events;
    int failShows = 0;

private:
    QObject m_context;
};

} // namespace

class TestPresenter : public QObject {
    Q_OBJECT
private slots:
    void inArrivalOrderOverTheReaders();
    void losses_data();
    void losses();
    void heldBackForARound();
    void takesBoundedInBytes();
    void aTakeWithNoMemory();
    void endedOnceAllIsShown();
};

// The merge's order, not the order of the hand-overs: the sender named is the last line's by
// arrival.
void TestPresenter::inArrivalOrderOverTheReaders() {
    Fixture f;
    f.handOver(0, 1, batchOf(0, QStringLiteral("1.10.0 4.40.0")));
    f.handOver(1, 1, batchOf(1, QStringLiteral("2.20.0 3.30.0")));
    QTRY_COMPARE(f.takes.size(), 1);
    QVERIFY(f.takeIs(0, QStringLiteral("1@10 2@20 3@30 4@40")));
    QCOMPARE(f.events, (QStringList{"take", "sender 4 127.0.0.5"}));
    QCOMPARE(f.presenter->Takes(), uint64_t(1));
}

void TestPresenter::losses_data() {
    // The batches of one reader, one a take, and what each take shows.
    QTest::addColumn<QStringList>("batches");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("drops before the first line queued after them")
        << QStringList{"1.10.0 2.20.3 3.30.3"} << QStringList{"1@10 -3@20 2@20 3@30"}
        << QStringList{"take", "sender 3 127.0.0.4"};
    // Readers take datagrams in any order: the first in arrival order shows where drops were.
    QTest::newRow("drops before the first line by arrival")
        << QStringList{"2.20.3 1.10.3"} << QStringList{"-3@10 1@10 2@20"}
        << QStringList{"take", "sender 2 127.0.0.3"};
    QTest::newRow("lines never made, before the next line")
        << QStringList{"1.10.0 L2.15.0 2.20.0"} << QStringList{"1@10 -2@20 2@20"}
        << QStringList{"take", "sender 2 127.0.0.3"};
    QTest::newRow("lines never made at the end of the take")
        << QStringList{"1.10.0 L2.15.0"} << QStringList{"1@10 -2@15"}
        << QStringList{"take", "sender 1 127.0.0.2"};
    QTest::newRow("drops and lines never made in one line")
        << QStringList{"1.10.0 L2.15.4 2.20.4"} << QStringList{"1@10 -6@20 2@20"}
        << QStringList{"take", "sender 2 127.0.0.3"};
    QTest::newRow("a take of losses alone names no sender")
        << QStringList{"L3.15.0"} << QStringList{"-3@15"} << QStringList{"take"};
    QTest::newRow("drops shown once over two takes")
        << QStringList{"1.10.3", "2.20.3 3.30.5"} << QStringList{"-3@10 1@10", "2@20 -2@30 3@30"}
        << QStringList{"take", "sender 1 127.0.0.2", "take", "sender 3 127.0.0.4"};
}

void TestPresenter::losses() {
    QFETCH(QStringList, batches);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, events);
    Fixture f;
    for (qsizetype i = 0; i < batches.size(); ++i) {
        f.handOver(0, uint32_t(i + 1), batchOf(0, batches[i]));
        QTRY_COMPARE(f.takes.size(), i + 1);
        QVERIFY(f.takeIs(i, shown[i]));
    }
    QCOMPARE(f.events, events);
}

// A line waits until every reader has delivered the rounds it needs: a line that came before it
// may still be on its way.
void TestPresenter::heldBackForARound() {
    Fixture f;
    TLineBatch first;
    addLine(first, 1, 10, 0, {0, 2, 0, 0});
    f.handOver(0, 1, std::move(first));
    f.handOver(1, 1, batchOf(1, QStringLiteral("3.30.0")));
    QVERIFY(postedEventsDelivered());
    QCOMPARE(f.takes.size(), 0);
    QVERIFY(f.events.isEmpty());
    // Reader 1's round 2 brings a line that came between them.
    f.handOver(1, 2, batchOf(1, QStringLiteral("2.20.0")));
    QTRY_COMPARE(f.takes.size(), 1);
    QVERIFY(f.takeIs(0, QStringLiteral("1@10 2@20 3@30")));
    QCOMPARE(f.events, (QStringList{"take", "sender 3 127.0.0.4"}));
}

// A take holds at most TakeBytes of lines: the rest comes in the next take, at once.
void TestPresenter::takesBoundedInBytes() {
    Fixture f;
    TLineBatch batch;
    const std::string largest(net::DatagramBatch::MaxPayload, 'x');
    constexpr int Lines = 100;
    for (int i = 0; i < Lines; ++i)
        addLine(batch, i + 1, i, 0, {}, largest);
    const size_t lineBytes = batch.Entries[0].End - batch.Entries[0].Begin;
    const auto first = qsizetype(TakeBytes / lineBytes);
    QVERIFY(first > 1 && first < Lines);
    f.handOver(0, 1, std::move(batch));
    QTRY_COMPARE(f.takes.size(), 2);
    QCOMPARE(f.takes[0].size(), first);
    QCOMPARE(f.takes[1].size(), Lines - first);
    for (qsizetype i = 0; i < Lines; ++i) {
        const Shown &line = i < first ? f.takes[0][i] : f.takes[1][i - first];
        const int port = int(i) + 1;
        QCOMPARE(line.Text, QStringLiteral("Сообщение с адреса %1:%2: ")
                                    .arg(QString::fromStdString(net::inet_ntoa(addressOf(port))))
                                    .arg(port) +
                                QString(net::DatagramBatch::MaxPayload, u'x'));
    }
    QCOMPARE(f.events,
             (QStringList{"take", QStringLiteral("sender %1 127.0.0.%2").arg(first).arg(first + 1),
                          "take", "sender 100 127.0.0.101"}));
}

// Lines the log had no memory for are counted as lost before the next line shown, and said once.
void TestPresenter::aTakeWithNoMemory() {
    ReportWatcher watcher;
    Fixture f;
    f.failShows = 1;
    f.handOver(0, 1, batchOf(0, QStringLiteral("1.10.0 2.20.0")));
    QTRY_COMPARE(watcher.reports.size(), 1);
    QCOMPARE(watcher.reports[0].text,
             QStringLiteral("Out of memory: the datagrams that could not be kept are counted as "
                            "lost."));
    QCOMPARE(f.takes.size(), 0);
    QVERIFY(f.queue.OutOfMemory().load());
    // No sender is named for lines that are not in the log.
    QVERIFY(f.events.isEmpty());
    f.handOver(0, 2, batchOf(0, QStringLiteral("3.30.0")));
    QTRY_COMPARE(f.takes.size(), 1);
    QVERIFY(f.takeIs(0, QStringLiteral("-2@30 3@30")));
    QCOMPARE(f.events, (QStringList{"take", "sender 3 127.0.0.4"}));
    QCOMPARE(watcher.reports.size(), 1);
}

// The readers' end is told once, after every line they handed over is shown.
void TestPresenter::endedOnceAllIsShown() {
    Fixture f;
    TLineBatch held;
    addLine(held, 1, 10, 0, {0, 2, 0, 0});
    f.handOver(0, 1, std::move(held));
    f.queue.Ended(104);
    QVERIFY(postedEventsDelivered());
    QVERIFY(f.events.isEmpty());
    f.queue.Delivered(1, 2);
    QTRY_COMPARE(f.events, (QStringList{"take", "sender 1 127.0.0.2", "ended 104"}));
    QVERIFY(f.takeIs(0, QStringLiteral("1@10")));
}

UDPEEK_TEST_MAIN(TestPresenter)
#include "tst_presenter.moc"
