// Saving the log: the file's bytes beside the log's text, a cancel and failures that leave no
// file behind, and "Save Log As…" in the real window's context menu.

#include "AnsiText.h"
#include "ArrivalTime.h"
#include "FileSizeLimit.h"
#include "LineUtf8.h"
#include "LogSaver.h"
#include "LogText.h"
#include "TestSupport.h"
#include "Unit1.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

namespace {

QStringList filesIn(const QTemporaryDir &dir) {
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Fills a log with count received lines of some kinds, and a line typed after them.
void fill(TLogText &text, int count) {
    const std::string prefix = DisplayToAnsi(QStringLiteral("Сообщение с адреса 127.0.0.1:7: "));
    const std::string kinds[] = {"plain",           std::string("zero\0byte", 9),
                                 "CR LF\r\ninside", "\xff invalid UTF-8",
                                 "\xd0\x96 UTF-8",  "\xcf\xf0 1251"};
    std::vector<std::string> bytes;
    bytes.reserve(size_t(count));
    std::vector<TAnsiLine> lines;
    for (int i = 0; i < count; ++i) {
        bytes.push_back(prefix + kinds[i % 6] + std::to_string(i));
        // Times kept with the lines, which the plain file does not show.
        lines.push_back({bytes.back(), prefix.size(), int64_t(i) * 1000000});
    }
    text.AddLines(lines);
    text.Insert(text.Length(), QString::fromUtf8("typed \U0001F600 with no break"));
}

// What a file of a type holds for a log, made line by line from what the log shows.
QByteArray expectedFile(const TLogText &text, TLogFormat format) {
    if (format == TLogFormat::Plain)
        return text.Text().toUtf8();
    QString file;
    for (int i = 0; i < text.LineCount(); ++i) {
        int64_t arrival;
        const QString line = text.Line(i, arrival);
        // The empty line after the last break is no line of the file.
        if (i + 1 == text.LineCount() && line.isEmpty())
            break;
        file += (arrival == NoArrival ? QString() : ArrivalIsoText(arrival)) + u'\t' + line + u'\n';
    }
    return file.toUtf8();
}

QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

class TestLogSaver : public QObject {
    Q_OBJECT
private slots:
    void save_data();
    void save();
    void cancel();
    void failures_data();
    void failures();
    void linesArrivingWhileSaving();
    void withArrivalTimes_data();
    void withArrivalTimes();
    void range_data();
    void range();
    void recordsWithTimes_data();
    void recordsWithTimes();
    void lineUtf8_data();
    void lineUtf8();
    void lineUtf8AtRandom();
    void lineUtf8OneOddByteInPrintableText();
    void fromTheContextMenu();
    void fromTheKeyboard();
};

void TestLogSaver::save_data() {
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("replaces");
    QTest::addColumn<bool>("inMemory");
    QTest::addColumn<bool>("editedInside");
    QTest::addColumn<TLogFormat>("format");
    const struct {
        const char *name;
        int lines;
        bool replaces, inMemory, editedInside;
    } rows[] = {
        {"empty log", 0, false, false, false},
        {"a few lines", 12, false, false, false},
        {"a few lines over a file", 12, true, false, false},
        {"200,000 lines", 200000, false, false, false},
        {"200,000 lines kept in memory", 200000, false, true, false},
        {"200,000 lines, one inside being edited", 200000, false, false, true},
    };
    for (const auto &row : rows) {
        for (const TLogFormat format : {TLogFormat::Plain, TLogFormat::WithArrivalTimes}) {
            QTest::addRow("%s, %s", row.name, format == TLogFormat::Plain ? "plain" : "with times")
                << row.lines << row.replaces << row.inMemory << row.editedInside << format;
        }
    }
}

void TestLogSaver::save() {
    QFETCH(int, lines);
    QFETCH(bool, replaces);
    QFETCH(bool, inMemory);
    QFETCH(bool, editedInside);
    QFETCH(TLogFormat, format);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    if (replaces)
        writeFile(path, QByteArray(100000, 'o'));
    // A cache folder that is a file: the log's lines stay in memory.
    std::optional<CacheHome> home;
    if (inMemory) {
        writeFile(dir.filePath(QStringLiteral("cache")), "a file");
        home.emplace(dir.filePath(QStringLiteral("cache")));
    }
    TLogText text;
    if (lines > 0)
        fill(text, lines);
    if (editedInside)
        text.Insert(text.LineStart(lines / 2) + 3, QStringLiteral("edited"));
    QCOMPARE(text.StoreUsesFile(), lines > 0 && !inMemory);
    int64_t last = 0;
    const TLogSaveResult result = SaveLogToFile(
        text, path,
        [&](int64_t done, int64_t total) {
            if (done <= last || total != text.LineCount())
                last = -1;
            else
                last = done;
            return true;
        },
        format);
    QCOMPARE(result.status, TLogSaveResult::Saved);
    const QByteArray saved = fileContents(path);
    QCOMPARE(saved, expectedFile(text, format));
    if (format == TLogFormat::WithArrivalTimes && lines > 0) {
        // A record a line, each ending in a break: the typed last line is one.
        QCOMPARE(saved.count('\n'), qsizetype(text.LineCount()));
        QVERIFY(saved.endsWith('\n'));
    }
    QStringList files{QStringLiteral("log.txt")};
    if (inMemory)
        files.prepend(QStringLiteral("cache"));
    QCOMPARE(filesIn(dir), files);
    // Progress only moves on, for a log long enough to have any.
    QVERIFY(last >= 0);
    QCOMPARE(last > 0, lines > 100000);
}

void TestLogSaver::cancel() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    TLogText text;
    fill(text, 100000);
    int calls = 0;
    const auto cancelSecond = [&](int64_t, int64_t) { return ++calls < 2; };
    TLogSaveResult result = SaveLogToFile(text, path, cancelSecond);
    QCOMPARE(result.status, TLogSaveResult::Cancelled);
    QCOMPARE(calls, 2);
    QCOMPARE(filesIn(dir), QStringList());
    // A file that was there stays as it was.
    writeFile(path, "before");
    calls = 0;
    result = SaveLogToFile(text, path, cancelSecond);
    QCOMPARE(result.status, TLogSaveResult::Cancelled);
    QCOMPARE(fileContents(path), QByteArray("before"));
    QCOMPARE(filesIn(dir), QStringList{QStringLiteral("log.txt")});
}

void TestLogSaver::failures_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("limit");
    QTest::addColumn<TLogFormat>("format");
    // The limit on the size of a file fails a write as a full disk does, with a reason of its
    // own: the reason the system gives is the one said.
    const struct {
        const char *name, *kind;
        int lines, limit;
    } rows[] = {
        {"no such folder", "folder", 100000, 0},
        {"disk full", "full", 100000, 256 << 10},
        // The limit is met part way through a write.
        {"disk full inside a write", "full", 100000, (256 << 10) + 1000},
        // A small log fills the limit only as the file is closed.
        {"disk full at the last write", "full", 200, 4 << 10},
        {"disk full at the first byte", "full", 200, 0},
    };
    for (const auto &row : rows) {
        for (const TLogFormat format : {TLogFormat::Plain, TLogFormat::WithArrivalTimes}) {
            QTest::addRow("%s, %s", row.name, format == TLogFormat::Plain ? "plain" : "with times")
                << QString::fromLatin1(row.kind) << row.lines << row.limit << format;
        }
    }
}

