#pragma once

// How the window holds up under floods: bursts of numbered datagrams shown in this process beside
// bare receivers, resident memory a line, a sustained flood, and closing the window during one.

class Report;
struct RunOptions;

void MeasureBursts(Report &report, const RunOptions &options);
void MeasureMemory(Report &report, const RunOptions &options);
void MeasureFlood(Report &report, const RunOptions &options);
void MeasureShutdown(Report &report, const RunOptions &options);

// The child modes MeasureMemory and MeasureFlood run, each printing its numbers in one line:
//   memory-child             resident memory after 1,000,000 lines
//   flood-child SECONDS      a sustained flood from many senders
int MemoryMain(int argc, char **argv);
int FloodMain(int argc, char **argv);
