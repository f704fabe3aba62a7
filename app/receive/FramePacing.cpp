#include "FramePacing.h"

#include <algorithm>

int64_t NextFrameNs(int64_t sinceNs, size_t lines, int64_t cpuNs) {
    // The stream's rate in lines per 16 ms tells a fast stream, not the lines that a stretched
    // frame gathered. What came after a quiet spell is no stream yet, and the time the thread
    // used meanwhile went to other things.
    if (double(lines) * FrameNs <= double(FewLinesPerFrame) * sinceNs ||
        sinceNs > 2 * LongestFrameNs)
        return FrameNs;
    const int64_t share = std::min(cpuNs / ShowingShare * 1000, LongestFrameNs);
    const double most = double(sinceNs) * MostLinesPerFrame / double(lines);
    return std::max(FrameNs, std::min(share, int64_t(std::min(most, double(LongestFrameNs)))));
}

int64_t NextTakeNs(bool backlog, int64_t frameNs) {
    return backlog ? 0 : frameNs;
}
