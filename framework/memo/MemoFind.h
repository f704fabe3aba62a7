#pragma once

// Finding in a log: the Find dialog, F3 and Shift+F3, searching off the UI thread.

#include "FindDialog.h"
#include "LogFinder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

class TMemo;

// Finding in a log: the Find dialog, and F3 and Shift+F3, which find the next and the previous
// match of what the dialog holds without it. A search starts at the selection (after it going
// down, before it going up), turns following new lines off, runs off the UI thread while the log
// goes on receiving, and selects the match it finds and scrolls it into view. A search that takes
// longer than half a second shows its progress in the dialog; Esc, Close and a new search stop
// it. What was not found is said in the dialog. The dialog first opens beside the window where
// the screen has room, and moves off a match it selects that lies under it. UI thread only.
class TMemoFind {
    Q_DECLARE_TR_FUNCTIONS(TMemoFind)

public:
    explicit TMemoFind(TMemo &memo);
    ~TMemoFind();
    TMemoFind(const TMemoFind &) = delete;
    TMemoFind &operator=(const TMemoFind &) = delete;

    // Shows the dialog with its field focused, the selection's text in it when that is short
    // and on one line.
    void OpenDialog();
    // Finds what the dialog holds, down or up; opens the dialog when it holds nothing yet.
    void Find(bool up);
    // Stops a search; whether one was running.
    bool Cancel();
    bool IsRunning() const { return m_finder.IsRunning(); }
    // The dialog, once it has been opened.
    TFindDialog *Dialog() const { return m_dialog; }

    // The text said when nothing was found; of a long text, its start and its length.
    static QString NotFoundText(const QString &needle);

private:
    TFindDialog &MakeDialog();
    void Finished(const TLogFinder::Result &result);
    void ShowProgress();
    // Shows the dialog, placed beside the window the first time.
    void ShowDialog();
    // Moves the dialog off the selection where it covers it.
    void MoveOffSelection();
    // The available area of the window's screen.
    QRect Available() const;

    TMemo &m_memo;
    TLogFinder m_finder;
    QPointer<TFindDialog> m_dialog;
    QTimer m_progress;
    QElapsedTimer m_elapsed;
    bool m_up = false;
    bool m_placed = false;
};
