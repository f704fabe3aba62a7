/*
 * Keeps a log as an array of line records, each with its start position, its length and a pointer
 * to characters held in chunks. An edit stores new text for the lines it touches, then has
 * Renumber set the starts after them; AddLine works out starts from the last record, so it need
 * not walk the lines above. A position counts each line break as one character, whatever form it
 * came in. There is at least one line at all times, which Length and AddLine rely on. Text that an
 * edit replaces keeps its place in the chunk until Clear.
 */
#include "LogText.h"

#include <algorithm>
#include <cstring>

namespace {

// Characters a chunk of the store holds; a longer line gets a chunk of its own.
constexpr qsizetype ChunkChars = qsizetype(1) << 20;

bool isBreak(char16_t c) {
    return c == u'\n' || c == u'\r' || c == u'\u2029';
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
        // CR LF is one break: "a\r\nb" gives "a" and "b", with no empty piece between them.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        begin = i + 1;
    }
    piece(text.mid(begin));
}

std::vector<QStringView> splitAtBreaks(QStringView text) {
    std::vector<QStringView> pieces;
    forEachPiece(text, [&](QStringView p) { pieces.push_back(p); });
    return pieces;
}

QString concat(std::initializer_list<QStringView> parts) {
    QString text;
    qsizetype size = 0;
    for (QStringView part : parts)
        size += part.size();
    text.reserve(size);
    for (QStringView part : parts)
        text.append(part);
    return text;
}

} // namespace

TLogText::TLogText() {
    Clear();
}

void TLogText::Clear() {
    m_lines.assign(1, {0, nullptr, 0});
    m_chunks.clear();
    // Must go with the chunks, or the next Store would write into freed memory.
    m_current = nullptr;
    m_used = 0;
}

QString TLogText::Line(int line) const {
    const LineRef &ref = m_lines[size_t(line)];
    return QStringView(ref.data, ref.length).toString();
}

qsizetype TLogText::Length() const {
    return m_lines.back().start + m_lines.back().length;
}

QString TLogText::Text() const {
    QString text;
    text.reserve(Length());
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (i > 0)
            text += u'\n';
        text += QStringView(m_lines[i].data, m_lines[i].length);
    }
    return text;
}

QString TLogText::Mid(qsizetype position, qsizetype count) const {
    QString text;
    // With the lines "ab" and "cd", Mid(1, 3) ends at 4: it takes "b", the break at 2 and then
    // "c".
    const qsizetype end = std::min(Length(), position + count);
    for (int line = LineOf(position); line < LineCount() && LineStart(line) <= end; ++line) {
        const qsizetype start = LineStart(line);
        const qsizetype from = std::max(position, start) - start;
        const qsizetype to = std::min(end - start, m_lines[size_t(line)].length);
        if (to > from)
            text += Line(line).mid(from, to - from);
        if (start + m_lines[size_t(line)].length < end)
            text += u'\n';
    }
    return text;
}

int TLogText::LineOf(qsizetype position) const {
    const auto after = std::upper_bound(m_lines.begin(), m_lines.end(), position,
                                        [](qsizetype p, const LineRef &l) { return p < l.start; });
    return static_cast<int>(after - m_lines.begin()) - 1;
}

const char16_t *TLogText::Store(QStringView text) {
    const qsizetype n = text.size();
    if (n == 0)
        return nullptr;
    char16_t *at;
    // A long text gets an array of its own and leaves the current chunk in use. So moving on to a
    // new chunk wastes less than a quarter of the old one.
    if (n > ChunkChars / 4) {
        at = m_chunks.emplace_back(new char16_t[size_t(n)]).get();
    } else {
        if (!m_current || ChunkChars - m_used < n) {
            m_current = m_chunks.emplace_back(new char16_t[size_t(ChunkChars)]).get();
            m_used = 0;
        }
        at = m_current + m_used;
        m_used += n;
    }
    std::memcpy(at, text.utf16(), size_t(n) * sizeof(char16_t));
    return at;
}

// Tells whether Store would put room more characters right behind this line's own. The tests
// mirror those in Store: a text it would give its own array, or one that needs a new chunk, would
// not adjoin the line.
bool TLogText::EndsStore(const LineRef &line, qsizetype room) const {
    return room <= ChunkChars / 4 && m_current && line.data &&
           line.data + line.length == m_current + m_used && ChunkChars - m_used >= room;
}

