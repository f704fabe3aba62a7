/*
 * Searches a range of starting places for the first or last match of a needle, in UTF-16 text or
 * straight in a stored record's bytes. The constructor turns the needle into comparison keys, and
 * text or bytes are mapped to the same kind of key during the search. Records whose bytes do not
 * map one to one to shown characters are decoded and searched as text. Both ways begin with a
 * quick pass that tests likely places, and go over to a linear pass when its comparisons outgrow a
 * budget.
 */
#include "FindPattern.h"

#include "AnsiText.h"
#include "ByteShown.h"
#include "LogText.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <iterator>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// What a byte that no needle's character can be compares as.
constexpr char32_t NoKey = 0xffffffff;
// Comparisons in full the first pass may make beyond twice the places it looked at.
constexpr uint64_t Slack = 64;

// What each byte shows as in a fixed part and in an ASCII payload, taken from the log's own
// decoding; usable when each byte shows as one character whatever its neighbours.
struct ByteShapes {
    char16_t fixed[256];
    char16_t payload[128];
    bool usable = true;
    // What each byte compares as with case kept [0] and folded [1], in a fixed part and in a
    // payload (NoKey for a byte no payload matched in bytes holds); and which keys any byte has.
    char32_t fixedKey[2][256];
    // Has 256 entries although a payload matched in bytes is ASCII, so that any byte can index it:
    // NextPlace and the constructor look at bytes without knowing their part.
    char32_t payloadKey[2][256];
    std::bitset<0x10000> shows[2];
};

const ByteShapes &byteShapes() {
    static const ByteShapes shapes = [] {
        ByteShapes s;
        const TByteShown &shown = ByteShown();
        std::copy(std::begin(shown.fixed), std::end(shown.fixed), s.fixed);
        std::copy(std::begin(shown.payload), std::end(shown.payload), s.payload);
        s.usable = shown.usable;
        for (int folded = 0; folded < 2; ++folded) {
            const auto key = [folded](char16_t shown) {
                return folded ? QChar::toCaseFolded(char32_t(shown)) : char32_t(shown);
            };
            for (int b = 0; b < 256; ++b) {
                s.fixedKey[folded][b] = key(s.fixed[b]);
                s.payloadKey[folded][b] = b < 128 ? key(s.payload[b]) : NoKey;
                // The mask keeps the index inside the bitset. The constructor looks a key up here
                // only after checking that it is at most 0xffff.
                s.shows[folded][s.fixedKey[folded][b] & 0xffff] = true;
                if (b < 128)
                    s.shows[folded][s.payloadKey[folded][b] & 0xffff] = true;
            }
        }
        return s;
    }();
    return shapes;
}

// Whether a place in the bytes is the same place in the shown text. One payload byte from 0x80 up
// rules this out, as several UTF-8 bytes may show as one character; the fixed part may hold any
// byte. The check of payloadStart comes before substr, which throws when the start is past the
// end.
bool matchedInBytes(const TLogStore::Record &record, const ByteShapes &shapes) {
    return record.kind == TLogStore::Kind::Ansi && record.payloadStart <= record.bytes.size() &&
           shapes.usable && IsAscii(record.bytes.substr(record.payloadStart));
}

bool isWordCharacter(char32_t c) {
    return QChar::isLetterOrNumber(c) || c == U'_';
}

} // namespace

// What the characters of a text compare as, QString's way: with case kept, each UTF-16 unit as
// it is; folded, each unit's case fold, a low surrogate after a high one as the pair's fold, but
// as its own where a match starts at it (Head).
struct TFindPattern::TextKeys {
    const char16_t *text;
    bool folded;

    char32_t Key(size_t i) const {
        const char16_t c = text[i];
        if (!folded)
            return c;
        // Folding a low surrogate alone would lose the case of the pair. For U+10400 (D801 DC00)
        // the high unit keeps the key D801 and the low one gets 0x10428, the same as for U+10428
        // (D801 DC28), so the two match with case folded.
        if (QChar::isLowSurrogate(c) && i > 0 && QChar::isHighSurrogate(text[i - 1]))
            return QChar::toCaseFolded(QChar::surrogateToUcs4(text[i - 1], c));
        return QChar::toCaseFolded(char32_t(c));
    }
    // The key of a match's first unit takes no account of the unit before it, which lies outside
    // the match. The constructor makes m_keys[0] this way too, so the two sides agree.
    char32_t Head(size_t i) const {
        return folded ? QChar::toCaseFolded(char32_t(text[i])) : char32_t(text[i]);
    }
};

