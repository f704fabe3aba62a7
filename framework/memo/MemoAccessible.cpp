/*
 * Presents the log widget to assistive technology as one editable, multi-line text. Qt gets an
 * adapter from the factory installed here, and the adapter holds no text or caret of its own:
 * queries and edits go on to the memo. Offsets are 32-bit and count from the memo's
 * AccessibleBase, the start of a window around the caret, so methods add the base on the way in
 * and subtract it on the way out. Since the base follows the caret in a text longer than the
 * window, an offset holds only until the caret moves.
 */
#include "MemoAccessible.h"

#include "Memo.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <climits>

namespace {

// How far around an offset the boundaries of characters, words and sentences are looked for.
constexpr qsizetype Around = 4096;

// The class name is ignored and the object's own type decides, so classes derived from TMemo are
// covered too. Returning null lets Qt go on to its other factories.
QAccessibleInterface *memoAccessible(const QString &, QObject *object) {
    if (auto *memo = dynamic_cast<TMemo *>(object))
        return new TMemoAccessible(memo);
    return nullptr;
}

} // namespace

TMemoAccessible::TMemoAccessible(TMemo *memo)
    : QAccessibleWidget(memo, QAccessible::EditableText) {}

void TMemoAccessible::Install() {
    // Each TMemo's constructor calls this; the static's initializer runs once, so the factory is
    // registered a single time.
    static const bool installed = [] {
        QAccessible::installFactory(memoAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

TMemo *TMemoAccessible::memo() const {
    // The cast holds because the constructor accepts nothing but a TMemo.
    return static_cast<TMemo *>(widget());
}

// The result is a void pointer that Qt casts back to the interface asked for, so each static_cast
// must first pick that base's own subobject; returning plain this could give the wrong address.
void *TMemoAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State TMemoAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = true;
    s.multiLine = true;
    s.selectableText = true;
    return s;
}

QString TMemoAccessible::text(QAccessible::Text t) const {
    // The value is the window's text, not necessarily the whole log. Other kinds go to the base
    // class, which also supplies the description the memo sets in ReportDescription.
    if (t == QAccessible::Value)
        return text(0, characterCount());
    return QAccessibleWidget::text(t);
}

// Offsets are in order whichever end the caret is at. A selection that begins before the window is
// reported from 0; with no selection, both stay 0.
void TMemoAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const {
    *startOffset = *endOffset = 0;
    if (selectionIndex == 0 && memo()->SelLength() > 0) {
        const qsizetype base = memo()->AccessibleBase();
        *startOffset = int(std::clamp<qsizetype>(memo()->SelStart() - base, 0, INT_MAX));
        *endOffset =
            int(std::clamp<qsizetype>(memo()->SelStart() + memo()->SelLength() - base, 0, INT_MAX));
    }
}

int TMemoAccessible::selectionCount() const {
    return memo()->SelLength() > 0 ? 1 : 0;
}

void TMemoAccessible::addSelection(int startOffset, int endOffset) {
    // One selection only, as in any edit.
    setSelection(0, startOffset, endOffset);
}

void TMemoAccessible::removeSelection(int selectionIndex) {
    // Setting the caret to where it already is drops the anchor onto it, which clears the
    // selection without moving the caret.
    if (selectionIndex == 0)
        memo()->SetSelStart(memo()->Caret());
}

void TMemoAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex != 0)
        return;
    // Read once for both ends, before SetSelection moves the caret and with it the base. The end
    // offset becomes the caret.
    const qsizetype base = memo()->AccessibleBase();
    memo()->SetSelection(base + startOffset, base + endOffset);
}

int TMemoAccessible::cursorPosition() const {
    return int(std::clamp<qsizetype>(memo()->Caret() - memo()->AccessibleBase(), 0, INT_MAX));
}

void TMemoAccessible::setCursorPosition(int position) {
    // With 100 characters, a window of 40 and the caret at 50, the base is 30; position 30 puts
    // the caret at 60, the base becomes 40, and cursorPosition then answers 20.
    memo()->SetSelStart(memo()->AccessibleBase() + position);
}

QString TMemoAccessible::text(int startOffset, int endOffset) const {
    if (endOffset <= startOffset)
        return {};
    return memo()->Document().Mid(memo()->AccessibleBase() + std::max(0, startOffset),
                                  endOffset - std::max(0, startOffset));
}

int TMemoAccessible::characterCount() const {
    const qsizetype length = memo()->TextLength() - memo()->AccessibleBase();
    // Near the end the base stops at length minus window, so a long text still offers a full
    // window: for 100 characters and a window of 40, the caret at 90 gives base 60 and count 40.
    return int(std::min(length, memo()->AccessibleWindow()));
}

QRect TMemoAccessible::characterRect(int offset) const {
    const QRect box = memo()->CharacterRect(memo()->AccessibleBase() + offset);
    return QRect(memo()->viewport()->mapToGlobal(box.topLeft()), box.size());
}

int TMemoAccessible::offsetAtPoint(const QPoint &point) const {
    const QPoint at = memo()->viewport()->mapFromGlobal(point);
    if (!memo()->viewport()->rect().contains(at))
        return -1;
    const qsizetype offset = memo()->PositionAt(at) - memo()->AccessibleBase();
    // An offset equal to the count is accepted: it is the place after the last character.
    return offset < 0 || offset > characterCount() ? -1 : int(offset);
}

