// The log widget: its text, caret and selection, the settling of the view after a change and
// the drawing of what changed, what assistive technology is told, and the input events handed
// on to its input.

#include "Memo.h"

#include "Application.h"
#include "ArrivalTime.h"
#include "FollowMark.h"
#include "MemoAccessible.h"
#include "MemoFind.h"
#include "MemoInput.h"
#include "MemoLayout.h"

#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QMenu>
#include <QStyleHints>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <optional>

void TMemoLines::Add(const QString &line, int64_t arrival) {
    m_memo.AppendLines(QStringList{line}, arrival);
}

void TMemoLines::Add(const QStringList &lines) {
    m_memo.AppendLines(lines);
}

void TMemoLines::Add(const std::vector<TAnsiLine> &lines) {
    m_memo.AppendLines(lines);
}

TMemo::TMemo(QWidget *parent)
    : QAbstractScrollArea(parent) {
    TMemoAccessible::Install();
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);

    // The event loop settles the view before it waits again, so that what a turn appended is
    // drawn on the next turn rather than two turns on; the posted call is taken back then. Where
    // nothing waits (processEvents), the posted call settles it.
    m_settler = new QObject(this);
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (!m_settlePosted)
                return;
            QCoreApplication::removePostedEvents(m_settler, QEvent::MetaCall);
            SettleNow();
        });

    m_input = std::make_unique<TMemoInput>(*this);
    MakeCommands();
}

TMemo::~TMemo() = default;

void TMemo::SetText(const QString &text) {
    const QString removed = QAccessible::isActive() ? m_text.Text() : QString();
    m_text.Clear();
    m_text.Insert(0, text);
    m_caret = m_anchor = 0;
    m_top = {0, 0};
    m_wheelRows = 0;
    m_undo.Clear();
    ForgetLayouts();
    TextChangeEvent(0, removed.size(), removed,
                    QAccessible::isActive() ? m_text.Text() : QString());
    ReportCaret();
    Changed();
}

void TMemo::AppendLines(const QStringList &lines, int64_t arrival) {
    if (lines.isEmpty())
        return;
    const qsizetype from = m_text.Length();
    const int last = m_text.LineCount() - 1;
    for (const QString &line : lines)
        m_text.AddLine(line, arrival);
    Appended(from, last, lines.size());
}

void TMemo::AppendLines(const std::vector<TAnsiLine> &lines) {
    if (lines.empty())
        return;
    const qsizetype from = m_text.Length();
    const int last = m_text.LineCount() - 1;
    m_text.AddLines(lines);
    Appended(from, last, qsizetype(lines.size()));
}

void TMemo::Appended(qsizetype from, int firstChangedLine, qsizetype lines) {
    if (!Follows())
        m_newLines += lines;
    // Only the last line can change; the lines after it are new.
    m_layouts.erase(firstChangedLine);
    if (QAccessible::isActive())
        TextChangeEvent(from, 0, QString(), m_text.Mid(from, m_text.Length() - from));
    // Lines below the view are laid out only once they are shown, and drawn only if they are.
    m_changedLine =
        m_changedLine < 0 ? firstChangedLine : std::min(m_changedLine, firstChangedLine);
    SettleLater();
    NotifyChanged();
}

void TMemo::Changed() {
    viewport()->update();
    SyncScrollBar(true);
    NotifyChanged();
}

void TMemo::NotifyChanged() {
    if (OnChange)
        Application->HandleEvent([this] { OnChange(this); });
}

void TMemo::SettleLater() {
    if (m_settlePosted)
        return;
    m_settlePosted = true;
    QMetaObject::invokeMethod(
        m_settler,
        [this] {
            if (m_settlePosted)
                SettleNow();
        },
        Qt::QueuedConnection);
}

void TMemo::SettleNow() {
    m_settlePosted = false;
    Settle();
    DrawChanges();
}

