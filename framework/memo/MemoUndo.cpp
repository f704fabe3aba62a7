/*
 * Keeps the edits in a deque split at m_done: the steps before it are in effect, the rest undone.
 * Record cuts off the undone ones, then extends the newest step or adds another, and trims from
 * the front while over the limit. Undo and Redo move m_done by one and leave the exchange with the
 * log to Swap. m_weight follows the cuts held, so whatever changes a cut adjusts it too.
 */
#include "MemoUndo.h"

void TMemoUndo::Record(qsizetype position, TLogText::Cut &&removed, qsizetype inserted, Kind kind) {
    // What was undone cannot be redone once the user edits anew.
    while (m_steps.size() > m_done)
        DropBack();
    if (m_open && kind == m_lastKind && !m_steps.empty() && m_steps.back().out.IsText() &&
        removed.IsText()) {
        Step &last = m_steps.back();
        const qsizetype before = last.out.Weight();
        bool joined = false;
        // A step at 5 with 2 characters in is joined by typing at 7.
        if (kind == Kind::Typing && removed.Length() == 0 && position == last.position + last.in) {
            last.in += inserted;
            joined = true;
        } else if (kind == Kind::Backspace && inserted == 0 && last.in == 0 &&
                   position + removed.Length() == last.position) {
            // Backspace moves left, so the new cut goes in front: 1 character removed at 4 joins a
            // step at 5.
            last.out.Prepend(removed);
            last.position = position;
            joined = true;
        } else if (kind == Kind::Delete && inserted == 0 && last.in == 0 &&
                   position == last.position) {
            last.out.Append(removed);
            joined = true;
        }
        if (joined) {
            m_weight += last.out.Weight() - before;
            while (m_weight > Limit && m_steps.size() > 1)
                DropFront();
            m_done = m_steps.size();
            return;
        }
    }
    m_weight += removed.Weight();
    m_steps.push_back({position, std::move(removed), inserted});
    // The newest step stays whatever it weighs: it holds no more than the log gave up for it.
    while (m_weight > Limit && m_steps.size() > 1)
        DropFront();
    m_done = m_steps.size();
    m_open = kind != Kind::Other;
    m_lastKind = kind;
}

void TMemoUndo::DropFront() {
    m_weight -= m_steps.front().out.Weight();
    m_text.Drop(std::move(m_steps.front().out));
    m_steps.pop_front();
    // The steps left moved down one index.
    if (m_done > 0)
        --m_done;
}

// Leaves m_done alone: Record drops only steps past it, and Clear resets it afterwards.
void TMemoUndo::DropBack() {
    m_weight -= m_steps.back().out.Weight();
    m_text.Drop(std::move(m_steps.back().out));
    m_steps.pop_back();
}

void TMemoUndo::Clear() {
    while (!m_steps.empty())
        DropBack();
    m_done = 0;
    m_weight = 0;
    m_open = false;
}

TMemoUndo::Change TMemoUndo::Swap(Step &step) {
    m_open = false;
    Change change;
    change.position = step.position;
    change.removed = step.in;
    change.inserted = step.out.Length();
    change.lines = step.out.HasBreak();
    // Must come before Put, which fills the same position.
    TLogText::Cut in = m_text.Take(step.position, step.in);
    change.lines = change.lines || in.HasBreak();
    if (in.IsText())
        change.removedText = in.Text();
    m_weight -= step.out.Weight();
    m_text.Put(step.position, std::move(step.out));
    m_weight += in.Weight();
    step.out = std::move(in);
    step.in = change.inserted;
    return change;
}

// Needs CanUndo(): at 0 the decrement would wrap round.
TMemoUndo::Change TMemoUndo::Undo() {
    return Swap(m_steps[--m_done]);
}

TMemoUndo::Change TMemoUndo::Redo() {
    return Swap(m_steps[m_done++]);
}
