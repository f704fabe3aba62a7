#include "LogSaver.h"

#include "Application.h"
#include "ArrivalTime.h"
#include "Exceptions.h"
#include "LineUtf8.h"
#include "LogStore.h"
#include "LogText.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>
#include <QSaveFile>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace {

// Qt's own context for its progress dialog's Cancel, which Qt's translations translate; named
// apart so that lupdate leaves it to them.
const char *const QtProgressDialog = "QProgressDialog";

// Text gathered before each write, and lines between calls of progress. Where memory is short,
// a smaller buffer still lets the log be saved whole.
constexpr qsizetype WriteBytes = qsizetype(1) << 20;
constexpr qsizetype ShortOfMemoryWriteBytes = qsizetype(16) << 10;
constexpr int ProgressLines = 8192;

// The folder the last save of this run went to; empty before the first.
QString &lastFolder() {
    static QString folder;
    return folder;
}

// The system's reason for an error number, in words.
QString reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes bytes whole to a file; the error number where it took not all of them, 0 otherwise.
// Written over write(2) rather than QFileDevice::write, which loses the reason when a write
// stops part way (a full disk says "Unknown error").
int writeAll(int fd, const char *bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : ENOSPC;
        bytes += written;
        count -= size_t(written);
    }
    return 0;
}

// The saving itself; throws std::bad_alloc when memory runs out, with the file not committed.
TLogSaveResult writeLog(QSaveFile &file, const TLogText &text,
                        const std::function<bool(int64_t, int64_t)> &progress, TLogFormat format,
                        TLogRange range) {
    const auto failed = [&file](const QString &why) {
        file.cancelWriting();
        return TLogSaveResult{TLogSaveResult::Failed, why};
    };
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    const int fd = file.handle();
    // The log as it is now: lines added while progress runs the event loop are left for the next
    // save. They go after the last line, which so far is empty or what the user typed after the
    // last break, and which is taken now, before one of them can fill it.
    const qsizetype from = std::clamp<qsizetype>(range.position, 0, text.Length());
    const qsizetype to =
        range.count < 0 ? text.Length() : std::min(text.Length(), from + range.count);
    const int firstLine = text.LineOf(from);
    const int lastLine = text.LineOf(to);
    const bool timed = format == TLogFormat::WithArrivalTimes;
    TLineUtf8 utf8;
    // A line as the file holds it, at the end of the buffer: with its time and a tab before it,
    // and a break after it, in the file with times; with a break before it, but for the first,
    // in the plain file. The range's first and last line are cut to it.
    const auto put = [&](std::string &out, int line, qsizetype length,
                         const TLogStore::Record *record) {
        if (timed) {
            // A line with no record to read has no time.
            const int64_t arrival = record ? record->time : NoArrival;
            if (arrival != NoArrival)
                AppendArrivalIsoText(out, arrival);
            out += '\t';
        } else if (line > firstLine) {
            out += '\n';
        }
        const qsizetype start = text.LineStart(line);
        const qsizetype begin = line == firstLine ? from - start : 0;
        const qsizetype end = line == lastLine ? to - start : length;
        if (record && begin == 0 && end == length)
            utf8.Append(out, *record, length);
        else if (begin == 0 && end == length)
            TLineUtf8::Append(out, text.Line(line));
        else
            TLineUtf8::Append(out, text.Line(line).mid(begin, end - begin));
        if (timed)
            out += '\n';
    };
    // The file with times holds a record a line; the empty line after the log's last break, or
    // the empty log's only line, is none, nor is a last line of which the range holds nothing.
    std::string lastBytes;
    const bool lastIsEmpty = to == std::max(from, text.LineStart(lastLine));
    if (!timed || !lastIsEmpty) {
        text.ForEachRecord(lastLine, 1,
                           [&](int line, qsizetype length, const TLogStore::Record *record) {
                               put(lastBytes, line, length, record);
                           });
    }
    std::string buffer;
    qsizetype writeBytes = WriteBytes;
    try {
        buffer.reserve(size_t(writeBytes) + 4096);
    } catch (const std::bad_alloc &) {
        writeBytes = ShortOfMemoryWriteBytes;
        buffer.reserve(size_t(writeBytes) + 4096);
    }
    int error = 0;
    const auto putLine = [&](int line, qsizetype length, const TLogStore::Record *record) {
        if (error != 0)
            return;
        put(buffer, line, length, record);
        if (qsizetype(buffer.size()) >= writeBytes) {
            error = writeAll(fd, buffer.data(), buffer.size());
            buffer.clear();
        }
    };
    const int count = lastLine - firstLine + 1;
    for (int first = 0; first < count - 1 && error == 0; first += ProgressLines) {
        text.ForEachRecord(firstLine + first, std::min(ProgressLines, count - 1 - first), putLine);
        const int done = first + ProgressLines;
        if (error == 0 && progress && done <= count && !progress(done, count)) {
            file.cancelWriting();
            return {TLogSaveResult::Cancelled, {}};
        }
    }
    buffer += lastBytes;
    if (error == 0)
        error = writeAll(fd, buffer.data(), buffer.size());
    // On some file systems the disk fills only as the file is made durable; commit makes it so
    // too, but would not say why it failed.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (error != 0)
        return failed(reason(error));
    if (!file.commit())
        return failed(file.errorString());
    return {};
}

