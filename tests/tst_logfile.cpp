// Logging to a file as the log grows, over real files: the file's bytes beside Save Log As's, from
// the start and from the middle, both types, appending, the new file's mode, the files that cannot
// be opened, a full disk, a file removed or moved while it is written, closing with lines still
// on their way; and "Log to File…" in the real window's context menu.

#include "AnsiText.h"
#include "Exceptions.h"
#include "FileSizeLimit.h"
#include "LogFile.h"
#include "LogSaver.h"
#include "LogText.h"
#include "TestSupport.h"
#include "Unit1.h"

#include <QAccessible>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMenu>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace {

QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Received lines of some kinds, from number on: 8-bit text that is ASCII, holds a zero byte, a
// line break, invalid UTF-8, UTF-8 and Windows-1251; each with a time, but for a few.
std::vector<TAnsiLine> receivedLines(int from, int count, std::vector<std::string> &bytes) {
    const std::string prefix = DisplayToAnsi(QStringLiteral("Сообщение с адреса 127.0.0.1:7: "));
    const std::string kinds[] = {"plain",           std::string("zero\0byte", 9),
                                 "CR LF\r\ninside", "\xff invalid UTF-8",
                                 "\xd0\x96 UTF-8",  "\xcf\xf0 1251"};
    bytes.clear();
    bytes.reserve(size_t(count));
    std::vector<TAnsiLine> lines;
    for (int i = from; i < from + count; ++i) {
        bytes.push_back(prefix + kinds[i % 6] + std::to_string(i));
        lines.push_back(
            {bytes.back(), prefix.size(), i % 7 == 3 ? NoArrival : int64_t(i) * 1000000 + 7});
    }
    return lines;
}

// Adds lines to a log and hands them to the log file, as the window does.
void addLines(TLogText &text, TLogFile &file, int from, int count) {
    std::vector<std::string> bytes;
    const int first = TLogFile::NextLine(text);
    text.AddLines(receivedLines(from, count, bytes));
    file.Add(text, first);
}

// What Save Log As writes for a log.
QByteArray savedBytes(const TLogText &text, TLogFormat format) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("saved.txt"));
    if (SaveLogToFile(text, path, nullptr, format).status != TLogSaveResult::Saved)
        return "(not saved)";
    return fileContents(path);
}

// Whether bytes are whole lines, each one of the lines of a file, in the file's order from its
// start: what a file that took only part of the lines holds.
bool wholeLinesOf(const QByteArray &part, const QByteArray &file) {
    return file.startsWith(part) && (part.isEmpty() || part.endsWith('\n'));
}

// Reads a named pipe on a thread of its own, from Start until no writer of it is left.
class PipeReader {
public:
    explicit PipeReader(const QString &path)
        : m_name(QFile::encodeName(path)) {}
    ~PipeReader() { Finish(); }
    PipeReader(const PipeReader &) = delete;
    PipeReader &operator=(const PipeReader &) = delete;

    // Any thread but the reader's; once.
    void Start() {
        std::lock_guard lock(m_mutex);
        if (m_started)
            return;
        m_started = true;
        m_thread = std::thread([this] {
            // Opened without waiting for a writer, where none is left; then read to the end.
            const int fd = ::open(m_name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                return;
            ::fcntl(fd, F_SETFL, O_RDONLY);
            char buffer[65536];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                m_read.append(buffer, n);
            ::close(fd);
        });
    }
    // Starts reading if it has not, and waits until no writer is left: what was read.
    const QByteArray &Finish() {
        Start();
        if (m_thread.joinable())
            m_thread.join();
        return m_read;
    }

private:
    QByteArray m_name;
    std::mutex m_mutex;
    bool m_started = false;
    std::thread m_thread;
    QByteArray m_read;
};

// Watches a call that may wait on a pipe: if it has not returned by a generous deadline, the
// pipe is read, so that a test of code that would wait without end still ends, and says so.
class PipeRescue {
public:
    explicit PipeRescue(PipeReader &reader)
        : m_thread([this, &reader] {
            const QDeadlineTimer deadline(60000);
            while (!m_returned && !deadline.hasExpired())
                QThread::msleep(10);
            if (m_returned)
                return;
            m_rescued = true;
            reader.Start();
        }) {}
    ~PipeRescue() { Returned(); }
    PipeRescue(const PipeRescue &) = delete;
    PipeRescue &operator=(const PipeRescue &) = delete;

