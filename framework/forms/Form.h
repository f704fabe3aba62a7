#pragma once

// A form: a top-level window whose controls sit at fixed, scaled places.

#include <QRect>
#include <QScrollArea>

// A top-level window whose controls sit at fixed places in its client area. When the window is
// made smaller than the controls' extent, scroll bars bring the covered part into view.
// Places are given at the design's metrics (96 dots per inch, a text height of 13 pixels) and
// scaled by the ratio of the window font's text height to 13.
class TForm : public QScrollArea {
public:
    TForm();

    // The widget the controls are placed on.
    QWidget *ClientArea() const { return m_client; }

    void SetCaption(const QString &caption) { setWindowTitle(caption); }
    // The window's outer bounds on the screen, frame included: the design bounds where they fit
    // the screen's available area, otherwise moved (and made smaller only where they are larger)
    // so that they do.
    void SetBounds(int left, int top, int width, int height);

    // Creates a control on the client area at a design place; controls created in turn follow
    // each other in the tab order.
    template <class C> C *AddControl(const char *name, QRect place) {
        auto *control = new C(m_client);
        control->setObjectName(QLatin1String(name));
        Place(control, place);
        return control;
    }

    // A design length scaled to this window's text metrics.
    int Scaled(int length) const;

protected:
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void Place(QWidget *control, QRect place);
    // The design bounds as they fit the available area of the screen they are on.
    QRect FittedBounds() const;
    // The available area of the screen the design bounds are on (empty without a screen).
    QRect AvailableArea() const;
    // Once the window manager's frame is known, makes the window as large as the bounds less the
    // frame, so that the frame too is on the screen; a window without a frame keeps its size.
    void FitFrame();

    QWidget *m_client;
    QRect m_bounds;
    // Whether the frame has been counted.
    bool m_framed = false;
};
