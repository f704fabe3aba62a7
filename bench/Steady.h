#pragma once

// What the program costs under a steady stream, each in a process of its own measured alone:
// its CPU at paced rates from 100 a second up, the time from arrival to the log, its CPU a
// million lines beside a bare receiver's, and what it costs idle after Start.

class Report;
struct RunOptions;

void MeasureSteady(Report &report, const RunOptions &options);
void MeasurePaced(Report &report, const RunOptions &options);
void MeasureIdle(Report &report, const RunOptions &options);