    // The call has returned: whether the pipe had to be read for it.
    bool Returned() {
        m_returned = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_rescued;
    }

private:
    std::atomic<bool> m_returned{false};
    std::atomic<bool> m_rescued{false};
    std::thread m_thread;
};

// Whether what a pipe got is the log's bytes, or, where logging was cancelled, whole lines of
// them and not all.
bool readAsLogged(const QByteArray &read, const QByteArray &expected, bool cancelled) {
    return cancelled ? read.size() < expected.size() && wholeLinesOf(read, expected)
                     : read == expected;
}

void cancelColumn() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("written") << false;
    QTest::newRow("cancelled") << true;
}

} // namespace

class TestLogFile : public QObject {
    Q_OBJECT
private slots:
    void sameBytesAsSaveLogAs_data();
    void sameBytesAsSaveLogAs();
    void wholeLogWithLinesAddedMeanwhile();
    void slowDiskLetsProgressRun_data();
    void slowDiskLetsProgressRun();
    void cancelLeavesTheFileAsItWas_data();
    void cancelLeavesTheFileAsItWas();
    void appendsAndNewFileMode();
    void appendsAfterALastLine_data();
    void appendsAfterALastLine();
    void cannotOpen_data();
    void cannotOpen();
    void diskFillsWhileLogging();
    void diskFillsWhileTheWholeLogIsWritten();
    void removedOrMovedWhileLogging();
    void writtenAsItComesAndWhollyOnClose();
    void failureAfterCloseReportsNothing();
    void stalledDiskStopsLogging();
    void fromTheContextMenu();
    void faultsInTheWindow();
    void longLogInTheWindow_data();
    void longLogInTheWindow();
};

void TestLogFile::sameBytesAsSaveLogAs_data() {
    QTest::addColumn<TLogFormat>("format");
    QTest::addColumn<int>("before");
    QTest::addColumn<bool>("typedTail");
    for (const TLogFormat format : {TLogFormat::Plain, TLogFormat::WithArrivalTimes}) {
        const char *type = format == TLogFormat::Plain ? "plain" : "times";
        // Logging from the start, from the middle, and with more lines before than are turned
        // into bytes at once.
        QTest::addRow("%s from the start", type) << format << 0 << false;
        QTest::addRow("%s from the middle", type) << format << 40 << false;
        QTest::addRow("%s from the middle of a long log", type) << format << 20000 << false;
        // Something typed after the last break when logging starts.
        QTest::addRow("%s after a typed tail", type) << format << 40 << true;
    }
}

void TestLogFile::sameBytesAsSaveLogAs() {
    QFETCH(TLogFormat, format);
    QFETCH(int, before);
    QFETCH(bool, typedTail);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    TLogText text;
    std::vector<std::string> bytes;
    text.AddLines(receivedLines(0, before, bytes));
    if (typedTail)
        text.Insert(text.Length(), QString::fromUtf8("typed \U0001F600 with no break"));
    int failures = 0;
    TLogFile file([&failures](const QString &) { ++failures; });
    QString error;
    QVERIFY(file.Open(path, format, text, error));
    QVERIFY(file.IsOpen());
    QCOMPARE(file.Path(), path);
    // Lines one at a time and in batches, as a stream brings them.
    int next = before;
    for (const int count : {1, 1, 3, 100, 1, 5000}) {
        addLines(text, file, next, count);
        next += count;
    }
    // A line from the program itself, with no time.
    const int first = TLogFile::NextLine(text);
    text.AddLine(QStringLiteral("sent by udpeek"));
    file.Add(text, first);
    file.Close();
    QVERIFY(!file.IsOpen());
    QCOMPARE(failures, 0);

    // The file with times is a record a line, as Save Log As writes it; the plain file is Save
    // Log As's too, but where a typed tail left the log without a break at its end: there every
    // line of the log file still ends with one.
    QByteArray expected = savedBytes(text, format);
    if (typedTail && format == TLogFormat::Plain)
        expected += '\n';
    const QByteArray written = fileContents(path);
    QCOMPARE(written.size(), expected.size());
    QVERIFY(written == expected);
}

