#pragma once

// The log's own figures: a long line pasted, typed in and idle, and a large log's answers.

#include <cstdint>

// The log's own figures, measured on a log in a window of the program's size, on the UI thread.

struct MemoFigures {
    // A line of 1,000,000 characters without breaks pasted and drawn, in seconds.
    double pasteSeconds = 0;
    // The process's CPU over 2 s after that paste, the caret blinking, in % of one core.
    double idleAfterPastePercent = 0;
    // A character typed at the end of that line, and one in its middle, until drawn, in ms.
    double typeAtEndMs = 0;
    double typeInMiddleMs = 0;
    // A line of 65,507 characters appended as the program appends a datagram's and drawn, in ms
    // of UI time (the median of 10).
    double longLineMs = 0;
    // The process's CPU over 5 s with the focus in the log and three 65,507-character lines in
    // view, in % of one core.
    double idleCaretPercent = 0;
};

// Needs a QApplication; shows its own windows and closes them.
MemoFigures MeasureMemo();

// How long a log of many lines takes to answer, each action until the view is drawn, in ms.
struct LargeLogFigures {
    double ctrlHomeMs = 0;
    // The slowest of a few wheel notches and Page Downs.
    double scrollMs = 0;
    double ctrlEndMs = 0;
    // The slowest of a few characters typed at the end.
    double typeAtEndMs = 0;
    double selectAllMs = 0;
};
LargeLogFigures MeasureLargeLog(int64_t lines);

// MeasureMemo in a process of its own, the child mode "memo-child": prints the figures in the
// order above on one line; with a count of lines, MeasureLargeLog's instead.
int MemoChildMain(int argc, char **argv);

class Report;
struct RunOptions;
// MemoChildMain's figures with their targets: the paste within 2 s and idle after it (at most
// 0.5 % of a core), a longest datagram's line within 20 ms, the idle caret at most 0.5 %.
void MeasureLog(Report &report, const RunOptions &options);
// MeasureLargeLog of 10,000,000 lines, each answer within 100 ms.
void MeasureLargeLogAnswers(Report &report, const RunOptions &options);