// What the bytes of a record matched in bytes compare as: the character each shows as in its part,
// or that character's case fold.
struct TFindPattern::ByteKeys {
    const unsigned char *bytes;
    size_t payloadStart;
    const char32_t *fixed;
    const char32_t *payload;

    char32_t Key(size_t i) const { return (i < payloadStart ? fixed : payload)[bytes[i]]; }
    char32_t Head(size_t i) const { return Key(i); }
};

TFindPattern::TFindPattern(const QString &needle, bool matchCase, bool wholeWord)
    : m_needle(needle)
    , m_matchCase(matchCase)
    , m_wholeWord(wholeWord) {
    const size_t m = size_t(needle.size());
    // The code below takes the front and back of the keys, so it needs at least one.
    if (m == 0)
        return;
    const TextKeys keys{QStringView(needle).utf16(), !matchCase};
    m_keys.resize(m);
    m_keys[0] = keys.Head(0);
    for (size_t k = 1; k < m; ++k)
        m_keys[k] = keys.Key(k);
    // Borders of the keys after the first, which a match's later keys are scanned for.
    const char32_t *p = m_keys.data() + 1;
    // For each prefix of the keys after the first, the length of the longest shorter prefix that
    // also ends it. For the needle "xabab" the keys are a b a b and the borders 0 0 1 2: after
    // "abab" fails to go on, "ab" is still matched. A needle of one character has no borders, and
    // the loop does not run.
    m_border.resize(m - 1);
    for (size_t i = 1; i + 1 < m; ++i) {
        uint32_t q = m_border[i - 1];
        while (q > 0 && p[i] != p[q])
            q = m_border[q - 1];
        m_border[i] = q + (p[i] == p[q]);
    }

    const ByteShapes &shapes = byteShapes();
    const int folded = matchCase ? 0 : 1;
    m_bytesCanMatch = shapes.usable;
    // One character that no byte shows as is enough to rule out a match in bytes, and InRecord
    // then answers -1 without reading the line. A needle that passes has at least one byte for its
    // first key and one for its last, which NextPlace relies on.
    for (size_t k = 0; k < m && m_bytesCanMatch; ++k)
        m_bytesCanMatch = !needle[qsizetype(k)].isSurrogate() && m_keys[k] <= 0xffff &&
                          shapes.shows[folded][m_keys[k]];
    if (m_bytesCanMatch) {
        for (int b = 0; b < 256; ++b) {
            const char32_t inFixed = shapes.fixedKey[folded][b];
            const char32_t inPayload = shapes.payloadKey[folded][b];
            // A byte is listed when it fits in either part, so a listed byte is only a candidate.
            // With case folded a key can have several: for "a" both 0x41 and 0x61.
            if (inFixed == m_keys.front() || inPayload == m_keys.front())
                m_firstBytes.push_back(static_cast<unsigned char>(b));
            if (inFixed == m_keys.back() || inPayload == m_keys.back())
                m_lastBytes.push_back(static_cast<unsigned char>(b));
        }
    }
}

// Tells whether the characters next to a match are both no word characters; the text's ends count
// as such. A surrogate pair beside the match is joined first, so that a letter outside the basic
// plane is judged as a letter. "cat" in "cat_1" is refused because of the underscore.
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

// Calls found for each match starting in [from, to), in ascending order and overlaps included,
// until found returns false. The caller must keep to + m - 1 within the text, as the last key is
// read at i + m - 1.
template <class Keys, class Found>
void TFindPattern::Scan(const Keys &keys, size_t from, size_t to, uint64_t &steps,
                        Found found) const {
    const size_t m = m_keys.size();
    const char32_t first = m_keys.front();
    const char32_t last = m_keys.back();
    uint64_t compared = 0;
    for (size_t i = from; i < to; ++i) {
        if (keys.Head(i) != first || (m > 1 && keys.Key(i + m - 1) != last))
            continue;
        size_t k = 1;
        while (k + 1 < m && keys.Key(i + k) == m_keys[k])
            ++k;
        compared += k;
        if (k + 1 >= m && !found(i)) {
            steps += i + 1 - from + compared;
            return;
        }
        // Bounds the work on repetitive text. With a needle of 100 a's in a run of a's, the first
        // place costs 99 comparisons, more than 2 * 1 + 64 = 66, so the rest goes to ScanOnce.
        // That starts at i + 1, as place i has been dealt with, and adds its own steps.
        if (compared > 2 * (i + 1 - from) + Slack) {
            steps += i + 1 - from + compared;
            ScanOnce(keys, i + 1, to, steps, found);
            return;
        }
    }
    steps += to - from + compared;
}