void TestLogFile::wholeLogWithLinesAddedMeanwhile() {
    // A log long enough to be handed over in several parts; between them, as the event loop
    // would, lines arrive at its end and are handed to the file as the window hands them.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    TLogText text;
    std::vector<std::string> bytes;
    text.AddLines(receivedLines(0, 30000, bytes));
    int failures = 0;
    TLogFile file([&failures](const QString &) { ++failures; });
    int next = 30000;
    std::vector<std::pair<int64_t, int64_t>> calls;
    const auto progress = [&](int64_t done, int64_t total) {
        calls.emplace_back(done, total);
        addLines(text, file, next, 7);
        next += 7;
        return true;
    };
    QString error;
    QVERIFY(file.Open(path, TLogFormat::Plain, text, error, progress));
    QVERIFY(error.isEmpty());
    addLines(text, file, next, 3);
    file.Close();
    QCOMPARE(failures, 0);
    // Every line once, in the log's order.
    const QByteArray written = fileContents(path);
    const QByteArray expected = savedBytes(text, TLogFormat::Plain);
    QCOMPARE(written.size(), expected.size());
    QVERIFY(written == expected);
    // Called between parts, with the lines handed over so far and the log's lines then.
    QVERIFY(calls.size() >= 3);
    for (size_t i = 0; i < calls.size(); ++i) {
        QVERIFY(calls[i].first < calls[i].second);
        QVERIFY(i == 0 || calls[i].first > calls[i - 1].first);
        QCOMPARE(calls[i].second, int64_t(30000 + 7 * i));
    }
}

void TestLogFile::slowDiskLetsProgressRun_data() {
    cancelColumn();
}

void TestLogFile::slowDiskLetsProgressRun() {
    // A pipe that nobody reads yet stands for a disk that takes the lines far slower than they are
    // made: the writer's write waits, and so would the whole log's hand-over, but for progress,
    // which goes on being called, with no more lines handed over, until the pipe is read (or,
    // cancelled, while a write hangs).
    QFETCH(bool, cancel);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pipe"));
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    TLogText text;
    std::vector<std::string> bytes;
    text.AddLines(receivedLines(0, 200000, bytes));
    PipeReader reader(path);
    int waits = 0;
    int64_t lastDone = -1;
    const auto progress = [&](int64_t done, int64_t) {
        waits += done == lastDone;
        lastDone = done;
        if (waits < 3)
            return true;
        if (cancel)
            return false;
        reader.Start();
        return true;
    };
    int failures = 0;
    TLogFile file([&failures](const QString &) { ++failures; });
    QString error;
    PipeRescue rescue(reader);
    const bool opened = file.Open(path, TLogFormat::Plain, text, error, progress);
    QVERIFY2(!rescue.Returned() && waits >= 3, "progress was not called while the writer waited");
    QCOMPARE(opened, !cancel);
    QCOMPARE(error, QString());
    file.Close();
    QVERIFY(postedEventsDelivered());
    QCOMPARE(failures, 0);
    QVERIFY(readAsLogged(reader.Finish(), savedBytes(text, TLogFormat::Plain), cancel));
}

void TestLogFile::cancelLeavesTheFileAsItWas_data() {
    QTest::addColumn<std::optional<QByteArray>>("before");
    QTest::newRow("a new file") << std::optional<QByteArray>();
    QTest::newRow("an empty file") << std::optional<QByteArray>(QByteArray());
    QTest::newRow("yesterday's lines") << std::optional<QByteArray>("yesterday's line\n");
    // The break put after an unended last line goes too.
    QTest::newRow("a last line with no break") << std::optional<QByteArray>("no break");
}

void TestLogFile::cancelLeavesTheFileAsItWas() {
    QFETCH(std::optional<QByteArray>, before);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    if (before)
        writeFile(path, *before);
    TLogText text;
    std::vector<std::string> bytes;
    text.AddLines(receivedLines(0, 30000, bytes));
    int failures = 0;
    TLogFile file([&failures](const QString &) { ++failures; });
    int calls = 0;
    QString error = QStringLiteral("not cleared");
    // Cancelled once a part is surely in the file.
    const auto progress = [&](int64_t, int64_t) {
        const QDeadlineTimer deadline(60000);
        while (QFileInfo(path).size() <= before.value_or("").size() && !deadline.hasExpired())
            QThread::msleep(5);
        return ++calls < 2;
    };
    QVERIFY(!file.Open(path, TLogFormat::Plain, text, error, progress));
    QCOMPARE(calls, 2);
    QCOMPARE(error, QString());
    QVERIFY(!file.IsOpen());
    QCOMPARE(file.Path(), QString());
    if (before)
        QCOMPARE(fileContents(path), *before);
    else
        QVERIFY(!QFileInfo::exists(path));
    // Nothing more is written, nor reported.
    addLines(text, file, 30000, 2);
    QVERIFY(postedEventsDelivered());
    QCOMPARE(failures, 0);
    if (before)
        QCOMPARE(fileContents(path), *before);
    // And logging starts again as ever.
    QVERIFY(file.Open(path, TLogFormat::Plain, TLogText(), error));
    TLogText after;
    after.AddLine(QStringLiteral("after the cancel"));
    file.Add(after, 0);
    file.Close();
    QVERIFY(fileContents(path).endsWith("after the cancel\n"));
}

