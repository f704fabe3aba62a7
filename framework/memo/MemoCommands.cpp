// The log's commands beyond editing: its context menu, Find… with F3 and Shift+F3, Follow New
// Lines with its mark and Scroll Lock, the view's options, and Clear Log.

#include "Memo.h"

#include "FollowMark.h"
#include "MemoFind.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>

namespace {

// A standard text of Qt's text edits, in the translation Qt's own edits show it in.
QString qtText(const char *text) {
    // The lookup goes by context and source text together, so callers must pass Qt's own string
    // letter for letter, ampersand included. A string with no match comes back untranslated.
    return QCoreApplication::translate("QWidgetTextControl", text);
}

// The shortcut a menu entry shows, as Qt's own edits show it.
QString shortcutText(QKeySequence::StandardKey key) {
    const QKeySequence sequence(key);
    // The tab puts the shortcut in the menu's right-hand column as plain text, so the entry shows
    // the keys without binding them. A command with no key on this platform gets no tab either.
    return sequence.isEmpty() ? QString() : u'\t' + sequence.toString(QKeySequence::NativeText);
}

// The menu's own item for one of the log's long-lived commands: its text, shortcut, check and
// state, triggering the command. Qt's accessibility keeps one interface per action and ties it to
// the first menu that showed the action, so a long-lived action in a menu made for each opening
// is silent from the second opening on.
QAction *itemFor(QMenu &menu, QAction *command) {
    auto *item = new QAction(command->text(), &menu);
    item->setObjectName(command->objectName());
    item->setShortcut(command->shortcut());
    item->setCheckable(command->isCheckable());
    item->setChecked(command->isChecked());
    item->setEnabled(command->isEnabled());
    // The item's check is a copy made when the menu is built; the command holds the real state.
    // Choosing an unchecked Show Arrival Times triggers the command, which flips from off to on,
    // and its toggled signal then calls SetShowArrivalTimes(true).
    QObject::connect(item, &QAction::triggered, command, [command] { command->trigger(); });
    menu.addAction(item);
    return item;
}

} // namespace

void TMemo::MakeCommands() {
    m_mark = new TFollowMark(this);
    QObject::connect(m_mark, &QAbstractButton::clicked, this, [this] { SetFollow(true); });
    const auto command = [this](const QString &text, const QString &name, QKeySequence key) {
        auto *action = new QAction(text, this);
        action->setObjectName(name);
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
        // Adding the action to the log makes its shortcut live, and with the window context it
        // works while the focus is elsewhere in the same window.
        addAction(action);
        return action;
    };
    m_findAction = command(tr("&Find…"), QStringLiteral("find"), QKeySequence::Find);
    m_findNextAction =
        command(tr("Find &Next"), QStringLiteral("find-next"), QKeySequence::FindNext);
    m_findPreviousAction =
        command(tr("Find Pre&vious"), QStringLiteral("find-previous"), QKeySequence::FindPrevious);
    m_followAction = command(tr("F&ollow New Lines"), QStringLiteral("follow-new-lines"),
                             QKeySequence(Qt::Key_ScrollLock));
    m_followAction->setCheckable(true);
    // Checked before toggled is connected at the end of this method, so setting the starting state
    // does not run SetFollow and move the caret.
    m_followAction->setChecked(true);
    m_timesAction = new QAction(tr("Show &Arrival Times"), this);
    m_timesAction->setObjectName(QStringLiteral("show-arrival-times"));
    m_timesAction->setCheckable(true);
    QObject::connect(m_timesAction, &QAction::toggled, this,
                     [this](bool checked) { SetShowArrivalTimes(checked); });
    m_scrollBarAction = new QAction(tr("Show Scroll &Bar"), this);
    m_scrollBarAction->setObjectName(QStringLiteral("show-scroll-bar"));
    m_scrollBarAction->setCheckable(true);
    QObject::connect(m_scrollBarAction, &QAction::toggled, this,
                     [this](bool checked) { SetShowScrollBar(checked); });
    m_fitAction = new QAction(tr("Fit Log to &Window"), this);
    m_fitAction->setObjectName(QStringLiteral("fit-log-to-window"));
    m_fitAction->setCheckable(true);
    // The handler is looked up at each toggle, so it may be set after the commands are made.
    QObject::connect(m_fitAction, &QAction::toggled, this, [this](bool checked) {
        if (OnFitToWindow)
            OnFitToWindow(checked);
    });
    m_find = std::make_unique<TMemoFind>(*this);
    QObject::connect(m_findAction, &QAction::triggered, this, [this] { m_find->OpenDialog(); });
    QObject::connect(m_findNextAction, &QAction::triggered, this, [this] { m_find->Find(false); });
    QObject::connect(m_findPreviousAction, &QAction::triggered, this,
                     [this] { m_find->Find(true); });
    QObject::connect(m_followAction, &QAction::toggled, this,
                     [this](bool checked) { SetFollow(checked); });
}

