#pragma once

// The controls a form places: push buttons and single-line edits (the multi-line log: Memo.h).
// They are Qt widgets, found by their object names; all of them are used on the UI thread only.

#include <QLineEdit>
#include <QPushButton>

#include <functional>

using TObject = QObject;
using TNotifyEvent = std::function<void(TObject *Sender)>;

// A push button: a click, Space, or Enter (either Enter key) while it has the focus presses it,
// as the window framework the program is written for presses its buttons.
class TButton : public QPushButton {
public:
    explicit TButton(QWidget *parent);

    QString Caption() const { return text(); }
    void SetCaption(const QString &caption) { setText(caption); }
    bool Enabled() const { return isEnabled(); }
    void SetEnabled(bool enabled) { setEnabled(enabled); }

    // Runs on a click; an exception it raises goes to the standard error report.
    TNotifyEvent OnClick;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

class TEdit : public QLineEdit {
public:
    explicit TEdit(QWidget *parent);

    QString Text() const { return text(); }
    void SetText(const QString &value) { setText(value); }
};
