// The log's clipboards: copying a selection of any size to the clipboard, pasting from it, and
// the primary selection, which holds what the user last selected and pastes with the middle
// button.

#include "MemoInput.h"

#include "CopyBound.h"
#include "LogSaver.h"
#include "Memo.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

#include <new>

namespace {

// Characters a copy takes from the log between steps of its progress.
constexpr qsizetype CopyPiece = qsizetype(1) << 20;

QClipboard *selectionClipboard() {
    QClipboard *clipboard = QGuiApplication::clipboard();
    return clipboard->supportsSelection() ? clipboard : nullptr;
}

// The primary selection's text, made only when a program asks for it: selecting all of a log of
// millions of lines then costs nothing until somebody pastes it.
class SelectionData : public QMimeData {
public:
    SelectionData(const TMemo *memo, qsizetype from, qsizetype count)
        : m_memo(memo)
        , m_from(from)
        , m_count(count) {}

    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    bool hasFormat(const QString &type) const override {
        return type == QLatin1String("text/plain");
    }

protected:
    QVariant retrieveData(const QString &type, QMetaType) const override {
        if (!m_memo || type != QLatin1String("text/plain"))
            return {};
        // The program that pastes gets nothing rather than ending this one.
        try {
            return m_memo->Document().Mid(m_from, m_count);
        } catch (const std::bad_alloc &) {
            return {};
        }
    }

private:
    QPointer<const TMemo> m_memo;
    const qsizetype m_from;
    const qsizetype m_count;
};

} // namespace

// A selection past the copy's bound is not offered, as a copy of it would not be made: the
// primary selection is emptied instead, so that a middle click pastes nothing stale.
void TMemoInput::SetPrimarySelection() const {
    QClipboard *selection = selectionClipboard();
    if (!selection || m_memo.SelLength() == 0)
        return;
    if (m_memo.SelLength() > CopyLimit())
        selection->clear(QClipboard::Selection);
    else
        selection->setMimeData(new SelectionData(&m_memo, m_memo.SelStart(), m_memo.SelLength()),
                               QClipboard::Selection);
}

void TMemoInput::PastePrimary(QPoint at) {
    TMemo &memo = m_memo;
    if (QClipboard *selection = selectionClipboard()) {
        const QString pasted = selection->text(QClipboard::Selection);
        memo.MoveCaret(memo.HitTest(at), false);
        if (!pasted.isEmpty()) {
            memo.Insert(pasted);
            memo.m_undo.Seal();
        }
    }
}

bool TMemoInput::Copy() const {
    const TMemo &memo = m_memo;
    const qsizetype from = memo.SelStart();
    const qsizetype count = memo.SelLength();
    if (count == 0)
        return false;
    QWidget *parent = memo.window();
    if (count > CopyLimit()) {
        if (AskToSaveInstead(parent, count, false))
            SaveLogAs(parent, memo.m_text, memo.OnAskSavePath, {from, count});
        return false;
    }
    // Lines put at the end while the dialog runs the event loop leave the characters copied as
    // they are; the window takes no edit meanwhile.
    QString text;
    try {
        text.reserve(count);
        TCopyProgress progress(parent, TMemo::tr("Copying…"), count);
        for (qsizetype done = 0; done < count;) {
            const qsizetype piece = std::min(CopyPiece, count - done);
            text += memo.m_text.Mid(from + done, piece);
            done += piece;
            if (!progress.Step(done))
                return false;
        }
        QGuiApplication::clipboard()->setText(text);
    } catch (const std::bad_alloc &) {
        text = QString();
        ReportCopyOutOfMemory();
        return false;
    }
    return true;
}

void TMemoInput::Cut() {
    if (Copy())
        m_memo.DeleteSelection();
}

void TMemoInput::Paste() {
    const QString pasted = QGuiApplication::clipboard()->text();
    if (!pasted.isEmpty()) {
        m_memo.Insert(pasted);
        m_memo.m_undo.Seal();
    }
}
