#include "ArrivalTime.h"
#include "TestSupport.h"
#include "Unit1.h"
#include "Unit2.h"

#include <sys/socket.h>

namespace {

// "Отправлено сообщение" in Windows-1251, as the peer receives it.
const std::string
    Sent("\xCE\xF2\xEF\xF0\xE0\xE2\xEB\xE5\xED\xEE\x20\xF1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5");

// The address is fixed, so a test that types another spelling of it, such as 127.1, also checks
// that the log shows the full form.
QString sentLine(int port) {
    return QStringLiteral("Отправлено сообщение на адрес 127.0.0.1:%1").arg(port);
}

} // namespace

class TestSendText : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void outcome_data();
    void outcome();
    void answerReachesConnectedPeer();
    void sendsFromOwnSocketWhenNotListening();
    void failedSendIsReported();
    void linesArriveWhileReportIsOpen();

private:
    void pressSendMessage() { QTest::mouseClick(m_form->Button2, Qt::LeftButton); }

    std::unique_ptr<TForm1> m_form;
};

// Qt Test runs this before each test function and each data row, so fields, log and listener start
// afresh for every row of outcome().
void TestSendText::init() {
    m_form = showForm1();
}

// Runs after a failed check too, so a form left listening by one test is gone before the next
// begins.
void TestSendText::cleanup() {
    m_form.reset();
}

// An empty report marks a row whose send must succeed; otherwise the report is the exact text of
// the one box expected.
void TestSendText::outcome_data() {
    // "%p" stands for the receiving peer's port, "%x" for it in hexadecimal.
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("report");
    QTest::newRow("nothing arrived yet") << ""
                                         << ""
                                         << "'' is not a valid integer value.";
    QTest::newRow("port not a number") << "127.0.0.1"
                                       << "port"
                                       << "'port' is not a valid integer value.";
    // Both fields are wrong here, and the report names the port: it is checked before the address.
    QTest::newRow("port before address") << "nowhere"
                                         << "7778x"
                                         << "'7778x' is not a valid integer value.";
    // 0, 65536 and -1 parse as integers but fall outside 1 to 65535, so they get a different
    // report from text that is no number.
    QTest::newRow("port zero") << "127.0.0.1"
                               << "0"
                               << "'0' is not a valid port number.";
    QTest::newRow("port beyond") << "127.0.0.1"
                                 << "65536"
                                 << "'65536' is not a valid port number.";
    QTest::newRow("port negative") << "127.0.0.1"
                                   << "-1"
                                   << "'-1' is not a valid port number.";
    QTest::newRow("address a name") << "nowhere"
                                    << "%p"
                                    << "'nowhere' is not a valid IPv4 address.";
    QTest::newRow("address empty") << ""
                                   << "%p"
                                   << "'' is not a valid IPv4 address.";
    QTest::newRow("address with words") << "127.0.0.1 x"
                                        << "%p"
                                        << "'127.0.0.1 x' is not a valid IPv4 address.";
    QTest::newRow("address part too large") << "127.0.0.256"
                                            << "%p"
                                            << "'127.0.0.256' is not a valid IPv4 address.";
    QTest::newRow("port blanks") << "127.0.0.1"
                                 << "  "
                                 << "'  ' is not a valid integer value.";
    QTest::newRow("port lone sign") << "127.0.0.1"
                                    << "+"
                                    << "'+' is not a valid integer value.";
    // Past the 32-bit range the text counts as no integer at all, not as a port out of range.
    QTest::newRow("port huge") << "127.0.0.1"
                               << "99999999999"
                               << "'99999999999' is not a valid integer value.";
    // Nine hexadecimal digits after the $, one more than 32 bits can hold.
    QTest::newRow("port hex past eight digits") << "127.0.0.1"
                                                << "$123456789"
                                                << "'$123456789' is not a valid integer value.";
    // The literal is split because a \x escape takes in all hexadecimal digits that follow:
    // "\x7f80" would be a single escape, not DEL and then 80.
    QTest::newRow("port control character") << "127.0.0.1"
                                            << "\x7f"
                                               "80"
                                            << "'\x7f"
                                               "80' is not a valid integer value.";
    // The report must quote the whole text, however long, without cutting it.
    QTest::newRow("port long") << "127.0.0.1" << QString(32767, u'9')
                               << "'" + QString(32767, u'9') + "' is not a valid integer value.";
    QTest::newRow("address control characters") << "127.0.0.1\x01"
                                                << "%p"
                                                << "'127.0.0.1\x01' is not a valid IPv4 address.";
    // The last character is a fullwidth digit one: a digit to Unicode, but not ASCII.
    QTest::newRow("address non-ascii")
        << QString::fromUtf8("127.0.0.１") << "%p"
        << QString::fromUtf8("'127.0.0.１' is not a valid IPv4 address.");
    QTest::newRow("address long") << QString(32767, u'1') << "%p"
                                  << "'" + QString(32767, u'1') + "' is not a valid IPv4 address.";
    QTest::newRow("sent") << "127.0.0.1"
                          << "%p"
                          << "";
    QTest::newRow("short address") << "127.1"
                                   << "%p"
                                   << "";
    // Leading blanks are accepted, though blanks alone are refused above.
    QTest::newRow("blanks before port") << "127.0.0.1"
                                        << "  %p"
                                        << "";
    // For a peer on port 40001 the field holds $9c41.
    QTest::newRow("hexadecimal port") << "127.0.0.1"
                                      << "$%x"
                                      << "";
}

