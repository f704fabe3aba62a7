#include "Form.h"

#include "WindowFit.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr int DesignTextHeight = 13;

// A form is a window to assistive technology, whatever widget it is built on.
QAccessibleInterface *formAccessible(const QString &, QObject *object) {
    if (auto *form = dynamic_cast<TForm *>(object))
        return new QAccessibleWidget(form, QAccessible::Window);
    return nullptr;
}

} // namespace

TForm::TForm()
    : m_client(new QWidget) {
    static const bool accessible = [] {
        QAccessible::installFactory(formAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    m_client->setObjectName(QStringLiteral("ClientArea"));
    m_client->setBackgroundRole(QPalette::Button);
    m_client->setAutoFillBackground(true);
    // The scroll area watches the client area's size through its event filter.
    setWidget(m_client);
}

int TForm::Scaled(int length) const {
    const int textHeight = QFontMetrics(font()).height();
    return static_cast<int>(std::lround(double(length) * textHeight / DesignTextHeight));
}

void TForm::Place(QWidget *control, QRect place) {
    // The edges are scaled, so that neighbours stay as far apart as in the design.
    const int left = Scaled(place.left());
    const int top = Scaled(place.top());
    const QRect geometry(left, top, Scaled(place.left() + place.width()) - left,
                         Scaled(place.top() + place.height()) - top);
    control->setGeometry(geometry);
    m_placed.push_back({control, geometry});
    SetExtent();
}

void TForm::SetExtent() {
    // The client area scrolls once it is smaller than the controls' extent.
    QRect extent;
    for (const Placed &placed : m_placed)
        extent |=
            placed.stretched
                ? QRect(placed.geometry.topLeft(),
                        StretchedMinimum() + QSize(placed.geometry.left(), placed.geometry.left()))
                : placed.geometry;
    m_client->setMinimumSize(extent.right() + 1, extent.bottom() + 1);
}

QSize TForm::StretchedMinimum() const {
    // Room for a few rows of a log and a few words.
    return {Scaled(96), Scaled(48)};
}

void TForm::SetStretched(QWidget *control, bool stretched) {
    for (Placed &placed : m_placed) {
        if (placed.control != control || placed.stretched == stretched)
            continue;
        placed.stretched = stretched;
        if (!stretched)
            control->setGeometry(placed.geometry);
    }
    SetExtent();
    LayOutStretched();
}

bool TForm::Stretched(const QWidget *control) const {
    for (const Placed &placed : m_placed)
        if (placed.control == control)
            return placed.stretched;
    return false;
}

void TForm::LayOutStretched() {
    const QSize least = StretchedMinimum();
    for (const Placed &placed : m_placed) {
        if (!placed.stretched)
            continue;
        const QPoint at = placed.geometry.topLeft();
        const int margin = at.x();
        placed.control->setGeometry(at.x(), at.y(),
                                    std::max(least.width(), m_client->width() - margin - at.x()),
                                    std::max(least.height(), m_client->height() - margin - at.y()));
    }
}

bool TForm::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_client && event->type() == QEvent::Resize)
        LayOutStretched();
    return QScrollArea::eventFilter(watched, event);
}

QRect TForm::AvailableArea() const {
    QScreen *on = QGuiApplication::screenAt(m_bounds.center());
    if (!on)
        on = QGuiApplication::screenAt(m_bounds.topLeft());
    if (!on)
        on = screen();
    return on ? on->availableGeometry() : QRect();
}

QRect TForm::FittedBounds() const {
    return FitWindow(m_bounds, AvailableArea());
}

void TForm::SetBounds(int left, int top, int width, int height) {
    m_bounds = QRect(left, top, width, height);
    const QRect fitted = FittedBounds();
    move(fitted.topLeft());
    resize(fitted.size());
}

void TForm::showEvent(QShowEvent *event) {
    QScrollArea::showEvent(event);
    if (m_framed || m_bounds.isNull())
        return;
    // The window manager's frame is known only once the window is on the screen, and on X11 only
    // once the manager has framed it, which it tells with a move: the bounds include the frame.
    QTimer::singleShot(0, this, [this] { FitFrame(); });
}

void TForm::moveEvent(QMoveEvent *event) {
    QScrollArea::moveEvent(event);
    if (!m_framed && !m_bounds.isNull() && isVisible())
        FitFrame();
}

void TForm::FitFrame() {
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    if (frame.isNull())
        return;
    m_framed = true;
    const QRect available = AvailableArea();
    const QRect fitted = FitWindow(m_bounds, available);
    resize(FitClient(m_bounds, available, frame).size());
    move(fitted.topLeft());
}
