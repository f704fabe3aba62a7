/*
 * Draws and edits a log's text in a scroll area, wrapping long lines and laying out just the lines
 * it needs. Positions in the text become a line and a wrapped row through cached layouts, and both
 * painting and mouse hits walk down row by row from m_top, the first row in view. Edits change the
 * text first, then drop the layouts, set the caret and call Changed, so that OnChange finds a
 * consistent state. Moving the caret merely marks it to be revealed; Settle does the scrolling
 * later, before the view is painted or used by the mouse. An accessibility adapter gives assistive
 * technology the same text, caret and selection.
 */
#include "Memo.h"

#include "Application.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>

#include <algorithm>

namespace {

// The space between the frame and the text, as in Qt's own text edits.
constexpr int Margin = 4;
// Layouts kept beyond those in view before the cache is trimmed.
constexpr size_t LayoutCacheLimit = 512;

bool isWordCharacter(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

// What assistive technology reads of the log: an editable multi-line text, with its caret and
// selection.
class MemoAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit MemoAccessible(TMemo *memo)
        : QAccessibleWidget(memo, QAccessible::EditableText) {}

    // The cast to the text interface must come before the conversion to void, because this class
    // has two bases and their addresses differ. Without this override, Qt would not find the text
    // interface of the object.
    void *interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    // The value is a fresh copy of the whole text, so on a long log it costs far more than the
    // ranged text call below.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return memo()->Text();
        return QAccessibleWidget::text(t);
    }

    // There is at most one selection, so an index other than 0 yields the empty range 0 to 0, as
    // does having nothing selected.
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override {
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0 && memo()->SelLength() > 0) {
            *startOffset = int(memo()->SelStart());
            *endOffset = int(memo()->SelStart() + memo()->SelLength());
        }
    }
    int selectionCount() const override { return memo()->SelLength() > 0 ? 1 : 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return int(memo()->SelStart() + memo()->SelLength()); }
    // Goes through SetSelStart, which clamps the position to the text and drops the selection.
    void setCursorPosition(int position) override { memo()->SetSelStart(position); }
    QString text(int startOffset, int endOffset) const override {
        return memo()->Document().Mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(memo()->TextLength()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int startIndex, int) override { memo()->SetSelStart(startIndex); }
    QString attributes(int offset, int *startOffset, int *endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    // The cast holds because the constructor accepts nothing but a TMemo.
    TMemo *memo() const { return static_cast<TMemo *>(widget()); }
};

// Recognises the object by its C++ type, not by the class name Qt passes in: TMemo has no Q_OBJECT
// macro, so that name is a base class's. Returning null leaves other objects to Qt's other
// factories.
QAccessibleInterface *memoAccessible(const QString &, QObject *object) {
    if (auto *memo = dynamic_cast<TMemo *>(object))
        return new MemoAccessible(memo);
    return nullptr;
}

} // namespace

void TMemoLines::Add(const QString &line) {
    m_memo.AppendLines(QStringList{line});
}

void TMemoLines::Add(const QStringList &lines) {
    m_memo.AppendLines(lines);
}

void TMemoLines::Add(const std::vector<TAnsiLine> &lines) {
    m_memo.AppendLines(lines);
}

