/*
 * Keeps a log as an editable text whose lines lie in a TLogStore, with an index in memory of each
 * line's length and location. The index is cut into blocks that know their first line and
 * position, so a lookup is a search over blocks and a short walk. The line being edited stays
 * decoded in m_editedText until SettleEdited stores it. Edits change that line through EditText,
 * then call Resized, then let Splice add or remove the lines after it; lines added at the end go
 * through PushLine and FillLast. Read decodes stored lines and caches them.
 */
#include "LogText.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>

namespace {

// Locations that are no record of the store: an empty line, and the line being edited.
constexpr uint64_t NoRecord = TLogStore::OwnerBits;
// Differs from NoRecord but also lies within OwnerBits, so isStored refuses both and neither is
// taken for a record of the store.
constexpr uint64_t EditedLocation = uint64_t(1) << 62;

bool isStored(uint64_t location) {
    return (location & TLogStore::OwnerBits) == 0;
}

// Lines a block takes as lines are added at the end; a block that an edit makes longer is split
// into blocks of half that.
constexpr size_t BlockLines = 128;
// The lines read lately that stay decoded, and the characters they may hold together.
constexpr size_t CacheLines = 2048;
// Counted in UTF-16 units, so these 4194304 take 8 MiB.
constexpr qsizetype CacheCharacters = qsizetype(4) << 20;
// Emptying a log of more lines than this returns the memory freed to the system at once: the
// allocator keeps it otherwise, since the index's blocks are small allocations.
constexpr int LargeLog = 100000;
// The texts CopyRun copies out at once, beyond its last line.
constexpr size_t CopiedAtMost = size_t(4) << 20;
// A removal of more lines gives up the space of their records only when the log is emptied.
constexpr int FreeLinesAtMost = 1024;

bool isBreak(char16_t c) {
    return c == u'\n' || c == u'\r' || c == u'\u2029';
}

bool hasBreak(QStringView text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return isBreak(c.unicode()); });
}

// Calls piece with each piece between the line breaks of a text, in turn; a text with n breaks
// has n + 1 pieces.
template <class Piece> void forEachPiece(QStringView text, Piece piece) {
    qsizetype begin = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!isBreak(c))
            continue;
        piece(text.mid(begin, i - begin));
        // CR LF counts as one break: a, CR, LF, b gives the two pieces a and b, with no empty one
        // between.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        begin = i + 1;
    }
    piece(text.mid(begin));
}

// The pieces are views into text, which must outlive them. An empty text gives one empty piece, so
// the result has at least one.
std::vector<QStringView> splitAtBreaks(QStringView text) {
    std::vector<QStringView> pieces;
    forEachPiece(text, [&](QStringView p) { pieces.push_back(p); });
    return pieces;
}

bool isLatin1(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x100; });
}

// One handler serves all logs. Being a static inside the function, it is made at the first call,
// whatever the order in which other static objects are set up.
std::function<void(const QString &)> &problemHandler() {
    static std::function<void(const QString &)> handler;
    return handler;
}

// The characters a line shows as, found without decoding it where that is plain: a fixed part
// without CR or LF and an ASCII payload show one character a byte, and no line break (a payload's
// breaks show as marks). 0 where it is not plain, or the line is empty.
qsizetype plainLength(std::string_view bytes, size_t payloadStart) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (i < payloadStart ? (c == '\n' || c == '\r') : c >= 0x80)
            return 0;
    }
    return qsizetype(bytes.size());
}

} // namespace

TLogText::TLogText() {
    Clear();
}

void TLogText::SetOnStoreProblem(std::function<void(const QString &)> handler) {
    problemHandler() = std::move(handler);
}

void TLogText::ReportProblem() {
    if (m_reported || m_store.Failure() == TLogStore::Problem::None)
        return;
    // Set before the call, so that a handler leading back here does not report again. Clear leaves
    // it set, since the store's problem outlasts a reset too.
    m_reported = true;
    if (problemHandler())
        problemHandler()(m_store.FailureText());
}

