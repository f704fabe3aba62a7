#include "FramePacing.h"

#include <algorithm>

int64_t NextFrameNs(int64_t sinceNs, size_t lines, int64_t cpuNs) {
    // As many lines per 16 ms as a frame of that length would bring, so that a stretched frame
    // is judged by the stream's rate rather than by the lines it gathered.
    if (sinceNs <= 0 || double(lines) * FrameNs <= double(FewLinesPerFrame) * sinceNs)
        return FrameNs;
    const int64_t share = std::min(cpuNs / ShowingShare * 1000, LongestFrameNs);
    const double most = double(sinceNs) * MostLinesPerFrame / double(lines);
    return std::max(FrameNs, std::min(share, int64_t(std::min(most, double(LongestFrameNs)))));
}
