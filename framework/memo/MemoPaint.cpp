// Drawing the log: the lines in view with the selection and the caret, and the gutter of their
// arrival times.

#include "Memo.h"

#include "MemoGutter.h"
#include "MemoLayout.h"

#include <QAction>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace {

// Characters of laid-out lines kept beyond those in view before the cache is trimmed.
constexpr qsizetype LayoutCacheWeight = qsizetype(4) << 20;
constexpr size_t LayoutCacheLimit = 512;

} // namespace

void TMemo::paintEvent(QPaintEvent *event) {
    // A view settled here cannot move what is drawn already: what changed is drawn next time.
    m_painting = true;
    Settle();
    m_painting = false;
    if (m_changedLine >= 0 || !m_leftCaret.isNull())
        DrawChanges();
    QPainter painter(viewport());
    const QPalette &colours = palette();
    painter.setPen(colours.color(QPalette::Text));
    const qsizetype selStart = SelStart();
    const qsizetype selEnd = selStart + SelLength();
    const bool caretVisible = hasFocus() && m_caretShown;
    const QRectF clip = event->rect();
    const qreal bottom = viewport()->height();

    m_top.line = std::min(m_top.line, m_text.LineCount() - 1);
    TLineLayout *first = LayoutOf(m_top.line);
    if (!first->HasRow(m_top.row))
        m_top.row = first->RowCount() - 1;
    qreal y = TopMargin() - first->RowY(m_top.row);
    int last = m_top.line;
    for (int line = m_top.line; line < m_text.LineCount() && y < bottom; ++line) {
        TLineLayout *layout = LayoutOf(line);
        const qsizetype start = m_text.LineStart(line);
        const qsizetype length = m_text.LineLength(line);
        const bool caretHere = caretVisible && m_caret >= start && m_caret <= start + length;
        // Rows above the view's top edge are not drawn: the first row's top is the view's.
        QRectF shown = clip;
        if (line == m_top.line)
            shown.setTop(std::max(clip.top(), y + first->RowY(m_top.row)));
        if (shown.isValid())
            layout->Draw(painter, QPointF(LeftEdge(), y), shown, selStart - start, selEnd - start,
                         colours.brush(QPalette::Highlight),
                         colours.brush(QPalette::HighlightedText),
                         caretHere ? m_caret - start : -1);
        if (m_showTimes && shown.isValid())
            DrawGutter(painter, line, y, *layout, event->region());
        y += layout->HeightWithin(bottom - y);
        last = line;
    }
    // Layouts of lines that left the view are let go once they outnumber those in view, so that
    // a stream of appended lines keeps few.
    const size_t kept = std::min(LayoutCacheLimit, 2 * size_t(last - m_top.line + 1) + 32);
    if (m_layouts.size() > kept || LaidOutCharacters() > LayoutCacheWeight) {
        const int caretLine = m_text.LineOf(m_caret);
        for (auto it = m_layouts.begin(); it != m_layouts.end();) {
            if ((it->first < m_top.line || it->first > last) && it->first != caretLine)
                it = m_layouts.erase(it);
            else
                ++it;
        }
    }
}

void TMemo::DrawGutter(QPainter &painter, int line, qreal top, TLineLayout &layout,
                       const QRegion &clip) const {
    // Only what the paint reaches is formatted and drawn: in a steady stream's frame the new
    // rows and the caret's old place, not the bounding box of the two.
    const qreal width = LeftEdge() - Margin;
    const QRectF first = layout.CursorRect(0);
    const QRectF clockBox(Margin, top + first.top(), width, first.height());
    const QRectF dateBox(Margin, top, width, first.top());
    const bool clockShown = clip.intersects(clockBox.toAlignedRect());
    const bool dateShown = dateBox.height() > 0 && clip.intersects(dateBox.toAlignedRect());
    if (!clockShown && !dateShown)
        return;
    const TGutterText text = GutterText(m_text.Arrival(line), PreviousArrival(m_text, line));
    if (text.clock.isEmpty())
        return;
    painter.save();
    painter.setPen(palette().color(QPalette::PlaceholderText));
    if (clockShown)
        painter.drawText(clockBox, Qt::AlignLeft | Qt::AlignVCenter, text.clock);
    if (dateShown && !text.date.isEmpty())
        painter.drawText(dateBox, Qt::AlignLeft | Qt::AlignVCenter, text.date);
    painter.restore();
}

qreal TMemo::LeftEdge() const {
    return Margin + (m_showTimes ? m_gutterWidth : 0);
}

void TMemo::SetShowArrivalTimes(bool show) {
    if (m_timesAction->isChecked() != show) {
        const QSignalBlocker blocker(m_timesAction);
        m_timesAction->setChecked(show);
    }
    if (show == m_showTimes)
        return;
    m_showTimes = show;
    m_gutterWidth = GutterWidth(QFontMetricsF(font()));
    // The text is narrower beside the gutter, and lines of a new day have room for its date.
    ForgetLayouts();
    m_top.row = 0;
    m_revealCaret = true;
    viewport()->update();
    ReportDescription();
}
