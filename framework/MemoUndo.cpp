/*
 * Keeps the edits in one deque split at m_done: steps before it can be undone, steps from it on
 * can be redone. Record drops the redoable tail, then joins the edit to the last step or appends
 * it, while TakeUndo and TakeRedo only move the split and stop further joining.
 */
#include "MemoUndo.h"

namespace {

qsizetype weightOf(const TMemoUndo::Step &step) {
    return step.removed.size() + step.inserted.size();
}

} // namespace

void TMemoUndo::Record(qsizetype position, const QString &removed, const QString &inserted,
                       Kind kind) {
    // What was undone cannot be redone once the user edits anew.
    while (m_steps.size() > m_done) {
        m_weight -= weightOf(m_steps.back());
        m_steps.pop_back();
    }
    if (m_open && kind == m_lastKind && !m_steps.empty()) {
        Step &last = m_steps.back();
        bool joined = false;
        // Typing joins where the last insertion ends: after "ab" at 5, the next character must
        // come at 7.
        if (kind == Kind::Typing && removed.isEmpty() &&
            position == last.position + last.inserted.size()) {
            last.inserted += inserted;
            // Backspace moves left: after a removal at 5, taking one character at 4 fits, as 4 + 1
            // is 5, and the step then starts at 4.
            joined = true;
        } else if (kind == Kind::Backspace && inserted.isEmpty() && last.inserted.isEmpty() &&
                   position + removed.size() == last.position) {
            last.removed.prepend(removed);
            last.position = position;
            joined = true;
        } else if (kind == Kind::Delete && inserted.isEmpty() && last.inserted.isEmpty() &&
                   position == last.position) {
            last.removed += removed;
            joined = true;
        }
        if (joined) {
            m_weight += removed.size() + inserted.size();
            while (m_weight > Limit && m_steps.size() > 1) {
                m_weight -= weightOf(m_steps.front());
                m_steps.pop_front();
            }
            m_done = m_steps.size();
            return;
        }
    }
    Step step{position, removed, inserted};
    const qsizetype weight = weightOf(step);
    if (weight > Limit) {
        // Too large to keep: nothing before it can be undone either, as positions moved.
        Clear();
        return;
    }
    m_steps.push_back(std::move(step));
    m_weight += weight;
    // The new step alone weighs at most Limit, so this stops before removing it.
    while (m_weight > Limit) {
        m_weight -= weightOf(m_steps.front());
        m_steps.pop_front();
    }
    m_done = m_steps.size();
    m_open = kind != Kind::Other;
    m_lastKind = kind;
}

void TMemoUndo::Clear() {
    m_steps.clear();
    m_done = 0;
    m_weight = 0;
    m_open = false;
}

// Requires CanUndo(); the reference points into the deque, so use it before the next Record or
// Clear.
const TMemoUndo::Step &TMemoUndo::TakeUndo() {
    m_open = false;
    return m_steps[--m_done];
}

const TMemoUndo::Step &TMemoUndo::TakeRedo() {
    m_open = false;
    return m_steps[m_done++];
}
