/*
 * Turns a range of log lines into clipboard text, each entry a heading followed by a dump of its
 * bytes. The line's origin decides both: a datagram gives its sender, arrival time and payload, a
 * typed line its UTF-8 text, and other lines are skipped.
 */
#include "HexCopy.h"

#include "AnsiText.h"
#include "ArrivalTime.h"
#include "HexDump.h"
#include "LogText.h"

#include <algorithm>

namespace {

// "Сообщение с адреса " and ": " around the sender, in Windows-1251, as the receive thread
// writes them.
constexpr std::string_view SenderBefore =
    "\xD1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5 \xF1 \xE0\xE4\xF0\xE5\xF1\xE0 ";
constexpr std::string_view SenderAfter = ": ";

bool isDatagram(const TLogText::Origin &origin) {
    const std::string_view fixed = origin.fixed;
    // The length test comes first so that prefix and suffix cannot overlap and the substr calls
    // here and in HexOfLines stay in range; at exactly 19 + 2 characters the sender is empty.
    return origin.ansi && fixed.size() >= SenderBefore.size() + SenderAfter.size() &&
           fixed.substr(0, SenderBefore.size()) == SenderBefore &&
           fixed.substr(fixed.size() - SenderAfter.size()) == SenderAfter;
}

} // namespace

QString HexOfLines(const TLogText &text, int first, int last) {
    QString copied;
    // Out-of-range bounds are clipped: -2 to 5 in a log of three lines visits 0 to 2.
    for (int line = std::max(first, 0); line <= last && line < text.LineCount(); ++line) {
        if (text.LineLength(line) == 0)
            continue;
        const TLogText::Origin origin = text.LineOrigin(line);
        QString heading;
        std::string bytes;
        if (isDatagram(origin)) {
            const std::string_view fixed = origin.fixed;
            heading = QString::fromLatin1(fixed.substr(
                SenderBefore.size(), fixed.size() - SenderBefore.size() - SenderAfter.size()));
            if (origin.arrival != NoArrival)
                heading += u' ' + ArrivalIsoText(origin.arrival);
            bytes = origin.payload;
        } else if (origin.arrival == NoArrival) {
            heading = QStringLiteral("typed");
            const QByteArray utf8 = origin.text.toUtf8();
            bytes.assign(utf8.constData(), size_t(utf8.size()));
        } else {
            // An arrival time without a sender marks the program's own line, such as the one
            // SendText adds.
            continue;
        }
        // Separating before an entry rather than after it keeps skipped lines from leaving gaps.
        if (!copied.isEmpty())
            copied += u'\n';
        copied += heading;
        copied += u'\n';
        copied += HexDump(bytes);
    }
    return copied;
}
