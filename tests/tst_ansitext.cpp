#include "AnsiText.h"
#include "LogSaver.h"
#include "LogText.h"
#include "TestSupport.h"

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

class TestAnsiText : public QObject {
    Q_OBJECT
private slots:
    void payload_data();
    void payload();
    void forgedLines_data();
    void forgedLines();
    void controlBytes_data();
    void controlBytes();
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
    // The lowest byte above ASCII: not UTF-8 alone, so Windows-1251's DJE.
    QTest::newRow("0x80") << QByteArray("\x80") << QString::fromUtf8("Ђ");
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
    QTest::newRow("line breaks") << QByteArray("a\r\nb\rc\n") << QString::fromUtf8("a␍␊b␍c␊");
    QTest::newRow("tab is no break, but a control")
        << QByteArray("a\tb") << QString::fromUtf8("a␉b");
    // Windows-1251 has no line break above 0x7F: 0x85 is an ellipsis, and the UTF-8 bytes of
    // NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR are letters and signs there.
    QTest::newRow("windows-1251 0x85") << QByteArray("\xff\x85") << QString::fromUtf8("я…");
    QTest::newRow("windows-1251 bytes of NEL")
        << QByteArray("\xff\xc2\x85") << QString::fromUtf8("яВ…");
    QTest::newRow("windows-1251 bytes of U+2028")
        << QByteArray("\xff\xe2\x80\xa8") << QString::fromUtf8("явЂЁ");
}

namespace {

// A line break as a peer sends it, in UTF-8 and, where Windows-1251 has it, in Windows-1251;
// and the mark the log shows it as.
struct BreakKind {
    const char *name;
    QByteArray utf8;
    QByteArray windows1251;
    QString shown;
};

QList<BreakKind> breakKinds() {
    return {
        {"CR", "\r", "\r", QString::fromUtf8("␍")},
        {"LF", "\n", "\n", QString::fromUtf8("␊")},
        {"CR LF", "\r\n", "\r\n", QString::fromUtf8("␍␊")},
        {"VT", "\v", "\v", QString::fromUtf8("␋")},
        {"FF", "\f", "\f", QString::fromUtf8("␌")},
        {"NEL", "\xc2\x85", {}, QString::fromUtf8("␤")},
        {"LINE SEPARATOR", "\xe2\x80\xa8", {}, QString::fromUtf8("↵")},
        {"PARAGRAPH SEPARATOR", "\xe2\x80\xa9", {}, QString::fromUtf8("⁋")},
    };
}

} // namespace

void TestAnsiText::forgedLines_data() {
    // A payload that would look like a line from another sender if its break started a line.
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("shown");
    const QString forged = QString::fromUtf8("Сообщение с адреса 10.9.8.7:53: forged");
    const QString ok = QStringLiteral("ok");
    const QByteArray forgedUtf8 = forged.toUtf8();
    const QByteArray forged1251 = QStringEncoder("windows-1251").encode(forged);
    const QByteArray forgedAscii("From 10.9.8.7:53: forged");
    for (const BreakKind &kind : breakKinds()) {
        struct Decoding {
            const char *name;
            QByteArray forgedBytes;
            QString forgedShown;
            QByteArray breakBytes;
        };
        // The ASCII breaks are those Windows-1251 has.
        const Decoding decodings[] = {
            {"ascii", forgedAscii, QString::fromLatin1(forgedAscii), kind.windows1251},
            {"utf-8", forgedUtf8, forged, kind.utf8},
            {"windows-1251", forged1251, forged, kind.windows1251}};
        for (const Decoding &d : decodings) {
            if (d.breakBytes.isEmpty())
                continue;
            const auto row = [&](const char *where, const QByteArray &payload,
                                 const QString &shown) {
                QTest::addRow("%s %s %s", d.name, kind.name, where) << payload << shown;
            };
            row("at the start", d.breakBytes + d.forgedBytes, kind.shown + d.forgedShown);
            row("in the middle", ok.toLatin1() + d.breakBytes + d.forgedBytes,
                ok + kind.shown + d.forgedShown);
            row("at the end", d.forgedBytes + d.breakBytes, d.forgedShown + kind.shown);
        }
    }
}

void TestAnsiText::forgedLines() {
    QFETCH(QByteArray, payload);
    QFETCH(QString, shown);
    const std::string_view bytes(payload.constData(), size_t(payload.size()));
    QCOMPARE(PayloadToDisplay(bytes), shown);

    // As a received line: the fixed part, then the payload, added to a log as one line.
    const std::string line = "\xcf\xf0\xe8\xe2\xe5\xf2: " + std::string(bytes);
    const QString shownLine = AnsiLineToDisplay(line, line.size() - bytes.size());
    QCOMPARE(shownLine, QString::fromUtf8("Привет: ") + shown);
    TLogText log;
    log.AddLines({TAnsiLine{line, line.size() - bytes.size()}});
    QCOMPARE(log.LineCount(), 2);
    QCOMPARE(log.Line(0), shownLine);
    QVERIFY(log.Line(1).isEmpty());
}

void TestAnsiText::controlBytes_data() {
    // Every control byte, in each of the payload's decodings: its control picture, never a
    // character the peer did not send (Windows-1251's fonts draw some as ☎ ♫ ◄ ►).
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("shown");
    QList<int> controls;
    for (int b = 0; b < 0x20; ++b)
        controls << b;
    controls << 0x7f;
    for (const int b : controls) {
        const QByteArray byte(1, char(b));
        const QString picture(QChar(b == 0x7f ? 0x2421 : 0x2400 + b));
        QTest::addRow("0x%02x ascii", b) << "a" + byte + "z"
                                         << "a" + picture + "z";
        QTest::addRow("0x%02x utf-8", b)
            << QByteArray("\xd1\x8f") + byte << QString::fromUtf8("я") + picture;
        QTest::addRow("0x%02x windows-1251", b)
            << QByteArray("\xff") + byte << QString::fromUtf8("я") + picture;
    }
    // The neighbours are characters of their own.
    QTest::newRow("space") << QByteArray(" ~") << " ~";
    QTest::newRow("windows-1251 0x80") << QByteArray("\x80") << QString::fromUtf8("Ђ");
}

void TestAnsiText::controlBytes() {
    QFETCH(QByteArray, payload);
    QFETCH(QString, shown);
    const std::string_view bytes(payload.constData(), size_t(payload.size()));
    QCOMPARE(PayloadToDisplay(bytes), shown);

    // As a received line in a log, and as Save Log As writes the log: what is shown.
    const std::string line = "From: " + std::string(bytes);
    TLogText log;
    log.AddLines({TAnsiLine{line, 6}});
    QCOMPARE(log.LineCount(), 2);
    QCOMPARE(log.Line(0), "From: " + shown);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    QCOMPARE(SaveLogToFile(log, path, {}).status, TLogSaveResult::Saved);
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), ("From: " + shown + "\n").toUtf8());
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
