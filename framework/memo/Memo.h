#pragma once

// The log control's widget: it shows a log's lines, wrapped, and hands its input to TMemoInput.

#include "Controls.h"
#include "LogSaver.h"
#include "LogText.h"
#include "MemoUndo.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QStringList>
#include <QTextLayout>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

class QAction;
class QMenu;
class TFollowMark;
class TLineLayout;
class TMemo;
class TMemoFind;
class TMemoInput;

// The lines of a multi-line edit.
class TMemoLines {
public:
    explicit TMemoLines(TMemo &memo)
        : m_memo(memo) {}

    // Puts a line at the end of the text: when the text is empty or ends in a line break, the
    // line and a line break; otherwise (something was typed after the last break) a line break
    // and the line.
    // The time the line came is kept with it, if it has one.
    void Add(const QString &line, int64_t arrival = NoArrival);
    // Adds the lines in turn, as Add would one by one, in one change of the text.
    void Add(const QStringList &lines);
    // The same for 8-bit lines, shown as AnsiLineToDisplay decodes them.
    void Add(const std::vector<TAnsiLine> &lines);

private:
    TMemo &m_memo;
};

// A multi-line edit that wraps long lines at its right edge; the wheel, the caret and the keyboard
// move through it, and a vertical scroll bar over the whole text when asked (Show Scroll Bar). The
// user types, selects, copies, pastes, undoes and redoes as in any edit field; Enter types a line
// break and Tab moves on to the next control. Assistive technology reads and edits it through the
// accessible text interfaces.
//
// Its text has no length limit and costs little more than its characters: it lays out only the
// lines in view, and a long line only as far as it is seen. Lines the program adds are no undo
// steps. UI thread only.
//
// The widget keeps the text, the caret and the selection, lays out and draws the lines in view
// and scrolls; what the keys, the mouse, the input method and the clipboards do is its input's
// (TMemoInput), which it owns and hands those events to, as Qt's text edits hand theirs to
// their text control.
class TMemo : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TMemo(QWidget *parent);
    ~TMemo() override;

    TMemoLines Lines{*this};

    // The text, each line break as "\n".
    QString Text() const { return m_text.Text(); }
    // Replaces the text; the caret goes to the start and nothing is left to undo.
    void SetText(const QString &text);
    const TLogText &Document() const { return m_text; }
    // The text's length in characters; each line break counts as one.
    qsizetype TextLength() const { return m_text.Length(); }

    // The caret as a character index, or the start of the selection.
    qsizetype SelStart() const { return std::min(m_caret, m_anchor); }
    // Puts the caret at a character index, with no selection, and scrolls it into view.
    void SetSelStart(qsizetype position);
    qsizetype SelLength() const { return std::abs(m_caret - m_anchor); }
    QString SelText() const { return m_text.Mid(SelStart(), SelLength()); }
    void SelectAll();
    // The caret and the other end of the selection; the caret is where the user last moved it.
    qsizetype Caret() const { return m_caret; }
    qsizetype Anchor() const { return m_anchor; }
    // Selects from anchor to caret and scrolls the caret into view.
    void SetSelection(qsizetype anchor, qsizetype caret);

    // The user's commands, as the keys and the context menu give them.
    bool CanUndo() const { return m_undo.CanUndo(); }
    bool CanRedo() const { return m_undo.CanRedo(); }
    void Undo();
    void Redo();
    // Copy puts the selection on the clipboard, in pieces with a progress dialog that can cancel it
    // once it takes half a second; a selection past CopyLimit is not copied, and a box offers to
    // save it to a file instead (asking where with OnAskSavePath). False when nothing was copied:
    // Cut then removes nothing.
    void Cut();
    bool Copy() const;
    TSavePathAsker OnAskSavePath = AskSavePathWithDialog;
    void Paste();
    void DeleteSelection();
    // Replaces characters as a user's edit: an undo step; the caret and the selection move
    // with the text around them.
    void ReplaceText(qsizetype from, qsizetype count, const QString &text);

    // The menu the right button opens, before OnContextMenu adds to it; the caller owns it.
    QMenu *CreateContextMenu(QWidget *parent);

    // Whether lines the program adds take the caret to the end and the view with it (as they do
    // when the log is made), or leave the caret, the selection and the view where they are; then
    // a mark inside the bottom edge counts the lines added since following stopped. The Follow
    // New Lines item of the context menu and Scroll Lock switch it. The user looking back stops
    // it: scrolling the view up (the wheel, Page Up, Ctrl+Up, the scroll bar) or starting a
    // selection (a drag, a double or triple click, Shift with a click or a key). Coming back to
    // the end follows again: Ctrl+End, the mark, or scrolling to the bottom. While the left
    // button is held after a click the caret is left where it is, as a drag may start.
    bool Follows() const { return m_follows && !m_holdFollow; }
    // Following again goes to the end, with no selection.
    void SetFollow(bool follow);
    // The lines added since following stopped.
    int64_t NewLines() const { return m_newLines; }
    TFollowMark *FollowMark() const { return m_mark; }

    // Empties the log and gives back its store's memory and file space; nothing is left to undo.
    void ClearLog();

    // Whether a gutter at the left edge shows each line's arrival time (off when the log is
    // made), with the date where the day changes; the Show Arrival Times item of the context
    // menu switches it. A screen reader reads the time of the line at the caret as the log's
    // description.
    bool ShowsArrivalTimes() const { return m_showTimes; }
    void SetShowArrivalTimes(bool show);
    QAction *ArrivalTimesAction() const { return m_timesAction; }

    // Whether a vertical scroll bar shows where the view is in the whole log (off when the log is
    // made); the Show Scroll Bar item of the context menu switches it. Its thumb stands at the
    // first line in view, by line index, so that dragging it anywhere in millions of lines lays
    // out only the lines then in view.
    bool ShowsScrollBar() const { return m_showBar; }
    void SetShowScrollBar(bool show);
    QAction *ScrollBarAction() const { return m_scrollBarAction; }

    // Fit Log to Window, a checkable command of the context menu (unchecked when the log is
    // made), shown there once this is set; the owner fits the log to its window as it is told.
    std::function<void(bool fit)> OnFitToWindow;
    QAction *FitAction() const { return m_fitAction; }

    // Finding in the log: the Find dialog, F3 and Shift+F3.
    TMemoFind &Find() const { return *m_find; }
    // The commands with keys of their own in the window the log is in: Find… (Ctrl+F), Find Next
    // (F3), Find Previous (Shift+F3) and Follow New Lines (Scroll Lock, checkable).
    QAction *FindAction() const { return m_findAction; }
    QAction *FindNextAction() const { return m_findNextAction; }
    QAction *FindPreviousAction() const { return m_findPreviousAction; }
    QAction *FollowAction() const { return m_followAction; }

    // The first row in view: a line and which of its wrapped rows.
    std::pair<int, int> TopRow() const { return {m_top.line, m_top.row}; }
    // A character's box in the viewport's coordinates (one pixel wide at a line's end).
    QRect CharacterRect(qsizetype position) const;
    // Where the wrapped row that holds a position starts and ends.
    std::pair<qsizetype, qsizetype> RowRange(qsizetype position) const;
    // The character position nearest a point of the viewport.
    qsizetype PositionAt(QPoint point) const;

    // The most characters the accessible interface offers at once, around the caret; its
    // offsets are 32-bit.
    qsizetype AccessibleWindow() const { return m_accessibleWindow; }
    void SetAccessibleWindow(qsizetype characters) { m_accessibleWindow = characters; }
    // Where the accessible interface's offset 0 is in the text.
    qsizetype AccessibleBase() const;

    // The characters of the lines laid out and kept for drawing: what the log has shaped.
    qsizetype LaidOutCharacters() const;

    // Runs after every change of the text, by the program or the user.
    TNotifyEvent OnChange;
    // Runs with the context menu built, before it is shown, so that the owner can add to it. The
    // menu is made for each opening: what is added belongs to it (an action that outlives it is
    // not heard by a screen reader from the menu's second opening on).
    std::function<void(QMenu &)> OnContextMenu;

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    // The keys, the input method and the mouse's buttons are handed to the input.
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    // The scroll bar moved: by the user, unless the view set it.
    void scrollContentsBy(int dx, int dy) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    friend class TMemoLines;
    // The input edits the text and moves the caret through the widget's own means below.
    friend class TMemoInput;

    // A place in the wrapped text: a line and one of the rows it wraps into.
    struct Row {
        int line;
        int row;
        bool operator==(const Row &other) const { return line == other.line && row == other.row; }
        bool operator>(const Row &other) const { return other < *this; }
        bool operator<(const Row &other) const {
            return line < other.line || (line == other.line && row < other.row);
        }
    };

    // The space between the frame and the text, as in Qt's own text edits.
    static constexpr int Margin = 4;

    // Makes the commands with keys of their own and the mark of new lines.
    void MakeCommands();
    void AppendLines(const QStringList &lines, int64_t arrival = NoArrival);
    void AppendLines(const std::vector<TAnsiLine> &lines);
    // After the program appended lines to the text from a position on.
    void Appended(qsizetype from, int firstChangedLine, qsizetype lines);
    // After any other change of the text: the whole view is drawn anew.
    void Changed();
    void NotifyChanged();

    TLineLayout *LayoutOf(int line) const;
    bool IsLastRow(Row row) const;
    // The row count rows below (or above, when negative) a row, stopping at the text's ends.
    Row Step(Row from, int count) const;
    Row RowOf(qsizetype position) const;
    qreal RowHeight(Row row) const;
    // The height above the first row in view: the margin, at the very top only.
    qreal TopMargin() const;
    // The lowest first row in view: the one that shows the last row at the bottom.
    Row LowestTop() const;
    void ForgetLayouts() const;
    // Forgets layouts the text changed: the line from a character on, and every line after it
    // when lines were added or removed.
    void ForgetFrom(qsizetype position, bool linesChanged) const;

    void MoveCaret(qsizetype position, bool keepAnchor);
    // Scrolls the caret into view, if it moved since the view was last settled. Done when the
    // view is painted or used, so that lines added many times a frame are laid out once.
    void Settle();
    void EnsureCaretVisible();
    // Moves the view to a first row. Rows still in view after it are moved, not drawn again.
    void ScrollTo(Row top);
    // The user scrolls the view by rows, down when positive, no further than the end.
    void ScrollRows(int rows);
    // After the user scrolled the view from a first row: up stops following, down to the bottom
    // follows again.
    void UserScrolled(Row before);
    // Whether the view shows the last row whole.
    bool ShowsEnd() const;
    // Stops following as the user's looking back does; the lines counted while the button was
    // held after a click count on.
    void StopFollowing();
    // The button held after a click was let go without selecting: following goes on.
    void ReleaseFollow();
    // Puts the scroll bar's thumb at the first line in view, and its range and page anew when
    // asked (the text or the view's size changed); nothing while the bar is hidden.
    void SyncScrollBar(bool range);
    // The distance down from the view's first row to another row below it, or up to one above it
    // when negative; nothing when the other row is further than the view's height.
    std::optional<qreal> DistanceTo(Row row) const;
    // Appended lines and a moved caret are drawn once the view has settled after them, before
    // the event loop next waits for events (or on its next turn, where it does not wait), and
    // only what changed.
    void SettleLater();
    void SettleNow();
    void DrawChanges();
    qsizetype HitTest(QPoint point) const;
    // The one place the user's edits change the text: replaces count characters at a position
    // and records the undo step.
    void Edit(qsizetype from, qsizetype count, QStringView text, TMemoUndo::Kind kind);
    // What follows a change of the text, an edit or one undone or redone: the layouts, the caret
    // and the anchor, and assistive technology told.
    void Edited(qsizetype from, qsizetype count, qsizetype added, bool lines,
                const QString &removed);
    // Moves the caret after what undoing or redoing put in.
    void ApplyChange(const TMemoUndo::Change &change);
    void Insert(QStringView text, TMemoUndo::Kind kind = TMemoUndo::Kind::Other);
    bool RemoveSelection(TMemoUndo::Kind kind = TMemoUndo::Kind::Other);
    void RestartBlink();
    // The top of a row in the view, above it when negative.
    qreal RowTop(Row row) const;
    // A character's box, or the caret's (one pixel wide) before it, in the viewport.
    QRectF CharacterBox(qsizetype position, bool caret) const;
    // The caret's box in the viewport, for a repaint of it alone.
    QRect CaretRect() const;
    // Tells assistive technology and the input method where the caret and the selection went;
    // the selection also when it did not change, if asked.
    void ReportCaret(bool selectionAnyway = false);
    // Tells assistive technology of a change of the text; the removed characters may be left
    // out when there are too many to copy.
    void TextChangeEvent(qsizetype position, qsizetype removedCount, const QString &removed,
                         const QString &inserted);
    // Where a line's text starts: after the margin, and the gutter when it is shown.
    qreal LeftEdge() const;
    // Draws a line's time in the gutter, and its date in the room above its first row.
    void DrawGutter(QPainter &painter, int line, qreal top, TLineLayout &layout,
                    const QRegion &clip) const;
    // The log's description for assistive technology, as the follow state and the caret's line
    // make it.
    void ReportDescription();

    TLogText m_text;
    qsizetype m_caret = 0;
    qsizetype m_anchor = 0;
    // The first row in view.
    Row m_top{0, 0};
    // Where Up and Down keep the caret across rows, in pixels.
    qreal m_goalX = -1;
    bool m_revealCaret = false;
    bool m_caretShown = false;
    bool m_painting = false;
    bool m_settlePosted = false;
    // Receives the posted settling alone, so that it can be taken back.
    QObject *m_settler = nullptr;
    // What DrawChanges draws anew: from the first line the program appended to on, or -1; where
    // the caret was drawn before it moved.
    int m_changedLine = -1;
    QRect m_leftCaret;
    QBasicTimer m_blink;
    TMemoUndo m_undo{m_text};

    // Wheel movement short of a row, kept for the next event.
    qreal m_wheelRows = 0;

    // What assistive technology was last told.
    qsizetype m_reportedCaret = 0;
    qsizetype m_reportedAnchor = 0;
    qsizetype m_accessibleWindow = 0x7fffffff;

    // Layouts of the lines lately in view, for the present width and font.
    mutable std::unordered_map<int, std::unique_ptr<TLineLayout>> m_layouts;

    bool m_follows = true;
    // Following is held while the left button is down after a click (TMemoInput).
    bool m_holdFollow = false;
    int64_t m_newLines = 0;
    TFollowMark *m_mark;
    QAction *m_findAction;
    QAction *m_findNextAction;
    QAction *m_findPreviousAction;
    QAction *m_followAction;
    bool m_showTimes = false;
    // The gutter's width in the present font.
    qreal m_gutterWidth = 0;
    QAction *m_timesAction;
    bool m_showBar = false;
    // The view is setting the scroll bar, not the user.
    bool m_syncingBar = false;
    QAction *m_scrollBarAction;
    QAction *m_fitAction;
    std::unique_ptr<TMemoInput> m_input;
    std::unique_ptr<TMemoFind> m_find;
};
