#pragma once

// The log's caret moves, and which key presses ask for them as the platform binds its keys.

#include <optional>

class QKeyEvent;

// A move of the caret. A row is one of the rows a line wraps into; a line is a line of the log.
enum class TCaretMove {
    PreviousCharacter,
    NextCharacter,
    PreviousWord,
    NextWord,
    // Up and down a row, and a view's height of rows, keeping the caret's place across.
    PreviousRow,
    NextRow,
    PreviousPage,
    NextPage,
    StartOfRow,
    EndOfRow,
    StartOfLine,
    EndOfLine,
    StartOfText,
    EndOfText,
};

struct TKeyMove {
    TCaretMove move;
    // Whether the move extends the selection (the anchor stays) rather than dropping it.
    bool select;
};

// The move a key press asks for, or nothing when the platform binds no move to it (Alt+Left on
// most desktops, Ctrl+Up on all but one).
std::optional<TKeyMove> KeyMoveOf(const QKeyEvent &event);
