/*
 * Walks the log once and sorts its lines into loss notices, whose numbers are summed, and numbered
 * payloads, which are tallied by sender. Empty lines and lines without a payload number count
 * nowhere.
 */
#include "LogCount.h"

#include "LogText.h"
#include "Senders.h"

#include <vector>

LogCount CountLog(const TLogText &text, uint64_t stride, uint64_t range) {
    LogCount count;
    const QString lost = QStringLiteral("Потеряно сообщений: ");
    std::vector<bool> seen(range);
    std::map<uint64_t, int64_t> last;
    for (int i = 0; i < text.LineCount(); ++i) {
        const QString line = text.Line(i);
        if (line.isEmpty())
            continue;
        if (line.startsWith(lost)) {
            count.lossReported += QStringView(line).mid(lost.size()).toULongLong();
            continue;
        }
        const qsizetype at = line.indexOf(QStringLiteral(": "));
        const int64_t n = at < 0 ? -1 : PayloadNumber(line.mid(at + 2).toStdString());
        if (n < 0)
            continue;
        ++count.shown;
        const uint64_t sender = uint64_t(n) / stride;
        ++count.perSender[sender];
        const uint64_t index = uint64_t(n) < range ? uint64_t(n) : uint64_t(n) % stride;
        if (index < range && seen[index]) {
            ++count.duplicates;
        } else {
            if (index < range)
                seen[index] = true;
            ++count.unique;
        }
        auto it = last.find(sender);
        // An equal number counts here too, so a repeat right after its original is both duplicate
        // and reordered. As the last number is replaced even by a lower one, 5, 9, 6, 7 counts
        // one.
        if (it != last.end() && n <= it->second)
            ++count.reordered;
        last[sender] = n;
    }
    return count;
}
