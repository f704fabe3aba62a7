// The log's context menu: the edit commands, Find…, Follow New Lines, Show Arrival Times and
// Clear Log.

#include "Memo.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>

namespace {

// A standard text of Qt's text edits, in the translation Qt's own edits show it in.
QString qtText(const char *text) {
    return QCoreApplication::translate("QWidgetTextControl", text);
}

// The shortcut a menu entry shows, as Qt's own edits show it.
QString shortcutText(QKeySequence::StandardKey key) {
    const QKeySequence sequence(key);
    return sequence.isEmpty() ? QString() : u'\t' + sequence.toString(QKeySequence::NativeText);
}

} // namespace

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
    const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();
    add(qtText("&Paste") + shortcutText(QKeySequence::Paste), "edit-paste",
        clipboard && clipboard->hasText() && !clipboard->text().isEmpty(), [this] { Paste(); });
    add(qtText("Delete"), "edit-delete", selected, [this] { DeleteSelection(); });
    menu->addSeparator();
    add(qtText("Select All") + shortcutText(QKeySequence::SelectAll), "select-all",
        !m_text.IsEmpty(), [this] { SelectAll(); });
    menu->addAction(m_findAction);
    menu->addSeparator();
    menu->addAction(m_followAction);
    menu->addAction(m_timesAction);
    add(tr("C&lear Log"), "clear-log", !m_text.IsEmpty(), [this] { ClearLog(); });
    return menu;
}
