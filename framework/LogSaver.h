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
// file beside the target, which replaces the target only once it is whole; a failure (memory
// running out among them) or a cancel leaves the target as it was and no other file behind.
// progress is called now and then with the lines written and the lines in all, and cancels the
// saving by returning false; it may run the event loop, while which lines may be added at the
// end, but the text must not be edited otherwise. The file holds the log as it was when the save
// began. UI thread; blocks it on the file.
TLogSaveResult SaveLogToFile(const TLogText &text, const QString &path,
                             const std::function<bool(int64_t done, int64_t total)> &progress);

// Asks where to save, proposing a path: returns the path chosen, or an empty one when the user
// cancelled.
using TSavePathAsker = std::function<QString(QWidget *parent, const QString &proposed)>;
// The file dialog "Save Log As".
QString AskSavePathWithDialog(QWidget *parent, const QString &proposed);

// "Save Log As…": asks for a file, proposing the folder the last save of this run went to (the
// home folder at first), and saves the log to it with a progress dialog that can cancel it. A save
// that fails is shown in the standard error report, then the question is asked again with the
// path that failed, until a save succeeds or the user cancels.
void SaveLogAs(QWidget *parent, const TLogText &text,
               const TSavePathAsker &ask = AskSavePathWithDialog);
