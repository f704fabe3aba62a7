#include "LogFile.h"

#include "ArrivalTime.h"
#include "LineUtf8.h"
#include "LogStore.h"
#include "LogText.h"

#include <QCoreApplication>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Lines turned into bytes at a time while the whole log is written, and how far the writer may
// be behind before the UI thread waits for it then. Lines added later are handed over whatever
// the writer's backlog, so that the receive path never waits on the disk.
constexpr int SliceLines = 8192;
constexpr size_t BoundBytes = size_t(4) << 20;
// The writer gathers lines for up to this long, or this many bytes, before a write: one write(2)
// of a megabyte costs far less than a hundred small ones, and a line is still written well
// within a second of being handed over.
constexpr auto GatherTime = std::chrono::milliseconds(150);
constexpr size_t GatherBytes = size_t(1) << 20;
// While the whole log is written to a disk slower than the lines are made, how often the wait
// for the writer lets progress run the event loop, so that the window goes on and can cancel.
constexpr auto ProgressStep = std::chrono::milliseconds(50);
// How long a cancel waits for a write under way to end before it leaves the writer to end on
// its own (the disk stalled), and the file with what it took.
constexpr auto AbandonWait = std::chrono::seconds(2);

QString reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes bytes whole to the file, which is open for appending. Where the file takes only part of
// them, the part of a line at its end is cut off again, so that the file ends with a whole line;
// returns the error number then, 0 once all are written.
int writeWhole(int fd, const char *bytes, size_t count) {
    size_t done = 0;
    int error = 0;
    while (done < count) {
        const ssize_t written = ::write(fd, bytes + done, count - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            error = written < 0 ? errno : ENOSPC;
            break;
        }
        done += size_t(written);
    }
    if (error == 0 || done == 0)
        return error;
    const char *lastBreak = static_cast<const char *>(memrchr(bytes, '\n', done));
    const size_t whole = lastBreak ? size_t(lastBreak - bytes) + 1 : 0;
    struct stat status {};
    if (whole < done && ::fstat(fd, &status) == 0 && status.st_size >= off_t(done - whole))
        (void)!::ftruncate(fd, status.st_size - off_t(done - whole));
    return error;
}

} // namespace

struct TLogFile::Writer {
    ~Writer() {
        if (fd >= 0)
            ::close(fd);
    }

    int fd = -1;
    // Set before the thread starts: each write is followed by fdatasync.
    bool sync = false;
    TLogFile::FailedHandler onFailed;
    // The UI thread's: what turns records into bytes, and the bytes of lines not yet handed over.
    TLineUtf8 utf8;
    std::string made;

    std::mutex mutex;
    // The writer waits on wake for bytes or the stop; the UI thread on drained for room.
    std::condition_variable wake;
    std::condition_variable drained;
    // Under mutex: whole lines not yet taken by the writer; set by the UI thread to end the
    // writer once it has written them; set by the writer once a write failed.
    std::string pending;
    bool stop = false;
    bool failed = false;
    // Under mutex: set by the writer while it writes what it took.
    bool writing = false;
    // Under mutex: set by the UI thread on closing; a failure reported later finds it set.
    bool closed = false;
    // Under mutex: how many bytes the lines not yet written may take before logging stops.
    size_t limit = TLogFile::DefaultLimitBytes;
    std::thread thread;

    // Reports a failure on the UI thread, from its event loop, unless the file is closed by then.
    // Any thread.
    void Report(const std::weak_ptr<Writer> &self, const QString &why) {
        if (QCoreApplication *app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app,
                [self, why] {
                    const std::shared_ptr<Writer> writer = self.lock();
                    if (!writer)
                        return;
                    {
                        std::lock_guard lock(writer->mutex);
                        if (writer->closed)
                            return;
                    }
                    if (writer->onFailed)
                        writer->onFailed(why);
                },
                Qt::QueuedConnection);
        }
    }

    // The writer thread. Reports a failure through a call posted to the UI thread that does
    // nothing once the writer is gone.
    void Run(std::weak_ptr<Writer> self) {
        std::string taken;
        for (;;) {
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stop || !pending.empty(); });
                if (pending.empty())
                    return;
                wake.wait_for(lock, GatherTime,
                              [this] { return stop || failed || pending.size() >= GatherBytes; });
                if (failed)
                    return;
                taken.swap(pending);
                writing = true;
            }
            drained.notify_all();
            QString why;
            if (const int error = writeWhole(fd, taken.data(), taken.size()))
                why = reason(error);
            // A pipe or a terminal has nothing to put on a disk (EINVAL).
            else if (sync && ::fdatasync(fd) != 0 && errno != EINVAL)
                why = reason(errno);
            taken.clear();
            {
                std::lock_guard lock(mutex);
                writing = false;
            }
            drained.notify_all();
            // Written to a file that has no name left, the lines would be lost with it.
            struct stat status {};
            if (why.isEmpty() && ::fstat(fd, &status) == 0 && status.st_nlink == 0)
                why = QCoreApplication::translate("TLogFile", "the file was deleted");
            if (why.isEmpty())
                continue;
            {
                std::lock_guard lock(mutex);
                failed = true;
                std::string().swap(pending);
            }
            drained.notify_all();
            Report(self, why);
            return;
        }
    }
};

