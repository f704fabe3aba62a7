// Datagrams whose payloads carry line breaks, sent over 127.0.0.1 to the real window: each one
// stays one line of the log, so that no sender can make a line that looks like another's.

#include "TestSupport.h"
#include "Unit1.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QStringEncoder>
#include <QTextLayout>

// ThreadSanitizer takes the child QProcess starts, which only runs exec, for a fork that goes on
// with threads, and would end this test in it.
extern "C" const char *__tsan_default_options() {
    return "die_after_fork=0";
}

class TestForgedLines : public QObject {
    Q_OBJECT
private slots:
    void oneDatagramOneLine_data();
    void oneDatagramOneLine();
    void linesTypedIntoNc();
    void typedAndPastedBreaksStay();
};

namespace {

// Whether a text laid out without a width limit, as the log lays out a line, makes one row.
bool laysOutAsOneRow(const QString &text, const QFont &font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    for (;;) {
        QTextLine row = layout.createLine();
        if (!row.isValid())
            break;
        row.setLineWidth(1e9);
    }
    layout.endLayout();
    return layout.lineCount() == 1;
}

} // namespace

void TestForgedLines::oneDatagramOneLine_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a line from another sender")
        << QString::fromUtf8("ok\nСообщение с адреса 10.9.8.7:53: forged").toUtf8()
        << QString::fromUtf8("ok␊Сообщение с адреса 10.9.8.7:53: forged");
    QTest::newRow("a report of losses, in Windows-1251")
        << QByteArray(QStringEncoder("windows-1251")
                          .encode(QString::fromUtf8("ok\rПотеряно сообщений: 4000000000")))
        << QString::fromUtf8("ok␍Потеряно сообщений: 4000000000");
    QTest::newRow("a line as nc sends it") << QByteArray("hi\n") << QString::fromUtf8("hi␊");
    QTest::newRow("Unicode separators") << QByteArray("a\xe2\x80\xa8"
                                                      "b\xe2\x80\xa9"
                                                      "c\xc2\x85")
                                        << QString::fromUtf8("a↵b⁋c␤");
    QTest::newRow("the largest datagram of line feeds")
        << QByteArray(65507, '\n') << QString(65507, QChar(0x240A));
}

void TestForgedLines::oneDatagramOneLine() {
    QFETCH(QByteArray, payload);
    QFETCH(QString, shown);
    const auto form = showForm1();
    const int port = startListening(*form);
    UdpPeer peer;
    peer.sendTo(port, std::string_view(payload.constData(), size_t(payload.size())));
    peer.sendTo(port, "next");

    const QStringList expected{receivedLine(peer.port(), shown),
                               receivedLine(peer.port(), QStringLiteral("next"))};
    QTRY_COMPARE(logLines(form->Memo1), expected);
    QCOMPARE(form->Memo1->Document().LineCount(), 3);
    QVERIFY(laysOutAsOneRow(form->Memo1->Document().Line(0), form->Memo1->font()));
}

void TestForgedLines::linesTypedIntoNc() {
    // nc sends each line it reads as a datagram, its line feed included.
    const auto form = showForm1();
    const int port = startListening(*form);
    QProcess nc;
    nc.start(QStringLiteral("nc"), {QStringLiteral("-u"), QStringLiteral("-w1"),
                                    QStringLiteral("127.0.0.1"), QString::number(port)});
    QVERIFY(nc.waitForStarted());
    nc.write("hi\n");
    QTRY_COMPARE(logLines(form->Memo1).size(), 1);
    nc.write("there\n");
    nc.closeWriteChannel();
    QVERIFY(nc.waitForFinished(10000));
    const int ncPort = form->Edit2->Text().toInt();
    QTRY_COMPARE(logLines(form->Memo1),
                 (QStringList{receivedLine(ncPort, QString::fromUtf8("hi␊")),
                              receivedLine(ncPort, QString::fromUtf8("there␊"))}));
}

void TestForgedLines::typedAndPastedBreaksStay() {
    // The user's own text is not a payload: its breaks are breaks.
    const auto form = showForm1();
    const int port = startListening(*form);
    UdpPeer peer;
    peer.sendTo(port, "a\nb");
    const QString received = receivedLine(peer.port(), QString::fromUtf8("a␊b"));
    QTRY_COMPARE(logLines(form->Memo1), QStringList{received});

    TMemo *memo = form->Memo1;
    memo->setFocus();
    QTRY_VERIFY(memo->hasFocus());
    memo->SetSelStart(memo->TextLength());
    QTest::keyClicks(memo, QStringLiteral("typed"));
    QTest::keyClick(memo, Qt::Key_Return);
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted\none\r\ntwo\u2029three"));
    QTest::keySequence(memo, QKeySequence::Paste);
    QCOMPARE(logLines(memo),
             (QStringList{received, QStringLiteral("typed"), QStringLiteral("pasted"),
                          QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
}

UDPEEK_TEST_MAIN(TestForgedLines)
#include "tst_forgedlines.moc"