void TestLogFile::appendsAndNewFileMode() {
    QTemporaryDir dir;
    TLogText text;
    std::vector<std::string> bytes;
    text.AddLines(receivedLines(0, 3, bytes));

    // An existing file keeps what it held, and its mode.
    const QString existing = dir.filePath(QStringLiteral("yesterday.txt"));
    writeFile(existing, "yesterday's line\n");
    QVERIFY(::chmod(QFile::encodeName(existing).constData(), 0600) == 0);
    TLogFile file({});
    QString error;
    QVERIFY(file.Open(existing, TLogFormat::Plain, text, error));
    addLines(text, file, 3, 2);
    file.Close();
    QCOMPARE(fileContents(existing), "yesterday's line\n" + savedBytes(text, TLogFormat::Plain));
    struct stat status {};
    QVERIFY(::stat(QFile::encodeName(existing).constData(), &status) == 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0600));

    // A file truncated by another program (logrotate's copytruncate) is written on from its new
    // start, with no hole of the old length.
    QVERIFY(file.Open(existing, TLogFormat::Plain, TLogText(), error));
    QVERIFY(::truncate(QFile::encodeName(existing).constData(), 0) == 0);
    TLogText after;
    file.Add(after, 0);
    after.AddLine(QStringLiteral("after the rotation"));
    file.Add(after, 0);
    file.Close();
    QCOMPARE(fileContents(existing), QByteArray("after the rotation\n"));

    // A new file gets 0666 less the umask.
    for (const mode_t mask : {mode_t(022), mode_t(027), mode_t(0)}) {
        const QString fresh = dir.filePath(QStringLiteral("new-%1.txt").arg(mask, 0, 8));
        const mode_t old = ::umask(mask);
        const bool opened = file.Open(fresh, TLogFormat::WithArrivalTimes, text, error);
        ::umask(old);
        QVERIFY(opened);
        file.Close();
        QVERIFY(::stat(QFile::encodeName(fresh).constData(), &status) == 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0666 & ~mask));
        QCOMPARE(fileContents(fresh), savedBytes(text, TLogFormat::WithArrivalTimes));
    }
}

void TestLogFile::appendsAfterALastLine_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("kept");
    QTest::newRow("ended by a break") << QByteArray("yesterday\n") << QByteArray("yesterday\n");
    QTest::newRow("without a break") << QByteArray("yesterday") << QByteArray("yesterday\n");
    QTest::newRow("a lone break") << QByteArray("\n") << QByteArray("\n");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestLogFile::appendsAfterALastLine() {
    // The first line logged starts a line of its own, whatever the file's last line was; logging
    // nothing leaves the file as it was.
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, kept);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    writeFile(path, before);
    TLogFile file({});
    QString error;
    QVERIFY(file.Open(path, TLogFormat::Plain, TLogText(), error));
    file.Close();
    QCOMPARE(fileContents(path), before);
    TLogText text;
    QVERIFY(file.Open(path, TLogFormat::Plain, text, error));
    addLines(text, file, 0, 3);
    addLines(text, file, 3, 2);
    file.Close();
    QCOMPARE(fileContents(path), kept + savedBytes(text, TLogFormat::Plain));
    // Read-only to others, as a log kept by one user may be: appended to all the same.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0200) == 0);
    TLogText more;
    QVERIFY(file.Open(path, TLogFormat::Plain, more, error));
    addLines(more, file, 5, 1);
    file.Close();
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
    QCOMPARE(fileContents(path),
             kept + savedBytes(text, TLogFormat::Plain) + savedBytes(more, TLogFormat::Plain));
}

void TestLogFile::cannotOpen_data() {
    QTest::addColumn<QString>("relative");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("asRoot");
    QTest::addRow("a folder that does not exist") << "missing/log.txt" << ENOENT << true;
    QTest::addRow("a directory given") << "folder" << EISDIR << true;
    // As root, a folder's permissions do not apply; a path under a file fails for root as well.
    QTest::addRow("a path under a file") << "file/log.txt" << ENOTDIR << true;
    QTest::addRow("a folder without write permission") << "locked/log.txt" << EACCES << false;
}

