#include "TestSupport.h"
#include "Unit2.h"

#include <arpa/inet.h>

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
    QCOMPARE(PayloadStart(from), size_t(line.size() - size_t(payload.size())));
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
    QCOMPARE(DisplayLine(line, PayloadStart(from)), shown);
}

UDPEEK_TEST_MAIN(TestReceiveThread)
#include "tst_receivethread.moc"