void TestLogSaver::failures() {
    QFETCH(QString, kind);
    QFETCH(int, lines);
    QFETCH(int, limit);
    QFETCH(TLogFormat, format);
    QTemporaryDir dir;
    TLogText text;
    fill(text, lines);
    QString path = dir.filePath(QStringLiteral("log.txt"));
    writeFile(path, "before");
    std::optional<FileSizeLimit> sizeLimit;
    if (kind == QLatin1String("folder"))
        path = dir.filePath(QStringLiteral("log.txt/inside.txt"));
    else
        sizeLimit.emplace(rlim_t(limit));
    const TLogSaveResult result = SaveLogToFile(text, path, nullptr, format);
    sizeLimit.reset();
    QCOMPARE(result.status, TLogSaveResult::Failed);
    if (kind == QLatin1String("folder"))
        QVERIFY(!result.error.isEmpty());
    else
        QCOMPARE(result.error, systemReason(EFBIG));
    QCOMPARE(fileContents(dir.filePath(QStringLiteral("log.txt"))), QByteArray("before"));
    QCOMPARE(filesIn(dir), QStringList{QStringLiteral("log.txt")});
}

void TestLogSaver::linesArrivingWhileSaving() {
    // The file holds the log as it was when the save began, its last break included, whether
    // the log ends in a break or in what the user typed after the last one.
    for (const bool typed : {false, true}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.txt"));
        TLogText text;
        fill(text, 20000);
        if (!typed)
            text.Insert(text.Length(), QStringLiteral("\n"));
        const QByteArray before = text.Text().toUtf8();
        int arrived = 0;
        const TLogSaveResult result = SaveLogToFile(text, path, [&](int64_t, int64_t) {
            text.AddLine(QStringLiteral("arrived %1").arg(++arrived));
            return true;
        });
        QCOMPARE(result.status, TLogSaveResult::Saved);
        QVERIFY(arrived > 0);
        QCOMPARE(fileContents(path), before);
    }
}

