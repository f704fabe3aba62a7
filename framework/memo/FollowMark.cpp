/*
 * Shows a small button with the number of new lines over the bottom right corner of an area of its
 * parent. SetCount drives it: a new count sets the text, resizes and places the mark, and shows or
 * hides it. Place remembers the area, so that a longer number can be fitted again without the
 * owner's help.
 */
#include "FollowMark.h"

#include "Application.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>

namespace {

// The space around the text, and between the mark and the log's edges.
constexpr int Padding = 3;
constexpr int Inset = 2;

} // namespace

TFollowMark::TFollowMark(QWidget *parent)
    : QAbstractButton(parent) {
    setObjectName(QStringLiteral("followMark"));
    // A press leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleDescription(tr("New lines below; press to go to the end and follow new lines"));
    setToolTip(tr("Go to the end and follow new lines (Ctrl+End)"));
    hide();
}

QString TFollowMark::TextFor(int64_t count) {
    const QLocale numbers = Application ? Application->TextLocale() : QLocale(QLocale::English);
    // The plural rules look at the last digits only, so a count past int's keeps its form.
    const int plural = count > 1000000 ? int(1000000 + count % 1000000) : int(count);
    return tr("▼ %1 new", "the number of lines that came since", plural)
        .arg(numbers.toString(qlonglong(count)));
}

void TFollowMark::SetCount(int64_t count) {
    if (count == m_count)
        return;
    m_count = count;
    if (count <= 0) {
        hide();
        return;
    }
    // The text goes first because Place takes the size from sizeHint, which measures it.
    setText(TextFor(count));
    Place(m_area);
    show();
}

QSize TFollowMark::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    // Two paddings either side and one above and below, 12 and 6 pixels in all.
    return {metrics.horizontalAdvance(text()) + 4 * Padding, metrics.height() + 2 * Padding};
}

void TFollowMark::Place(const QRect &area) {
    m_area = area;
    const QSize size = sizeHint();
    // With the area's right at 499 and a mark 80 wide, the left is 418 and the last pixel 497,
    // which leaves two free.
    setGeometry(area.right() - Inset - size.width() + 1, area.bottom() - Inset - size.height() + 1,
                size.width(), size.height());
    raise();
}

void TFollowMark::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &colours = palette();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    QColor fill = colours.color(isDown() ? QPalette::Dark : QPalette::Highlight);
    fill.setAlpha(underMouse() ? 255 : 220);
    painter.fillPath(shape, fill);
    painter.setPen(colours.color(QPalette::HighlightedText));
    painter.drawText(rect(), Qt::AlignCenter, text());
}