// Goes back to the smallest text there is, one block with one empty line. Other methods rely on
// that minimum, as they take the last block and its last line without a check. The new generation
// makes cuts taken earlier void, because their locations point into a store that is emptied here.
void TLogText::Clear() {
    ++m_edits;
    ++m_generation;
    m_heldCuts = 0;
    const bool large = m_lineCount > LargeLog;
    // A log of many lines gives back the memory of its index, not only its file.
    std::vector<Block>().swap(m_blocks);
    m_blocks.push_back({0, 0, {MakeEntry(0, NoRecord)}});
    m_lineCount = 1;
    m_length = 0;
    m_edited = -1;
    m_editedText = QString();
    // The cache is keyed by location and must go with the store: new records may get locations
    // used before, and would show the old texts.
    m_cache.clear();
    m_cached.clear();
    m_cachedCharacters = 0;
    m_store.Reset();
    if (large)
        malloc_trim(0);
}

TLogText::Entry TLogText::MakeEntry(qsizetype length, uint64_t location) {
    Entry entry;
    entry.length = uint32_t(length);
    entry.SetLocation(location);
    return entry;
}

size_t TLogText::BlockOf(int line) const {
    if (line >= m_blocks.back().firstLine)
        return m_blocks.size() - 1;
    const auto after = std::upper_bound(m_blocks.begin(), m_blocks.end(), line,
                                        [](int l, const Block &b) { return l < b.firstLine; });
    return size_t(after - m_blocks.begin()) - 1;
}

const TLogText::Entry &TLogText::At(int line) const {
    const Block &block = m_blocks[BlockOf(line)];
    return block.lines[size_t(line - block.firstLine)];
}

TLogText::Entry &TLogText::At(int line) {
    Block &block = m_blocks[BlockOf(line)];
    return block.lines[size_t(line - block.firstLine)];
}

// Adds up the lengths before the line within its own block, at most 127 of them, each with 1 for
// its break.
qsizetype TLogText::LineStart(int line) const {
    const Block &block = m_blocks[BlockOf(line)];
    qsizetype position = block.firstPosition;
    for (int i = 0, n = line - block.firstLine; i < n; ++i)
        position += qsizetype(block.lines[size_t(i)].length) + 1;
    return position;
}

int TLogText::LineOf(qsizetype position) const {
    const auto after =
        std::upper_bound(m_blocks.begin() + 1, m_blocks.end(), position,
                         [](qsizetype p, const Block &b) { return p < b.firstPosition; });
    const Block &block = *(after - 1);
    qsizetype start = block.firstPosition;
    for (size_t i = 0; i < block.lines.size(); ++i) {
        const qsizetype end = start + qsizetype(block.lines[i].length);
        if (position <= end)
            return block.firstLine + int(i);
        start = end + 1;
    }
    return block.firstLine + int(block.lines.size()) - 1;
}

QString TLogText::Line(int line) const {
    return Read(At(line));
}

qsizetype TLogText::PayloadStart(int line) const {
    Extras extras;
    Read(At(line), &extras);
    return extras.payloadStart;
}

QString TLogText::Line(int line, int64_t &arrival) const {
    Extras extras;
    QString text = Read(At(line), &extras);
    arrival = extras.arrival;
    return text;
}

int64_t TLogText::Arrival(int line) const {
    Extras extras;
    Read(At(line), &extras);
    return extras.arrival;
}

// The fixed and payload parts are views into the store's buffers, good until the store is next
// used. A line with no 8-bit record, or whose record cannot be read, gives its text instead.
TLogText::Origin TLogText::LineOrigin(int line) const {
    Origin origin;
    const uint64_t location = At(line).Location();
    TLogStore::Record record;
    if (isStored(location) && m_store.Read(location, record)) {
        origin.arrival = record.time;
        if (record.kind == TLogStore::Kind::Ansi) {
            const size_t start = std::min<size_t>(record.payloadStart, record.bytes.size());
            origin.ansi = true;
            origin.fixed = record.bytes.substr(0, start);
            origin.payload = record.bytes.substr(start);
        }
    }
    if (!origin.ansi)
        origin.text = Line(line);
    return origin;
}