void TestLogSaver::withArrivalTimes_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QStringList>("times");
    // 2026-12-24 08:13:15.123456789 UTC, then a day and a millisecond later, then just before
    // the first.
    QTest::newRow("UTC") << QByteArray("UTC")
                         << QStringList{"2026-12-24T08:13:15.123+00:00",
                                        "2026-12-25T08:13:15.124+00:00",
                                        "2026-12-24T08:13:15.122+00:00"};
    QTest::newRow("east, with minutes")
        << QByteArray("Asia/Kathmandu")
        << QStringList{"2026-12-24T13:58:15.123+05:45", "2026-12-25T13:58:15.124+05:45",
                       "2026-12-24T13:58:15.122+05:45"};
    QTest::newRow("west, with minutes")
        << QByteArray("America/St_Johns")
        << QStringList{"2026-12-24T04:43:15.123-03:30", "2026-12-25T04:43:15.124-03:30",
                       "2026-12-24T04:43:15.122-03:30"};
}

void TestLogSaver::withArrivalTimes() {
    QFETCH(QByteArray, zone);
    QFETCH(QStringList, times);
    const QByteArray oldZone = qgetenv("TZ");
    qputenv("TZ", zone);
    tzset();
    const auto restore = qScopeGuard([&] {
        oldZone.isNull() ? qunsetenv("TZ") : qputenv("TZ", oldZone);
        tzset();
    });

    const int64_t first = int64_t(1798099995) * 1000000000 + 123456789;
    const std::string prefix = DisplayToAnsi(QStringLiteral("Сообщение с адреса 127.0.0.1:7: "));
    const std::string datagrams[] = {prefix + "hi", prefix + "tab\there"};
    TLogText text;
    text.AddLines({{datagrams[0], prefix.size(), first},
                   {datagrams[1], prefix.size(), first + 86400001000000}});
    text.AddLine(QStringLiteral("Потеряно сообщений: 2"), first - 1000000);
    text.Insert(text.Length(), QStringLiteral("typed"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("timed.txt"));
    // The column is the only tab of a line: a tab in a payload shows as its picture.
    QCOMPARE(SaveLogToFile(text, path, nullptr, TLogFormat::WithArrivalTimes).status,
             TLogSaveResult::Saved);
    const QString expected = times[0] + "\tСообщение с адреса 127.0.0.1:7: hi\n" + times[1] +
                             "\tСообщение с адреса 127.0.0.1:7: tab␉here\n" + times[2] +
                             "\tПотеряно сообщений: 2\n\ttyped\n";
    QCOMPARE(QString::fromUtf8(fileContents(path)), expected);
}

void TestLogSaver::range_data() {
    // A range of characters of the log: position and count (-1: to the end), for the plain type
    // and the one with times.
    QTest::addColumn<qsizetype>("position");
    QTest::addColumn<qsizetype>("count");
    QTest::addColumn<bool>("timed");
    for (const bool timed : {false, true}) {
        const char *type = timed ? ", with times" : "";
        QTest::addRow("whole lines inside%s", type) << qsizetype(41) << qsizetype(80) << timed;
        QTest::addRow("from within a line to within another%s", type)
            << qsizetype(45) << qsizetype(300) << timed;
        QTest::addRow("within one line%s", type) << qsizetype(50) << qsizetype(5) << timed;
        QTest::addRow("from within a line to the end%s", type)
            << qsizetype(300) << qsizetype(-1) << timed;
        QTest::addRow("the typed last line alone%s", type)
            << qsizetype(-3) << qsizetype(-1) << timed;
        QTest::addRow("nothing%s", type) << qsizetype(60) << qsizetype(0) << timed;
        QTest::addRow("past the end%s", type) << qsizetype(100000) << qsizetype(5) << timed;
    }
}

void TestLogSaver::range() {
    QFETCH(qsizetype, position);
    QFETCH(qsizetype, count);
    QFETCH(bool, timed);
    TLogText text;
    fill(text, 20);
    if (position < 0)
        position += text.Length();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("part.txt"));
    const TLogFormat format = timed ? TLogFormat::WithArrivalTimes : TLogFormat::Plain;
    QCOMPARE(SaveLogToFile(text, path, nullptr, format, {position, count}).status,
             TLogSaveResult::Saved);
    // The characters in the range, line by line; with times, each line after its time.
    const qsizetype from = std::min(position, text.Length());
    const qsizetype to = count < 0 ? text.Length() : std::min(text.Length(), from + count);
    QStringList lines = text.Mid(from, to - from).split(u'\n');
    // With times, a record a line, each ending in a break; a last line of which the range holds
    // nothing is none.
    if (timed) {
        if (lines.last().isEmpty())
            lines.removeLast();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const int64_t arrival = text.Arrival(text.LineOf(from) + int(i));
            lines[i].prepend((arrival == NoArrival ? QString() : ArrivalIsoText(arrival)) + u'\t');
            lines[i] += u'\n';
        }
        QCOMPARE(QString::fromUtf8(fileContents(path)), lines.join(QString()));
        return;
    }
    QCOMPARE(QString::fromUtf8(fileContents(path)), lines.join(u'\n'));
}