void TestLogFile::cannotOpen() {
    QFETCH(QString, relative);
    QFETCH(int, error);
    QFETCH(bool, asRoot);
    if (!asRoot && ::geteuid() == 0)
        QSKIP("root is not held back by a folder's permissions; the rows before show the report");
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("locked")));
    writeFile(dir.filePath(QStringLiteral("file")), "a file\n");
    QVERIFY(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("locked"))).constData(), 0500) ==
            0);
    const QString path = dir.filePath(relative);

    TLogText text;
    text.AddLine(QStringLiteral("kept"));
    TLogFile file({});
    QString reason;
    QVERIFY(!file.Open(path, TLogFormat::Plain, text, reason));
    QCOMPARE(reason, systemReason(error));
    QVERIFY(!file.IsOpen());
    // Nothing to write to: lines handed over are dropped, and nothing was made.
    file.Add(text, 0);
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
    QCOMPARE(QDir(dir.filePath(QStringLiteral("locked"))).entryList(QDir::NoDotAndDotDot),
             QStringList());
}

void TestLogFile::diskFillsWhileLogging() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("full.txt"));
    // A file near a size limit high enough that the log's own store stays under it: the log file
    // reaches the limit part way into a line.
    constexpr qsizetype Limit = 4 << 20;
    constexpr qsizetype Room = 1003;
    const QByteArray old = QByteArray(Limit - Room - 1, 'o') + '\n';
    writeFile(path, old);
    TLogText text;
    QStringList reasons;
    TLogFile file([&reasons](const QString &reason) { reasons << reason; });
    QString error;
    QVERIFY(file.Open(path, TLogFormat::Plain, text, error));
    {
        FileSizeLimit limit(Limit);
        // Lines go on coming, in many small hand-overs; those the file cannot take are dropped.
        for (int i = 0; i < 200; ++i)
            addLines(text, file, i, 1);
        QTRY_COMPARE(reasons.size(), 1);
        addLines(text, file, 200, 50);
    }
    QCOMPARE(reasons, QStringList{systemReason(EFBIG)});
    file.Close();
    QVERIFY(postedEventsDelivered());
    QCOMPARE(reasons.size(), 1);
    // What was written is whole lines, the first of the log's, and the file is within the limit.
    const QByteArray written = fileContents(path);
    QVERIFY(written.startsWith(old));
    QVERIFY(written.size() <= Limit);
    QVERIFY(written.size() > old.size());
    QVERIFY2(wholeLinesOf(written.mid(old.size()), savedBytes(text, TLogFormat::Plain)),
             written.right(120).constData());
}

void TestLogFile::diskFillsWhileTheWholeLogIsWritten() {
    // The writer fails while the UI thread waits for room to hand over more of a long log: the
    // wait ends, and the rest is not turned into bytes.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("full.txt"));
    TLogText text;
    std::vector<std::string> bytes;
    text.AddLines(receivedLines(0, 200000, bytes));
    QStringList reasons;
    TLogFile file([&reasons](const QString &reason) { reasons << reason; });
    QString error;
    {
        FileSizeLimit limit(1 << 20);
        QVERIFY(file.Open(path, TLogFormat::Plain, text, error));
        QTRY_COMPARE(reasons, QStringList{systemReason(EFBIG)});
    }
    file.Close();
    const QByteArray written = fileContents(path);
    QVERIFY(written.size() <= 1 << 20);
    QVERIFY(wholeLinesOf(written, savedBytes(text, TLogFormat::Plain)));
}

void TestLogFile::removedOrMovedWhileLogging() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    const QString moved = dir.filePath(QStringLiteral("log.1"));
    TLogText text;
    QStringList reasons;
    TLogFile file([&reasons](const QString &reason) { reasons << reason; });
    QString error;
    QVERIFY(file.Open(path, TLogFormat::Plain, text, error));
    addLines(text, file, 0, 2);
    QTRY_COMPARE(fileContents(path), savedBytes(text, TLogFormat::Plain));

    // Moved, the file goes on being written where it is now.
    QVERIFY(QFile::rename(path, moved));
    addLines(text, file, 2, 3);
    QTRY_COMPARE(fileContents(moved), savedBytes(text, TLogFormat::Plain));
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(postedEventsDelivered());
    QCOMPARE(reasons, QStringList());

    // Deleted, logging stops with the reason once the next lines come.
    QVERIFY(QFile::remove(moved));
    addLines(text, file, 5, 1);
    QTRY_COMPARE(reasons, QStringList{QStringLiteral("the file was deleted")});
    addLines(text, file, 6, 1);
    file.Close();
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(moved));
}