QString TLogText::Read(const Entry &entry, Extras *extras) const {
    const uint64_t location = entry.Location();
    if (extras)
        *extras = Extras();
    if (location == NoRecord)
        return {};
    if (location == EditedLocation)
        return m_editedText;
    const auto cached = m_cached.find(location);
    if (cached != m_cached.end()) {
        // Moves the line to the front as the one used last. Splicing a list keeps its iterators
        // valid, so m_cached needs no change.
        m_cache.splice(m_cache.begin(), m_cache, cached->second);
        if (extras)
            *extras = cached->second->extras;
        return cached->second->text;
    }
    TLogStore::Record record;
    QString text;
    Extras found;
    if (m_store.Read(location, record)) {
        found.arrival = record.time;
        text = Decode(record, &found.payloadStart);
    }
    // The index holds the length the text had when it was stored; a record read otherwise is
    // not shown as if it were right.
    if (text.size() != qsizetype(entry.length)) {
        // Filling up to the indexed length keeps every position in the log right, as positions are
        // summed from the index and not from the texts.
        text = QString(qsizetype(entry.length), QChar::ReplacementCharacter);
        found.payloadStart = -1;
    }
    Cache(location, text, found);
    if (extras)
        *extras = found;
    return text;
}

QString TLogText::Decode(const TLogStore::Record &record, qsizetype *payloadStart) {
    const std::string_view bytes = record.bytes;
    QString text;
    if (payloadStart)
        *payloadStart = -1;
    switch (record.kind) {
    case TLogStore::Kind::Ansi: {
        // As AnsiLineToDisplay shows it, knowing where the payload starts.
        const size_t fixed = std::min<size_t>(record.payloadStart, bytes.size());
        text = AnsiToDisplay(bytes.substr(0, fixed));
        // Given in characters shown, which may differ from the number of bytes before the payload
        // in the record.
        if (payloadStart)
            *payloadStart = text.size();
        text.reserve(text.size() + qsizetype(bytes.size() - fixed));
        AppendPayloadToDisplay(text, bytes.substr(fixed));
        break;
    }
    case TLogStore::Kind::Latin1:
        text = QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
        break;
    case TLogStore::Kind::Utf16:
        text.resize(qsizetype(bytes.size() / sizeof(char16_t)));
        // Copied rather than cast, as the record's bytes may not be aligned for char16_t.
        std::memcpy(text.data(), bytes.data(), size_t(text.size()) * sizeof(char16_t));
        break;
    }
    return text;
}

// Describes lines so that they can be read later without the index. A line whole in the file is
// given by its location; one still pending, kept in memory or being edited is copied into
// run.copied as a record, and its place there is marked with CopiedBit. An empty line, or one that
// cannot be read, keeps NoText.
void TLogText::CopyRun(int first, int count, Run &run) const {
    run.first = first;
    run.lines.clear();
    run.copied.clear();
    run.fileEnd = m_store.FileEnd();
    first = std::clamp(first, 0, m_lineCount);
    count = std::clamp(count, 0, m_lineCount - first);
    if (count == 0)
        return;
    run.lines.reserve(size_t(count));
    size_t block = BlockOf(first);
    size_t index = size_t(first - m_blocks[block].firstLine);
    for (int i = 0; i < count; ++i) {
        if (index == m_blocks[block].lines.size()) {
            ++block;
            index = 0;
        }
        const Entry &entry = m_blocks[block].lines[index++];
        const uint64_t location = entry.Location();
        Run::Line line{Run::NoText, entry.length};
        if (location == EditedLocation) {
            line.where = Run::CopiedBit | run.copied.size();
            TLogStore::PutRecord(
                run.copied, {TLogStore::Kind::Utf16, 0,
                             std::string_view(reinterpret_cast<const char *>(m_editedText.utf16()),
                                              size_t(m_editedText.size()) * sizeof(char16_t))});
        } else if (m_store.InFile(location)) {
            line.where = location;
        } else if (isStored(location)) {
            TLogStore::Record record;
            if (m_store.Read(location, record)) {
                line.where = Run::CopiedBit | run.copied.size();
                TLogStore::PutRecord(run.copied, record);
            }
        }
        run.lines.push_back(line);
        // Checked after the line is added, so one very long line still makes progress. The run may
        // end before count lines, and the size of run.lines tells how many it took.
        if (run.copied.size() > CopiedAtMost)
            break;
    }
}

