// The log's keys and its input method.

#include "MemoInput.h"

#include "Memo.h"
#include "MemoFind.h"
#include "MemoLayout.h"

#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTextCharFormat>

#include <algorithm>
#include <climits>

namespace {

// How far around the caret the input method's surrounding text reaches: a line may be
// millions of characters long.
constexpr qsizetype Around = 4096;

// The moves that MoveRows carries out. KeyPress returns early for them, so that m_goalX survives
// until the next one.
bool isVertical(TCaretMove move) {
    return move == TCaretMove::PreviousRow || move == TCaretMove::NextRow ||
           move == TCaretMove::PreviousPage || move == TCaretMove::NextPage;
}

} // namespace

// Tries the handlers in a fixed order, and the first that takes the key ends the chain: commands,
// the platform's caret moves, row scrolling, editing keys, typing. So a command wins over a move
// bound to the same keys, and ScrollKey sees Ctrl+Up only where KeyMoveOf found no move for it.
void TMemoInput::KeyPress(QKeyEvent *event) {
    m_memo.Settle();
    if (Command(*event)) {
    } else if (const std::optional<TKeyMove> move = KeyMoveOf(*event)) {
        // Selecting, or a page back, is looking back: the lines that come leave it alone.
        if (move->select || move->move == TCaretMove::PreviousPage)
            m_memo.StopFollowing();
        Move(*move);
        if (move->select && m_memo.m_caret != m_memo.m_anchor)
            SetPrimarySelection();
        // Up and down keep the caret's place across for the next move up or down.
        if (isVertical(move->move)) {
            event->accept();
            return;
        }
    } else if (ScrollKey(*event)) {
    } else if (!EditKey(*event) && !Type(*event)) {
        // An ignored key returns before m_goalX is reset, so pressing Shift by itself between two
        // Down presses does not lose the place across.
        event->ignore();
        return;
    }
    // Other handled keys, row scrolling included, drop the place across: a negative value makes
    // MoveRows measure it again from the caret.
    m_memo.m_goalX = -1;
    event->accept();
}

