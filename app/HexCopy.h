#pragma once

// What "Copy as Hex" puts on the clipboard for lines of the log, in two steps: the lines' bytes
// are taken from the log on the UI thread, which is quick, and laid out as text on any thread,
// which for many lines is not.

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class TLogText;

// A line's bytes for the copy: a datagram's payload as it came, with its sender and arrival
// time; or the UTF-8 bytes of a line the user typed.
struct THexLine {
    bool typed = false;
    QString sender;
    int64_t arrival = 0;
    std::string bytes;
};

// The lines from first to last that came from a datagram or that the user typed; the program's
// own lines (losses, answers sent) and empty lines are left out. UI thread: reads the log.
std::vector<THexLine> HexLinesOf(const TLogText &text, int first, int last);

// For each line, its sender and arrival time (or "typed") on one line, then its bytes as HexDump
// lays them out; the entries separated by an empty line. Any thread.
QString HexText(const std::vector<THexLine> &lines);
