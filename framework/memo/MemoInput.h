#pragma once

// The log control's input: its keys, mouse, input method, clipboard and primary selection.

#include "MemoKeys.h"

#include <QBasicTimer>
#include <QList>
#include <QPoint>
#include <QString>
#include <QTextLayout>
#include <QVariant>

#include <optional>
#include <utility>

class QInputMethodEvent;
class QKeyEvent;
class QMouseEvent;
class TLineLayout;
class TMemo;

// The editing control of a log, apart from the widget that shows it: the widget hands it the
// input events, and it edits the text and moves the caret through the widget. Its timers are
// the widget's, which hands their events back with Timer. UI thread only.
class TMemoInput {
public:
    explicit TMemoInput(TMemo &memo)
        : m_memo(memo) {}
    TMemoInput(const TMemoInput &) = delete;
    TMemoInput &operator=(const TMemoInput &) = delete;

    // Keys: the log's commands, the caret moves (KeyMoveOf), the editing keys and typing. A key
    // that is none of them is ignored, for the window to take.
    void KeyPress(QKeyEvent *event);

    // The left button places the caret, selects by dragging (by words after a double click) and
    // the line with a third click; dragging past an edge scrolls; the middle button pastes the
    // primary selection. Selecting stops the log following new lines; while the button is held
    // after a plain click, following is held.
    void MousePress(QMouseEvent *event);
    void MouseMove(QMouseEvent *event);
    void MouseRelease(QMouseEvent *event);
    void MouseDoubleClick(QMouseEvent *event);
    // A tick of one of the input's timers; false for a timer that is not the input's.
    bool Timer(int timerId);

    // The input method: what it commits, and its pre-edit text, shown at the caret.
    void InputMethod(QInputMethodEvent *event);
    // What the input method asks of the log; nothing where the widget answers as any widget.
    std::optional<QVariant> InputMethodQuery(Qt::InputMethodQuery query) const;
    // The line that shows the pre-edit text, or -1; and the text put on that line's layout.
    int PreeditLine() const { return m_preeditLine; }
    void ShowPreedit(TLineLayout &layout) const;

    // The clipboard, as TMemo's Copy, Cut and Paste say; and the primary selection, which holds
    // what the user last selected.
    bool Copy() const;
    void Cut();
    void Paste();
    void SetPrimarySelection() const;

private:
    // Puts the caret at a point of the viewport and pastes the primary selection there.
    void PastePrimary(QPoint at);
    // The log's commands with keys: the menu, Find, Follow New Lines, undo, the clipboard and
    // deleting a word. False for a key that is none of them.
    bool Command(const QKeyEvent &event);
    void Move(TKeyMove key);
    // Up or down so many rows, keeping the caret's place across.
    void MoveRows(int rows, bool select);
    // The place a character or a word back or on, across a line break as one character.
    qsizetype Back(QTextLayout::CursorMode mode) const;
    qsizetype On(QTextLayout::CursorMode mode) const;
    // Ctrl+Up and Ctrl+Down, where the platform binds no caret move to them; false for another key.
    bool ScrollKey(const QKeyEvent &event);
    // Backspace, Delete and Enter; false for a key that is none of them.
    bool EditKey(const QKeyEvent &event);
    // Types the key's text; false when it has none to type.
    bool Type(const QKeyEvent &event);

    // The word around a position, as double click selects it.
    std::pair<qsizetype, qsizetype> WordAt(qsizetype position) const;
    void ExtendSelectionTo(qsizetype position);
    void AutoScroll();
    void ApplyPreedit();

    TMemo &m_memo;

    // Dragging selects while the left button is held.
    bool m_selecting = false;
    // Double and triple clicks: after a double click, dragging extends by words; a click soon
    // after it, near it, selects the line.
    bool m_byWords = false;
    std::pair<qsizetype, qsizetype> m_wordAnchor{0, 0};
    QBasicTimer m_tripleClick;
    QPoint m_tripleClickPoint;
    // Dragging past an edge scrolls on a timer while the button is held.
    QBasicTimer m_autoScroll;
    QPoint m_dragPoint;

    // The input method's pre-edit text, shown at the caret.
    QString m_preedit;
    int m_preeditCursor = 0;
    QList<QTextLayout::FormatRange> m_preeditFormats;
    int m_preeditLine = -1;
};
