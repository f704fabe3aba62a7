#pragma once

#include "AnsiText.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <deque>
#include <memory>
#include <utility>
#include <vector>

// The text of a log: lines (paragraphs) held compactly, so that a million lines cost little more
// than their characters. A position counts characters from the start, each line break counting
// one, as a caret does. The text always has at least one line; an empty text is one empty line.
//
// Line breaks in inserted text are CR LF, a lone CR or LF, and U+2029; each splits a line.
// Not thread-safe: one thread uses it.
class TLogText {
public:
    TLogText();

    int LineCount() const { return static_cast<int>(m_lines.size()); }
    // A line's text, without its break; LineLength is its length alone.
    QString Line(int line) const;
    qsizetype LineLength(int line) const { return m_lines[size_t(line)].length; }
    // The position at which a line starts.
    qsizetype LineStart(int line) const { return m_lines[size_t(line)].start; }
    qsizetype Length() const;
    bool EndsWithBreak() const { return m_lines.back().length == 0 && m_lines.size() > 1; }
    bool IsEmpty() const { return m_lines.size() == 1 && m_lines.back().length == 0; }

    // The whole text, a line break as "\n".
    QString Text() const;
    QString Mid(qsizetype position, qsizetype count) const;

    // The line that holds a position; a position past the end is in the last line.
    int LineOf(qsizetype position) const;

    void Insert(qsizetype position, QStringView text);
    void Remove(qsizetype position, qsizetype count);
    void Clear();

    // Puts a line at the end: when the text is empty or ends in a line break, the line and a
    // break; otherwise a break and the line.
    void AddLine(QStringView line);
    // Puts 8-bit lines at the end, each as AddLine would, decoded by AnsiLineToDisplay.
    void AddLines(const std::vector<TAnsiLine> &lines);

private:
    struct LineRef {
        qsizetype start;
        const char16_t *data;
        qsizetype length;
    };

    // Copies characters into the store; they stay where they are until the text is cleared.
    const char16_t *Store(QStringView text);
    // Whether a line's characters are the last stored, with room for more after them.
    bool EndsStore(const LineRef &line, qsizetype room) const;
    // Replaces a line's characters.
    void SetLine(size_t line, QStringView text);
    void Renumber(size_t from);

    // A deque, so that a growing log never moves all its lines at once.
    std::deque<LineRef> m_lines;
    std::vector<std::unique_ptr<char16_t[]>> m_chunks;
    // The chunk that short lines go into, and how much of it they fill.
    char16_t *m_current = nullptr;
    qsizetype m_used = 0;
};