// Hands over a null record for a line that is empty, being edited or unreadable; the length is
// right in each case. A record's bytes last until the store is next used, and the callback must
// not change the lines, since the place in the index is kept across calls.
void TLogText::ForEachRecord(
    int first, int count,
    const std::function<void(int, qsizetype, const TLogStore::Record *)> &line) const {
    first = std::clamp(first, 0, m_lineCount);
    count = std::clamp(count, 0, m_lineCount - first);
    if (count == 0)
        return;
    size_t block = BlockOf(first);
    size_t index = size_t(first - m_blocks[block].firstLine);
    for (int i = first; i < first + count; ++i) {
        if (index == m_blocks[block].lines.size()) {
            ++block;
            index = 0;
        }
        const Entry &entry = m_blocks[block].lines[index++];
        const uint64_t location = entry.Location();
        TLogStore::Record record;
        const bool read = isStored(location) && m_store.Read(location, record);
        line(i, qsizetype(entry.length), read ? &record : nullptr);
    }
}

void TLogText::Cache(uint64_t location, const QString &text, Extras extras) const {
    // A text of more than 1048576 characters, a quarter of the limit, is not kept, as it would
    // push out too many others.
    if (text.size() > CacheCharacters / 4 || m_cached.count(location))
        return;
    m_cache.push_front({location, text, extras});
    m_cached.emplace(location, m_cache.begin());
    m_cachedCharacters += text.size();
    // The line unused longest sits at the back and goes first. Its entry in the map is erased
    // before pop_back destroys the location it is found by.
    while (m_cache.size() > CacheLines || m_cachedCharacters > CacheCharacters) {
        m_cachedCharacters -= m_cache.back().text.size();
        m_cached.erase(m_cache.back().location);
        m_cache.pop_back();
    }
}

// Gives up a line's record together with its cached text. The store may give the same location to
// a later large record, which would otherwise show the text cached here.
void TLogText::Forget(uint64_t location) {
    if (!isStored(location))
        return;
    const auto cached = m_cached.find(location);
    if (cached != m_cached.end()) {
        m_cachedCharacters -= cached->second->text.size();
        m_cache.erase(cached->second);
        m_cached.erase(cached);
    }
    m_store.Free(location);
}

QString TLogText::Text() const {
    QString text;
    text.reserve(Length());
    for (int i = 0; i < m_lineCount; ++i) {
        if (i > 0)
            text += u'\n';
        text += Line(i);
    }
    return text;
}

QString TLogText::Mid(qsizetype position, qsizetype count) const {
    QString text;
    const qsizetype end = std::min(Length(), position + count);
    int line = LineOf(position);
    for (qsizetype start = LineStart(line); line < LineCount() && start <= end; ++line) {
        const qsizetype length = LineLength(line);
        const qsizetype from = std::max(position, start) - start;
        const qsizetype to = std::min(end - start, length);
        if (to > from)
            text += QStringView(Line(line)).mid(from, to - from);
        if (start + length < end)
            text += u'\n';
        start += length + 1;
    }
    return text;
}

// Text with all characters below U+0100 is kept at one byte each, half its size as UTF-16. An
// empty text takes no record, so an arrival passed with it is not kept.
uint64_t TLogText::StoreText(QStringView text, int64_t arrival) {
    if (text.isEmpty())
        return NoRecord;
    if (isLatin1(text)) {
        const QByteArray bytes = text.toLatin1();
        return m_store.Append(TLogStore::Kind::Latin1, 0,
                              std::string_view(bytes.constData(), size_t(bytes.size())), arrival);
    }
    return m_store.Append(TLogStore::Kind::Utf16, 0,
                          std::string_view(reinterpret_cast<const char *>(text.utf16()),
                                           size_t(text.size()) * sizeof(char16_t)),
                          arrival);
}

