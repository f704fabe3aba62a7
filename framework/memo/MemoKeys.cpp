/*
 * Turns a key press into one of the log's caret moves. A table pairs Qt's standard keys with
 * moves, and QKeyEvent::matches tests the press against each, so the platform's own bindings
 * decide and no key codes appear here. Each move stands in the table twice, without selecting and
 * with it.
 */
#include "MemoKeys.h"

#include <QKeyEvent>
#include <QKeySequence>

namespace {

struct Binding {
    // One standard key stands for all the shortcuts the platform gives that action, so a single
    // row can cover several key presses.
    QKeySequence::StandardKey key;
    TKeyMove move;
};

// Each of QKeySequence's caret moves, and the same move selecting. Qt's "line" is a row here
// and its "block" a line.
constexpr Binding Bindings[] = {
    {QKeySequence::MoveToPreviousChar, {TCaretMove::PreviousCharacter, false}},
    {QKeySequence::MoveToNextChar, {TCaretMove::NextCharacter, false}},
    {QKeySequence::MoveToPreviousWord, {TCaretMove::PreviousWord, false}},
    {QKeySequence::MoveToNextWord, {TCaretMove::NextWord, false}},
    {QKeySequence::MoveToPreviousLine, {TCaretMove::PreviousRow, false}},
    {QKeySequence::MoveToNextLine, {TCaretMove::NextRow, false}},
    {QKeySequence::MoveToPreviousPage, {TCaretMove::PreviousPage, false}},
    {QKeySequence::MoveToNextPage, {TCaretMove::NextPage, false}},
    {QKeySequence::MoveToStartOfLine, {TCaretMove::StartOfRow, false}},
    {QKeySequence::MoveToEndOfLine, {TCaretMove::EndOfRow, false}},
    {QKeySequence::MoveToStartOfBlock, {TCaretMove::StartOfLine, false}},
    {QKeySequence::MoveToEndOfBlock, {TCaretMove::EndOfLine, false}},
    {QKeySequence::MoveToStartOfDocument, {TCaretMove::StartOfText, false}},
    {QKeySequence::MoveToEndOfDocument, {TCaretMove::EndOfText, false}},
    {QKeySequence::SelectPreviousChar, {TCaretMove::PreviousCharacter, true}},
    {QKeySequence::SelectNextChar, {TCaretMove::NextCharacter, true}},
    {QKeySequence::SelectPreviousWord, {TCaretMove::PreviousWord, true}},
    {QKeySequence::SelectNextWord, {TCaretMove::NextWord, true}},
    {QKeySequence::SelectPreviousLine, {TCaretMove::PreviousRow, true}},
    {QKeySequence::SelectNextLine, {TCaretMove::NextRow, true}},
    {QKeySequence::SelectPreviousPage, {TCaretMove::PreviousPage, true}},
    {QKeySequence::SelectNextPage, {TCaretMove::NextPage, true}},
    {QKeySequence::SelectStartOfLine, {TCaretMove::StartOfRow, true}},
    {QKeySequence::SelectEndOfLine, {TCaretMove::EndOfRow, true}},
    {QKeySequence::SelectStartOfBlock, {TCaretMove::StartOfLine, true}},
    {QKeySequence::SelectEndOfBlock, {TCaretMove::EndOfLine, true}},
    {QKeySequence::SelectStartOfDocument, {TCaretMove::StartOfText, true}},
    {QKeySequence::SelectEndOfDocument, {TCaretMove::EndOfText, true}},
};

} // namespace

std::optional<TKeyMove> KeyMoveOf(const QKeyEvent &event) {
    // The first match wins, so if a platform bound one press to two of these actions, the earlier
    // row would decide.
    for (const Binding &binding : Bindings)
        if (event.matches(binding.key))
            return binding.move;
    // With no move found, KeyPress goes on to ScrollKey, EditKey and Type.
    return std::nullopt;
}
