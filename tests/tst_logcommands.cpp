// The log's own commands in the real window, with datagrams arriving over 127.0.0.1: Follow New
// Lines and its mark, what the user does that stops or resumes following, Find with its dialog
// and F3, and Clear Log.

#include "FindDialog.h"
#include "FollowMark.h"
#include "MemoFind.h"
#include "TestSupport.h"
#include "Unit1.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>
#include <string>
#include <vector>

namespace {

QAction *menuItem(QMenu &menu, const QString &name) {
    for (QAction *action : menu.actions())
        if (action->objectName() == name)
            return action;
    return nullptr;
}

// Each item's mnemonic, in lower case, by the item's name; fails the test where two items share
// one.
QMap<QString, QChar> menuMnemonics(QMenu &menu) {
    QMap<QString, QChar> mnemonics;
    QMap<QChar, QString> owners;
    for (QAction *action : menu.actions()) {
        const QString text = action->text().section(u'\t', 0, 0);
        const qsizetype amp = text.indexOf(QRegularExpression(QStringLiteral("&[^&]")));
        if (action->isSeparator() || amp < 0)
            continue;
        const QChar key = text.at(amp + 1).toLower();
        if (owners.contains(key))
            qWarning("%s and %s share the mnemonic %s", qPrintable(owners.value(key)),
                     qPrintable(text), qPrintable(QString(key)));
        owners.insert(key, text);
        mnemonics.insert(action->objectName(), key);
    }
    return owners.size() == mnemonics.size() ? mnemonics : QMap<QString, QChar>();
}

// Sends count datagrams "datagram N" from a peer and waits until the log shows lines lines.
void receive(TForm1 &form, UdpPeer &peer, int port, int count, int lines) {
    for (int i = 0; i < count; ++i)
        peer.sendTo(port, "datagram " + std::to_string(i));
    QTRY_COMPARE_WITH_TIMEOUT(logLines(form.Memo1).size(), lines, 20000);
}

void wheel(QWidget *viewport, QPoint angle, QPoint pixels = {}) {
    const QPointF at(10, 10);
    QWheelEvent event(at, viewport->mapToGlobal(at), pixels, angle, Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &event);
}

void mouseMoveHeld(QWidget *viewport, QPoint to) {
    QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     {});
    QCoreApplication::sendEvent(viewport, &move);
}

// The middle of a character in the viewport.
QPoint pointOf(const TMemo *memo, qsizetype position) {
    return memo->CharacterRect(position).center();
}

} // namespace

class TestLogCommands : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void followRule_data();
    void followRule();
    void followAgain_data();
    void followAgain();
    void userStopsAndResumes_data();
    void userStopsAndResumes();
    void scrollBarOverTenMillionLines();
    void contextMenu();
    void findInWindow();
    void clearLog();
    void escapeStopsASearch();

private:
    std::unique_ptr<TForm1> m_form;
};

void TestLogCommands::cleanup() {
    m_form.reset();
}

void TestLogCommands::followRule_data() {
    QTest::addColumn<bool>("follow");
    QTest::newRow("checked") << true;
    QTest::newRow("unchecked") << false;
}