// Stores the edited text as one record, however many changes were made to the line before. The
// entry's length is right already, since Resized follows each change, and only its location is set
// here.
void TLogText::SettleEdited() {
    if (m_edited < 0)
        return;
    const uint64_t location = StoreText(m_editedText);
    At(m_edited).SetLocation(location);
    if (isStored(location))
        Cache(location, m_editedText, Extras());
    m_edited = -1;
    m_editedText = QString();
}

// Makes a line the one being edited and returns its text for changing; Resized must follow the
// change. The text is read before Forget gives up its record, and a line edited before is stored
// first, as there is room for one edited text only.
QString &TLogText::EditText(int line) {
    if (m_edited == line)
        return m_editedText;
    QString text = Line(line);
    SettleEdited();
    Entry &entry = At(line);
    Forget(entry.Location());
    entry.SetLocation(EditedLocation);
    m_edited = line;
    m_editedText = std::move(text);
    return m_editedText;
}

// Brings the index in line with m_editedText. Within the block only the entry's length changes;
// blocks after it store their first position and are moved by the difference.
void TLogText::Resized(int line) {
    const size_t block = BlockOf(line);
    Entry &entry = m_blocks[block].lines[size_t(line - m_blocks[block].firstLine)];
    const qsizetype change = m_editedText.size() - qsizetype(entry.length);
    entry.length = uint32_t(m_editedText.size());
    m_length += change;
    Shift(block + 1, 0, change);
}

void TLogText::Shift(size_t fromBlock, int lines, qsizetype characters) {
    if (lines == 0 && characters == 0)
        return;
    for (size_t i = fromBlock; i < m_blocks.size(); ++i) {
        m_blocks[i].firstLine += lines;
        m_blocks[i].firstPosition += characters;
    }
}

// Replaces count lines from first on with added. The blocks touched are rebuilt from what they
// keep before first, the new entries and what they keep after the last line removed; blocks
// further on are only shifted. The line edited must lie before first, so that its number stays
// right.
void TLogText::Splice(int first, int count, const std::vector<Entry> &added) {
    // Lines are only ever spliced after the first, so each one counts its break.
    const int end = first + count;
    const size_t firstBlock = first < m_lineCount ? BlockOf(first) : m_blocks.size() - 1;
    const size_t lastBlock = count > 0 ? BlockOf(end - 1) : firstBlock;
    const Block &head = m_blocks[firstBlock];
    const Block &tail = m_blocks[lastBlock];
    const size_t headKept = size_t(first - head.firstLine);
    // With count 0 this equals headKept, so the block is parted at first and none of its lines is
    // lost.
    const size_t tailKept = size_t(end - tail.firstLine);

    std::vector<Entry> merged;
    merged.reserve(headKept + added.size() + (tail.lines.size() - tailKept));
    merged.insert(merged.end(), head.lines.begin(), head.lines.begin() + qsizetype(headKept));
    merged.insert(merged.end(), added.begin(), added.end());
    merged.insert(merged.end(), tail.lines.begin() + qsizetype(tailKept), tail.lines.end());

    qsizetype removed = 0;
    for (size_t b = firstBlock; b <= lastBlock && count > 0; ++b) {
        const Block &block = m_blocks[b];
        const size_t from = b == firstBlock ? headKept : 0;
        const size_t to = b == lastBlock ? tailKept : block.lines.size();
        for (size_t i = from; i < to; ++i) {
            removed += qsizetype(block.lines[i].length) + 1;
            if (count <= FreeLinesAtMost)
                Forget(block.lines[i].Location());
        }
    }
    qsizetype inserted = 0;
    for (const Entry &entry : added)
        inserted += qsizetype(entry.length) + 1;
    // Lines are spliced only after the line just edited, which keeps its place.
    Q_ASSERT(m_edited < first);

    std::vector<Block> made;
    // Half-filled blocks leave room for later edits: 130 entries make blocks of 64, 64 and 2. When
    // nothing is left to merge, no block is made and the old ones simply go.
    const size_t per = merged.size() <= BlockLines ? merged.size() : BlockLines / 2;
    qsizetype position = head.firstPosition;
    int line = head.firstLine;
    for (size_t from = 0; from < merged.size(); from += per) {
        const size_t to = std::min(merged.size(), from + per);
        Block block{
            position, line,
            std::vector<Entry>(merged.begin() + qsizetype(from), merged.begin() + qsizetype(to))};
        for (const Entry &entry : block.lines)
            position += qsizetype(entry.length) + 1;
        line += int(to - from);
        made.push_back(std::move(block));
    }
    // Comes after the new blocks are built, since head and tail refer into m_blocks.
    m_blocks.erase(m_blocks.begin() + qsizetype(firstBlock),
                   m_blocks.begin() + qsizetype(lastBlock) + 1);
    m_blocks.insert(m_blocks.begin() + qsizetype(firstBlock), std::make_move_iterator(made.begin()),
                    std::make_move_iterator(made.end()));
    const int lineChange = int(added.size()) - count;
    // The first block after the new ones, whose start moves by the lines and characters gained or
    // lost.
    Shift(firstBlock + made.size(), lineChange, inserted - removed);
    m_lineCount += lineChange;
    m_length += inserted - removed;
}