void TestLogSaver::recordsWithTimes_data() {
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QByteArray>("expectedPlain");
    // Lines added with a time (one a millisecond from 2026-12-24 08:13:15 UTC on), then text
    // typed at the end.
    QTest::newRow("empty log") << QStringList() << QString() << QByteArray() << QByteArray();
    QTest::newRow("ends in a break")
        << QStringList{"one", "two"} << QString()
        << QByteArray("2026-12-24T08:13:15.000+00:00\tone\n2026-12-24T08:13:15.001+00:00\ttwo\n")
        << QByteArray("one\ntwo\n");
    QTest::newRow("typed after the last break")
        << QStringList{"one"} << QStringLiteral("typed")
        << QByteArray("2026-12-24T08:13:15.000+00:00\tone\n\ttyped\n") << QByteArray("one\ntyped");
    // An empty line keeps no time.
    QTest::newRow("empty lines inside")
        << QStringList{"one", "", "two"} << QString()
        << QByteArray(
               "2026-12-24T08:13:15.000+00:00\tone\n\t\n2026-12-24T08:13:15.002+00:00\ttwo\n")
        << QByteArray("one\n\ntwo\n");
    QTest::newRow("only typed text") << QStringList() << QStringLiteral("x\n\ny")
                                     << QByteArray("\tx\n\t\n\ty\n") << QByteArray("x\n\ny");
    QTest::newRow("typed breaks only")
        << QStringList() << QStringLiteral("\n\n") << QByteArray("\t\n\t\n") << QByteArray("\n\n");
}