void TestLogCommands::followRule() {
    QFETCH(bool, follow);
    m_form = showForm1();
    TMemo *memo = m_form->Memo1;
    QVERIFY(memo->Follows());
    for (int i = 0; i < 100; ++i)
        m_form->AddLine(QStringLiteral("early line %1").arg(i));
    QTRY_VERIFY(memo->TopRow().first > 50);
    if (!follow)
        memo->FollowAction()->trigger();
    QCOMPARE(memo->Follows(), follow);
    // The user selects part of line 3, which brings it into view.
    const qsizetype from = memo->Document().LineStart(3) + 2;
    memo->SetSelection(from, from + 7);
    QCoreApplication::processEvents();
    const auto top = memo->TopRow();
    QCOMPARE(top.first, 3);

    const int port = startListening(*m_form);
    UdpPeer peer;
    receive(*m_form, peer, port, 50, 150);
    if (follow) {
        // As AddLine has it: the caret at the very end, no selection, the end in view.
        QTRY_COMPARE(memo->SelStart(), memo->TextLength());
        QCOMPARE(memo->SelLength(), 0);
        QTRY_VERIFY(memo->TopRow().first > 100);
        QVERIFY(memo->viewport()->rect().contains(memo->CharacterRect(memo->TextLength())));
        QVERIFY(!memo->FollowMark()->isVisible());
        QCOMPARE(memo->NewLines(), 0);
    } else {
        QTRY_COMPARE(memo->FollowMark()->text(), QStringLiteral("▼ 50 new"));
        QVERIFY(memo->FollowMark()->isVisible());
        // A screen reader finds the mark as a button named by its text, and the log's
        // description says it does not follow.
        QAccessibleInterface *mark = QAccessible::queryAccessibleInterface(memo->FollowMark());
        QVERIFY(mark);
        QCOMPARE(mark->role(), QAccessible::Button);
        QCOMPARE(mark->text(QAccessible::Name), QStringLiteral("▼ 50 new"));
        QVERIFY(!mark->state().invisible);
        QCOMPARE(QAccessible::queryAccessibleInterface(memo)->text(QAccessible::Description),
                 QStringLiteral("Not following new lines"));
        QCOMPARE(memo->NewLines(), 50);
        QCOMPARE(memo->SelStart(), from);
        QCOMPARE(memo->SelLength(), 7);
        QCOMPARE(memo->SelText(), QStringLiteral("rly lin"));
        QCOMPARE(memo->TopRow(), top);
        // Lines the program adds itself are held off the same way.
        m_form->AddLine(QStringLiteral("one more"));
        m_form->AddLines(QStringList{QStringLiteral("and"), QStringLiteral("two")});
        QTRY_COMPARE(memo->FollowMark()->text(), QStringLiteral("▼ 53 new"));
        QCOMPARE(memo->SelStart(), from);
        QCOMPARE(memo->SelLength(), 7);
        QCOMPARE(memo->TopRow(), top);
        // Copying now copies what the user selected.
        QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("rly lin"));
    }
    // Every line came, in order.
    const QStringList lines = logLines(memo);
    for (int i = 0; i < 50; ++i)
        QCOMPARE(lines[100 + i], receivedLine(peer.port(), QStringLiteral("datagram %1").arg(i)));
}

void TestLogCommands::followAgain_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("the mark") << "mark";
    QTest::newRow("Ctrl+End") << "ctrl-end";
    QTest::newRow("Scroll Lock") << "scroll-lock";
    QTest::newRow("the menu item") << "menu";
}

void TestLogCommands::followAgain() {
    QFETCH(QString, how);
    m_form = showForm1();
    TMemo *memo = m_form->Memo1;
    memo->setFocus();
    for (int i = 0; i < 60; ++i)
        m_form->AddLine(QStringLiteral("line %1").arg(i));
    if (how == QLatin1String("scroll-lock"))
        QTest::keyClick(memo, Qt::Key_ScrollLock);
    else
        memo->SetFollow(false);
    QVERIFY(!memo->Follows());
    QVERIFY(!memo->FollowAction()->isChecked());
    memo->SetSelection(5, 9);
    const int port = startListening(*m_form);
    UdpPeer peer;
    receive(*m_form, peer, port, 3, 63);
    QTRY_VERIFY(memo->FollowMark()->isVisible());
    QCOMPARE(memo->SelStart(), 5);

    if (how == QLatin1String("mark")) {
        QTest::mouseClick(memo->FollowMark(), Qt::LeftButton);
    } else if (how == QLatin1String("ctrl-end")) {
        QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
    } else if (how == QLatin1String("scroll-lock")) {
        QTest::keyClick(memo, Qt::Key_ScrollLock);
    } else {
        std::unique_ptr<QMenu> menu(memo->CreateContextMenu(memo));
        QAction *item = menuItem(*menu, QStringLiteral("follow-new-lines"));
        QVERIFY(item && item->isCheckable() && !item->isChecked());
        item->trigger();
    }
    QVERIFY(memo->Follows());
    QVERIFY(memo->FollowAction()->isChecked());
    QCOMPARE(memo->SelStart(), memo->TextLength());
    QCOMPARE(memo->SelLength(), 0);
    QVERIFY(!memo->FollowMark()->isVisible());
    QCOMPARE(memo->NewLines(), 0);
    receive(*m_form, peer, port, 1, 64);
    QTRY_COMPARE(memo->SelStart(), memo->TextLength());
    QVERIFY(!memo->FollowMark()->isVisible());
}

