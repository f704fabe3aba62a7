/*
 * Finds a needle in log records as they would be displayed, decoding a record only when it must.
 * The constructor works out which byte values can show as each needle character. Records in which
 * each byte shows as one character are then scanned as raw bytes by ScanBytes, with BytesMatchAt
 * confirming each candidate; the others are decoded and searched as text. Both ways give positions
 * in displayed characters, so callers need not know which was taken.
 */
#include "FindPattern.h"

#include "LogText.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// What each byte shows as in a fixed part and in an ASCII payload, taken from the log's own
// decoding; usable when each byte shows as one character whatever its neighbours.
struct ByteShapes {
    char16_t fixed[256];
    char16_t payload[128];
    bool usable = true;
};

// Built once, on first use, by decoding each byte value alone and then all of them in a row. If
// the results differ, usable turns false and records are decoded instead.
const ByteShapes &byteShapes() {
    static const ByteShapes shapes = [] {
        ByteShapes s;
        std::string all;
        QString fixed, payload;
        for (int b = 0; b < 256; ++b) {
            const char c = char(b);
            all += c;
            // A payload start of 1 puts the single byte in the fixed part; the 0 used further down
            // makes it payload.
            const QString inFixed =
                TLogText::Decode({TLogStore::Kind::Ansi, 1, std::string_view(&c, 1)});
            s.usable = s.usable && inFixed.size() == 1;
            s.fixed[b] = inFixed.isEmpty() ? u'\0' : inFixed[0].unicode();
            fixed += inFixed;
            if (b < 128) {
                const QString inPayload =
                    TLogText::Decode({TLogStore::Kind::Ansi, 0, std::string_view(&c, 1)});
                s.usable = s.usable && inPayload.size() == 1;
                s.payload[b] = inPayload.isEmpty() ? u'\0' : inPayload[0].unicode();
                payload += inPayload;
            }
        }
        // Shown byte for byte in a run as well: no pair of bytes shows as one mark.
        s.usable = s.usable && TLogText::Decode({TLogStore::Kind::Ansi, 256, all}) == fixed &&
                   TLogText::Decode(
                       {TLogStore::Kind::Ansi, 0, std::string_view(all).substr(0, 128)}) == payload;
        return s;
    }();
    return shapes;
}

bool isWordCharacter(char32_t c) {
    return QChar::isLetterOrNumber(c) || c == U'_';
}

// Gathers the bits of all bytes, eight at a time, and tests the top bit of each only once at the
// end. An empty text counts as ASCII.
bool isAscii(std::string_view bytes) {
    const char *p = bytes.data();
    size_t n = bytes.size();
    uint64_t high = 0;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        high |= word;
    }
    for (; n > 0; ++p, --n)
        high |= uint64_t(static_cast<unsigned char>(*p));
    return (high & 0x8080808080808080ull) == 0;
}

} // namespace

// Fills, for each needle character, the set of bytes that show as it, separately for the fixed
// part and the payload. Without matching case, "a" gets both 0x41 and 0x61.
TFindPattern::TFindPattern(const QString &needle, bool matchCase, bool wholeWord)
    : m_needle(needle)
    , m_matchCase(matchCase)
    , m_wholeWord(wholeWord) {
    const ByteShapes &shapes = byteShapes();
    m_bytesCanMatch = shapes.usable && !needle.isEmpty();
    m_fixed.resize(size_t(needle.size()));
    m_payload.resize(size_t(needle.size()));
    for (qsizetype k = 0; k < needle.size(); ++k) {
        const QChar c = needle[k];
        // No single byte shows as half a surrogate pair, so such a needle can match only in
        // decoded text.
        if (c.isSurrogate()) {
            m_bytesCanMatch = false;
            continue;
        }
        const char16_t folded = c.toCaseFolded().unicode();
        const auto same = [&](char16_t shown) {
            return matchCase ? shown == c.unicode() : QChar(shown).toCaseFolded() == folded;
        };
        for (int b = 0; b < 256; ++b) {
            m_fixed[size_t(k)][size_t(b)] = same(shapes.fixed[b]);
            if (b < 128)
                m_payload[size_t(k)][size_t(b)] = same(shapes.payload[b]);
        }
        // One character that no byte can show rules out the byte scan's matches altogether.
        if ((m_fixed[size_t(k)] | m_payload[size_t(k)]).none())
            m_bytesCanMatch = false;
    }
    if (m_bytesCanMatch) {
        // The fixed part and the payload are joined here, so these lists only pick candidates;
        // BytesMatchAt then applies the right set for each position.
        const std::bitset<256> first = m_fixed.front() | m_payload.front();
        const std::bitset<256> last = m_fixed.back() | m_payload.back();
        for (int b = 0; b < 256; ++b) {
            if (first[size_t(b)])
                m_firstBytes.push_back(static_cast<unsigned char>(b));
            if (last[size_t(b)])
                m_lastBytes.push_back(static_cast<unsigned char>(b));
        }
    }
}