void TestLogSaver::recordsWithTimes() {
    QFETCH(QStringList, added);
    QFETCH(QString, typed);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, expectedPlain);
    const QByteArray oldZone = qgetenv("TZ");
    qputenv("TZ", "UTC");
    tzset();
    const auto restore = qScopeGuard([&] {
        oldZone.isNull() ? qunsetenv("TZ") : qputenv("TZ", oldZone);
        tzset();
    });
    TLogText text;
    const int64_t first = int64_t(1798099995) * 1000000000;
    for (int i = 0; i < added.size(); ++i)
        text.AddLine(added[i], first + int64_t(i) * 1000000);
    text.Insert(text.Length(), typed);
    QTemporaryDir dir;
    const QString timed = dir.filePath(QStringLiteral("timed.txt"));
    const QString plain = dir.filePath(QStringLiteral("plain.txt"));
    QCOMPARE(SaveLogToFile(text, timed, nullptr, TLogFormat::WithArrivalTimes).status,
             TLogSaveResult::Saved);
    QCOMPARE(SaveLogToFile(text, plain, nullptr, TLogFormat::Plain).status, TLogSaveResult::Saved);
    QCOMPARE(fileContents(timed), expected);
    QCOMPARE(fileContents(plain), expectedPlain);
}

void TestLogSaver::lineUtf8_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("payloadStart");
    QTest::addColumn<int>("lengthOff");
    const int ansi = int(TLogStore::Kind::Ansi);
    const QByteArray prefix = "\xd1\xee\xee\xe1\xf9\xe5\xed\xe8\xe5 127.0.0.1:7: ";
    const int at = int(prefix.size());
    QTest::newRow("ASCII payload") << ansi << prefix + "plain" << at << 0;
    QTest::newRow("controls and DEL in the payload")
        << ansi << prefix + QByteArray("a\0b\tc\r\nd\x1f\x7f", 11) << at << 0;
    QTest::newRow("zero byte in the fixed part") << ansi << QByteArray("ab\0c: x", 8) << 5 << 0;
    QTest::newRow("every fixed byte") << ansi << [] {
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all += char(b);
        return all + "payload";
    }() << 256 << 0;
    QTest::newRow("UTF-8 payload") << ansi << prefix + "\xd0\x96 UTF-8" << at << 0;
    QTest::newRow("UTF-8 payload with NEL, LS, PS and a control")
        << ansi << prefix + "\xc2\x85\xe2\x80\xa8\xe2\x80\xa9\x01\xd0\x96" << at << 0;
    QTest::newRow("byte order mark") << ansi << prefix + "\xef\xbb\xbfx" << at << 0;
    QTest::newRow("invalid UTF-8, as Windows-1251")
        << ansi << prefix + "\xff\xcf\xf0\x01 1251" << at << 0;
    QTest::newRow("payload start past the end") << ansi << QByteArray("all fixed") << 100 << 0;
    QTest::newRow("empty") << ansi << QByteArray() << 0 << 0;
    QTest::newRow("Latin-1") << int(TLogStore::Kind::Latin1) << QByteArray("caf\xe9 \x01") << 0
                             << 0;
    const QString wide = QStringLiteral("Потеряно \U0001F600");
    QTest::newRow("UTF-16") << int(TLogStore::Kind::Utf16)
                            << QByteArray(reinterpret_cast<const char *>(wide.utf16()),
                                          wide.size() * 2)
                            << 0 << 0;
    // A line whose record shows as another length than the index's shows as U+FFFD.
    QTest::newRow("ASCII payload, other length") << ansi << prefix + "plain" << at << 1;
    QTest::newRow("UTF-8 payload, other length") << ansi << prefix + "\xd0\x96" << at << -1;
}

