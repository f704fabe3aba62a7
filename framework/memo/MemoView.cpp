// The log's view: the layouts of the lines in view, the rows they wrap into, where a character
// is shown and which is at a point, and scrolling by the caret, the wheel, the scroll bar and a
// resize.

#include "Memo.h"

#include "FollowMark.h"
#include "MemoGutter.h"
#include "MemoInput.h"
#include "MemoLayout.h"

#include <QAction>
#include <QApplication>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <optional>

qsizetype TMemo::LaidOutCharacters() const {
    qsizetype weight = 0;
    for (const auto &entry : m_layouts)
        weight += entry.second->Weight();
    return weight;
}

void TMemo::ForgetLayouts() const {
    m_layouts.clear();
}

void TMemo::ForgetFrom(qsizetype position, bool linesChanged) const {
    const int line = m_text.LineOf(position);
    if (linesChanged) {
        for (auto it = m_layouts.begin(); it != m_layouts.end();) {
            if (it->first >= line)
                it = m_layouts.erase(it);
            else
                ++it;
        }
        return;
    }
    if (m_showTimes) {
        // An edited line has no time of its own any more, and the next line's date may change.
        m_layouts.erase(line);
        m_layouts.erase(line + 1);
        return;
    }
    auto found = m_layouts.find(line);
    if (found != m_layouts.end())
        found->second->Invalidate(position - m_text.LineStart(line));
}

TLineLayout *TMemo::LayoutOf(int line) const {
    auto found = m_layouts.find(line);
    if (found != m_layouts.end())
        return found->second.get();
    // A line whose day is not the line's before has room above it for the date in the gutter.
    const bool dated =
        m_showTimes && ShowsDate(m_text.Arrival(line), PreviousArrival(m_text, line));
    auto layout = std::make_unique<TLineLayout>(
        m_text, line, font(), std::max<qreal>(1, viewport()->width() - LeftEdge() - Margin),
        viewport(), dated ? QFontMetricsF(font()).lineSpacing() : 0);
    if (line == m_input->PreeditLine())
        m_input->ShowPreedit(*layout);
    return m_layouts.emplace(line, std::move(layout)).first->second.get();
}

bool TMemo::IsLastRow(Row row) const {
    return row.line == m_text.LineCount() - 1 && !LayoutOf(row.line)->HasRow(row.row + 1);
}

TMemo::Row TMemo::RowOf(qsizetype position) const {
    const int line = m_text.LineOf(position);
    return {line, LayoutOf(line)->RowOf(position - m_text.LineStart(line))};
}

qreal TMemo::RowHeight(Row row) const {
    return LayoutOf(row.line)->RowHeight(row.row);
}

TMemo::Row TMemo::Step(Row from, int count) const {
    Row at = from;
    for (; count > 0; --count) {
        if (LayoutOf(at.line)->HasRow(at.row + 1))
            ++at.row;
        else if (at.line + 1 < m_text.LineCount())
            at = {at.line + 1, 0};
        else
            break;
    }
    for (; count < 0; ++count) {
        if (at.row > 0)
            --at.row;
        else if (at.line > 0)
            at = {at.line - 1, LayoutOf(at.line - 1)->RowCount() - 1};
        else
            break;
    }
    return at;
}

qreal TMemo::TopMargin() const {
    if (m_top == Row{0, 0})
        return Margin;
    // Inside a wrapped line, the first row sits a pixel lower than the row above it ends, as
    // in Qt's edits (they scroll to the last pixel row of that row's text); nothing of that row
    // is drawn.
    if (m_top.row > 0) {
        TLineLayout *layout = LayoutOf(m_top.line);
        const QRect above =
            QRectF(0, layout->RowY(m_top.row - 1), 1, layout->RowTextHeight(m_top.row - 1))
                .toRect();
        return std::max<qreal>(0, layout->RowY(m_top.row) - above.bottom());
    }
    return 0;
}

TMemo::Row TMemo::LowestTop() const {
    // As Qt's text edits have it: the last line and the margin below it fill the view.
    const qreal room = viewport()->height() - Margin - 1;
    qreal y = 0;
    for (int line = m_text.LineCount() - 1; line >= 0; --line) {
        TLineLayout *layout = LayoutOf(line);
        y += int(layout->Height() + (line == m_text.LineCount() - 1 ? Margin : 0));
        if (y > room) {
            const int rows = layout->RowCount();
            int row = 0;
            while (y > room && row < rows)
                y -= layout->RowHeight(row++);
            return row < rows ? Row{line, row} : Row{line + 1, 0};
        }
    }
    return {0, 0};
}

