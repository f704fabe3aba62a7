#pragma once

#include "HexCopy.h"

#include <QObject>

#include <functional>
#include <vector>

// Puts the hex of lines on the clipboard without holding up the UI thread: the text is laid out
// on Qt's thread pool and handed back to the UI thread, which sets the clipboard, unless a later
// copy was asked for meanwhile. Created and used on the UI thread; a copy still being laid out
// when it is destroyed is dropped.
class THexClipboard : public QObject {
public:
    using QObject::QObject;

    void Copy(std::vector<THexLine> lines);

    // Runs on the UI thread once a copy is on the clipboard.
    std::function<void()> OnCopied;

private:
    void Copied(unsigned generation, const QString &text);

    unsigned m_generation = 0;
};
