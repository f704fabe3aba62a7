#pragma once

// What Log to File costs: the program's CPU under a steady stream of 100,000 datagrams a second
// while it logs every line to a file, beside the same stream without logging in the same run.

class Report;
struct RunOptions;

void MeasureLogFile(Report &report, const RunOptions &options);
