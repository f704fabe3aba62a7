// Find in a log: the pattern on a line, its matching in 8-bit lines' bytes beside Qt's matching
// of the text they show, and searches over a real log whose lines lie in its file, in memory and
// in the user's own typing.

#include "AnsiText.h"
#include "FindDialog.h"
#include "FindPattern.h"
#include "LogFinder.h"
#include "LogText.h"
#include "Memo.h"
#include "MemoFind.h"
#include "TestSupport.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QScreen>
#include <QTemporaryDir>

#include <deque>
#include <optional>

namespace {

// Whether a word character is just before a place or at it: letters, digits and _, a surrogate
// pair as its character.
char32_t before(QStringView text, qsizetype at) {
    if (at <= 0)
        return 0;
    if (text[at - 1].isLowSurrogate() && at > 1 && text[at - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(text[at - 2], text[at - 1]);
    return text[at - 1].unicode();
}

char32_t at(QStringView text, qsizetype at) {
    if (at >= text.size())
        return 0;
    if (text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[at], text[at + 1]);
    return text[at].unicode();
}

bool isWord(char32_t c) {
    return c != 0 && (QChar::isLetterOrNumber(c) || c == U'_');
}

// Where a needle matches a text by Qt's comparison, tried at every place: the first (or last)
// place within [from, to).
qsizetype reference(QStringView text, const QString &needle, bool matchCase, bool wholeWord,
                    qsizetype from, qsizetype to, bool last) {
    qsizetype found = -1;
    for (qsizetype i = std::max<qsizetype>(0, from);
         i < std::min(to, text.size() - needle.size() + 1); ++i) {
        if (text.mid(i, needle.size())
                .compare(needle, matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive) != 0)
            continue;
        if (wholeWord && (isWord(before(text, i)) || isWord(at(text, i + needle.size()))))
            continue;
        found = i;
        if (!last)
            break;
    }
    return found;
}

std::string ansi(const QString &text) {
    return DisplayToAnsi(text);
}

// A log with lines in each place a line can be: 8-bit lines in the file and, at the end, still in
// memory; lines of Cyrillic from a peer, of UTF-8, of line breaks shown as marks; the user's own
// typing; a typed line longer than a reader's window. marker is in lines 32,000 and 65,540, the
// end of the first run a reader takes and the start of the third.
class Fixture {
public:
    // In the memory case the cache path names a plain file, so no folder can be made there and the
    // log has to keep its lines in memory. inLog checks that this worked through StoreUsesFile.
    explicit Fixture(bool inFile)
        : m_cache(inFile ? m_dir.path() : m_dir.filePath(QStringLiteral("not-a-folder"))) {
        if (!inFile) {
            QFile blocker(m_dir.filePath(QStringLiteral("not-a-folder")));
            blocker.open(QIODevice::WriteOnly);
        }
        // Made only now, when the cache path is set and the blocking file, if wanted, is in place.
        text = std::make_unique<TLogText>();
        add("alpha one");
        add("\xcf\xf0\xe8\xe2\xe5\xf2 \xd1\xce\xce\xc1\xd9\xc5\xcd\xc8\xc5"); // CP1251
        add("\xc3\xbc"
            "n\xc3\xaf"
            "code \xc3\x9f"); // UTF-8
        add("a\r\nb");
        for (int i = 4; i < 150000; ++i)
            add(i == 32000 || i == 65540 ? "the marker " + std::to_string(i)
                                         : "filler " + std::to_string(i));
        add("tail beta");
        // Typed by the user: a line of its own, then a word into line 0.
        text->Insert(text->Length(), QStringLiteral("typed gamma"));
        // Two characters into "alpha", which makes it "alЖpha": a received line that now differs
        // from what was stored for it.
        text->Insert(Position(0, QStringLiteral("alpha")) + 2, QStringLiteral("Ж"));
        text->Insert(text->Length(),
                     u'\n' + QString(700000, u'x') + QStringLiteral("longneedle") + u'\n');
        add("last delta");
    }

    // Gives an offset in the whole text, not in the line. The needle must be in the line: a miss
    // would make indexOf -1 and point just before the line.
    qsizetype Position(int line, const QString &needle) const {
        return text->LineStart(line) + text->Line(line).indexOf(needle);
    }

    std::unique_ptr<TLogText> text;

private:
    void add(const std::string &payload) {
        // Converted to bytes before its size is taken, since the size handed to AddLines marks
        // where the payload begins in the byte string.
        const std::string prefix = ansi(QStringLiteral("Сообщение с адреса 127.0.0.1:4000: "));
        const std::string line = prefix + payload;
        // With its arrival time, as the receive path hands lines over, stored before its bytes.
        text->AddLines({{line, prefix.size(), m_arrival += 1000}});
    }

    // The cast makes the product 64-bit; as plain ints it would overflow. add raises the value
    // before each use, so later lines have later times.
    int64_t m_arrival = int64_t(1798099995) * 1000000000;

    // Must stay declared before m_cache, whose initializer uses its path: members are initialized
    // in the order of their declaration.
    QTemporaryDir m_dir;
    CacheHome m_cache;
};

// Runs one search to its end while the event loop turns. An empty optional means that no report
// came within a minute, which differs from a result whose found is false.
std::optional<TLogFinder::Result> search(const TLogText &text, const TFindPattern &pattern,
                                         qsizetype from, bool up, bool wrap) {
    TLogFinder finder(text);
    std::optional<TLogFinder::Result> result;
    finder.OnFinished = [&](const TLogFinder::Result &r) { result = r; };
    finder.Start(pattern, from, up, wrap);
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 60000))
        return std::nullopt;
    return result;
}

} // namespace

