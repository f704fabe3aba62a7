/*
 * Lays out each copy in a pool task and posts the text back through the application object's event
 * queue, where a generation number lets only the latest request reach the clipboard.
 */
#include "HexClipboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QThreadPool>

void THexClipboard::Copy(std::vector<THexLine> lines) {
    const unsigned generation = ++m_generation;
    QPointer<THexClipboard> self(this);
    // The application object outlives the pool's tasks: it waits for them as it ends.
    QThreadPool::globalInstance()->start(
        [self = std::move(self), generation, lines = std::move(lines)]() mutable {
            QString text = HexText(lines);
            QMetaObject::invokeMethod(
                qApp,
                [self = std::move(self), generation, text = std::move(text)] {
                    if (self)
                        self->Copied(generation, text);
                },
                Qt::QueuedConnection);
        });
}

void THexClipboard::Copied(unsigned generation, const QString &text) {
    // With two copies pending, m_generation is 2, so the text carrying 1 is dropped even if its
    // task finishes last.
    if (generation != m_generation)
        return;
    QGuiApplication::clipboard()->setText(text);
    if (OnCopied)
        OnCopied();
}
