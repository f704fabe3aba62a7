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
    control->setGeometry(left, top, Scaled(place.left() + place.width()) - left,
                         Scaled(place.top() + place.height()) - top);
    // The client area scrolls once it is smaller than the controls' extent.
    const QRect extent = m_client->childrenRect();
    m_client->setMinimumSize(extent.right() + 1, extent.bottom() + 1);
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
