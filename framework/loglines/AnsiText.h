#pragma once

// 8-bit text: strings of any bytes, zero included, as the network and the program's fixed texts
// carry them, and their decoding for a Unicode display.

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

using AnsiString = std::string;

// The display form of Windows-1251 text. A zero byte shows as U+2400, so no text is cut short.
// Whether every byte is below 0x80.
bool IsAscii(std::string_view bytes);

QString AnsiToDisplay(std::string_view text);

// The display form of text from a peer: UTF-8 when it is valid UTF-8, otherwise Windows-1251.
// Either way every byte is accounted for, and the text stays on one line: each control byte
// below 0x20 shows as its control picture U+2400 to U+241F (a zero byte as U+2400, CR, LF, VT,
// FF and tab as U+240D, U+240A, U+240B, U+240C and U+2409), DEL as U+2421, and (in UTF-8 only)
// NEL U+0085 as U+2424, LINE SEPARATOR U+2028 as U+21B5 and PARAGRAPH SEPARATOR U+2029 as
// U+204B. The fonts the package depends on have all of them.
QString PayloadToDisplay(std::string_view text);
// The same, put at the end of a display text.
void AppendPayloadToDisplay(QString &shown, std::string_view text);

// An 8-bit line with a fixed part, the program's own Windows-1251 text, and a payload from a peer
// from PayloadStart on; and when it came, in nanoseconds since the epoch, or NoArrival.
constexpr int64_t NoArrival = INT64_MIN;
struct TAnsiLine {
    std::string_view Text;
    size_t PayloadStart;
    int64_t Arrival = NoArrival;
};
// The display form of such a line: the fixed part by AnsiToDisplay, the payload by
// PayloadToDisplay.
QString AnsiLineToDisplay(std::string_view line, size_t payloadStart);

// Windows-1251 bytes of a display text; characters it has no byte for become '?'.
AnsiString DisplayToAnsi(const QString &text);