TMemo::TMemo(QWidget *parent)
    : QAbstractScrollArea(parent) {
    // A static initialiser runs once per process, so the factory is installed with the first memo
    // and not again for later ones.
    static const bool accessible = [] {
        QAccessible::installFactory(memoAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
}

TMemo::~TMemo() = default;

// The layouts are keyed by line number and would show the old text if they outlived it. The caret
// and the view both return to the start.
void TMemo::SetText(const QString &text) {
    m_text.Clear();
    m_text.Insert(0, text);
    m_caret = m_anchor = 0;
    m_top = {0, 0};
    ForgetLayouts();
    Changed();
}

// The caret, the selection and m_top stay as they are, since text is added just at the end; the
// view does not follow new lines by itself. Layouts of the earlier lines remain valid because
// their numbers and text do not change.
void TMemo::AppendLines(const QStringList &lines) {
    if (lines.isEmpty())
        return;
    // Only the last line can change; the lines after it are new.
    m_layouts.erase(m_text.LineCount() - 1);
    for (const QString &line : lines)
        m_text.AddLine(line);
    Changed();
}

void TMemo::AppendLines(const std::vector<TAnsiLine> &lines) {
    if (lines.empty())
        return;
    // Must run before the lines are added: afterwards LineCount would name a different line, and
    // the old last line, if it was empty and has now been filled, would still be drawn as empty.
    m_layouts.erase(m_text.LineCount() - 1);
    m_text.AddLines(lines);
    Changed();
}

// Call this last in an edit, because the handler runs inside it and may read the text and the
// caret.
void TMemo::Changed() {
    viewport()->update();
    if (OnChange)
        Application->HandleEvent([this] { OnChange(this); });
}

// MoveCaret does no range check, so positions that come from outside are clamped here: with a text
// of 10 characters, 25 becomes 10 and -3 becomes 0.
void TMemo::SetSelStart(qsizetype position) {
    MoveCaret(std::clamp<qsizetype>(position, 0, m_text.Length()), false);
}

// The caret goes to the end of the text, so the next Settle scrolls there.
void TMemo::SelectAll() {
    m_anchor = 0;
    m_caret = m_text.Length();
    m_revealCaret = true;
    viewport()->update();
}

void TMemo::ForgetLayouts() const {
    m_layouts.clear();
}

// Returns the cached layout of a line, or builds one for the present width and font. The cache
// owns it: the pointer is good until the line's entry is erased or ForgetLayouts runs, so don't
// hold it across an edit. Other entries may be added meanwhile, as the map holds pointers and
// never moves the layouts themselves.
QTextLayout *TMemo::LayoutOf(int line) const {
    auto found = m_layouts.find(line);
    if (found != m_layouts.end())
        return found->second.get();
    auto layout = std::make_unique<QTextLayout>(m_text.Line(line), font(), viewport());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(false);
    // A viewport narrower than its margins still gives a width of at least 1, so that rows can be
    // formed.
    const qreal width = std::max(1, viewport()->width() - 2 * Margin);
    qreal y = 0;
    layout->beginLayout();
    // Even an empty line gets one row from QTextLayout, which is why code elsewhere can use
    // RowCount - 1 as a row index. Rows are stacked from 0: with heights of 20 they lie at 0, 20
    // and 40.
    for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine()) {
        row.setLineWidth(width);
        row.setPosition(QPointF(0, y));
        y += row.height();
    }
    layout->endLayout();
    return m_layouts.emplace(line, std::move(layout)).first->second.get();
}

// A position where a line wraps belongs to the row that begins there, not to the one that ends
// there. If the layout finds no row, row 0 stands in.
TMemo::Row TMemo::RowOf(qsizetype position) const {
    const int line = m_text.LineOf(position);
    const QTextLine row =
        LayoutOf(line)->lineForTextPosition(int(position - m_text.LineStart(line)));
    return {line, row.isValid() ? row.lineNumber() : 0};
}

TMemo::Row TMemo::Step(Row from, int count) const {
    Row at = from;
    for (; count > 0; --count) {
        if (at.row + 1 < RowCount(at.line))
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
            at = {at.line - 1, RowCount(at.line - 1) - 1};
        else
            break;
    }
    return at;
}

// An estimate from the font's line spacing, not from real row heights: a viewport 208 high with a
// spacing of 20 gives (208 - 8) / 20 = 10. It is at least 1, so that a page key moves even in a
// tiny view.
int TMemo::RowsInView() const {
    return std::max(1,
                    (viewport()->height() - 2 * Margin) / std::max(1, fontMetrics().lineSpacing()));
}

void TMemo::Settle() {
    if (!m_revealCaret)
        return;
    m_revealCaret = false;
    EnsureCaretVisible();
}

// Scrolls as little as needed: a caret above the view becomes the first row, one within it changes
// nothing, and one below it becomes the last row.
void TMemo::EnsureCaretVisible() {
    const Row caret = RowOf(m_caret);
    if (caret.line < m_top.line || (caret.line == m_top.line && caret.row < m_top.row)) {
        m_top = caret;
        return;
    }
    // Is the caret's row within the view, counting down from the top?
    const qreal room = viewport()->height() - 2 * Margin;
    qreal y = 0;
    // The loop ends even at the end of the text, where Step keeps returning the same row, because
    // y goes on growing until it passes the room.
    for (Row at = m_top;; at = Step(at, 1)) {
        y += RowLine(at).height();
        if (y > room)
            break;
        if (at.line == caret.line && at.row == caret.row)
            return;
    }
    // No: the caret's row becomes the last in view.
    Row top = caret;
    y = RowLine(caret).height();
    for (;;) {
        const Row above = Step(top, -1);
        if (above.line == top.line && above.row == top.row)
            break;
        y += RowLine(above).height();
        if (y > room)
            break;
        top = above;
    }
    m_top = top;
}

// The position must already lie within the text. Keeping the anchor extends the selection;
// otherwise the anchor joins the caret and the selection is gone. Scrolling is left to Settle.
void TMemo::MoveCaret(qsizetype position, bool keepAnchor) {
    m_caret = position;
    if (!keepAnchor)
        m_anchor = position;
    m_revealCaret = true;
    RestartBlink();
    viewport()->update();
}

// Finds the text position nearest a point in the viewport. It starts at m_top, so call Settle
// first. With rows of 20 the first ends at 24 and the second at 44, so a point at y = 50 is in the
// third. Points above the text hit the first row; points below the text hit the last one, which
// also ends the loop.
qsizetype TMemo::HitTest(QPoint point) const {
    qreal y = Margin;
    for (Row at = m_top;; at = Step(at, 1)) {
        const QTextLine row = RowLine(at);
        const bool last = at.line == m_text.LineCount() - 1 && at.row == RowCount(at.line) - 1;
        if (point.y() < y + row.height() || last)
            return m_text.LineStart(at.line) + row.xToCursor(point.x() - Margin);
        y += row.height();
    }
}

void TMemo::Insert(QStringView text) {
    // Comes first because it moves the caret to the start of the removed text, where the new text
    // must go.
    RemoveSelection();
    m_text.Insert(m_caret, text);
    // An inserted line break shifts the numbers of the lines after it, so layouts keyed by number
    // can't be kept.
    ForgetLayouts();
    // The text counts a CR LF pair as one position, so each pair is taken off once: inserting a,
    // CR, LF, b is 4 characters but moves the caret by 3.
    m_caret = m_anchor = m_caret + text.size() - (text.count(QStringLiteral("\r\n")));
    MoveCaret(m_caret, false);
    Changed();
}

// Returns false and touches nothing when nothing is selected. After a removal the caller still has
// to call MoveCaret and Changed, since this neither reveals the caret nor reports the change.
bool TMemo::RemoveSelection() {
    if (m_caret == m_anchor)
        return false;
    const qsizetype from = SelStart();
    m_text.Remove(from, SelLength());
    ForgetLayouts();
    m_caret = m_anchor = from;
    // The text may now have fewer lines than the old top, and the top line may wrap differently,
    // so the view goes back to a line that exists and to its first row.
    m_top.line = std::min(m_top.line, m_text.LineCount() - 1);
    m_top.row = 0;
    return true;
}

// Shows the caret at once, so that it stays visible while it moves. The flash time is a full
// cycle, so a time of 1000 ms toggles it every 500; with a time of zero or less it stays steady.
void TMemo::RestartBlink() {
    m_caretShown = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (flash > 0 && hasFocus())
        m_blink.start(flash / 2, this);
    else
        m_blink.stop();
}

void TMemo::paintEvent(QPaintEvent *) {
    // Must run before m_top is used below, because it may scroll.
    Settle();
    QPainter painter(viewport());
    const QPalette &colours = palette();
    painter.setPen(colours.color(QPalette::Text));
    const qsizetype selStart = SelStart();
    const qsizetype selEnd = selStart + SelLength();
    const bool caretVisible = hasFocus() && m_caretShown;

    m_top.line = std::min(m_top.line, m_text.LineCount() - 1);
    // After a font change the top line may wrap into fewer rows than before: row 4 of a line that
    // now has 3 rows becomes row 2.
    m_top.row = std::min(m_top.row, RowCount(m_top.line) - 1);
    // A layout is drawn whole from its first row, so it starts higher by the offset of the top
    // row, which thus lands at the margin.
    qreal y = Margin - RowLine(m_top).y();
    int last = m_top.line;
    for (int line = m_top.line; line < m_text.LineCount() && y < viewport()->height(); ++line) {
        QTextLayout *layout = LayoutOf(line);
        const qsizetype start = m_text.LineStart(line);
        const qsizetype length = m_text.LineLength(line);
        QList<QTextLayout::FormatRange> selections;
        // Clips the selection to this line and makes it relative to the line's start. For a line
        // at 10 with length 5 and a selection from 12 to 20, the range starts at 2 and has length
        // min(20, 15) - 10 - 2 = 3.
        if (selEnd > start && selStart <= start + length) {
            QTextLayout::FormatRange range;
            range.start = int(std::max(selStart, start) - start);
            range.length = int(std::min(selEnd, start + length) - start) - range.start;
            range.format.setBackground(colours.brush(QPalette::Highlight));
            range.format.setForeground(colours.brush(QPalette::HighlightedText));
            selections.append(range);
        }
        layout->draw(&painter, QPointF(Margin, y), selections);
        // The end of the line is included because its break takes a position of its own: a line at
        // 10 with length 5 holds the caret from 10 to 15, and the next line starts at 16, so no
        // two lines draw it.
        if (caretVisible && m_caret >= start && m_caret <= start + length)
            layout->drawCursor(&painter, QPointF(Margin, y), int(m_caret - start), 1);
        y += layout->boundingRect().height();
        last = line;
    }
    // Trims after drawing, so that the layouts just used stay; those left over from scrolling or
    // from long caret moves go.
    if (m_layouts.size() > LayoutCacheLimit) {
        for (auto it = m_layouts.begin(); it != m_layouts.end();) {
            if (it->first < m_top.line || it->first > last)
                it = m_layouts.erase(it);
            else
                ++it;
        }
    }
}

// The old layouts were wrapped for the old width, so a row index into them means nothing now; the
// view keeps its top line but returns to its first row.
void TMemo::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    ForgetLayouts();
    m_top.row = 0;
}