class TestFind : public QObject {
    Q_OBJECT

private slots:
    void inLine_data();
    void inLine();
    void bytesBesideQt();
    void beside_data();
    void beside();
    void boundedCost_data();
    void boundedCost();
    void boundedInLog_data();
    void boundedInLog();
    void inLog_data();
    void inLog();
    void cancelled();
    void editStopsTheSearch();
    void fromTheSelection_data();
    void fromTheSelection();
    void longTextInTheDialog();
    void dialogStandsOffTheMatch_data();
    void dialogStandsOffTheMatch();
};

void TestFind::inLine_data() {
    QTest::addColumn<QString>("fixed");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("wholeWord");
    // Whether the record can be matched without decoding it. In these rows that is so when the
    // payload is pure ASCII, whatever the fixed part holds.
    QTest::addColumn<bool>("inBytes");
    // Both places are offsets in the text as shown, prefix included, with -1 for no match.
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");

    const QString prefix = QStringLiteral("Сообщение с адреса 127.0.0.1:4000: ");
    // Where the payload starts in the shown text: 35, as the prefix has 35 characters.
    const int p = int(prefix.size());
    // "world" stands 6 and 13 characters into the payload, so the first match is at 35 + 6 = 41
    // and the last at 48.
    QTest::newRow("ASCII payload") << prefix << QByteArray("hello world, world") << "world" << true
                                   << false << true << p + 6 << p + 13;
    QTest::newRow("case folded") << prefix << QByteArray("Hello WORLD") << "world" << false << false
                                 << true << p + 6 << p + 6;
    QTest::newRow("case kept") << prefix << QByteArray("Hello WORLD") << "world" << true << false
                               << true << -1 << -1;
    // The first "world" is followed by a letter and the second by an underscore, which counts as
    // part of a word. Only the third, 14 characters in and followed by a full stop, is whole.
    QTest::newRow("whole word") << prefix << QByteArray("worlds world_ world.") << "world" << true
                                << true << true << p + 14 << p + 14;
    QTest::newRow("Cyrillic of the prefix, folded")
        << prefix << QByteArray("x") << "СООБЩЕНИЕ" << false << false << true << 0 << 0;
    // The prefix ends in "0: ", so the match starts three characters before the payload and runs
    // over the border between the two parts.
    QTest::newRow("across prefix and payload")
        << prefix << QByteArray("hi") << "0: hi" << true << false << true << p - 3 << p - 3;
    // Each break byte is shown as one mark, so "a\r\nb" still takes four characters and offsets
    // stay equal to byte counts.
    QTest::newRow("line-break marks")
        << prefix << QByteArray("a\r\nb") << "a\u240d\u240ab" << true << false << true << p << p;
    QTest::newRow("a raw break matches no mark")
        << prefix << QByteArray("a\r\nb") << "a\r\nb" << true << false << true << -1 << -1;
    // The explicit size keeps the bytes after the zero, where a plain literal would be cut.
    QTest::newRow("zero byte") << prefix << QByteArray("a\0b", 3) << "a\u2400b" << true << false
                               << true << p << p;
    // The high bytes of the payload have to be decoded before their text is known, so this record
    // is not matched in bytes. Folded, the word is found twice: at 0 in the prefix and at 35 in
    // the payload.
    QTest::newRow("Windows-1251 payload, folded")
        << prefix << QByteArray("\xd1\xce\xce\xc1\xd9\xc5\xcd\xc8\xc5") << "сообщение" << false
        << false << false << 0 << p;
    // Folding goes character by character: ß does not become "ss", so a needle one character
    // longer finds nothing.
    QTest::newRow("UTF-8 payload, folded") << prefix
                                           << QByteArray("Stra\xc3\x9f"
                                                         "e \xc3\x9c")
                                           << "straSSe" << false << false << false << -1 << -1;
    QTest::newRow("UTF-8 payload, one to one folding")
        << prefix << QByteArray("gr\xc3\x9c\xc3\x9f") << "grüß" << false << false << false << p
        << p;
    // The final ς and the capital Σ both fold to σ, so three different letter forms match one
    // needle.
    QTest::newRow("Greek final sigma folds as Qt folds it")
        << prefix << QByteArray("\xce\xa3\xce\xbf\xcf\x82") << "σοσ" << false << false << false << p
        << p;
    // MatchedInBytes looks at the record alone: it stays true although the needle is not ASCII.
    QTest::newRow("no match in bytes")
        << prefix << QByteArray("abc") << "€" << false << false << true << -1 << -1;
    // The match takes the last two characters of the prefix and ends exactly where the text ends.
    QTest::newRow("empty payload")
        << prefix << QByteArray() << ": " << true << false << true << p - 2 << p - 2;
}

