#pragma once

#include <QString>

#include <cstdint>
#include <functional>

class QWidget;
class TLogText;

// How saving a log ended.
struct TLogSaveResult {
    enum Status { Saved, Cancelled, Failed };
    Status status = Saved;
    // For a failure, what went wrong, in words.
    QString error;
};

// Writes the whole log to a file as UTF-8 text, a line break as LF. The text goes to a temporary
// file beside the target, which replaces the target only once it is whole; a failure or a
// cancel leaves the target as it was and no other file behind. progress is called now and then
// with the lines written and the lines in all, and cancels the saving by returning false; it may
// run the event loop, while which lines may be added at the end, but the text must not be
// edited otherwise. UI thread; blocks it on the file.
TLogSaveResult SaveLogToFile(const TLogText &text, const QString &path,
                             const std::function<bool(int64_t done, int64_t total)> &progress);

// "Save Log As…": asks for a file, saves the log to it with a progress dialog that can cancel
// it, and raises an Exception for the standard error report when the saving fails.
void SaveLogAs(QWidget *parent, const TLogText &text);
