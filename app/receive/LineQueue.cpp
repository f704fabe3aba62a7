#include "LineQueue.h"

#include "HandOver.h"

#include <malloc.h>

#include <algorithm>

namespace {
// Spare batches kept for reuse once shown, at most this many bytes of them, each at most
// SpareBatchBytes: a batch that grew for long payloads is let go, so a flood of them leaves no
// memory behind.
constexpr size_t SpareBytes = 8u << 20;
constexpr size_t SpareBatchBytes = 4 * TLineQueue::BatchBytes;
// Batches of long payloads, the only ones that pass this size, get a mapping of their own, which
// freeing gives back to the system at once. Left to itself, glibc raises the size it maps at to
// that of the first such block freed: the next ones then come from the readers' arenas, where what
// is freed stays resident, and a flood of 64 KiB datagrams kept 100 MB more than it held.
constexpr int MappedBytes = 1 << 20;
// What a batch handed over may keep reserved beyond its lines.
constexpr size_t SlackBytes = 4096;
constexpr size_t SlackLines = 16;
} // namespace

TLineQueue::TLineQueue(size_t limit, std::function<bool()> wake)
    : m_limit(limit)
    , m_wake(std::move(wake)) {
    // For the whole process, set once: a fixed size also ends glibc's raising of it.
    static const bool mapped = mallopt(M_MMAP_THRESHOLD, MappedBytes) == 1;
    (void)mapped;
    m_spare.reserve(SpareBytes / BatchBytes);
}

TLineBatch TLineQueue::TakeSpare() {
    TLineBatch batch;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_spare.empty()) {
            batch = std::move(m_spare.back());
            m_spare.pop_back();
            m_spareBytes -= batch.Cost();
            return batch;
        }
    }
    try {
        batch.Bytes.reserve(BatchBytes);
        batch.Entries.reserve(BatchLines);
    } catch (const std::bad_alloc &) {
        // The lines grow it as they come, or are counted as lost.
        m_outOfMemory.store(true);
    }
    return batch;
}

void TLineQueue::HandOver(size_t reader, uint32_t round, TLineBatch &batch) {
    // A batch waits as large as its lines: what it reserved beyond them goes first, so that the
    // bound in bytes bounds memory, and many small batches (three readers during a flood on a
    // small buffer, each handing over a few lines at a time) do not fill the backlog with room.
    if (batch.Bytes.capacity() > 2 * batch.Bytes.size() + SlackBytes)
        batch.Bytes.shrink_to_fit();
    if (batch.Entries.capacity() > 2 * batch.Entries.size() + SlackLines)
        batch.Entries.shrink_to_fit();
    {
        std::unique_lock<std::mutex> lock(m_lock);
        const size_t cost = batch.Cost();
        m_room.wait(lock, [&] {
            const bool awaited =
                m_stalled && static_cast<int32_t>(m_awaited[reader] - m_delivered[reader]) > 0;
            return BacklogRoom(m_pendingBytes, cost, m_limit, m_held[reader] == 0, awaited) ||
                   m_stopping;
        });
        m_handed.push_back(std::move(batch));
        m_largestLines = std::max(m_largestLines, m_handed.back().Entries.size());
        m_largestBytes = std::max(m_largestBytes, m_handed.back().Bytes.size());
        m_pendingBytes += cost;
        m_handedLines += m_handed.back().Entries.size();
        ++m_held[reader];
        m_delivered[reader] = round;
        Wake();
    }
    batch = TakeSpare();
}

void TLineQueue::Delivered(size_t reader, uint32_t round) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_delivered[reader] == round)
        return;
    m_delivered[reader] = round;
    // Lines of other readers may wait for it.
    if (m_stalled)
        Wake();
}

void TLineQueue::Finished(size_t reader, uint32_t round) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
        m_delivered[reader] = round;
    }
    m_room.notify_all();
}

void TLineQueue::Ended(int error) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_ended = true;
    m_error = error;
    Wake();
}

void TLineQueue::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
    }
    m_room.notify_all();
}

size_t TLineQueue::PendingBytes() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pendingBytes;
}

size_t TLineQueue::LargestHandOverLines() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_largestLines;
}

uint64_t TLineQueue::HandedLines() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_handedLines;
}

size_t TLineQueue::LargestHandOverBytes() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_largestBytes;
}

void TLineQueue::Wake() {
    if (m_wakePending)
        return;
    if (m_wake())
        m_wakePending = true;
    else
        m_outOfMemory.store(true);
}

void TLineQueue::Take(TTake &take) {
    std::lock_guard<std::mutex> guard(m_lock);
    take.Handed.swap(m_handed);
    take.Delivered = m_delivered;
}

void TLineQueue::Discard(const TLineBatch &batch) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_pendingBytes -= batch.Cost();
    --m_held[batch.Reader];
}

void TLineQueue::LetGo(TLineBatch &batch) {
    m_pendingBytes -= batch.Cost();
    --m_held[batch.Reader];
    batch.Clear();
    const size_t cost = batch.Cost();
    if (cost <= SpareBatchBytes && m_spareBytes + cost <= SpareBytes &&
        m_spare.size() < m_spare.capacity()) {
        m_spareBytes += cost;
        m_spare.push_back(std::move(batch));
    }
}

bool TLineQueue::Settle(std::deque<TStagedBatch> &staged, const TMergeRounds *awaited, bool waiting,
                        bool stored, bool &ended, int &error) {
    bool again;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        while (!staged.empty() && staged.front().Left == 0) {
            LetGo(staged.front().Batch);
            staged.pop_front();
        }
        m_stalled = awaited != nullptr;
        if (awaited)
            m_awaited = *awaited;
        waiting = waiting || !m_handed.empty();
        again = waiting || stored;
        m_wakePending = again;
        ended = !waiting && m_ended;
        if (ended)
            m_ended = false;
        error = m_error;
    }
    m_room.notify_all();
    return again;
}
