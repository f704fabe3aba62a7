#include "Memo.h"

#include "ArrivalTime.h"

#include "Application.h"
#include "CopyBound.h"
#include "FollowMark.h"
#include "MemoAccessible.h"
#include "MemoFind.h"
#include "MemoGutter.h"
#include "MemoLayout.h"

#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QStyleHints>
#include <QTextCharFormat>

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <optional>

namespace {

// The space between the frame and the text, as in Qt's own text edits.
constexpr int Margin = 4;
// Characters of laid-out lines kept beyond those in view before the cache is trimmed.
constexpr qsizetype LayoutCacheWeight = qsizetype(4) << 20;
constexpr size_t LayoutCacheLimit = 512;
// How far around a position the word, the input method's surrounding text and the accessible
// boundaries look: a line may be millions of characters long.
constexpr qsizetype Around = 4096;
// Characters a copy takes from the log between steps of its progress.
constexpr qsizetype CopyPiece = qsizetype(1) << 20;

bool isWordCharacter(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

QClipboard *selectionClipboard() {
    QClipboard *clipboard = QGuiApplication::clipboard();
    return clipboard->supportsSelection() ? clipboard : nullptr;
}

// The primary selection's text, made only when a program asks for it: selecting all of a log of
// millions of lines then costs nothing until somebody pastes it.
class SelectionData : public QMimeData {
public:
    SelectionData(const TMemo *memo, qsizetype from, qsizetype count)
        : m_memo(memo)
        , m_from(from)
        , m_count(count) {}

    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    bool hasFormat(const QString &type) const override {
        return type == QLatin1String("text/plain");
    }

protected:
    QVariant retrieveData(const QString &type, QMetaType) const override {
        if (!m_memo || type != QLatin1String("text/plain"))
            return {};
        return m_memo->Document().Mid(m_from, m_count);
    }

private:
    QPointer<const TMemo> m_memo;
    const qsizetype m_from;
    const qsizetype m_count;
};

} // namespace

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
    if (!m_follows)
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
    SetPrimarySelection();
    viewport()->update();
}

void TMemo::SetSelection(qsizetype anchor, qsizetype caret) {
    const qsizetype length = m_text.Length();
    m_anchor = std::clamp<qsizetype>(anchor, 0, length);
    MoveCaret(std::clamp<qsizetype>(caret, 0, length), true);
}

qsizetype TMemo::AccessibleBase() const {
    const qsizetype length = m_text.Length();
    if (length <= m_accessibleWindow)
        return 0;
    return std::clamp<qsizetype>(m_caret - m_accessibleWindow / 2, 0, length - m_accessibleWindow);
}

qsizetype TMemo::LaidOutCharacters() const {
    qsizetype weight = 0;
    for (const auto &entry : m_layouts)
        weight += entry.second->Weight();
    return weight;
}

void TMemo::ForgetLayouts() const {
    m_layouts.clear();
}

void TMemo::ForgetFrom(qsizetype position, bool linesChanged) const {
    const int line = m_text.LineOf(position);
    if (linesChanged) {
        for (auto it = m_layouts.begin(); it != m_layouts.end();) {
            if (it->first >= line)
                it = m_layouts.erase(it);
            else
                ++it;
        }
        return;
    }
    if (m_showTimes) {
        // An edited line has no time of its own any more, and the next line's date may change.
        m_layouts.erase(line);
        m_layouts.erase(line + 1);
        return;
    }
    auto found = m_layouts.find(line);
    if (found != m_layouts.end())
        found->second->Invalidate(position - m_text.LineStart(line));
}

TLineLayout *TMemo::LayoutOf(int line) const {
    auto found = m_layouts.find(line);
    if (found != m_layouts.end())
        return found->second.get();
    // A line whose day is not the line's before has room above it for the date in the gutter.
    const bool dated =
        m_showTimes && ShowsDate(m_text.Arrival(line), PreviousArrival(m_text, line));
    auto layout = std::make_unique<TLineLayout>(
        m_text, line, font(), std::max<qreal>(1, viewport()->width() - LeftEdge() - Margin),
        viewport(), dated ? QFontMetricsF(font()).lineSpacing() : 0);
    if (line == m_preeditLine)
        layout->SetPreedit(m_caret - m_text.LineStart(line), m_preedit, m_preeditCursor,
                           m_preeditFormats);
    return m_layouts.emplace(line, std::move(layout)).first->second.get();
}

bool TMemo::IsLastRow(Row row) const {
    return row.line == m_text.LineCount() - 1 && !LayoutOf(row.line)->HasRow(row.row + 1);
}

TMemo::Row TMemo::RowOf(qsizetype position) const {
    const int line = m_text.LineOf(position);
    return {line, LayoutOf(line)->RowOf(position - m_text.LineStart(line))};
}

qreal TMemo::RowHeight(Row row) const {
    return LayoutOf(row.line)->RowHeight(row.row);
}