void TestLogFile::writtenAsItComesAndWhollyOnClose() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    TLogText text;
    TLogFile file({});
    QString error;
    QVERIFY(file.Open(path, TLogFormat::WithArrivalTimes, text, error));
    // A line handed over is in the file while it is open, with nothing more to push it out.
    addLines(text, file, 0, 1);
    QTRY_COMPARE(fileContents(path), savedBytes(text, TLogFormat::WithArrivalTimes));
    // Many hand-overs at once, then closing at once: every line is there, once, in order.
    for (int i = 1; i < 400; ++i)
        addLines(text, file, i * 100, 100);
    file.Close();
    QCOMPARE(fileContents(path), savedBytes(text, TLogFormat::WithArrivalTimes));
    // Closed, nothing more is written; opened again, it goes on at the end.
    addLines(text, file, 50000, 1);
    QCOMPARE(fileContents(path).count('\n'), 39901);
    QVERIFY(file.Open(path, TLogFormat::WithArrivalTimes, TLogText(), error));
    file.Close();
    QCOMPARE(fileContents(path).count('\n'), 39901);
}

void TestLogFile::failureAfterCloseReportsNothing() {
    // A failure the writer meets just before the file is closed is posted to the UI thread, and
    // finds nothing to report to once closed.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    writeFile(path, QByteArray(100, 'x'));
    int reported = 0;
    auto file = std::make_unique<TLogFile>([&reported](const QString &) { ++reported; });
    TLogText text;
    QString error;
    QVERIFY(file->Open(path, TLogFormat::Plain, text, error));
    {
        FileSizeLimit limit(50);
        addLines(text, *file, 0, 1);
        file->Close();
    }
    file.reset();
    QVERIFY(postedEventsDelivered());
    QCOMPARE(reported, 0);
    QCOMPARE(fileContents(path), QByteArray(100, 'x'));
}

void TestLogFile::stalledDiskStopsLogging() {
    // A file that takes nothing more (a pipe nobody reads, as a stalled disk): the lines waiting
    // for it grow to the bound, then logging stops with the reason, closing does not wait for
    // the write that hangs, and what reached the file is whole lines.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stalled"));
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    QStringList reasons;
    TLogFile file([&reasons](const QString &reason) { reasons << reason; });
    // Above the megabyte the writer gathers for a write, so that it takes some and hangs on them.
    constexpr size_t Limit = 4 << 20;
    file.SetLimitBytes(Limit);
    TLogText text;
    QString error;
    QVERIFY(file.Open(path, TLogFormat::Plain, text, error));
    // Each line is about 50 bytes: 200,000 of them are twice the bound.
    for (int i = 0; i < 200 && reasons.isEmpty(); ++i) {
        addLines(text, file, i * 1000, 1000);
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE(reasons, QStringList{QStringLiteral("the disk does not keep up with the lines")});
    QVERIFY(file.IsOpen());
    file.Close();
    QVERIFY(!file.IsOpen());
    // The writer ends once the pipe is read, and closes its end then.
    QVERIFY(::fcntl(reader, F_SETFL, 0) == 0);
    QByteArray written;
    char buffer[65536];
    for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        QVERIFY(got > 0);
        written.append(buffer, got);
    }
    ::close(reader);
    QVERIFY(qsizetype(written.size()) <= qsizetype(Limit) + (1 << 20));
    QVERIFY(written.size() > 0);
    QVERIFY(wholeLinesOf(written, savedBytes(text, TLogFormat::Plain)));
    QVERIFY(postedEventsDelivered());
    QCOMPARE(reasons.size(), 1);
}

namespace {

QAction *logItem(QMenu &menu) {
    for (QAction *action : menu.actions())
        if (action->objectName() == QStringLiteral("log-to-file"))
            return action;
    return nullptr;
}

// The context menu's item, as a fresh opening of the menu shows it: checked, and what its text,
// its tooltip and its accessible name say.
struct ItemState {
    bool found = false;
    bool checkable = false;
    bool checked = false;
    QString text;
    QString toolTip;
    QString name;
};
ItemState itemState(TForm1 &form) {
    QMenu menu;
    form.Memo1->OnContextMenu(menu);
    ItemState state;
    QAction *item = logItem(menu);
    if (!item)
        return state;
    state.found = true;
    state.checkable = item->isCheckable();
    state.checked = item->isChecked();
    state.text = item->text();
    state.toolTip = item->toolTip();
    if (QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&menu)) {
        const int index = int(menu.actions().indexOf(item));
        if (QAccessibleInterface *child = accessible->child(index))
            state.name = child->text(QAccessible::Name);
    }
    return state;
}

