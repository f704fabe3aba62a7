/*
 * Gives characters that have no visible shape a short name and draws that name in a small box.
 * NameMetrics measures the names for one line font and keeps the result, CellWidth turns a
 * measured name into the width of its cell, and DrawName later draws the box and the name inside
 * such a cell. The cell width and the box's insets are two halves of one sum, so a change to
 * either needs the other changed with it.
 */
#include "CharacterNames.h"

#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Indexed by a control picture's offset from U+2400, so the order is the mapping: U+240A is entry
// 10, LF.
constexpr const char *ControlNames[] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                        "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                        "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                        "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// How tall the name font's text is against the line font's.
constexpr qreal NameScale = 0.7;
// Of the text's colour's contrast with the background, the share a name keeps.
constexpr int NameAlpha = 150;

} // namespace

// Has to accept the same characters as HasShownName, which tests them separately; a character
// added to one needs adding to the other. U+2420 lies between the two control picture cases and
// gets an empty name.
QString ShownName(char16_t c) {
    if (c >= 0x2400 && c <= 0x241F)
        return QLatin1String(ControlNames[c - 0x2400]);
    switch (c) {
    case 0x2421:
        return QStringLiteral("DEL");
    case 0x061C:
        return QStringLiteral("ALM");
    case 0x200B:
        return QStringLiteral("ZWSP");
    case 0x200E:
        return QStringLiteral("LRM");
    case 0x200F:
        return QStringLiteral("RLM");
    case 0x202A:
        return QStringLiteral("LRE");
    case 0x202B:
        return QStringLiteral("RLE");
    case 0x202C:
        return QStringLiteral("PDF");
    case 0x202D:
        return QStringLiteral("LRO");
    case 0x202E:
        return QStringLiteral("RLO");
    case 0x2060:
        return QStringLiteral("WJ");
    case 0x2066:
        return QStringLiteral("LRI");
    case 0x2067:
        return QStringLiteral("RLI");
    case 0x2068:
        return QStringLiteral("FSI");
    case 0x2069:
        return QStringLiteral("PDI");
    case 0xFEFF:
        return QStringLiteral("BOM");
    default:
        return {};
    }
}

QFont NameFont(const QFont &lineFont) {
    QFont font = lineFont;
    // A QFont sized in points reports a pixel size of -1, so the scaling keeps to the unit the
    // font was set in. 20 pixels become 14, and the floor of 1 keeps a tiny font valid.
    if (lineFont.pixelSize() > 0)
        font.setPixelSize(std::max(1, qRound(lineFont.pixelSize() * NameScale)));
    else
        font.setPointSizeF(lineFont.pointSizeF() * NameScale);
    return font;
}

QColor NameColour(QColor text) {
    // Scales the alpha the colour already has: an opaque 255 becomes 150, a half transparent 128
    // becomes 75.
    text.setAlpha(text.alpha() * NameAlpha / 255);
    return text;
}

void DrawName(QPainter &painter, const QRectF &cell, const QString &name, const QFont &nameFont,
              const QColor &text) {
    painter.save();
    const QColor colour = NameColour(text);
    painter.setPen(QPen(colour, 1));
    painter.setBrush(Qt::NoBrush);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The box's edges on whole pixels, one inside the cell as the log rounds a character's box,
    // so that boxes side by side stay apart.
    const QRect box(int(std::floor(cell.left())) + 1, int(std::floor(cell.top())) + 1,
                    std::max(1, qRound(cell.width()) - 3), std::max(1, qRound(cell.height()) - 3));
    // A one pixel pen draws a QRect's outline one pixel wider and taller than its size. A cell
    // from 10, 30 wide, gives a box at 11 of width 27, outlined on pixels 11 to 38, which leaves
    // pixels 10 and 39 free.
    painter.drawRect(box);
    painter.setFont(nameFont);
    painter.drawText(QRectF(box).adjusted(0, 0, 1, 1), Qt::AlignCenter, name);
    painter.restore();
}

namespace {

// The room beside a name in its box, either side.
constexpr qreal NamePadding = 2;

} // namespace

// The final 3 is what DrawName takes off the cell for its box. With narrowest at 18, a name 12
// wide still gets 18 + 4 + 3 = 25, while one 26 wide gets 33.
qreal TNameMetrics::CellWidth(const QString &name) const {
    return std::max(narrowest, names.horizontalAdvance(name)) + 2 * NamePadding + 3;
}

// The reference is to one shared object, which a call with another font or resolution overwrites.
// Without a device the resolution stays at -1, so each such call measures afresh.
const TNameMetrics &NameMetrics(const QFont &font, QPaintDevice *device) {
    static QFont lastFont;
    static int lastDpi = -1;
    static TNameMetrics metrics;
    const int dpi = device ? device->logicalDpiY() : -1;
    if (lastDpi < 0 || dpi != lastDpi || font != lastFont) {
        lastFont = font;
        lastDpi = dpi;
        metrics.nameFont = NameFont(font);
        metrics.names =
            device ? QFontMetricsF(metrics.nameFont, device) : QFontMetricsF(metrics.nameFont);
        QFont own = font;
        // Without merging, the placeholder is measured in the line font itself and not in a
        // fallback font.
        own.setStyleStrategy(QFont::NoFontMerging);
        const QFontMetricsF line = device ? QFontMetricsF(own, device) : QFontMetricsF(own);
        metrics.placeholderAdvance = line.horizontalAdvance(QChar(NamePlaceholder));
        metrics.narrowest = 0;
        for (char16_t c = 0x2400; c <= 0x241F; ++c)
            metrics.narrowest =
                std::max(metrics.narrowest, metrics.names.horizontalAdvance(ShownName(c)));
    }
    return metrics;
}