template <class Keys, class Found>
void TFindPattern::ScanOnce(const Keys &keys, size_t from, size_t to, uint64_t &steps,
                            Found found) const {
    // The keys after the first are scanned for; a place they are found at is a match where the
    // first matches too. Only a needle of three or more characters comes here.
    const size_t m = m_keys.size();
    const char32_t *p = m_keys.data() + 1;
    const size_t tail = m - 1;
    if (from >= to)
        return;
    size_t q = 0;
    // t is where a match's later keys may end, so it runs tail units past the last starting place.
    // It never moves back: on a mismatch only q falls, and as q grows by at most one for each t,
    // the falls together cannot outnumber the units read.
    for (size_t t = from + 1; t < to + tail; ++t) {
        const char32_t c = keys.Key(t);
        ++steps;
        while (q > 0 && c != p[q]) {
            q = m_border[q - 1];
            ++steps;
        }
        if (c == p[q])
            ++q;
        if (q == tail) {
            // With m = 4, later keys ending at t = 10 occupy 8 to 10, and the match starts at 7.
            // The first key is tested apart because a low surrogate can compare differently as
            // Head than as Key, which the borders could not allow for.
            const size_t at = t + 1 - m;
            ++steps;
            if (keys.Head(at) == m_keys.front() && !found(at))
                return;
            // Going on from the border finds overlapping matches, and keeps q below tail so that
            // p[q] stays in range.
            q = m_border[q - 1];
        }
    }
}

// The next place from which a match may start, or to when there is none. It may return a place
// where nothing matches, so the caller compares all the keys.
size_t TFindPattern::NextPlace(const ByteKeys &keys, size_t from, size_t to) const {
    const unsigned char *p = keys.bytes;
    size_t i = from;
#ifdef __SSE2__
    // Sixteen places at once. A place before to ends its match within the line, so the block of
    // the last bytes is whole too.
    const size_t nf = m_firstBytes.size(), nl = m_lastBytes.size();
    if (nf <= 4 && nl <= 4 && i + 16 <= to) {
        const size_t m = m_keys.size();
        __m128i first[4], last[4];
        for (size_t j = 0; j < nf; ++j)
            first[j] = _mm_set1_epi8(char(m_firstBytes[j]));
        for (size_t j = 0; j < nl; ++j)
            last[j] = _mm_set1_epi8(char(m_lastBytes[j]));
        for (; i + 16 <= to; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            // Lane j of a and b holds the first and last byte of a match starting at i + j. With
            // 40 bytes and m = 5, to is at most 36 and i at most 20, so this block ends at byte
            // 39, the last one.
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + m - 1));
            __m128i ea = _mm_cmpeq_epi8(a, first[0]);
            for (size_t j = 1; j < nf; ++j)
                ea = _mm_or_si128(ea, _mm_cmpeq_epi8(a, first[j]));
            __m128i eb = _mm_cmpeq_epi8(b, last[0]);
            for (size_t j = 1; j < nl; ++j)
                eb = _mm_or_si128(eb, _mm_cmpeq_epi8(b, last[j]));
            const unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(ea, eb)));
            // The lowest set bit is the earliest place: a mask of 0x0a gives i + 1. The test for
            // zero is needed, as __builtin_ctz is undefined for it.
            if (mask != 0)
                return i + size_t(__builtin_ctz(mask));
        }
    }
#endif
    // Takes the last places, fewer than sixteen, and all of them when a key has more than four
    // bytes. Only the first key is tested here.
    const char32_t head = m_keys.front();
    while (i < to && keys.Key(i) != head)
        ++i;
    return i;
}

template <class Found>
void TFindPattern::ScanBytes(const ByteKeys &keys, size_t from, size_t to, uint64_t &steps,
                             Found found) const {
    const size_t m = m_keys.size();
    uint64_t compared = 0;
    for (size_t at = NextPlace(keys, from, to); at < to; at = NextPlace(keys, at + 1, to)) {
        // Starts at the first key, unlike Scan: NextPlace may have accepted a byte that fits the
        // needle only in the other part of the line.
        size_t k = 0;
        while (k < m && keys.Key(at + k) == m_keys[k])
            ++k;
        compared += k + 1;
        if (k == m && !found(at)) {
            steps += at + 1 - from + compared;
            return;
        }
        // Places that NextPlace skipped count towards the budget too, so a costly candidate after
        // a long skip does not end the quick pass.
        if (compared > 2 * (at + 1 - from) + Slack) {
            steps += at + 1 - from + compared;
            ScanOnce(keys, at + 1, to, steps, found);
            return;
        }
    }
    steps += to - from + compared;
}

