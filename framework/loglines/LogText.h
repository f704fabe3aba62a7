#pragma once

// The text of a log: its lines, indexed in memory, their characters in a TLogStore.

#include "AnsiText.h"
#include "LogStore.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <vector>

// The text of a log: lines (paragraphs) whose characters live in a TLogStore, a file on disk, so
// that a log of days costs memory for an index of about 12 bytes a line, a few cached lines and
// the line being edited. A position counts characters from the start, each line break counting
// one, as a caret does. The text always has at least one line; an empty text is one empty line.
//
// 8-bit lines are stored as their bytes and decoded by AnsiLineToDisplay when read; other text
// is stored as its characters. The line the user edits stays in memory until another line is
// edited; then it is written anew and its old copy given up.
//
// Line breaks in inserted text are CR LF, a lone CR or LF, and U+2029; each splits a line.
// Not thread-safe: one thread uses it, and that thread waits on the file for lines it reads.
class TLogText {
    struct Entry;

public:
    TLogText();
    TLogText(const TLogText &) = delete;
    TLogText &operator=(const TLogText &) = delete;

    int LineCount() const { return m_lineCount; }
    // A line's text, without its break; LineLength is its length alone. A line whose bytes
    // cannot be read back shows as U+FFFD, as many as its length.
    QString Line(int line) const;
    // When a line came, in nanoseconds since the epoch; NoArrival for one without a time (typed,
    // or changed by the user since it came).
    int64_t Arrival(int line) const;
    // A line's text with its time.
    QString Line(int line, int64_t &arrival) const;
    // What a line was made of: for an 8-bit line its bytes as they came, the fixed part and the
    // payload; for any other, its text (text is empty for an 8-bit line).
    struct Origin {
        bool ansi = false;
        std::string fixed;
        std::string payload;
        QString text;
        int64_t arrival = NoArrival;
    };
    Origin LineOrigin(int line) const;
    qsizetype LineLength(int line) const { return At(line).length; }
    // Where the payload of a line added as an 8-bit line starts in its text, or -1 for other
    // lines, and for a line once it has been edited.
    qsizetype PayloadStart(int line) const;
    // The position at which a line starts.
    qsizetype LineStart(int line) const;
    qsizetype Length() const { return m_length; }
    bool EndsWithBreak() const { return m_lineCount > 1 && Last().length == 0; }
    bool IsEmpty() const { return m_lineCount == 1 && m_length == 0; }

    // The whole text, a line break as "\n".
    QString Text() const;
    QString Mid(qsizetype position, qsizetype count) const;

    // The line that holds a position; a position past the end is in the last line.
    int LineOf(qsizetype position) const;

    void Insert(qsizetype position, QStringView text);
    void Remove(qsizetype position, qsizetype count);
    void Clear();

    // Text taken out by an edit and kept to be put back. A removal that spans no whole line is
    // copied as text; the whole lines of a longer one are kept as the index had them, their
    // records staying in the store, so that a cut of millions of lines costs no copy and no more
    // memory than the index gave up for it, and puts its lines back with their times and bytes.
    class Cut {
    public:
        // The characters taken, a line break counting one.
        qsizetype Length() const { return m_length; }
        bool HasBreak() const { return m_broken || m_head.contains(u'\n'); }
        // Whether it is held as text: then Text() is all of it, a line break as "\n".
        bool IsText() const { return m_lines.empty() && !m_broken; }
        const QString &Text() const { return m_head; }
        // The memory it holds, in characters' worth.
        qsizetype Weight() const;
        // Puts text taken just before (or just after) a cut held as text at its start (end).
        void Prepend(const Cut &before);
        void Append(const Cut &after);

    private:
        friend class TLogText;
        // Held as text: all of it. Held as lines: the part of the first line, before the lines.
        QString m_head;
        std::vector<Entry> m_lines;
        // The part of the last line, after the lines.
        QString m_tail;
        bool m_broken = false;
        qsizetype m_length = 0;
        uint64_t m_generation = 0;
    };
    // Removes count characters from a position and returns them as a cut.
    Cut Take(qsizetype position, qsizetype count);
    // Puts a cut back at a position; a cut taken before the text was last emptied puts nothing.
    void Put(qsizetype position, Cut &&cut);
    // Gives up a cut that will not be put back, and the space of its lines where it can.
    void Drop(Cut &&cut);

    // Puts a line at the end: when the text is empty or ends in a line break, the line and a
    // break; otherwise a break and the line. The time it came is kept with it, if it has one.
    void AddLine(QStringView line, int64_t arrival = NoArrival);
    // Puts 8-bit lines at the end, each as AddLine would, decoded by AnsiLineToDisplay; their
    // bytes and times are kept as they came.
    void AddLines(const std::vector<TAnsiLine> &lines);

    // The text a stored record shows as, and where an 8-bit line's payload starts in it (-1
    // for other lines).
    static QString Decode(const TLogStore::Record &record, qsizetype *payloadStart = nullptr);

    // Counts the changes of the text other than lines put at the end (AddLine, AddLines): an
    // insertion, a removal, an emptying.
    uint64_t EditCount() const { return m_edits; }

