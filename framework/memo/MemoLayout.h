#pragma once

// The wrapped layout of one line of a log, laid out in pieces as far as it is seen.

#include <QFont>
#include <QList>
#include <QString>
#include <QTextLayout>

#include <deque>
#include <memory>
#include <vector>

class QPainter;
class QPaintDevice;
class TLogText;

// The wrapped layout of one line of a log, laid out in pieces of a few thousand characters as
// far as it is needed. QTextLayout takes time that grows with the square of an unbroken line's
// length (65,507 characters: half a second; a million: a minute), so a long line is laid out a
// piece at a time: each piece keeps its rows but the last, which the next piece starts with, so
// the rows break as one layout of the whole line would break them.
//
// A received line's payload is laid out with its direction isolated, as if it were wrapped in
// FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE, so that the order of its right-to-left text
// stays within the payload; the text itself is left as it is. The isolate's start is drawn in the
// line's font, not a fallback font, so it adds nothing to a row's height. A line of left-to-right
// text alone lays out alike without the isolate, and goes without.
//
// The characters a person cannot see (CharacterNames.h) are drawn as their short names in boxes,
// each one character for the caret, hit testing and selection. The bidirectional controls among
// them are shown, not obeyed: a log shows the bytes received in the order they came, and an
// override obeyed would still show `x RLO evil.exe txt PDF y` as "x txt exe.live y", however
// plainly its box stood there. The natural direction of right-to-left text is kept.
//
// Offsets count characters from the line's start. A pre-edit text (of an input method) is shown
// at an offset, and the isolate's start before the payload, without an offset of their own.
// UI thread only.
class TLineLayout {
public:
    // top is room above the first row, which belongs to the first row's height: the log's
    // gutter shows a date there.
    TLineLayout(const TLogText &text, int line, const QFont &font, qreal width,
                QPaintDevice *device, qreal top = 0);
    ~TLineLayout();

    // The pre-edit text shown at an offset, the caret at cursor within it, with its formats
    // (their starts count from its own). The characters from the offset on follow it.
    void SetPreedit(qsizetype offset, const QString &text, int cursor,
                    const QList<QTextLayout::FormatRange> &formats);

    // Whether the line has at least this many rows; lays out as far as needed.
    bool HasRow(int row);
    // All rows; lays out the whole line.
    int RowCount();
    // The whole line's height; lays out the whole line.
    qreal Height();
    // The line's height if it is at most limit; otherwise something more than limit, found
    // without laying out the rest.
    qreal HeightWithin(qreal limit);
    // The row an offset is on; an offset at a wrap is at the start of the next row.
    int RowOf(qsizetype offset);
    qreal RowY(int row);
    qreal RowHeight(int row);
    // A row's height without the leading below it.
    qreal RowTextHeight(int row);
    // The offset where a row starts, and the offset just past its last character.
    qsizetype RowStart(int row);
    qsizetype RowEnd(int row);
    qreal CursorToX(qsizetype offset);
    qsizetype XToCursor(int row, qreal x);
    // The next or previous place for the caret, by character or by word, within the line.
    qsizetype NextCursor(qsizetype offset, QTextLayout::CursorMode mode);
    qsizetype PreviousCursor(qsizetype offset, QTextLayout::CursorMode mode);
    // The caret's rectangle (width 1) relative to the line's top left; at the pre-edit text,
    // where its own caret is.
    QRectF CursorRect(qsizetype offset);
    // The box of the character at an offset relative to the line's top left: one pixel wide at
    // the line's end.
    QRectF CharacterBox(qsizetype offset);

    // Draws the rows that meet the clip (in the painter's coordinates), the line's top left at
    // origin; caret is an offset or -1.
    void Draw(QPainter &painter, QPointF origin, const QRectF &clip, qsizetype selectionStart,
              qsizetype selectionEnd, const QBrush &selectionBackground,
              const QBrush &selectionText, qsizetype caret);

    // Forgets the layout from the row before an offset on: the text there changed.
    void Invalidate(qsizetype from);
    // Characters laid out so far, what the cache of layouts weighs.
    qsizetype Weight() const { return m_pieces.empty() ? 0 : m_pieces.back().end; }

private:
    struct Named {
        int at;
        char16_t c;
    };
    struct Piece {
        qsizetype start;
        qsizetype end;
        int firstRow;
        int rows;
        qreal y;
        qreal height;
        // Where in the piece's text the pre-edit text is, or -1.
        int preeditAt;
        // Where in the piece's text the isolate starts, or -1.
        int isolateAt;
        // The characters shown by their names, where they are in the piece's text, in order.
        std::vector<Named> named;
        std::unique_ptr<QTextLayout> layout;
    };

    // Lays out the next piece; false when the line is laid out to its end.
    bool LayOutNext();
    // The text a piece lays out: its characters shown by their names as placeholders, recorded in
    // the piece, and the payload's isolate where it starts.
    QString PieceText(Piece &piece);
    // The formats of a piece's layout: the pre-edit's, the isolate's and the placeholders'.
    QList<QTextLayout::FormatRange> PieceFormats(const Piece &piece, bool withPreedit) const;
    // Lays the piece's text out in rows of the line's width, with the pre-edit text or without.
    void LayOutPiece(Piece &piece, const QString &text, bool withPreedit, bool last);
    Piece &PieceOfRow(int row);
    // The piece an offset is in: the one it starts, or the last one.
    Piece &PieceOf(qsizetype offset);
    // Between an offset in the piece's text and one in its layout, which holds the pre-edit and
    // the isolate's start.
    int ToLayout(const Piece &piece, qsizetype offset) const;
    qsizetype ToText(const Piece &piece, int position) const;
    // Where the pre-edit text is in the piece's layout, and where the isolate's start is.
    int PreeditPosition(const Piece &piece) const;
    int IsolatePosition(const Piece &piece) const;
    // The character that starts the payload's isolate: LRI or RLI, as the payload's first
    // strong character has it (what FSI resolves to, for every piece alike); 0 for no payload, or
    // for a line the isolate would not change.
    char16_t IsolateStart();
    // Reads the line once for what its layout heeds: the isolate's start and its named characters.
    void Classify();
    // Draws the names of the piece's named characters in the rows that meet the clip.
    void DrawNames(QPainter &painter, const Piece &piece, QPointF at, const QRectF &shown,
                   qsizetype selectionStart, qsizetype selectionEnd, const QColor &selectionText);

    const TLogText &m_text;
    const int m_line;
    const QFont m_font;
    const qreal m_width;
    const qreal m_top;
    QPaintDevice *const m_device;
    qsizetype m_preeditOffset = -1;
    QString m_preedit;
    int m_preeditCursor = 0;
    QList<QTextLayout::FormatRange> m_preeditFormats;
    // Where the payload starts, or -1; and its isolate's start, once found (0: none, -1: not yet).
    qsizetype m_payloadStart;
    int m_isolate = -1;
    // Whether the line holds a character shown by its name, once the line is read.
    bool m_named = false;
    // A deque: a piece stays where it is while later ones are laid out.
    std::deque<Piece> m_pieces;
    bool m_complete = false;
};