TMemo::Row TMemo::Step(Row from, int count) const {
    Row at = from;
    for (; count > 0; --count) {
        if (LayoutOf(at.line)->HasRow(at.row + 1))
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
            at = {at.line - 1, LayoutOf(at.line - 1)->RowCount() - 1};
        else
            break;
    }
    return at;
}

qreal TMemo::TopMargin() const {
    if (m_top == Row{0, 0})
        return Margin;
    // Inside a wrapped line, the first row sits a pixel lower than the row above it ends, as
    // in Qt's edits (they scroll to the last pixel row of that row's text); nothing of that row
    // is drawn.
    if (m_top.row > 0) {
        TLineLayout *layout = LayoutOf(m_top.line);
        const QRect above =
            QRectF(0, layout->RowY(m_top.row - 1), 1, layout->RowTextHeight(m_top.row - 1))
                .toRect();
        return std::max<qreal>(0, layout->RowY(m_top.row) - above.bottom());
    }
    return 0;
}

TMemo::Row TMemo::LowestTop() const {
    // As Qt's text edits have it: the last line and the margin below it fill the view.
    const qreal room = viewport()->height() - Margin - 1;
    qreal y = 0;
    for (int line = m_text.LineCount() - 1; line >= 0; --line) {
        TLineLayout *layout = LayoutOf(line);
        y += int(layout->Height() + (line == m_text.LineCount() - 1 ? Margin : 0));
        if (y > room) {
            const int rows = layout->RowCount();
            int row = 0;
            while (y > room && row < rows)
                y -= layout->RowHeight(row++);
            return row < rows ? Row{line, row} : Row{line + 1, 0};
        }
    }
    return {0, 0};
}

void TMemo::ScrollTo(Row top) {
    if (top == m_top)
        return;
    const qreal margin = TopMargin();
    const std::optional<qreal> distance = m_painting ? std::nullopt : DistanceTo(top);
    m_top = top;
    // The rows both views show move by whole pixels; what else the view shows is drawn.
    const qreal shift = distance ? margin + *distance - TopMargin() : 0;
    if (!distance || shift != std::round(shift) || std::abs(shift) >= viewport()->height() ||
        !isVisible()) {
        viewport()->update();
        return;
    }
    viewport()->scroll(0, -int(shift));
    m_leftCaret.translate(0, -int(shift));
}

std::optional<qreal> TMemo::DistanceTo(Row row) const {
    const qreal limit = viewport()->height();
    qreal distance = 0;
    if (row < m_top) {
        for (Row at = m_top; !(at == row);) {
            const Row above = Step(at, -1);
            if (above == at)
                return std::nullopt;
            at = above;
            distance -= RowHeight(at);
            if (-distance > limit)
                return std::nullopt;
        }
        return distance;
    }
    for (Row at = m_top; !(at == row);) {
        distance += RowHeight(at);
        if (distance > limit || IsLastRow(at))
            return std::nullopt;
        at = Step(at, 1);
    }
    return distance;
}

void TMemo::Settle() {
    if (!m_revealCaret)
        return;
    m_revealCaret = false;
    EnsureCaretVisible();
}

