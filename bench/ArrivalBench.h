#pragma once

// What showing arrival times and copying lines as hex cost: steady streams with the gutter shown
// beside the same without it at the same moment, and Copy as Hex of 100,000 lines with the UI
// thread's timer watched meanwhile.

class Report;
struct RunOptions;

// Steady 100, 1,000 and 10,000 a second into two programs at once, one with Show Arrival Times and
// one without: the CPU with the gutter at most 10 % above the CPU without it, the median of three
// rounds' ratios.
void MeasureGutter(Report &report, const RunOptions &options);

// Copy as Hex of 100,000 selected lines in the real window, in this process: at most 1 s until
// the clipboard holds them, and the UI thread's timer at most 50 ms late meanwhile.
void MeasureCopyAsHex(Report &report, const RunOptions &options);
