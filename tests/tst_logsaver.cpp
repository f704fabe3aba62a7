// Saving the log: the file's bytes beside the log's text, a cancel and failures that leave no
// file behind, and "Save Log As…" in the real window's context menu.

#include "AnsiText.h"
#include "ArrivalTime.h"
#include "FileSizeLimit.h"
#include "LogSaver.h"
#include "LogText.h"
#include "TestSupport.h"
#include "Unit1.h"

#include <QMenu>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <ctime>
#include <optional>

namespace {

QByteArray contents(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot be read)");
}

void write(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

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
    void fromTheContextMenu();
};

void TestLogSaver::save_data() {
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("replaces");
    QTest::newRow("empty log") << 0 << false;
    QTest::newRow("a few lines") << 12 << false;
    QTest::newRow("a few lines over a file") << 12 << true;
    QTest::newRow("200,000 lines") << 200000 << false;
}

void TestLogSaver::save() {
    QFETCH(int, lines);
    QFETCH(bool, replaces);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    if (replaces)
        write(path, QByteArray(100000, 'o'));
    TLogText text;
    if (lines > 0)
        fill(text, lines);
    int64_t last = 0;
    const TLogSaveResult result = SaveLogToFile(text, path, [&](int64_t done, int64_t total) {
        if (done <= last || total != text.LineCount())
            last = -1;
        else
            last = done;
        return true;
    });
    QCOMPARE(result.status, TLogSaveResult::Saved);
    QCOMPARE(contents(path), text.Text().toUtf8());
    QCOMPARE(filesIn(dir), QStringList{QStringLiteral("log.txt")});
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
    write(path, "before");
    calls = 0;
    result = SaveLogToFile(text, path, cancelSecond);
    QCOMPARE(result.status, TLogSaveResult::Cancelled);
    QCOMPARE(contents(path), QByteArray("before"));
    QCOMPARE(filesIn(dir), QStringList{QStringLiteral("log.txt")});
}

void TestLogSaver::failures_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("limit");
    QTest::newRow("no such folder") << "folder" << 100000 << 0;
    QTest::newRow("disk full") << "full" << 100000 << (256 << 10);
    // A small log fills the limit only as the file is closed.
    QTest::newRow("disk full at the last write") << "full" << 200 << (4 << 10);
}

void TestLogSaver::failures() {
    QFETCH(QString, kind);
    QFETCH(int, lines);
    QFETCH(int, limit);
    QTemporaryDir dir;
    TLogText text;
    fill(text, lines);
    QString path = dir.filePath(QStringLiteral("log.txt"));
    write(path, "before");
    std::optional<FileSizeLimit> sizeLimit;
    if (kind == QLatin1String("folder"))
        path = dir.filePath(QStringLiteral("log.txt/inside.txt"));
    else
        sizeLimit.emplace(rlim_t(limit));
    const TLogSaveResult result = SaveLogToFile(text, path, nullptr);
    sizeLimit.reset();
    QCOMPARE(result.status, TLogSaveResult::Failed);
    QVERIFY(!result.error.isEmpty());
    QCOMPARE(contents(dir.filePath(QStringLiteral("log.txt"))), QByteArray("before"));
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
        QCOMPARE(contents(path), before);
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
                             "\tПотеряно сообщений: 2\n\ttyped";
    QCOMPARE(QString::fromUtf8(contents(path)), expected);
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
    if (timed) {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const int64_t arrival = text.Arrival(text.LineOf(from) + int(i));
            lines[i].prepend((arrival == NoArrival ? QString() : ArrivalIsoText(arrival)) + u'\t');
        }
    }
    QCOMPARE(QString::fromUtf8(contents(path)), lines.join(u'\n'));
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
        if (action->text() == QStringLiteral("Save Log As…"))
            save = action;
    }
    QVERIFY(save);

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
    QCOMPARE(contents(dir.filePath(QStringLiteral("saved.txt"))), QByteArray("one\ntwo\n"));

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
        QVERIFY2(report.text.startsWith(QStringLiteral("Cannot save the log to ") + full),
                 qPrintable(report.text));
    QCOMPARE(filesIn(dir), QStringList{QStringLiteral("saved.txt")});

    // With room again, the save goes through and is asked no more.
    QVERIFY(saveWith({full}, 1));
    QCOMPARE(filesIn(dir), (QStringList{QStringLiteral("full.txt"), QStringLiteral("saved.txt")}));
    QCOMPARE(contents(full), form->Memo1->Text().toUtf8());
}

UDPEEK_TEST_MAIN(TestLogSaver)
#include "tst_logsaver.moc"
