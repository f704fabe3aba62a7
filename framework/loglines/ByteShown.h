#pragma once

// What each 8-bit byte of a stored line shows as alone, taken once from the log's own decoding,
// for those that read many lines byte by byte (Find, and the UTF-8 of a save or a log file).

// In the fixed part before a payload (Windows-1251) and in a payload of ASCII bytes (where a
// control byte shows as its picture or mark). usable: each byte shows as one UTF-16 unit, and a
// run of bytes as those units in turn, so that no pair of bytes shows as one mark. Any thread.
struct TByteShown {
    char16_t fixed[256];
    char16_t payload[128];
    bool usable = true;
};

const TByteShown &ByteShown();
