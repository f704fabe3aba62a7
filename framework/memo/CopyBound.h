#pragma once

// The bound of a copy to the clipboard, and what the user sees of a large one.
//
// A copy past the bound does not start, a long one shows its progress and can be cancelled, and
// one that runs out of memory ends with a box. UI thread.

#include <QElapsedTimer>
#include <QPointer>
#include <QString>

#include <cstdint>

class QProgressDialog;
class QWidget;

// The most characters a copy puts on the clipboard: 64 Mi, which the clipboard keeps as one text
// of 128 MiB; while another program pastes it, the text's UTF-8 form is made beside it (64 MiB
// for the ASCII of a hex dump, at most 192 MiB). Tests set a smaller bound.
constexpr qsizetype DefaultCopyLimit = qsizetype(64) << 20;
qsizetype CopyLimit();
void SetCopyLimit(qsizetype characters);

// For a copy of characters (about so many where estimated) past the bound: a box says how large
// it would be and offers to save the selection to a file instead. True when the user chose to
// save.
bool AskToSaveInstead(QWidget *parent, qsizetype characters, bool estimated);

// The standard error report for a copy that ran out of memory; nothing was put on the clipboard.
void ReportCopyOutOfMemory();

// A copy's progress: a window-modal dialog with Cancel once the copy has taken half a second.
class TCopyProgress {
public:
    TCopyProgress(QWidget *parent, const QString &label, int64_t total);
    ~TCopyProgress();
    TCopyProgress(const TCopyProgress &) = delete;
    TCopyProgress &operator=(const TCopyProgress &) = delete;

    // Moves the dialog on to done of total, at most every MoveMs; false once the user cancelled
    // or the application is ending. Once the dialog shows, runs the event loop, which must not
    // destroy this: a holder that may let go of it meanwhile keeps it until Step returns.
    bool Step(int64_t done);
    // Hides the dialog, which may be running the event loop in Step further up the stack.
    void Hide();

    // How long a copy runs before the dialog shows; tests show it at once.
    static int DelayMs;
    // Moving the dialog on takes some 60 µs even while it is hidden, which for a step every
    // few hundred lines was a third of a copy's time on the UI thread: it is moved on at most
    // this often, as often as a screen shows it.
    static constexpr int MoveMs = 10;

private:
    // The dialog is its parent's child too, and goes with it.
    QPointer<QProgressDialog> m_dialog;
    int64_t m_total;
    QElapsedTimer m_sinceMoved;
};