void TMemo::SetFollow(bool follow) {
    // When the user toggles the action, it already has the new state and this is skipped. For
    // other callers, such as the mark or a search, the action is brought into line with its
    // signals blocked, or toggled would call SetFollow again from inside itself.
    if (m_followAction->isChecked() != follow) {
        const QSignalBlocker blocker(m_followAction);
        m_followAction->setChecked(follow);
    }
    // Compared before m_follows is overwritten. The caret still goes to the end when following was
    // already on; only the report is left out.
    const bool changed = follow != m_follows;
    m_follows = follow;
    m_holdFollow = false;
    m_newLines = 0;
    m_mark->SetCount(0);
    if (follow)
        MoveCaret(m_text.Length(), false);
    // Told to assistive technology as a change of the log's description.
    if (changed)
        ReportDescription();
}

void TMemo::StopFollowing() {
    if (!m_follows) {
        m_holdFollow = false;
        return;
    }
    // SetFollow sets m_newLines to zero, so the count gathered during a hold is saved first and
    // put back after. With 3 lines counted under a hold, held is 3 and survives the switch;
    // without a hold, counting starts from 0.
    const int64_t held = m_holdFollow ? m_newLines : 0;
    SetFollow(false);
    m_newLines = held;
}

// Ends a hold with following still on, dropping the lines counted during it. Without a hold
// nothing changes, so a count kept since following stopped is not lost.
void TMemo::ReleaseFollow() {
    if (!m_holdFollow)
        return;
    m_holdFollow = false;
    m_newLines = 0;
}

void TMemo::ClearLog() {
    // The search reads this document off the UI thread, so it is stopped before the text goes.
    m_find->Cancel();
    const qsizetype length = m_text.Length();
    // Taken before the text is cleared, as the change event below needs it. The copy is made only
    // when assistive technology is active and the log is within the undo limit; otherwise the
    // event carries the length with an empty text.
    const QString removed =
        QAccessible::isActive() && length <= TMemoUndo::Limit ? m_text.Text() : QString();
    m_text.Clear();
    m_caret = m_anchor = 0;
    m_top = {0, 0};
    m_wheelRows = 0;
    m_changedLine = -1;
    // The undo steps hold positions in the text just removed, so none may outlive it. Clearing
    // therefore cannot be undone.
    m_undo.Clear();
    ForgetLayouts();
    m_newLines = 0;
    m_mark->SetCount(0);
    TextChangeEvent(0, length, removed, QString());
    ReportCaret();
    Changed();
}

// Entries take their enabled and checked states once, here, so a menu is good for one opening and
// the next needs a new one.
QMenu *TMemo::CreateContextMenu(QWidget *parent) {
    Settle();
    auto *menu = new QMenu(parent);
    const bool selected = SelLength() > 0;
    const auto add = [menu](const QString &text, const char *name, bool enabled, auto slot) {
        QAction *action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        action->setEnabled(enabled);
        QObject::connect(action, &QAction::triggered, menu, slot);
        return action;
    };
    add(qtText("&Undo") + shortcutText(QKeySequence::Undo), "edit-undo", CanUndo(),
        [this] { Undo(); });
    add(qtText("&Redo") + shortcutText(QKeySequence::Redo), "edit-redo", CanRedo(),
        [this] { Redo(); });
    menu->addSeparator();
    add(qtText("Cu&t") + shortcutText(QKeySequence::Cut), "edit-cut", selected, [this] { Cut(); });
    add(qtText("&Copy") + shortcutText(QKeySequence::Copy), "edit-copy", selected,
        [this] { Copy(); });
    // The clipboard may have no data object at all, hence the null test. The text is fetched only
    // if some is offered, and an empty one leaves Paste disabled, matching Paste, which ignores
    // it.
    const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();
    add(qtText("&Paste") + shortcutText(QKeySequence::Paste), "edit-paste",
        clipboard && clipboard->hasText() && !clipboard->text().isEmpty(), [this] { Paste(); });
    add(qtText("Delete"), "edit-delete", selected, [this] { DeleteSelection(); });
    menu->addSeparator();
    add(qtText("Select All") + shortcutText(QKeySequence::SelectAll), "select-all",
        !m_text.IsEmpty(), [this] { SelectAll(); });
    itemFor(*menu, m_findAction);
    // The view's options, together.
    menu->addSeparator();
    itemFor(*menu, m_followAction);
    itemFor(*menu, m_timesAction);
    // Without a handler the command would do nothing, so its entry is left out rather than
    // disabled.
    if (OnFitToWindow)
        itemFor(*menu, m_fitAction);
    itemFor(*menu, m_scrollBarAction);
    menu->addSeparator();
    add(tr("C&lear Log"), "clear-log", !m_text.IsEmpty(), [this] { ClearLog(); });
    return menu;
}
