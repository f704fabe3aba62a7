#pragma once

// The store of a log's line records: a temporary file, and memory where it cannot be used.

#include "AnsiText.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Where a log keeps the bytes of its lines: an append-only temporary file in the user's cache
// folder, which vanishes with the process (a crash included), and memory when the file cannot be
// used. Each line is one record: a header of 8 bytes (its size, its kind and, for an 8-bit line,
// where the payload starts), the time the line came, in 8 bytes, where it has one, and the line's
// bytes. A record is found by the location Append
// returned; records never move.
//
// The folder is used only when it is the user's own: a folder itself (not a symbolic link), owned
// by the user and writable by nobody else, so that the lines never land on storage another user
// controls. When the folder cannot be used at the first record (missing and not to be made, not
// the user's own, read-only, full), every record goes to memory; when a write fails later (the disk
// filled), the records already written stay readable and the later ones go to memory. Either way
// the problem is kept for the owner to report. A record is read from the file only once its bytes
// were written whole.
//
// Not thread-safe: one thread uses it. Its reads and writes block that thread on the file.
// Written over POSIX calls rather than QFile for positional reads and writes, for giving space
// back (punching holes) and for the system's own error codes in the report.
class TLogStore {
public:
    enum class Kind : uint8_t {
        // 8-bit text: the program's fixed part, then a peer's payload from PayloadStart on.
        Ansi,
        // Characters below U+0100, one byte each.
        Latin1,
        // UTF-16 in the machine's byte order.
        Utf16,
    };
    // A record without a time.
    static constexpr int64_t NoTime = NoArrival;
    struct Record {
        Kind kind = Kind::Ansi;
        uint32_t payloadStart = 0;
        // Valid until the store is next used.
        std::string_view bytes;
        // Nanoseconds since the epoch, or NoTime.
        int64_t time = NoTime;
    };
    enum class Problem {
        None,
        // The cache folder could not take the file at all.
        Unusable,
        // A write to the file failed after it had been in use.
        WriteFailed,
    };
    struct Usage {
        // Space the file takes on disk, its size, and the memory the records and buffers take.
        int64_t diskBytes = 0;
        int64_t fileBytes = 0;
        int64_t memoryBytes = 0;
    };

    // The largest payload start a record can hold.
    static constexpr uint32_t MaxPayloadStart = (uint32_t(1) << 29) - 1;
    // Bits of a location that no location of the store sets: free for the owner's own marks.
    static constexpr uint64_t OwnerBits = uint64_t(3) << 62;

    TLogStore();
    ~TLogStore();
    TLogStore(const TLogStore &) = delete;
    TLogStore &operator=(const TLogStore &) = delete;

    // Makes a limit on the size of files (ulimit -f) fail a write instead of ending the process,
    // unless the program handles that signal itself.
    static void IgnoreFileSizeSignal();
    // Reads up to count bytes of a file at an offset; returns how many it read, fewer at the end
    // of the file or on an error. Any thread.
    static size_t ReadAt(int fd, char *to, size_t count, uint64_t offset);
    // The folder the file goes in: "udpeek" in $XDG_CACHE_HOME, or in ~/.cache without it.
    static QString Folder();
    // Why a folder of this kind (st_mode), owned by owner, is not the user's own, in words; null
    // where it is.
    static const char *FolderFault(unsigned mode, unsigned owner, unsigned user);
    // The same for a folder on disk, as lstat sees it, for the effective user: the reason, or an
    // empty text where it may take the file.
    static QString FolderProblem(const QString &folder);

    // Stores a record, with a time unless it is NoTime, and returns its location. Opens the file
    // at the first call.
    uint64_t Append(Kind kind, uint32_t payloadStart, std::string_view bytes,
                    int64_t time = NoTime);
    // Reads a record back; false when its bytes cannot be read.
    bool Read(uint64_t location, Record &record) const;
    // Gives up a record that nothing will read again; its space is reclaimed where it can be.
    void Free(uint64_t location);
    // Gives up every record at once and empties the file.
    void Reset();

