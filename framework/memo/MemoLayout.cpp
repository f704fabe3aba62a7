#include "MemoLayout.h"

#include "LogText.h"

#include <QPainter>

#include <algorithm>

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

// Whether FIRST STRONG ISOLATE before a text would isolate it right to left: its first strong
// character, outside the isolates it holds itself and before a PDI that would end the isolate,
// is right to left.
bool firstStrongIsRightToLeft(QStringView text) {
    int nested = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        switch (QChar::direction(codePointAt(text, i))) {
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
            ++nested;
            break;
        case QChar::DirPDI:
            if (nested == 0)
                return false;
            --nested;
            break;
        case QChar::DirL:
            if (nested == 0)
                return false;
            break;
        case QChar::DirR:
        case QChar::DirAL:
            if (nested == 0)
                return true;
            break;
        default:
            break;
        }
    }
    return false;
}

// Whether a received line would be laid out otherwise without its payload's isolate: whether it
// holds a character of a right-to-left class, an Arabic number or a directional control. The
// isolate's start costs the line a pass of the bidirectional algorithm and a shaping run of its
// own, a quarter of a short line's layout, so a line of left-to-right text goes without it.
bool isolationMatters(QStringView line) {
    for (qsizetype i = 0; i < line.size(); ++i) {
        // Below the Hebrew block every character is of a left-to-right or a neutral class.
        if (line[i].unicode() < 0x0590)
            continue;
        switch (QChar::direction(codePointAt(line, i))) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirPDF:
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirPDI:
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

char16_t TLineLayout::IsolateStart() {
    if (m_isolate < 0) {
        m_isolate = 0;
        if (m_payloadStart >= 0 && m_payloadStart < m_text.LineLength(m_line)) {
            const QString line = m_text.Line(m_line);
            if (isolationMatters(line))
                m_isolate = firstStrongIsRightToLeft(QStringView(line).mid(m_payloadStart))
                                ? RightToLeftIsolate
                                : LeftToRightIsolate;
        }
    }
    return char16_t(m_isolate);
}

bool TLineLayout::LayOutNext() {
    if (m_complete)
        return false;
    const qsizetype length = m_text.LineLength(m_line);
    const qsizetype start = m_pieces.empty() ? 0 : m_pieces.back().end;
    const qsizetype count = std::min(PieceChars, length - start);
    const bool last = start + count >= length;
    QString text = m_text.Mid(m_text.LineStart(m_line) + start, count);

    Piece piece{start, start + count, 0, 0, m_top, 0, -1, -1, nullptr};
    if (const char16_t isolate = IsolateStart(); isolate && m_payloadStart < start + count) {
        piece.isolateAt = int(std::max(m_payloadStart, start) - start);
        text.insert(piece.isolateAt, QChar(isolate));
    }
    if (!m_pieces.empty()) {
        const Piece &before = m_pieces.back();
        piece.firstRow = before.firstRow + before.rows;
        piece.y = before.y + before.height;
    }
    const auto layOut = [&](bool withPreedit) {
        piece.layout = std::make_unique<QTextLayout>(text, m_font, m_device);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        piece.layout->setTextOption(option);
        piece.layout->setCacheEnabled(true);
        piece.preeditAt = -1;
        QList<QTextLayout::FormatRange> formats;
        if (withPreedit) {
            piece.preeditAt = int(m_preeditOffset - start);
            piece.layout->setPreeditArea(PreeditPosition(piece), m_preedit);
            formats = m_preeditFormats;
            for (QTextLayout::FormatRange &range : formats)
                range.start += PreeditPosition(piece);
        }
        // The isolate's start is invisible and takes no room, in the line's font alone: a font
        // that lacks it would have Qt take it from a fallback font, whose taller ascent and
        // descent would make its row taller than the same text's without it.
        if (piece.isolateAt >= 0) {
            QTextLayout::FormatRange isolate{IsolatePosition(piece), 1, {}};
            isolate.format.setFontStyleStrategy(QFont::NoFontMerging);
            formats.append(isolate);
        }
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
        piece.end = start + count;
        // The last row of a piece that stops short of the line's end is laid out again, whole,
        // as the first of the next piece.
        if (!last && piece.rows > 1) {
            --piece.rows;
            piece.end = ToText(piece, piece.layout->lineAt(piece.rows).textStart());
        }
        const QTextLine lastRow = piece.layout->lineAt(piece.rows - 1);
        piece.height = lastRow.isValid() ? lastRow.y() + lastRow.height() : 0;
    };
    const bool preeditHere = m_preeditOffset >= start && (m_preeditOffset < start + count || last);
    layOut(preeditHere);
    if (preeditHere && !last && m_preeditOffset >= piece.end)
        layOut(false);
    if (piece.end <= start && !last)
        piece.end = start + count;
    m_complete = last;
    m_pieces.push_back(std::move(piece));
    return true;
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
    const qreal x = row.cursorToX(at);
    qreal width = 1;
    if (offset < m_text.LineLength(m_line)) {
        const int next = piece.layout->nextCursorPosition(at);
        if (next > at && next <= row.textStart() + row.textLength())
            width = std::max<qreal>(1, row.cursorToX(next) - x);
    }
    return QRectF(x, piece.y + row.y(), width, row.height());
}

void TLineLayout::Draw(QPainter &painter, QPointF origin, const QRectF &clip,
                       qsizetype selectionStart, qsizetype selectionEnd,
                       const QBrush &selectionBackground, const QBrush &selectionText,
                       qsizetype caret) {
    for (size_t i = 0;; ++i) {
        if (i == m_pieces.size() && !LayOutNext())
            break;
        Piece &piece = m_pieces[i];
        const QRectF band(origin.x(), origin.y() + piece.y, clip.right() - origin.x() + 1,
                          piece.height);
        // A band that only touches the clip has nothing to draw; given an empty rectangle to draw
        // in, QTextLayout would draw all its rows, for the clip to throw away.
        if (band.top() >= clip.bottom())
            break;
        if (band.bottom() <= clip.top())
            continue;
        const QRectF shown = band.intersected(clip);
        painter.save();
        painter.setClipRect(shown, Qt::IntersectClip);
        const QPointF at(origin.x(), band.top());
        QList<QTextLayout::FormatRange> selections;
        // Only a selection that is not empty and reaches into the piece (or its line's break):
        // given any range at all, QTextLayout draws the piece twice, once clipped to the range.
        if (selectionStart < selectionEnd && selectionEnd > piece.start &&
            selectionStart <= piece.end) {
            QTextLayout::FormatRange range;
            range.start = ToLayout(piece, std::max(selectionStart, piece.start));
            range.length = ToLayout(piece, selectionEnd) - range.start;
            range.format.setBackground(selectionBackground);
            range.format.setForeground(selectionText);
            selections.append(range);
        }
        piece.layout->draw(&painter, at, selections, shown);
        const bool lastPiece = m_complete && i + 1 == m_pieces.size();
        if (caret >= piece.start && (caret < piece.end || lastPiece)) {
            int position = ToLayout(piece, caret);
            if (piece.preeditAt >= 0 && caret - piece.start == piece.preeditAt)
                position = PreeditPosition(piece) + m_preeditCursor;
            piece.layout->drawCursor(&painter, at, position, 1);
        }
        painter.restore();
    }
}

void TLineLayout::Invalidate(qsizetype from) {
    // A line the user edits has no payload of its own any more: its isolate goes.
    const qsizetype payloadStart = m_text.PayloadStart(m_line);
    if (payloadStart != m_payloadStart) {
        m_payloadStart = payloadStart;
        m_isolate = -1;
        from = 0;
    }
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
