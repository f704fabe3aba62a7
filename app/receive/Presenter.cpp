#include "Presenter.h"

#include "Application.h"
#include "ArrivalTime.h"
#include "Exceptions.h"
#include "FramePacing.h"
#include "LineText.h"
#include "LossCount.h"
#include "Thread.h"

#include <malloc.h>

#include <algorithm>

namespace {
int Milliseconds(int64_t ns) {
    return static_cast<int>((ns + 999999) / 1000000);
}
// Once all is shown, a merge order that a flood made this many lines long gives its memory back.
constexpr size_t KeptOrderLines = 4 * TakeLines;
// Once all is shown after this many bytes of lines, the memory the flood's batches and the log's
// steps took is given back to the system: the C library keeps freed memory for reuse otherwise,
// and a flood of long lines left the program at five times its idle size.
constexpr uint64_t TrimAfterBytes = 64u << 20;
} // namespace

TLinePresenter::TLinePresenter(TLineQueue &queue, TSink sink)
    : m_queue(queue)
    , m_sink(std::move(sink))
    , m_frameNs(FrameNs) {
    m_frame.setSingleShot(true);
    m_frame.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_frame, &QTimer::timeout, &m_frame, [this] { Present(); });
    m_clock.start();
}

const TLineBatch::TEntry &TLinePresenter::Entry(size_t i) const {
    const auto *staged = static_cast<const TStagedBatch *>(m_order[i].Item);
    return staged->Batch.Entries[m_order[i].Index];
}

size_t TLinePresenter::Stage(std::vector<TLineBatch> &handed) {
    const size_t fresh = m_order.size();
    for (TLineBatch &batch : handed) {
        try {
            const size_t needed = m_order.size() + batch.Entries.size();
            if (needed > m_order.capacity())
                m_order.reserve(std::max(needed, 2 * m_order.capacity()));
            m_staged.push_back({std::move(batch), 0});
        } catch (const std::bad_alloc &) {
            // Lines with no room to wait in are counted as lost.
            m_unstored += batch.Datagrams();
            m_queue.OutOfMemory().store(true);
            m_queue.Discard(batch);
            continue;
        }
        TStagedBatch &staged = m_staged.back();
        staged.Left = staged.Batch.Entries.size();
        for (size_t e = 0; e < staged.Batch.Entries.size(); ++e)
            m_order.push_back(
                {staged.Batch.Entries[e].Arrival, staged.Batch.Entries[e].Needs, &staged, e});
    }
    handed.clear();
    return fresh;
}

uint64_t TLinePresenter::Show(size_t ready, bool &stored, size_t &last) {
    // The kernel's drops are shown before the first datagram queued after them: the first in
    // arrival order whose count of drops is higher than the log shows. Lines the log has no
    // memory for are counted as lost, as the kernel's drops are.
    TLossCount loss(m_shownDrops, m_unstored);
    uint64_t lines = 0;
    // Arrivals are on the steady clock; the log keeps them on the real-time clock, turned by one
    // reading of both for the whole take. A loss is seen when the datagram after it, or the
    // reader's report of it, arrived.
    const int64_t toRealTime = SteadyToArrival();
    int64_t seen = NoArrival;
    bool building = true;
    const auto build = [&](auto &&step) {
        if (!building)
            return;
        try {
            step();
        } catch (const std::bad_alloc &) {
            building = false;
        }
    };
    const auto showLoss = [&] {
        while (const uint32_t count = loss.TakeBeforeLine()) {
            m_lossLines.push_back(LostLine(count));
            m_lines.push_back({m_lossLines.back(), m_lossLines.back().size(),
                               seen == NoArrival ? NoArrival : seen + toRealTime});
        }
    };
    m_lines.clear();
    m_lossLines.clear();
    build([&] { m_lines.reserve(ready + 1); });
    for (size_t i = m_first; i < m_first + ready; ++i) {
        const TLineBatch::TEntry &entry = Entry(i);
        seen = entry.Arrival;
        loss.Queued(entry.Drops);
        if (entry.Port == TLineBatch::NoSender) {
            loss.Lost(entry.Lost);
            continue;
        }
        ++lines;
        last = i;
        const auto &bytes = static_cast<const TStagedBatch *>(m_order[i].Item)->Batch.Bytes;
        build([&] {
            showLoss();
            m_lines.push_back({std::string_view(bytes).substr(entry.Begin, entry.End - entry.Begin),
                               entry.PayloadStart - entry.Begin, entry.Arrival + toRealTime});
        });
    }
    build(showLoss);
    const uint64_t datagrams = m_unstored + loss.Counted() + lines;
    stored = false;
    if (datagrams != 0) {
        build([&] {
            m_sink.Show(m_lines);
            stored = true;
        });
        m_unstored = stored ? 0 : datagrams;
        if (!stored)
            m_queue.OutOfMemory().store(true);
    }
    m_shownDrops = loss.Shown();
    if (m_lines.capacity() > 2 * TakeLines)
        std::vector<TAnsiLine>().swap(m_lines);
    return datagrams;
}