void TestLogSaver::lineUtf8() {
    QFETCH(int, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(int, payloadStart);
    QFETCH(int, lengthOff);
    const TLogStore::Record record{TLogStore::Kind(kind), uint32_t(payloadStart),
                                   std::string_view(bytes.constData(), size_t(bytes.size()))};
    const QString shown = TLogText::Decode(record);
    const qsizetype length = shown.size() + lengthOff;
    const QByteArray expected =
        lengthOff == 0 ? shown.toUtf8() : QString(length, QChar::ReplacementCharacter).toUtf8();
    TLineUtf8 utf8;
    // Twice, the second time from what the first kept, after a line of its own.
    for (int pass = 0; pass < 2; ++pass) {
        std::string to = "before";
        utf8.Append(to, record, length);
        QCOMPARE(QByteArray::fromStdString(to), "before" + expected);
    }
}

void TestLogSaver::lineUtf8OneOddByteInPrintableText() {
    // Printable payloads of every length up to 40, read several bytes at a time, with one byte
    // that is not printable ASCII (a control, DEL, a high byte) at each place in turn, or with
    // none: the edges of the printable range and of each group of bytes read at once.
    const std::string prefix = DisplayToAnsi(QStringLiteral("Сообщение с адреса 127.0.0.1:7: "));
    const char odd[] = {'\x00', '\x01', '\x1f', '\x7f', '\x80', '\xff'};
    TLineUtf8 utf8;
    for (size_t size = 0; size <= 40; ++size) {
        std::string payload(size, ' ');
        for (size_t i = 0; i < size; ++i)
            payload[i] = char(i % 2 ? 0x20 + i % 95 : 0x7e - i % 95);
        std::vector<std::string> cases{payload};
        for (size_t at = 0; at < size; ++at) {
            for (const char c : odd) {
                cases.push_back(payload);
                cases.back()[at] = c;
            }
        }
        for (const std::string &bytes : cases) {
            const std::string line = prefix + bytes;
            const TLogStore::Record record{TLogStore::Kind::Ansi, uint32_t(prefix.size()), line};
            const QString shown = TLogText::Decode(record);
            std::string to;
            utf8.Append(to, record, shown.size());
            if (QByteArray::fromStdString(to) != shown.toUtf8())
                QFAIL(qPrintable(
                    QStringLiteral("payload %1")
                        .arg(QString::fromLatin1(QByteArray::fromStdString(bytes).toHex()))));
        }
    }
}

void TestLogSaver::lineUtf8AtRandom() {
    // Records of random bytes, much of them control bytes, high bytes and pieces of UTF-8, beside
    // what the log shows for each; the fixed parts change now and then.
    QRandomGenerator random(2026);
    const char pieces[][4] = {
        "a",        "\x01", "\t",           "\x7f", "\xd0\x96", "\xe2\x80\xa8",
        "\xc2\x85", "\xff", "\xef\xbb\xbf", "\xcf", "\x98",     "\xe2",
        " "};
    TLineUtf8 utf8;
    std::string all;
    QByteArray expected;
    for (int n = 0; n < 20000; ++n) {
        std::string bytes;
        const int count = int(random.bounded(12));
        for (int i = 0; i < count; ++i)
            bytes += pieces[random.bounded(int(std::size(pieces)))];
        const int ascii = int(random.bounded(4));
        for (int i = 0; i < ascii; ++i)
            bytes.insert(bytes.begin() + random.bounded(int(bytes.size()) + 1),
                         char(random.bounded(128)));
        const uint32_t payloadStart = uint32_t(random.bounded(int(bytes.size()) + 2));
        const TLogStore::Record record{TLogStore::Kind::Ansi, payloadStart, bytes};
        const QString shown = TLogText::Decode(record);
        utf8.Append(all, record, shown.size());
        expected += shown.toUtf8();
        if (QByteArray::fromStdString(all) != expected) {
            QFAIL(qPrintable(QStringLiteral("record %1: %2 from %3")
                                 .arg(n)
                                 .arg(QString::fromLatin1(QByteArray::fromStdString(bytes).toHex()),
                                      QString::number(payloadStart))));
        }
    }
}

void TestLogSaver::fromTheContextMenu() {
    QTemporaryDir dir;
    auto form = showForm1();
    form->AddLines(QStringList{QStringLiteral("one"), QStringLiteral("two")});
    QMenu menu;
    QVERIFY(form->Memo1->OnContextMenu);
    form->Memo1->OnContextMenu(menu);
    QAction *save = nullptr;
    for (QAction *action : menu.actions()) {
        if (action->objectName() == QLatin1String("save-log-as"))
            save = action;
    }
    QVERIFY(save);
    QCOMPARE(save->text().remove(u'&'), QStringLiteral("Save Log As…"));

    // Each question is answered in turn, and what it proposed is kept.
    QStringList proposed;
    QStringList answers;
    form->OnAskSavePath = [&](QWidget *parent, const TSaveChoice &choice) {
        if (parent != form.get() || choice.format != TLogFormat::Plain)
            proposed << QStringLiteral("(another parent or format)");
        proposed << choice.path;
        return TSaveChoice{answers.isEmpty() ? QString() : answers.takeFirst()};
    };
    // Triggers the item with answers to give, and waits for the questions it should ask: one
    // after each failure, until a save succeeds or an answer is a cancel.
    const auto saveWith = [&](const QStringList &given, int questions) {
        proposed.clear();
        answers = given;
        save->trigger();
        return QTest::qWaitFor([&] { return proposed.size() == questions; }) && answers.isEmpty();
    };

    // The first save of the run is proposed in the home folder.
    QVERIFY(saveWith({dir.filePath(QStringLiteral("saved.txt"))}, 1));
    QTRY_COMPARE(filesIn(dir), QStringList{QStringLiteral("saved.txt")});
    QCOMPARE(proposed, QStringList{QDir::home().filePath(QStringLiteral("udpeek log.txt"))});
    QCOMPARE(fileContents(dir.filePath(QStringLiteral("saved.txt"))), QByteArray("one\ntwo\n"));

    // The next where the last one went; a cancel writes nothing.
    QVERIFY(saveWith({}, 1));
    QCOMPARE(proposed, QStringList{dir.filePath(QStringLiteral("udpeek log.txt"))});
    QCOMPARE(filesIn(dir), QStringList{QStringLiteral("saved.txt")});

    // A save that fails is the standard error report, leaves no file, and is asked again with
    // the path that failed; a second failure the same, until the user cancels.
    form->AddLines(QStringList(50000, QStringLiteral("a line long enough to fill the limit")));
    ReportWatcher watcher;
    const QString full = dir.filePath(QStringLiteral("full.txt"));
    {
        FileSizeLimit limit(64 << 10);
        QVERIFY(saveWith({full, full}, 3));
    }
    QCOMPARE(proposed, (QStringList{dir.filePath(QStringLiteral("udpeek log.txt")), full, full}));
    QCOMPARE(watcher.reports.size(), 2);
    for (const ShownReport &report : watcher.reports)
        QCOMPARE(report.text, QStringLiteral("Cannot save the log to ") + full + ": " +
                                  systemReason(EFBIG) + '.');
    QCOMPARE(filesIn(dir), QStringList{QStringLiteral("saved.txt")});

    // With room again, the save goes through and is asked no more.
    QVERIFY(saveWith({full}, 1));
    QCOMPARE(filesIn(dir), (QStringList{QStringLiteral("full.txt"), QStringLiteral("saved.txt")}));
    QCOMPARE(fileContents(full), form->Memo1->Text().toUtf8());
}

void TestLogSaver::fromTheKeyboard() {
    // Save As's key, wherever the focus is in the window, as its menu item shows it.
    QTemporaryDir dir;
    auto form = showForm1();
    form->AddLines(QStringList{QStringLiteral("one"), QStringLiteral("two")});
    QApplication::setActiveWindow(form.get());
    QMenu menu;
    form->Memo1->OnContextMenu(menu);
    const QList<QAction *> actions = menu.actions();
    const auto save = std::find_if(actions.begin(), actions.end(), [](QAction *action) {
        return action->objectName() == QLatin1String("save-log-as");
    });
    QVERIFY(save != actions.end());
    const QKeySequence key(Qt::CTRL | Qt::SHIFT | Qt::Key_S);
    QVERIFY((*save)->shortcuts().contains(key));
    int asked = 0;
    const QString path = dir.filePath(QStringLiteral("keyed.txt"));
    form->OnAskSavePath = [&](QWidget *, const TSaveChoice &) {
        ++asked;
        return TSaveChoice{path};
    };
    for (QWidget *focus :
         {static_cast<QWidget *>(form->Memo1), static_cast<QWidget *>(form->Edit1)}) {
        focus->setFocus();
        QTRY_VERIFY(focus->hasFocus());
        const int before = asked;
        QTest::keyClick(focus, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(asked, before + 1);
        QTRY_COMPARE(fileContents(path), QByteArray("one\ntwo\n"));
        QFile::remove(path);
    }
}

UDPEEK_TEST_MAIN(TestLogSaver)
#include "tst_logsaver.moc"
