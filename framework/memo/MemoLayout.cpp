#include "MemoLayout.h"

#include "CharacterNames.h"
#include "LogText.h"

#include <QGlyphRun>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// The characters a piece lays out: small enough that a piece costs about a millisecond, large
// enough to hold many rows of any width a window has.
constexpr qsizetype PieceChars = 2048;

constexpr char16_t LeftToRightIsolate = 0x2066;
constexpr char16_t RightToLeftIsolate = 0x2067;

// The code point that starts at i, a surrogate pair read as one; i is left at its last unit.
char32_t codePointAt(QStringView text, qsizetype &i) {
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        ++i;
        return QChar::surrogateToUcs4(text[i - 1], text[i]);
    }
    return text[i].unicode();
}

// What a line holds that its layout heeds.
struct LineKinds {
    // A character of a right-to-left class or an Arabic number: the payload's isolate changes its
    // order.
    bool directional = false;
    // A character shown by its name.
    bool named = false;
};

// One pass over a line. Below the Hebrew block every character is of a left-to-right or a
// neutral class and none is shown by its name, so a line of such text costs a comparison a
// character.
LineKinds kindsOf(QStringView line) {
    LineKinds kinds;
    for (qsizetype i = 0; i < line.size() && !(kinds.directional && kinds.named); ++i) {
        if (line[i].unicode() < 0x0590)
            continue;
        if (HasShownName(line[i].unicode())) {
            kinds.named = true;
            continue;
        }
        switch (QChar::direction(codePointAt(line, i))) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
            kinds.directional = true;
            break;
        default:
            break;
        }
    }
    return kinds;
}

// Whether FIRST STRONG ISOLATE before a text would isolate it right to left, its named characters
// laid out as neutral ones: its first strong character is right to left.
bool firstStrongIsRightToLeft(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (HasShownName(text[i].unicode()))
            continue;
        switch (QChar::direction(codePointAt(text, i))) {
        case QChar::DirL:
            return false;
        case QChar::DirR:
        case QChar::DirAL:
            return true;
        default:
            break;
        }
    }
    return false;
}

} // namespace

TLineLayout::TLineLayout(const TLogText &text, int line, const QFont &font, qreal width,
                         QPaintDevice *device, qreal top)
    : m_text(text)
    , m_line(line)
    , m_font(font)
    , m_width(std::max<qreal>(1, width))
    , m_top(top)
    , m_device(device)
    , m_payloadStart(text.PayloadStart(line)) {}

TLineLayout::~TLineLayout() = default;

void TLineLayout::SetPreedit(qsizetype offset, const QString &text, int cursor,
                             const QList<QTextLayout::FormatRange> &formats) {
    m_preeditCursor = cursor;
    const qsizetype old = m_preeditOffset;
    if (text.isEmpty() && old < 0)
        return;
    m_preeditOffset = text.isEmpty() ? -1 : offset;
    m_preedit = text;
    m_preeditFormats = formats;
    if (old >= 0)
        Invalidate(old);
    if (m_preeditOffset >= 0)
        Invalidate(m_preeditOffset);
}

void TLineLayout::Classify() {
    if (m_isolate >= 0)
        return;
    m_isolate = 0;
    const QString line = m_text.Line(m_line);
    const LineKinds kinds = kindsOf(line);
    m_named = kinds.named;
    if (kinds.directional && m_payloadStart >= 0 && m_payloadStart < line.size())
        m_isolate = firstStrongIsRightToLeft(QStringView(line).mid(m_payloadStart))
                        ? RightToLeftIsolate
                        : LeftToRightIsolate;
}

char16_t TLineLayout::IsolateStart() {
    Classify();
    return char16_t(m_isolate);
}

bool TLineLayout::LayOutNext() {
    if (m_complete)
        return false;
    const qsizetype length = m_text.LineLength(m_line);
    const qsizetype start = m_pieces.empty() ? 0 : m_pieces.back().end;
    const qsizetype count = std::min(PieceChars, length - start);
    const bool last = start + count >= length;

    Piece piece{start, start + count, 0, 0, m_top, 0, -1, -1, {}, nullptr};
    const QString text = PieceText(piece);
    if (!m_pieces.empty()) {
        const Piece &before = m_pieces.back();
        piece.firstRow = before.firstRow + before.rows;
        piece.y = before.y + before.height;
    }
    const bool preeditHere = m_preeditOffset >= start && (m_preeditOffset < start + count || last);
    LayOutPiece(piece, text, preeditHere, last);
    if (preeditHere && !last && m_preeditOffset >= piece.end)
        LayOutPiece(piece, text, false, last);
    if (piece.end <= start && !last)
        piece.end = start + count;
    m_complete = last;
    m_pieces.push_back(std::move(piece));
    return true;
}

