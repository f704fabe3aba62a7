/*
 * Passes a button's click, through Application->HandleEvent, to whatever OnClick holds at that
 * moment.
 */
#include "Controls.h"

#include "Application.h"

TButton::TButton(QWidget *parent)
    : QPushButton(parent) {
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick)
            Application->HandleEvent([this] { OnClick(this); });
    });
}

TEdit::TEdit(QWidget *parent)
    : QLineEdit(parent) {}