// Saves with a progress dialog that can cancel the saving.
TLogSaveResult saveWithProgress(QWidget *parent, const TLogText &text, const TSaveChoice &choice,
                                TLogRange range) {
    TLogSaveResult result;
    WithProgressDialog(parent, QCoreApplication::translate("LogSaver", "Saving the log…"),
                       [&](const TLogProgress &progress) {
                           result =
                               SaveLogToFile(text, choice.path, progress, choice.format, range);
                       });
    return result;
}

} // namespace

void WithProgressDialog(QWidget *parent, const QString &label,
                        const std::function<void(const TLogProgress &)> &job) {
    constexpr int ShowAfterMs = 500;
    QProgressDialog dialog(label, QCoreApplication::translate(QtProgressDialog, "Cancel"), 0, 1000,
                           parent);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(ShowAfterMs);
    dialog.setValue(0);
    QElapsedTimer elapsed;
    elapsed.start();
    job([&dialog, &elapsed](int64_t done, int64_t total) {
        const int value = int(done * 1000 / std::max<int64_t>(total, 1));
        // A window-modal dialog runs the event loop as it is moved on, but not when the value
        // stays (a job that waits on the disk), and it shows only then: here it does both.
        if (value != dialog.value()) {
            dialog.setValue(value);
        } else if (dialog.isVisible() || elapsed.hasExpired(ShowAfterMs)) {
            dialog.show();
            QCoreApplication::processEvents();
        }
        return !dialog.wasCanceled();
    });
    dialog.reset();
}

TLogSaveResult SaveLogToFile(const TLogText &text, const QString &path,
                             const TLogProgress &progress, TLogFormat format, TLogRange range) {
    TLogStore::IgnoreFileSizeSignal();
    QSaveFile file(path);
    try {
        return writeLog(file, text, progress, format, range);
    } catch (const std::bad_alloc &) {
        // The file's destructor removes what was written of it.
        file.cancelWriting();
        return {TLogSaveResult::Failed, reason(ENOMEM)};
    }
}

namespace {

TSaveChoice askPath(QWidget *parent, const QString &title, const TSaveChoice &proposed,
                    QFileDialog::Options options) {
    const QString plain = QCoreApplication::translate("LogSaver", "Text files (*.txt)");
    const QString timed =
        QCoreApplication::translate("LogSaver", "Text with arrival times (*.txt)");
    QString selected = proposed.format == TLogFormat::WithArrivalTimes ? timed : plain;
    const QString path =
        QFileDialog::getSaveFileName(parent, title, proposed.path,
                                     plain + QStringLiteral(";;") + timed + QStringLiteral(";;") +
                                         QCoreApplication::translate("LogSaver", "All files (*)"),
                                     &selected, options);
    return {path, selected == timed ? TLogFormat::WithArrivalTimes : TLogFormat::Plain};
}

} // namespace

TSaveChoice AskSavePathWithDialog(QWidget *parent, const TSaveChoice &proposed) {
    return askPath(parent, QCoreApplication::translate("LogSaver", "Save Log As"), proposed, {});
}

TSaveChoice AskLogPathWithDialog(QWidget *parent, const TSaveChoice &proposed) {
    return askPath(parent, QCoreApplication::translate("LogSaver", "Log to File"), proposed,
                   QFileDialog::DontConfirmOverwrite);
}

void SaveLogAs(QWidget *parent, const TLogText &text, const TSavePathAsker &ask, TLogRange range) {
    const QString folder = lastFolder().isEmpty() ? QDir::homePath() : lastFolder();
    TSaveChoice choice = ask(
        parent, {QDir(folder).filePath(QCoreApplication::translate("LogSaver", "udpeek log.txt"))});
    while (!choice.path.isEmpty()) {
        TLogSaveResult result;
        try {
            result = saveWithProgress(parent, text, choice, range);
        } catch (const std::bad_alloc &) {
            result = {TLogSaveResult::Failed, reason(ENOMEM)};
        }
        if (result.status != TLogSaveResult::Failed) {
            if (result.status == TLogSaveResult::Saved)
                lastFolder() = QFileInfo(choice.path).absolutePath();
            return;
        }
        const Exception error(
            QCoreApplication::translate("LogSaver", "Cannot save the log to %1: %2")
                .arg(choice.path, result.error));
        if (!Application)
            throw error;
        Application->ShowException(error);
        choice = ask(parent, choice);
    }
}
