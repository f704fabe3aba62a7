// Drawing a line's layout: its pieces in the clip, the selection, the caret, and the boxed names
// of the characters a person cannot see.

#include "MemoLayout.h"

#include "CharacterNames.h"

#include <QGlyphRun>
#include <QPainter>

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
            // The placeholders it holds stay unseen, drawn over in turn.
            for (const Named &named : piece.named) {
                const qsizetype offset = piece.start + named.at;
                if (offset < selectionStart || offset >= selectionEnd)
                    continue;
                QTextLayout::FormatRange hidden{ToLayout(piece, offset), 1, {}};
                hidden.format.setBackground(selectionBackground);
                hidden.format.setForeground(Qt::transparent);
                selections.append(hidden);
            }
        }
        piece.layout->draw(&painter, at, selections, shown);
        if (!piece.named.empty())
            DrawNames(painter, piece, at, shown, selectionStart, selectionEnd,
                      selectionText.color());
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

void TLineLayout::DrawNames(QPainter &painter, const Piece &piece, QPointF at, const QRectF &shown,
                            qsizetype selectionStart, qsizetype selectionEnd,
                            const QColor &selectionText) {
    const TNameMetrics &metrics = NameMetrics(m_font, m_device);
    const QColor text = painter.pen().color();
    auto named = piece.named.begin();
    for (int r = 0; r < piece.rows && named != piece.named.end(); ++r) {
        const QTextLine row = piece.layout->lineAt(r);
        const qsizetype rowEnd = ToText(piece, row.textStart() + row.textLength());
        const qreal top = at.y() + row.y();
        const qreal height = row.ascent() + row.descent();
        const bool rowShown = top < shown.bottom() && top + row.height() > shown.top();
        for (; named != piece.named.end() && piece.start + named->at < rowEnd; ++named) {
            if (!rowShown)
                continue;
            const qsizetype offset = piece.start + named->at;
            const int position = ToLayout(piece, offset);
            const QList<QGlyphRun> runs = row.glyphRuns(position, 1);
            if (runs.isEmpty() || runs.front().positions().isEmpty())
                continue;
            const QString name = ShownName(named->c);
            const QRectF cell(at.x() + runs.front().positions().front().x(), top,
                              metrics.CellWidth(name), height);
            const bool selected = offset >= selectionStart && offset < selectionEnd;
            DrawName(painter, cell, name, metrics.nameFont, selected ? selectionText : text);
        }
    }
}