void TMemo::ScrollTo(Row top) {
    if (top == m_top)
        return;
    const qreal margin = TopMargin();
    const std::optional<qreal> distance = m_painting ? std::nullopt : DistanceTo(top);
    m_top = top;
    SyncScrollBar(false);
    // The rows both views show move by whole pixels; what else the view shows is drawn.
    const qreal shift = distance ? margin + *distance - TopMargin() : 0;
    if (!distance || shift != std::round(shift) || std::abs(shift) >= viewport()->height() ||
        !isVisible()) {
        viewport()->update();
        return;
    }
    viewport()->scroll(0, -int(shift));
    m_leftCaret.translate(0, -int(shift));
}

std::optional<qreal> TMemo::DistanceTo(Row row) const {
    const qreal limit = viewport()->height();
    qreal distance = 0;
    if (row < m_top) {
        for (Row at = m_top; !(at == row);) {
            const Row above = Step(at, -1);
            if (above == at)
                return std::nullopt;
            at = above;
            distance -= RowHeight(at);
            if (-distance > limit)
                return std::nullopt;
        }
        return distance;
    }
    for (Row at = m_top; !(at == row);) {
        distance += RowHeight(at);
        if (distance > limit || IsLastRow(at))
            return std::nullopt;
        at = Step(at, 1);
    }
    return distance;
}

void TMemo::EnsureCaretVisible() {
    m_top.line = std::min(m_top.line, m_text.LineCount() - 1);
    if (!LayoutOf(m_top.line)->HasRow(m_top.row))
        m_top.row = LayoutOf(m_top.line)->RowCount() - 1;
    const Row caret = RowOf(m_caret);
    if (caret < m_top) {
        ScrollTo(caret);
        return;
    }
    // Is the caret's row within the view, counting down from the top?
    const qreal room = viewport()->height();
    qreal y = TopMargin();
    for (Row at = m_top; y < room; at = Step(at, 1)) {
        if (at == caret) {
            if (y + RowHeight(at) < room)
                return;
            break;
        }
        y += RowHeight(at);
        if (IsLastRow(at))
            break;
    }
    // No: the caret's row becomes the last in view.
    Row top = caret;
    qreal height = RowHeight(caret);
    for (;;) {
        const Row above = Step(top, -1);
        if (above == top)
            break;
        const qreal taller = height + RowHeight(above);
        if (taller + (above == Row{0, 0} ? Margin : 0) > room)
            break;
        height = taller;
        top = above;
    }
    ScrollTo(top);
}

qsizetype TMemo::HitTest(QPoint point) const {
    Row at = m_top;
    qreal y = TopMargin();
    // Above the view: the rows above it, as a drag past the top edge reaches them.
    while (point.y() < y && !(at == Row{0, 0})) {
        at = Step(at, -1);
        y -= RowHeight(at);
    }
    // As in Qt's edits: above the first row is the text's start, below the last its end.
    if (point.y() < y)
        return 0;
    for (;;) {
        const qreal height = RowHeight(at);
        if (point.y() < y + height)
            return m_text.LineStart(at.line) +
                   LayoutOf(at.line)->XToCursor(at.row, point.x() - LeftEdge());
        if (IsLastRow(at))
            return m_text.Length();
        y += height;
        at = Step(at, 1);
    }
}

std::pair<qsizetype, qsizetype> TMemo::RowRange(qsizetype position) const {
    const Row row = RowOf(std::clamp<qsizetype>(position, 0, m_text.Length()));
    TLineLayout *layout = LayoutOf(row.line);
    const qsizetype start = m_text.LineStart(row.line);
    return {start + layout->RowStart(row.row), start + layout->RowEnd(row.row)};
}

qsizetype TMemo::PositionAt(QPoint point) const {
    const_cast<TMemo *>(this)->Settle();
    return HitTest(point);
}

qreal TMemo::RowTop(Row row) const {
    qreal y = TopMargin();
    if (row < m_top) {
        for (Row at = m_top; !(at == row) && !(at == Row{0, 0});) {
            at = Step(at, -1);
            y -= RowHeight(at);
        }
    } else {
        for (Row at = m_top; !(at == row) && y < 4 * viewport()->height(); at = Step(at, 1))
            y += RowHeight(at);
    }
    return y;
}

QRectF TMemo::CharacterBox(qsizetype position, bool caret) const {
    const_cast<TMemo *>(this)->Settle();
    position = std::clamp<qsizetype>(position, 0, m_text.Length());
    const Row row = RowOf(position);
    TLineLayout *layout = LayoutOf(row.line);
    const qsizetype offset = position - m_text.LineStart(row.line);
    const QRectF box = caret ? layout->CursorRect(offset) : layout->CharacterBox(offset);
    // Below any room the row has above its text.
    const qreal y = RowTop(row) + box.y() - layout->RowY(row.row);
    return QRectF(LeftEdge() + box.x(), y, box.width(), box.height());
}