// Text without a break changes one line. Otherwise the line is cut at the column: X, break, Y,
// break, Z put at column 2 of abcd leaves abX in the edited line and adds the lines Y and Zcd
// after it.
void TLogText::Insert(qsizetype position, QStringView text) {
    if (text.isEmpty())
        return;
    ++m_edits;
    position = std::clamp<qsizetype>(position, 0, Length());
    const int line = LineOf(position);
    const qsizetype column = position - LineStart(line);
    const std::vector<QStringView> pieces = splitAtBreaks(text);

    if (pieces.size() == 1) {
        EditText(line).insert(column, text);
        Resized(line);
        ReportProblem();
        return;
    }
    QString &edited = EditText(line);
    const QString tail = edited.mid(column);
    edited.truncate(column);
    edited.append(pieces.front());
    Resized(line);
    std::vector<Entry> added;
    added.reserve(pieces.size() - 1);
    for (size_t i = 1; i < pieces.size(); ++i) {
        if (i + 1 < pieces.size()) {
            added.push_back(MakeEntry(pieces[i].size(), StoreText(pieces[i])));
        } else {
            const QString last = pieces[i].toString() + tail;
            added.push_back(MakeEntry(last.size(), StoreText(last)));
        }
    }
    Splice(line + 1, 0, added);
    ReportProblem();
}

// Removing across lines joins the start of the first line and the rest of the last one in the
// first, then splices out the lines after it. Removing just the break between abc and de gives
// abcde.
void TLogText::Remove(qsizetype position, qsizetype count) {
    position = std::clamp<qsizetype>(position, 0, Length());
    count = std::clamp<qsizetype>(count, 0, Length() - position);
    if (count == 0)
        return;
    ++m_edits;
    if (count == Length() && m_heldCuts == 0) {
        // Emptied: every record goes at once, and the file with them, unless a cut still holds
        // lines of it.
        Clear();
        return;
    }
    const int first = LineOf(position);
    const int last = LineOf(position + count);
    const qsizetype firstColumn = position - LineStart(first);
    if (first == last) {
        EditText(first).remove(firstColumn, count);
        Resized(first);
    } else {
        // Worked out before the first line changes, since LineStart of the last line depends on
        // the lengths before it, and before Splice gives up the last line's record.
        const QString tail = Line(last).mid(position + count - LineStart(last));
        QString &edited = EditText(first);
        edited.truncate(firstColumn);
        edited.append(tail);
        Resized(first);
        Splice(first + 1, last - first, {});
    }
    ReportProblem();
}

// Adds a line at the end without touching earlier blocks. A new block starts one past the text's
// length, after the break: behind a text of 5 characters it starts at 6.
void TLogText::PushLine(const Entry &entry) {
    if (m_blocks.back().lines.size() >= BlockLines) {
        Block block{m_length + 1, m_lineCount, {}};
        block.lines.reserve(BlockLines);
        m_blocks.push_back(std::move(block));
    }
    m_blocks.back().lines.push_back(entry);
    ++m_lineCount;
    m_length += qsizetype(entry.length) + 1;
}