// Triggers the item of a fresh menu, as a click does, and waits until what it does is done.
bool clickLogItem(TForm1 &form, bool &asked) {
    QMenu menu;
    form.Memo1->OnContextMenu(menu);
    QAction *item = logItem(menu);
    if (!item)
        return false;
    asked = false;
    item->trigger();
    return postedEventsDelivered();
}

} // namespace

void TestLogFile::fromTheContextMenu() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("menu.txt"));
    auto form = showForm1();
    form->AddLines(QStringList{QStringLiteral("one"), QStringLiteral("two")});

    // Off at the start, and naming no file.
    ItemState state = itemState(*form);
    QVERIFY(state.found);
    QVERIFY(state.checkable);
    QVERIFY(!state.checked);
    QCOMPARE(state.text, QStringLiteral("Lo&g to File…"));
    QCOMPARE(state.name, QStringLiteral("Log to File…"));
    QVERIFY(!state.toolTip.contains(QStringLiteral("Logging to")));

    std::optional<TSaveChoice> answer;
    bool asked = false;
    TSaveChoice proposed;
    form->OnAskLogPath = [&](QWidget *parent, const TSaveChoice &choice) {
        asked = parent == form.get();
        proposed = choice;
        return answer.value_or(TSaveChoice{});
    };
    // A cancel logs nothing and leaves the item unchecked.
    QVERIFY(clickLogItem(*form, asked));
    QVERIFY(asked);
    QCOMPARE(proposed.path, QDir::home().filePath(QStringLiteral("udpeek log.txt")));
    QVERIFY(!itemState(*form).checked);
    QCOMPARE(form->LogPath(), QString());

    // Chosen with times: the log so far, then each line as it comes.
    answer = TSaveChoice{path, TLogFormat::WithArrivalTimes};
    QVERIFY(clickLogItem(*form, asked));
    QVERIFY(asked);
    QCOMPARE(form->LogPath(), path);
    state = itemState(*form);
    QVERIFY(state.checked);
    QCOMPARE(state.text, QStringLiteral("Lo&g to File… (menu.txt)"));
    QCOMPARE(state.name, QStringLiteral("Log to File… (menu.txt)"));
    QCOMPARE(state.toolTip, QStringLiteral("Logging to ") + path);
    form->AddLine(QStringLiteral("three"), 1234567890123456789);
    const TLogText &log = form->Memo1->Document();
    QTRY_COMPARE(fileContents(path), savedBytes(log, TLogFormat::WithArrivalTimes));

    // Unchecked: the file is closed, and later lines are not in it.
    QVERIFY(clickLogItem(*form, asked));
    QVERIFY(!asked);
    QCOMPARE(form->LogPath(), QString());
    state = itemState(*form);
    QVERIFY(!state.checked);
    QCOMPARE(state.text, QStringLiteral("Lo&g to File…"));
    const QByteArray closed = fileContents(path);
    form->AddLine(QStringLiteral("four"));
    QVERIFY(postedEventsDelivered());
    QCOMPARE(fileContents(path), closed);

    // Checked again on the same file, plain: appended to it.
    answer = TSaveChoice{path, TLogFormat::Plain};
    QVERIFY(clickLogItem(*form, asked));
    form->AddLines(QStringList{QStringLiteral("five")});
    form.reset();
    QCOMPARE(fileContents(path), closed + "one\ntwo\nthree\nfour\nfive\n");
}