void TestLogCommands::userStopsAndResumes_data() {
    // Each user action, with the log following or not before it (and, not following, scrolled
    // back to line 40 with 5 lines come since), whether it follows after it; then datagrams
    // come and show it.
    QTest::addColumn<bool>("before");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("after");
    const struct {
        const char *action;
        bool following, notFollowing;
    } rows[] = {
        {"wheel up", false, false},
        {"touchpad up", false, false},
        {"Page Up", false, false},
        {"Ctrl+Up", false, false},
        {"mouse drag", false, false},
        {"a line between the press and the drag", false, false},
        {"double click", false, false},
        {"triple click", false, false},
        {"Shift+Up", false, false},
        {"Shift+click", false, false},
        {"scroll bar a page up", false, false},
        {"Ctrl+Down a row", true, false},
        {"click", true, false},
        {"nothing", true, false},
        {"Ctrl+End", true, true},
        {"scrolling to the bottom", true, true},
        {"scroll bar to the end", true, true},
        {"the mark", true, true},
    };
    for (const auto &row : rows) {
        const QString action = QLatin1String(row.action);
        // The mark shows only while the log does not follow.
        if (action != QLatin1String("the mark"))
            QTest::newRow(qPrintable(action + QStringLiteral(", following")))
                << true << action << row.following;
        QTest::newRow(qPrintable(action + QStringLiteral(", not following")))
            << false << action << row.notFollowing;
    }
}