void TestFind::inLine() {
    QFETCH(QString, fixed);
    QFETCH(QByteArray, payload);
    QFETCH(QString, needle);
    QFETCH(bool, matchCase);
    QFETCH(bool, wholeWord);
    QFETCH(bool, inBytes);
    QFETCH(int, first);
    QFETCH(int, last);
    const std::string bytes = ansi(fixed) + payload.toStdString();
    // The number is the length of the fixed part in bytes; the payload is all that follows it.
    const TLogStore::Record record{TLogStore::Kind::Ansi, uint32_t(ansi(fixed).size()), bytes};
    const QString shown = TLogText::Decode(record);
    const TFindPattern pattern(needle, matchCase, wholeWord);
    QCOMPARE(TFindPattern::MatchedInBytes(record), inBytes);
    // The upper limit is exclusive, so one past the length lets a match start anywhere in the
    // text.
    const qsizetype end = shown.size() + 1;
    QCOMPARE(pattern.First(shown, 0, end), qsizetype(first));
    QCOMPARE(pattern.Last(shown, 0, end), qsizetype(last));
    // The same questions put to the stored record, which must answer in offsets of the shown text
    // too.
    QCOMPARE(pattern.First(record, shown.size(), 0, end), qsizetype(first));
    QCOMPARE(pattern.Last(record, shown.size(), 0, end), qsizetype(last));
    // The expected numbers are checked against the plain reference as well, so a slip in the table
    // shows up as a failure of its own.
    QCOMPARE(first, int(reference(shown, needle, matchCase, wholeWord, 0, end, false)));
    QCOMPARE(last, int(reference(shown, needle, matchCase, wholeWord, 0, end, true)));
    // Limited to start after the first match or before the last.
    if (first >= 0) {
        // Starting one past the first match must skip it: for "hello world, world" a start at 42
        // gives 48.
        QCOMPARE(pattern.First(record, shown.size(), first + 1, end),
                 reference(shown, needle, matchCase, wholeWord, first + 1, end, false));
        // The limit itself is excluded: with 48 as the end, the last match is the one at 41.
        QCOMPARE(pattern.Last(record, shown.size(), 0, last),
                 reference(shown, needle, matchCase, wholeWord, 0, last, true));
        // Nothing may be found before the first match, nor at it, as the range ends there.
        QCOMPARE(pattern.First(record, shown.size(), 0, first), qsizetype(-1));
    }
}

// A fixed seed gives the same rounds in each run, so a failure can be repeated.
void TestFind::bytesBesideQt() {
    // Random 8-bit lines whose bytes are matched, beside Qt's comparison of the text they show.
    QRandomGenerator random(20);
    // The array holds a zero byte in its middle; sizeof less one keeps that and drops only the
    // terminator.
    static const char fixedChars[] = "Ab z09:._ \0\xc0\xe0\xd1\xf1\xa8\xb8\x88";
    const QByteArray fixedBytes(fixedChars, sizeof fixedChars - 1);
    // All below 0x80, which is what makes MatchedInBytes true in every round. High bytes come only
    // from the fixed part.
    static const char payloadChars[] = "aAbBzZ _-.\0\r\n\t\v\f\x01\x7f";
    const QByteArray payloadBytes(payloadChars, sizeof payloadChars - 1);
    int matched = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string bytes;
        const int fixedLength = int(random.bounded(8));
        for (int i = 0; i < fixedLength; ++i)
            bytes += fixedBytes[int(random.bounded(int(fixedBytes.size())))];
        const int payloadLength = int(random.bounded(24));
        for (int i = 0; i < payloadLength; ++i)
            bytes += payloadBytes[int(random.bounded(int(payloadBytes.size())))];
        const TLogStore::Record record{TLogStore::Kind::Ansi, uint32_t(fixedLength), bytes};
        QVERIFY(TFindPattern::MatchedInBytes(record));
        const QString shown = TLogText::Decode(record);
        // One character for each byte is what lets an offset in the bytes serve as an offset in
        // the text.
        QCOMPARE(shown.size(), qsizetype(bytes.size()));
        // A piece of what is shown, its case changed here and there, or a random one.
        QString needle;
        // An empty line has no piece to cut, so it takes a single character from the list, as
        // about a quarter of the other rounds do.
        if (shown.isEmpty() || random.bounded(4) == 0) {
            needle = QString(QChar(u"aBzъЁ \u240d\u2400"[random.bounded(8)]));
        } else {
            const int at = int(random.bounded(int(shown.size())));
            // One to three characters, fewer where the line ends sooner.
            needle = shown.mid(at, 1 + int(random.bounded(3)));
            for (QChar &c : needle)
                if (random.bounded(2))
                    c = c.isUpper() ? c.toLower() : c.toUpper();
        }
        const bool matchCase = random.bounded(2);
        const bool wholeWord = random.bounded(3) == 0;
        // Two rounds in three use the full range. Otherwise the limits are random and may even
        // cross, and a crossed range must give -1.
        const qsizetype from = random.bounded(3) ? 0 : random.bounded(int(shown.size()) + 1);
        const qsizetype to =
            random.bounded(3) ? shown.size() + 1 : random.bounded(int(shown.size()) + 2);
        const TFindPattern pattern(needle, matchCase, wholeWord);
        const qsizetype first = reference(shown, needle, matchCase, wholeWord, from, to, false);
        const qsizetype last = reference(shown, needle, matchCase, wholeWord, from, to, true);
        matched += first >= 0;
        QCOMPARE(pattern.First(record, shown.size(), from, to), first);
        QCOMPARE(pattern.Last(record, shown.size(), from, to), last);
        QCOMPARE(pattern.First(shown, from, to), first);
        QCOMPARE(pattern.Last(shown, from, to), last);
    }
    // The lines are such that many match: the comparison is not one of misses only.
    QVERIFY(matched > 1000);
}

void TestFind::beside_data() {
    // Pieces lines and needles are made of: one character each, case pairs, case folds that differ
    // (U+212A folds to k, U+1E9E to ß), combining marks, surrogate pairs that fold and lone halves.
    QTest::addColumn<QStringList>("pieces");
    // Lines in bytes: the bytes a fixed part and a payload are made of (empty for text lines).
    QTest::addColumn<QByteArray>("fixedBytes");
    QTest::addColumn<QByteArray>("payloadBytes");
    QTest::newRow("text, runs of a few letters")
        << QStringList{"a", "a", "a", "A", "b"} << QByteArray() << QByteArray();
    QTest::newRow("text, folds and marks")
        << QStringList{"a",      "A",      "\u0301", "\u00df", "\u1e9e", "k", "K",
                       "\u212a", "\u03c3", "\u03a3", "\u03c2", "_",      " "}
        << QByteArray() << QByteArray();
    QTest::newRow("text, surrogates") << QStringList{"\U00010400",
                                                     "\U00010428",
                                                     "\U00010400",
                                                     QString(QChar(0xd801)),
                                                     QString(QChar(0xdc00)),
                                                     QString(QChar(0xdc28)),
                                                     "a",
                                                     " "}
                                      << QByteArray() << QByteArray();
    QTest::newRow("bytes, runs of a few letters")
        << QStringList() << QByteArray("aaA") << QByteArray("aaaAb");
    QTest::newRow("bytes, 8-bit letters that fold")
        << QStringList() << QByteArray("\xc6\xe6\xc6\xa8\xb8 _a") << QByteArray("aA_ \x01");
}

