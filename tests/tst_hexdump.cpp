// Copy as Hex: the dump beside `hexdump -C -v` on the same bytes, and the lines of a log as it
// gives them, from the file and from memory.

#include "AnsiText.h"
#include "HexCopy.h"
#include "HexDump.h"
#include "LogText.h"
#include "TestSupport.h"

#include <QProcess>

#include <ctime>
#include <deque>

class TestHexDump : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void likeHexdump_data();
    void likeHexdump();
    void linesOfTheLog_data();
    void linesOfTheLog();
    void lengthsAhead();
};

void TestHexDump::initTestCase() {
    qputenv("TZ", "UTC");
    tzset();
}

void TestHexDump::likeHexdump_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("none") << QByteArray();
    QTest::newRow("one byte") << QByteArray("A");
    QTest::newRow("15 bytes") << QByteArray("0123456789abcde");
    QTest::newRow("16 bytes") << QByteArray("0123456789abcdef");
    QTest::newRow("17 bytes") << QByteArray("0123456789abcdefg");
    QTest::newRow("zero, DEL, high and edge bytes") << QByteArray("\0\x1f \x7e\x7f\x80\xff\n\r", 9);
    QByteArray every;
    for (int i = 0; i < 256; ++i)
        every += char(i);
    QTest::newRow("every byte") << every;
    // Equal rows, which hexdump without -v would fold into "*".
    QTest::newRow("65,507 equal bytes") << QByteArray(65507, 'x');
    QByteArray varied(65507, '\0');
    for (int i = 0; i < varied.size(); ++i)
        varied[i] = char(i * 7 % 251);
    QTest::newRow("65,507 bytes") << varied;
}

void TestHexDump::likeHexdump() {
    QFETCH(QByteArray, bytes);
    QProcess hexdump;
    hexdump.start(QStringLiteral("hexdump"), {QStringLiteral("-C"), QStringLiteral("-v")});
    QVERIFY2(hexdump.waitForStarted(), "hexdump (bsdextrautils) is needed");
    hexdump.write(bytes);
    hexdump.closeWriteChannel();
    QVERIFY(hexdump.waitForFinished());
    const QString expected = QString::fromLatin1(hexdump.readAllStandardOutput());
    QCOMPARE(HexDump(std::string_view(bytes.constData(), size_t(bytes.size()))), expected);
}

void TestHexDump::linesOfTheLog_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("1 byte") << QByteArray("A");
    QTest::newRow("16 bytes") << QByteArray("0123456789abcdef");
    QTest::newRow("17 bytes") << QByteArray("0123456789abcdefg");
    QTest::newRow("65,507 bytes") << QByteArray(65507, '\x90');
    QTest::newRow("a zero byte") << QByteArray("a\0b", 3);
    QTest::newRow("Windows-1251") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2");
    // The marks the log shows for a zero byte and a line feed, sent as themselves.
    QTest::newRow("UTF-8 with the marks") << QByteArray("\xe2\x90\x80 and \xe2\x90\x8a\n");
    QTest::newRow("CR LF") << QByteArray("one\r\ntwo");
}

void TestHexDump::linesOfTheLog() {
    QFETCH(QByteArray, payload);
    const std::string bytes(payload.constData(), size_t(payload.size()));
    const auto prefix = [](int port) {
        return DisplayToAnsi(
            QStringLiteral("Сообщение с адреса 127.0.0.%1:%2: ").arg(port % 7).arg(port));
    };
    // 2026-12-24T08:13:15.123Z.
    const int64_t time = int64_t(1798099995) * 1000000000 + 123456789;
    std::deque<std::string> kept;
    std::vector<TAnsiLine> lines;
    const auto add = [&](int port, const std::string &p, int64_t at) {
        kept.push_back(prefix(port) + p);
        lines.push_back({kept.back(), prefix(port).size(), at});
    };
    add(4001, bytes, time);
    // Lines enough that the first is read from the file, the last from what waits to be written.
    for (int i = 0; i < 40000; ++i)
        add(5000, "filler " + std::to_string(i), time);
    add(4002, bytes, time + 86400000000000);
    TLogText text;
    text.AddLines(lines);
    QVERIFY(text.StoreUsesFile());
    QVERIFY(text.StoreUse().fileBytes > 0);
    text.AddLine(QStringLiteral("Потеряно сообщений: 1"), time);
    text.Insert(text.Length(), QStringLiteral("Ж typed"));
    const int last = text.LineCount() - 1;

    const QString dump = HexDump(bytes);
    const QString first = QStringLiteral("127.0.0.4:4001 2026-12-24T08:13:15.123+00:00\n") + dump;
    const QString second = QStringLiteral("127.0.0.5:4002 2026-12-25T08:13:15.123+00:00\n") + dump;
    const QString typed = QStringLiteral("typed\n") + HexDump("\xd0\x96 typed");
    QCOMPARE(HexText(HexLinesOf(text, 0, 0)), first);
    // Over the file and what waits to be written, several senders, a loss line and typing.
    const QString all = HexText(HexLinesOf(text, 0, last));
    QVERIFY(all.startsWith(first + u'\n' +
                           QStringLiteral("127.0.0.2:5000 2026-12-24T08:13:15.123+00:00\n") +
                           HexDump("filler 0") + u'\n'));
    QVERIFY(all.endsWith(u'\n' + second + u'\n' + typed));
    QCOMPARE(all.count(QStringLiteral("127.0.0.2:5000 ")), 40000);
    QCOMPARE(HexText(HexLinesOf(text, last - 2, last)), second + u'\n' + typed);
    // The loss line alone gives nothing.
    QCOMPARE(HexText(HexLinesOf(text, last - 1, last - 1)), QString());

    // The size a copy is bounded by is the text's, counted before it is made; the text made with
    // room for it is the same, and a cancel leaves nothing.
    const std::vector<THexLine> hex = HexLinesOf(text, 0, last);
    qsizetype characters = qsizetype(hex.size()) - 1;
    for (const THexLine &line : hex)
        characters += HexCharacters(line);
    QCOMPARE(characters, all.size());
    std::atomic<bool> cancel{false};
    std::atomic<int64_t> done{0};
    QCOMPARE(HexText(hex, characters, cancel, done), std::optional<QString>(all));
    QCOMPARE(done.load(), int64_t(hex.size()));
    cancel = true;
    done = 0;
    QCOMPARE(HexText(hex, characters, cancel, done), std::nullopt);
    QCOMPARE(done.load(), 0);
}

void TestHexDump::lengthsAhead() {
    // Every length of a last row, several rows, and the largest datagram.
    for (const size_t bytes : {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 100, 65507}) {
        const std::string data(bytes, '\x41');
        QCOMPARE(HexDumpLength(bytes), HexDump(data).size());
    }
}

UDPEEK_TEST_MAIN(TestHexDump)
#include "tst_hexdump.moc"