void TLinePresenter::Present() {
    const qint64 now = m_clock.nsecsElapsed();
    if (!m_backlog && now - m_lastTakeNs < m_frameNs) {
        // Lines keep coming: they are taken once the frame is over, not a millisecond before.
        m_frame.start(Milliseconds(m_lastTakeNs + m_frameNs - now));
        return;
    }
    bool bounded = false;
    const size_t ready = Take(bounded);
    bool stored = false;
    size_t last = SIZE_MAX;
    if (ready != 0 || m_unstored != 0) {
        BeginFrame(now, ready);
        Show(ready, stored, last);
    }
    // A line is in the log before the peer fields name its sender.
    if (stored)
        m_takes.fetch_add(1, std::memory_order_relaxed);
    if (stored && last != SIZE_MAX)
        m_sink.Sender(
            static_cast<const TStagedBatch *>(m_order[last].Item)->Batch.Sender(Entry(last)));
    Release(ready);
    m_backlog = bounded;
    int error = 0;
    const bool ended = Settle(stored, error);
    if (m_queue.OutOfMemory().load() && !m_memoryReported)
        ReportOutOfMemory();
    if (ended)
        m_sink.Ended(error);
}

size_t TLinePresenter::Take(bool &bounded) {
    m_queue.Take(m_take);
    const size_t fresh = Stage(m_take.Handed);
    size_t ready = 0;
    try {
        ready = MergeByArrival(m_order, m_first, fresh, m_take.Delivered, TakeLines);
    } catch (const std::bad_alloc &) {
        // The merge sorts in place when it has no memory to spare; it never fails.
        m_queue.OutOfMemory().store(true);
    }
    // Long lines: a take holds at most TakeBytes of them, and at least one.
    bounded = ready == TakeLines;
    size_t bytes = 0;
    for (size_t i = 0; i < ready; ++i) {
        const TLineBatch::TEntry &entry = Entry(m_first + i);
        bytes += entry.End - entry.Begin;
        if (i > 0 && bytes > TakeBytes) {
            ready = i;
            bounded = true;
            break;
        }
    }
    m_bytesSinceTrim += bytes;
    return ready;
}

void TLinePresenter::BeginFrame(qint64 now, size_t lines) {
    // A frame begins with each take that appends lines; its length follows the stream's rate and
    // what the frame before cost this thread.
    const int64_t cpu = ThreadCpuNs();
    m_frameNs = NextFrameNs(now - m_lastTakeNs, lines, cpu - m_lastTakeCpuNs);
    m_lastTakeNs = now;
    m_lastTakeCpuNs = cpu;
}

void TLinePresenter::Release(size_t shown) {
    for (size_t i = m_first; i < m_first + shown; ++i)
        --static_cast<TStagedBatch *>(m_order[i].Item)->Left;
    m_first += shown;
    if (m_first == m_order.size()) {
        m_order.clear();
        m_first = 0;
        if (m_order.capacity() > KeptOrderLines)
            std::vector<TMergeLine>().swap(m_order);
    } else if (m_first > 4096 && m_first > m_order.size() / 2) {
        m_order.erase(m_order.begin(), m_order.begin() + static_cast<std::ptrdiff_t>(m_first));
        m_first = 0;
    }
}

bool TLinePresenter::Settle(bool stored, int &error) {
    // Lines wait beyond the take (a backlog: taken again at once, after input and painting), or
    // for a reader's round (taken next frame). After a take the frame's end is awaited even when
    // nothing waits yet, so that the lines handed over meanwhile wake this thread only once.
    const bool waiting = m_first < m_order.size();
    bool ended = false;
    const bool held = waiting && !m_backlog;
    if (m_queue.Settle(m_staged, held ? &m_order[m_first].Needs : nullptr, waiting, stored, ended,
                       error))
        m_frame.start(Milliseconds(NextTakeNs(m_backlog, m_frameNs)));
    if (!waiting && m_bytesSinceTrim >= TrimAfterBytes) {
        m_bytesSinceTrim = 0;
        malloc_trim(0);
    }
    return ended;
}

void TLinePresenter::ReportOutOfMemory() {
    m_memoryReported = true;
    try {
        Application->ShowException(Exception(QCoreApplication::translate(
            "TLinePresenter",
            "Out of memory: the datagrams that could not be kept are counted as lost")));
    } catch (const std::bad_alloc &) {
        // Not even the report could be made; the loss lines still count what was lost.
    }
}
