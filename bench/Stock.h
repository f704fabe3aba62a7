#pragma once

// Bursts with the receive buffer a stock kernel allows (net.core.rmem_max of 212,992 bytes), the
// program in a process of its own beside a bare recvmmsg receiver with as many threads on one
// socket and the same buffer.

class Report;
struct RunOptions;

void MeasureStock(Report &report, const RunOptions &options);