// The matcher beside Qt's comparison at every place, over random lines and needles made so that
// most places nearly match: the runs of one or two letters that make a place-by-place comparison
// slow take the single pass over the line, and its answers are the same. Each call stays within
// a small multiple of the line's and the needle's length.
void TestFind::beside() {
    QFETCH(QStringList, pieces);
    QFETCH(QByteArray, fixedBytes);
    QFETCH(QByteArray, payloadBytes);
    const bool inBytes = pieces.isEmpty();
    QRandomGenerator random(28);
    int matched = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        size_t fixedLength = 0;
        QString shown;
        if (inBytes) {
            fixedLength = random.bounded(2) ? size_t(random.bounded(300)) : 0;
            const size_t length = fixedLength + size_t(random.bounded(300));
            for (size_t i = 0; i < length; ++i) {
                const QByteArray &from = i < fixedLength ? fixedBytes : payloadBytes;
                bytes += from[int(random.bounded(int(from.size())))];
            }
            shown = TLogText::Decode({TLogStore::Kind::Ansi, uint32_t(fixedLength), bytes});
        } else {
            const int length = int(random.bounded(300));
            while (shown.size() < length)
                shown += pieces[int(random.bounded(int(pieces.size())))];
        }
        // A piece of the line, its case changed here and there and a character replaced at
        // times, or made of the pieces.
        QString needle;
        if (shown.isEmpty() || random.bounded(5) == 0) {
            const int length = 1 + int(random.bounded(60));
            while (needle.size() < length)
                needle += inBytes
                              ? QString(shown.isEmpty() ? QChar(u'a')
                                                        : shown[random.bounded(int(shown.size()))])
                              : pieces[int(random.bounded(int(pieces.size())))];
        } else {
            const int at = int(random.bounded(int(shown.size())));
            needle = shown.mid(at, 1 + int(random.bounded(80)));
            for (QChar &c : needle)
                if (random.bounded(4) == 0)
                    c = c.isUpper() ? c.toLower() : c.toUpper();
            if (random.bounded(3) == 0)
                needle[random.bounded(int(needle.size()))] = u'b';
        }
        const bool matchCase = random.bounded(2);
        const bool wholeWord = random.bounded(4) == 0;
        const qsizetype from = random.bounded(3) ? 0 : random.bounded(int(shown.size()) + 1);
        const qsizetype to =
            random.bounded(3) ? shown.size() + 1 : random.bounded(int(shown.size()) + 2);
        const TFindPattern pattern(needle, matchCase, wholeWord);
        const qsizetype first = reference(shown, needle, matchCase, wholeWord, from, to, false);
        const qsizetype last = reference(shown, needle, matchCase, wholeWord, from, to, true);
        matched += first >= 0;
        const uint64_t bound = 6 * uint64_t(shown.size() + needle.size()) + 200;
        uint64_t steps[4] = {};
        QCOMPARE(pattern.First(shown, from, to, &steps[0]), first);
        QCOMPARE(pattern.Last(shown, from, to, &steps[1]), last);
        if (inBytes) {
            const TLogStore::Record record{TLogStore::Kind::Ansi, uint32_t(fixedLength), bytes};
            QVERIFY(TFindPattern::MatchedInBytes(record));
            QCOMPARE(pattern.First(record, shown.size(), from, to, &steps[2]), first);
            QCOMPARE(pattern.Last(record, shown.size(), from, to, &steps[3]), last);
        }
        for (const uint64_t taken : steps)
            QVERIFY2(taken <= bound, qPrintable(QString::number(taken)));
    }
    // Lines and needles such that many match: the comparison is not one of misses only.
    QVERIFY2(matched > 400, qPrintable(QString::number(matched)));
}

