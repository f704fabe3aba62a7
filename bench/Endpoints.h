#pragma once

// The burst and steady rows over IPv6 ([::1]) and over an IPv4 multicast group, beside the same
// rows over IPv4 (the port field's plain port) in the same run, each the real program in a
// process of its own fed by sender processes. They run in a network namespace of the
// benchmark's own (OwnNetwork.h), where a group may be sent to; where none can be made, the
// IPv4 and IPv6 rows run where the benchmark does and the group's rows say why they are skipped.

#include "Report.h"

// Starts "endpoints-child", which runs the rows, and takes its figures and targets.
void MeasureEndpoints(Report &report, const RunOptions &options);

// "endpoints-child [--quick]": enters the namespace, runs the rows and prints their tables, then
// one line a figure or target for MeasureEndpoints, each starting with '@'. Must be started
// with one thread (EnterOwnNetwork).
int EndpointsMain(int argc, char **argv);