void TMemo::DrawChanges() {
    const qreal height = viewport()->height();
    if (m_changedLine >= 0) {
        const Row changed{m_changedLine, 0};
        m_changedLine = -1;
        const std::optional<qreal> distance = changed < m_top ? std::nullopt : DistanceTo(changed);
        if (!distance)
            viewport()->update();
        else if (TopMargin() + *distance < height)
            viewport()->update(QRect(0, int(std::floor(TopMargin() + *distance)),
                                     viewport()->width(), int(height)));
    }
    if (!m_leftCaret.isNull()) {
        viewport()->update(m_leftCaret);
        m_leftCaret = QRect();
    }
    if (hasFocus() && m_caretShown)
        viewport()->update(CaretRect());
    // The mark counts once a frame, as the lines are drawn.
    if (!m_follows)
        m_mark->SetCount(m_newLines);
    if (m_showBar)
        SyncScrollBar(true);
}

void TMemo::Settle() {
    if (!m_revealCaret)
        return;
    m_revealCaret = false;
    EnsureCaretVisible();
}

void TMemo::SetSelStart(qsizetype position) {
    MoveCaret(std::clamp<qsizetype>(position, 0, m_text.Length()), false);
}

void TMemo::SelectAll() {
    m_undo.Seal();
    m_anchor = 0;
    m_caret = m_text.Length();
    m_revealCaret = true;
    ReportCaret();
    m_input->SetPrimarySelection();
    viewport()->update();
}

void TMemo::SetSelection(qsizetype anchor, qsizetype caret) {
    const qsizetype length = m_text.Length();
    m_anchor = std::clamp<qsizetype>(anchor, 0, length);
    MoveCaret(std::clamp<qsizetype>(caret, 0, length), true);
}

void TMemo::MoveCaret(qsizetype position, bool keepAnchor) {
    // Typing joins the step before when it goes on where that step ended, even after the caret
    // went away and back, as in Qt's edits.
    m_goalX = -1;
    const bool hadSelection = m_caret != m_anchor;
    // Where the caret was is drawn anew, but not laid out for it when it was on a line the
    // program appended to: the changed rows are drawn from that line down anyway, and the line
    // is laid out once, for them.
    const bool onChangedRows = m_changedLine >= 0 && m_text.LineOf(m_caret) >= m_changedLine;
    if (!hadSelection && m_caret != position && hasFocus() && m_caretShown && isVisible() &&
        !onChangedRows)
        m_leftCaret = m_leftCaret.united(CaretRect());
    m_caret = position;
    if (!keepAnchor)
        m_anchor = position;
    m_revealCaret = true;
    RestartBlink();
    ReportCaret();
    // Without a selection before or after, only the caret's two places are drawn anew.
    if (hadSelection || m_caret != m_anchor)
        viewport()->update();
    else
        SettleLater();
}

void TMemo::RestartBlink() {
    const bool wasShown = m_caretShown;
    m_caretShown = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (flash > 0 && hasFocus())
        m_blink.start(flash / 2, this);
    else
        m_blink.stop();
    if (!wasShown && hasFocus())
        viewport()->update(CaretRect());
}

qsizetype TMemo::AccessibleBase() const {
    const qsizetype length = m_text.Length();
    if (length <= m_accessibleWindow)
        return 0;
    return std::clamp<qsizetype>(m_caret - m_accessibleWindow / 2, 0, length - m_accessibleWindow);
}

void TMemo::TextChangeEvent(qsizetype position, qsizetype removedCount, const QString &removed,
                            const QString &inserted) {
    if (!QAccessible::isActive() || (removedCount == 0 && inserted.isEmpty()))
        return;
    const qsizetype base = AccessibleBase();
    const int at = int(std::clamp<qsizetype>(position - base, 0, INT_MAX));
    if (removedCount == 0) {
        QAccessibleTextInsertEvent event(this, at, inserted);
        QAccessible::updateAccessibility(&event);
    } else if (inserted.isEmpty()) {
        QAccessibleTextRemoveEvent event(this, at, removed);
        QAccessible::updateAccessibility(&event);
    } else {
        QAccessibleTextUpdateEvent event(this, at, removed, inserted);
        QAccessible::updateAccessibility(&event);
    }
}

