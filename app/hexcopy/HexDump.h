#pragma once

// Bytes as a hex dump in the layout of `hexdump -C -v`, and the length of its text.

#include <QString>

#include <string_view>

// Bytes in the canonical layout of `hexdump -C -v`: each row of 16 bytes as its offset in eight
// hex digits, the bytes in hex in two groups of eight, and the printable ASCII characters
// between bars ('.' for any other byte); then a row with the offset after the last byte. Nothing
// for no bytes. Every row is written out, equal ones too, so the dump holds every byte.
QString HexDump(std::string_view bytes);

// The length of HexDump's text for so many bytes, without making it.
qsizetype HexDumpLength(size_t bytes);
