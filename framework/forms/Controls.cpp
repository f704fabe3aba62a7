#include "Controls.h"

#include "Application.h"

#include <QKeyEvent>

TButton::TButton(QWidget *parent)
    : QPushButton(parent) {
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick)
            Application->HandleEvent([this] { OnClick(this); });
    });
}

void TButton::keyPressEvent(QKeyEvent *event) {
    // Qt presses only the buttons of dialogs on Enter.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (isEnabled())
            click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

TEdit::TEdit(QWidget *parent)
    : QLineEdit(parent) {}
