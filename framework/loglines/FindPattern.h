#pragma once

// What Find looks for, and how a line or a stored record matches it.

#include "LogStore.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

// What Find looks for in a log and how a line matches it: a needle, matched with or without regard
// to case (case folded as QString folds it, for every character it folds), as a whole word or
// anywhere. A match lies within one line. Immutable once made, so any thread may use it.
//
// A stored 8-bit line that shows one character a byte (a fixed part and a payload of ASCII) is
// matched in its bytes, through tables of what each byte shows as: a log of millions of such
// lines is searched without decoding them. Any other line is matched in the text it shows as.
//
// Matching a line costs at most a small multiple of the line's length, whatever the needle: the
// places whose first and last characters match are compared in full only while that work stays
// within twice the places looked at; past that, the rest of the line is scanned once (Knuth,
// Morris and Pratt, over a table made with the pattern).
class TFindPattern {
public:
    TFindPattern() = default;
    TFindPattern(const QString &needle, bool matchCase, bool wholeWord);

    const QString &Needle() const { return m_needle; }
    bool MatchCase() const { return m_matchCase; }
    bool WholeWord() const { return m_wholeWord; }
    bool IsEmpty() const { return m_needle.isEmpty(); }

    // The first match in a text that starts at from or later and before to, or -1. Adds the
    // steps of matching it took to *steps where given: a place looked at, or two characters
    // compared (for tests of the cost's bound).
    qsizetype First(QStringView text, qsizetype from, qsizetype to,
                    uint64_t *steps = nullptr) const;
    // The last match that starts at from or later and before to, or -1.
    qsizetype Last(QStringView text, qsizetype from, qsizetype to, uint64_t *steps = nullptr) const;

    // The same in a stored line of a given length in characters, as TLogText::Decode shows it;
    // a record that does not show as that many characters has no match.
    qsizetype First(const TLogStore::Record &record, qsizetype length, qsizetype from, qsizetype to,
                    uint64_t *steps = nullptr) const;
    qsizetype Last(const TLogStore::Record &record, qsizetype length, qsizetype from, qsizetype to,
                   uint64_t *steps = nullptr) const;

    // Whether a record is matched in its bytes: one that shows one character a byte.
    static bool MatchedInBytes(const TLogStore::Record &record);

private:
    struct TextKeys;
    struct ByteKeys;

    bool IsWordAt(QStringView text, qsizetype at) const;
    qsizetype InText(QStringView text, qsizetype from, qsizetype to, bool last,
                     uint64_t *steps) const;
    qsizetype InRecord(const TLogStore::Record &record, qsizetype length, qsizetype from,
                       qsizetype to, bool last, uint64_t *steps) const;
    // Calls found with each place in [from, to) where the needle's keys match those of a line,
    // in order, until it returns false; counts its steps in steps.
    template <class Keys, class Found>
    void Scan(const Keys &keys, size_t from, size_t to, uint64_t &steps, Found found) const;
    // The same from a place on, in one pass over the line.
    template <class Keys, class Found>
    [[gnu::noinline]] void ScanOnce(const Keys &keys, size_t from, size_t to, uint64_t &steps,
                                    Found found) const;
    // The first place in [from, to) whose first and last bytes may show as the needle's first
    // and last characters (and whose first does), or to.
    size_t NextPlace(const ByteKeys &keys, size_t from, size_t to) const;
    template <class Found>
    void ScanBytes(const ByteKeys &keys, size_t from, size_t to, uint64_t &steps,
                   Found found) const;

    QString m_needle;
    bool m_matchCase = false;
    bool m_wholeWord = false;
    // What each character of the needle compares as: itself with case kept, else its case fold
    // (a surrogate pair's low half as the pair's).
    std::vector<char32_t> m_keys;
    // For the keys after the first, the length of the longest proper prefix of each of their
    // prefixes that is also its suffix.
    std::vector<uint32_t> m_border;
    bool m_bytesCanMatch = false;
    // The bytes either part may hold where the needle's first and last characters are.
    std::vector<unsigned char> m_firstBytes;
    std::vector<unsigned char> m_lastBytes;
};