void TMemoAccessible::scrollToSubstring(int startIndex, int endIndex) {
    const qsizetype base = memo()->AccessibleBase();
    // Scrolls by selecting the substring: the caret lands at its end and is brought into view, and
    // the previous selection is replaced.
    memo()->SetSelection(base + startIndex, base + endIndex);
}

QString TMemoAccessible::attributes(int offset, int *startOffset, int *endOffset) const {
    *startOffset = *endOffset = offset;
    return {};
}

// Finds the segment at an offset, or the one before or after it, as which is 0, negative or
// positive. When there is none, the offsets stay -1 and the text is empty.
QString TMemoAccessible::segment(int offset, QAccessible::TextBoundaryType boundaryType, int which,
                                 int *startOffset, int *endOffset) const {
    *startOffset = *endOffset = -1;
    const int count = characterCount();
    if (offset < 0 || offset > count)
        return {};
    if (boundaryType == QAccessible::NoBoundary) {
        if (which != 0)
            return {};
        *startOffset = 0;
        *endOffset = count;
        return text(0, count);
    }
    const qsizetype base = memo()->AccessibleBase();
    const TLogText &document = memo()->Document();
    // The segment at an absolute position, as [start, end).
    const auto at = [&](qsizetype position) -> std::pair<qsizetype, qsizetype> {
        const int line = document.LineOf(position);
        const qsizetype lineStart = document.LineStart(line);
        const qsizetype lineEnd = lineStart + document.LineLength(line);
        if (boundaryType == QAccessible::LineBoundary)
            return memo()->RowRange(position);
        if (boundaryType == QAccessible::ParagraphBoundary)
            return {lineStart, lineEnd};
        // A line break is a segment of its own; at the end of the text the segment is empty.
        if (position >= lineEnd)
            return {position, std::min(position + 1, document.Length())};
        // Only text near the position is copied, and only from its line, so a huge line stays
        // cheap. At 10000 in a long line starting at 0, the copy starts at 5904 and the finder at
        // 4096. A segment reaching past the copy is cut at its edge.
        const qsizetype from = std::max(lineStart, position - Around);
        const QString window = document.Mid(from, std::min(lineEnd, position + Around) - from);
        const QTextBoundaryFinder::BoundaryType type =
            boundaryType == QAccessible::CharBoundary   ? QTextBoundaryFinder::Grapheme
            : boundaryType == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                        : QTextBoundaryFinder::Sentence;
        QTextBoundaryFinder finder(type, window);
        finder.setPosition(int(position - from));
        qsizetype start = finder.isAtBoundary() ? finder.position() : finder.toPreviousBoundary();
        finder.setPosition(int(std::max<qsizetype>(0, start)));
        const qsizetype end = finder.toNextBoundary();
        start = std::max<qsizetype>(0, start);
        return {from + start, end < 0 ? from + window.size() : from + end};
    };
    const qsizetype limit = base + count;
    qsizetype position = base + offset;
    // Just after a word is in that word, as a text cursor's word is.
    if (boundaryType == QAccessible::WordBoundary && position > 0) {
        // In "ab cd", offset 2 sees "b" and a space and steps back to 1, so the word is "ab".
        const QString pair = document.Mid(position - 1, 2);
        if (pair.size() >= 1 && pair[0].isLetterOrNumber() &&
            (pair.size() < 2 || !pair[1].isLetterOrNumber()))
            --position;
    }
    std::pair<qsizetype, qsizetype> range = at(position);
    if (which < 0) {
        if (range.first <= base)
            return {};
        range = at(range.first - 1);
    } else if (which > 0) {
        if (range.second >= limit)
            return {};
        // A row or a line ends before its break; the next one starts after it.
        const std::pair<qsizetype, qsizetype> next = at(range.second);
        // For the lines "ab" and "cd", the first paragraph is [0, 2). Position 2, its break, gives
        // the same range again, so 3 is tried and gives [3, 5).
        range = next == range ? at(range.second + 1) : next;
    }
    // A segment may cross the window's edges; only the part inside is returned, so the offsets fit
    // the text handed out.
    range.first = std::clamp(range.first, base, limit);
    range.second = std::clamp(range.second, range.first, limit);
    *startOffset = int(range.first - base);
    *endOffset = int(range.second - base);
    return document.Mid(range.first, range.second - range.first);
}

QString TMemoAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                          int *startOffset, int *endOffset) const {
    return segment(offset, boundaryType, -1, startOffset, endOffset);
}

QString TMemoAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int *startOffset, int *endOffset) const {
    return segment(offset, boundaryType, 1, startOffset, endOffset);
}

QString TMemoAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                      int *startOffset, int *endOffset) const {
    return segment(offset, boundaryType, 0, startOffset, endOffset);
}

void TMemoAccessible::deleteText(int startOffset, int endOffset) {
    replaceText(startOffset, endOffset, QString());
}

void TMemoAccessible::insertText(int offset, const QString &text) {
    replaceText(offset, offset, text);
}

void TMemoAccessible::replaceText(int startOffset, int endOffset, const QString &text) {
    if (endOffset < startOffset)
        std::swap(startOffset, endOffset);
    // Deleting and inserting come here too, with an empty text or an empty range, so each is a
    // user's edit that can be undone.
    memo()->ReplaceText(memo()->AccessibleBase() + startOffset, endOffset - startOffset, text);
}
