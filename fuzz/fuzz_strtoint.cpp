// StrToInt against an oracle written from the conversion's rules alone: a grammar checked piece
// by piece and the value computed in 64 bits.
//
// The first byte chooses how the rest becomes text: as UTF-8, or one character per byte.

#include "Conversions.h"
#include "Exceptions.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

bool isDecimal(QChar c) {
    return c >= u'0' && c <= u'9';
}

bool isHex(QChar c) {
    return isDecimal(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

std::optional<int64_t> oracle(const QString &text) {
    QString rest = text;
    while (rest.startsWith(u' '))
        rest.remove(0, 1);

    QString hexDigits;
    bool hex = false;
    // Tried before the sign, so "-$1" falls through to the decimal branch and fails on its '$'.
    if (rest.startsWith(u'$') || rest.startsWith(u'x') || rest.startsWith(u'X')) {
        hex = true;
        hexDigits = rest.mid(1);
    } else if (rest.startsWith(QLatin1String("0x")) || rest.startsWith(QLatin1String("0X"))) {
        hex = true;
        hexDigits = rest.mid(2);
    }
    if (hex) {
        if (hexDigits.isEmpty())
            return std::nullopt;
        for (QChar c : hexDigits) {
            if (!isHex(c))
                return std::nullopt;
        }
        // Leading zeros go first so that the limit of eight counts significant digits; one digit
        // stays, so "$000" is 0.
        while (hexDigits.size() > 1 && hexDigits.startsWith(u'0'))
            hexDigits.remove(0, 1);
        if (hexDigits.size() > 8)
            return std::nullopt;
        const int64_t value = int64_t(hexDigits.toULongLong(nullptr, 16));
        // Eight digits are read as 32-bit two's complement: FFFFFFFF is 4294967295 - 4294967296 =
        // -1, and 80000000 is -2147483648.
        return value >= (int64_t(1) << 31) ? value - (int64_t(1) << 32) : value;
    }

    bool negative = false;
    if (rest.startsWith(u'+') || rest.startsWith(u'-')) {
        negative = rest.startsWith(u'-');
        rest.remove(0, 1);
    }
    if (rest.isEmpty())
        return std::nullopt;
    for (QChar c : rest) {
        if (!isDecimal(c))
            return std::nullopt;
    }
    while (rest.size() > 1 && rest.startsWith(u'0'))
        rest.remove(0, 1);
    // At most ten digits, as many as 2147483647 has, keep the value below 10^10, so the loop
    // cannot overflow 64 bits.
    if (rest.size() > 10)
        return std::nullopt;
    int64_t value = 0;
    for (QChar c : rest)
        value = value * 10 + (c.unicode() - u'0');
    if (negative)
        value = -value;
    // Checked after the sign is applied: -2147483648 passes, 2147483648 does not.
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const qsizetype n = qsizetype(size - 1);
    // Bit 0 set makes each byte one character up to U+00FF; clear, the bytes are decoded as UTF-8
    // and malformed ones become U+FFFD.
    const QString text = data[0] & 1 ? QString::fromLatin1(bytes, n) : QString::fromUtf8(bytes, n);

    const std::optional<int64_t> expected = oracle(text);
    try {
        const int value = StrToInt(text);
        if (!expected || *expected != value)
            std::abort();
    } catch (const EConvertError &error) {
        // The message must quote the text as passed in, leading spaces included, since the oracle
        // strips only its own copy.
        if (expected ||
            error.Message() != QStringLiteral("'%1' is not a valid integer value").arg(text))
            std::abort();
    }
    return 0;
}