void TestFind::boundedCost_data() {
    // A line as its fixed part and its payload (8-bit bytes as the log stores them: ASCII and
    // Windows-1251, or UTF-8), a needle, the case, and the first and last matches in the line.
    QTest::addColumn<QString>("fixed");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("wholeWord");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");

    const QString prefix = QStringLiteral("Сообщение с адреса 127.0.0.1:4000: ");
    const int p = int(prefix.size());
    const QString as(1500, u'a');
    const QString aba = as + u'b' + as;
    const QByteArray run(6000, 'a');
    for (const bool matchCase : {true, false}) {
        const auto row = [matchCase](const char *name) -> QTestData & {
            return QTest::addRow("%s, %s", name, matchCase ? "case kept" : "case folded");
        };
        row("a run of a, a\u00d7n+b+a\u00d7n")
            << prefix << run << aba << matchCase << false << -1 << -1;
        row("a run of a, A\u00d7n+b+A\u00d7n")
            << prefix << run << aba.toUpper() << matchCase << false << -1 << -1;
        row("a\u00d7n+b+a\u00d7n at the end") << prefix << run + 'b' + QByteArray(1500, 'a') << aba
                                              << matchCase << false << p + 4500 << p + 4500;
        row("b+a\u00d7n everywhere")
            << prefix << QByteArray("b") + run << u'b' + as << matchCase << false << p << p;
        row("a\u00d7n+b nowhere") << prefix << run << as + u'b' << matchCase << false << -1 << -1;
        row("periodic, not found")
            << prefix << QByteArray("ab").repeated(3000)
            << QStringLiteral("ab").repeated(500) + u'b' << matchCase << false << -1 << -1;
        row("periodic, found at every other place")
            << prefix << QByteArray("ab").repeated(3000) << QStringLiteral("ab").repeated(500)
            << matchCase << false << p << p + 5000;
        row("periodic, whole words")
            << prefix << QByteArray("ab ").repeated(2000) << QStringLiteral("ab ab") << matchCase
            << true << p << p + 5994;
        row("8-bit letters of the fixed part that fold")
            << QString(3000, QChar(0x416)) + prefix << QByteArray("x")
            << QString(1000, QChar(0x436)) + QChar(0x44b) << matchCase << false << -1 << -1;
        row("8-bit letters of the payload that fold")
            << prefix << QByteArray(3000, '\xc6') << QString(1000, QChar(0x436)) + QChar(0x44b)
            << matchCase << false << -1 << -1;
        row("combining marks, periodic")
            << prefix << QByteArray("a\xcc\x81").repeated(3000)
            << QStringLiteral("a\u0301").repeated(800) + u'b' << matchCase << false << -1 << -1;
        row("one letter and combining marks")
            << prefix << (QByteArray("a") + QByteArray("\xcc\x81").repeated(199)).repeated(30)
            << u'a' + QString(1000, QChar(0x301)) << matchCase << false << -1 << -1;
        row("surrogate pairs that fold")
            << prefix << QStringLiteral("\U00010400").repeated(3000).toUtf8()
            << QStringLiteral("\U00010428").repeated(800) + u'x' << matchCase << false << -1 << -1;
        // A match may start at a pair's low half, which then compares as itself.
        row("from the low halves of surrogate pairs")
            << prefix << QStringLiteral("\U00010400").repeated(3000).toUtf8()
            << QChar(0xdc00) + QStringLiteral("\U00010400").repeated(800) << matchCase << false
            << p + 1 << p + 4399;
    }
}

// Lines and needles where comparing the needle at each place costs the line's length times the
// needle's: the matcher's steps stay within six times the line's and the needle's lengths, in
// text and in bytes, for the first match and the last.
void TestFind::boundedCost() {
    QFETCH(QString, fixed);
    QFETCH(QByteArray, payload);
    QFETCH(QString, needle);
    QFETCH(bool, matchCase);
    QFETCH(bool, wholeWord);
    QFETCH(int, first);
    QFETCH(int, last);
    const std::string bytes = ansi(fixed) + payload.toStdString();
    const TLogStore::Record record{TLogStore::Kind::Ansi, uint32_t(ansi(fixed).size()), bytes};
    const QString shown = TLogText::Decode(record);
    const TFindPattern pattern(needle, matchCase, wholeWord);
    const qsizetype end = shown.size() + 1;
    const uint64_t bound = 6 * uint64_t(shown.size() + needle.size());
    const auto check = [&](auto call, qsizetype wanted, bool whole = true) {
        uint64_t steps = 0;
        const qsizetype at = call(&steps);
        QCOMPARE(at, wanted);
        QVERIFY2(steps <= bound, qPrintable(QStringLiteral("%1 steps").arg(steps)));
        // One that found none in the whole line looked at each place.
        if (wanted < 0 && whole)
            QVERIFY(steps >= uint64_t(shown.size() - needle.size()));
    };
    // In the text and in the record: in its bytes where its payload is ASCII, else in its text.
    check([&](uint64_t *steps) { return pattern.First(shown, 0, end, steps); }, first);
    check([&](uint64_t *steps) { return pattern.Last(shown, 0, end, steps); }, last);
    check([&](uint64_t *steps) { return pattern.First(record, shown.size(), 0, end, steps); },
          first);
    check([&](uint64_t *steps) { return pattern.Last(record, shown.size(), 0, end, steps); }, last);
    // Limited to start after the first match or before the last.
    if (first >= 0) {
        check(
            [&](uint64_t *steps) {
                return pattern.First(record, shown.size(), first + 1, end, steps);
            },
            reference(shown, needle, matchCase, wholeWord, first + 1, end, false), false);
        check([&](uint64_t *steps) { return pattern.Last(record, shown.size(), 0, last, steps); },
              reference(shown, needle, matchCase, wholeWord, 0, last, true), false);
    }
}

void TestFind::boundedInLog_data() {
    QTest::addColumn<bool>("inFile");
    QTest::newRow("file") << true;
    QTest::newRow("memory") << false;
}

// A small log of long lines that nearly match a long needle everywhere, its lines in the store's
// file or in memory: the readers' steps over the whole search, down and up, stay within a small
// multiple of the log's length.
void TestFind::boundedInLog() {
    QFETCH(bool, inFile);
    QTemporaryDir dir;
    CacheHome cache(inFile ? dir.path() : dir.filePath(QStringLiteral("not-a-folder")));
    if (!inFile) {
        QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    TLogText text;
    const std::string prefix = ansi(QStringLiteral("Сообщение с адреса 127.0.0.1:4000: "));
    std::vector<std::string> lines;
    for (int i = 0; i < 16; ++i)
        lines.push_back(prefix + (i % 2 ? std::string(40000, 'a')
                                        : QStringLiteral("a\u0301").repeated(20000).toStdString()));
    for (const std::string &line : lines)
        text.AddLines({{line, prefix.size()}});
    QCOMPARE(text.StoreUsesFile(), inFile);
    const QString as(3000, u'a');
    const QString marks = QStringLiteral("a\u0301").repeated(1500);
    for (const QString &needle :
         {as + u'b' + as, marks + u'b' + marks, u'a' + QString(32700, QChar(0x301))}) {
        for (const bool up : {false, true}) {
            for (const bool matchCase : {true, false}) {
                TLogFinder finder(text);
                std::optional<TLogFinder::Result> result;
                finder.OnFinished = [&](const TLogFinder::Result &r) { result = r; };
                finder.Start(TFindPattern(needle, matchCase, false), up ? text.Length() : 0, up,
                             true);
                QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 60000);
                QVERIFY(!result->found);
                const uint64_t length = uint64_t(text.Length());
                QVERIFY2(
                    finder.Steps() <= 12 * length,
                    qPrintable(QStringLiteral("%1 steps over %2").arg(finder.Steps()).arg(length)));
                // The lines of text, half the log, were looked at, whatever of the 8-bit
                // lines' bytes can show the needle.
                QVERIFY(finder.Steps() >= length / 2 - 8 * uint64_t(needle.size()));
            }
        }
    }
}