void TestLogCommands::userStopsAndResumes() {
    QFETCH(bool, before);
    QFETCH(QString, action);
    QFETCH(bool, after);
    m_form = showForm1();
    TMemo *memo = m_form->Memo1;
    QWidget *viewport = memo->viewport();
    QApplication::setActiveWindow(m_form.get());
    memo->setFocus();
    for (int i = 0; i < 100; ++i)
        m_form->AddLine(QStringLiteral("early line %1").arg(i));
    QTRY_VERIFY(memo->TopRow().first > 50);
    if (action.startsWith(QLatin1String("scroll bar")))
        memo->ScrollBarAction()->trigger();
    if (!before) {
        memo->SetFollow(false);
        memo->SetSelStart(memo->Document().LineStart(40));
        for (int i = 0; i < 5; ++i)
            m_form->AddLine(QStringLiteral("later line %1").arg(i));
        QTRY_VERIFY(memo->FollowMark()->isVisible());
    }
    QCoreApplication::processEvents();
    QCOMPARE(memo->Follows(), before);
    const int topLine = memo->TopRow().first;
    QVERIFY(topLine > 0);
    // A line two rows down the view, and the one after it.
    const int line = topLine + 2;
    const qsizetype start = memo->Document().LineStart(line);
    const qsizetype next = memo->Document().LineStart(line + 1);
    QScrollBar *bar = memo->verticalScrollBar();

    if (action == QLatin1String("wheel up")) {
        wheel(viewport, {0, 120});
    } else if (action == QLatin1String("touchpad up")) {
        wheel(viewport, {0, 0}, {0, 40});
    } else if (action == QLatin1String("Page Up")) {
        QTest::keyClick(memo, Qt::Key_PageUp);
    } else if (action == QLatin1String("Ctrl+Up")) {
        QTest::keyClick(memo, Qt::Key_Up, Qt::ControlModifier);
    } else if (action == QLatin1String("Ctrl+Down a row")) {
        QTest::keyClick(memo, Qt::Key_Down, Qt::ControlModifier);
    } else if (action == QLatin1String("mouse drag") ||
               action == QLatin1String("a line between the press and the drag")) {
        QTest::mousePress(viewport, Qt::LeftButton, {}, pointOf(memo, start + 1));
        if (action != QLatin1String("mouse drag"))
            m_form->AddLine(QStringLiteral("a line while the button is down"));
        mouseMoveHeld(viewport, pointOf(memo, next + 3));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, pointOf(memo, next + 3));
        QCOMPARE(memo->SelStart(), start + 1);
        QCOMPARE(memo->SelLength(), next + 3 - start - 1);
    } else if (action == QLatin1String("double click")) {
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, pointOf(memo, start + 1));
        QCOMPARE(memo->SelText(), QStringLiteral("early"));
    } else if (action == QLatin1String("triple click")) {
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, pointOf(memo, start + 1));
        QTest::mouseClick(viewport, Qt::LeftButton, {}, pointOf(memo, start + 1));
        QCOMPARE(memo->SelStart(), start);
        QCOMPARE(memo->SelLength(), next - start);
    } else if (action == QLatin1String("Shift+Up")) {
        QTest::keyClick(memo, Qt::Key_Up, Qt::ShiftModifier);
        QVERIFY(memo->SelLength() > 0);
    } else if (action == QLatin1String("Shift+click")) {
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, pointOf(memo, start + 1));
        QVERIFY(memo->SelLength() > 0);
    } else if (action == QLatin1String("click")) {
        QTest::mouseClick(viewport, Qt::LeftButton, {}, pointOf(memo, start + 1));
        QCOMPARE(memo->SelStart(), start + 1);
    } else if (action == QLatin1String("Ctrl+End")) {
        QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
    } else if (action == QLatin1String("scrolling to the bottom")) {
        for (int i = 0; i < 100 && memo->Follows() != after; ++i)
            wheel(viewport, {0, -120});
    } else if (action == QLatin1String("scroll bar a page up")) {
        QVERIFY(bar->isVisible());
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    } else if (action == QLatin1String("scroll bar to the end")) {
        QVERIFY(bar->isVisible());
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
    } else if (action == QLatin1String("the mark")) {
        QTest::mouseClick(memo->FollowMark(), Qt::LeftButton);
    } else {
        QCOMPARE(action, QStringLiteral("nothing"));
    }
    QCoreApplication::processEvents();
    QCOMPARE(memo->Follows(), after);
    QCOMPARE(memo->FollowAction()->isChecked(), after);
    if (before && !after) {
        // The mark counts from where following stopped: from the press, for a drag.
        QCOMPARE(memo->NewLines(), action.startsWith(QLatin1String("a line")) ? 1 : 0);
        // Scrolling up moved the view.
        if (action.contains(QLatin1String("up"), Qt::CaseInsensitive) &&
            !action.startsWith(QLatin1String("Shift")))
            QVERIFY(memo->TopRow().first < topLine);
    }
    const auto top = memo->TopRow();
    const qsizetype selStart = memo->SelStart();
    const qsizetype selLength = memo->SelLength();
    const int64_t counted = memo->NewLines();

    const int port = startListening(*m_form);
    UdpPeer peer;
    const int lines = logLines(memo).size();
    receive(*m_form, peer, port, 5, lines + 5);
    if (after) {
        QTRY_COMPARE(memo->SelStart(), memo->TextLength());
        QCOMPARE(memo->SelLength(), 0);
        QTRY_VERIFY(viewport->rect().contains(memo->CharacterRect(memo->TextLength())));
        QVERIFY(!memo->FollowMark()->isVisible());
    } else {
        QTRY_COMPARE(memo->FollowMark()->text(), TFollowMark::TextFor(counted + 5));
        QVERIFY(memo->FollowMark()->isVisible());
        QCOMPARE(memo->SelStart(), selStart);
        QCOMPARE(memo->SelLength(), selLength);
        QCOMPARE(memo->TopRow(), top);
    }
}

