#pragma once

// Copy as Hex onto the clipboard: the hex laid out off the UI thread, bounded, with progress.

#include "HexCopy.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QWidget;
class TCopyProgress;
class TLogText;

// Puts the hex of lines on the clipboard without holding up the UI thread: the lines' bytes are
// taken from the log on the UI thread, the text is laid out on Qt's thread pool and handed back
// to the UI thread, which sets the clipboard, unless the copy was cancelled or a later one asked
// for meanwhile.
//
// A copy is bounded by CopyLimit in the characters of its text, which the bytes are taken up to:
// past it nothing is copied, and a box offers OnSaveInstead. A copy that takes half a second shows
// its progress, and Cancel stops it; memory that runs out ends it with the standard error report.
// Created and used on the UI thread; a copy still being laid out when it is destroyed is
// cancelled, and the pool's thread leaves it after the entry it is at.
class THexClipboard : public QObject {
    Q_DECLARE_TR_FUNCTIONS(THexClipboard)

public:
    explicit THexClipboard(QWidget *window);
    ~THexClipboard() override;

    // Copies the lines from first to last of the log.
    void Copy(const TLogText &text, int first, int last);

    // Runs on the UI thread once a copy is on the clipboard.
    std::function<void()> OnCopied;
    // Saves the lines from first to last to a file, when the user chose that over a copy too
    // large.
    std::function<void(int first, int last)> OnSaveInstead;

private:
    // What the UI thread and the pool's thread share of one copy.
    struct TJob {
        std::atomic<bool> cancel{false};
        std::atomic<int64_t> laidOut{0};
    };

    void Cancel();
    // Lets go of the progress, hiding its dialog at once.
    void DropProgress();
    void Poll();
    void Finished(unsigned generation, std::optional<QString> &text, bool outOfMemory);

    QWidget *m_window;
    unsigned m_generation = 0;
    std::shared_ptr<TJob> m_job;
    // While a copy is laid out: its progress, moved on by m_poll, and its size in lines taken
    // and in entries to lay out. Shared with Poll while the progress runs the event loop, in
    // which the copy may end.
    std::shared_ptr<TCopyProgress> m_progress;
    QTimer m_poll;
    int64_t m_taken = 0;
    int64_t m_entries = 0;
};