void TestFind::inLog_data() {
    QTest::addColumn<bool>("inFile");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("wholeWord");
    // Where the search starts: a line (-1, the end of the log) and the text in it to start at
    // (its start; empty, the line's start).
    QTest::addColumn<int>("fromLine");
    QTest::addColumn<QString>("fromText");
    QTest::addColumn<bool>("up");
    QTest::addColumn<bool>("wrap");
    // The line found, -1 for none, and the text found there, as the log shows it.
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("found");

    for (const bool inFile : {true, false}) {
        const char *store = inFile ? "file" : "memory";
        const auto row = [store, inFile](const char *name) -> QTestData & {
            return QTest::addRow("%s: %s", store, name) << inFile;
        };
        row("down") << "one" << true << false << 0 << "" << false << false << 0 << "one";
        row("down, folded") << "ONE" << false << false << 0 << "" << false << false << 0 << "one";
        row("down, case kept, none")
            << "ALPHA" << true << false << 0 << "" << false << true << -1 << "";
        row("Cyrillic, folded") << "сообщение" << false << false << 1 << "Привет" << false << false
                                << 1 << "СООБЩЕНИЕ";
        row("Cyrillic, case kept skips the prefixes")
            << "СООБЩЕНИЕ" << true << false << 0 << "" << false << false << 1 << "СООБЩЕНИЕ";
        row("UTF-8 payload") << "ÜNÏCODE" << false << false << 0 << "" << false << false << 2
                             << "ünïcode";
        row("line-break marks") << "a\u240d\u240ab" << true << false << 0 << "" << false << false
                                << 3 << "a\u240d\u240ab";
        row("down in order over the runs")
            << "marker" << true << false << 0 << "" << false << false << 32000 << "marker";
        row("up in order over the runs")
            << "marker" << true << false << -1 << "" << true << false << 65540 << "marker";
        row("on from a match") << "marker" << true << false << 32000 << "r 32000" << false << false
                               << 65540 << "marker";
        row("up from a match") << "marker" << true << false << 65540 << "marker" << true << false
                               << 32000 << "marker";
        row("whole word") << "marke" << true << true << 0 << "" << false << true << -1 << "";
        row("in the lines still in memory")
            << "beta" << true << false << 0 << "" << false << false << 150000 << "beta";
        row("the user's typing") << "gamma" << true << false << 0 << "" << false << false << 150001
                                 << "gamma";
        row("the user's typing in a received line")
            << "alЖpha" << true << false << 0 << "" << false << false << 0 << "alЖpha";
        row("past a reader's window")
            << "longneedle" << true << false << 0 << "" << false << false << 150002 << "longneedle";
        row("up past a reader's window")
            << "longneedle" << true << false << -1 << "" << true << false << 150002 << "longneedle";
        row("down, no wrap") << "one" << true << false << 5 << "" << false << false << -1 << "";
        row("down, wrapped") << "one" << true << false << 5 << "" << false << true << 0 << "one";
        row("up, wrapped") << "delta" << true << false << 5 << "" << true << true << 150003
                           << "delta";
        row("up, no wrap") << "delta" << true << false << 5 << "" << true << false << -1 << "";
        row("wrapped back to the start line")
            << "filler 7" << true << false << 7 << "filler 7" << false << true << 7 << "filler 7";
        row("not found") << "absent" << false << false << 0 << "" << false << true << -1 << "";
        // A needle as long as the line: the whole line matches.
        row("a whole received line")
            << "Сообщение с адреса 127.0.0.1:4000: Привет СООБЩЕНИЕ" << true << false << 0 << ""
            << false << false << 1 << "Сообщение с адреса 127.0.0.1:4000: Привет СООБЩЕНИЕ";
        row("a whole typed line") << "typed gamma" << true << false << 0 << "" << false << false
                                  << 150001 << "typed gamma";
        row("up to a whole received line")
            << "Сообщение с адреса 127.0.0.1:4000: tail beta" << true << false << -1 << "" << true
            << false << 150000 << "Сообщение с адреса 127.0.0.1:4000: tail beta";
    }
}