QString TLineLayout::PieceText(Piece &piece) {
    QString text = m_text.Mid(m_text.LineStart(m_line) + piece.start, piece.end - piece.start);
    // Each character shown by its name is laid out as a neutral placeholder as wide as its cell:
    // the name is drawn over it. So a directional control reorders nothing: see the class.
    if (IsolateStart(), m_named) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (HasShownName(text[i].unicode())) {
                piece.named.push_back({int(i), text[i].unicode()});
                text[i] = QChar(NamePlaceholder);
            }
        }
    }
    if (const char16_t isolate = IsolateStart(); isolate && m_payloadStart < piece.end) {
        piece.isolateAt = int(std::max(m_payloadStart, piece.start) - piece.start);
        text.insert(piece.isolateAt, QChar(isolate));
    }
    return text;
}

QList<QTextLayout::FormatRange> TLineLayout::PieceFormats(const Piece &piece,
                                                          bool withPreedit) const {
    QList<QTextLayout::FormatRange> formats;
    if (withPreedit) {
        formats = m_preeditFormats;
        for (QTextLayout::FormatRange &range : formats)
            range.start += PreeditPosition(piece);
    }
    // The isolate's start is invisible and takes no room, in the line's font alone: a font that
    // lacks it would have Qt take it from a fallback font, whose taller ascent and descent would
    // make its row taller than the same text's without it.
    if (piece.isolateAt >= 0) {
        QTextLayout::FormatRange isolate{IsolatePosition(piece), 1, {}};
        isolate.format.setFontStyleStrategy(QFont::NoFontMerging);
        formats.append(isolate);
    }
    // The placeholders likewise, unseen, widened to their cells; a run of cells of one width is
    // one range.
    if (!piece.named.empty()) {
        const TNameMetrics &metrics = NameMetrics(m_font, m_device);
        for (size_t i = 0; i < piece.named.size();) {
            const qreal width = metrics.CellWidth(ShownName(piece.named[i].c));
            size_t j = i + 1;
            while (j < piece.named.size() && piece.named[j].at == piece.named[j - 1].at + 1 &&
                   metrics.CellWidth(ShownName(piece.named[j].c)) == width)
                ++j;
            const int from = ToLayout(piece, piece.start + piece.named[i].at);
            QTextLayout::FormatRange range{from, int(j - i), {}};
            range.format.setFontStyleStrategy(QFont::NoFontMerging);
            range.format.setForeground(Qt::transparent);
            range.format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
            range.format.setFontLetterSpacing(width - metrics.placeholderAdvance);
            formats.append(range);
            i = j;
        }
    }
    return formats;
}

void TLineLayout::LayOutPiece(Piece &piece, const QString &text, bool withPreedit, bool last) {
    const qsizetype start = piece.start;
    const qsizetype end = start + std::min(PieceChars, m_text.LineLength(m_line) - start);
    piece.layout = std::make_unique<QTextLayout>(text, m_font, m_device);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    piece.layout->setTextOption(option);
    piece.layout->setCacheEnabled(true);
    piece.preeditAt = -1;
    if (withPreedit) {
        piece.preeditAt = int(m_preeditOffset - start);
        piece.layout->setPreeditArea(PreeditPosition(piece), m_preedit);
    }
    const QList<QTextLayout::FormatRange> formats = PieceFormats(piece, withPreedit);
    if (!formats.isEmpty())
        piece.layout->setFormats(formats);
    qreal y = 0;
    piece.layout->beginLayout();
    for (QTextLine row = piece.layout->createLine(); row.isValid();
         row = piece.layout->createLine()) {
        row.setLeadingIncluded(true);
        row.setLineWidth(m_width);
        row.setPosition(QPointF(0, y));
        y += row.height();
    }
    piece.layout->endLayout();
    piece.rows = std::max(1, piece.layout->lineCount());
    piece.end = end;
    // The last row of a piece that stops short of the line's end is laid out again, whole, as the
    // first of the next piece.
    if (!last && piece.rows > 1) {
        --piece.rows;
        piece.end = ToText(piece, piece.layout->lineAt(piece.rows).textStart());
    }
    const QTextLine lastRow = piece.layout->lineAt(piece.rows - 1);
    piece.height = lastRow.isValid() ? lastRow.y() + lastRow.height() : 0;
}

