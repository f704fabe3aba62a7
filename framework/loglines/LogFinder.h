#pragma once

// Find in a log on reader threads, while the owner goes on adding lines.

#include "FindPattern.h"
#include "LogText.h"

#include <QObject>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// Finds a pattern in a log without holding up the thread that owns the log: the lines are handed
// out in runs to reader threads, which read their texts from the store's file (or from copies
// made for them) and match them, while the owner goes on adding lines. The runs go out in the
// order of the search and the first match in that order is the one found.
//
// Down finds the first match that starts at the position or after it, Up the last one that
// starts before it; with wrap the search goes on from the other end of the log back to the
// position. Lines that arrive while it runs are searched when the search reaches the end of the
// log after they came.
//
// Everything but the readers' work runs on the thread that owns the log; the readers touch only
// what a run hands them and the store's file, through handles of their own. A change of the text
// other than lines added at the end stops the search (its lines may have moved). Destroying the
// finder waits for the readers, each of which stops within a thousand lines of being told.
class TLogFinder : public QObject {
public:
    struct Result {
        bool found = false;
        qsizetype position = 0;
        qsizetype length = 0;
    };

    explicit TLogFinder(const TLogText &text, QObject *parent = nullptr);
    ~TLogFinder() override;

    void Start(const TFindPattern &pattern, qsizetype position, bool up, bool wrap);
    // Stops the search; nothing more is reported of it.
    void Cancel();
    bool IsRunning() const { return m_running; }
    // The share of the lines to search that have been searched, 0 to 1.
    double Progress() const;
    // The readers' steps of matching (as TFindPattern counts them) in the runs reported of the
    // search last started; for tests of its cost.
    uint64_t Steps() const { return m_steps; }

    // When a search has ended, found or not; not when it was cancelled.
    std::function<void(const Result &)> OnFinished;
    // When the text was edited while the search ran, which then stopped.
    std::function<void()> OnEdited;

private:
    struct Job;
    class Readers;
    struct Outcome {
        bool found = false;
        int line = 0;
        qsizetype offset = 0;
        int lines = 0;
        uint64_t steps = 0;
    };

    // The lines of the pass under way still to hand out: [m_next, end) down, [0, m_next) up.
    int PassEnd() const;
    bool PassHasMore() const;
    void BeginPass();
    // Hands out runs while fewer than the readers' number are out.
    void Pump();
    void Done(uint64_t search, uint64_t sequence, Outcome outcome);
    void Finish(const Result &result);
    static Outcome Search(const Job &job, const std::atomic<bool> &cancelled);

    const TLogText &m_text;
    std::unique_ptr<Readers> m_readers;
    TFindPattern m_pattern;
    std::shared_ptr<const TFindPattern> m_shared;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
    bool m_running = false;
    uint64_t m_search = 0;
    uint64_t m_edits = 0;
    bool m_up = false;
    bool m_wrap = false;
    // Where the search began: a line and an offset in it.
    int m_line = 0;
    qsizetype m_offset = 0;
    // 0 from the position to the end of the log, 1 from the other end back to it.
    int m_pass = 0;
    // Down, the next line to hand out; up, the line after it.
    int m_next = 0;
    // The runs out, in order, and those come back ahead of an earlier one.
    uint64_t m_issued = 0;
    uint64_t m_expected = 0;
    std::map<uint64_t, Outcome> m_waiting;
    int64_t m_searched = 0;
    uint64_t m_steps = 0;
    int64_t m_total = 1;
};
