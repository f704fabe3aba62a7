#include "LogSaver.h"

#include "Application.h"
#include "Exceptions.h"
#include "LogStore.h"
#include "LogText.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>
#include <QSaveFile>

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
                        const std::function<bool(int64_t, int64_t)> &progress) {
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
    const int count = text.LineCount();
    const QByteArray lastLine = text.Line(count - 1).toUtf8();
    QByteArray buffer;
    qsizetype writeBytes = WriteBytes;
    try {
        buffer.reserve(writeBytes + 4096);
    } catch (const std::bad_alloc &) {
        writeBytes = ShortOfMemoryWriteBytes;
        buffer.reserve(writeBytes + 4096);
    }
    for (int line = 0; line < count; ++line) {
        if (line > 0)
            buffer += '\n';
        buffer += line + 1 == count ? lastLine : text.Line(line).toUtf8();
        if (buffer.size() >= writeBytes || line + 1 == count) {
            if (file.write(buffer) != buffer.size())
                return failed();
            buffer.clear();
        }
        if (progress && line % ProgressLines == ProgressLines - 1 && !progress(line + 1, count)) {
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
TLogSaveResult saveWithProgress(QWidget *parent, const TLogText &text, const QString &path) {
    QProgressDialog dialog(QObject::tr("Saving the log…"), QObject::tr("Cancel"), 0, 1000, parent);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(500);
    dialog.setValue(0);
    const TLogSaveResult result = SaveLogToFile(text, path, [&dialog](int64_t done, int64_t total) {
        // A window-modal dialog runs the event loop as it is moved on.
        dialog.setValue(int(done * 1000 / std::max<int64_t>(total, 1)));
        return !dialog.wasCanceled();
    });
    dialog.reset();
    return result;
}

} // namespace

TLogSaveResult SaveLogToFile(const TLogText &text, const QString &path,
                             const std::function<bool(int64_t, int64_t)> &progress) {
    TLogStore::IgnoreFileSizeSignal();
    QSaveFile file(path);
    try {
        return writeLog(file, text, progress);
    } catch (const std::bad_alloc &) {
        // The file's destructor removes what was written of it.
        file.cancelWriting();
        return {TLogSaveResult::Failed, outOfMemory()};
    }
}

QString AskSavePathWithDialog(QWidget *parent, const QString &proposed) {
    return QFileDialog::getSaveFileName(parent, QObject::tr("Save Log As"), proposed,
                                        QObject::tr("Text files (*.txt);;All files (*)"));
}

void SaveLogAs(QWidget *parent, const TLogText &text, const TSavePathAsker &ask) {
    const QString folder = lastFolder().isEmpty() ? QDir::homePath() : lastFolder();
    QString path = ask(parent, QDir(folder).filePath(QStringLiteral("udpeek log.txt")));
    while (!path.isEmpty()) {
        TLogSaveResult result;
        try {
            result = saveWithProgress(parent, text, path);
        } catch (const std::bad_alloc &) {
            result = {TLogSaveResult::Failed, outOfMemory()};
        }
        if (result.status != TLogSaveResult::Failed) {
            if (result.status == TLogSaveResult::Saved)
                lastFolder() = QFileInfo(path).absolutePath();
            return;
        }
        const Exception error(QObject::tr("Cannot save the log to %1: %2").arg(path, result.error));
        if (!Application)
            throw error;
        Application->ShowException(error);
        path = ask(parent, path);
    }
}