void TestFind::inLog() {
    QFETCH(bool, inFile);
    QFETCH(QString, needle);
    QFETCH(bool, matchCase);
    QFETCH(bool, wholeWord);
    QFETCH(int, fromLine);
    QFETCH(QString, fromText);
    QFETCH(bool, up);
    QFETCH(bool, wrap);
    QFETCH(int, line);
    QFETCH(QString, found);

    // One log for each kind of store, built by the first row that needs it and kept for the rest,
    // as 150,000 lines are too many to build for each row. This holds only while the test leaves
    // the log unchanged, hence the const reference below.
    static std::unique_ptr<Fixture> fixtures[2];
    std::unique_ptr<Fixture> &fixture = fixtures[inFile];
    if (!fixture)
        fixture = std::make_unique<Fixture>(inFile);
    const TLogText &text = *fixture->text;
    // Without this check, a fixture that missed its kind of store would quietly test the other
    // kind twice.
    QCOMPARE(text.StoreUsesFile(), inFile);
    if (inFile) {
        // Lines in the file and, at the end, some still in memory.
        QVERIFY(text.StoreUse().fileBytes > 0);
        QVERIFY(text.StoreUse().memoryBytes > 0);
    }
    // Confirms the line numbers the rows count on before any of them is used.
    QCOMPARE(text.Line(150003).right(10), QStringLiteral("last delta"));

    const qsizetype from = fromLine < 0         ? text.Length()
                           : fromText.isEmpty() ? text.LineStart(fromLine)
                                                : fixture->Position(fromLine, fromText);
    const auto result = search(text, TFindPattern(needle, matchCase, wholeWord), from, up, wrap);
    QVERIFY(result);
    QCOMPARE(result->found, line >= 0);
    if (line < 0)
        return;
    QCOMPARE(text.LineOf(result->position), line);
    QCOMPARE(result->length, needle.size());
    // Compared with the log's own spelling, not the needle's, so a folded search for "сообщение"
    // must point at "СООБЩЕНИЕ".
    QCOMPARE(text.Mid(result->position, result->length), found);
}

void TestFind::cancelled() {
    QTemporaryDir dir;
    CacheHome cache(dir.path());
    Fixture fixture(true);
    TLogFinder finder(*fixture.text);
    QList<TLogFinder::Result> results;
    finder.OnFinished = [&](const TLogFinder::Result &r) { results << r; };
    finder.Start(TFindPattern(QStringLiteral("absent"), false, false), 0, false, true);
    // Still running for certain, as the event loop has not turned since Start.
    QVERIFY(finder.IsRunning());
    finder.Cancel();
    QVERIFY(!finder.IsRunning());
    // A new search after it is the one that reports; the cancelled one never does, not even for
    // the runs it had out, which come back first.
    finder.Start(TFindPattern(QStringLiteral("one"), true, false), 0, false, false);
    // Exactly one report: a late one from the cancelled search would make it two, or come first
    // with found false.
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 60000);
    QVERIFY(results[0].found);
    QCOMPARE(fixture.text->LineOf(results[0].position), 0);
    QCOMPARE(fixture.text->Mid(results[0].position, 3), QStringLiteral("one"));
    // Cancelled again, now while nothing runs, and then a search that finds nothing.
    finder.Cancel();
    // Started and cancelled with no turn of the event loop between, so of these two searches only
    // the one for "absent2" may add a result.
    finder.Start(TFindPattern(QStringLiteral("absent"), false, false), 0, false, true);
    finder.Cancel();
    finder.Start(TFindPattern(QStringLiteral("absent2"), false, false), 0, false, true);
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 2, 60000);
    QVERIFY(!results[1].found);
    // A search that finds nothing has gone through the whole log, so its progress ends at exactly
    // 1.
    QCOMPARE(finder.Progress(), 1.0);
}

void TestFind::editStopsTheSearch() {
    QTemporaryDir dir;
    CacheHome cache(dir.path());
    Fixture fixture(true);
    TLogFinder finder(*fixture.text);
    bool finished = false, edited = false;
    finder.OnFinished = [&](const TLogFinder::Result &) { finished = true; };
    finder.OnEdited = [&] { edited = true; };
    finder.Start(TFindPattern(QStringLiteral("absent"), false, false), 0, false, true);
    // Comes before the event loop turns again, so the search is still under way. It shifts every
    // offset in the log, which is why the search must end through OnEdited and not report a place.
    fixture.text->Insert(0, QStringLiteral("new first line\n"));
    QTRY_VERIFY_WITH_TIMEOUT(edited, 60000);
    QVERIFY(!finished);
    QVERIFY(!finder.IsRunning());
    // Lines added at the end are no edit: a search goes on over them.
    fixture.text->AddLine(QStringLiteral("added omega"));
    // No Cancel is needed first: the edit has already ended the earlier search, and finished is
    // still false, so only this search can set it.
    finder.Start(TFindPattern(QStringLiteral("omega"), true, false), 0, false, false);
    // Added while the search runs, and it must still finish with a report.
    fixture.text->AddLine(QStringLiteral("added again"));
    QTRY_VERIFY_WITH_TIMEOUT(finished, 60000);
}

void TestFind::fromTheSelection_data() {
    // The selection in line 2, "needle" there, from anchor to caret as offsets from the match's
    // start; the direction; the line of the match found.
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("caret");
    QTest::addColumn<bool>("up");
    QTest::addColumn<int>("line");
    QTest::newRow("down from a match selected: the next") << 0 << 6 << false << 3;
    QTest::newRow("up from a match selected: the one before") << 0 << 6 << true << 1;
    QTest::newRow("down from a match selected backwards") << 6 << 0 << false << 3;
    QTest::newRow("up from a match selected backwards") << 6 << 0 << true << 1;
    QTest::newRow("down from the caret at a match: that match") << 0 << 0 << false << 2;
    QTest::newRow("up from the caret after a match: that match") << 6 << 6 << true << 2;
    QTest::newRow("down from a selection ending in a match: the next") << -3 << 2 << false << 3;
    QTest::newRow("up from a selection starting in a match: that match") << 2 << 9 << true << 2;
}

// A search in the log starts after the selection going down, before it going up.
void TestFind::fromTheSelection() {
    QFETCH(int, anchor);
    QFETCH(int, caret);
    QFETCH(bool, up);
    QFETCH(int, line);
    QTemporaryDir dir;
    CacheHome cache(dir.path());
    TMemo memo(nullptr);
    QStringList lines;
    for (int i = 0; i < 5; ++i)
        lines << QStringLiteral("a needle %1").arg(i);
    memo.Lines.Add(lines);
    memo.Find().OpenDialog();
    TFindDialog *dialog = memo.Find().Dialog();
    QVERIFY(dialog);
    dialog->SetFindWhat(QStringLiteral("needle"));
    QVERIFY(dialog->WrapAround());
    const qsizetype match = memo.Document().LineStart(2) + 2;
    memo.SetSelection(match + anchor, match + caret);
    memo.Find().Find(up);
    QTRY_VERIFY_WITH_TIMEOUT(!memo.Find().IsRunning(), 60000);
    QCOMPARE(dialog->Status(), QString());
    QCOMPARE(memo.SelText(), QStringLiteral("needle"));
    QCOMPARE(memo.SelStart(), memo.Document().LineStart(line) + 2);
}

