#pragma once

// The log's store at ten million lines: resident memory and disk a line, and how fast lines are
// added, read and edited. Best run in a process of its own, so that nothing else moves its
// resident memory.

#include <cstdint>

struct StoreBenchResult {
    int64_t lines = 0;
    // The 8-bit lines' mean length, which the disk a line is to be set beside.
    double lineBytes = 0;
    // Resident memory a line past the first 100,000 (JSON key store_bytes_per_line), and the
    // file's space on disk a line (disk_bytes_per_line).
    double storeBytesPerLine = 0;
    double diskBytesPerLine = 0;
    // Lines added a second, in slices of 1,000 as the receive path hands them over.
    double appendLinesPerSecond = 0;
    // A line read at random, past the cache; a character typed in the middle, and at the end.
    double randomLineUs = 0;
    double typeMiddleMs = 0;
    double typeEndMs = 0;
};

StoreBenchResult MeasureLogStore(int64_t lines = 10000000);

// MeasureLogStore of argv[2] lines (ten million when not given), printed on one line as its
// fields in the order above, for a parent process to read: the child mode "store-child".
int StoreBenchMain(int argc, char **argv);

class Report;
struct RunOptions;
// MeasureLogStore in a child process, with its targets: at most 16 bytes of memory a line, disk
// at most the 8-bit line and 16 bytes, at least a million lines appended a second.
void MeasureStore(Report &report, const RunOptions &options);