void TestLogCommands::scrollBarOverTenMillionLines() {
    m_form = showForm1();
    TMemo *memo = m_form->Memo1;
    // Ten million short numbered lines, put in as the receive path puts in its batches.
    constexpr int Count = 10'000'000;
    constexpr int Slice = 100'000;
    std::vector<std::string> bytes(Slice);
    std::vector<TAnsiLine> batch(Slice);
    for (int from = 0; from < Count; from += Slice) {
        for (int i = 0; i < Slice; ++i) {
            bytes[size_t(i)] = std::to_string(from + i);
            batch[size_t(i)] = {bytes[size_t(i)], 0};
        }
        m_form->AddLines(batch);
    }
    QScrollBar *bar = memo->verticalScrollBar();
    memo->ScrollBarAction()->trigger();
    QTRY_VERIFY(bar->isVisible());
    QTRY_COMPARE(memo->SelStart(), memo->TextLength());
    // The thumb by line: at the end while following, the range the lines a first line can be.
    QTRY_COMPARE(bar->value(), bar->maximum());
    QVERIFY(bar->maximum() > Count - 100 && bar->maximum() < Count);
    QVERIFY(bar->pageStep() > 5);
    const auto shownLine = [memo] {
        const qsizetype at = memo->PositionAt(QPoint(10, memo->viewport()->height() / 2));
        return memo->Document().Mid(memo->Document().LineStart(memo->Document().LineOf(at)),
                                    memo->Document().LineLength(memo->Document().LineOf(at)));
    };

    // Dragged by the mouse to the middle, and to the end.
    for (const double to : {0.5, 1.0}) {
        const auto [thumb, groove] = thumbAndGroove(bar);
        dragThumb(bar, to);
        memo->viewport()->repaint();
        // Within the lines one pixel of the groove stands for.
        const int perPixel = bar->maximum() / std::max(1, groove.height() - thumb.height()) + 1;
        const int expected = int(std::lround(bar->maximum() * to));
        QVERIFY2(
            std::abs(memo->TopRow().first - expected) <= 2 * perPixel,
            qPrintable(
                QStringLiteral("top %1, expected %2").arg(memo->TopRow().first).arg(expected)));
        // What is shown is the line there, and only the lines in view were laid out.
        QVERIFY(std::abs(shownLine().toLongLong() - memo->TopRow().first) < 100);
        QVERIFY2(memo->LaidOutCharacters() < 200 * 10,
                 qPrintable(QString::number(memo->LaidOutCharacters())));
        QCOMPARE(memo->Follows(), to == 1.0);
    }
    QCOMPARE(shownLine().toLongLong() > Count - 100, true);
    QVERIFY(memo->viewport()->rect().contains(memo->CharacterRect(memo->TextLength())));
}

void TestLogCommands::contextMenu() {
    m_form = showForm1();
    TMemo *memo = m_form->Memo1;
    std::unique_ptr<QMenu> menu(memo->CreateContextMenu(memo));
    memo->OnContextMenu(*menu);
    QStringList items;
    for (QAction *action : menu->actions())
        if (!action->isSeparator())
            items << action->text().remove(u'&');
    const QStringList tail = items.mid(items.indexOf(QStringLiteral("Select All\tCtrl+A")) + 1);
    QCOMPARE(tail,
             (QStringList{QStringLiteral("Find…"), QStringLiteral("Follow New Lines"),
                          QStringLiteral("Show Arrival Times"), QStringLiteral("Fit Log to Window"),
                          QStringLiteral("Show Scroll Bar"), QStringLiteral("Clear Log"),
                          QStringLiteral("Stop Listening"), QStringLiteral("Copy as Hex"),
                          QStringLiteral("Save Log As…"), QStringLiteral("Log to File…")}));
    QAction *follow = menuItem(*menu, QStringLiteral("follow-new-lines"));
    QVERIFY(follow->isCheckable());
    QVERIFY(follow->isChecked());
    QCOMPARE(menuItem(*menu, QStringLiteral("find"))->shortcut(), QKeySequence(QKeySequence::Find));
    QCOMPARE(follow->shortcut(), QKeySequence(Qt::Key_ScrollLock));
    QVERIFY(menuItem(*menu, QStringLiteral("save-log-as"))
                ->shortcuts()
                .contains(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)));
    // Every item that has a mnemonic has one of its own, Copy as Hex and Save Log As… among
    // them.
    const QMap<QString, QChar> mnemonics = menuMnemonics(*menu);
    QCOMPARE(mnemonics.value(QStringLiteral("copy-as-hex")), QChar(u'h'));
    QCOMPARE(mnemonics.value(QStringLiteral("save-log-as")), QChar(u's'));
    // Nothing to clear in an empty log.
    QVERIFY(!menuItem(*menu, QStringLiteral("clear-log"))->isEnabled());
    follow->trigger();
    QVERIFY(!memo->Follows());
}

