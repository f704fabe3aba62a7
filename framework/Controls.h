#pragma once

// The controls a form places: push buttons, single-line edits and the multi-line log.
// They are Qt widgets, found by their object names; all of them are used on the UI thread only.

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>

#include <functional>

using TObject = QObject;
using TNotifyEvent = std::function<void(TObject *Sender)>;

class TButton : public QPushButton {
public:
    explicit TButton(QWidget *parent);

    QString Caption() const { return text(); }
    void SetCaption(const QString &caption) { setText(caption); }
    bool Enabled() const { return isEnabled(); }
    void SetEnabled(bool enabled) { setEnabled(enabled); }

    // Runs on a click; an exception it raises goes to the standard error report.
    TNotifyEvent OnClick;
};

class TEdit : public QLineEdit {
public:
    explicit TEdit(QWidget *parent);

    QString Text() const { return text(); }
    void SetText(const QString &value) { setText(value); }
};

class TMemo;

// The lines of a multi-line edit.
class TMemoLines {
public:
    explicit TMemoLines(TMemo &memo)
        : m_memo(memo) {}

    // Puts a line at the end of the text: when the text is empty or ends in a line break, the
    // line and a CR LF; otherwise (something was typed after the last break) a CR LF and the line.
    void Add(const QString &line);
    // Adds the lines in turn, as Add would one by one, in one edit of the text.
    void Add(const QStringList &lines);

private:
    TMemo &m_memo;
};

// A multi-line edit that wraps long lines at its right edge and has no scroll bars. Its text
// has no length limit; it keeps no undo history, which would double what a long log costs.
class TMemo : public QPlainTextEdit {
public:
    explicit TMemo(QWidget *parent);

    TMemoLines Lines{*this};

    QString Text() const { return toPlainText(); }
    // The text's length in characters; each line break counts as one.
    int TextLength() const;
    // The caret as a character index, with no selection.
    int SelStart() const { return textCursor().position(); }
    void SetSelStart(int position);
};