qsizetype TFindPattern::InText(QStringView text, qsizetype from, qsizetype to, bool last,
                               uint64_t *counted) const {
    const qsizetype lo = std::max<qsizetype>(from, 0);
    // One past the last place where the needle still fits: 10 units and a needle of 3 give 8, so
    // places 0 to 7. The sizes are signed, so a needle longer than the text gives zero or less,
    // and the range is empty.
    const qsizetype hi = std::min(to, text.size() - m_needle.size() + 1);
    if (m_needle.isEmpty() || lo >= hi)
        return -1;
    qsizetype match = -1;
    uint64_t steps = 0;
    Scan(TextKeys{text.utf16(), !m_matchCase}, size_t(lo), size_t(hi), steps, [&](size_t at) {
        if (m_wholeWord && !IsWordAt(text, qsizetype(at)))
            return true;
        match = qsizetype(at);
        // For the last match the scan goes on and each later match replaces the one before; for
        // the first it stops here.
        return last;
    });
    if (counted)
        *counted += steps;
    return match;
}

qsizetype TFindPattern::First(QStringView text, qsizetype from, qsizetype to,
                              uint64_t *steps) const {
    return InText(text, from, to, false, steps);
}

qsizetype TFindPattern::Last(QStringView text, qsizetype from, qsizetype to,
                             uint64_t *steps) const {
    return InText(text, from, to, true, steps);
}

// Lets a caller know whether InRecord will decode the record or read its bytes as they are; the
// needle plays no part in it.
bool TFindPattern::MatchedInBytes(const TLogStore::Record &record) {
    return matchedInBytes(record, byteShapes());
}

// Places are in units of the shown text, and length is the size the caller expects that text to
// have. A record that shows with another length gives -1, since from and to would not refer to it.
qsizetype TFindPattern::InRecord(const TLogStore::Record &record, qsizetype length, qsizetype from,
                                 qsizetype to, bool last, uint64_t *counted) const {
    const ByteShapes &shapes = byteShapes();
    if (!matchedInBytes(record, shapes)) {
        const QString text = TLogText::Decode(record);
        return text.size() == length ? InText(text, from, to, last, counted) : -1;
    }
    const qsizetype n = qsizetype(record.bytes.size());
    const qsizetype m = m_needle.size();
    const qsizetype lo = std::max<qsizetype>(from, 0);
    const qsizetype hi = std::min(to, n - m + 1);
    if (n != length || !m_bytesCanMatch || lo >= hi)
        return -1;
    const auto *p = reinterpret_cast<const unsigned char *>(record.bytes.data());
    const size_t start = record.payloadStart;
    const int folded = m_matchCase ? 0 : 1;
    const ByteKeys keys{p, start, shapes.fixedKey[folded], shapes.payloadKey[folded]};
    const auto wordAt = [&](size_t i) {
        // Judges the character as shown, not its folded key. Payload bytes are ASCII here, so the
        // mask changes no value and only keeps the index within 128 entries.
        return isWordCharacter(i < start ? shapes.fixed[p[i]] : shapes.payload[p[i] & 0x7f]);
    };
    qsizetype match = -1;
    uint64_t steps = 0;
    ScanBytes(keys, size_t(lo), size_t(hi), steps, [&](size_t at) {
        if (m_wholeWord &&
            ((at > 0 && wordAt(at - 1)) || (at + size_t(m) < size_t(n) && wordAt(at + size_t(m)))))
            return true;
        match = qsizetype(at);
        return last;
    });
    if (counted)
        *counted += steps;
    return match;
}

qsizetype TFindPattern::First(const TLogStore::Record &record, qsizetype length, qsizetype from,
                              qsizetype to, uint64_t *steps) const {
    return InRecord(record, length, from, to, false, steps);
}

qsizetype TFindPattern::Last(const TLogStore::Record &record, qsizetype length, qsizetype from,
                             qsizetype to, uint64_t *steps) const {
    return InRecord(record, length, from, to, true, steps);
}