void TMemo::EnsureCaretVisible() {
    m_top.line = std::min(m_top.line, m_text.LineCount() - 1);
    if (!LayoutOf(m_top.line)->HasRow(m_top.row))
        m_top.row = LayoutOf(m_top.line)->RowCount() - 1;
    const Row caret = RowOf(m_caret);
    if (caret < m_top) {
        ScrollTo(caret);
        return;
    }
    // Is the caret's row within the view, counting down from the top?
    const qreal room = viewport()->height();
    qreal y = TopMargin();
    for (Row at = m_top; y < room; at = Step(at, 1)) {
        if (at == caret) {
            if (y + RowHeight(at) < room)
                return;
            break;
        }
        y += RowHeight(at);
        if (IsLastRow(at))
            break;
    }
    // No: the caret's row becomes the last in view.
    Row top = caret;
    qreal height = RowHeight(caret);
    for (;;) {
        const Row above = Step(top, -1);
        if (above == top)
            break;
        const qreal taller = height + RowHeight(above);
        if (taller + (above == Row{0, 0} ? Margin : 0) > room)
            break;
        height = taller;
        top = above;
    }
    ScrollTo(top);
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

qsizetype TMemo::HitTest(QPoint point) const {
    Row at = m_top;
    qreal y = TopMargin();
    // Above the view: the rows above it, as a drag past the top edge reaches them.
    while (point.y() < y && !(at == Row{0, 0})) {
        at = Step(at, -1);
        y -= RowHeight(at);
    }
    // As in Qt's edits: above the first row is the text's start, below the last its end.
    if (point.y() < y)
        return 0;
    for (;;) {
        const qreal height = RowHeight(at);
        if (point.y() < y + height)
            return m_text.LineStart(at.line) +
                   LayoutOf(at.line)->XToCursor(at.row, point.x() - LeftEdge());
        if (IsLastRow(at))
            return m_text.Length();
        y += height;
        at = Step(at, 1);
    }
}

std::pair<qsizetype, qsizetype> TMemo::RowRange(qsizetype position) const {
    const Row row = RowOf(std::clamp<qsizetype>(position, 0, m_text.Length()));
    TLineLayout *layout = LayoutOf(row.line);
    const qsizetype start = m_text.LineStart(row.line);
    return {start + layout->RowStart(row.row), start + layout->RowEnd(row.row)};
}

qsizetype TMemo::PositionAt(QPoint point) const {
    const_cast<TMemo *>(this)->Settle();
    return HitTest(point);
}

qreal TMemo::RowTop(Row row) const {
    qreal y = TopMargin();
    if (row < m_top) {
        for (Row at = m_top; !(at == row) && !(at == Row{0, 0});) {
            at = Step(at, -1);
            y -= RowHeight(at);
        }
    } else {
        for (Row at = m_top; !(at == row) && y < 4 * viewport()->height(); at = Step(at, 1))
            y += RowHeight(at);
    }
    return y;
}

QRectF TMemo::CharacterBox(qsizetype position, bool caret) const {
    const_cast<TMemo *>(this)->Settle();
    position = std::clamp<qsizetype>(position, 0, m_text.Length());
    const Row row = RowOf(position);
    TLineLayout *layout = LayoutOf(row.line);
    const qsizetype offset = position - m_text.LineStart(row.line);
    const QRectF box = caret ? layout->CursorRect(offset) : layout->CharacterBox(offset);
    // Below any room the row has above its text.
    const qreal y = RowTop(row) + box.y() - layout->RowY(row.row);
    return QRectF(LeftEdge() + box.x(), y, box.width(), box.height());
}

QRect TMemo::CharacterRect(qsizetype position) const {
    const QRectF box = CharacterBox(position, false);
    return QRect(int(std::floor(box.x())), int(std::floor(box.y())),
                 std::max(1, qRound(box.width())), qRound(box.height()));
}

QRect TMemo::CaretRect() const {
    const int line = m_text.LineOf(m_caret);
    if (line < m_top.line || line > m_top.line + viewport()->height())
        return {};
    // The caret is drawn across a pixel or two either side of its place.
    return CharacterBox(m_caret, true)
        .toAlignedRect()
        .adjusted(-2, 0, 2, 0)
        .intersected(viewport()->rect());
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

void TMemo::SetPrimarySelection() const {
    if (QClipboard *selection = selectionClipboard(); selection && m_caret != m_anchor)
        selection->setMimeData(new SelectionData(this, SelStart(), SelLength()),
                               QClipboard::Selection);
}

void TMemo::Edit(qsizetype from, qsizetype count, QStringView text, TMemoUndo::Kind kind) {
    const qsizetype before = m_text.Length();
    from = std::clamp<qsizetype>(from, 0, before);
    count = std::clamp<qsizetype>(count, 0, before - from);
    const int linesBefore = m_text.LineCount();
    // The removal goes to the undo step as a cut, which keeps the lines of a large one where the
    // store has them rather than copying them.
    TLogText::Cut removed = m_text.Take(from, count);
    m_text.Insert(from, text);
    const qsizetype added = m_text.Length() - (before - count);
    const bool lines = linesBefore != m_text.LineCount() || removed.HasBreak() ||
                       std::any_of(text.begin(), text.end(), [](QChar c) {
                           return c == u'\n' || c == u'\r' || c == u'\u2029';
                       });
    const QString removedText = removed.IsText() ? removed.Text() : QString();
    m_undo.Record(from, std::move(removed), added, kind);
    Edited(from, count, added, lines, removedText);
}

void TMemo::Edited(qsizetype from, qsizetype count, qsizetype added, bool lines,
                   const QString &removed) {
    ForgetFrom(from, lines);
    TextChangeEvent(from, count, removed,
                    QAccessible::isActive() && added <= TMemoUndo::Limit ? m_text.Mid(from, added)
                                                                         : QString());
    // The caret and the anchor keep their places in the text around the change.
    const auto shifted = [&](qsizetype at) {
        if (at > from + count)
            return at - count + added;
        if (at > from)
            return from + added;
        return at == from && count == 0 ? at + added : at;
    };
    m_anchor = shifted(m_anchor);
    m_caret = shifted(m_caret);
    const int lineCount = m_text.LineCount();
    if (m_top.line >= lineCount)
        m_top = {lineCount - 1, 0};
}

void TMemo::Insert(QStringView text, TMemoUndo::Kind kind) {
    const qsizetype from = SelStart();
    const qsizetype count = SelLength();
    m_anchor = m_caret = from;
    Edit(from, count, text, kind);
    if (count > 0)
        m_undo.Seal();
    MoveCaret(m_caret, false);
    Changed();
}

bool TMemo::RemoveSelection(TMemoUndo::Kind kind) {
    if (m_caret == m_anchor)
        return false;
    const qsizetype from = SelStart();
    const qsizetype count = SelLength();
    m_anchor = m_caret = from;
    Edit(from, count, {}, kind);
    if (m_top.line > m_text.LineOf(from))
        m_top = {m_text.LineOf(from), 0};
    return true;
}

void TMemo::ReplaceText(qsizetype from, qsizetype count, const QString &text) {
    Edit(from, count, text, TMemoUndo::Kind::Other);
    m_undo.Seal();
    m_revealCaret = true;
    ReportCaret();
    Changed();
}

void TMemo::Undo() {
    if (m_undo.CanUndo())
        ApplyChange(m_undo.Undo());
}

void TMemo::Redo() {
    if (m_undo.CanRedo())
        ApplyChange(m_undo.Redo());
}

void TMemo::ApplyChange(const TMemoUndo::Change &change) {
    Edited(change.position, change.removed, change.inserted, change.lines, change.removedText);
    MoveCaret(change.position + change.inserted, false);
    Changed();
}

bool TMemo::Copy() const {
    const qsizetype from = SelStart();
    const qsizetype count = SelLength();
    if (count == 0)
        return false;
    QWidget *parent = window();
    if (count > CopyLimit()) {
        if (AskToSaveInstead(parent, count, false))
            SaveLogAs(parent, m_text, OnAskSavePath, {from, count});
        return false;
    }
    // Lines put at the end while the dialog runs the event loop leave the characters copied as
    // they are; the window takes no edit meanwhile.
    QString text;
    try {
        text.reserve(count);
        TCopyProgress progress(parent, tr("Copying…"), count);
        for (qsizetype done = 0; done < count;) {
            const qsizetype piece = std::min(CopyPiece, count - done);
            text += m_text.Mid(from + done, piece);
            done += piece;
            if (!progress.Step(done))
                return false;
        }
        QGuiApplication::clipboard()->setText(text);
    } catch (const std::bad_alloc &) {
        text = QString();
        ReportCopyOutOfMemory();
        return false;
    }
    return true;
}

void TMemo::Cut() {
    if (Copy())
        DeleteSelection();
}

void TMemo::Paste() {
    const QString pasted = QGuiApplication::clipboard()->text();
    if (!pasted.isEmpty()) {
        Insert(pasted);
        m_undo.Seal();
    }
}

void TMemo::DeleteSelection() {
    if (RemoveSelection()) {
        m_undo.Seal();
        MoveCaret(m_caret, false);
        Changed();
    }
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

void TMemo::paintEvent(QPaintEvent *event) {
    // A view settled here cannot move what is drawn already: what changed is drawn next time.
    m_painting = true;
    Settle();
    m_painting = false;
    if (m_changedLine >= 0 || !m_leftCaret.isNull())
        DrawChanges();
    QPainter painter(viewport());
    const QPalette &colours = palette();
    painter.setPen(colours.color(QPalette::Text));
    const qsizetype selStart = SelStart();
    const qsizetype selEnd = selStart + SelLength();
    const bool caretVisible = hasFocus() && m_caretShown;
    const QRectF clip = event->rect();
    const qreal bottom = viewport()->height();

    m_top.line = std::min(m_top.line, m_text.LineCount() - 1);
    TLineLayout *first = LayoutOf(m_top.line);
    if (!first->HasRow(m_top.row))
        m_top.row = first->RowCount() - 1;
    qreal y = TopMargin() - first->RowY(m_top.row);
    int last = m_top.line;
    for (int line = m_top.line; line < m_text.LineCount() && y < bottom; ++line) {
        TLineLayout *layout = LayoutOf(line);
        const qsizetype start = m_text.LineStart(line);
        const qsizetype length = m_text.LineLength(line);
        const bool caretHere = caretVisible && m_caret >= start && m_caret <= start + length;
        // Rows above the view's top edge are not drawn: the first row's top is the view's.
        QRectF shown = clip;
        if (line == m_top.line)
            shown.setTop(std::max(clip.top(), y + first->RowY(m_top.row)));
        if (shown.isValid())
            layout->Draw(painter, QPointF(LeftEdge(), y), shown, selStart - start, selEnd - start,
                         colours.brush(QPalette::Highlight),
                         colours.brush(QPalette::HighlightedText),
                         caretHere ? m_caret - start : -1);
        if (m_showTimes && shown.isValid())
            DrawGutter(painter, line, y, *layout, event->region());
        y += layout->HeightWithin(bottom - y);
        last = line;
    }
    // Layouts of lines that left the view are let go once they outnumber those in view, so that
    // a stream of appended lines keeps few.
    const size_t kept = std::min(LayoutCacheLimit, 2 * size_t(last - m_top.line + 1) + 32);
    if (m_layouts.size() > kept || LaidOutCharacters() > LayoutCacheWeight) {
        const int caretLine = m_text.LineOf(m_caret);
        for (auto it = m_layouts.begin(); it != m_layouts.end();) {
            if ((it->first < m_top.line || it->first > last) && it->first != caretLine)
                it = m_layouts.erase(it);
            else
                ++it;
        }
    }
}

void TMemo::DrawGutter(QPainter &painter, int line, qreal top, TLineLayout &layout,
                       const QRegion &clip) const {
    // Only what the paint reaches is formatted and drawn: in a steady stream's frame the new
    // rows and the caret's old place, not the bounding box of the two.
    const qreal width = LeftEdge() - Margin;
    const QRectF first = layout.CursorRect(0);
    const QRectF clockBox(Margin, top + first.top(), width, first.height());
    const QRectF dateBox(Margin, top, width, first.top());
    const bool clockShown = clip.intersects(clockBox.toAlignedRect());
    const bool dateShown = dateBox.height() > 0 && clip.intersects(dateBox.toAlignedRect());
    if (!clockShown && !dateShown)
        return;
    const TGutterText text = GutterText(m_text.Arrival(line), PreviousArrival(m_text, line));
    if (text.clock.isEmpty())
        return;
    painter.save();
    painter.setPen(palette().color(QPalette::PlaceholderText));
    if (clockShown)
        painter.drawText(clockBox, Qt::AlignLeft | Qt::AlignVCenter, text.clock);
    if (dateShown && !text.date.isEmpty())
        painter.drawText(dateBox, Qt::AlignLeft | Qt::AlignVCenter, text.date);
    painter.restore();
}

qreal TMemo::LeftEdge() const {
    return Margin + (m_showTimes ? m_gutterWidth : 0);
}

void TMemo::SetShowArrivalTimes(bool show) {
    if (m_timesAction->isChecked() != show) {
        const QSignalBlocker blocker(m_timesAction);
        m_timesAction->setChecked(show);
    }
    if (show == m_showTimes)
        return;
    m_showTimes = show;
    m_gutterWidth = GutterWidth(QFontMetricsF(font()));
    // The text is narrower beside the gutter, and lines of a new day have room for its date.
    ForgetLayouts();
    m_top.row = 0;
    m_revealCaret = true;
    viewport()->update();
    ReportDescription();
}

void TMemo::ReportDescription() {
    // What a screen reader says of the log beside its text: whether it follows new lines, and
    // the time of the line at the caret as the gutter shows it.
    QStringList parts;
    if (!m_follows)
        parts << QStringLiteral("Not following new lines");
    if (m_showTimes) {
        const int64_t arrival = m_text.Arrival(m_text.LineOf(m_caret));
        if (arrival != NoArrival)
            parts << tr("Arrived %1").arg(ArrivalIsoText(arrival));
    }
    const QString description = parts.join(QStringLiteral(", "));
    if (accessibleDescription() != description)
        setAccessibleDescription(description);
}

void TMemo::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    m_mark->Place(viewport()->geometry());
    if (event->oldSize().width() != event->size().width()) {
        ForgetLayouts();
        m_top.row = 0;
    }
}

void TMemo::changeEvent(QEvent *event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_gutterWidth = GutterWidth(QFontMetricsF(font()));
        ForgetLayouts();
    }
}

void TMemo::keyPressEvent(QKeyEvent *event) {
    Settle();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    const int line = m_text.LineOf(m_caret);
    const qsizetype start = m_text.LineStart(line);
    const qsizetype length = m_text.LineLength(line);
    TLineLayout *layout = LayoutOf(line);
    const QTextLayout::CursorMode mode =
        control ? QTextLayout::SkipWords : QTextLayout::SkipCharacters;
    const auto vertical = [&](int rows) {
        const Row from = RowOf(m_caret);
        if (m_goalX < 0)
            m_goalX = LayoutOf(from.line)->CursorToX(m_caret - m_text.LineStart(from.line));
        const Row to = Step(from, rows);
        const qreal goal = m_goalX;
        MoveCaret(m_text.LineStart(to.line) + LayoutOf(to.line)->XToCursor(to.row, goal), shift);
        m_goalX = goal;
    };
    // The place a word back or on, across a line break as one character.
    const auto wordBack = [&] {
        return m_caret > start
                   ? start + layout->PreviousCursor(m_caret - start, QTextLayout::SkipWords)
                   : m_caret - 1;
    };
    const auto wordOn = [&] {
        return m_caret < start + length
                   ? start + layout->NextCursor(m_caret - start, QTextLayout::SkipWords)
                   : m_caret + 1;
    };
    const bool redo =
        event == QKeySequence::Redo ||
        (control && !(event->modifiers() & Qt::AltModifier) &&
         ((event->key() == Qt::Key_Z && shift) || (event->key() == Qt::Key_Y && !shift)));

    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        // The context menu at the caret, kept in view, as the Menu key opens it.
        const QPoint at = CaretRect().center();
        const QPoint shown(std::clamp(at.x(), 0, std::max(0, viewport()->width() - 1)),
                           std::clamp(at.y(), 0, std::max(0, viewport()->height() - 1)));
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, viewport()->mapTo(this, shown),
                               viewport()->mapToGlobal(shown));
        contextMenuEvent(&menu);
    } else if (event == QKeySequence::Find) {
        m_find->OpenDialog();
    } else if (event == QKeySequence::FindNext) {
        m_find->Find(false);
    } else if (event == QKeySequence::FindPrevious) {
        m_find->Find(true);
    } else if (event->key() == Qt::Key_ScrollLock) {
        SetFollow(!m_follows);
    } else if (event->key() == Qt::Key_Escape && m_find->IsRunning()) {
        m_find->Cancel();
    } else if (event == QKeySequence::SelectAll) {
        SelectAll();
    } else if (event == QKeySequence::Undo) {
        Undo();
    } else if (redo) {
        Redo();
    } else if (event == QKeySequence::Copy) {
        Copy();
    } else if (event == QKeySequence::Cut) {
        Cut();
    } else if (event == QKeySequence::Paste) {
        Paste();
    } else if (event == QKeySequence::DeleteStartOfWord || event == QKeySequence::DeleteEndOfWord) {
        // The selection, or the word before or after the caret.
        const bool back = event == QKeySequence::DeleteStartOfWord;
        if (!RemoveSelection() && (back ? m_caret > 0 : m_caret < m_text.Length())) {
            m_anchor = back ? wordBack() : wordOn();
            RemoveSelection();
        }
        m_undo.Seal();
        MoveCaret(m_caret, false);
        Changed();
    } else {
        switch (event->key()) {
        case Qt::Key_Left:
            if (m_caret != m_anchor && !shift)
                MoveCaret(SelStart(), false);
            else if (m_caret > start)
                MoveCaret(start + layout->PreviousCursor(m_caret - start, mode), shift);
            else if (m_caret > 0)
                MoveCaret(m_caret - 1, shift);
            else
                MoveCaret(m_caret, shift);
            break;
        case Qt::Key_Right:
            if (m_caret != m_anchor && !shift)
                MoveCaret(SelStart() + SelLength(), false);
            else if (m_caret < start + length)
                MoveCaret(start + layout->NextCursor(m_caret - start, mode), shift);
            else if (m_caret < m_text.Length())
                MoveCaret(m_caret + 1, shift);
            else
                MoveCaret(m_caret, shift);
            break;
        case Qt::Key_Up:
            vertical(-1);
            break;
        case Qt::Key_Down:
            vertical(1);
            break;
        case Qt::Key_PageUp:
            vertical(-std::max(1, viewport()->height() / std::max(1, fontMetrics().lineSpacing())));
            break;
        case Qt::Key_PageDown:
            vertical(std::max(1, viewport()->height() / std::max(1, fontMetrics().lineSpacing())));
            break;
        case Qt::Key_Home:
            if (control)
                MoveCaret(0, shift);
            else
                MoveCaret(start + layout->RowStart(layout->RowOf(m_caret - start)), shift);
            break;
        case Qt::Key_End:
            if (control && !shift && !m_follows) {
                SetFollow(true);
            } else if (control) {
                MoveCaret(m_text.Length(), shift);
            } else {
                const int row = layout->RowOf(m_caret - start);
                qsizetype end = start + layout->RowEnd(row);
                // A wrapped row ends before the blank it broke at.
                if (end < start + length && end > start + layout->RowStart(row))
                    --end;
                MoveCaret(end, shift);
            }
            break;
        case Qt::Key_Backspace:
            if (!RemoveSelection() && m_caret > 0) {
                m_anchor = m_caret > start
                               ? start + layout->PreviousCursor(m_caret - start,
                                                                QTextLayout::SkipCharacters)
                               : m_caret - 1;
                RemoveSelection(TMemoUndo::Kind::Backspace);
            }
            MoveCaret(m_caret, false);
            Changed();
            break;
        case Qt::Key_Delete:
            if (!RemoveSelection() && m_caret < m_text.Length()) {
                m_anchor =
                    m_caret < start + length
                        ? start + layout->NextCursor(m_caret - start, QTextLayout::SkipCharacters)
                        : m_caret + 1;
                std::swap(m_anchor, m_caret);
                RemoveSelection(TMemoUndo::Kind::Delete);
            }
            MoveCaret(m_caret, false);
            Changed();
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            Insert(u"\n");
            m_undo.Seal();
            break;
        default: {
            const QString text = event->text();
            const bool printable =
                !text.isEmpty() && !control && std::none_of(text.begin(), text.end(), [](QChar c) {
                    return c.category() == QChar::Other_Control;
                });
            if (!printable) {
                event->ignore();
                return;
            }
            Insert(text, TMemoUndo::Kind::Typing);
        }
        }
        if (shift && m_caret != m_anchor)
            SetPrimarySelection();
        if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down ||
            event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
            event->accept();
            return;
        }
    }
    m_goalX = -1;
    event->accept();
}