void TestLogCommands::findInWindow() {
    m_form = showForm1();
    TMemo *memo = m_form->Memo1;
    QApplication::setActiveWindow(m_form.get());
    memo->setFocus();
    for (int i = 0; i < 30; ++i)
        m_form->AddLine(i == 5 || i == 15 ? QStringLiteral("a needle %1 here").arg(i)
                                          : QStringLiteral("hay %1").arg(i));
    const int port = startListening(*m_form);

    QTest::keyClick(memo, Qt::Key_F, Qt::ControlModifier);
    TFindDialog *dialog = memo->Find().Dialog();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Find"));
    QVERIFY(!dialog->isModal());
    auto *findWhat = dialog->findChild<QLineEdit *>(QStringLiteral("findWhat"));
    QTRY_COMPARE(QApplication::focusWidget(), findWhat);
    QVERIFY(!dialog->MatchCase());
    QVERIFY(dialog->WrapAround());
    QVERIFY(!dialog->Up());

    // Datagrams arrive while the user looks: the search starts at the end, where the caret
    // followed them, and wraps around.
    UdpPeer peer;
    for (int i = 0; i < 20; ++i)
        peer.sendTo(port, "datagram " + std::to_string(i));
    QTest::keyClicks(findWhat, QStringLiteral("NEEDLE"));
    QTest::keyClick(findWhat, Qt::Key_Return);
    QTRY_COMPARE(memo->SelText(), QStringLiteral("needle"));
    QCOMPARE(memo->Document().LineOf(memo->SelStart()), 5);
    QVERIFY(!memo->Follows());
    QVERIFY(memo->viewport()->rect().contains(memo->CharacterRect(memo->SelStart())));
    QCOMPARE(dialog->Status(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(logLines(memo).size(), 50, 20000);
    // The match stays selected while lines arrive.
    QCOMPARE(memo->Document().LineOf(memo->SelStart()), 5);

    // F3 and Shift+F3 in the log, the dialog closed.
    dialog->hide();
    QTest::keyClick(memo, Qt::Key_F3);
    QTRY_COMPARE(memo->Document().LineOf(memo->SelStart()), 15);
    QTest::keyClick(memo, Qt::Key_F3, Qt::ShiftModifier);
    QTRY_COMPARE(memo->Document().LineOf(memo->SelStart()), 5);
    QVERIFY(!dialog->isVisible());

    // Not found is said in the dialog; so is a match of case that has none.
    dialog->findChild<QCheckBox *>(QStringLiteral("matchCase"))->setChecked(true);
    QTest::keyClick(memo, Qt::Key_F3);
    QTRY_COMPARE(dialog->Status(), QStringLiteral("Cannot find \"NEEDLE\""));
    QVERIFY(dialog->isVisible());
    QCOMPARE(memo->SelText(), QStringLiteral("needle"));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("status"))->text(),
             QStringLiteral("Cannot find \"NEEDLE\""));
    // Typing anew clears what was said.
    QTest::keyClick(findWhat, Qt::Key_Backspace);
    QCOMPARE(dialog->Status(), QString());
    // Esc closes the dialog when no search runs.
    QTest::keyClick(findWhat, Qt::Key_Escape);
    QTRY_VERIFY(!dialog->isVisible());
}

