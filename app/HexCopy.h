#pragma once

// The text "Copy as Hex" puts on the clipboard for lines of the log.

#include <QString>

class TLogText;

// For each line from first to last that came from a datagram, its sender and arrival time on one
// line, then the payload's bytes as they came, as HexDump lays them out; for each line the user
// typed, "typed" and the UTF-8 bytes of its text. The program's own lines (losses, answers sent)
// and empty lines are left out. Entries are separated by an empty line. UI thread: reads the log.
QString HexOfLines(const TLogText &text, int first, int last);
