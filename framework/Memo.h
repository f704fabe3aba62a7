#pragma once

#include "Controls.h"
#include "LogText.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QStringList>
#include <QTextLayout>

#include <functional>
#include <memory>
#include <unordered_map>

class QMenu;
class TMemo;

// The lines of a multi-line edit.
class TMemoLines {
public:
    explicit TMemoLines(TMemo &memo)
        : m_memo(memo) {}

    // Puts a line at the end of the text: when the text is empty or ends in a line break, the
    // line and a line break; otherwise (something was typed after the last break) a line break
    // and the line.
    void Add(const QString &line);
    // Adds the lines in turn, as Add would one by one, in one change of the text.
    void Add(const QStringList &lines);
    // The same for 8-bit lines, shown as AnsiLineToDisplay decodes them.
    void Add(const std::vector<TAnsiLine> &lines);

private:
    TMemo &m_memo;
};

// A multi-line edit that wraps long lines at its right edge and has no scroll bars; the wheel,
// the caret and the keyboard move through it. The user types, selects, copies and pastes as in
// any edit field; Enter types a line break and Tab moves on to the next control.
//
// Its text has no length limit and costs little more than its characters: it lays out only the
// lines in view. UI thread only.
class TMemo : public QAbstractScrollArea {
public:
    explicit TMemo(QWidget *parent);
    ~TMemo() override;

    TMemoLines Lines{*this};

    // The text, each line break as "\n".
    QString Text() const { return m_text.Text(); }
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

    // Runs after every change of the text, by the program or the user.
    TNotifyEvent OnChange;
    // Runs with the context menu built, before it is shown, so that the owner can add to it.
    std::function<void(QMenu &)> OnContextMenu;

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    friend class TMemoLines;

    // A place in the wrapped text: a line and one of the rows it wraps into.
    struct Row {
        int line;
        int row;
    };

    void AppendLines(const QStringList &lines);
    void AppendLines(const std::vector<TAnsiLine> &lines);
    void Changed();

    QTextLayout *LayoutOf(int line) const;
    int RowCount(int line) const { return LayoutOf(line)->lineCount(); }
    QTextLine RowLine(Row row) const { return LayoutOf(row.line)->lineAt(row.row); }
    Row RowOf(qsizetype position) const;
    // The row count rows below (or above, when negative) a row, stopping at the text's ends.
    Row Step(Row from, int count) const;
    int RowsInView() const;
    void ForgetLayouts() const;

    void MoveCaret(qsizetype position, bool keepAnchor);
    // Scrolls the caret into view, if it moved since the view was last settled. Done when the
    // view is painted or used, so that lines added many times a frame are laid out once.
    void Settle();
    void EnsureCaretVisible();
    qsizetype HitTest(QPoint point) const;
    void Insert(QStringView text);
    bool RemoveSelection();
    void RestartBlink();

    TLogText m_text;
    qsizetype m_caret = 0;
    qsizetype m_anchor = 0;
    // The first row in view.
    Row m_top{0, 0};
    // Where Up and Down keep the caret across rows, in pixels.
    qreal m_goalX = -1;
    bool m_selecting = false;
    bool m_revealCaret = false;
    bool m_caretShown = false;
    QBasicTimer m_blink;

    // Layouts of the lines lately in view, for the present width and font.
    mutable std::unordered_map<int, std::unique_ptr<QTextLayout>> m_layouts;
};
