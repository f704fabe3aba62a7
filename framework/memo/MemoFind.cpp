#include "MemoFind.h"

#include "DialogPlace.h"
#include "FindDialog.h"
#include "Memo.h"

#include <QScreen>

namespace {

// A search shows its progress once it has taken this long, and then this often.
constexpr int ProgressAfterMs = 500;
constexpr int ProgressEveryMs = 100;
// The most of a selection that opening the dialog puts in its field.
constexpr qsizetype SeededAtMost = 256;
// The most of the text searched for that the line saying it was not found repeats: shaping a
// text costs in proportion to its length (and much more for a long run of combining marks),
// and the line is laid out again at every repaint.
constexpr qsizetype ShownAtMost = 64;

} // namespace

TMemoFind::TMemoFind(TMemo &memo)
    : m_memo(memo)
    , m_finder(memo.Document()) {
    m_finder.OnFinished = [this](const TLogFinder::Result &result) { Finished(result); };
    // Lines moved under the search: it starts again from where the selection is now.
    m_finder.OnEdited = [this] { Find(m_up); };
    m_progress.setInterval(ProgressEveryMs);
    QObject::connect(&m_progress, &QTimer::timeout, [this] { ShowProgress(); });
}

TMemoFind::~TMemoFind() {
    m_finder.Cancel();
    delete m_dialog.data();
}

QString TMemoFind::NotFoundText(const QString &needle) {
    if (needle.size() <= ShownAtMost)
        return tr("Cannot find \"%1\"").arg(needle);
    // Cut between characters, not inside a surrogate pair.
    qsizetype cut = ShownAtMost;
    if (needle[cut - 1].isHighSurrogate())
        --cut;
    return tr("Cannot find \"%1\u2026\" (%2 characters)").arg(needle.left(cut)).arg(needle.size());
}

TFindDialog &TMemoFind::MakeDialog() {
    if (!m_dialog) {
        m_dialog = new TFindDialog(m_memo.window());
        m_dialog->addAction(m_memo.FindNextAction());
        m_dialog->addAction(m_memo.FindPreviousAction());
        m_dialog->OnFindNext = [this] { Find(m_dialog->Up()); };
        m_dialog->OnStop = [this] { return Cancel(); };
    }
    return *m_dialog;
}

QRect TMemoFind::Available() const {
    const QScreen *screen = m_memo.window()->screen();
    return screen ? screen->availableGeometry() : QRect();
}

void TMemoFind::ShowDialog() {
    TFindDialog &dialog = MakeDialog();
    if (!m_placed) {
        m_placed = true;
        dialog.adjustSize();
        // The dialog's frame is not known before it is shown: the window's is taken for it.
        const QWidget *window = m_memo.window();
        const QSize frame = window->frameGeometry().size() - window->geometry().size();
        dialog.move(
            PlaceBeside(dialog.size() + frame, window->frameGeometry(), Available()).topLeft());
    }
    if (!dialog.isVisible())
        dialog.show();
}

void TMemoFind::MoveOffSelection() {
    if (!m_dialog || !m_dialog->isVisible() || m_memo.SelLength() <= 0)
        return;
    const qsizetype start = m_memo.SelStart();
    const QRect first = m_memo.CharacterRect(start);
    const QRect last = m_memo.CharacterRect(start + m_memo.SelLength() - 1);
    QWidget *view = m_memo.viewport();
    const QRect match(view->mapToGlobal(first.united(last).topLeft()), first.united(last).size());
    const QRect frame = m_dialog->frameGeometry();
    const QRect place = MoveOff(frame, match, Available());
    if (place != frame)
        m_dialog->move(place.topLeft());
}

void TMemoFind::OpenDialog() {
    TFindDialog &dialog = MakeDialog();
    ShowDialog();
    const QString selected = m_memo.SelLength() <= SeededAtMost ? m_memo.SelText() : QString();
    if (!selected.isEmpty() && !selected.contains(u'\n'))
        dialog.SetFindWhat(selected);
    dialog.Open();
}

void TMemoFind::Find(bool up) {
    TFindDialog &dialog = MakeDialog();
    if (dialog.FindWhat().isEmpty()) {
        OpenDialog();
        return;
    }
    m_up = up;
    dialog.SetStatus(QString());
    // Otherwise the next line would take the caret, and the match with it, to the end.
    m_memo.SetFollow(false);
    const qsizetype from = up ? m_memo.SelStart() : m_memo.SelStart() + m_memo.SelLength();
    m_elapsed.start();
    m_progress.start();
    m_finder.Start(TFindPattern(dialog.FindWhat(), dialog.MatchCase(), dialog.WholeWord()), from,
                   up, dialog.WrapAround());
}

bool TMemoFind::Cancel() {
    m_progress.stop();
    if (m_dialog)
        m_dialog->SetProgress(-1);
    if (!m_finder.IsRunning())
        return false;
    m_finder.Cancel();
    return true;
}

void TMemoFind::ShowProgress() {
    if (!m_finder.IsRunning()) {
        m_progress.stop();
        return;
    }
    if (m_elapsed.elapsed() < ProgressAfterMs)
        return;
    TFindDialog &dialog = MakeDialog();
    ShowDialog();
    dialog.SetProgress(m_finder.Progress());
}

void TMemoFind::Finished(const TLogFinder::Result &result) {
    m_progress.stop();
    TFindDialog &dialog = MakeDialog();
    dialog.SetProgress(-1);
    if (result.found) {
        m_memo.SetSelection(result.position, result.position + result.length);
        MoveOffSelection();
        return;
    }
    dialog.SetStatus(NotFoundText(dialog.FindWhat()));
    // Said where it can be read, also after F3.
    ShowDialog();
}
