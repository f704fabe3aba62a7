// The log's edits: the one place the user's edits change the text, with their undo steps, and
// what follows any change the user made, undid or redid.

#include "Memo.h"

#include "MemoLayout.h"

#include <QAccessible>

#include <algorithm>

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

void TMemo::DeleteSelection() {
    if (RemoveSelection()) {
        m_undo.Seal();
        MoveCaret(m_caret, false);
        Changed();
    }
}