bool TLineLayout::HasRow(int row) {
    while (m_pieces.empty() || m_pieces.back().firstRow + m_pieces.back().rows <= row) {
        if (!LayOutNext())
            return false;
    }
    return true;
}

int TLineLayout::RowCount() {
    while (LayOutNext()) {
    }
    return m_pieces.back().firstRow + m_pieces.back().rows;
}

qreal TLineLayout::Height() {
    RowCount();
    return m_pieces.back().y + m_pieces.back().height;
}

qreal TLineLayout::HeightWithin(qreal limit) {
    if (m_pieces.empty())
        LayOutNext();
    while (m_pieces.back().y + m_pieces.back().height <= limit && LayOutNext()) {
    }
    return m_pieces.back().y + m_pieces.back().height;
}

TLineLayout::Piece &TLineLayout::PieceOfRow(int row) {
    HasRow(row);
    const auto found =
        std::upper_bound(m_pieces.begin(), m_pieces.end(), row,
                         [](int r, const Piece &piece) { return r < piece.firstRow + piece.rows; });
    return found == m_pieces.end() ? m_pieces.back() : *found;
}

TLineLayout::Piece &TLineLayout::PieceOf(qsizetype offset) {
    while (m_pieces.empty() || (m_pieces.back().end <= offset && !m_complete))
        LayOutNext();
    const auto found =
        std::upper_bound(m_pieces.begin(), m_pieces.end(), offset,
                         [](qsizetype at, const Piece &piece) { return at < piece.end; });
    return found == m_pieces.end() ? m_pieces.back() : *found;
}

int TLineLayout::PreeditPosition(const Piece &piece) const {
    // A pre-edit text at the payload's start is inside its isolate.
    return piece.preeditAt + (piece.isolateAt >= 0 && piece.preeditAt >= piece.isolateAt);
}

int TLineLayout::IsolatePosition(const Piece &piece) const {
    // A pre-edit text before the payload's start comes before the isolate's start.
    return piece.isolateAt +
           (piece.preeditAt >= 0 && piece.preeditAt < piece.isolateAt ? int(m_preedit.size()) : 0);
}

int TLineLayout::ToLayout(const Piece &piece, qsizetype offset) const {
    qsizetype at = offset - piece.start;
    const qsizetype in = at;
    if (piece.isolateAt >= 0 && in >= piece.isolateAt)
        ++at;
    if (piece.preeditAt >= 0 && in >= piece.preeditAt)
        at += m_preedit.size();
    return int(at);
}

qsizetype TLineLayout::ToText(const Piece &piece, int position) const {
    qsizetype at = position;
    if (piece.preeditAt >= 0) {
        const int preedit = PreeditPosition(piece);
        if (at > preedit)
            at = std::max<qsizetype>(preedit, at - m_preedit.size());
    }
    if (piece.isolateAt >= 0 && at > piece.isolateAt)
        --at;
    return piece.start + at;
}

int TLineLayout::RowOf(qsizetype offset) {
    const Piece &piece = PieceOf(offset);
    const QTextLine row = piece.layout->lineForTextPosition(ToLayout(piece, offset));
    const int number = row.isValid() ? row.lineNumber() : 0;
    return piece.firstRow + std::min(number, piece.rows - 1);
}

qreal TLineLayout::RowY(int row) {
    // The first row's room above it is its own.
    if (row <= 0)
        return 0;
    const Piece &piece = PieceOfRow(row);
    return piece.y + piece.layout->lineAt(std::min(row - piece.firstRow, piece.rows - 1)).y();
}

qreal TLineLayout::RowHeight(int row) {
    const Piece &piece = PieceOfRow(row);
    return piece.layout->lineAt(std::min(row - piece.firstRow, piece.rows - 1)).height() +
           (row <= 0 ? m_top : 0);
}

qreal TLineLayout::RowTextHeight(int row) {
    const Piece &piece = PieceOfRow(row);
    const QTextLine line = piece.layout->lineAt(std::min(row - piece.firstRow, piece.rows - 1));
    return line.ascent() + line.descent() + (row <= 0 ? m_top : 0);
}

qsizetype TLineLayout::RowStart(int row) {
    const Piece &piece = PieceOfRow(row);
    const QTextLine line = piece.layout->lineAt(std::min(row - piece.firstRow, piece.rows - 1));
    return ToText(piece, line.textStart());
}

qsizetype TLineLayout::RowEnd(int row) {
    const Piece &piece = PieceOfRow(row);
    const QTextLine line = piece.layout->lineAt(std::min(row - piece.firstRow, piece.rows - 1));
    return ToText(piece, line.textStart() + line.textLength());
}

