#pragma once

// The merge of lines that several producers hand over, each in its own order, into one order by
// their arrival times, holding back what a producer still at work could yet precede.

#include <cstddef>
#include <cstdint>
#include <vector>

// What one producer has handed over and not yet had taken, and what it may still hand over.
struct TMergeSource {
    // The arrival times of its lines, in the order they were handed over.
    std::vector<int64_t> Arrivals;
    // Idle: it waits for work and holds nothing, so it holds nothing back either.
    bool Idle = true;
    // Otherwise, what it hands over from now on arrives at Floor or later.
    int64_t Floor = 0;
};

// A line that may be taken: the source's index and the line's place in its Arrivals.
struct TMergePick {
    size_t Source;
    size_t Index;

    bool operator==(const TMergePick &other) const {
        return Source == other.Source && Index == other.Index;
    }
};

// The lines that may be taken now, at most limit of them, in order of arrival (a tie keeps the
// lower source first), each source's lines in its own order. A line is taken only once no busy
// source can still hand over one that arrived before it; the first line held back ends the
// take.
std::vector<TMergePick> MergeByArrival(const std::vector<TMergeSource> &sources, size_t limit);