// Returns true once a branch matches, even when there was nothing to do, as for deleting a word
// back at the start of the text. KeyPress then accepts the key and asks no other handler.
bool TMemoInput::Command(const QKeyEvent &event) {
    TMemo &memo = m_memo;
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    const bool shift = modifiers & Qt::ShiftModifier;
    // Ctrl+Shift+Z and Ctrl+Y both redo, also on a platform whose standard Redo key is only one of
    // them.
    const bool redo =
        event.matches(QKeySequence::Redo) ||
        ((modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier) &&
         ((event.key() == Qt::Key_Z && shift) || (event.key() == Qt::Key_Y && !shift)));
    if (event.key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier) {
        // The context menu at the caret, kept in view, as the Menu key opens it.
        QWidget *viewport = memo.viewport();
        const QPoint at = memo.CaretRect().center();
        // The caret may be scrolled out of view: in a viewport 300 wide, a caret at x 450 puts the
        // menu at 299, and one above the top puts it at y 0. The inner max keeps the upper bound
        // from falling below 0 in an empty viewport, since std::clamp needs ordered bounds.
        const QPoint shown(std::clamp(at.x(), 0, std::max(0, viewport->width() - 1)),
                           std::clamp(at.y(), 0, std::max(0, viewport->height() - 1)));
        // The point was clamped in the viewport's coordinates, but the event goes to the memo
        // itself, so it is mapped to the memo's.
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, viewport->mapTo(&memo, shown),
                               viewport->mapToGlobal(shown));
        memo.contextMenuEvent(&menu);
    } else if (event.matches(QKeySequence::Find)) {
        memo.m_find->OpenDialog();
    } else if (event.matches(QKeySequence::FindNext)) {
        memo.m_find->Find(false);
    } else if (event.matches(QKeySequence::FindPrevious)) {
        memo.m_find->Find(true);
    } else if (event.key() == Qt::Key_ScrollLock) {
        memo.SetFollow(!memo.m_follows);
    } else if (event.key() == Qt::Key_Escape && memo.m_find->IsRunning()) {
        // Escape is a command only while a search runs. Otherwise it passes on down the chain,
        // where Type refuses its control character.
        memo.m_find->Cancel();
    } else if (event.matches(QKeySequence::SelectAll)) {
        memo.SelectAll();
    } else if (event.matches(QKeySequence::Undo)) {
        memo.Undo();
    } else if (redo) {
        memo.Redo();
    } else if (event.matches(QKeySequence::Copy)) {
        Copy();
    } else if (event.matches(QKeySequence::Cut)) {
        Cut();
    } else if (event.matches(QKeySequence::Paste)) {
        Paste();
    } else if (event.matches(QKeySequence::DeleteStartOfWord) ||
               event.matches(QKeySequence::DeleteEndOfWord)) {
        // The selection, or the word before or after the caret.
        const bool back = event.matches(QKeySequence::DeleteStartOfWord);
        // A selection that was removed is the whole deletion, so the word is left alone. The
        // bounds test keeps to what Back and On need: a character before the caret, or one after
        // it.
        if (!memo.RemoveSelection() &&
            (back ? memo.m_caret > 0 : memo.m_caret < memo.m_text.Length())) {
            // The word is deleted by selecting it: with the caret at 12 and the word starting at
            // 8, the anchor goes to 8 and RemoveSelection takes 8 to 12.
            memo.m_anchor = back ? Back(QTextLayout::SkipWords) : On(QTextLayout::SkipWords);
            memo.RemoveSelection();
        }
        // Each word deletion is sealed at once, while EditKey leaves Backspace and Delete of a
        // single character unsealed.
        memo.m_undo.Seal();
        memo.MoveCaret(memo.m_caret, false);
        memo.Changed();
    } else {
        return false;
    }
    return true;
}

// The layout counts offsets from the start of its line, so start is taken off and added back. At a
// line's start there is nothing before the caret in that layout, and the step crosses the line
// break instead: from 50, where a line starts, to 49, the end of the line above. The caret must be
// above 0, which the callers check.
qsizetype TMemoInput::Back(QTextLayout::CursorMode mode) const {
    const TLogText &text = m_memo.m_text;
    const qsizetype caret = m_memo.m_caret;
    const int line = text.LineOf(caret);
    const qsizetype start = text.LineStart(line);
    return caret > start ? start + m_memo.LayoutOf(line)->PreviousCursor(caret - start, mode)
                         : caret - 1;
}

// The mirror of Back: at the end of a line it steps over the break to the start of the next, in
// word mode too. The caret must be before the end of the text.
qsizetype TMemoInput::On(QTextLayout::CursorMode mode) const {
    const TLogText &text = m_memo.m_text;
    const qsizetype caret = m_memo.m_caret;
    const int line = text.LineOf(caret);
    const qsizetype start = text.LineStart(line);
    return caret < start + text.LineLength(line)
               ? start + m_memo.LayoutOf(line)->NextCursor(caret - start, mode)
               : caret + 1;
}

