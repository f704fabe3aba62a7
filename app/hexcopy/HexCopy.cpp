/*
 * Takes the bytes of log lines into THexLine records and lays those out as text. HexLineOf decides
 * from a line's origin whether it has bytes to copy, and HexLinesOf does so for a range. Both
 * forms of HexText write their entries through appendEntry, whose layout HexCharacters counts
 * beforehand, so a change to one needs the same change in the other.
 */
#include "HexCopy.h"

#include "AnsiText.h"
#include "ArrivalTime.h"
#include "HexDump.h"
#include "LogText.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

// What a typed line's entry starts with in place of a sender and a time. Called on Qt's thread
// pool too, where translating is safe: the translators are read under Qt's lock.
QString TypedMark() {
    return QCoreApplication::translate("HexCopy", "typed");
}

// "Сообщение с адреса " and ": " around the sender, in Windows-1251, as the receive thread
// writes them.
constexpr std::string_view SenderBefore =
    "\xD1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5 \xF1 \xE0\xE4\xF0\xE5\xF1\xE0 ";
constexpr std::string_view SenderAfter = ": ";

// The size is compared first, so that the two marks cannot overlap and the length HexLineOf leaves
// for the sender cannot wrap below zero.
bool isDatagram(const TLogText::Origin &origin) {
    const std::string_view fixed = origin.fixed;
    return origin.ansi && fixed.size() >= SenderBefore.size() + SenderAfter.size() &&
           fixed.substr(0, SenderBefore.size()) == SenderBefore &&
           fixed.substr(fixed.size() - SenderAfter.size()) == SenderAfter;
}

} // namespace

std::optional<THexLine> HexLineOf(const TLogText &text, int line) {
    if (line < 0 || line >= text.LineCount() || text.LineLength(line) == 0)
        return std::nullopt;
    TLogText::Origin origin = text.LineOrigin(line);
    THexLine hex;
    if (isDatagram(origin)) {
        const std::string_view fixed = origin.fixed;
        hex.sender = QString::fromLatin1(fixed.substr(
            SenderBefore.size(), fixed.size() - SenderBefore.size() - SenderAfter.size()));
        hex.arrival = origin.arrival;
        hex.bytes = std::move(origin.payload);
    } else if (origin.arrival == NoArrival) {
        // Without the datagram's marks, a missing arrival time is what tells a typed line; one
        // that has a time gives nothing.
        hex.typed = true;
        const QByteArray utf8 = origin.text.toUtf8();
        hex.bytes.assign(utf8.constData(), size_t(utf8.size()));
    } else {
        return std::nullopt;
    }
    return hex;
}

// Must match appendEntry: a typed line of 3 bytes, its mark untranslated, gives 5 + 1 + 75 = 81.
qsizetype HexCharacters(const THexLine &line) {
    // Counted at every line on the UI thread, without making the texts counted.
    qsizetype header = 0;
    if (line.typed) {
        header = TypedMark().size();
    } else {
        header = line.sender.size();
        if (line.arrival != NoArrival)
            header += 1 + ArrivalIsoTextLength(line.arrival);
    }
    return header + 1 + HexDumpLength(line.bytes.size());
}

std::vector<THexLine> HexLinesOf(const TLogText &text, int first, int last) {
    std::vector<THexLine> lines;
    for (int line = std::max(first, 0); line <= last && line < text.LineCount(); ++line) {
        if (std::optional<THexLine> hex = HexLineOf(text, line))
            lines.push_back(std::move(*hex));
    }
    return lines;
}

namespace {

void appendEntry(QString &copied, const THexLine &line) {
    // A dump ends with its own line break, so one more makes the empty line.
    if (!copied.isEmpty())
        copied += u'\n';
    if (line.typed) {
        copied += TypedMark();
    } else {
        copied += line.sender;
        if (line.arrival != NoArrival)
            copied += u' ' + ArrivalIsoText(line.arrival);
    }
    copied += u'\n';
    copied += HexDump(line.bytes);
}

} // namespace

QString HexText(const std::vector<THexLine> &lines) {
    QString copied;
    for (const THexLine &line : lines)
        appendEntry(copied, line);
    return copied;
}

std::optional<QString> HexText(const std::vector<THexLine> &lines, qsizetype characters,
                               const std::atomic<bool> &cancel, std::atomic<int64_t> &done) {
    QString copied;
    copied.reserve(characters);
    for (const THexLine &line : lines) {
        // Looked at before each entry, so one already begun is finished; relaxed order is enough,
        // as the flag guards no other data.
        if (cancel.load(std::memory_order_relaxed))
            return std::nullopt;
        appendEntry(copied, line);
        done.fetch_add(1, std::memory_order_relaxed);
    }
    return copied;
}
