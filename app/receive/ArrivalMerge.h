#pragma once

// The merge of lines that several producers hand over into one order by their arrival times,
// holding back each line until every line that could precede it has been handed over.
//
// A producer works in rounds, numbered from 1, and delivers a round when it has handed over every
// line of it. A line needs, of every producer, the rounds that had begun when it was made: a line
// that came before it can only be in one of them.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr size_t MaxMergeSources = 4;
using TMergeRounds = std::array<uint32_t, MaxMergeSources>;

struct TMergeLine {
    int64_t Arrival;
    // Of each producer, the round it must have delivered before this line may be shown.
    TMergeRounds Needs;
    // The caller's own: which line this is.
    void *Item;
    size_t Index;
};

// lines[first, fresh) are in arrival order already; lines[fresh, end) were added since. Puts
// lines[first, end) in arrival order, lines of equal arrival in the order they were added, and
// returns how many from first may be shown now that each producer has delivered the rounds in
// delivered: those before the first line whose needs are not met, at most limit. Round numbers
// may wrap around.
size_t MergeByArrival(std::vector<TMergeLine> &lines, size_t first, size_t fresh,
                      const TMergeRounds &delivered, size_t limit);

// The rounds of several producers as they work: each begins a round before it takes anything, so
// that a line another producer takes after that needs the round, and ends it once it has made
// lines of what it took. Any thread; nothing blocks.
class TMergeProducers {
public:
    explicit TMergeProducers(size_t count)
        : m_count(count) {}

    // Begins the producer's next round; returns its number.
    uint32_t Begin(size_t producer) { return m_begun[producer].fetch_add(1) + 1; }
    void End(size_t producer, uint32_t round) { m_ended[producer].store(round); }
    // The producer takes no part any more: all it began counts as ended. Returns its last round.
    uint32_t Finish(size_t producer);
    // The rounds every producer has begun: what a line taken now needs.
    TMergeRounds Begun() const;
    // Whether every producer but this one has ended each round it began.
    bool OthersDone(size_t producer) const;

private:
    const size_t m_count;
    std::array<std::atomic<uint32_t>, MaxMergeSources> m_begun{};
    std::array<std::atomic<uint32_t>, MaxMergeSources> m_ended{};
};
