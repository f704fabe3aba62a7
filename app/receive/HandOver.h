#pragma once

// How lines go from producer threads to the UI thread in batches, and how much may wait there:
// pure decisions, bounded by bytes as well as by lines, so that long lines cannot fill memory
// where short ones would not. Any thread; nothing blocks.

#include <cstddef>

// A producer hands its batch over once it holds this many receives' worth of lines, or this
// many bytes; sooner when it is about to sleep.
inline constexpr size_t HandOverReceives = 3;
inline constexpr size_t HandOverBytes = 1u << 20;

// Whether a producer whose batch holds lines lines in bytes bytes hands it over now, rather than
// receiving more into it; receiveLines is what one receive takes at most.
bool HandOverNow(size_t lines, size_t bytes, size_t receiveLines);

// Whether a batch that costs cost bytes may join a backlog of pending bytes bounded by limit. A
// producer with nothing in the backlog may always add one batch, and so may one whose round the
// UI thread holds lines back for (awaited), so that no line waits for lines held up behind a
// full backlog; the others wait, so that the backlog stays bounded while lines are held back.
bool BacklogRoom(size_t pending, size_t cost, size_t limit, bool holdsNone, bool awaited);