    // Lines handed to a reader on another thread: each line's length and where its text is, a
    // record in the store's file (read over DuplicateStoreFile) or one copied out into copied.
    struct Run {
        // Where a line with no text is.
        static constexpr uint64_t NoText = ~uint64_t(0);
        // Marks a place in copied rather than in the file.
        static constexpr uint64_t CopiedBit = uint64_t(1) << 63;
        struct Line {
            uint64_t where;
            uint32_t length;
        };
        int first = 0;
        std::vector<Line> lines;
        std::string copied;
        // The end of what the store's file held whole: the records in it lie before.
        uint64_t fileEnd = 0;
    };
    // Copies out the lines from first on, count of them, or fewer once the texts copied out
    // (lines not in the file) pass a few megabytes; at least one line when there is one.
    void CopyRun(int first, int count, Run &run) const;
    // Calls line with each line from first on, count of them, in turn: its index, its length and
    // its stored record, or null for a line whose text is not in a record to be read (an empty
    // line, the line being edited, a record that cannot be read back), which Line then gives. For
    // reading many lines without decoding each into a QString. The record is valid during the
    // call only, and line must not change the text.
    void ForEachRecord(int first, int count,
                       const std::function<void(int line, qsizetype length,
                                                const TLogStore::Record *record)> &line) const;
    // A handle of the store's file of its own, which the caller closes; -1 without a file.
    int DuplicateStoreFile() const { return m_store.DuplicateFile(); }

    // Called once, with the reason in words, when the store first fails: the lines are then
    // kept in memory. It runs inside the call that met the failure and must not use the text;
    // a box is to be shown later, from the event loop. One handler serves every log.
    static void SetOnStoreProblem(std::function<void(const QString &message)> handler);
    TLogStore::Usage StoreUse() const { return m_store.Use(); }
    bool StoreUsesFile() const { return m_store.UsesFile(); }

private:
    // A line in the index: its length and where its characters are. 12 bytes, so that ten
    // million lines take 120 MB.
    struct Entry {
        uint32_t length;
        uint32_t where[2];
        uint64_t Location() const { return uint64_t(where[1]) << 32 | where[0]; }
        void SetLocation(uint64_t location) {
            where[0] = uint32_t(location);
            where[1] = uint32_t(location >> 32);
        }
    };
    // A run of lines, so that an edit renumbers runs, not lines.
    struct Block {
        qsizetype firstPosition;
        int firstLine;
        std::vector<Entry> lines;
    };

    size_t BlockOf(int line) const;
    const Entry &At(int line) const;
    Entry &At(int line);
    const Entry &Last() const { return m_blocks.back().lines.back(); }
    static Entry MakeEntry(qsizetype length, uint64_t location);

    // What a line's record holds beside its text: its time, and where an 8-bit line's payload
    // starts in the text, or -1.
    struct Extras {
        int64_t arrival = NoArrival;
        qsizetype payloadStart = -1;
    };
    // Stores characters, with a time if given; an empty text takes no record.
    uint64_t StoreText(QStringView text, int64_t arrival = NoArrival);
    QString Read(const Entry &entry, Extras *extras = nullptr) const;
    // Makes a line the one being edited, whose text stays in memory, and returns that text to
    // be changed in place; Resized then takes in its new length.
    QString &EditText(int line);
    void Resized(int line);
    // Writes the line being edited to the store.
    void SettleEdited();
    void Forget(uint64_t location);
    // Shifts the positions of the lines in the blocks after a block.
    void Shift(size_t afterBlock, int lines, qsizetype characters);
    // Replaces count lines from a line on with others.
    void Splice(int first, int count, const std::vector<Entry> &added);
    // Calls visit with each entry of count lines from a line on, in turn.
    template <class Visit> void ForEachEntry(int first, int count, Visit visit);
    // Puts a line at the end, after a break.
    void PushLine(const Entry &entry);
    // Gives the last line, which is empty, a text.
    void FillLast(const Entry &entry);
    void AddPieces(QStringView line, int64_t arrival);
    void Cache(uint64_t location, const QString &text, Extras extras) const;
    void ReportProblem();

    std::vector<Block> m_blocks;
    int m_lineCount = 0;
    qsizetype m_length = 0;
    mutable TLogStore m_store;
    // The line being edited, which the index marks by EditedLocation.
    int m_edited = -1;
    QString m_editedText;
    bool m_reported = false;
    uint64_t m_edits = 0;
    // Counts the emptyings of the text, after which no cut taken before can be put back.
    uint64_t m_generation = 0;
    // The cuts taken since then that hold lines and were neither put back nor dropped: while
    // there are any, removing all the text keeps the store.
    int64_t m_heldCuts = 0;

    // The lines lately read, by location, the latest first.
    struct CachedLine {
        uint64_t location;
        QString text;
        Extras extras;
    };
    using CacheList = std::list<CachedLine>;
    mutable CacheList m_cache;
    mutable std::unordered_map<uint64_t, CacheList::iterator> m_cached;
    mutable qsizetype m_cachedCharacters = 0;
};