void TestLogFile::faultsInTheWindow() {
    QTemporaryDir dir;
    auto form = showForm1();
    form->AddLines(QStringList{QStringLiteral("kept")});
    ReportWatcher watcher;
    TSaveChoice answer;
    form->OnAskLogPath = [&](QWidget *, const TSaveChoice &) { return answer; };
    bool asked = false;

    // A file that cannot be opened: one box with the reason; the item stays unchecked.
    const QString underFile = dir.filePath(QStringLiteral("kept.txt/log.txt"));
    writeFile(dir.filePath(QStringLiteral("kept.txt")), "a file\n");
    answer = {underFile, TLogFormat::Plain};
    QVERIFY(clickLogItem(*form, asked));
    QTRY_COMPARE(watcher.reports.size(), 1);
    QCOMPARE(watcher.reports[0].text,
             QStringLiteral("Cannot log to ") + underFile + ": " + systemReason(ENOTDIR) + '.');
    QVERIFY(!itemState(*form).checked);
    QVERIFY_THROWS_EXCEPTION(Exception, form->StartLogging(dir.path(), TLogFormat::Plain));

    // The disk fills: one box, the item unchecks itself, the window keeps every line.
    const QString full = dir.filePath(QStringLiteral("full.txt"));
    constexpr qsizetype Limit = 4 << 20;
    writeFile(full, QByteArray(Limit - 20, 'o'));
    answer = {full, TLogFormat::Plain};
    QVERIFY(clickLogItem(*form, asked));
    QCOMPARE(form->LogPath(), full);
    // The log so far goes in first, on a line of its own after the file's last line.
    QTRY_COMPARE(fileContents(full), QByteArray(Limit - 20, 'o') + "\nkept\n");
    {
        FileSizeLimit limit(Limit);
        for (int i = 0; i < 10; ++i)
            form->AddLine(QStringLiteral("line %1 that the file has no room for").arg(i));
        QTRY_COMPARE(watcher.reports.size(), 2);
    }
    QCOMPARE(watcher.reports[1].text,
             QStringLiteral("Logging to ") + full + " stopped: " + systemReason(EFBIG) + '.');
    QVERIFY(!itemState(*form).checked);
    QCOMPARE(form->LogPath(), QString());
    QCOMPARE(logLines(form->Memo1).size(), 11);
    // The log so far went in before the limit; the first line after it did not fit whole.
    QCOMPARE(fileContents(full), QByteArray(Limit - 20, 'o') + "\nkept\n");

    // Removed while logging: one box, the item unchecked.
    const QString removed = dir.filePath(QStringLiteral("removed.txt"));
    answer = {removed, TLogFormat::Plain};
    QVERIFY(clickLogItem(*form, asked));
    QTRY_VERIFY(fileContents(removed).endsWith("line 9 that the file has no room for\n"));
    QVERIFY(QFile::remove(removed));
    form->AddLine(QStringLiteral("after the removal"));
    QTRY_COMPARE(watcher.reports.size(), 3);
    QCOMPARE(watcher.reports[2].text,
             QStringLiteral("Logging to ") + removed + " stopped: the file was deleted.");
    QVERIFY(!itemState(*form).checked);
    QCOMPARE(logLines(form->Memo1).back(), QStringLiteral("after the removal"));
    QVERIFY(postedEventsDelivered());
    QCOMPARE(watcher.reports.size(), 3);
}

void TestLogFile::longLogInTheWindow_data() {
    cancelColumn();
}

void TestLogFile::longLogInTheWindow() {
    // Checked on a long log that the file takes slowly (a pipe read only later): a progress
    // dialog shows while the log so far goes in, the window goes on adding lines meanwhile, and
    // Cancel leaves logging off with no box.
    QFETCH(bool, cancel);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pipe"));
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    PipeReader reader(path);
    auto form = showForm1();
    std::vector<std::string> bytes;
    form->AddLines(receivedLines(0, 200000, bytes));
    form->OnAskLogPath = [&](QWidget *, const TSaveChoice &) {
        return TSaveChoice{path, TLogFormat::Plain};
    };
    ReportWatcher watcher;
    QString label;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || !label.isEmpty())
            return;
        label = dialog->labelText();
        form->AddLine(QStringLiteral("while the log is written"));
        if (cancel)
            dialog->cancel();
        else
            reader.Start();
    });
    poll.start();
    PipeRescue rescue(reader);
    bool asked = false;
    const bool clicked = clickLogItem(*form, asked);
    QVERIFY2(!rescue.Returned(), "the window stood still while the file did not take the log");
    QVERIFY(clicked);
    poll.stop();
    QCOMPARE(label, QStringLiteral("Writing the log to pipe…"));
    QCOMPARE(logLines(form->Memo1).back(), QStringLiteral("while the log is written"));
    QCOMPARE(itemState(*form).checked, !cancel);
    QCOMPARE(form->LogPath(), cancel ? QString() : path);
    form->AddLine(QStringLiteral("after"));
    QVERIFY(postedEventsDelivered());
    QCOMPARE(watcher.reports.size(), 0);
    const QByteArray expected = savedBytes(form->Memo1->Document(), TLogFormat::Plain);
    form.reset();
    QVERIFY(readAsLogged(reader.Finish(), expected, cancel));
}

UDPEEK_TEST_MAIN(TestLogFile)
#include "tst_logfile.moc"
