#pragma once

// Saving a log, or a part of it, to a file: the formats, the writer and "Save Log As".

#include <QString>

#include <cstdint>
#include <functional>

class QWidget;
class TLogText;

// What a saved log holds: its text alone, as the plain file type; or each line after its arrival
// time and a tab, "YYYY-MM-DDThh:mm:ss.zzz±hh:mm<TAB>line", the time left empty for a line without
// one.
enum class TLogFormat { Plain, WithArrivalTimes };

// How saving a log ended.
struct TLogSaveResult {
    enum Status { Saved, Cancelled, Failed };
    Status status = Saved;
    // For a failure, what went wrong, in words.
    QString error;
};

// Called now and then during a long job on a log with the lines done and the lines in all;
// cancels the job by returning false. It may run the event loop.
using TLogProgress = std::function<bool(int64_t done, int64_t total)>;

// Runs a job on a log with a window-modal progress dialog, shown once the job has taken half a
// second, whose Cancel makes the progress handed to the job return false. UI thread.
void WithProgressDialog(QWidget *parent, const QString &label,
                        const std::function<void(const TLogProgress &progress)> &job);

// Characters of a log: from a position, count of them; a count of -1 runs to the end. The lines
// they touch are saved, the first from the position on and the last up to the end of the range.
struct TLogRange {
    qsizetype position = 0;
    qsizetype count = -1;
};

// Writes the log, or the part of it in range, to a file as UTF-8 text, a line break as LF. The text
// goes to a temporary file beside the target, which replaces the target only once it is whole; a
// failure (memory running out among them) or a cancel leaves the target as it was and no other file
// behind. progress is called now and then with the lines written and the lines in all, and cancels
// the saving by returning false; it may run the event loop, while which lines may be added at the
// end, but the text must not be edited otherwise. The file holds the log as it was when the save
// began. UI thread; blocks it on the file.
TLogSaveResult SaveLogToFile(const TLogText &text, const QString &path,
                             const std::function<bool(int64_t done, int64_t total)> &progress,
                             TLogFormat format = TLogFormat::Plain, TLogRange range = {});

// Where and how to save.
struct TSaveChoice {
    QString path;
    TLogFormat format = TLogFormat::Plain;
};
// Asks where and how to save, proposing a choice: returns the one made, with an empty path when
// the user cancelled.
using TSavePathAsker = std::function<TSaveChoice(QWidget *parent, const TSaveChoice &proposed)>;
// The file dialog "Save Log As", with the plain text file type first.
TSaveChoice AskSavePathWithDialog(QWidget *parent, const TSaveChoice &proposed);
// The same dialog titled "Log to File", for a file to append to: choosing an existing file asks
// nothing more.
TSaveChoice AskLogPathWithDialog(QWidget *parent, const TSaveChoice &proposed);

// "Save Log As…": asks for a file (for a range, the part of the log in it), proposing the folder
// the last save of this run went to (the home folder at first), and saves the log to it with a
// progress dialog that can cancel it. A save that fails is shown in the standard error report, then
// the question is asked again with the path that failed, until a save succeeds or the user cancels.
void SaveLogAs(QWidget *parent, const TLogText &text,
               const TSavePathAsker &ask = AskSavePathWithDialog, TLogRange range = {});