// Leaves the starts of later lines as they were; the caller has to put them right.
void TLogText::SetLine(size_t line, QStringView text) {
    m_lines[line].data = Store(text);
    m_lines[line].length = text.size();
}

void TLogText::Renumber(size_t from) {
    for (size_t i = std::max<size_t>(from, 1); i < m_lines.size(); ++i)
        m_lines[i].start = m_lines[i - 1].start + m_lines[i - 1].length + 1;
}

void TLogText::Insert(qsizetype position, QStringView text) {
    if (text.isEmpty())
        return;
    position = std::clamp<qsizetype>(position, 0, Length());
    const size_t line = size_t(LineOf(position));
    const qsizetype column = position - m_lines[line].start;
    const QString current = Line(int(line));
    const std::vector<QStringView> pieces = splitAtBreaks(text);

    if (pieces.size() == 1) {
        if (column == current.size() && EndsStore(m_lines[line], text.size())) {
            // Typing at the end of the line stored last extends it in place.
            Store(text);
            m_lines[line].length += text.size();
        } else {
            SetLine(line, concat({current.left(column), text, current.mid(column)}));
        }
        Renumber(line + 1);
        return;
    }

    // The line splits here: "x\ny" put at column 1 of "ab" leaves "ax" in place and adds "yb", the
    // last piece taking the tail.
    const QString tail = current.mid(column);
    if (column > 0 || !pieces.front().isEmpty())
        SetLine(line, concat({current.left(column), pieces.front()}));
    else
        SetLine(line, {});
    std::vector<LineRef> added;
    added.reserve(pieces.size() - 1);
    for (size_t i = 1; i < pieces.size(); ++i) {
        const QString piece =
            i + 1 == pieces.size() ? concat({pieces[i], tail}) : pieces[i].toString();
        // The start of 0 is filled in by Renumber below.
        added.push_back({0, Store(piece), piece.size()});
    }
    m_lines.insert(m_lines.begin() + qsizetype(line) + 1, added.begin(), added.end());
    Renumber(line + 1);
}

void TLogText::Remove(qsizetype position, qsizetype count) {
    position = std::clamp<qsizetype>(position, 0, Length());
    count = std::clamp<qsizetype>(count, 0, Length() - position);
    if (count == 0)
        return;
    const size_t first = size_t(LineOf(position));
    const size_t last = size_t(LineOf(position + count));
    const qsizetype firstColumn = position - m_lines[first].start;
    // Removing only a break joins two lines: with "ab" and "cd", Remove(2, 1) gives columns 2 and
    // 0, hence "abcd", and the second record is erased.
    const qsizetype lastColumn = position + count - m_lines[last].start;
    const QString joined =
        concat({Line(int(first)).left(firstColumn), Line(int(last)).mid(lastColumn)});
    SetLine(first, joined);
    m_lines.erase(m_lines.begin() + qsizetype(first) + 1, m_lines.begin() + qsizetype(last) + 1);
    Renumber(first + 1);
}

void TLogText::AddLine(QStringView line) {
    const size_t last = m_lines.size() - 1;
    const bool atBreak = m_lines[last].length == 0;
    if (!atBreak) {
        // Something was typed after the last break: a break first.
        m_lines.push_back({Length() + 1, nullptr, 0});
    }
    // The first piece goes into the empty last line, each further one on a line of its own.
    bool first = true;
    forEachPiece(line, [&](QStringView piece) {
        // Length reads the last record, so the piece before must already be set when the next line
        // is pushed.
        if (!first)
            m_lines.push_back({Length() + 1, nullptr, 0});
        first = false;
        SetLine(m_lines.size() - 1, piece);
    });
    // Keeps an empty line last for the next call: "a" added to an empty log leaves "a" and "", but
    // added after a typed "x" it leaves "x" and "a".
    if (atBreak)
        m_lines.push_back({Length() + 1, nullptr, 0});
}

void TLogText::AddLines(const std::vector<TAnsiLine> &lines) {
    for (const TAnsiLine &line : lines)
        AddLine(AnsiLineToDisplay(line.Text, line.PayloadStart));
}