qreal TLineLayout::CursorToX(qsizetype offset) {
    const Piece &piece = PieceOf(offset);
    const int at = ToLayout(piece, offset);
    return piece.layout->lineForTextPosition(at).cursorToX(at);
}

qsizetype TLineLayout::XToCursor(int row, qreal x) {
    const Piece &piece = PieceOfRow(row);
    const QTextLine line = piece.layout->lineAt(std::min(row - piece.firstRow, piece.rows - 1));
    return ToText(piece, line.xToCursor(x));
}

qsizetype TLineLayout::NextCursor(qsizetype offset, QTextLayout::CursorMode mode) {
    const Piece &piece = PieceOf(offset);
    // Past the places of the characters that have no offset, the isolate's start among them.
    const int end = piece.layout->text().size();
    int position = ToLayout(piece, offset);
    qsizetype next = offset;
    while (next <= offset && position < end) {
        position = piece.layout->nextCursorPosition(position, mode);
        next = ToText(piece, position);
    }
    return next;
}

qsizetype TLineLayout::PreviousCursor(qsizetype offset, QTextLayout::CursorMode mode) {
    if (offset <= 0)
        return 0;
    const Piece &piece = PieceOf(offset - 1);
    int position = ToLayout(piece, offset);
    qsizetype previous = offset;
    while (previous >= offset && position > 0) {
        position = piece.layout->previousCursorPosition(position, mode);
        previous = ToText(piece, position);
    }
    return previous;
}

QRectF TLineLayout::CursorRect(qsizetype offset) {
    const Piece &piece = PieceOf(offset);
    int at = ToLayout(piece, offset);
    if (piece.preeditAt >= 0 && offset - piece.start == piece.preeditAt)
        at = PreeditPosition(piece) + m_preeditCursor;
    const QTextLine row = piece.layout->lineForTextPosition(at);
    if (!row.isValid())
        return QRectF(0, piece.y, 1, QFontMetricsF(m_font).height());
    return QRectF(row.cursorToX(at), piece.y + row.y(), 1, row.height());
}

QRectF TLineLayout::CharacterBox(qsizetype offset) {
    const Piece &piece = PieceOf(offset);
    const int at = ToLayout(piece, offset);
    const QTextLine row = piece.layout->lineForTextPosition(at);
    if (!row.isValid())
        return QRectF(0, piece.y, 1, QFontMetricsF(m_font).height());
    // A named character's cell is where its name is drawn, whichever way its run goes.
    if (!piece.named.empty() && offset < m_text.LineLength(m_line)) {
        const auto named =
            std::lower_bound(piece.named.begin(), piece.named.end(), int(offset - piece.start),
                             [](const Named &n, int a) { return n.at < a; });
        if (named != piece.named.end() && named->at == offset - piece.start) {
            const QList<QGlyphRun> runs = row.glyphRuns(at, 1);
            if (!runs.isEmpty() && !runs.front().positions().isEmpty())
                return QRectF(runs.front().positions().front().x(), piece.y + row.y(),
                              NameMetrics(m_font, m_device).CellWidth(ShownName(named->c)),
                              row.height());
        }
    }
    qreal x = row.cursorToX(at);
    qreal width = 1;
    if (offset < m_text.LineLength(m_line)) {
        const int next = piece.layout->nextCursorPosition(at);
        if (next > at && next <= row.textStart() + row.textLength()) {
            // A right-to-left character's next place is on its left.
            const qreal to = row.cursorToX(next);
            width = std::max<qreal>(1, std::abs(to - x));
            x = std::min(x, to);
        }
    }
    return QRectF(x, piece.y + row.y(), width, row.height());
}

void TLineLayout::Invalidate(qsizetype from) {
    // A line the user edits has no payload of its own any more: its isolate goes.
    const qsizetype payloadStart = m_text.PayloadStart(m_line);
    if (payloadStart != m_payloadStart) {
        m_payloadStart = payloadStart;
        from = 0;
    }
    // The line is read again: the change may have brought a character shown by its name.
    m_isolate = -1;
    if (m_pieces.empty())
        return;
    auto found = std::upper_bound(m_pieces.begin(), m_pieces.end(), from,
                                  [](qsizetype at, const Piece &piece) { return at < piece.end; });
    // The row before the change may take up what the change made room for.
    if (found != m_pieces.begin())
        --found;
    m_pieces.erase(found, m_pieces.end());
    m_complete = false;
}