// Puts an entry in place of the last line, which must be empty, as only the new length is added to
// the total.
void TLogText::FillLast(const Entry &entry) {
    // The last line may be the one being edited, with nothing in it. Left marked, it would later
    // be settled, and its empty text would replace the location set here.
    if (m_edited == m_lineCount - 1) {
        m_edited = -1;
        m_editedText = QString();
    }
    m_blocks.back().lines.back() = entry;
    m_length += qsizetype(entry.length);
}

// Adds a line that may show as several, all with the same arrival. On an empty last line, adding x
// leaves x and a new empty line for the next one. After typed text it starts a new line and adds
// no empty one behind, so the next call starts a new line again.
void TLogText::AddPieces(QStringView line, int64_t arrival) {
    const bool atBreak = Last().length == 0;
    if (!atBreak) {
        // Something was typed after the last break: a break first.
        PushLine(MakeEntry(0, NoRecord));
    }
    // The first piece goes into the empty last line, each further one on a line of its own.
    bool first = true;
    forEachPiece(line, [&](QStringView piece) {
        if (!first)
            PushLine(MakeEntry(0, NoRecord));
        first = false;
        FillLast(MakeEntry(piece.size(), StoreText(piece, arrival)));
    });
    if (atBreak)
        PushLine(MakeEntry(0, NoRecord));
}

void TLogText::AddLine(QStringView line, int64_t arrival) {
    AddPieces(line, arrival);
    ReportProblem();
}

// Keeps a line as its 8-bit bytes where it shows as exactly one line, and decodes it here only
// when plainLength cannot tell its length. The length indexed must equal what Decode makes of the
// record, or Read shows replacement characters in its place.
void TLogText::AddLines(const std::vector<TAnsiLine> &lines) {
    for (const TAnsiLine &line : lines) {
        const std::string_view bytes = line.Text;
        const size_t payloadStart = std::min(line.PayloadStart, bytes.size());
        qsizetype length = plainLength(bytes, payloadStart);
        if (length <= 0 || payloadStart > TLogStore::MaxPayloadStart) {
            const QString shown = AnsiLineToDisplay(bytes, payloadStart);
            // A line that shows as several, or none, is kept as what it shows.
            if (shown.isEmpty() || payloadStart > TLogStore::MaxPayloadStart || hasBreak(shown)) {
                AddPieces(shown, line.Arrival);
                continue;
            }
            length = shown.size();
        }
        // Asked anew for each line, as the one before may have left the last line empty or filled.
        const bool atBreak = Last().length == 0;
        if (!atBreak)
            PushLine(MakeEntry(0, NoRecord));
        const uint64_t location =
            m_store.Append(TLogStore::Kind::Ansi, uint32_t(payloadStart), bytes, line.Arrival);
        FillLast(MakeEntry(length, location));
        if (atBreak)
            PushLine(MakeEntry(0, NoRecord));
    }
    ReportProblem();
}

// Lets visit change the entries in place. It must not add or remove lines, as the block and index
// are kept from one call to the next.
template <class Visit> void TLogText::ForEachEntry(int first, int count, Visit visit) {
    if (count <= 0)
        return;
    size_t block = BlockOf(first);
    size_t index = size_t(first - m_blocks[block].firstLine);
    for (int i = 0; i < count; ++i) {
        if (index == m_blocks[block].lines.size()) {
            ++block;
            index = 0;
        }
        visit(m_blocks[block].lines[index++]);
    }
}

// Counts what the cut holds itself in units of char16_t: its two texts and its index entries. The
// text of its whole lines stays in the store and is not counted.
qsizetype TLogText::Cut::Weight() const {
    return m_head.size() + m_tail.size() +
           qsizetype(m_lines.size() * sizeof(Entry) / sizeof(char16_t));
}

// Works on cuts without kept lines, where the head is the whole text and so gives the length.
void TLogText::Cut::Prepend(const Cut &before) {
    Q_ASSERT(IsText() && before.IsText());
    m_head.prepend(before.m_head);
    m_length = m_head.size();
}

