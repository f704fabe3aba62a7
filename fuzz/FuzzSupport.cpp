/*
 * Gives the fuzz targets an expected text to hold the tested code's output against. decodeUtf8
 * turns payload bytes into UTF-16, and marked and unmarked swap control characters and line
 * separators with visible marks, both walking the one table built at start-up. A comparison that
 * fails ends in check, which writes the line to stderr and aborts the process.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace fuzz {

namespace {

// Each character a payload's text must not show, and the mark that shows it: the C0 controls and
// DEL as their control pictures, NEL and the Unicode separators as marks of their own.
std::vector<std::pair<char16_t, char16_t>> makeMarks() {
    std::vector<std::pair<char16_t, char16_t>> marks;
    for (char16_t c = 0; c < 0x20; ++c)
        marks.emplace_back(c, char16_t(0x2400 + c));
    marks.insert(marks.end(), {{u'\x7f', u'\u2421'},
                               {u'\u0085', u'\u2424'},
                               {u'\u2028', u'\u21B5'},
                               {u'\u2029', u'\u204B'}});
    return marks;
}
const std::vector<std::pair<char16_t, char16_t>> Marks = makeMarks();

} // namespace

void check(bool ok, int line) {
    if (!ok) {
        std::fprintf(stderr, "check on line %d failed\n", line);
        std::abort();
    }
}

// Appends to decoded, so the caller starts with it empty; after a false return it holds the
// characters before the bad sequence.
bool decodeUtf8(std::string_view bytes, QString &decoded) {
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const uint8_t b = p[i];
        size_t length;
        uint32_t lowest;
        if (b < 0x80) {
            decoded += QChar(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2;
            lowest = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3;
            lowest = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4;
            lowest = 0x10000;
        } else {
            return false;
        }
        if (i + length > n)
            return false;
        // The shift leaves the lead byte's own bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2
        // 82 AC gives 2, then 0x82, then 0x20AC.
        uint32_t code = b & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            code = code << 6 | (p[i + k] & 0x3F);
        }
        // C0 80 would decode to 0, below the 0x80 that two bytes must reach, so it is refused.
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        if (code >= 0x10000) {
            decoded += QChar(QChar::highSurrogate(code));
            decoded += QChar(QChar::lowSurrogate(code));
        } else {
            decoded += QChar(char16_t(code));
        }
        i += length;
    }
    return true;
}

bool isLineBreak(char16_t c) {
    return c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\u0085' ||
           c == u'\u2028' || c == u'\u2029';
}

QString marked(QString text) {
    for (QChar &c : text) {
        // No mark is also a plain character of the table, so going on after a match cannot change
        // a character twice.
        for (const auto &[plain, mark] : Marks) {
            if (c == plain)
                c = mark;
        }
    }
    return text;
}

QString unmarked(QString text) {
    for (QChar &c : text) {
        for (const auto &[plain, mark] : Marks) {
            if (c == mark)
                c = plain;
        }
    }
    return text;
}

} // namespace fuzz
