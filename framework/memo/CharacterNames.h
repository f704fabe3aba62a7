#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QRectF>
#include <QString>

class QPaintDevice;
class QPainter;

// The characters of a log a person cannot see, and the short names it shows them by: the control
// pictures of the control bytes (NUL ... US, DEL), which are unreadable squiggles at the log's
// size; the bidirectional formatting characters (ALM, LRM, RLM, LRE, RLE, PDF, LRO, RLO, LRI, RLI,
// FSI, PDI), which change the order of what follows without showing; and the zero-width space,
// word joiner and byte order mark (ZWSP, WJ, BOM), which hide inside words. The zero-width
// joiners (ZWJ, ZWNJ) are not among them: they join emoji and shape Persian and Indic words, and
// their box would break the very text they serve.
//
// Every such character is one UTF-16 unit at or above U+061C, so a line of text below that needs
// no look-up. Any thread.

// Whether a character is shown by its name.
inline bool HasShownName(char16_t c) {
    return (c >= 0x2400 && c <= 0x241F) || c == 0x2421 || c == 0x061C || c == 0x200B ||
           c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || c == 0x2060 ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// The short name of a character shown by its name; empty for any other.
QString ShownName(char16_t c);

// The font a name is drawn in, in a line's font: its capitals about the height of the line's
// small letters, so that a box holds them with room above and below.
QFont NameFont(const QFont &lineFont);

// The colour a name and its box are drawn in: the text's, at reduced contrast.
QColor NameColour(QColor text);

// Draws a name in a box filling a character's cell (a row's height, the name's width and a
// margin), in the name font and colour.
void DrawName(QPainter &painter, const QRectF &cell, const QString &name, const QFont &nameFont,
              const QColor &text);

// The character a name's cell is laid out with in place of the character it names: one every
// font has, of a neutral direction, drawn invisibly and widened to the cell by letter spacing.
inline constexpr char16_t NamePlaceholder = u'@';

// The metrics of the names' cells in a line font on a device.
struct TNameMetrics {
    QFont nameFont;
    // The width of the widest name of up to three letters, so that the cells of control bytes side
    // by side keep to one width.
    qreal narrowest = 0;
    qreal placeholderAdvance = 0;
    QFontMetricsF names{QFont()};

    // The width of a name's cell: the name, its room either side and the box.
    qreal CellWidth(const QString &name) const;
};

// The metrics for a line font on a device (none: the screen's), kept for the last font asked:
// every line of a log has the same. UI thread.
const TNameMetrics &NameMetrics(const QFont &lineFont, QPaintDevice *device);
