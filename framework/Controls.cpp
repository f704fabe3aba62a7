#include "Controls.h"

#include "Application.h"

#include <QTextBlock>
#include <QTextCursor>

TButton::TButton(QWidget *parent)
    : QPushButton(parent) {
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick)
            Application->HandleEvent([this] { OnClick(this); });
    });
}

TEdit::TEdit(QWidget *parent)
    : QLineEdit(parent) {}

TMemo::TMemo(QWidget *parent)
    : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    setUndoRedoEnabled(false);
}

int TMemo::TextLength() const {
    return document()->characterCount() - 1;
}

void TMemo::SetSelStart(int position) {
    QTextCursor cursor = textCursor();
    cursor.setPosition(position);
    setTextCursor(cursor);
}

namespace {

// The text ends in a line break exactly when its last block is empty.
void addAtEnd(QTextCursor &end, const QString &line) {
    end.movePosition(QTextCursor::End);
    if (end.block().length() == 1)
        end.insertText(line + QStringLiteral("\r\n"));
    else
        end.insertText(QStringLiteral("\r\n") + line);
}

} // namespace

void TMemoLines::Add(const QString &line) {
    QTextCursor end(m_memo.document());
    addAtEnd(end, line);
}

void TMemoLines::Add(const QStringList &lines) {
    QTextCursor end(m_memo.document());
    end.beginEditBlock();
    for (const QString &line : lines)
        addAtEnd(end, line);
    end.endEditBlock();
}
