#pragma once

// What "Copy as Hex" puts on the clipboard for lines of the log, in two steps: the lines' bytes
// are taken from the log on the UI thread, which is quick, and laid out as text on any thread,
// which for many lines is not.

#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>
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

// A line's bytes, if it came from a datagram or the user typed it; the program's own lines and
// empty lines have none. UI thread: reads the log.
std::optional<THexLine> HexLineOf(const TLogText &text, int line);
// The characters a line's entry takes in HexText, without the empty line between entries.
qsizetype HexCharacters(const THexLine &line);

// The lines from first to last that came from a datagram or that the user typed; the program's
// own lines (losses, answers sent) and empty lines are left out. UI thread: reads the log.
std::vector<THexLine> HexLinesOf(const TLogText &text, int first, int last);

// For each line, its sender and arrival time (or "typed") on one line, then its bytes as HexDump
// lays them out; the entries separated by an empty line. Any thread.
QString HexText(const std::vector<THexLine> &lines);
// The same, with room for characters made at once; nothing once cancel is set, which it reads
// between entries, and done counts the entries laid out. Throws std::bad_alloc when memory is
// short. Any thread.
std::optional<QString> HexText(const std::vector<THexLine> &lines, qsizetype characters,
                               const std::atomic<bool> &cancel, std::atomic<int64_t> &done);
