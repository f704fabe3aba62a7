// The log's mouse: placing the caret, selecting by dragging, by words and by lines, and
// scrolling while a drag is held past an edge.

#include "MemoInput.h"

#include "Memo.h"
#include "MemoLayout.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyleHints>

#include <algorithm>

namespace {

// How far around a position a word is looked for: a line may be millions of characters long.
constexpr qsizetype Around = 4096;

bool isWordCharacter(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

} // namespace

std::pair<qsizetype, qsizetype> TMemoInput::WordAt(qsizetype position) const {
    const TLogText &text = m_memo.m_text;
    const int line = text.LineOf(position);
    const qsizetype start = text.LineStart(line);
    const qsizetype from = std::max(start, position - Around);
    const QString around =
        text.Mid(from, std::min(start + text.LineLength(line), position + Around) - from);
    qsizetype left = position - from;
    qsizetype right = left;
    while (left > 0 && isWordCharacter(around[left - 1]))
        --left;
    while (right < around.size() && isWordCharacter(around[right]))
        ++right;
    return {from + left, from + right};
}

void TMemoInput::ExtendSelectionTo(qsizetype position) {
    TMemo &memo = m_memo;
    if (!m_byWords) {
        memo.MoveCaret(position, true);
        return;
    }
    // As in Qt's edits: the selection ends at the start or the end of the word under the
    // pointer, whichever is nearer; the word first selected stays selected.
    const auto word = WordAt(position);
    const int line = memo.m_text.LineOf(position);
    TLineLayout *layout = memo.LayoutOf(line);
    const qsizetype start = memo.m_text.LineStart(line);
    const qreal x = m_dragPoint.x() - memo.LeftEdge();
    const qreal startX = layout->CursorToX(word.first - start);
    const qreal endX = layout->CursorToX(word.second - start);
    const qsizetype nearer = x - startX < endX - x ? word.first : word.second;
    if (position < m_wordAnchor.first) {
        memo.m_anchor = m_wordAnchor.second;
        memo.MoveCaret(std::min(nearer, m_wordAnchor.first), true);
    } else {
        memo.m_anchor = m_wordAnchor.first;
        memo.MoveCaret(std::max(nearer, m_wordAnchor.second), true);
    }
}

void TMemoInput::MousePress(QMouseEvent *event) {
    TMemo &memo = m_memo;
    memo.Settle();
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    const qsizetype position = memo.HitTest(at);
    if (m_tripleClick.isActive() &&
        (at - m_tripleClickPoint).manhattanLength() < QApplication::startDragDistance()) {
        // A third click selects the line and its break.
        m_tripleClick.stop();
        memo.StopFollowing();
        const int line = memo.m_text.LineOf(position);
        memo.m_anchor = memo.m_text.LineStart(line);
        memo.MoveCaret(
            std::min(memo.m_text.Length(), memo.m_anchor + memo.m_text.LineLength(line) + 1), true);
        m_byWords = false;
        m_selecting = false;
        SetPrimarySelection();
        return;
    }
    m_byWords = false;
    m_selecting = true;
    m_dragPoint = at;
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    // Shift extends a selection from the caret; a plain click holds following, so that no line
    // moves the caret away before a drag starts from it.
    if (extend)
        memo.StopFollowing();
    else if (memo.m_follows)
        memo.m_holdFollow = true;
    memo.MoveCaret(position, extend);
    // A click reports the selection, even an empty one, as in Qt's edits.
    memo.ReportCaret(true);
}

void TMemoInput::MouseMove(QMouseEvent *event) {
    TMemo &memo = m_memo;
    memo.Settle();
    if (!m_selecting || !(event->buttons() & Qt::LeftButton)) {
        // The release went elsewhere (a grab, a popup).
        if (!(event->buttons() & Qt::LeftButton))
            memo.ReleaseFollow();
        return;
    }
    m_dragPoint = event->position().toPoint();
    ExtendSelectionTo(memo.HitTest(m_dragPoint));
    if (memo.m_caret != memo.m_anchor)
        memo.StopFollowing();
    const QRect view = memo.viewport()->rect();
    if (m_dragPoint.y() < view.top() || m_dragPoint.y() > view.bottom()) {
        // As Qt's edits do: the farther past the edge, the faster.
        const int past =
            std::max(7, std::max(view.top() - m_dragPoint.y(), m_dragPoint.y() - view.bottom()));
        m_autoScroll.start(std::max(1, 4900 / (past * past)), &memo);
    } else {
        m_autoScroll.stop();
    }
}

void TMemoInput::MouseRelease(QMouseEvent *event) {
    TMemo &memo = m_memo;
    memo.Settle();
    m_autoScroll.stop();
    if (event->button() == Qt::LeftButton) {
        if (m_selecting && memo.m_caret != memo.m_anchor)
            SetPrimarySelection();
        m_selecting = false;
        memo.ReleaseFollow();
    } else if (event->button() == Qt::MiddleButton) {
        PastePrimary(event->position().toPoint());
    }
}

void TMemoInput::MouseDoubleClick(QMouseEvent *event) {
    TMemo &memo = m_memo;
    memo.Settle();
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    memo.StopFollowing();
    m_wordAnchor = WordAt(memo.HitTest(at));
    memo.m_anchor = m_wordAnchor.first;
    memo.MoveCaret(m_wordAnchor.second, true);
    m_byWords = true;
    m_selecting = true;
    m_tripleClick.start(QGuiApplication::styleHints()->mouseDoubleClickInterval(), &memo);
    m_tripleClickPoint = at;
    m_dragPoint = at;
    SetPrimarySelection();
}

bool TMemoInput::Timer(int timerId) {
    if (timerId == m_autoScroll.timerId()) {
        AutoScroll();
    } else if (timerId == m_tripleClick.timerId()) {
        m_tripleClick.stop();
    } else {
        return false;
    }
    return true;
}

void TMemoInput::AutoScroll() {
    TMemo &memo = m_memo;
    if (!m_selecting) {
        m_autoScroll.stop();
        return;
    }
    memo.Settle();
    ExtendSelectionTo(memo.HitTest(m_dragPoint));
    memo.Settle();
    // The view follows the pointer past the edge, as far as the text goes.
    if (m_dragPoint.y() > memo.viewport()->rect().bottom()) {
        const TMemo::Row lowest = memo.LowestTop();
        const TMemo::Row next = memo.Step(memo.m_top, 1);
        memo.ScrollTo(lowest < next ? std::max(lowest, memo.m_top) : next);
    } else if (m_dragPoint.y() < 0) {
        memo.ScrollTo(memo.Step(memo.m_top, -1));
    }
}