void TestSendText::outcome() {
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QString, report);
    UdpPeer peer;
    // The peer's port is known once its socket exists, so the placeholders are filled here and not
    // in the table. The replaced text is also what the field is compared with at the end.
    port.replace(QStringLiteral("%p"), QString::number(peer.port()));
    port.replace(QStringLiteral("%x"), QString::number(peer.port(), 16));
    m_form->Edit3->SetText(address);
    m_form->Edit2->SetText(port);

    ReportWatcher watcher;
    pressSendMessage();
    std::string payload;
    sockaddr_in from{};
    if (report.isEmpty()) {
        QCOMPARE(watcher.reports.size(), 0);
        QVERIFY(peer.receive(payload, from));
        QCOMPARE(payload, Sent);
        QCOMPARE(logLines(m_form->Memo1), QStringList{sentLine(peer.port())});
        QCOMPARE(m_form->Memo1->SelStart(), m_form->Memo1->TextLength());
    } else {
        QCOMPARE(watcher.reports.size(), 1);
        QCOMPARE(watcher.reports.front().text, report);
        // A refused send leaves no trace: no datagram at the peer and no line in the log.
        QVERIFY(!peer.receive(payload, from, 100));
        QCOMPARE(m_form->Memo1->Text(), QString());
    }
    // The fields are left as the user had them.
    QCOMPARE(m_form->Edit3->Text(), address);
    QCOMPARE(m_form->Edit2->Text(), port);
}

void TestSendText::answerReachesConnectedPeer() {
    const int listening = startListening(*m_form);
    // A connected socket, as nc -u has, takes datagrams from the listening port only.
    UdpPeer peer;
    peer.connectTo(listening);
    peer.sendTo(listening, "hello");
    // Until the datagram is shown the port field is empty, and the click would end in a report
    // instead of an answer.
    QTRY_COMPARE(m_form->Edit2->Text(), QString::number(peer.port()));

    const int64_t before = ArrivalNow();
    pressSendMessage();
    const int64_t after = ArrivalNow();
    std::string payload;
    sockaddr_in from{};
    QVERIFY(peer.receive(payload, from));
    QCOMPARE(payload, Sent);
    // The answer has to leave through the listening socket; from any other port the kernel would
    // not deliver it to a connected peer.
    QCOMPARE(int(ntohs(from.sin_port)), listening);
    QCOMPARE(logLines(m_form->Memo1),
             (QStringList{receivedLine(peer.port(), "hello"), sentLine(peer.port())}));
    // The line of the answer keeps when it was sent.
    const int64_t sent = m_form->Memo1->Document().Arrival(1);
    QVERIFY(sent >= before && sent <= after);
}

