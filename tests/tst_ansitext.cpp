#include "AnsiText.h"
#include "TestSupport.h"

class TestAnsiText : public QObject {
    Q_OBJECT
private slots:
    void payload_data();
    void payload();
    void ansi();
    void roundTrip();
};

void TestAnsiText::payload_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("ascii") << QByteArray("hi") << "hi";
    QTest::newRow("utf-8 cyrillic")
        << QByteArray("\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82")
        << QString::fromUtf8("привет");
    QTest::newRow("windows-1251 cyrillic")
        << QByteArray("\xef\xf0\xe8\xe2\xe5\xf2") << QString::fromUtf8("привет");
    QTest::newRow("zero bytes") << QByteArray("a\0b\0", 4) << QString::fromUtf8("a\u2400b\u2400");
    QTest::newRow("zero in utf-8") << QByteArray("\xd1\x8f\0", 3) << QString::fromUtf8("я\u2400");
    QTest::newRow("zero in windows-1251")
        << QByteArray("\xff\0", 2) << QString::fromUtf8("я\u2400");
    QTest::newRow("byte order mark kept")
        << QByteArray("\xef\xbb\xbfok") << QChar(0xFEFF) + QStringLiteral("ok");
    // Not UTF-8, so each byte is Windows-1251.
    QTest::newRow("overlong") << QByteArray("\xc0\xaf") << QString::fromUtf8("А\u0407");
    QTest::newRow("encoded surrogate")
        << QByteArray("\xed\xa0\x80") << QString::fromUtf8("н\u00a0\u0402");
    QTest::newRow("truncated sequence") << QByteArray("ok\xd0") << QString::fromUtf8("okР");
    QTest::newRow("line breaks") << QByteArray("a\r\nb\rc\n") << "a\r\nb\rc\n";
}

void TestAnsiText::payload() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QCOMPARE(PayloadToDisplay(std::string_view(bytes.constData(), size_t(bytes.size()))), shown);
}

void TestAnsiText::ansi() {
    // The fixed texts are Windows-1251 even where the bytes happen to be valid UTF-8.
    QCOMPARE(AnsiToDisplay("\xd0\xbf"), QString::fromUtf8("Рї"));
    QCOMPARE(AnsiToDisplay(std::string_view("x\0y", 3)), QString::fromUtf8("x\u2400y"));
}

void TestAnsiText::roundTrip() {
    // Every byte but 0x98, which Windows-1251 leaves unassigned, survives decoding and encoding.
    std::string all;
    for (int b = 1; b < 256; ++b) {
        if (b != 0x98)
            all.push_back(char(b));
    }
    QCOMPARE(DisplayToAnsi(AnsiToDisplay(all)), all);
    QCOMPARE(AnsiToDisplay(all).size(), qsizetype(all.size()));
}

UDPEEK_TEST_MAIN(TestAnsiText)
#include "tst_ansitext.moc"
