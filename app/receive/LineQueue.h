#pragma once

// The hand-over of lines from the readers to the UI thread: the batches handed over and not yet
// shown, bounded in bytes, the rounds each reader has delivered, and the spare batches the
// readers reuse so that they seldom allocate.
//
// Readers call HandOver, Delivered and Finished from their own threads; HandOver blocks while
// the backlog has no room (BacklogRoom, HandOver.h), until the UI thread lets batches go or Stop
// is called. The UI thread calls Take and Settle, which take the lock only briefly. The UI
// thread is asked for a take through wake, under the lock, at most once until Settle.

#include "LineBatch.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

class TLineQueue {
public:
    // A receive's worth of short lines: what a fresh batch has room for.
    static constexpr size_t BatchLines = 128;
    static constexpr size_t BatchBytes = 48 * 1024;

    // wake asks the UI thread for a take; false when it could not (no memory), so that the next
    // hand-over asks again.
    TLineQueue(size_t limit, std::function<bool()> wake);

    // An empty batch, a spare one when there is one; never throws, but the batch may then have
    // no room yet.
    TLineBatch TakeSpare();
    // Hands the reader's batch over with its rounds up to round delivered; the batch is then an
    // empty spare one. Throws std::bad_alloc with the batch left as it was.
    void HandOver(size_t reader, uint32_t round, TLineBatch &batch);
    // Delivers the rounds up to round of a reader that holds no line.
    void Delivered(size_t reader, uint32_t round);
    // The reader has ended: it holds nothing more, and every wait for room ends.
    void Finished(size_t reader, uint32_t round);
    // The readers have all ended with error (0: asked to); the UI thread hears of it once it has
    // shown every line.
    void Ended(int error);
    // Every wait for room ends, and none begins again.
    void Stop();

    // Raised by whoever found no memory; the UI thread reports it.
    std::atomic<bool> &OutOfMemory() { return m_outOfMemory; }
    // The bytes of the batches handed over and not yet let go. Any thread.
    size_t PendingBytes();
    // The most lines, and bytes, one batch held when it was handed over.
    size_t LargestHandOverLines();
    size_t LargestHandOverBytes();
    // The lines handed over so far.
    uint64_t HandedLines();

    // What the UI thread takes: the batches handed over since the last take, and the rounds the
    // readers have delivered.
    struct TTake {
        std::vector<TLineBatch> Handed;
        TMergeRounds Delivered{};
    };
    void Take(TTake &take);
    // A batch taken that the UI thread found no memory to keep: it is gone.
    void Discard(const TLineBatch &batch);
    // After a take: lets go of the batches at the front of staged whose lines are all shown;
    // awaited, unless null, holds the rounds that the first line left waits for, waiting says
    // that lines are left to take, stored that the take showed lines. Returns whether the UI
    // thread takes again; ended, with the readers' error, once they ended and nothing waits.
    bool Settle(std::deque<TStagedBatch> &staged, const TMergeRounds *awaited, bool waiting,
                bool stored, bool &ended, int &error);

private:
    void Wake();
    void LetGo(TLineBatch &batch);

    const size_t m_limit;
    const std::function<bool()> m_wake;
    std::mutex m_lock;
    std::condition_variable m_room;
    std::vector<TLineBatch> m_handed;
    TMergeRounds m_delivered{};
    // Of each reader, the batches handed over and not yet let go.
    std::array<size_t, MaxMergeSources> m_held{};
    std::vector<TLineBatch> m_spare;
    size_t m_spareBytes = 0;
    size_t m_pendingBytes = 0;
    size_t m_largestLines = 0;
    size_t m_largestBytes = 0;
    uint64_t m_handedLines = 0;
    bool m_wakePending = false;
    // The UI thread holds lines back for readers' rounds, those in m_awaited: a reader whose round
    // is awaited may then pass the bound, and a reader that delivers a round wakes the UI thread.
    bool m_stalled = false;
    TMergeRounds m_awaited{};
    bool m_stopping = false;
    bool m_ended = false;
    int m_error = 0;
    std::atomic<bool> m_outOfMemory{false};
};