void TestSendText::sendsFromOwnSocketWhenNotListening() {
    UdpPeer peer;
    m_form->Edit3->SetText(QStringLiteral("127.0.0.1"));
    m_form->Edit2->SetText(QString::number(peer.port()));
    std::string payload;
    sockaddr_in from{};

    // Before Start.
    pressSendMessage();
    QVERIFY(peer.receive(payload, from));
    QCOMPARE(payload, Sent);
    // Nothing is bound to the sender's port any more, so the socket used for this send did not
    // outlive it.
    QCOMPARE(socketsBoundTo(ntohs(from.sin_port)).size(), 0);

    // After the listener has ended.
    const int listening = startListening(*m_form);
    ReportWatcher watcher;
    ::shutdown(socketsBoundTo(listening).front(), SHUT_RDWR);
    // The start button becoming enabled again is the sign that the listener has ended; a click
    // before that could still go out through its socket.
    QTRY_VERIFY(m_form->Button1->Enabled());
    pressSendMessage();
    QVERIFY(peer.receive(payload, from));
    QCOMPARE(payload, Sent);
    QVERIFY(int(ntohs(from.sin_port)) != listening);
    // The one report belongs to the end of the listener, since the send itself got through.
    QCOMPARE(watcher.reports.size(), 1);
    QCOMPARE(logLines(m_form->Memo1), (QStringList{sentLine(peer.port()), sentLine(peer.port())}));
}

void TestSendText::failedSendIsReported() {
    const int listening = startListening(*m_form);
    UdpPeer peer;
    peer.sendTo(listening, "x");
    // Showing this datagram also puts the peer's address and port in the fields, which the click
    // below sends to.
    QTRY_COMPARE(logLines(m_form->Memo1).size(), 1);
    // The listening sockets can no longer send, but still receive.
    for (const int socket : socketsBoundTo(listening))
        ::shutdown(socket, SHUT_WR);

    ReportWatcher watcher;
    pressSendMessage();
    QCOMPARE(watcher.reports.size(), 1);
    QCOMPARE(watcher.reports.front().text,
             QStringLiteral("Cannot send to 127.0.0.1:%1: Broken pipe.").arg(peer.port()));
    // The failed send adds no line: the log still holds just the received one.
    QCOMPARE(logLines(m_form->Memo1).size(), 1);
    peer.sendTo(listening, "y");
    QTRY_COMPARE(logLines(m_form->Memo1).size(), 2);
}

void TestSendText::linesArriveWhileReportIsOpen() {
    const int listening = startListening(*m_form);
    UdpPeer peer;
    ReportWatcher watcher;
    // A failed check inside the lambda returns from the lambda alone. This flag then stays false
    // and fails the test after the click.
    bool stillOpen = false;
    // A flood while the box is open.
    constexpr int Count = 5000;
    watcher.whileOpen = [&] {
        const int fd = socketsBoundTo(listening).value(0, -1);
        QVERIFY(fd >= 0);
        for (int i = 0; i < Count; ++i) {
            // Waiting for room before each datagram keeps the kernel from dropping any, so the
            // exact count below can be demanded.
            QVERIFY(waitForRoomInQueue(fd));
            peer.sendTo(listening, std::to_string(i));
        }
        // One more than Count, because the document ends with an empty line after the last line
        // break.
        QTRY_COMPARE(m_form->Memo1->Document().LineCount(), Count + 1);
        QCOMPARE(m_form->Edit2->Text(), QString::number(peer.port()));
        QCOMPARE(m_form->Edit3->Text(), QStringLiteral("127.0.0.1"));
        // Taken last, so it shows that the box stayed open while the whole flood was logged and
        // the fields were filled.
        stillOpen = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr;
    };
    // Nothing has arrived: the port field is empty.
    pressSendMessage();
    QVERIFY(stillOpen);
    QCOMPARE(watcher.reports.size(), 1);
    // The report still quotes the empty port read at the click, although the flood has filled the
    // field since.
    QCOMPARE(watcher.reports.front().text, QStringLiteral("'' is not a valid integer value."));
    QCOMPARE(logLines(m_form->Memo1).at(Count - 1),
             receivedLine(peer.port(), QString::number(Count - 1)));
}

UDPEEK_TEST_MAIN(TestSendText)
#include "tst_sendtext.moc"
