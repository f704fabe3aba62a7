// Saving the log: the file's bytes beside the log's text, a cancel and failures that leave no
// file behind, and "Save Log As…" in the real window's context menu.

#include "AnsiText.h"
#include "FileSizeLimit.h"
#include "LogSaver.h"
#include "LogText.h"
#include "TestSupport.h"
#include "Unit1.h"

#include <QMenu>
#include <QTemporaryDir>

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
        lines.push_back({bytes.back(), prefix.size()});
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
    form->OnAskSavePath = [&](QWidget *parent, const QString &path) {
        if (parent != form.get())
            proposed << QStringLiteral("(another parent)");
        proposed << path;
        return answers.isEmpty() ? QString() : answers.takeFirst();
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