void TestFind::longTextInTheDialog() {
    QTemporaryDir dir;
    CacheHome cache(dir.path());
    TMemo memo(nullptr);
    memo.resize(400, 300);
    memo.show();
    // The first line holds the first 32,767 characters of the text and no more; the second all.
    const QString needle(40000, u'x');
    memo.Lines.Add(needle.left(32767) + QStringLiteral(" short"));
    memo.Lines.Add(QStringLiteral("line ") + needle + QStringLiteral(" whole"));
    memo.SetSelStart(0);
    memo.Find().OpenDialog();
    TFindDialog *dialog = memo.Find().Dialog();
    QVERIFY(dialog);
    auto *findWhat = dialog->findChild<QLineEdit *>(QStringLiteral("findWhat"));
    QVERIFY(findWhat);
    // Pasted into the field, as a user would: the field keeps it whole, and it is found whole.
    QGuiApplication::clipboard()->setText(needle);
    findWhat->setFocus();
    QTest::keyClick(findWhat, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(dialog->FindWhat().size(), needle.size());
    memo.Find().Find(false);
    QTRY_VERIFY_WITH_TIMEOUT(!memo.Find().IsRunning(), 60000);
    QCOMPARE(memo.Document().LineOf(memo.SelStart()), 1);
    QCOMPARE(memo.SelLength(), needle.size());

    // A long text not found is said by its start and its length, not repeated whole: one
    // character and 32,700 combining marks take seconds to lay out at each repaint.
    const QString marks = u'a' + QString(32700, QChar(0x0301));
    dialog->SetFindWhat(marks);
    QCOMPARE(dialog->FindWhat(), marks);
    memo.Find().Find(false);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->Status().isEmpty(), 60000);
    QCOMPARE(dialog->Status(),
             QStringLiteral("Cannot find \"%1\u2026\" (32701 characters)").arg(marks.left(64)));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("status"))->text(), dialog->Status());
    // A short one is said whole, and a cut never splits a surrogate pair.
    QCOMPARE(TMemoFind::NotFoundText(QStringLiteral("abc")), QStringLiteral("Cannot find \"abc\""));
    const QString emoji = QString(63, u'e') + QStringLiteral("\U0001F600") + QStringLiteral("zz");
    QCOMPARE(TMemoFind::NotFoundText(emoji),
             QStringLiteral("Cannot find \"%1\u2026\" (67 characters)").arg(emoji.left(63)));
}

void TestFind::dialogStandsOffTheMatch_data() {
    QTest::addColumn<QRect>("window");
    // Whether the screen has room beside the window for the dialog.
    QTest::addColumn<bool>("roomBeside");
    QTest::newRow("room beside") << QRect(20, 20, 300, 250) << true;
    QTest::newRow("the window fills the screen") << QRect(QPoint(0, 0), QSize()) << false;
}

void TestFind::dialogStandsOffTheMatch() {
    // The dialog opens beside the window where there is room; a match that Find Next selects is
    // never left under it, press after press.
    QFETCH(QRect, window);
    QFETCH(bool, roomBeside);
    QTemporaryDir dir;
    CacheHome cache(dir.path());
    TMemo memo(nullptr);
    const QRect available = memo.screen()->availableGeometry();
    memo.setGeometry(window.isEmpty() ? available.adjusted(10, 10, -10, -10) : window);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QStringList lines;
    for (int i = 0; i < 80; ++i)
        lines << QStringLiteral("line %1 %2 needle").arg(i).arg(QString(i % 7 * 30, u'.'));
    memo.Lines.Add(lines);
    memo.SetSelStart(0);
    memo.Find().OpenDialog();
    TFindDialog *dialog = memo.Find().Dialog();
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QVERIFY(available.contains(dialog->frameGeometry()));
    QCOMPARE(!dialog->frameGeometry().intersects(memo.frameGeometry()), roomBeside);
    dialog->SetFindWhat(QStringLiteral("needle"));
    int moved = 0;
    for (int press = 0; press < 30; ++press) {
        const QPoint before = dialog->pos();
        memo.Find().Find(false);
        QTRY_VERIFY_WITH_TIMEOUT(!memo.Find().IsRunning(), 60000);
        QCOMPARE(memo.SelText(), QStringLiteral("needle"));
        const QRect box = memo.CharacterRect(memo.SelStart())
                              .united(memo.CharacterRect(memo.SelStart() + memo.SelLength() - 1));
        const QRect match(memo.viewport()->mapToGlobal(box.topLeft()), box.size());
        QVERIFY2(!dialog->frameGeometry().intersects(match),
                 qPrintable(QStringLiteral("press %1").arg(press)));
        QVERIFY2(available.contains(dialog->frameGeometry()),
                 qPrintable(QStringLiteral("press %1: %2,%3 %4x%5")
                                .arg(press)
                                .arg(dialog->x())
                                .arg(dialog->y())
                                .arg(dialog->width())
                                .arg(dialog->height())));
        moved += dialog->pos() != before;
    }
    // Over a window that fills the screen, some match came under it and it moved.
    QCOMPARE(moved > 0, !roomBeside);
}

UDPEEK_TEST_MAIN(TestFind)
#include "tst_find.moc"