void TLogText::Cut::Append(const Cut &after) {
    Q_ASSERT(IsText() && after.IsText());
    m_head.append(after.m_head);
    m_length = m_head.size();
}

// Removes a range and hands it back for Put or Drop. Whole lines inside move by their entries,
// without reading or copying their text. From the lines abc, de and fgh, position 1 and count 7
// give the head bc, the line de and the tail f, and leave agh.
TLogText::Cut TLogText::Take(qsizetype position, qsizetype count) {
    Cut cut;
    position = std::clamp<qsizetype>(position, 0, Length());
    count = std::clamp<qsizetype>(count, 0, Length() - position);
    if (count == 0)
        return cut;
    const int first = LineOf(position);
    const int last = LineOf(position + count);
    cut.m_length = count;
    if (last - first < 2) {
        // No whole line in it: a copy, as the edit's own text would be.
        cut.m_head = Mid(position, count);
        // Emptying the text may start its store anew, which a copy outlives.
        Remove(position, count);
        cut.m_generation = m_generation;
        return cut;
    }
    // The lines between keep their records, which the removal must not give up.
    SettleEdited();
    cut.m_broken = true;
    cut.m_head = Line(first).mid(position - LineStart(first));
    cut.m_tail = Line(last).left(position + count - LineStart(last));
    cut.m_lines.reserve(size_t(last - first - 1));
    // While a cut holds lines, Remove does not empty the log through Clear, which would take their
    // records away.
    ++m_heldCuts;
    ForEachEntry(first + 1, last - first - 1, [&](Entry &entry) {
        cut.m_lines.push_back(entry);
        // With no record the entry gives Forget nothing to free when Splice drops the line. Its
        // length stays, as Splice counts the characters removed from it.
        entry.SetLocation(NoRecord);
    });
    ++m_edits;
    const QString tail = Line(last).mid(position + count - LineStart(last));
    QString &edited = EditText(first);
    edited.truncate(position - LineStart(first));
    edited.append(tail);
    Resized(first);
    Splice(first + 1, last - first, {});
    ReportProblem();
    cut.m_generation = m_generation;
    return cut;
}

// Puts a cut back as the reverse of Take: the head bc goes behind a in agh, the entry for de
// follows, and the tail f is joined with the rest gh on a last line. The kept entries go into the
// index as they are, so their records are not written again.
void TLogText::Put(qsizetype position, Cut &&cut) {
    Cut taken = std::move(cut);
    // A cut from before the last Clear is dropped without a change to the text. The count of held
    // cuts needs no correction then, as Clear set it to 0.
    if (taken.m_generation != m_generation || taken.m_length == 0)
        return;
    position = std::clamp<qsizetype>(position, 0, Length());
    if (!taken.m_broken) {
        Insert(position, taken.m_head);
        return;
    }
    --m_heldCuts;
    ++m_edits;
    const int line = LineOf(position);
    // Found before the line changes, like the rest of the line below, which must be copied out
    // before the truncation.
    const qsizetype column = position - LineStart(line);
    QString &edited = EditText(line);
    const QString rest = edited.mid(column);
    edited.truncate(column);
    edited.append(taken.m_head);
    Resized(line);
    std::vector<Entry> added = std::move(taken.m_lines);
    const QString last = taken.m_tail + rest;
    added.push_back(MakeEntry(last.size(), StoreText(last)));
    Splice(line + 1, 0, added);
    ReportProblem();
}

// Ends a cut that will not be put back and gives up the records of its whole lines. Cuts of text
// alone hold no records and were not counted, so they need nothing.
void TLogText::Drop(Cut &&cut) {
    Cut dropped = std::move(cut);
    if (dropped.m_generation != m_generation || !dropped.m_broken)
        return;
    --m_heldCuts;
    // As in Splice, freeing very many records one by one is skipped; their space stays taken until
    // the store is reset.
    if (dropped.m_lines.size() > size_t(FreeLinesAtMost))
        return;
    for (const Entry &entry : dropped.m_lines)
        Forget(entry.Location());
}