void TMemo::ReportCaret(bool selectionAnyway) {
    const bool moved = m_caret != m_reportedCaret;
    const bool hadSelection = m_reportedCaret != m_reportedAnchor;
    const bool hasSelection = m_caret != m_anchor;
    const bool selectionChanged = selectionAnyway || hadSelection != hasSelection ||
                                  (hasSelection && (moved || m_anchor != m_reportedAnchor));
    m_reportedCaret = m_caret;
    m_reportedAnchor = m_anchor;
    if (!moved && !selectionChanged)
        return;
    if (m_showTimes && moved)
        ReportDescription();
    if (QAccessible::isActive()) {
        const qsizetype base = AccessibleBase();
        const auto offset = [base](qsizetype at) {
            return int(std::clamp<qsizetype>(at - base, 0, INT_MAX));
        };
        if (moved) {
            QAccessibleTextCursorEvent event(this, offset(m_caret));
            QAccessible::updateAccessibility(&event);
        }
        if (selectionChanged) {
            QAccessibleTextSelectionEvent event(this, offset(m_anchor), offset(m_caret));
            event.setCursorPosition(offset(m_caret));
            QAccessible::updateAccessibility(&event);
        }
    }
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
}

void TMemo::ReportDescription() {
    // What a screen reader says of the log beside its text: whether it follows new lines, and
    // the time of the line at the caret as the gutter shows it.
    QStringList parts;
    if (!m_follows)
        parts << TMemo::tr("Not following new lines");
    if (m_showTimes) {
        const int64_t arrival = m_text.Arrival(m_text.LineOf(m_caret));
        if (arrival != NoArrival)
            parts << tr("Arrived %1").arg(ArrivalIsoText(arrival));
    }
    const QString description = parts.join(QStringLiteral(", "));
    if (accessibleDescription() != description)
        setAccessibleDescription(description);
}

void TMemo::contextMenuEvent(QContextMenuEvent *event) {
    std::unique_ptr<QMenu> menu(CreateContextMenu(this));
    if (OnContextMenu)
        OnContextMenu(*menu);
    menu->exec(event->globalPos());
}

void TMemo::focusInEvent(QFocusEvent *event) {
    QAbstractScrollArea::focusInEvent(event);
    RestartBlink();
    viewport()->update();
}

void TMemo::focusOutEvent(QFocusEvent *event) {
    QAbstractScrollArea::focusOutEvent(event);
    m_blink.stop();
    ReleaseFollow();
    viewport()->update();
}

void TMemo::timerEvent(QTimerEvent *event) {
    if (event->timerId() == m_blink.timerId()) {
        m_caretShown = !m_caretShown;
        // Only the caret is drawn anew.
        viewport()->update(CaretRect());
    } else if (!m_input->Timer(event->timerId())) {
        QAbstractScrollArea::timerEvent(event);
    }
}

bool TMemo::Copy() const {
    return m_input->Copy();
}

void TMemo::Cut() {
    m_input->Cut();
}

void TMemo::Paste() {
    m_input->Paste();
}

void TMemo::keyPressEvent(QKeyEvent *event) {
    m_input->KeyPress(event);
}

void TMemo::inputMethodEvent(QInputMethodEvent *event) {
    m_input->InputMethod(event);
}

QVariant TMemo::inputMethodQuery(Qt::InputMethodQuery query) const {
    if (std::optional<QVariant> answer = m_input->InputMethodQuery(query))
        return *answer;
    return QAbstractScrollArea::inputMethodQuery(query);
}

void TMemo::mousePressEvent(QMouseEvent *event) {
    m_input->MousePress(event);
}

void TMemo::mouseMoveEvent(QMouseEvent *event) {
    m_input->MouseMove(event);
}

void TMemo::mouseReleaseEvent(QMouseEvent *event) {
    m_input->MouseRelease(event);
}

void TMemo::mouseDoubleClickEvent(QMouseEvent *event) {
    m_input->MouseDoubleClick(event);
}
