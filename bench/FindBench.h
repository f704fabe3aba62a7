#pragma once

// The log's Find, Follow New Lines and Clear Log at scale: Find Next over ten million lines beside
// grep on the saved log; the window searching while datagrams arrive; Clear Log; and the log held
// still while a stream comes.

#include <sstream>
#include <string>

// Find and Clear Log on a log of argv[2] lines in a process of its own, the child mode
// "find-child": prints on one line the median Find Next in ms, case kept and case folded, grep -c
// on the saved log in ms, the same folded, Clear Log in ms, and resident memory empty, full and
// cleared, and the file's size and disk after the clear; then Find Next in ms over a log whose
// lines a long needle nearly matches everywhere, case kept, folded, and in text with combining
// marks, and the characters of the ordinary log and of the adversarial one.
int FindChildMain(int argc, char **argv);

// The commands the program under test (AppChild) answers for these measurements; false for one
// it does not know.
//   fill N              adds N numbered lines to the log as the receive path does; the count
//   follow 0|1          Follow New Lines unchecked or checked
//   hold                selects in the log's middle and brings it into view
//   view                the selection's start and length, the first row in view, the new lines
//                       counted, and the count the mark shows
//   search NEEDLE       searches the log down with wrap for NEEDLE again and again, timing the
//                       UI thread and sampling resident memory, until
//   stopsearch          the searches done, the UI timer's latest tick in ms, resident memory at
//                       the start and at most since, and the most CPU time in ms the UI thread
//                       ran between two ticks beyond their interval
bool AnswerLogCommand(const std::string &verb, std::istringstream &words, std::string &reply);

class Report;
struct RunOptions;
// Find Next over 10,000,000 lines (case kept at most 0.5 s, folded at most 1 s), with grep's
// time on the saved log beside them; Find Next of a needle of 30,001 characters that nearly
// matches every place of 1,000 lines of 60,000 (at most 0.5 s, 1 s with combining marks); Clear
// Log at most 0.2 s, giving memory and file back.
void MeasureFind(Report &report, const RunOptions &options);
// The real window searching a log of 10,000,000 lines again and again while 1,000 datagrams a
// second arrive: no line lost, the UI thread's timer never more than 50 ms late, memory at most
// 16 MB above the log's own.
void MeasureFindUnderLoad(Report &report, const RunOptions &options);
// 10,000 datagrams a second for a minute, in three rounds, into a program with Follow New Lines
// unchecked and one with it checked at the same time: the selection and the view held and the
// mark's count exact, and the CPU, the median of the rounds' ratios, no higher than following's
// (to within the spread of two programs alike side by side).
void MeasureFollowOff(Report &report, const RunOptions &options);
