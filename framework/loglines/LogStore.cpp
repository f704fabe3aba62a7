/*
 * Stores byte records in a nameless temporary file and names each by a 64-bit location, with heap
 * memory as the fallback. The first Append opens the file; small records then gather in m_pending
 * until Flush writes them together, while large ones are written at once. A location below
 * m_written is read from the file, one from there on from m_pending, and one with MemoryBit from
 * m_chunks. The first failure is kept by Fail and makes UsesFile false, which sends later records
 * to memory and moves none already stored. m_written grows only after a whole write, so it bounds
 * what may be read from the file.
 */
#include "LogStore.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr size_t HeaderBytes = TLogStore::HeaderBytes;
// Records not yet written are gathered up to this size, so that a flood costs few writes.
constexpr size_t PendingBytes = size_t(1) << 20;
// What one read of the file takes in, so that neighbouring lines cost one read.
constexpr size_t WindowBytes = size_t(64) << 10;
constexpr uint32_t ChunkBytes = uint32_t(1) << 20;
// A record in memory larger than this gets a chunk of its own, given back when it is freed.
constexpr size_t LargeRecord = size_t(16) << 10;
// Space that reserving at the start must find free: a folder with less is full.
constexpr off_t ProbeBytes = off_t(1) << 20;
// A record in the file at least this long spans a whole block of the file system, which freeing
// it gives back.
constexpr size_t PunchBytes = size_t(8) << 10;

// Marks a location in memory: the chunk's index sits from bit 32 up, the offset within the chunk
// in the low 32 bits. Index 2 and offset 40 give 0x2000000200000028.
constexpr uint64_t MemoryBit = uint64_t(1) << 61;
// File offsets stay below MemoryBit, so a location tells by its bits alone where its record lies.
constexpr uint64_t MaxFileOffset = MemoryBit - 1;

// A record's header: the size of its body, its kind in the top two bits of the second word, then
// whether the body begins with a time, then the payload's start.
struct Header {
    uint32_t size;
    // An Ansi record (kind 0) with a time and payload start 12 holds 0x2000000C here; a Latin1 one
    // (kind 1) with a time and start 0 holds 0x60000000.
    uint32_t kindAndStart;
};
constexpr uint32_t TimedBit = uint32_t(1) << 29;
constexpr size_t TimeBytes = sizeof(int64_t);

// payloadStart must not exceed MaxPayloadStart, or it would run into TimedBit and the kind; both
// callers clamp it first. size counts the time as part of the body.
void putHeader(char *to, TLogStore::Kind kind, uint32_t payloadStart, bool timed, size_t size) {
    const Header header{uint32_t(size),
                        uint32_t(kind) << 30 | (timed ? TimedBit : 0) | payloadStart};
    std::memcpy(to, &header, HeaderBytes);
}

// Copies the header out instead of casting the pointer, as records follow one another without
// padding and may start at any address.
Header getHeader(const char *from) {
    Header header;
    std::memcpy(&header, from, HeaderBytes);
    return header;
}

// Points record.bytes into body without copying, so the record is good only as long as that buffer
// stays unchanged.
void fillRecord(TLogStore::Record &record, Header header, const char *body) {
    record.kind = TLogStore::Kind(header.kindAndStart >> 30);
    record.payloadStart = header.kindAndStart & TLogStore::MaxPayloadStart;
    record.time = TLogStore::NoTime;
    size_t size = header.size;
    // A body too short to hold a time is taken as plain bytes, which keeps the subtraction below
    // from wrapping around.
    if (header.kindAndStart & TimedBit && size >= TimeBytes) {
        std::memcpy(&record.time, body, TimeBytes);
        body += TimeBytes;
        size -= TimeBytes;
    }
    record.bytes = std::string_view(body, size);
}

} // namespace

TLogStore::TLogStore()
    : m_reader(WindowBytes) {}

TLogStore::~TLogStore() {
    if (m_fd >= 0)
        close(m_fd);
}