void TMemoInput::Move(TKeyMove key) {
    TMemo &memo = m_memo;
    const TLogText &text = memo.m_text;
    const qsizetype caret = memo.m_caret;
    const bool select = key.select;
    // Without selecting, a move back or on leaves a selection at its start or its end.
    const bool collapse = caret != memo.m_anchor && !select;
    const int line = text.LineOf(caret);
    const qsizetype start = text.LineStart(line);
    // A page is the whole rows of the widget's font that fit the viewport: 400 pixels at 18 a row
    // give 22. The maxima keep the divisor above 0 and let a page move go at least one row in a
    // very low view.
    const int pageRows =
        std::max(1, memo.viewport()->height() / std::max(1, memo.fontMetrics().lineSpacing()));
    switch (key.move) {
    case TCaretMove::PreviousCharacter:
    case TCaretMove::PreviousWord: {
        const auto mode = key.move == TCaretMove::PreviousWord ? QTextLayout::SkipWords
                                                               : QTextLayout::SkipCharacters;
        // With 5 to 9 selected, a plain move back goes to 5, wherever in the selection the caret
        // is, and takes no further step. At the start of the text the caret stays, as Back must
        // not be called there.
        memo.MoveCaret(collapse ? memo.SelStart() : caret > 0 ? Back(mode) : caret, select);
        break;
    }
    case TCaretMove::NextCharacter:
    case TCaretMove::NextWord: {
        const auto mode =
            key.move == TCaretMove::NextWord ? QTextLayout::SkipWords : QTextLayout::SkipCharacters;
        memo.MoveCaret(collapse                ? memo.SelStart() + memo.SelLength()
                       : caret < text.Length() ? On(mode)
                                               : caret,
                       select);
        break;
    }
    case TCaretMove::PreviousRow:
    case TCaretMove::NextRow:
        // Row and page moves start from the caret even when there is a selection; collapse plays
        // no part in them.
        MoveRows(key.move == TCaretMove::PreviousRow ? -1 : 1, select);
        break;
    case TCaretMove::PreviousPage:
    case TCaretMove::NextPage:
        MoveRows(key.move == TCaretMove::PreviousPage ? -pageRows : pageRows, select);
        break;
    case TCaretMove::StartOfRow:
    case TCaretMove::EndOfRow: {
        TLineLayout *layout = memo.LayoutOf(line);
        const int row = layout->RowOf(caret - start);
        qsizetype to = start + layout->RowStart(row);
        if (key.move == TCaretMove::EndOfRow) {
            // The end of a wrapped row is the same offset as the start of the next, and a caret
            // there would count as on the next row. So for a row holding offsets 0 to 40 of a
            // longer line, the caret goes to 39. The line's last row has no such twin and keeps
            // its true end.
            to = start + layout->RowEnd(row);
            // A wrapped row ends before the blank it broke at.
            if (to < start + text.LineLength(line) && to > start + layout->RowStart(row))
                --to;
        }
        memo.MoveCaret(to, select);
        break;
    }
    case TCaretMove::StartOfLine:
        memo.MoveCaret(start, select);
        break;
    case TCaretMove::EndOfLine:
        memo.MoveCaret(start + text.LineLength(line), select);
        break;
    case TCaretMove::StartOfText:
        memo.MoveCaret(0, select);
        break;
    case TCaretMove::EndOfText:
        // Going to the end follows new lines again.
        if (!select && !memo.m_follows)
            memo.SetFollow(true);
        else
            memo.MoveCaret(text.Length(), select);
        break;
    }
}

// Measures the place across only when none is kept, then aims at it on each row it reaches. From x
// 300, a move through a row 80 wide puts the caret at that row's end, and the next move returns to
// 300 if its row is long enough.
void TMemoInput::MoveRows(int rows, bool select) {
    TMemo &memo = m_memo;
    const TLogText &text = memo.m_text;
    const TMemo::Row from = memo.RowOf(memo.m_caret);
    if (memo.m_goalX < 0)
        memo.m_goalX =
            memo.LayoutOf(from.line)->CursorToX(memo.m_caret - text.LineStart(from.line));
    const TMemo::Row to = memo.Step(from, rows);
    // Moving the caret forgets the place across; this move keeps it.
    const qreal goal = memo.m_goalX;
    memo.MoveCaret(text.LineStart(to.line) + memo.LayoutOf(to.line)->XToCursor(to.row, goal),
                   select);
    memo.m_goalX = goal;
}

