#include "LogSaver.h"

#include "Exceptions.h"
#include "LogStore.h"
#include "LogText.h"

#include <QDir>
#include <QFileDialog>
#include <QProgressDialog>
#include <QSaveFile>

namespace {

// Text gathered before each write, and lines between calls of progress.
constexpr qsizetype WriteBytes = qsizetype(1) << 20;
constexpr int ProgressLines = 8192;

} // namespace

TLogSaveResult SaveLogToFile(const TLogText &text, const QString &path,
                             const std::function<bool(int64_t, int64_t)> &progress) {
    TLogStore::IgnoreFileSizeSignal();
    QSaveFile file(path);
    const auto failed = [&file] {
        TLogSaveResult result{TLogSaveResult::Failed, file.errorString()};
        file.cancelWriting();
        return result;
    };
    if (!file.open(QIODevice::WriteOnly))
        return failed();
    // Lines added while progress runs the event loop are left for the next save.
    const int count = text.LineCount();
    QByteArray buffer;
    buffer.reserve(WriteBytes + 4096);
    for (int line = 0; line < count; ++line) {
        if (line > 0)
            buffer += '\n';
        buffer += text.Line(line).toUtf8();
        if (buffer.size() >= WriteBytes || line + 1 == count) {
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

void SaveLogAs(QWidget *parent, const TLogText &text) {
    const QString path = QFileDialog::getSaveFileName(
        parent, QObject::tr("Save Log As"), QDir::home().filePath(QStringLiteral("udpeek log.txt")),
        QObject::tr("Text files (*.txt);;All files (*)"));
    if (path.isEmpty())
        return;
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
    if (result.status == TLogSaveResult::Failed)
        throw Exception(QObject::tr("Cannot save the log to %1: %2").arg(path, result.error));
}
