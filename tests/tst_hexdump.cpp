// The hex dump of Copy as Hex beside `hexdump -C -v` on the same bytes.

#include "HexDump.h"
#include "TestSupport.h"

#include <QProcess>

class TestHexDump : public QObject {
    Q_OBJECT
private slots:
    void likeHexdump_data();
    void likeHexdump();
};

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

UDPEEK_TEST_MAIN(TestHexDump)
#include "tst_hexdump.moc"