bool TMemoInput::ScrollKey(const QKeyEvent &event) {
    // Ctrl+Up and Ctrl+Down scroll a row and leave the caret, as Qt's read-only text views do;
    // with Shift as well.
    const Qt::KeyboardModifiers modifiers =
        event.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    // Shift and the keypad flag were masked out above, so arrows that carry the flag scroll too;
    // with Alt or Meta added the key is not taken.
    if (modifiers != Qt::ControlModifier ||
        (event.key() != Qt::Key_Up && event.key() != Qt::Key_Down))
        return false;
    m_memo.ScrollRows(event.key() == Qt::Key_Up ? -1 : 1);
    return true;
}

bool TMemoInput::EditKey(const QKeyEvent &event) {
    TMemo &memo = m_memo;
    switch (event.key()) {
    case Qt::Key_Backspace:
        // Removing a selection is the whole action. Without one, the anchor is moved back one
        // cursor position, which may span several code units, and the range to the caret is
        // removed. At the start of the text nothing is removed, but the key still counts as
        // handled.
        if (!memo.RemoveSelection() && memo.m_caret > 0) {
            memo.m_anchor = Back(QTextLayout::SkipCharacters);
            memo.RemoveSelection(TMemoUndo::Kind::Backspace);
        }
        break;
    case Qt::Key_Delete:
        if (!memo.RemoveSelection() && memo.m_caret < memo.m_text.Length()) {
            memo.m_anchor = On(QTextLayout::SkipCharacters);
            std::swap(memo.m_anchor, memo.m_caret);
            memo.RemoveSelection(TMemoUndo::Kind::Delete);
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter seals the undo record after its line break, where Type leaves it open. It returns
        // here because the caret move and the change notice below follow a bare RemoveSelection,
        // not an Insert.
        memo.Insert(u"\n");
        memo.m_undo.Seal();
        return true;
    default:
        return false;
    }
    memo.MoveCaret(memo.m_caret, false);
    memo.Changed();
    return true;
}

bool TMemoInput::Type(const QKeyEvent &event) {
    const QString text = event.text();
    // One control character refuses the whole text, as does Ctrl. Keys such as Shift, which carry
    // no text, are refused too, and KeyPress then ignores them.
    const bool printable = !text.isEmpty() && !(event.modifiers() & Qt::ControlModifier) &&
                           std::none_of(text.begin(), text.end(), [](QChar c) {
                               return c.category() == QChar::Other_Control;
                           });
    if (!printable)
        return false;
    m_memo.Insert(text, TMemoUndo::Kind::Typing);
    return true;
}

// m_preeditLine must already be the caret's line, since the offset handed to the layout is counted
// from that line's start.
void TMemoInput::ShowPreedit(TLineLayout &layout) const {
    const qsizetype caret = m_memo.m_caret;
    layout.SetPreedit(caret - m_memo.m_text.LineStart(m_preeditLine), m_preedit, m_preeditCursor,
                      m_preeditFormats);
}

// Brings the layouts in step with m_preedit and the caret. An empty pre-edit text gives line -1,
// so the line that showed it is cleared and no other gets one.
void TMemoInput::ApplyPreedit() {
    TMemo &memo = m_memo;
    const int line = m_preedit.isEmpty() ? -1 : memo.m_text.LineOf(memo.m_caret);
    if (m_preeditLine >= 0 && m_preeditLine != line) {
        // Only a layout that already exists needs clearing, so it is looked up in m_layouts and
        // not asked for with LayoutOf.
        auto found = memo.m_layouts.find(m_preeditLine);
        if (found != memo.m_layouts.end())
            found->second->SetPreedit(-1, QString(), 0, {});
    }
    // Set before ShowPreedit, which reads it.
    m_preeditLine = line;
    if (line >= 0)
        ShowPreedit(*memo.LayoutOf(line));
    memo.viewport()->update();
}

void TMemoInput::InputMethod(QInputMethodEvent *event) {
    TMemo &memo = m_memo;
    memo.Settle();
    const bool replacing = event->replacementLength() > 0 || !event->commitString().isEmpty();
    if (replacing) {
        // Without a selection, the range to replace is counted from the caret and made the
        // selection: at 10, a start of -3 and a length of 3 select 7 to 10 for Insert. Both ends
        // are kept within the text.
        if (event->replacementLength() > 0 && memo.m_caret == memo.m_anchor) {
            const qsizetype from = std::clamp<qsizetype>(memo.m_caret + event->replacementStart(),
                                                         0, memo.m_text.Length());
            memo.m_anchor = from;
            memo.m_caret = std::min(memo.m_text.Length(), from + event->replacementLength());
        }
        memo.Insert(event->commitString());
    }
    // Taken after the commit, since the commit may move the caret and the pre-edit text is shown
    // where the caret is then.
    m_preedit = event->preeditString();
    // The cursor stands at the end of the pre-edit text unless a Cursor attribute below places it.
    m_preeditCursor = int(m_preedit.size());
    m_preeditFormats.clear();
    for (const QInputMethodEvent::Attribute &attribute : event->attributes()) {
        if (attribute.type == QInputMethodEvent::Cursor) {
            m_preeditCursor = attribute.start;
        } else if (attribute.type == QInputMethodEvent::TextFormat) {
            const QTextCharFormat format = attribute.value.value<QTextFormat>().toCharFormat();
            // An attribute whose value is not a character format converts to an invalid one and is
            // left out.
            if (format.isValid()) {
                QTextLayout::FormatRange range;
                range.start = attribute.start;
                range.length = attribute.length;
                range.format = format;
                m_preeditFormats.append(range);
            }
        } else if (attribute.type == QInputMethodEvent::Selection && m_preedit.isEmpty()) {
            const qsizetype lineStart = memo.m_text.LineStart(memo.m_text.LineOf(memo.m_caret));
            memo.SetSelection(lineStart + attribute.start,
                              lineStart + attribute.start + attribute.length);
        }
    }
    ApplyPreedit();
    event->accept();
}

std::optional<QVariant> TMemoInput::InputMethodQuery(Qt::InputMethodQuery query) const {
    const TLogText &text = m_memo.m_text;
    const qsizetype caret = m_memo.m_caret;
    const qsizetype anchor = m_memo.m_anchor;
    const int line = text.LineOf(caret);
    const qsizetype lineStart = text.LineStart(line);
    const qsizetype lineLength = text.LineLength(line);
    // The surrounding text is the caret's line, or as much of it as is near the caret.
    const qsizetype from = std::max(lineStart, caret - Around);
    // For a line from 10000 to 30000 with the caret at 15000, the window is 10904 to 19096, and
    // the caret's position in it is reported as 4096.
    const qsizetype to = std::min(lineStart + lineLength, caret + Around);
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle:
        // In the viewport's coordinates, as Qt's edits report it.
        return m_memo.CharacterBox(query == Qt::ImCursorRectangle ? caret : anchor, true).toRect();
    case Qt::ImFont:
        return m_memo.font();
    case Qt::ImCursorPosition:
        return int(caret - from);
    case Qt::ImAnchorPosition:
        return int(std::clamp<qsizetype>(anchor, from - Around, to + Around) - from);
    case Qt::ImSurroundingText:
        return text.Mid(from, to - from);
    case Qt::ImCurrentSelection:
        return m_memo.SelText();
    case Qt::ImTextBeforeCursor:
        return text.Mid(from, caret - from);
    case Qt::ImTextAfterCursor:
        return text.Mid(caret, to - caret);
    case Qt::ImAbsolutePosition:
        // A position in the whole text may exceed an int, so it is capped.
        return int(std::min<qsizetype>(caret, INT_MAX));
    case Qt::ImMaximumTextLength:
        // An empty QVariant is still an answer, that there is no limit to report; nullopt below
        // instead leaves the query to the widget.
        return QVariant();
    case Qt::ImHints:
        return int(m_memo.inputMethodHints());
    default:
        return std::nullopt;
    }
}
