#include "ArrivalMerge.h"

std::vector<TMergePick> MergeByArrival(const std::vector<TMergeSource> &sources, size_t limit) {
    std::vector<TMergePick> picks;
    std::vector<size_t> next(sources.size(), 0);
    // A handful of sources: a linear scan for the earliest head beats a heap.
    while (picks.size() < limit) {
        size_t from = sources.size();
        for (size_t s = 0; s < sources.size(); ++s) {
            if (next[s] == sources[s].Arrivals.size())
                continue;
            if (from == sources.size() ||
                sources[s].Arrivals[next[s]] < sources[from].Arrivals[next[from]])
                from = s;
        }
        if (from == sources.size())
            break;
        const int64_t arrival = sources[from].Arrivals[next[from]];
        for (size_t s = 0; s < sources.size(); ++s) {
            // A busy source with nothing left here may yet hand over a line before this one.
            if (s != from && next[s] == sources[s].Arrivals.size() && !sources[s].Idle &&
                sources[s].Floor < arrival)
                return picks;
        }
        picks.push_back({from, next[from]});
        ++next[from];
    }
    return picks;
}
