/*
 * Merges fresh lines into those held, by arrival time, and counts how many at the front may go
 * out. MergeByArrival stops at a line until the delivered rounds reach its needs. TMergeProducers
 * keeps the rounds each producer has begun and ended.
 */
#include "ArrivalMerge.h"

#include <algorithm>

namespace {
bool Earlier(const TMergeLine &a, const TMergeLine &b) {
    return a.Arrival < b.Arrival;
}

bool Met(const TMergeRounds &needs, const TMergeRounds &delivered) {
    for (size_t s = 0; s < MaxMergeSources; ++s) {
        // The signed difference outlasts a counter's wrap: needs 0xFFFFFFFE and delivered 1 give
        // 3, so the need is met.
        if (static_cast<int32_t>(delivered[s] - needs[s]) < 0)
            return false;
    }
    return true;
}
} // namespace

size_t MergeByArrival(std::vector<TMergeLine> &lines, size_t first, size_t fresh,
                      const TMergeRounds &delivered, size_t limit) {
    const auto begin = lines.begin() + static_cast<std::ptrdiff_t>(first);
    const auto middle = lines.begin() + static_cast<std::ptrdiff_t>(fresh);
    // Lines come mostly in order: the fresh ones are sorted among themselves, then merged.
    std::stable_sort(middle, lines.end(), Earlier);
    // The lines from first to fresh must be sorted already; at equal arrivals they stay ahead of
    // the fresh ones.
    std::inplace_merge(begin, middle, lines.end(), Earlier);
    size_t ready = 0;
    // Ends at the first line not met, even if later ones are, so that arrival order holds.
    while (ready < limit && first + ready < lines.size() &&
           Met(lines[first + ready].Needs, delivered))
        ++ready;
    return ready;
}

uint32_t TMergeProducers::Finish(size_t producer) {
    const uint32_t last = m_begun[producer].load();
    m_ended[producer].store(last);
    return last;
}

TMergeRounds TMergeProducers::Begun() const {
    TMergeRounds rounds{};
    for (size_t p = 0; p < m_count; ++p)
        rounds[p] = m_begun[p].load();
    return rounds;
}

bool TMergeProducers::OthersDone(size_t producer) const {
    for (size_t p = 0; p < m_count; ++p) {
        // A producer is in the middle of a round while its two counters differ.
        if (p != producer && m_ended[p].load() != m_begun[p].load())
            return false;
    }
    return true;
}
