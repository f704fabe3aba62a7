#pragma once

// The large-flood row: memory during a flood of large and small datagrams.

struct RunOptions;
class Report;

// A flood of large and small datagrams at once, from 2 senders of 65,507 bytes and 2 of 16
// bytes: the program's peak resident memory beside its idle figure and the bound that the
// backlog and its buffers give, what it keeps afterwards, and the same flood with the address
// space limited to 1.5 GB, where it must live, count what it could not keep and stay usable.
void MeasureLargeFlood(Report &report, const RunOptions &options);
