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

// A take gathers at most TakeLines lines, and of long lines at most TakeBytes bytes (always at
// least one line), so that input and painting go on during a backlog, and a flood of long lines
// never holds more than that in the steps of showing them.
inline constexpr size_t TakeLines = 8192;
inline constexpr size_t TakeBytes = 4u << 20;

// How long after a take the next one comes: at once, after input and painting, when lines were
// left beyond the take's bounds (a backlog); otherwise once the frame is over.
int64_t NextTakeNs(bool backlog, int64_t frameNs);
