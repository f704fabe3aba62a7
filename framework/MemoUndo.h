#pragma once

#include <QString>

#include <deque>

// The user's edits of a log, to undo and redo. A step replaced the characters `removed` at a
// position by `inserted`; typing, Backspace and Delete at the same place join the step before,
// as in Qt's own text edits. The steps together hold at most a bounded number of characters:
// the oldest go first, and a step larger than the bound is not kept.
//
// Lines the program appends are no steps: they go at the end, after every position a step
// names, so the steps stay valid. UI thread only.
class TMemoUndo {
public:
    struct Step {
        qsizetype position;
        QString removed;
        QString inserted;
    };
    enum class Kind { Typing, Backspace, Delete, Other };

    void Record(qsizetype position, const QString &removed, const QString &inserted, Kind kind);
    // The next edit starts a step of its own.
    void Seal() { m_open = false; }
    void Clear();

    bool CanUndo() const { return m_done > 0; }
    bool CanRedo() const { return m_done < m_steps.size(); }
    // The step to revert, or to make again; it stays in the stack.
    const Step &TakeUndo();
    const Step &TakeRedo();

    qsizetype Weight() const { return m_weight; }

    // The characters all steps may hold together.
    static constexpr qsizetype Limit = qsizetype(16) << 20;

private:
    std::deque<Step> m_steps;
    // The steps before this one are done; the rest were undone.
    size_t m_done = 0;
    qsizetype m_weight = 0;
    bool m_open = false;
    Kind m_lastKind = Kind::Other;
};
