// The log line of any datagram: its exact 8-bit bytes, and a display text that is valid UTF-16,
// holds no zero character, and shows the payload as UTF-8 exactly when it is valid UTF-8 (its
// zeros and line breaks as marks) and otherwise one character a byte.
//
// The first six bytes, when there are six, give the sender's address and port.

#include "FuzzSupport.h"
#include "Unit2.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using fuzz::check;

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
    if (fuzz::decodeUtf8(payload, decoded)) {
        check(shownPayload == fuzz::marked(decoded));
    } else {
        check(shownPayload.size() == qsizetype(size));
    }
    return 0;
}
