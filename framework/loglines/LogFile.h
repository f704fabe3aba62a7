#pragma once

#include "AnsiText.h"
#include "LogSaver.h"

#include <QString>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class TLogText;

// A log kept on disk as it grows: a file that gets the whole log once, then each line added at
// its end, in the form Save Log As gives the file type, every line ended by a line break. Once
// the log ends in a break, as it does while it holds only added lines, the plain file holds the
// same bytes as Save Log As writes; the file with times is a record a line either way.
//
// The file is opened for appending (O_APPEND): an existing file keeps what it held, and a file
// truncated by another program (logrotate's copytruncate) is written on from its new end. A new
// file gets 0666 less the umask; an existing file whose last line has no break gets one first. A
// line reaches the file whole or not at all: a write the file took only part of is cut back to the
// last whole line. The lines are written by a thread of the file's own, gathered for up to 150 ms
// or a megabyte a write, so a line is in the system's hands well within a second of being added,
// and a process killed outright loses only what was not yet added. What the system has not yet put
// on the disk is lost in a power cut.
//
// The file is followed by its handle: moved or renamed, it goes on being written where it is.
// Once no name is left for it (deleted), a write fails (the disk full, a size limit, an I/O
// error), or the lines not yet written pass a bound (the disk stalled), logging stops with the
// reason: OnFailed runs once, on the UI thread, from its event
// loop, and later lines are not written.
//
// Threads: created, used and destroyed on the UI thread. Hand-off: the UI thread turns the lines
// into bytes and appends them, whole, to a buffer under a mutex; the writer thread takes the
// whole buffer under the mutex and writes it outside it. The UI thread waits for the writer only
// while the whole log is written at the start (for the buffer to drain below a bound) and on
// closing (the writer writes what it holds and ends; a writer that failed is left to end on its
// own); the writer never waits for the UI thread.
class TLogFile {
public:
    using FailedHandler = std::function<void(const QString &reason)>;
    explicit TLogFile(FailedHandler onFailed);
    // Closes the file.
    ~TLogFile();
    TLogFile(const TLogFile &) = delete;
    TLogFile &operator=(const TLogFile &) = delete;

    // Opens the file, starts the writer and hands it the lines of the log before NextLine, and
    // those added at the end while it does so. False with the system's reason in words when the
    // file cannot be opened (nothing is started then). progress is called between parts of a long
    // log with the lines handed over and the lines in all, and cancels by returning false: the
    // file is then closed, cut back to what it held (removed if it was made for this), and false
    // is returned with no reason. progress may run the event loop, while which lines may be added
    // at the end (Add does nothing then: they are taken here), but the text must not be edited
    // otherwise. Blocks while the writer is more than a few megabytes behind.
    bool Open(const QString &path, TLogFormat format, const TLogText &text, QString &error,
              const TLogProgress &progress = {});
    // Hands over the lines added at the end of the log from line first on, up to NextLine.
    void Add(const TLogText &text, int first);
    // The same for 8-bit lines just added by TLogText::AddLines, made into bytes from the lines
    // themselves rather than read back from the log's store.
    void Add(const TLogText &text, int first, const std::vector<TAnsiLine> &lines);
    // Writes what was handed over, waits for the writer to end and closes the file. Nothing
    // is reported from then on.
    void Close();

    // How many bytes of lines not yet written logging may hold (the disk stalled or slower than
    // the lines): past it, logging stops with the reason, as for a failed write.
    static constexpr size_t DefaultLimitBytes = size_t(64) << 20;
    void SetLimitBytes(size_t bytes);

    // Whether each write is put on the disk (fdatasync) before the next is made, so that a power
    // cut loses only the lines of the last gathering and of the write under way; for the files
    // opened from then on. Off at first.
    void SetSync(bool sync) { m_sync = sync; }
    bool Sync() const { return m_sync; }

    bool IsOpen() const { return m_writer != nullptr; }
    const QString &Path() const { return m_path; }
    TLogFormat Format() const { return m_format; }

    // The line the next line added at the end of a log goes to: the empty last line after a
    // break (or of an empty log), or a new one after a last line that has text.
    static int NextLine(const TLogText &text);

private:
    struct Writer;
    // Hands the writer the whole log, in parts, while progress lets it; false once cancelled.
    bool PutWholeLog(const TLogText &text, const TLogProgress &progress);
    // Turns lines first to end of text into bytes and hands them to the writer; false once it
    // has failed.
    bool Put(const TLogText &text, int first, int end, bool bounded);
    // Waits up to step for the writer to be less than a few megabytes behind; true once it is.
    bool RoomWithin(std::chrono::milliseconds step);
    // Ends the writer without writing what it holds and leaves the file as it was opened.
    void Abandon();
    // Hands the bytes made over to the writer; false once it has failed.
    bool HandOver(bool bounded);

    FailedHandler m_onFailed;
    QString m_path;
    TLogFormat m_format = TLogFormat::Plain;
    size_t m_limit = DefaultLimitBytes;
    bool m_sync = false;
    // The file ended in a line without a break: the first bytes handed over start with one.
    bool m_breakFirst = false;
    // While Open hands over the whole log: lines added meanwhile are left for it.
    bool m_wholeLog = false;
    // What the file held when opened, and whether it was made then, for a cancel to undo.
    off_t m_openedSize = 0;
    bool m_made = false;
    std::shared_ptr<Writer> m_writer;
};