QRect TMemo::CharacterRect(qsizetype position) const {
    const QRectF box = CharacterBox(position, false);
    return QRect(int(std::floor(box.x())), int(std::floor(box.y())),
                 std::max(1, qRound(box.width())), qRound(box.height()));
}

QRect TMemo::CaretRect() const {
    const int line = m_text.LineOf(m_caret);
    if (line < m_top.line || line > m_top.line + viewport()->height())
        return {};
    // The caret is drawn across a pixel or two either side of its place.
    return CharacterBox(m_caret, true)
        .toAlignedRect()
        .adjusted(-2, 0, 2, 0)
        .intersected(viewport()->rect());
}

void TMemo::wheelEvent(QWheelEvent *event) {
    Settle();
    // In rows, as Qt's scroll bars count a wheel: a notch of 120 is wheelScrollLines rows;
    // touchpads and fine wheels send parts of a notch, or pixels.
    const int lineSpacing = std::max(1, fontMetrics().lineSpacing());
    const int page = std::max(1, viewport()->height() / lineSpacing);
    qreal rows = 0;
    if (event->angleDelta().y() != 0) {
        rows = -event->angleDelta().y() / 120.0;
        if (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) {
            rows = std::clamp<qreal>(rows * page, -page, page);
            m_wheelRows = 0;
        } else {
            rows *= QApplication::wheelScrollLines();
        }
    } else if (event->pixelDelta().y() != 0) {
        rows = -qreal(event->pixelDelta().y()) / lineSpacing;
    } else {
        event->ignore();
        return;
    }
    if (event->inverted())
        rows = -rows;
    if (m_wheelRows != 0 && (rows < 0) != (m_wheelRows < 0))
        m_wheelRows = 0;
    m_wheelRows += rows;
    const int whole = std::clamp(int(m_wheelRows), -page, page);
    m_wheelRows -= int(m_wheelRows);
    if (whole != 0)
        ScrollRows(whole);
    event->accept();
}

void TMemo::ScrollRows(int rows) {
    const Row before = m_top;
    Row top = Step(m_top, rows);
    const Row lowest = LowestTop();
    if (lowest < top)
        top = lowest;
    if (rows > 0 && top < m_top)
        top = m_top;
    ScrollTo(top);
    UserScrolled(before);
}

void TMemo::UserScrolled(Row before) {
    if (m_top < before) {
        StopFollowing();
    } else if (before < m_top && !m_follows && ShowsEnd()) {
        SetFollow(true);
    }
}

bool TMemo::ShowsEnd() const {
    const int line = m_text.LineCount() - 1;
    const Row last{line, LayoutOf(line)->RowCount() - 1};
    const std::optional<qreal> distance = DistanceTo(last);
    return distance && TopMargin() + *distance + RowHeight(last) < viewport()->height();
}

void TMemo::scrollContentsBy(int, int) {
    if (m_syncingBar || !m_showBar)
        return;
    const int value = verticalScrollBar()->value();
    const bool last = value >= verticalScrollBar()->maximum();
    Settle();
    const Row before = m_top;
    // Straight to the line: the lines between are not laid out.
    const Row lowest = LowestTop();
    const Row line{std::min(value, m_text.LineCount() - 1), 0};
    ScrollTo(last || lowest < line ? lowest : line);
    UserScrolled(before);
}

void TMemo::SyncScrollBar(bool range) {
    if (!m_showBar)
        return;
    QScrollBar *bar = verticalScrollBar();
    m_syncingBar = true;
    if (range) {
        bar->setRange(0, LowestTop().line);
        bar->setPageStep(
            std::max(1, viewport()->height() / std::max(1, fontMetrics().lineSpacing())));
    }
    // The view that shows the end, the caret's or the lowest, has the thumb at the end.
    bar->setValue(ShowsEnd() ? bar->maximum() : std::min(m_top.line, bar->maximum()));
    m_syncingBar = false;
}

void TMemo::SetShowScrollBar(bool show) {
    if (m_scrollBarAction->isChecked() != show) {
        const QSignalBlocker blocker(m_scrollBarAction);
        m_scrollBarAction->setChecked(show);
    }
    if (show == m_showBar)
        return;
    m_showBar = show;
    // The text beside the bar is narrower: resizeEvent lays it out anew.
    setVerticalScrollBarPolicy(show ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // A log that follows keeps its end in view.
    if (Follows()) {
        m_revealCaret = true;
        SettleLater();
    }
    SyncScrollBar(true);
}

void TMemo::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    m_mark->Place(viewport()->geometry());
    if (event->oldSize().width() != event->size().width()) {
        ForgetLayouts();
        m_top.row = 0;
    }
    SyncScrollBar(true);
}

void TMemo::changeEvent(QEvent *event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_gutterWidth = GutterWidth(QFontMetricsF(font()));
        ForgetLayouts();
    }
}