void TMemo::ApplyPreedit() {
    const int line = m_preedit.isEmpty() ? -1 : m_text.LineOf(m_caret);
    if (m_preeditLine >= 0 && m_preeditLine != line) {
        auto found = m_layouts.find(m_preeditLine);
        if (found != m_layouts.end())
            found->second->SetPreedit(-1, QString(), 0, {});
    }
    m_preeditLine = line;
    if (line >= 0)
        LayoutOf(line)->SetPreedit(m_caret - m_text.LineStart(line), m_preedit, m_preeditCursor,
                                   m_preeditFormats);
    viewport()->update();
}

void TMemo::inputMethodEvent(QInputMethodEvent *event) {
    Settle();
    const bool replacing = event->replacementLength() > 0 || !event->commitString().isEmpty();
    if (replacing) {
        if (event->replacementLength() > 0 && m_caret == m_anchor) {
            const qsizetype from =
                std::clamp<qsizetype>(m_caret + event->replacementStart(), 0, m_text.Length());
            m_anchor = from;
            m_caret = std::min(m_text.Length(), from + event->replacementLength());
        }
        Insert(event->commitString());
    }
    m_preedit = event->preeditString();
    m_preeditCursor = int(m_preedit.size());
    m_preeditFormats.clear();
    for (const QInputMethodEvent::Attribute &attribute : event->attributes()) {
        if (attribute.type == QInputMethodEvent::Cursor) {
            m_preeditCursor = attribute.start;
        } else if (attribute.type == QInputMethodEvent::TextFormat) {
            const QTextCharFormat format = attribute.value.value<QTextFormat>().toCharFormat();
            if (format.isValid()) {
                QTextLayout::FormatRange range;
                range.start = attribute.start;
                range.length = attribute.length;
                range.format = format;
                m_preeditFormats.append(range);
            }
        } else if (attribute.type == QInputMethodEvent::Selection && m_preedit.isEmpty()) {
            const qsizetype lineStart = m_text.LineStart(m_text.LineOf(m_caret));
            SetSelection(lineStart + attribute.start,
                         lineStart + attribute.start + attribute.length);
        }
    }
    ApplyPreedit();
    event->accept();
}

