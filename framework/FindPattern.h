#pragma once

#include "LogStore.h"

#include <QString>
#include <QStringView>

#include <bitset>
#include <vector>

// What Find looks for in a log and how a line matches it: a needle, matched with or without regard
// to case (case folded as QString folds it, for every character it folds), as a whole word or
// anywhere. A match lies within one line. Immutable once made, so any thread may use it.
//
// A stored 8-bit line that shows one character a byte (a fixed part and a payload of ASCII) is
// matched in its bytes, through tables of what each byte shows as: a log of millions of such
// lines is searched without decoding them. Any other line is matched in the text it shows as.
class TFindPattern {
public:
    TFindPattern() = default;
    TFindPattern(const QString &needle, bool matchCase, bool wholeWord);

    const QString &Needle() const { return m_needle; }
    bool MatchCase() const { return m_matchCase; }
    bool WholeWord() const { return m_wholeWord; }
    bool IsEmpty() const { return m_needle.isEmpty(); }

    // The first match in a text that starts at from or later and before to, or -1.
    qsizetype First(QStringView text, qsizetype from, qsizetype to) const;
    // The last match that starts at from or later and before to, or -1.
    qsizetype Last(QStringView text, qsizetype from, qsizetype to) const;

    // The same in a stored line of a given length in characters, as TLogText::Decode shows it;
    // a record that does not show as that many characters has no match.
    qsizetype First(const TLogStore::Record &record, qsizetype length, qsizetype from,
                    qsizetype to) const;
    qsizetype Last(const TLogStore::Record &record, qsizetype length, qsizetype from,
                   qsizetype to) const;

    // Whether a record is matched in its bytes: one that shows one character a byte.
    static bool MatchedInBytes(const TLogStore::Record &record);

private:
    bool IsWordAt(QStringView text, qsizetype at) const;
    // Scans a record's bytes for matches starting within [from, to); calls found with each in
    // turn until it returns false.
    template <class Found>
    void ScanBytes(const TLogStore::Record &record, qsizetype from, qsizetype to,
                   Found found) const;
    bool BytesMatchAt(const TLogStore::Record &record, size_t at) const;

    QString m_needle;
    bool m_matchCase = false;
    bool m_wholeWord = false;
    // For each character of the needle, the bytes of a fixed part and of a payload that show as
    // it (or as a character of the same case fold); none can match when one has neither.
    std::vector<std::bitset<256>> m_fixed;
    std::vector<std::bitset<256>> m_payload;
    bool m_bytesCanMatch = false;
    // The bytes either part may hold where the needle's first and last characters are.
    std::vector<unsigned char> m_firstBytes;
    std::vector<unsigned char> m_lastBytes;
};