TLogFile::TLogFile(FailedHandler onFailed)
    : m_onFailed(std::move(onFailed)) {}

TLogFile::~TLogFile() {
    Close();
}

int TLogFile::NextLine(const TLogText &text) {
    const int last = text.LineCount() - 1;
    return text.LineLength(last) == 0 ? last : last + 1;
}

bool TLogFile::Open(const QString &path, TLogFormat format, const TLogText &text, QString &error,
                    const TLogProgress &progress) {
    Close();
    error.clear();
    // A size limit (ulimit -f) then fails the write rather than ending the process.
    TLogStore::IgnoreFileSizeSignal();
    const QByteArray name = QFile::encodeName(path);
    struct stat before {};
    const bool existed = ::stat(name.constData(), &before) == 0;
    int fd;
    // Read as well where it may be, to see how the file ends.
    for (const int access : {O_RDWR, O_WRONLY}) {
        do
            fd = ::open(name.constData(), access | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0 || errno != EACCES)
            break;
    }
    if (fd < 0) {
        error = reason(errno);
        return false;
    }
    // A file whose last line has no break (another program's, or cut short) gets one, so that
    // the first line logged is not glued onto it.
    struct stat status {};
    char last = '\n';
    const bool unended = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                         status.st_size > 0 && ::pread(fd, &last, 1, status.st_size - 1) == 1 &&
                         last != '\n';
    auto writer = std::make_shared<Writer>();
    writer->fd = fd;
    writer->onFailed = m_onFailed;
    writer->limit = m_limit;
    writer->sync = m_sync;
    try {
        // The thread holds the writer until it ends, which may be after Close where a write hangs.
        writer->thread = std::thread([writer] { writer->Run(writer); });
    } catch (const std::system_error &failure) {
        error = reason(failure.code().value());
        return false;
    }
    m_writer = std::move(writer);
    m_path = path;
    m_format = format;
    m_breakFirst = unended;
    m_openedSize = S_ISREG(status.st_mode) ? status.st_size : 0;
    m_made = !existed && S_ISREG(status.st_mode);
    if (!PutWholeLog(text, progress)) {
        Abandon();
        return false;
    }
    return true;
}

bool TLogFile::PutWholeLog(const TLogText &text, const TLogProgress &progress) {
    // Lines added while progress runs the event loop are taken as the log grows under the loop.
    m_wholeLog = true;
    const auto cancelled = [this] {
        m_wholeLog = false;
        return false;
    };
    int from = 0;
    for (int end = NextLine(text); from < end; end = NextLine(text)) {
        const int to = std::min(end, from + SliceLines);
        // Without progress, Put itself waits for room.
        while (progress && !RoomWithin(ProgressStep)) {
            if (!progress(from, end))
                return cancelled();
        }
        // A writer that failed has reported why; the rest is not worth turning into bytes.
        if (!Put(text, from, to, !progress))
            break;
        from = to;
        if (from < end && progress && !progress(from, end))
            return cancelled();
    }
    m_wholeLog = false;
    return true;
}

bool TLogFile::RoomWithin(std::chrono::milliseconds step) {
    Writer &writer = *m_writer;
    std::unique_lock lock(writer.mutex);
    return writer.drained.wait_for(
        lock, step, [&writer] { return writer.failed || writer.pending.size() < BoundBytes; });
}

void TLogFile::Abandon() {
    Writer &writer = *m_writer;
    bool ended;
    {
        std::unique_lock lock(writer.mutex);
        writer.stop = true;
        writer.closed = true;
        writer.failed = true;
        std::string().swap(writer.pending);
        writer.wake.notify_all();
        ended = writer.drained.wait_for(lock, AbandonWait, [&writer] { return !writer.writing; });
    }
    if (!ended) {
        writer.thread.detach();
        m_writer.reset();
        m_path.clear();
        return;
    }
    writer.thread.join();
    // The file as it was opened: a file made for the log is removed while it is still the one of
    // that name; another is cut back to its length then.
    const QByteArray name = QFile::encodeName(m_path);
    struct stat status {};
    struct stat named {};
    const bool same = ::fstat(writer.fd, &status) == 0 && ::stat(name.constData(), &named) == 0 &&
                      status.st_dev == named.st_dev && status.st_ino == named.st_ino;
    if (m_made && same)
        ::unlink(name.constData());
    else if (S_ISREG(status.st_mode) && status.st_size > m_openedSize)
        (void)!::ftruncate(writer.fd, m_openedSize);
    m_writer.reset();
    m_path.clear();
}

void TLogFile::Add(const TLogText &text, int first) {
    if (m_writer && !m_wholeLog)
        Put(text, first, NextLine(text), false);
}