// Looks only at the characters on either side of the match: "cat" is a whole word in "a cat." but
// not in "cat_1". A surrogate pair is joined first, because half of one never counts as a letter.
bool TFindPattern::IsWordAt(QStringView text, qsizetype at) const {
    if (at > 0) {
        char32_t before = text[at - 1].unicode();
        if (QChar::isLowSurrogate(before) && at > 1 && text[at - 2].isHighSurrogate())
            before = QChar::surrogateToUcs4(text[at - 2], text[at - 1]);
        if (isWordCharacter(before))
            return false;
    }
    const qsizetype end = at + m_needle.size();
    if (end < text.size()) {
        char32_t after = text[end].unicode();
        if (QChar::isHighSurrogate(after) && end + 1 < text.size() &&
            text[end + 1].isLowSurrogate())
            after = QChar::surrogateToUcs4(text[end], text[end + 1]);
        if (isWordCharacter(after))
            return false;
    }
    return true;
}

qsizetype TFindPattern::First(QStringView text, qsizetype from, qsizetype to) const {
    if (m_needle.isEmpty())
        return -1;
    const Qt::CaseSensitivity cs = m_matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // The range limits where a match starts, not where it ends. With 10 characters and a needle of
    // 3, starts 0 to 7 remain; a needle longer than the text leaves none.
    to = std::min(to, text.size() - m_needle.size() + 1);
    // After a match that is no whole word the search moves on by one character, so overlapping
    // matches are tried too.
    for (qsizetype i = std::max<qsizetype>(from, 0); i < to; ++i) {
        i = text.indexOf(m_needle, i, cs);
        if (i < 0 || i >= to)
            return -1;
        if (!m_wholeWord || IsWordAt(text, i))
            return i;
    }
    return -1;
}

qsizetype TFindPattern::Last(QStringView text, qsizetype from, qsizetype to) const {
    if (m_needle.isEmpty())
        return -1;
    const Qt::CaseSensitivity cs = m_matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    from = std::max<qsizetype>(from, 0);
    // A needle longer than the text makes i negative and skips the loop; lastIndexOf would count a
    // negative position from the end.
    for (qsizetype i = std::min(to - 1, text.size() - m_needle.size()); i >= from; --i) {
        i = text.lastIndexOf(m_needle, i, cs);
        if (i < from)
            return -1;
        if (!m_wholeWord || IsWordAt(text, i))
            return i;
    }
    return -1;
}

// A payload character of several UTF-8 bytes would shift display positions against byte positions,
// hence the ASCII test. The payload start is checked first because substr throws when it lies past
// the end.
bool TFindPattern::MatchedInBytes(const TLogStore::Record &record) {
    return record.kind == TLogStore::Kind::Ansi && byteShapes().usable &&
           record.payloadStart <= record.bytes.size() &&
           isAscii(record.bytes.substr(record.payloadStart));
}

// The caller must ensure that the whole needle fits from this position on. A match may begin in
// the fixed part and end in the payload, so the set is chosen anew for each byte.
bool TFindPattern::BytesMatchAt(const TLogStore::Record &record, size_t at) const {
    const auto *p = reinterpret_cast<const unsigned char *>(record.bytes.data());
    const size_t start = record.payloadStart;
    const size_t m = size_t(m_needle.size());
    for (size_t k = 0; k < m; ++k) {
        const size_t i = at + k;
        if (!(i < start ? m_fixed[k] : m_payload[k])[p[i]])
            return false;
    }
    if (!m_wholeWord)
        return true;
    const ByteShapes &shapes = byteShapes();
    const auto shownAt = [&](size_t i) {
        // The mask keeps the index within the payload table's 128 entries.
        return char32_t(i < start ? shapes.fixed[p[i]] : shapes.payload[p[i] & 0x7f]);
    };
    if (at > 0 && isWordCharacter(shownAt(at - 1)))
        return false;
    return at + m >= record.bytes.size() || !isWordCharacter(shownAt(at + m));
}

