// The receive path's lines over whole datagrams as the socket layer gives them: each datagram's
// payload bytes, sender address and port become one line appended to a batch, as a receive loop
// builds it, and the batch is decoded for display and added to a log. The oracle: the bytes of
// every line, exactly one log line a datagram, no line break and no zero inside a line, and the
// payload's bytes recoverable from the line shown.
//
// The input: a byte of flags (1: the log holds typed text before the lines), then datagrams, each
// four bytes of address and two of port (network order), two of payload length (least
// significant first), and the payload, cut short where the input ends.

#include "FuzzSupport.h"
#include "LogText.h"
#include "Sockets.h"
#include "Unit2.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using fuzz::check;

namespace {

struct Datagram {
    sockaddr_in Source;
    std::string_view Payload;
};

std::vector<Datagram> parse(const uint8_t *data, size_t size) {
    std::vector<Datagram> datagrams;
    size_t at = 0;
    while (size - at >= 8) {
        Datagram d{};
        d.Source.sin_family = AF_INET;
        std::memcpy(&d.Source.sin_addr.s_addr, data + at, 4);
        std::memcpy(&d.Source.sin_port, data + at + 4, 2);
        const size_t length = std::min<size_t>(data[at + 6] | data[at + 7] << 8, size - at - 8);
        d.Payload = std::string_view(reinterpret_cast<const char *>(data + at + 8), length);
        datagrams.push_back(d);
        at += 8 + length;
    }
    return datagrams;
}

// The payload's bytes from the text a Windows-1251 payload is shown as: one character a byte.
QByteArray fromShown1251(const QString &shown) {
    const QString plain = fuzz::unmarked(shown);
    AnsiString bytes = DisplayToAnsi(plain);
    check(bytes.size() == size_t(plain.size()));
    // The one byte Windows-1251 leaves unassigned is shown as the control character of its value.
    for (qsizetype i = 0; i < plain.size(); ++i) {
        if (plain.at(i) == QChar(0x98))
            bytes[size_t(i)] = '\x98';
    }
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

void checkShown(const QString &shown, const char *from, std::string_view payload) {
    const QString head = QStringLiteral("Сообщение с адреса ") + QString::fromLatin1(from);
    check(shown.startsWith(head));
    check(QStringView(shown).isValidUtf16());
    const QString shownPayload = shown.mid(head.size());
    for (const QChar c : shownPayload)
        check(!fuzz::isLineBreak(c.unicode()) && c != QChar(u'\0'));

    const QByteArray bytes(payload.data(), qsizetype(payload.size()));
    QString decoded;
    if (fuzz::decodeUtf8(payload, decoded)) {
        check(shownPayload == fuzz::marked(decoded));
        // A payload that holds a mark's own character shows as one that holds what it stands
        // for; any other comes back byte for byte.
        const QByteArray back = fuzz::unmarked(shownPayload).toUtf8();
        const QString plain = fuzz::unmarked(decoded);
        check(back == (plain == decoded ? bytes : plain.toUtf8()));
    } else {
        check(shownPayload.size() == qsizetype(payload.size()));
        check(fromShown1251(shownPayload) == bytes);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const bool typed = data[0] & 1;
    const std::vector<Datagram> datagrams = parse(data + 1, size - 1);

    // The batch, as a receive loop fills it.
    AnsiString batch;
    struct Entry {
        size_t Begin, PayloadStart, End;
    };
    std::vector<Entry> entries;
    for (const Datagram &d : datagrams) {
        const size_t begin = batch.size();
        const size_t payloadStart = AppendLine(batch, net::inet_ntoa(d.Source.sin_addr),
                                               net::ntohs(d.Source.sin_port), d.Payload);
        entries.push_back({begin, payloadStart, batch.size()});
    }

    std::vector<TAnsiLine> lines;
    std::vector<QString> shown;
    for (size_t i = 0; i < datagrams.size(); ++i) {
        const Datagram &d = datagrams[i];
        const Entry &e = entries[i];
        const std::string_view line = std::string_view(batch).substr(e.Begin, e.End - e.Begin);
        char from[64];
        const uint32_t a = ntohl(d.Source.sin_addr.s_addr);
        std::snprintf(from, sizeof from, "%u.%u.%u.%u:%u: ", a >> 24, (a >> 16) & 255,
                      (a >> 8) & 255, a & 255, unsigned(ntohs(d.Source.sin_port)));
        const std::string expected = std::string("\xD1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5 \xF1 "
                                                 "\xE0\xE4\xF0\xE5\xF1\xE0 ") +
                                     from + std::string(d.Payload);
        check(line == expected);
        check(BuildLine(d.Source, d.Payload) == expected);
        check(e.End - e.PayloadStart == d.Payload.size());

        const size_t payloadStart = e.PayloadStart - e.Begin;
        shown.push_back(DisplayLine(line, payloadStart));
        check(AnsiLineToDisplay(line, payloadStart) == shown.back());
        checkShown(shown.back(), from, d.Payload);
        lines.push_back({line, payloadStart});
    }

    // One log line a datagram, after what was typed or followed by the empty line after the last
    // break.
    TLogText log;
    if (typed)
        log.Insert(0, u"typed\nby hand");
    const int first = log.LineCount();
    log.AddLines(lines);
    check(log.LineCount() == first + int(lines.size()));
    for (size_t i = 0; i < shown.size(); ++i)
        check(log.Line(first - (typed ? 0 : 1) + int(i)) == shown[i]);
    if (typed)
        check(log.Line(0) == QStringLiteral("typed") && log.Line(1) == QStringLiteral("by hand"));
    else if (!lines.empty())
        check(log.Line(log.LineCount() - 1).isEmpty());
    return 0;
}