void TMemo::changeEvent(QEvent *event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        ForgetLayouts();
}

// The line, its bounds and its layout are taken before any edit, so the branches below must finish
// with them before they change the text.
void TMemo::keyPressEvent(QKeyEvent *event) {
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    const int line = m_text.LineOf(m_caret);
    const qsizetype start = m_text.LineStart(line);
    const qsizetype length = m_text.LineLength(line);
    QTextLayout *layout = LayoutOf(line);
    const QTextLayout::CursorMode mode =
        control ? QTextLayout::SkipWords : QTextLayout::SkipCharacters;
    const auto vertical = [&](int rows) {
        const Row from = RowOf(m_caret);
        const QTextLine fromRow = RowLine(from);
        // A negative m_goalX means no column is held yet. Once set it outlasts shorter rows: from
        // x = 200, Down through a row that ends at 80 and Down again returns to 200.
        if (m_goalX < 0)
            m_goalX = fromRow.cursorToX(int(m_caret - m_text.LineStart(from.line)));
        const Row to = Step(from, rows);
        const qreal goal = m_goalX;
        MoveCaret(m_text.LineStart(to.line) + RowLine(to).xToCursor(goal), shift);
        m_goalX = goal;
    };

    if (event == QKeySequence::SelectAll) {
        SelectAll();
    } else if (event == QKeySequence::Copy) {
        if (SelLength() > 0)
            QGuiApplication::clipboard()->setText(SelText());
    } else if (event == QKeySequence::Cut) {
        if (SelLength() > 0) {
            QGuiApplication::clipboard()->setText(SelText());
            RemoveSelection();
            MoveCaret(m_caret, false);
            Changed();
        }
    } else if (event == QKeySequence::Paste) {
        const QString pasted = QGuiApplication::clipboard()->text();
        if (!pasted.isEmpty())
            Insert(pasted);
    } else {
        switch (event->key()) {
        case Qt::Key_Left:
            if (m_caret > start)
                MoveCaret(start + layout->previousCursorPosition(int(m_caret - start), mode),
                          shift);
            else if (m_caret > 0)
                MoveCaret(m_caret - 1, shift);
            else if (!shift)
                MoveCaret(m_caret, false);
            break;
        case Qt::Key_Right:
            if (m_caret < start + length)
                MoveCaret(start + layout->nextCursorPosition(int(m_caret - start), mode), shift);
            else if (m_caret < m_text.Length())
                MoveCaret(m_caret + 1, shift);
            else if (!shift)
                MoveCaret(m_caret, false);
            break;
        case Qt::Key_Up:
            vertical(-1);
            // Leaves before the reset of m_goalX at the end, so that repeated vertical moves share
            // one column.
            return;
        case Qt::Key_Down:
            vertical(1);
            return;
        case Qt::Key_PageUp:
            vertical(-RowsInView());
            return;
        case Qt::Key_PageDown:
            vertical(RowsInView());
            return;
        case Qt::Key_Home:
            if (control) {
                MoveCaret(0, shift);
            } else {
                // Row offsets count from the start of the line, so the start is added: in a line
                // at 100 whose second row begins at 40, Home goes from 155 to 140.
                MoveCaret(start + RowLine(RowOf(m_caret)).textStart(), shift);
            }
            break;
        case Qt::Key_End:
            if (control) {
                MoveCaret(m_text.Length(), shift);
            } else {
                const QTextLine row = RowLine(RowOf(m_caret));
                qsizetype end = start + row.textStart() + row.textLength();
                // A wrapped row ends before the blank it broke at.
                if (end < start + length && end > start + row.textStart())
                    --end;
                MoveCaret(end, shift);
            }
            break;
        case Qt::Key_Backspace:
            // With no selection, the character before the caret, or the line break at the start of
            // a line, is selected and then removed in the same way. The layout is still valid
            // here, since a RemoveSelection that returns false leaves the cache alone.
            if (!RemoveSelection() && m_caret > 0) {
                const qsizetype from =
                    m_caret > start ? start + layout->previousCursorPosition(int(m_caret - start))
                                    : m_caret - 1;
                m_anchor = from;
                RemoveSelection();
            }
            MoveCaret(m_caret, false);
            Changed();
            break;
        case Qt::Key_Delete:
            if (!RemoveSelection() && m_caret < m_text.Length()) {
                m_anchor = m_caret < start + length
                               ? start + layout->nextCursorPosition(int(m_caret - start))
                               : m_caret + 1;
                RemoveSelection();
            }
            MoveCaret(m_caret, false);
            Changed();
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            Insert(u"\n");
            break;
        default: {
            const QString text = event->text();
            // Control characters such as Tab are not typed into the text; ignoring the event
            // offers the key to the parent widget.
            const bool printable =
                !text.isEmpty() && !control && std::none_of(text.begin(), text.end(), [](QChar c) {
                    return c.category() == QChar::Other_Control;
                });
            if (!printable) {
                event->ignore();
                return;
            }
            Insert(text);
        }
        }
    }
    m_goalX = -1;
    event->accept();
}

