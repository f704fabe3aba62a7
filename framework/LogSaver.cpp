#include "LogSaver.h"

#include "Application.h"
#include "ArrivalTime.h"
#include "Exceptions.h"
#include "LogStore.h"
#include "LogText.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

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

QString outOfMemory() {
    return QString::fromLocal8Bit(std::strerror(ENOMEM));
}

// The saving itself; throws std::bad_alloc when memory runs out, with the file not committed.
TLogSaveResult writeLog(QSaveFile &file, const TLogText &text,
                        const std::function<bool(int64_t, int64_t)> &progress, TLogFormat format,
                        TLogRange range) {
    const auto failed = [&file] {
        TLogSaveResult result{TLogSaveResult::Failed, file.errorString()};
        file.cancelWriting();
        return result;
    };
    if (!file.open(QIODevice::WriteOnly))
        return failed();
    // The log as it is now: lines added while progress runs the event loop are left for the next
    // save. They go after the last line, which so far is empty or what the user typed after the
    // last break, and which is taken now, before one of them can fill it.
    const qsizetype from = std::clamp<qsizetype>(range.position, 0, text.Length());
    const qsizetype to =
        range.count < 0 ? text.Length() : std::min(text.Length(), from + range.count);
    const int firstLine = text.LineOf(from);
    const int lastLine = text.LineOf(to);
    const int count = lastLine - firstLine + 1;
    const bool timed = format == TLogFormat::WithArrivalTimes;
    // A line as the file holds it, the first and the last cut to the range.
    const auto lineBytes = [&](int line) {
        int64_t arrival = NoArrival;
        QString shown = timed ? text.Line(line, arrival) : text.Line(line);
        if (line == lastLine)
            shown.truncate(to - text.LineStart(line));
        if (line == firstLine)
            shown.remove(0, from - text.LineStart(line));
        if (!timed)
            return shown.toUtf8();
        QString timedLine = arrival == NoArrival ? QString() : ArrivalIsoText(arrival);
        timedLine += u'\t';
        timedLine += shown;
        return timedLine.toUtf8();
    };
    const QByteArray lastBytes = lineBytes(lastLine);
    QByteArray buffer;
    qsizetype writeBytes = WriteBytes;
    try {
        buffer.reserve(writeBytes + 4096);
    } catch (const std::bad_alloc &) {
        writeBytes = ShortOfMemoryWriteBytes;
        buffer.reserve(writeBytes + 4096);
    }
    for (int done = 0; done < count; ++done) {
        const int line = firstLine + done;
        if (done > 0)
            buffer += '\n';
        buffer += line == lastLine ? lastBytes : lineBytes(line);
        if (buffer.size() >= writeBytes || line == lastLine) {
            if (file.write(buffer) != buffer.size())
                return failed();
            buffer.clear();
        }
        if (progress && done % ProgressLines == ProgressLines - 1 && !progress(done + 1, count)) {
            file.cancelWriting();
            return {TLogSaveResult::Cancelled, {}};
        }
    }
    // A write that the file took only in part is an error of flush, which commit does not see.
    if (!file.flush() || !file.commit())
        return failed();
    return {};
}

// Saves with a progress dialog that can cancel the saving.
TLogSaveResult saveWithProgress(QWidget *parent, const TLogText &text, const TSaveChoice &choice,
                                TLogRange range) {
    QProgressDialog dialog(QObject::tr("Saving the log…"),
                           QCoreApplication::translate("QProgressDialog", "Cancel"), 0, 1000,
                           parent);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(500);
    dialog.setValue(0);
    const auto progress = [&dialog](int64_t done, int64_t total) {
        // A window-modal dialog runs the event loop as it is moved on.
        dialog.setValue(int(done * 1000 / std::max<int64_t>(total, 1)));
        return !dialog.wasCanceled();
    };
    const TLogSaveResult result = SaveLogToFile(text, choice.path, progress, choice.format, range);
    dialog.reset();
    return result;
}

} // namespace

TLogSaveResult SaveLogToFile(const TLogText &text, const QString &path,
                             const std::function<bool(int64_t, int64_t)> &progress,
                             TLogFormat format, TLogRange range) {
    TLogStore::IgnoreFileSizeSignal();
    QSaveFile file(path);
    try {
        return writeLog(file, text, progress, format, range);
    } catch (const std::bad_alloc &) {
        // The file's destructor removes what was written of it.
        file.cancelWriting();
        return {TLogSaveResult::Failed, outOfMemory()};
    }
}

TSaveChoice AskSavePathWithDialog(QWidget *parent, const TSaveChoice &proposed) {
    const QString plain = QObject::tr("Text files (*.txt)");
    const QString timed = QObject::tr("Text with arrival times (*.txt)");
    QString selected = proposed.format == TLogFormat::WithArrivalTimes ? timed : plain;
    const QString path = QFileDialog::getSaveFileName(
        parent, QObject::tr("Save Log As"), proposed.path,
        plain + QStringLiteral(";;") + timed + QStringLiteral(";;") + QObject::tr("All files (*)"),
        &selected);
    return {path, selected == timed ? TLogFormat::WithArrivalTimes : TLogFormat::Plain};
}

void SaveLogAs(QWidget *parent, const TLogText &text, const TSavePathAsker &ask, TLogRange range) {
    const QString folder = lastFolder().isEmpty() ? QDir::homePath() : lastFolder();
    TSaveChoice choice = ask(parent, {QDir(folder).filePath(QStringLiteral("udpeek log.txt"))});
    while (!choice.path.isEmpty()) {
        TLogSaveResult result;
        try {
            result = saveWithProgress(parent, text, choice, range);
        } catch (const std::bad_alloc &) {
            result = {TLogSaveResult::Failed, outOfMemory()};
        }
        if (result.status != TLogSaveResult::Failed) {
            if (result.status == TLogSaveResult::Saved)
                lastFolder() = QFileInfo(choice.path).absolutePath();
            return;
        }
        const Exception error(
            QObject::tr("Cannot save the log to %1: %2").arg(choice.path, result.error));
        if (!Application)
            throw error;
        Application->ShowException(error);
        choice = ask(parent, choice);
    }
}
