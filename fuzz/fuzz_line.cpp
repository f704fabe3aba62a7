// The log line of any datagram: its exact 8-bit bytes, and a display text that is valid UTF-16,
// holds no zero character, and shows the payload as UTF-8 exactly when it is valid UTF-8 and
// otherwise one character a byte.
//
// The first six bytes, when there are six, give the sender's address and port.

#include "Unit2.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Decodes UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing above U+10FFFF.
// False for any other text.
bool decodeUtf8(const uint8_t *p, size_t n, QString &decoded) {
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
        uint32_t code = b & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            code = code << 6 | (p[i + k] & 0x3F);
        }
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

// Aborts, naming the check, when it fails.
void check(bool ok, int line = __builtin_LINE()) {
    if (!ok) {
        std::fprintf(stderr, "check on line %d failed\n", line);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    source.sin_port = htons(40001);
    if (size >= 6) {
        std::memcpy(&source.sin_addr.s_addr, data, 4);
        std::memcpy(&source.sin_port, data + 4, 2);
        data += 6;
        size -= 6;
    }
    const std::string_view payload(reinterpret_cast<const char *>(data), size);

    char from[64];
    const uint32_t a = ntohl(source.sin_addr.s_addr);
    std::snprintf(from, sizeof from, "%u.%u.%u.%u:%u: ", a >> 24, (a >> 16) & 255, (a >> 8) & 255,
                  a & 255, unsigned(ntohs(source.sin_port)));
    const std::string expected = std::string("\xD1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5 \xF1 "
                                             "\xE0\xE4\xF0\xE5\xF1\xE0 ") +
                                 from + std::string(payload);
    const AnsiString line = BuildLine(source, payload);
    check(line == expected);

    const size_t payloadStart = line.size() - size;
    const QString shown = DisplayLine(line, payloadStart);
    check(QStringView(shown).isValidUtf16());
    check(!shown.contains(QChar(u'\0')));
    const QString head = QStringLiteral("Сообщение с адреса ") + QString::fromLatin1(from);
    check(shown.startsWith(head));
    const QString shownPayload = shown.mid(head.size());
    QString decoded;
    if (decodeUtf8(data, size, decoded)) {
        decoded.replace(QChar(u'\0'), QChar(0x2400));
        check(shownPayload == decoded);
    } else {
        check(shownPayload.size() == qsizetype(size));
    }
    return 0;
}
