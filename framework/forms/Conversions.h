#pragma once

// StrToInt: a text to a 32-bit integer, or EConvertError where it is none.

#include <QString>

// Converts a text to a 32-bit integer, or throws EConvertError "'<text>' is not a valid integer
// value". Accepted: leading blanks (U+0020 only), then an optional "+" or "-" and decimal digits
// within the 32-bit range, or, unsigned, a "$", "x", "X", "0x" or "0X" prefix and hexadecimal
// digits, at most eight of them significant, read as a 32-bit two's-complement number. Nothing
// may follow the digits.
int StrToInt(const QString &text);
