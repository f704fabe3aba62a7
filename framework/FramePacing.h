#pragma once

// How often a window shows the lines of a stream.
//
// While each frame brings a few lines, frames come every 16 ms, so the eye can follow the lines
// as they come. A stream faster than anyone reads is shown less often: often enough to look live,
// seldom enough that showing it takes a small share of a core, whatever its lines cost to draw.

#include <cstddef>
#include <cstdint>

inline constexpr int64_t FrameNs = 16'000'000;
inline constexpr int64_t LongestFrameNs = 100'000'000;
// A frame brings a few lines while a stream brings at most this many lines per 16 ms.
inline constexpr size_t FewLinesPerFrame = 4;
// A frame gathers at most this many lines at the stream's rate: more would wait in memory, and
// be appended in lumps that hold up input.
inline constexpr size_t MostLinesPerFrame = 4096;
// The share of a core the thread that shows a fast stream spends on it, in thousandths.
inline constexpr int64_t ShowingShare = 30;

// The length of the frame that follows one that showed lines lines, sinceNs after the frame
// before it, while the showing thread used cpuNs of processor time.
int64_t NextFrameNs(int64_t sinceNs, size_t lines, int64_t cpuNs);
