#pragma once

// Where a log shows what was lost. Lines come in the order they are shown, each with the running
// count of drops that the system reported when it was queued (a count that wraps around), and
// reports of lines that were never made; the losses are shown in one line just before the next
// line that is shown, or at the end of a take.
//
// A pure counter: the UI thread feeds it a take's lines in order; nothing blocks.

#include <cstdint>

class TLossCount {
public:
    // shown: the count of drops the log shows so far; unstored: losses not yet shown.
    explicit TLossCount(uint32_t shown = 0, uint64_t unstored = 0)
        : m_shown(shown)
        , m_pending(unstored) {}

    // A line queued when the count of drops was drops: what is new in it is lost just before.
    void Queued(uint32_t drops) {
        if (static_cast<int32_t>(drops - m_shown) > 0) {
            m_pending += drops - m_shown;
            m_total += drops - m_shown;
            m_shown = drops;
        }
    }
    // A report of count lines that were never made.
    void Lost(uint64_t count) {
        m_pending += count;
        m_total += count;
    }
    // A line is shown: what is lost before it, at most UINT32_MAX at a time; 0 when nothing is.
    uint32_t TakeBeforeLine() {
        const uint32_t count =
            m_pending > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(m_pending);
        m_pending -= count;
        return count;
    }
    uint64_t Pending() const { return m_pending; }
    // The count of drops the log shows once the lines fed are.
    uint32_t Shown() const { return m_shown; }
    // The losses counted since construction, unstored ones not among them.
    uint64_t Counted() const { return m_total; }

private:
    uint32_t m_shown;
    uint64_t m_pending;
    uint64_t m_total = 0;
};