    // The size of a record's header, before its bytes.
    static constexpr size_t HeaderBytes = 8;
    // A record as the file holds it, header and bytes, put at the end of a buffer.
    static void PutRecord(std::string &to, const Record &record);
    // The record a buffer starts with; false when the buffer holds less than all of it.
    static bool ParseRecord(std::string_view from, Record &record);
    // Reads records from the store's file by their locations, positionally (pread), through a
    // window of the file's bytes, so that neighbouring records cost one read; a record longer
    // than the window is read into a copy of its own. Read toward the end of the file, the window
    // begins at the record it is read for; toward the start, it ends reachBytes past it, so that
    // the records before it, and a record up to that long, come in the same read. Not
    // thread-safe: a reader is one thread's, and readers of their own may read one file at once.
    class FileReader {
    public:
        explicit FileReader(size_t windowBytes, size_t reachBytes = 0);
        // Reads the record at a location of fd's file, whose bytes are to lie whole before end;
        // false where they do not or cannot be read. The record is valid until the next call.
        bool Read(int fd, uint64_t location, uint64_t end, Record &record);
        // Forgets what it read, where the file's bytes changed under it.
        void Forget() { m_window.clear(); }
        // Gives back its buffers.
        void Release();
        size_t MemoryBytes() const { return m_window.capacity() + m_large.capacity(); }

    private:
        bool Holds(uint64_t offset, uint64_t count) const {
            return offset >= m_at && offset + count <= m_at + m_window.size();
        }
        // Reads the window that holds count bytes at offset, bounded by end; false where it
        // cannot hold them.
        bool Fill(int fd, uint64_t offset, size_t count, uint64_t end);

        const size_t m_windowBytes;
        const size_t m_reachBytes;
        std::string m_window;
        uint64_t m_at = 0;
        std::string m_large;
    };

    // Whether a record lies whole in the file, where a reader of its own finds it; the end of
    // what the file holds whole.
    bool InFile(uint64_t location) const;
    uint64_t FileEnd() const { return m_written; }
    // A handle of the file of its own for reads on another thread (pread), which the caller
    // closes; -1 without a file. Records in the file before FileEnd stay as they are until they
    // are freed or the store is reset.
    int DuplicateFile() const;

    Problem Failure() const { return m_problem; }
    // What the problem was, in words, with the folder and the system's reason.
    QString FailureText() const;
    bool UsesFile() const { return m_fd >= 0 && m_problem == Problem::None; }
    Usage Use() const;

private:
    struct Chunk {
        std::unique_ptr<char[]> data;
        uint32_t size = 0;
    };

    void Open();
    // Opens an unnamed file in the folder, which dir is open on; -1 with errno set where it cannot.
    static int OpenFileIn(int dir);
    void Fail(Problem problem, int error, const QString &reason = QString());
    // Writes the records not yet written; false, with the problem kept, when the file took not
    // all of them.
    bool Flush();
    // Writes bytes whole at an offset; false, with the problem kept, when the file took not all.
    bool WriteAt(const char *bytes, size_t count, uint64_t offset);
    // Stores a record's header and the pieces of its body (its time, its bytes) in memory.
    uint64_t AppendToMemory(const char *header, std::string_view time, std::string_view bytes);

    int m_fd = -1;
    bool m_opened = false;
    Problem m_problem = Problem::None;
    int m_error = 0;
    // The reason in words where the system's error gives none.
    QString m_reason;
    QString m_folder;
    // The file's bytes written whole, and the records after them not yet written, which stay
    // in memory for good once a write has failed.
    uint64_t m_written = 0;
    std::string m_pending;
    // What was last read from the file, so that neighbouring records cost no further read.
    mutable FileReader m_reader;
    // Records kept in memory: small ones packed into shared chunks, large ones a chunk each.
    std::vector<Chunk> m_chunks;
    std::vector<uint32_t> m_freeChunks;
    uint32_t m_current = UINT32_MAX;
    int64_t m_memoryBytes = 0;
};