QVariant TMemo::inputMethodQuery(Qt::InputMethodQuery query) const {
    const int line = m_text.LineOf(m_caret);
    const qsizetype lineStart = m_text.LineStart(line);
    const qsizetype lineLength = m_text.LineLength(line);
    // The surrounding text is the caret's line, or as much of it as is near the caret.
    const qsizetype from = std::max(lineStart, m_caret - Around);
    const qsizetype to = std::min(lineStart + lineLength, m_caret + Around);
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle: {
        // In the viewport's coordinates, as Qt's edits report it.
        return CharacterBox(query == Qt::ImCursorRectangle ? m_caret : m_anchor, true).toRect();
    }
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return int(m_caret - from);
    case Qt::ImAnchorPosition:
        return int(std::clamp<qsizetype>(m_anchor, from - Around, to + Around) - from);
    case Qt::ImSurroundingText:
        return m_text.Mid(from, to - from);
    case Qt::ImCurrentSelection:
        return SelText();
    case Qt::ImTextBeforeCursor:
        return m_text.Mid(from, m_caret - from);
    case Qt::ImTextAfterCursor:
        return m_text.Mid(m_caret, to - m_caret);
    case Qt::ImAbsolutePosition:
        return int(std::min<qsizetype>(m_caret, INT_MAX));
    case Qt::ImMaximumTextLength:
        return QVariant();
    case Qt::ImHints:
        return int(inputMethodHints());
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

std::pair<qsizetype, qsizetype> TMemo::WordAt(qsizetype position) const {
    const int line = m_text.LineOf(position);
    const qsizetype start = m_text.LineStart(line);
    const qsizetype from = std::max(start, position - Around);
    const QString text =
        m_text.Mid(from, std::min(start + m_text.LineLength(line), position + Around) - from);
    qsizetype left = position - from;
    qsizetype right = left;
    while (left > 0 && isWordCharacter(text[left - 1]))
        --left;
    while (right < text.size() && isWordCharacter(text[right]))
        ++right;
    return {from + left, from + right};
}

void TMemo::ExtendSelectionTo(qsizetype position) {
    if (!m_byWords) {
        MoveCaret(position, true);
        return;
    }
    // As in Qt's edits: the selection ends at the start or the end of the word under the
    // pointer, whichever is nearer; the word first selected stays selected.
    const auto word = WordAt(position);
    const int line = m_text.LineOf(position);
    TLineLayout *layout = LayoutOf(line);
    const qsizetype start = m_text.LineStart(line);
    const qreal x = m_dragPoint.x() - LeftEdge();
    const qreal startX = layout->CursorToX(word.first - start);
    const qreal endX = layout->CursorToX(word.second - start);
    const qsizetype nearer = x - startX < endX - x ? word.first : word.second;
    if (position < m_wordAnchor.first) {
        m_anchor = m_wordAnchor.second;
        MoveCaret(std::min(nearer, m_wordAnchor.first), true);
    } else {
        m_anchor = m_wordAnchor.first;
        MoveCaret(std::max(nearer, m_wordAnchor.second), true);
    }
}

void TMemo::mousePressEvent(QMouseEvent *event) {
    Settle();
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    const qsizetype position = HitTest(at);
    if (m_tripleClick.isActive() &&
        (at - m_tripleClickPoint).manhattanLength() < QApplication::startDragDistance()) {
        // A third click selects the line and its break.
        m_tripleClick.stop();
        const int line = m_text.LineOf(position);
        m_anchor = m_text.LineStart(line);
        MoveCaret(std::min(m_text.Length(), m_anchor + m_text.LineLength(line) + 1), true);
        m_byWords = false;
        m_selecting = false;
        SetPrimarySelection();
        return;
    }
    m_byWords = false;
    m_selecting = true;
    m_dragPoint = at;
    MoveCaret(position, event->modifiers() & Qt::ShiftModifier);
    // A click reports the selection, even an empty one, as in Qt's edits.
    ReportCaret(true);
}

void TMemo::mouseMoveEvent(QMouseEvent *event) {
    Settle();
    if (!m_selecting || !(event->buttons() & Qt::LeftButton))
        return;
    m_dragPoint = event->position().toPoint();
    ExtendSelectionTo(HitTest(m_dragPoint));
    const QRect view = viewport()->rect();
    if (m_dragPoint.y() < view.top() || m_dragPoint.y() > view.bottom()) {
        // As Qt's edits do: the farther past the edge, the faster.
        const int past =
            std::max(7, std::max(view.top() - m_dragPoint.y(), m_dragPoint.y() - view.bottom()));
        m_autoScroll.start(std::max(1, 4900 / (past * past)), this);
    } else {
        m_autoScroll.stop();
    }
}

void TMemo::mouseReleaseEvent(QMouseEvent *event) {
    Settle();
    m_autoScroll.stop();
    if (event->button() == Qt::LeftButton) {
        if (m_selecting && m_caret != m_anchor)
            SetPrimarySelection();
        m_selecting = false;
    } else if (event->button() == Qt::MiddleButton) {
        if (QClipboard *selection = selectionClipboard()) {
            const QString pasted = selection->text(QClipboard::Selection);
            MoveCaret(HitTest(event->position().toPoint()), false);
            if (!pasted.isEmpty()) {
                Insert(pasted);
                m_undo.Seal();
            }
        }
    }
}

void TMemo::mouseDoubleClickEvent(QMouseEvent *event) {
    Settle();
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    m_wordAnchor = WordAt(HitTest(at));
    m_anchor = m_wordAnchor.first;
    MoveCaret(m_wordAnchor.second, true);
    m_byWords = true;
    m_selecting = true;
    m_tripleClick.start(QGuiApplication::styleHints()->mouseDoubleClickInterval(), this);
    m_tripleClickPoint = at;
    m_dragPoint = at;
    SetPrimarySelection();
}

void TMemo::wheelEvent(QWheelEvent *event) {
    Settle();
    // In rows, as Qt's scroll bars count a wheel: a notch of 120 is wheelScrollLines rows;
    // touchpads and fine wheels send parts of a notch, or pixels.
    const int lineSpacing = std::max(1, fontMetrics().lineSpacing());
    const int page = std::max(1, viewport()->height() / lineSpacing);
    qreal rows = 0;
    if (event->angleDelta().y() != 0) {
        rows = -event->angleDelta().y() / 120.0;
        if (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) {
            rows = std::clamp<qreal>(rows * page, -page, page);
            m_wheelRows = 0;
        } else {
            rows *= QApplication::wheelScrollLines();
        }
    } else if (event->pixelDelta().y() != 0) {
        rows = -qreal(event->pixelDelta().y()) / lineSpacing;
    } else {
        event->ignore();
        return;
    }
    if (event->inverted())
        rows = -rows;
    if (m_wheelRows != 0 && (rows < 0) != (m_wheelRows < 0))
        m_wheelRows = 0;
    m_wheelRows += rows;
    const int whole = std::clamp(int(m_wheelRows), -page, page);
    m_wheelRows -= int(m_wheelRows);
    if (whole != 0) {
        Row top = Step(m_top, whole);
        const Row lowest = LowestTop();
        if (lowest < top)
            top = lowest;
        if (whole > 0 && top < m_top)
            top = m_top;
        ScrollTo(top);
    }
    event->accept();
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
    viewport()->update();
}

void TMemo::timerEvent(QTimerEvent *event) {
    if (event->timerId() == m_blink.timerId()) {
        m_caretShown = !m_caretShown;
        // Only the caret is drawn anew.
        viewport()->update(CaretRect());
    } else if (event->timerId() == m_autoScroll.timerId()) {
        if (!m_selecting) {
            m_autoScroll.stop();
            return;
        }
        Settle();
        ExtendSelectionTo(HitTest(m_dragPoint));
        Settle();
        // The view follows the pointer past the edge, as far as the text goes.
        if (m_dragPoint.y() > viewport()->rect().bottom()) {
            const Row lowest = LowestTop();
            const Row next = Step(m_top, 1);
            ScrollTo(lowest < next ? std::max(lowest, m_top) : next);
        } else if (m_dragPoint.y() < 0) {
            ScrollTo(Step(m_top, -1));
        }
    } else if (event->timerId() == m_tripleClick.timerId()) {
        m_tripleClick.stop();
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}
