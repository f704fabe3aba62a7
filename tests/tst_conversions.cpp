/*
 * Pins down which texts StrToInt turns into an int and which it refuses with an EConvertError. Qt
 * runs accepted and refused once for each row that the _data method of the same name has built. An
 * accepted row must give exactly its value; a refused row must throw, with a message that quotes
 * the text unchanged.
 */
#include "Conversions.h"
#include "Exceptions.h"
#include "TestSupport.h"

class TestConversions : public QObject {
    Q_OBJECT
private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
};

void TestConversions::accepted_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("default port") << "7778" << 7778;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("leading zeros") << "0007778" << 7778;
    QTest::newRow("leading blanks") << "   80" << 80;
    QTest::newRow("plus") << "+53" << 53;
    QTest::newRow("minus") << "-1" << -1;
    QTest::newRow("signed zeros") << "-000" << 0;
    QTest::newRow("largest") << "2147483647" << 2147483647;
    // Written as a sum because 2147483648 does not fit an int, so the plain negated literal would
    // have a wider type than the column.
    QTest::newRow("smallest") << "-2147483648" << int(-2147483647 - 1);
    QTest::newRow("dollar hex") << "$1E62" << 0x1E62;
    QTest::newRow("x hex") << "x1e62" << 0x1E62;
    QTest::newRow("X hex") << "XfF" << 0xFF;
    QTest::newRow("0x hex") << "0x1E62" << 0x1E62;
    QTest::newRow("0X hex") << "0XABCDEF" << 0xABCDEF;
    QTest::newRow("blank then hex") << " $10" << 16;
    // Eight hex digits fill all 32 bits and are taken as a signed pattern, so FFFFFFFF is -1,
    // though decimal 2147483648 is refused.
    QTest::newRow("eight F digits") << "$FFFFFFFF" << -1;
    QTest::newRow("high bit") << "$80000000" << int(-2147483647 - 1);
    // Sixteen digits, but leading zeros do not count towards the limit of eight.
    QTest::newRow("zeros before eight digits") << "0x0000000012345678" << 0x12345678;
    QTest::newRow("hex zero") << "$0" << 0;
}

void TestConversions::accepted() {
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(StrToInt(text), value);
}

void TestConversions::refused_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("blanks only") << "   ";
    QTest::newRow("trailing blank") << "7778 ";
    QTest::newRow("leading tab") << "\t7778";
    QTest::newRow("lone plus") << "+";
    QTest::newRow("lone minus") << "-";
    QTest::newRow("double sign") << "--1";
    QTest::newRow("blank after sign") << "- 1";
    QTest::newRow("lone dollar") << "$";
    QTest::newRow("lone x") << "x";
    QTest::newRow("lone 0x") << "0x";
    QTest::newRow("sign before hex") << "-$10";
    QTest::newRow("plus before 0x") << "+0x10";
    QTest::newRow("too large") << "2147483648";
    QTest::newRow("too small") << "-2147483649";
    QTest::newRow("huge") << "99999999999999999999999";
    QTest::newRow("nine hex digits") << "$100000000";
    QTest::newRow("bad hex digit") << "$12G";
    QTest::newRow("letters") << "port";
    QTest::newRow("decimal point") << "77.78";
    QTest::newRow("digit then x") << "00x10";
    QTest::newRow("arabic-indic digits") << QString::fromUtf8("\u0667\u0667");
    QTest::newRow("fullwidth digits") << QString::fromUtf8("\uFF17\uFF17");
    // The length of 5 keeps what follows the zero; without it the text would end as "77", a valid
    // number. The literal is split so that the escape does not take in the next 7.
    QTest::newRow("zero character") << QString::fromUtf8("77\0"
                                                         "78",
                                                         5);
}

void TestConversions::refused() {
    QFETCH(QString, text);
    try {
        StrToInt(text);
        // Reached only when nothing was thrown.
        QFAIL("converted");
    } catch (const EConvertError &error) {
        QCOMPARE(error.Message(), QStringLiteral("'%1' is not a valid integer value").arg(text));
    }
}

UDPEEK_TEST_MAIN(TestConversions)
#include "tst_conversions.moc"
