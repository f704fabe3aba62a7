#pragma once

// The user's edits of a log, to undo and redo, in a bounded weight of steps.

#include "LogText.h"

#include <QString>

#include <deque>

// The user's edits of a log, to undo and redo. A step replaced what was at a position by other
// text; typing, Backspace and Delete at the same place join the step before, as in Qt's own text
// edits. A step holds the side of its edit that is out of the text, as a cut of the log (what was
// removed, or once undone what was inserted), and the length of the side that is in it: undoing
// and redoing both swap the two. An edit of any size can be undone: the cut of a large one keeps
// its lines where the log's store has them, costing no more memory than the log's index gave up.
// The steps together hold at most a bounded weight: the oldest go first, the newest stays.
//
// Lines the program appends are no steps: they go at the end, after every position a step
// names, so the steps stay valid. UI thread only.
class TMemoUndo {
public:
    enum class Kind { Typing, Backspace, Delete, Other };
    // What undoing or redoing a step changed: at a position, removed characters replaced by
    // inserted ones; the text removed where it was held as text, for assistive technology.
    struct Change {
        qsizetype position = 0;
        qsizetype removed = 0;
        qsizetype inserted = 0;
        bool lines = false;
        QString removedText;
    };

    // The log whose cuts the steps hold; it outlives the steps.
    explicit TMemoUndo(TLogText &text)
        : m_text(text) {}
    ~TMemoUndo() { Clear(); }
    TMemoUndo(const TMemoUndo &) = delete;
    TMemoUndo &operator=(const TMemoUndo &) = delete;

    // An edit made: at a position, removed taken out and inserted characters put in.
    void Record(qsizetype position, TLogText::Cut &&removed, qsizetype inserted, Kind kind);
    // The next edit starts a step of its own.
    void Seal() { m_open = false; }
    void Clear();

    bool CanUndo() const { return m_done > 0; }
    bool CanRedo() const { return m_done < m_steps.size(); }
    // Reverts the last step done, or makes the next one undone again, in the log.
    Change Undo();
    Change Redo();

    qsizetype Weight() const { return m_weight; }

    // The weight, in characters' worth of memory, that all steps may hold together.
    static constexpr qsizetype Limit = qsizetype(16) << 20;

private:
    struct Step {
        qsizetype position;
        TLogText::Cut out;
        qsizetype in;
    };
    Change Swap(Step &step);
    void DropFront();
    void DropBack();

    TLogText &m_text;
    std::deque<Step> m_steps;
    // The steps before this one are done; the rest were undone.
    size_t m_done = 0;
    qsizetype m_weight = 0;
    bool m_open = false;
    Kind m_lastKind = Kind::Other;
};
