#pragma once

// Shows what the readers handed over: at most once a frame (at once while a backlog lasts) it
// takes the lines the merge lets it show, by the datagrams' arrival times, at most TakeLines and
// TakeBytes of them (FramePacing.h), with the losses counted before the line they came before
// (LossCount.h), and appends them to the log in one change; then it names the last line's
// sender.
//
// UI thread only: created, used and destroyed there. It takes the queue's lock only briefly and
// never blocks; the lines it shows it passes on through the sink.

#include "AnsiText.h"
#include "LineQueue.h"

#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class TLinePresenter {
public:
    struct TSink {
        // Appends the lines to the log; may throw std::bad_alloc.
        std::function<void(const std::vector<TAnsiLine> &)> Show;
        // Names the sender of the last line shown.
        std::function<void(const net::SocketAddress &sender)> Sender;
        // The readers ended with error, and every line is shown.
        std::function<void(int error)> Ended;
    };

    TLinePresenter(TLineQueue &queue, TSink sink);

    // A turn: the queue's wake-up, or the frame's end.
    void Present();
    // No turn follows.
    void Stop() { m_frame.stop(); }
    // When the next turn comes, in milliseconds from its last take; -1 when none is due.
    int NextTurnMs() const { return m_frame.isActive() ? m_frame.interval() : -1; }
    // The takes that appended lines to the log so far. Any thread.
    uint64_t Takes() const { return m_takes.load(std::memory_order_relaxed); }

private:
    // Moves the batches taken to the staged ones and their lines to the merge's order. Returns
    // the first fresh line.
    size_t Stage(std::vector<TLineBatch> &handed);
    const TLineBatch::TEntry &Entry(size_t i) const;
    // Takes what the readers handed over and merges it by arrival; returns how many lines, from
    // m_first on, the take shows, and says whether it left lines beyond its bounds.
    size_t Take(bool &bounded);
    // Begins a frame at a take that appends lines, of the length the stream's rate calls for.
    void BeginFrame(qint64 now, size_t lines);
    // Appends the take's lines, with the losses before them; the datagrams they stand for.
    // last is the place in the merge's order of the last line shown, or SIZE_MAX.
    uint64_t Show(size_t ready, bool &stored, size_t &last);
    // Drops the lines shown from the order, and counts them off their batches.
    void Release(size_t shown);
    // Lets the batches all shown go and sets the next turn; returns whether the readers ended,
    // with their error, and every line is shown.
    bool Settle(bool stored, int &error);
    void ReportOutOfMemory();

    TLineQueue &m_queue;
    const TSink m_sink;
    TLineQueue::TTake m_take;
    std::deque<TStagedBatch> m_staged;
    // Lines staged, in the merge's order from m_first on.
    std::vector<TMergeLine> m_order;
    size_t m_first = 0;
    // The take's lines, and its loss lines, which they point into.
    std::vector<TAnsiLine> m_lines;
    std::deque<AnsiString> m_lossLines;
    // The kernel's drop count the log shows so far, and the losses it could not keep.
    uint32_t m_shownDrops = 0;
    uint64_t m_unstored = 0;
    QTimer m_frame;
    QElapsedTimer m_clock;
    qint64 m_lastTakeNs = INT64_MIN / 2;
    // The UI thread's processor time at the last take, and the length of the frame it began.
    int64_t m_lastTakeCpuNs = 0;
    int64_t m_frameNs;
    // The last take left lines beyond its bounds: the next follows at once.
    bool m_backlog = false;
    bool m_memoryReported = false;
    std::atomic<uint64_t> m_takes{0};
    // The bytes of the lines taken since memory was last given back.
    uint64_t m_bytesSinceTrim = 0;
};