void TestLogCommands::clearLog() {
    m_form = showForm1();
    TMemo *memo = m_form->Memo1;
    // Enough 8-bit lines that the store writes its file.
    std::vector<std::string> bytes;
    for (int i = 0; i < 30000; ++i)
        bytes.push_back(DisplayToAnsi(QStringLiteral("Сообщение с адреса 127.0.0.1:4000: ")) +
                        "line " + std::to_string(i) + std::string(40, '.'));
    std::vector<TAnsiLine> lines;
    for (const std::string &line : bytes)
        lines.push_back({line, 35});
    m_form->AddLines(lines);
    memo->ReplaceText(0, 0, QStringLiteral("typed "));
    QVERIFY(memo->CanUndo());
    QVERIFY(memo->Document().StoreUse().fileBytes > 1000000);
    // A search under way is stopped.
    TFindDialog *dialog = nullptr;
    memo->Find().OpenDialog();
    dialog = memo->Find().Dialog();
    dialog->SetFindWhat(QStringLiteral("absent"));
    memo->Find().Find(false);

    std::unique_ptr<QMenu> menu(memo->CreateContextMenu(memo));
    QAction *clear = menuItem(*menu, QStringLiteral("clear-log"));
    QVERIFY(clear && clear->isEnabled());
    clear->trigger();
    QVERIFY(!memo->Find().IsRunning());
    QCOMPARE(memo->Text(), QString());
    QCOMPARE(memo->TextLength(), 0);
    QCOMPARE(memo->SelStart(), 0);
    QVERIFY(!memo->CanUndo());
    const TLogStore::Usage usage = memo->Document().StoreUse();
    QCOMPARE(usage.fileBytes, 0);
    QCOMPARE(usage.diskBytes, 0);
    // No more memory than a log that has one line.
    TLogText fresh;
    fresh.AddLine(QStringLiteral("one"));
    QVERIFY2(usage.memoryBytes <= fresh.StoreUse().memoryBytes,
             qPrintable(QString::number(usage.memoryBytes)));
    // Lines that come afterwards appear as usual.
    const int port = startListening(*m_form);
    UdpPeer peer;
    receive(*m_form, peer, port, 2, 2);
    QCOMPARE(logLines(memo),
             (QStringList{receivedLine(peer.port(), QStringLiteral("datagram 0")),
                          receivedLine(peer.port(), QStringLiteral("datagram 1"))}));
    // Find turned following off, and clearing leaves it so: the mark counts them.
    QVERIFY(!memo->Follows());
    QTRY_COMPARE(memo->NewLines(), 2);
    QCOMPARE(memo->SelStart(), 0);
}

void TestLogCommands::escapeStopsASearch() {
    m_form = showForm1();
    TMemo *memo = m_form->Memo1;
    std::vector<std::string> bytes;
    for (int i = 0; i < 300000; ++i)
        bytes.push_back("line " + std::to_string(i));
    std::vector<TAnsiLine> lines;
    for (const std::string &line : bytes)
        lines.push_back({line, 0});
    m_form->AddLines(lines);
    memo->Find().OpenDialog();
    TFindDialog *dialog = memo->Find().Dialog();
    auto *findWhat = dialog->findChild<QLineEdit *>(QStringLiteral("findWhat"));
    dialog->SetFindWhat(QStringLiteral("absent"));
    // The runs a search hands out come back only through the event loop: it runs until then.
    memo->Find().Find(false);
    QVERIFY(memo->Find().IsRunning());
    QTest::keyClick(findWhat, Qt::Key_Escape);
    QVERIFY(!memo->Find().IsRunning());
    QVERIFY(dialog->isVisible());
    // Esc in the log stops one too.
    memo->Find().Find(true);
    QVERIFY(memo->Find().IsRunning());
    QTest::keyClick(memo, Qt::Key_Escape);
    QVERIFY(!memo->Find().IsRunning());
    // With no search, Esc closes the dialog; Close stops a search and closes it.
    QTest::keyClick(findWhat, Qt::Key_Escape);
    QVERIFY(!dialog->isVisible());
    memo->Find().OpenDialog();
    memo->Find().Find(false);
    QVERIFY(memo->Find().IsRunning());
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("close")), Qt::LeftButton);
    QVERIFY(!memo->Find().IsRunning());
    QVERIFY(!dialog->isVisible());
}

UDPEEK_TEST_MAIN(TestLogCommands)
#include "tst_logcommands.moc"