void TLogStore::IgnoreFileSizeSignal() {
    struct sigaction current {};
    if (sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        signal(SIGXFSZ, SIG_IGN);
}

size_t TLogStore::ReadAt(int fd, char *to, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        // pread leaves the file's own offset alone, so handles from DuplicateFile, which share
        // that offset, do not disturb one another.
        const ssize_t n = pread(fd, to + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the end of the file and ends the loop as an error does; callers compare the
        // count returned to notice a short read.
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return done;
}

QString TLogStore::Folder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/udpeek");
}

const char *TLogStore::FolderFault(unsigned mode, unsigned owner, unsigned user) {
    // A link is not a folder either, so this test comes first to give the exact reason. It needs a
    // mode from lstat, as stat would describe the link's target.
    if (S_ISLNK(mode))
        return "it is a symbolic link";
    if (!S_ISDIR(mode))
        return "it is not a folder";
    if (owner != user)
        return "it belongs to another user";
    if (mode & (S_IWGRP | S_IWOTH))
        return "others may write to it";
    return nullptr;
}

QString TLogStore::FolderProblem(const QString &folder) {
    struct stat status {};
    if (lstat(QFile::encodeName(folder).constData(), &status) != 0)
        return QString::fromLocal8Bit(strerror(errno));
    const char *fault = FolderFault(status.st_mode, status.st_uid, geteuid());
    return fault ? QString::fromLatin1(fault) : QString();
}

int TLogStore::OpenFileIn(int dir) {
    int fd = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Only errors that mean unnamed files are not supported lead on to the named file. Any other
    // goes back to the caller with errno as it is.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    // A file system without unnamed files: a named one, unlinked at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name =
            "log-" + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        fd =
            openat(dir, name.constData(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            unlinkat(dir, name.constData(), 0);
            return fd;
        }
        // A name already taken is tried again with another random one; any other error ends the
        // attempts at once.
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Runs once, at the first Append: m_opened is set before anything can fail, so a folder found
// unusable is not tried again. m_fd is set only at the end, and each earlier return leaves the
// store working in memory.
void TLogStore::Open() {
    m_opened = true;
    m_folder = Folder();
    const QByteArray folder = QFile::encodeName(m_folder);
    // A folder made here is the user's alone, whatever the umask lets others do.
    int made = mkdir(folder.constData(), 0700);
    // mkpath makes only the missing parents and leaves the last folder to mkdir, so that it still
    // gets mode 0700.
    if (made != 0 && errno == ENOENT && QDir().mkpath(QFileInfo(m_folder).path()))
        made = mkdir(folder.constData(), 0700);
    // A folder that exists already is no failure here; the checks below decide whether it will do.
    if (made != 0 && errno != EEXIST) {
        Fail(Problem::Unusable, errno);
        return;
    }
    const QString problem = FolderProblem(m_folder);
    if (!problem.isEmpty()) {
        Fail(Problem::Unusable, errno, problem);
        return;
    }
    // The folder checked is the one opened: not followed if it became a link meanwhile, and
    // checked again once open.
    const int dir = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    const char *fault = nullptr;
    if (dir >= 0 && fstat(dir, &status) == 0)
        fault = FolderFault(status.st_mode, status.st_uid, geteuid());
    if (dir < 0 || fault) {
        Fail(Problem::Unusable, errno, fault ? QString::fromLatin1(fault) : QString());
        if (dir >= 0)
            close(dir);
        return;
    }
    const int fd = OpenFileIn(dir);
    // Kept before close, which may change errno.
    const int openError = errno;
    close(dir);
    if (fd < 0) {
        Fail(Problem::Unusable, openError);
        return;
    }
    // Comes before the probe, the first call that makes the file grow and so could meet the limit.
    IgnoreFileSizeSignal();
    // posix_fallocate returns its error instead of setting errno, while ftruncate sets errno. The
    // file is emptied again because m_written starts at 0.
    int error = posix_fallocate(fd, 0, ProbeBytes);
    if (error == 0 && ftruncate(fd, 0) != 0)
        error = errno;
    if (error != 0) {
        close(fd);
        Fail(Problem::Unusable, error);
        return;
    }
    m_fd = fd;
    m_pending.reserve(PendingBytes + HeaderBytes);
}

// The first problem is the one kept, since later ones mostly follow from it. Nothing clears it,
// not even Reset, so a store that fell back to memory stays there.
void TLogStore::Fail(Problem problem, int error, const QString &reason) {
    if (m_problem != Problem::None)
        return;
    m_problem = problem;
    m_error = error;
    m_reason = reason;
}

QString TLogStore::FailureText() const {
    const QString reason =
        m_reason.isEmpty() ? QString::fromLocal8Bit(strerror(m_error)) : m_reason;
    switch (m_problem) {
    case Problem::None:
        break;
    case Problem::Unusable:
        return QCoreApplication::translate(
                   "TLogStore",
                   "The log cannot keep its lines in %1 (%2), so it keeps them in memory")
            .arg(m_folder, reason);
    case Problem::WriteFailed:
        return QCoreApplication::translate("TLogStore",
                                           "The log can no longer write to %1 (%2): it keeps the "
                                           "lines it has, and holds the new ones in memory")
            .arg(m_folder, reason);
    }
    return {};
}

uint64_t TLogStore::Append(Kind kind, uint32_t payloadStart, std::string_view bytes, int64_t time) {
    if (!m_opened)
        Open();
    const bool timed = time != NoTime;
    // Without a time this is an empty view, so the sums and writes below need no case of their
    // own.
    const std::string_view timeBytes(reinterpret_cast<const char *>(&time), timed ? TimeBytes : 0);
    char header[HeaderBytes];
    putHeader(header, kind, std::min(payloadStart, MaxPayloadStart), timed,
              timeBytes.size() + bytes.size());
    const size_t total = HeaderBytes + timeBytes.size() + bytes.size();
    if (!UsesFile() || m_written + m_pending.size() + total > MaxFileOffset)
        return AppendToMemory(header, timeBytes, bytes);
    if (total >= PunchBytes) {
        // A large record goes to the file at once and whole, so that freeing it gives its
        // space back; one that the file does not take goes to memory.
        const uint64_t location = m_written + m_pending.size();
        const uint64_t body = location + HeaderBytes;
        // Flush goes first, so that the pending records land before this one and m_written reaches
        // location. m_written is raised only after all three writes, so after a failure no
        // location refers to the bytes left behind.
        if (!Flush() || !WriteAt(header, HeaderBytes, location) ||
            !WriteAt(timeBytes.data(), timeBytes.size(), body) ||
            !WriteAt(bytes.data(), bytes.size(), body + timeBytes.size()))
            return AppendToMemory(header, timeBytes, bytes);
        m_written += total;
        return location;
    }
    // The place the record will have once flushed, so the location holds before and after the
    // write. With m_written at 4096 and 100 bytes pending it is 4196, which Read finds at 100 in
    // m_pending.
    const uint64_t location = m_written + m_pending.size();
    m_pending.append(header, HeaderBytes);
    m_pending.append(timeBytes);
    m_pending.append(bytes);
    // The result needs no check: after a failure the record stays in m_pending, where its location
    // still finds it.
    if (m_pending.size() >= PendingBytes)
        Flush();
    return location;
}

bool TLogStore::WriteAt(const char *bytes, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = pwrite(m_fd, bytes + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing yet reports no error is treated as a full disk, which also
        // keeps the loop from running for ever.
        if (n <= 0) {
            Fail(Problem::WriteFailed, n < 0 ? errno : ENOSPC);
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool TLogStore::Flush() {
    // What reached the file of records that failed is never read: they stay in memory.
    if (!WriteAt(m_pending.data(), m_pending.size(), m_written))
        return false;
    m_written += m_pending.size();
    m_pending.clear();
    return true;
}

uint64_t TLogStore::AppendToMemory(const char *header, std::string_view time,
                                   std::string_view bytes) {
    const size_t total = HeaderBytes + time.size() + bytes.size();
    uint32_t index;
    uint32_t offset = 0;
    if (total > LargeRecord) {
        // The index of a freed chunk is used again with offset 0, so a location given up by Free
        // may later name another record.
        if (m_freeChunks.empty()) {
            index = uint32_t(m_chunks.size());
            m_chunks.emplace_back();
        } else {
            index = m_freeChunks.back();
            m_freeChunks.pop_back();
        }
        m_chunks[index].data.reset(new char[total]);
        m_chunks[index].size = uint32_t(total);
        m_memoryBytes += int64_t(total);
    } else {
        // The rest of a chunk that cannot take the record is left unused. A new chunk has room for
        // it in any case, as it is at most LargeRecord long.
        if (m_current == UINT32_MAX || m_chunks[m_current].size + total > ChunkBytes) {
            m_current = uint32_t(m_chunks.size());
            m_chunks.push_back({std::unique_ptr<char[]>(new char[ChunkBytes]), 0});
            m_memoryBytes += ChunkBytes;
        }
        index = m_current;
        offset = m_chunks[index].size;
        m_chunks[index].size += uint32_t(total);
    }
    char *to = m_chunks[index].data.get() + offset;
    std::memcpy(to, header, HeaderBytes);
    if (!time.empty())
        std::memcpy(to + HeaderBytes, time.data(), time.size());
    if (!bytes.empty())
        std::memcpy(to + HeaderBytes + time.size(), bytes.data(), bytes.size());
    return MemoryBit | uint64_t(index) << 32 | offset;
}

bool TLogStore::Read(uint64_t location, Record &record) const {
    if (location & MemoryBit) {
        const size_t index = size_t((location & ~MemoryBit) >> 32);
        const uint32_t offset = uint32_t(location);
        // A chunk that was freed has no data, so reading a large record after Free fails here
        // instead of touching memory given back.
        if (index >= m_chunks.size() || !m_chunks[index].data ||
            offset + HeaderBytes > m_chunks[index].size)
            return false;
        const char *at = m_chunks[index].data.get() + offset;
        fillRecord(record, getHeader(at), at + HeaderBytes);
        return true;
    }
    if (location >= m_written) {
        const size_t at = size_t(location - m_written);
        if (at + HeaderBytes > m_pending.size())
            return false;
        const Header header = getHeader(m_pending.data() + at);
        if (at + HeaderBytes + header.size > m_pending.size())
            return false;
        fillRecord(record, header, m_pending.data() + at + HeaderBytes);
        return true;
    }
    return m_reader.Read(m_fd, location, m_written, record);
}

TLogStore::FileReader::FileReader(size_t windowBytes, size_t reachBytes)
    : m_windowBytes(windowBytes)
    , m_reachBytes(reachBytes) {}

// Reads the header first, as it alone tells the record's length. A record already in the window
// costs no read, one that fits a window refills it, and a longer one has its body read into
// m_large.
bool TLogStore::FileReader::Read(int fd, uint64_t location, uint64_t end, Record &record) {
    // The copy of a very long line is not kept once another is read.
    if (m_large.capacity() > m_windowBytes * 16)
        std::string().swap(m_large);
    if (!Holds(location, HeaderBytes) && !Fill(fd, location, HeaderBytes, end))
        return false;
    const Header header = getHeader(m_window.data() + (location - m_at));
    const uint64_t total = HeaderBytes + uint64_t(header.size);
    // The first test keeps end - location from wrapping around.
    if (location > end || total > end - location)
        return false;
    if (!Holds(location, total)) {
        if (total > m_windowBytes) {
            m_large.resize(header.size);
            if (ReadAt(fd, m_large.data(), header.size, location + HeaderBytes) != header.size)
                return false;
            fillRecord(record, header, m_large.data());
            return true;
        }
        if (!Fill(fd, location, size_t(total), end))
            return false;
    }
    fillRecord(record, header, m_window.data() + (location - m_at) + HeaderBytes);
    return true;
}

// Without m_reachBytes the window starts at offset. With a window of 65536 and a reach of 16384, a
// header at 100000 gives a reach of 116384 and a start of 50848, so the window mostly holds what
// lies before the record.
bool TLogStore::FileReader::Fill(int fd, uint64_t offset, size_t count, uint64_t end) {
    uint64_t start = offset;
    if (m_reachBytes != 0) {
        const uint64_t reach = offset + std::max(count, m_reachBytes);
        start = std::min(offset, reach > m_windowBytes ? reach - m_windowBytes : 0);
    }
    // Nothing may be read from end on; the test also keeps end - start from wrapping around.
    if (start >= end)
        return false;
    m_window.resize(size_t(std::min<uint64_t>(m_windowBytes, end - start)));
    // Cut to what was really read, so that Holds does not count bytes a short read left out.
    m_window.resize(ReadAt(fd, m_window.data(), m_window.size(), start));
    m_at = start;
    return Holds(offset, count);
}

void TLogStore::FileReader::Release() {
    std::string().swap(m_window);
    std::string().swap(m_large);
}

void TLogStore::Free(uint64_t location) {
    if (location & MemoryBit || location >= m_written) {
        Record record;
        // Fails for a chunk already freed, which keeps its index from entering m_freeChunks twice.
        if (!Read(location, record))
            return;
        // A record not yet written to the file is written all the same; a small one in memory
        // stays where it is.
        const size_t total =
            HeaderBytes + (record.time != NoTime ? TimeBytes : 0) + record.bytes.size();
        if (location & MemoryBit && total > LargeRecord) {
            const uint32_t index = uint32_t((location & ~MemoryBit) >> 32);
            m_chunks[index].data.reset();
            m_chunks[index].size = 0;
            m_freeChunks.push_back(index);
            m_memoryBytes -= int64_t(total);
        }
        return;
    }
    // One in the file gives back the blocks it fills whole; its header is enough to tell.
    char bytes[HeaderBytes];
    if (ReadAt(m_fd, bytes, HeaderBytes, location) != HeaderBytes)
        return;
    const size_t total = HeaderBytes + getHeader(bytes).size;
    // KEEP_SIZE leaves the file's length alone, so the locations after the hole still stand. The
    // window is dropped because its copy no longer matches the file.
    if (total >= PunchBytes && location + total <= m_written) {
        fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(location), off_t(total));
        m_reader.Forget();
    }
}

void TLogStore::PutRecord(std::string &to, const Record &record) {
    const bool timed = record.time != NoTime;
    char header[HeaderBytes];
    putHeader(header, record.kind, std::min(record.payloadStart, MaxPayloadStart), timed,
              (timed ? TimeBytes : 0) + record.bytes.size());
    to.append(header, HeaderBytes);
    if (timed)
        to.append(reinterpret_cast<const char *>(&record.time), TimeBytes);
    to.append(record.bytes);
}

bool TLogStore::ParseRecord(std::string_view from, Record &record) {
    if (from.size() < HeaderBytes)
        return false;
    const Header header = getHeader(from.data());
    // Subtracting from the buffer's size, checked above to cover a header, avoids a sum that a
    // huge size could overflow.
    if (from.size() - HeaderBytes < header.size)
        return false;
    fillRecord(record, header, from.data() + HeaderBytes);
    return true;
}

bool TLogStore::InFile(uint64_t location) const {
    return m_fd >= 0 && !(location & MemoryBit) && location < m_written;
}

// The copy refers to the same open file, so the file's contents outlast the store's own handle
// until the copy is closed too.
int TLogStore::DuplicateFile() const {
    return m_fd >= 0 ? fcntl(m_fd, F_DUPFD_CLOEXEC, 0) : -1;
}

// Makes all locations given out before worthless, as new records may get the same ones again. The
// owner must drop whatever it keeps by location.
void TLogStore::Reset() {
    // Where the file cannot be emptied, later records follow what it holds.
    if (m_fd >= 0 && ftruncate(m_fd, 0) == 0)
        m_written = 0;
    // Back to the buffer an empty store keeps, which a flood may have doubled.
    std::string().swap(m_pending);
    if (m_fd >= 0)
        m_pending.reserve(PendingBytes + HeaderBytes);
    m_reader.Release();
    m_chunks.clear();
    m_freeChunks.clear();
    m_current = UINT32_MAX;
    m_memoryBytes = 0;
}

TLogStore::Usage TLogStore::Use() const {
    Usage usage;
    struct stat status {};
    if (m_fd >= 0 && fstat(m_fd, &status) == 0) {
        // st_blocks counts units of 512 bytes whatever the file system's block size. Punched holes
        // lower it but leave st_size as it is.
        usage.diskBytes = int64_t(status.st_blocks) * 512;
        usage.fileBytes = int64_t(status.st_size);
    }
    // Counts capacities rather than sizes, since a buffer keeps its memory when it is cleared.
    usage.memoryBytes = m_memoryBytes + int64_t(m_pending.capacity() + m_reader.MemoryBytes() +
                                                m_chunks.capacity() * sizeof(Chunk));
    return usage;
}
