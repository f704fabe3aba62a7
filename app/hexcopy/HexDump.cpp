/*
 * Lays bytes out in rows of 16 and foretells the length of that text. HexDump builds each row from
 * its offset, hex and characters; HexDumpLength reaches the same length by arithmetic alone. The
 * two must stay in step, since HexCharacters counts on the length before a dump is made.
 */
#include "HexDump.h"

#include <algorithm>

namespace {

constexpr int RowBytes = 16;
// "00000000  " + 16 × "xx " + the space between the groups + " |" + 16 characters + "|\n".
constexpr int RowCharacters = 10 + RowBytes * 3 + 1 + 2 + RowBytes + 2;

void appendOffset(QString &to, size_t offset) {
    static const char digits[] = "0123456789abcdef";
    for (int shift = 28; shift >= 0; shift -= 4)
        to += QLatin1Char(digits[(offset >> shift) & 0xf]);
}

} // namespace

QString HexDump(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    QString dump;
    if (bytes.empty())
        return dump;
    // Rows rounded up, plus one for the closing offset: 20 bytes reserve 3 × 79 = 237, more than
    // the 155 used.
    dump.reserve(qsizetype((bytes.size() + RowBytes - 1) / RowBytes + 1) * RowCharacters);
    for (size_t row = 0; row < bytes.size(); row += RowBytes) {
        appendOffset(dump, row);
        dump += QLatin1String("  ");
        const size_t count = std::min<size_t>(RowBytes, bytes.size() - row);
        // Runs over all 16 columns even in a short row, so that the opening bar stays in its
        // column.
        for (size_t i = 0; i < RowBytes; ++i) {
            if (i == RowBytes / 2)
                dump += u' ';
            if (i < count) {
                // Without the cast, a negative char would index outside digits.
                const auto byte = static_cast<unsigned char>(bytes[row + i]);
                dump += QLatin1Char(digits[byte >> 4]);
                dump += QLatin1Char(digits[byte & 0xf]);
                dump += u' ';
            } else {
                dump += QLatin1String("   ");
            }
        }
        dump += QLatin1String(" |");
        for (size_t i = 0; i < count; ++i) {
            const auto byte = static_cast<unsigned char>(bytes[row + i]);
            dump += byte >= 0x20 && byte < 0x7f ? QLatin1Char(char(byte)) : QLatin1Char('.');
        }
        dump += QLatin1String("|\n");
    }
    appendOffset(dump, bytes.size());
    dump += u'\n';
    return dump;
}

// For 20 bytes: 79 for the full row, 79 - 16 + 4 = 67 for the short one and 9 for the offset row,
// 155 in all.
qsizetype HexDumpLength(size_t bytes) {
    if (bytes == 0)
        return 0;
    // A short last row has as many characters between the bars as it has bytes; the offset row
    // is eight digits and a break.
    const size_t rest = bytes % RowBytes;
    return qsizetype(bytes / RowBytes * RowCharacters +
                     (rest > 0 ? RowCharacters - RowBytes + rest : 0) + 9);
}