void TLogFile::Add(const TLogText &text, int first, const std::vector<TAnsiLine> &lines) {
    if (!m_writer || m_wholeLog)
        return;
    const int end = NextLine(text);
    // A line the log split or kept as other text is read back from the log as it is kept.
    if (end - first != int(lines.size())) {
        Put(text, first, end, false);
        return;
    }
    Writer &writer = *m_writer;
    const bool timed = m_format == TLogFormat::WithArrivalTimes;
    std::string &made = writer.made;
    size_t bytes = 0;
    for (const TAnsiLine &line : lines)
        bytes += line.Text.size();
    // Room for the lines as a stream mostly brings them, an 8-bit fixed part that doubles in
    // UTF-8, a time and a tab, and a break each; made larger where a line takes more.
    made.resize(2 * bytes + lines.size() * (timed ? 32 : 1));
    size_t at = 0;
    const auto room = [&made, &at](size_t count) {
        if (made.size() - at < count)
            made.resize(std::max(2 * made.size(), at + count));
    };
    std::string time;
    for (const TAnsiLine &line : lines) {
        if (timed) {
            time.clear();
            if (line.Arrival != NoArrival)
                AppendArrivalIsoText(time, line.Arrival);
            time += '\t';
            room(time.size());
            std::memcpy(made.data() + at, time.data(), time.size());
            at += time.size();
        }
        const TLogStore::Record record{TLogStore::Kind::Ansi,
                                       uint32_t(std::min(line.PayloadStart, line.Text.size())),
                                       line.Text, line.Arrival};
        char *end;
        while (!(end = writer.utf8.Put(made.data() + at, made.size() - at, record)))
            room(made.size() - at + TLineUtf8::RoomFor(record));
        at = size_t(end - made.data());
        room(1);
        made[at++] = '\n';
    }
    made.resize(at);
    HandOver(false);
}

bool TLogFile::HandOver(bool bounded) {
    Writer &writer = *m_writer;
    bool wake = false;
    {
        std::unique_lock lock(writer.mutex);
        if (bounded)
            writer.drained.wait(
                lock, [&writer] { return writer.failed || writer.pending.size() < BoundBytes; });
        if (writer.failed)
            return false;
        // The disk does not take the lines as fast as they come: rather than let them fill the
        // memory, logging stops, and the file ends with the whole lines written before.
        if (writer.pending.size() + writer.made.size() > writer.limit) {
            writer.failed = true;
            std::string().swap(writer.pending);
            lock.unlock();
            writer.Report(m_writer, QCoreApplication::translate(
                                        "TLogFile", "the disk does not keep up with the lines"));
            return false;
        }
        if (m_breakFirst && !writer.made.empty()) {
            writer.made.insert(0, 1, '\n');
            m_breakFirst = false;
        }
        const size_t before = writer.pending.size();
        // The writer has mostly taken what came before: then the bytes change hands uncopied.
        if (writer.pending.empty())
            writer.pending.swap(writer.made);
        else
            writer.pending += writer.made;
        // The writer waits for the first bytes, then for a megabyte or its time.
        wake = before == 0 || (before < GatherBytes && writer.pending.size() >= GatherBytes);
    }
    if (wake)
        writer.wake.notify_one();
    return true;
}

void TLogFile::SetLimitBytes(size_t bytes) {
    m_limit = bytes;
    if (m_writer) {
        std::lock_guard lock(m_writer->mutex);
        m_writer->limit = bytes;
    }
}

void TLogFile::Close() {
    if (!m_writer)
        return;
    bool failed;
    {
        std::lock_guard lock(m_writer->mutex);
        m_writer->stop = true;
        m_writer->closed = true;
        failed = m_writer->failed;
    }
    m_writer->wake.notify_all();
    // A writer that failed has nothing more to write, but may still be held by a write that the
    // disk does not finish: it ends and closes the file on its own then, so closing never waits.
    if (failed)
        m_writer->thread.detach();
    else
        m_writer->thread.join();
    m_writer.reset();
}

bool TLogFile::Put(const TLogText &text, int first, int end, bool bounded) {
    Writer &writer = *m_writer;
    const bool timed = m_format == TLogFormat::WithArrivalTimes;
    // As Save Log As writes a line, with a break after each.
    const auto put = [&](int line, qsizetype length, const TLogStore::Record *record) {
        std::string &out = writer.made;
        if (timed) {
            const int64_t arrival = record ? record->time : NoArrival;
            if (arrival != NoArrival)
                AppendArrivalIsoText(out, arrival);
            out += '\t';
        }
        if (record)
            writer.utf8.Append(out, *record, length);
        else
            TLineUtf8::Append(out, text.Line(line));
        out += '\n';
    };
    for (int from = first; from < end; from += SliceLines) {
        writer.made.clear();
        text.ForEachRecord(from, std::min(SliceLines, end - from), put);
        if (!HandOver(bounded))
            return false;
    }
    if (writer.made.capacity() > BoundBytes)
        std::string().swap(writer.made);
    return true;
}
