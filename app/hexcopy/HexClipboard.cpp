#include "HexClipboard.h"

#include "CopyBound.h"
#include "LogText.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QThreadPool>
#include <QWidget>

#include <new>

namespace {

// Lines taken from the log between steps of the progress.
constexpr int StepLines = 256;

} // namespace

THexClipboard::THexClipboard(QWidget *window)
    : QObject(window)
    , m_window(window) {
    m_poll.setInterval(50);
    connect(&m_poll, &QTimer::timeout, this, [this] { Poll(); });
}

THexClipboard::~THexClipboard() {
    Cancel();
}

void THexClipboard::Cancel() {
    ++m_generation;
    if (m_job)
        m_job->cancel = true;
    m_job.reset();
    m_poll.stop();
    DropProgress();
}

void THexClipboard::DropProgress() {
    if (m_progress)
        m_progress->Hide();
    m_progress.reset();
}

void THexClipboard::Copy(const TLogText &text, int first, int last) {
    Cancel();
    const unsigned generation = m_generation;
    first = std::max(first, 0);
    last = std::min(last, text.LineCount() - 1);
    const int64_t count = std::max(last - first + 1, 0);
    // The progress counts the lines taken, then the entries laid out, as much again.
    auto progress = std::make_unique<TCopyProgress>(m_window, tr("Copying as hex…"), 2 * count);
    std::vector<THexLine> lines;
    qsizetype characters = 0;
    try {
        for (int line = first; line <= last; ++line) {
            if ((line - first) % StepLines == StepLines - 1 &&
                (!progress->Step(line - first) || generation != m_generation))
                return;
            std::optional<THexLine> hex = HexLineOf(text, line);
            if (!hex)
                continue;
            characters += HexCharacters(*hex) + (lines.empty() ? 0 : 1);
            if (characters > CopyLimit()) {
                // As large as the lines taken so far make it for all of them.
                const double taken = double(line - first + 1);
                const auto estimate = qsizetype(double(characters) * double(count) / taken);
                lines = {};
                progress.reset();
                if (AskToSaveInstead(m_window, estimate, line < last) && OnSaveInstead)
                    OnSaveInstead(first, last);
                return;
            }
            lines.push_back(std::move(*hex));
        }
    } catch (const std::bad_alloc &) {
        lines = {};
        progress.reset();
        ReportCopyOutOfMemory();
        return;
    }

    auto job = std::make_shared<TJob>();
    m_taken = count;
    m_entries = int64_t(lines.size());
    QPointer<THexClipboard> self(this);
    try {
        // The application object outlives the pool's tasks: it waits for them as it ends.
        QThreadPool::globalInstance()->start([self = std::move(self), generation, job,
                                              lines = std::move(lines), characters]() mutable {
            std::optional<QString> text;
            bool outOfMemory = false;
            try {
                text = HexText(lines, characters, job->cancel, job->laidOut);
            } catch (const std::bad_alloc &) {
                outOfMemory = true;
            }
            lines = {};
            if (job->cancel)
                return;
            try {
                QMetaObject::invokeMethod(
                    qApp,
                    [self = std::move(self), generation, text = std::move(text),
                     outOfMemory]() mutable {
                        if (self)
                            self->Finished(generation, text, outOfMemory);
                    },
                    Qt::QueuedConnection);
            } catch (const std::bad_alloc &) {
                // Not even the hand-over has memory: the copy is dropped, its dialog stays up
                // until cancelled.
            }
        });
    } catch (const std::bad_alloc &) {
        ReportCopyOutOfMemory();
        return;
    }
    m_job = std::move(job);
    m_progress = std::move(progress);
    m_poll.start();
}

void THexClipboard::Poll() {
    if (!m_job || !m_progress)
        return;
    const int64_t laidOut = m_job->laidOut.load(std::memory_order_relaxed);
    const int64_t done = m_taken + (m_entries > 0 ? laidOut * m_taken / m_entries : m_taken);
    // Once its dialog shows, Step runs the event loop, in which the copy may end (Finished) or
    // this go: the progress is held until Step has returned, and this looked at only if it lives.
    const std::shared_ptr<TCopyProgress> progress = m_progress;
    const QPointer<THexClipboard> self(this);
    if (!progress->Step(done) && self && m_progress == progress)
        Cancel();
}

void THexClipboard::Finished(unsigned generation, std::optional<QString> &text, bool outOfMemory) {
    if (generation != m_generation)
        return;
    m_job.reset();
    m_poll.stop();
    DropProgress();
    if (!text) {
        if (outOfMemory)
            ReportCopyOutOfMemory();
        return;
    }
    try {
        QGuiApplication::clipboard()->setText(*text);
    } catch (const std::bad_alloc &) {
        text.reset();
        ReportCopyOutOfMemory();
        return;
    }
    text.reset();
    if (OnCopied)
        OnCopied();
}