// Composed text enters the document once it is committed; an event without a commit string changes
// nothing.
void TMemo::inputMethodEvent(QInputMethodEvent *event) {
    if (!event->commitString().isEmpty())
        Insert(event->commitString());
    event->accept();
}

QVariant TMemo::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        return QRect(viewport()->mapTo(this, QPoint(Margin, Margin)),
                     QSize(1, fontMetrics().height()));
    case Qt::ImCursorPosition:
        // Counts from the start of the caret's line, not of the text: a caret at 12 in a line that
        // starts at 10 gives 2.
        return int(m_caret - m_text.LineStart(m_text.LineOf(m_caret)));
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void TMemo::mousePressEvent(QMouseEvent *event) {
    Settle();
    if (event->button() != Qt::LeftButton)
        return;
    m_selecting = true;
    MoveCaret(HitTest(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void TMemo::mouseMoveEvent(QMouseEvent *event) {
    Settle();
    if (!m_selecting)
        return;
    const QPoint at = event->position().toPoint();
    // Above the viewport, each mouse move scrolls up one row. Below it no such step is needed:
    // HitTest walks on past the bottom edge, and revealing the caret then scrolls the view down.
    if (at.y() < 0)
        m_top = Step(m_top, -1);
    MoveCaret(HitTest(at), true);
}

void TMemo::mouseReleaseEvent(QMouseEvent *) {
    m_selecting = false;
}

// Selects the word around the click by widening both ways from the hit. In "a foo_1 b" a hit at 4
// widens to 2 and 7, which selects foo_1. Between two characters that belong to no word, the
// selection is empty.
void TMemo::mouseDoubleClickEvent(QMouseEvent *event) {
    Settle();
    if (event->button() != Qt::LeftButton)
        return;
    const qsizetype at = HitTest(event->position().toPoint());
    const int line = m_text.LineOf(at);
    const QString text = m_text.Line(line);
    qsizetype from = at - m_text.LineStart(line);
    qsizetype to = from;
    while (from > 0 && isWordCharacter(text[from - 1]))
        --from;
    while (to < text.size() && isWordCharacter(text[to]))
        ++to;
    m_anchor = m_text.LineStart(line) + from;
    m_caret = m_text.LineStart(line) + to;
    viewport()->update();
}

void TMemo::wheelEvent(QWheelEvent *event) {
    // Settles any pending caret reveal first; otherwise the next paint would do it and could undo
    // this scroll.
    Settle();
    const int notches = event->angleDelta().y() / 120;
    if (notches == 0)
        return;
    // Turning the wheel towards the user gives a negative delta and moves down: -240 is -2
    // notches, which at three lines a notch makes 6 rows.
    const int rows = -notches * QApplication::wheelScrollLines();
    Row top = Step(m_top, rows);
    if (rows > 0) {
        // Scrolling down stops once the last row is at the bottom.
        const int lastLine = m_text.LineCount() - 1;
        Row lowest{lastLine, RowCount(lastLine) - 1};
        lowest = Step(lowest, -(RowsInView() - 1));
        if (top.line > lowest.line || (top.line == lowest.line && top.row > lowest.row))
            top = lowest;
        if (top.line < m_top.line || (top.line == m_top.line && top.row < m_top.row))
            top = m_top;
    }
    m_top = top;
    viewport()->update();
    event->accept();
}

void TMemo::contextMenuEvent(QContextMenuEvent *event) {
    QMenu menu(this);
    const bool selected = SelLength() > 0;
    menu.addAction(tr("Cu&t"), this,
                   [this] {
                       // Sends Ctrl+X through the key handler, so that the menu and the keyboard
                       // share one way of cutting.
                       QKeyEvent cut(QEvent::KeyPress, Qt::Key_X, Qt::ControlModifier);
                       keyPressEvent(&cut);
                   })
        ->setEnabled(selected);
    menu.addAction(tr("&Copy"), this, [this] { QGuiApplication::clipboard()->setText(SelText()); })
        ->setEnabled(selected);
    menu.addAction(tr("&Paste"), this, [this] {
        const QString pasted = QGuiApplication::clipboard()->text();
        if (!pasted.isEmpty())
            Insert(pasted);
    });
    menu.addSeparator();
    menu.addAction(tr("Select &All"), this, [this] { SelectAll(); });
    // Runs after the memo's own entries are in place, so whatever the owner appends comes below
    // them.
    if (OnContextMenu)
        OnContextMenu(menu);
    // Blocks until the menu closes, so the menu can live on the stack.
    menu.exec(event->globalPos());
}

void TMemo::focusInEvent(QFocusEvent *event) {
    QAbstractScrollArea::focusInEvent(event);
    RestartBlink();
    viewport()->update();
}

void TMemo::focusOutEvent(QFocusEvent *event) {
    QAbstractScrollArea::focusOutEvent(event);
    m_blink.stop();
    viewport()->update();
}

void TMemo::timerEvent(QTimerEvent *event) {
    // Timers other than the caret's belong to the base class.
    if (event->timerId() != m_blink.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    m_caretShown = !m_caretShown;
    viewport()->update();
}