// Offers each match to found in rising order until it returns false.
template <class Found>
void TFindPattern::ScanBytes(const TLogStore::Record &record, qsizetype from, qsizetype to,
                             Found found) const {
    const size_t n = record.bytes.size();
    const size_t m = size_t(m_needle.size());
    // This also turns away an empty needle, so the sets and byte lists used below have a first
    // element, and it keeps n - m + 1 from going below one.
    if (!m_bytesCanMatch || m > n)
        return;
    const size_t hi = size_t(std::min<qsizetype>(to, qsizetype(n - m + 1)));
    size_t i = size_t(std::max<qsizetype>(from, 0));
    const auto *p = reinterpret_cast<const unsigned char *>(record.bytes.data());
#ifdef __SSE2__
    // Sixteen places at once: those whose first and last bytes can start and end a match.
    if (m_firstBytes.size() <= 4 && m_lastBytes.size() <= 4) {
        __m128i first[4], last[4];
        const size_t nf = m_firstBytes.size(), nl = m_lastBytes.size();
        for (size_t j = 0; j < nf; ++j)
            first[j] = _mm_set1_epi8(char(m_firstBytes[j]));
        for (size_t j = 0; j < nl; ++j)
            last[j] = _mm_set1_epi8(char(m_lastBytes[j]));
        // The second load starts at the needle's last byte and must stay inside the record: with n
        // = 100 and m = 5, the last block starts at 80 at most and reads up to byte 99.
        for (; i + 16 <= hi && i + m - 1 + 16 <= n; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + m - 1));
            __m128i ea = _mm_cmpeq_epi8(a, first[0]);
            for (size_t j = 1; j < nf; ++j)
                ea = _mm_or_si128(ea, _mm_cmpeq_epi8(a, first[j]));
            __m128i eb = _mm_cmpeq_epi8(b, last[0]);
            for (size_t j = 1; j < nl; ++j)
                eb = _mm_or_si128(eb, _mm_cmpeq_epi8(b, last[j]));
            unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(ea, eb)));
            // Takes the candidates from the lowest bit up and clears each as it goes: a mask of
            // binary 1010 gives i + 1, then i + 3.
            while (mask != 0) {
                const size_t at = i + size_t(__builtin_ctz(mask));
                mask &= mask - 1;
                if (BytesMatchAt(record, at) && !found(qsizetype(at)))
                    return;
            }
        }
    }
#endif
    // The byte-by-byte loop takes the places left after the last full block, or the whole range
    // where the block scan was not used.
    const std::bitset<256> &firstFixed = m_fixed.front();
    const std::bitset<256> &firstPayload = m_payload.front();
    const size_t start = record.payloadStart;
    for (; i < hi; ++i) {
        if ((i < start ? firstFixed : firstPayload)[p[i]] && BytesMatchAt(record, i) &&
            !found(qsizetype(i)))
            return;
    }
}

qsizetype TFindPattern::First(const TLogStore::Record &record, qsizetype length, qsizetype from,
                              qsizetype to) const {
    if (!MatchedInBytes(record)) {
        const QString text = TLogText::Decode(record);
        // A decoded length other than the one the caller expects means its positions would not fit
        // this text, so nothing is reported.
        return text.size() == length ? First(text, from, to) : -1;
    }
    if (qsizetype(record.bytes.size()) != length)
        return -1;
    qsizetype match = -1;
    // Returning false ends the scan at the first match.
    ScanBytes(record, from, to, [&](qsizetype at) {
        match = at;
        return false;
    });
    return match;
}

qsizetype TFindPattern::Last(const TLogStore::Record &record, qsizetype length, qsizetype from,
                             qsizetype to) const {
    if (!MatchedInBytes(record)) {
        const QString text = TLogText::Decode(record);
        return text.size() == length ? Last(text, from, to) : -1;
    }
    if (qsizetype(record.bytes.size()) != length)
        return -1;
    qsizetype match = -1;
    // The scan only runs forwards, so it goes through the whole range and the last match
    // overwrites those before it.
    ScanBytes(record, from, to, [&](qsizetype at) {
        match = at;
        return true;
    });
    return match;
}
