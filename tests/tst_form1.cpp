/*
 * Drives a real TForm1 window through Qt Test, from its layout, scroll bars and keys to the UDP
 * datagrams it receives from peers on the loopback address. Qt Test calls init and cleanup around
 * each data row, so a row begins with a fresh window, held in m_form and published through the
 * global Form1. Functions whose names end in _data fill the table that the test of the same name
 * fetches. The receiving tests first listen on a port, then send, then wait with the QTRY macros,
 * because lines reach the log while the event loop runs. Expected values mostly come from the
 * design table at scale 1, passed through the form's own Scaled.
 */
#include "TestSupport.h"

#include "Thread.h"
#include "Unit1.h"
#include "WindowFit.h"

#include <QElapsedTimer>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

// Qt Test finds the tests as private slots, so a helper such as start() has to stay outside that
// section or it would run as a test.
class TestForm1 : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void layout_data();
    void layout();
    void window();
    void scrollBars();
    void fitLogToWindow();
    void logScrollBar();
    void captionsFitAndNothingOverlaps();
    void startRefused_data();
    void startRefused();
    void receivesFromTwoSenders();
    void portRefusesSharers_data();
    void portRefusesSharers();
    void payloadSizes();
    void heldPortIsReported();
    void portZeroShowsBoundPort();
    void burstIsShownWhole();
    void streamIsAppendedInFrames_data();
    void streamIsAppendedInFrames();
    void receiveFailureIsReported();
    void closingDuringFlood();
    void keysPressTheFocusedButton_data();
    void keysPressTheFocusedButton();
    void keysOpenTheLogMenu_data();
    void keysOpenTheLogMenu();

private:
    // Returns the port the window now listens on, to which the tests address their datagrams.
    int start() { return startListening(*m_form); }

    // Owns the window under test. A test may destroy it early, as closingDuringFlood does, because
    // resetting an empty pointer in cleanup does nothing.
    std::unique_ptr<TForm1> m_form;
};

// Form1 is set before the window is shown, and it is a plain pointer that owns nothing. A failed
// check here makes Qt Test skip the test function itself.
void TestForm1::init() {
    m_form = std::make_unique<TForm1>();
    Form1 = m_form.get();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

// The window is destroyed here and not at the end of the tests, since a failing QVERIFY or
// QCOMPARE returns from the test at once, while cleanup still runs.
void TestForm1::cleanup() {
    m_form.reset();
}

// Places are x, y, width and height in design units, relative to the client area; layout() scales
// them before it compares.
void TestForm1::layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("text");
    QTest::newRow("Button1") << "Button1" << QRect(56, 32, 75, 25) << "Start";
    QTest::newRow("Memo1") << "Memo1" << QRect(24, 72, 401, 305) << "";
    QTest::newRow("Edit1") << "Edit1" << QRect(152, 32, 121, 21) << "7778";
    QTest::newRow("Edit2") << "Edit2" << QRect(288, 32, 121, 21) << "";
    QTest::newRow("Edit3") << "Edit3" << QRect(424, 32, 121, 21) << "";
    QTest::newRow("Button2") << "Button2" << QRect(552, 32, 81, 25) << "SendMessage";
}

void TestForm1::layout() {
    QFETCH(QString, name);
    QFETCH(QRect, place);
    QFETCH(QString, text);
    auto *control = m_form->findChild<QWidget *>(name);
    QVERIFY(control);
    QCOMPARE(control->parentWidget(), m_form->ClientArea());
    // The edges are scaled, not the width and height, so rounding cannot pull a control's right or
    // bottom edge away from its scaled design position. The point form of QRect includes its last
    // pixel, hence the -1: unscaled, Button1 runs from (56, 32) to (130, 56).
    const QRect scaled(QPoint(m_form->Scaled(place.left()), m_form->Scaled(place.top())),
                       QPoint(m_form->Scaled(place.left() + place.width()) - 1,
                              m_form->Scaled(place.top() + place.height()) - 1));
    QCOMPARE(control->geometry(), scaled);
    if (auto *button = qobject_cast<QPushButton *>(control))
        QCOMPARE(button->text(), text);
    else if (auto *edit = qobject_cast<QLineEdit *>(control))
        QCOMPARE(edit->text(), text);
    else
        QCOMPARE(dynamic_cast<TMemo *>(control)->Text(), text);
}

// Checks the window's place on the screen, its font and its Tab order. The frame geometry is
// awaited, because the window system may apply it after the window is exposed.
void TestForm1::window() {
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Form1"));
    // At the design place wherever it fits the screen (the suite runs this on screens of 800x600,
    // 1280x1024 and 1600x1200, and scaled); otherwise moved onto the screen, and as large as the
    // screen where the design is larger, so that SendMessage and the peer fields can be reached.
    const QRect design(203, 202, 783, 540);
    const QRect available = m_form->screen()->availableGeometry();
    // The design covers x 203 to 985 and y 202 to 741. A free 1280x1024 screen holds that; on
    // 800x600 the window has to move left and up, though its size of 783x540 still fits.
    if (available.contains(design)) {
        QTRY_COMPARE(m_form->frameGeometry(), design);
    } else {
        QTRY_COMPARE(m_form->frameGeometry(), FitWindow(design, available));
        // These three checks do not rely on FitWindow, which supplied the expected value above:
        // the frame lies on the screen, gives up no more size than the screen forces, and has
        // really moved.
        QVERIFY(available.contains(m_form->frameGeometry()));
        QCOMPARE(m_form->frameGeometry().size(), design.size().boundedTo(available.size()));
        QVERIFY(m_form->frameGeometry().topLeft() != design.topLeft());
    }
    QCOMPARE(m_form->font().pixelSize(), 11);
    QCOMPARE(m_form->Memo1->font(), m_form->font());
    QCOMPARE(m_form->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // Tab visits the controls in the order of the layout table, and the log passes Tab on.
    const QStringList expected{"Button1", "Memo1", "Edit1", "Edit2", "Edit3", "Button2", "Button1"};
    m_form->Button1->setFocus();
    QStringList visited{QApplication::focusWidget()->objectName()};
    // Six Tabs give seven names, and the last is Button1 again, which shows that the order wraps
    // around. The key goes to whichever control has the focus, so a control that kept Tab for
    // itself would appear twice in a row.
    for (int i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.append(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(visited, expected);
}

void TestForm1::scrollBars() {
    // The extent is the far corner of the design: Button2 ends at 552 + 81 = 633 and Memo1 at 72 +
    // 305 = 377.
    const QSize extent(m_form->Scaled(633), m_form->Scaled(377));
    QCOMPARE(m_form->ClientArea()->minimumSize(), extent);
    const auto bars = [this] {
        return std::make_pair(m_form->horizontalScrollBar()->isVisible(),
                              m_form->verticalScrollBar()->isVisible());
    };
    QCOMPARE(bars(), std::make_pair(false, false));
    // The other direction gets 100 pixels to spare, since a scroll bar takes room itself: with an
    // exact height, the horizontal bar would cover part of the client area and bring up the
    // vertical one too.
    m_form->resize(extent.width() - 100, extent.height() + 100);
    QTRY_COMPARE(bars(), std::make_pair(true, false));
    m_form->resize(extent.width() + 100, extent.height() - 100);
    QTRY_COMPARE(bars(), std::make_pair(false, true));
    m_form->resize(extent.width() - 1, extent.height() - 1);
    QTRY_COMPARE(bars(), std::make_pair(true, true));
    // The covered part comes into view through the bars.
    m_form->horizontalScrollBar()->setValue(m_form->horizontalScrollBar()->maximum());
    // The button's right edge, mapped into the viewport, may lie at most on the viewport's edge,
    // so scrolling to the maximum uncovers SendMessage completely.
    QVERIFY(m_form->Button2->mapTo(m_form->viewport(), QPoint(m_form->Button2->width(), 0)).x() <=
            m_form->viewport()->width());
    m_form->resize(783, 540);
    QTRY_COMPARE(bars(), std::make_pair(false, false));
}

namespace {

// Triggers an item of the log's context menu as the window makes it; false when it has none.
bool triggerMenuItem(TForm1 &form, const QString &name, bool checkedBefore) {
    // The menu belongs to the caller, so the unique_ptr frees it. OnContextMenu then lets the
    // window add its own items, and as the menu is not shown, no nested event loop starts.
    std::unique_ptr<QMenu> menu(form.Memo1->CreateContextMenu(form.Memo1));
    form.Memo1->OnContextMenu(*menu);
    for (QAction *action : menu->actions()) {
        // The state is part of the match: an item that exists but is checked differently from what
        // the caller expects also yields false, and the caller's QVERIFY fails.
        if (action->objectName() == name && action->isCheckable() &&
            action->isChecked() == checkedBefore) {
            action->trigger();
            return true;
        }
    }
    return false;
}

} // namespace

// Switches the fit on through the menu, follows the log through three window sizes, then switches
// it off and expects the design geometry back.
void TestForm1::fitLogToWindow() {
    // Run at several scale factors by the test suite (QT_SCALE_FACTOR).
    TMemo *memo = m_form->Memo1;
    const QRect designed = memo->geometry();
    const QSize extent = m_form->ClientArea()->minimumSize();
    const auto bars = [this] {
        return std::make_pair(m_form->horizontalScrollBar()->isVisible(),
                              m_form->verticalScrollBar()->isVisible());
    };
    QVERIFY(!memo->FitAction()->isChecked());
    QVERIFY(triggerMenuItem(*m_form, QStringLiteral("fit-log-to-window"), false));
    QVERIFY(memo->FitAction()->isChecked());
    const int margin = designed.left();
    // Computed anew at each call, so QTRY_COMPARE sees the client area as it settles. The log
    // keeps its top left corner and leaves its left margin free at the right and bottom too: with
    // a margin of 24 and a client width of 1100, its last pixel is 1100 - 24 - 1 = 1075.
    const auto fitted = [&] {
        const QSize client = m_form->ClientArea()->size();
        return QRect(designed.topLeft(),
                     QPoint(client.width() - margin - 1, client.height() - margin - 1));
    };
    // Larger, smaller, and lower than the design's extent; the window needs no scroll bars for
    // the log, only for the other controls (Button2's right edge).
    for (const QSize size : {QSize(m_form->Scaled(1100), m_form->Scaled(800)),
                             QSize(m_form->Scaled(700), m_form->Scaled(300)),
                             QSize(m_form->Scaled(500), m_form->Scaled(250))}) {
        m_form->resize(size);
        // Equal heights mean that nothing of the client area is hidden below, so the fitted log no
        // longer imposes the design's height on it.
        QTRY_COMPARE(m_form->ClientArea()->size().height(), m_form->viewport()->height());
        QTRY_COMPARE(memo->geometry(), fitted());
        // Button2's last pixel is 632 at scale 1, so it needs a width of 633. The windows 1100 and
        // 700 wide show no horizontal bar, and the one 500 wide does.
        QTRY_COMPARE(bars(),
                     std::make_pair(m_form->width() <= m_form->Button2->geometry().right(), false));
        // Lines wrap at the log's new width.
        memo->Lines.Add(QString(200, u'x'));
        // The added line is 200 characters and its line break, so TextLength() - 201 is the
        // position of its first x. The second value of RowRange is the end of the row that x
        // stands on, and the character before it is the last in that row.
        const qsizetype rowEnd = memo->RowRange(memo->TextLength() - 201).second;
        const int right = memo->CharacterRect(rowEnd - 1).right();
        // The row has to end inside the viewport, yet within two characters and 8 pixels of its
        // edge. The first half fails if the wrap width is too large, the second if it is still
        // that of a narrower log.
        QVERIFY2(right < memo->viewport()->width() &&
                     right > memo->viewport()->width() -
                                 2 * memo->fontMetrics().horizontalAdvance(u'x') - 8,
                 qPrintable(QString::number(right)));
    }
    // Unchecked: the design layout, its extent and its scroll bars.
    QVERIFY(triggerMenuItem(*m_form, QStringLiteral("fit-log-to-window"), true));
    QVERIFY(!memo->FitAction()->isChecked());
    QCOMPARE(memo->geometry(), designed);
    QCOMPARE(m_form->ClientArea()->minimumSize(), extent);
    // The window still has the last size of the loop, 500x250 in design units, which is below the
    // extent of 633x377 in both directions.
    QTRY_COMPARE(bars(), std::make_pair(true, true));
    m_form->resize(m_form->Scaled(1100), m_form->Scaled(800));
    QTRY_COMPARE(bars(), std::make_pair(false, false));
    // The window has just grown well beyond the design, so an unchanged log shows that resizing no
    // longer moves it.
    QCOMPARE(memo->geometry(), designed);
}

// Follows the log's own scroll bar from hidden to shown, dragged to the middle and to the end, and
// hidden again, comparing the bar with the view at each stage.
void TestForm1::logScrollBar() {
    // Run at several scale factors by the test suite (QT_SCALE_FACTOR).
    TMemo *memo = m_form->Memo1;
    QScrollBar *bar = memo->verticalScrollBar();
    for (int i = 0; i < 1000; ++i)
        m_form->AddLine(QStringLiteral("line %1").arg(i));
    // With 1000 lines added, a first row above 900 means that the view has followed the text to
    // its end; the later checks start from there.
    QTRY_VERIFY(memo->TopRow().first > 900);
    QVERIFY(!bar->isVisible());
    QVERIFY(triggerMenuItem(*m_form, QStringLiteral("show-scroll-bar"), false));
    QTRY_VERIFY(bar->isVisible());
    // Inside the log's frame at its right edge; the text beside it, not under it.
    const QRect shown(bar->mapTo(memo, QPoint(0, 0)), bar->size());
    QVERIFY(memo->rect().contains(shown));
    // QRect::right() is the last pixel inside, so the bar ends directly beside the frame, with no
    // gap and no overlap.
    QCOMPARE(shown.right(), memo->width() - 1 - memo->frameWidth());
    QVERIFY(memo->viewport()->geometry().right() < shown.left());
    // Following: the thumb at the end, the range the first lines in view can be.
    QTRY_COMPARE(memo->SelStart(), memo->TextLength());
    QTRY_COMPARE(bar->value(), bar->maximum());
    // The maximum is the first line in view when the end is shown, so it falls short of 1000 by
    // about the number of lines in the view.
    QVERIFY(bar->maximum() > 900 && bar->maximum() < 1000);
    QVERIFY(std::abs(memo->TopRow().first - bar->maximum()) <= 1);
    QVERIFY(memo->viewport()->rect().contains(memo->CharacterRect(memo->TextLength())));

    // To the middle by the mouse: the view there, within the lines a pixel of the groove spans.
    dragThumb(bar, 0.5);
    // A thumb can stop only on whole pixels, so the middle is missed by up to the lines one pixel
    // stands for. With a maximum of 980 and a bar 290 high, that is 980 / 145 = 6, plus 2, so 8
    // lines. The max guards the division against a very low bar.
    const int slack = bar->maximum() / std::max(1, bar->height() / 2) + 2;
    QVERIFY2(std::abs(memo->TopRow().first - bar->maximum() / 2) <= slack,
             qPrintable(QString::number(memo->TopRow().first)));
    QCOMPARE(memo->TopRow().first, bar->value());
    // Leaving the end by the scroll bar stops the following, and dragging the thumb back to the
    // end, below, resumes it.
    QVERIFY(!memo->Follows());
    // Scrolling by the wheel or the keys moves the thumb with the view.
    QTest::keyClick(memo, Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(bar->value(), memo->TopRow().first);
    // To the end: following again.
    dragThumb(bar, 1);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(memo->Follows());
    QVERIFY(memo->viewport()->rect().contains(memo->CharacterRect(memo->TextLength())));
    // Hidden again: the text as wide as before.
    QVERIFY(triggerMenuItem(*m_form, QStringLiteral("show-scroll-bar"), true));
    QTRY_VERIFY(!bar->isVisible());
    // Only the frame on both sides is taken off the width, so a hidden bar leaves no reserved
    // strip behind.
    QCOMPARE(memo->viewport()->width(), memo->width() - 2 * memo->frameWidth());
}

void TestForm1::captionsFitAndNothingOverlaps() {
    // Run at several scale factors by the test suite (QT_SCALE_FACTOR).
    const QList<QWidget *> controls =
        m_form->ClientArea()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    // The search covers direct children only; otherwise inner widgets, such as the log's viewport,
    // would be counted and would overlap their own parent.
    QCOMPARE(controls.size(), 6);
    for (QWidget *a : controls) {
        for (QWidget *b : controls)
            QVERIFY2(a == b || !a->geometry().intersects(b->geometry()),
                     qPrintable(a->objectName() + " overlaps " + b->objectName()));
    }
    for (QPushButton *button : {static_cast<QPushButton *>(m_form->Button1),
                                static_cast<QPushButton *>(m_form->Button2)}) {
        // The caption with the style's margins on either side fits the button.
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        // Across, the margin is counted on both sides of the caption; in height, it is counted
        // once in total.
        QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) + 2 * margin <=
                         button->width() &&
                     button->fontMetrics().height() + margin <= button->height(),
                 qPrintable(button->text()));
    }
    // A field has to be at least 4 pixels higher than its font: one of 21 pixels admits a font
    // height of up to 17.
    for (QLineEdit *edit :
         {static_cast<QLineEdit *>(m_form->Edit1), static_cast<QLineEdit *>(m_form->Edit2),
          static_cast<QLineEdit *>(m_form->Edit3)})
        QVERIFY(edit->fontMetrics().height() <= edit->height() - 4);
    QVERIFY(m_form->windowHandle()->devicePixelRatio() > 0);
}

// The rows fall into two kinds, told apart by the report: text that is not an integer, and
// integers outside the port range. 2147483648 is one beyond a signed 32-bit integer and counts as
// the first kind, while $10000 is 65536 in hexadecimal, one beyond the last port, and counts as
// the second.
void TestForm1::startRefused_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("report");
    QTest::newRow("empty") << ""
                           << "'' is not a valid integer value.";
    QTest::newRow("word") << "port"
                          << "'port' is not a valid integer value.";
    QTest::newRow("trailing blank") << "7778 "
                                    << "'7778 ' is not a valid integer value.";
    QTest::newRow("beyond 32 bits") << "2147483648"
                                    << "'2147483648' is not a valid integer value.";
    QTest::newRow("65536") << "65536"
                           << "'65536' is not a valid port number.";
    QTest::newRow("negative") << "-1"
                              << "'-1' is not a valid port number.";
    QTest::newRow("hex beyond") << "$10000"
                                << "'$10000' is not a valid port number.";
    // Eight hexadecimal digits are still read as an integer, though the same value in decimal is
    // beyond 32 bits, so this row expects the port report; nine digits, below, are too many.
    QTest::newRow("all ones") << "$FFFFFFFF"
                              << "'$FFFFFFFF' is not a valid port number.";
    QTest::newRow("blanks") << "   "
                            << "'   ' is not a valid integer value.";
    QTest::newRow("lone sign") << "-"
                               << "'-' is not a valid integer value.";
    QTest::newRow("huge") << "123456789012345678901234567890"
                          << "'123456789012345678901234567890' is not a valid integer value.";
    QTest::newRow("hex past eight digits") << "$000100000000x"
                                           << "'$000100000000x' is not a valid integer value.";
    QTest::newRow("nine hex digits") << "0x123456789"
                                     << "'0x123456789' is not a valid integer value.";
    QTest::newRow("control characters") << "77\t78\x01"
                                        << "'77\t78\x01' is not a valid integer value.";
    // A single-line field holds at most 32767 characters, as Qt's and the system's edits do.
    QTest::newRow("100000 digits")
        << QString(100000, u'7') << "'" + QString(32767, u'7') + "' is not a valid integer value.";
}

void TestForm1::startRefused() {
    QFETCH(QString, text);
    QFETCH(QString, report);
    // The watcher is in place before the click, so that it catches the report the click causes.
    ReportWatcher watcher;
    m_form->Edit1->SetText(text);
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    QCOMPARE(watcher.reports.size(), 1);
    QCOMPARE(watcher.reports.front().text, report);
    QVERIFY(m_form->Button1->Enabled());
    // A refusal leaves the user's text in the field for correction, cut only by the field's own
    // limit, and it starts no receiving thread.
    QCOMPARE(m_form->Edit1->Text(), text.left(32767));
    QCOMPARE(m_form->Memo1->Text(), QString());
    QVERIFY(m_form->ReceiveThread() == nullptr);
}

void TestForm1::receivesFromTwoSenders() {
    const int port = start();
    QVERIFY(!m_form->Button1->Enabled());
    QCOMPARE(socketsBoundTo(port).size(), 1);
    QVERIFY(portRefusesOthers(port));

    // Whenever the peer port changes, the log shows a line from that port already.
    QStringList portsBeforeTheirLines;
    // Pins the order of the two updates: the line goes into the log first, then its port into
    // Edit2. Violations are collected and compared at the end, because a QCOMPARE in here would
    // return from the lambda alone and let the test go on.
    QObject::connect(m_form->Edit2, &QLineEdit::textChanged, m_form.get(),
                     [&](const QString &text) {
                         const QStringList lines = logLines(m_form->Memo1);
                         if (lines.isEmpty() || !lines.back().contains(u':' + text + u':'))
                             portsBeforeTheirLines.append(text);
                     });
    UdpPeer first, second;
    first.sendTo(port, "hi");
    QTRY_COMPARE(logLines(m_form->Memo1), QStringList{receivedLine(first.port(), "hi")});
    QCOMPARE(m_form->Edit2->Text(), QString::number(first.port()));
    QCOMPARE(m_form->Edit3->Text(), QStringLiteral("127.0.0.1"));

    // These six bytes are not valid UTF-8, so the log has to read them as Windows-1251, one letter
    // a byte.
    second.sendTo(port, "\xcf\xf0\xe8\xe2\xe5\xf2");
    QTRY_COMPARE(logLines(m_form->Memo1).size(), 2);
    QCOMPARE(logLines(m_form->Memo1).at(1),
             receivedLine(second.port(), QString::fromUtf8("Привет")));
    QCOMPARE(m_form->Edit2->Text(), QString::number(second.port()));
    // The caret stands at the end of the text, so the log has followed the new lines.
    QCOMPARE(m_form->Memo1->SelStart(), m_form->Memo1->TextLength());
    QCOMPARE(portsBeforeTheirLines, QStringList());
}

void TestForm1::portRefusesSharers_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("loopback") << "127.0.0.1";
    QTest::newRow("any") << "0.0.0.0";
}

// Tries to share the port from the address of the row, then makes sure that the attempts have
// neither added a socket nor diverted the window's datagrams.
void TestForm1::portRefusesSharers() {
    QFETCH(QString, address);
    const int port = start();
    // One socket holds the port, and no socket of this user that asks to share it may bind it.
    QCOMPARE(udpSocketsOnPort(port), 1);
    QCOMPARE(socketsBoundTo(port).size(), 1);
    // The leading :: reaches the helper function; without it the name would mean this class's
    // slot, which hides it. The temporary byte array lives until the call is over, so its pointer
    // stays valid.
    QVERIFY(::portRefusesSharers(port, address.toLatin1().constData()));
    QVERIFY(portRefusesOthers(port));

    UdpPeer peer;
    peer.sendTo(port, "still here");
    QTRY_COMPARE(logLines(m_form->Memo1), QStringList{receivedLine(peer.port(), "still here")});
    QCOMPARE(udpSocketsOnPort(port), 1);
}

void TestForm1::payloadSizes() {
    const int port = start();
    UdpPeer peer;
    // An empty datagram is still a message and gets a line of its own, with the sender and no
    // text.
    peer.sendTo(port, "");
    // 65507 bytes is the largest UDP payload over IPv4: 65535 less 20 for the IP header and 8 for
    // the UDP header.
    peer.sendTo(port, std::string(65507, 'w'));
    // The length is given because the string would otherwise end at the zero byte. The log shows
    // that byte as the visible sign U+2400.
    peer.sendTo(port, std::string("a\0b", 3));
    const QStringList expected{receivedLine(peer.port(), ""),
                               receivedLine(peer.port(), QString(65507, u'w')),
                               receivedLine(peer.port(), QString::fromUtf8("a\u2400b"))};
    QTRY_COMPARE(logLines(m_form->Memo1), expected);
}

// Another socket of this process holds the port first, so the refusal comes from the system when
// binding and not from the check of the number.
void TestForm1::heldPortIsReported() {
    auto holder = std::make_unique<UdpPeer>();
    const int port = holder->port();
    ReportWatcher watcher;
    m_form->Edit1->SetText(QString::number(port));
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    QCOMPARE(watcher.reports.size(), 1);
    QCOMPARE(watcher.reports.front().text,
             QStringLiteral("Cannot listen on UDP port %1: Address already in use.").arg(port));
    QVERIFY(m_form->Button1->Enabled());
    // The one socket left is the holder's: the failed start has not kept one of its own.
    QCOMPARE(socketsBoundTo(port).size(), 1);

    // Once the port is free, Start listens on it.
    holder.reset();
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    // The count is still that of the first click, so the second start has caused no report.
    QCOMPARE(watcher.reports.size(), 1);
    QVERIFY(!m_form->Button1->Enabled());
    QVERIFY(portRefusesOthers(port));
}

void TestForm1::portZeroShowsBoundPort() {
    m_form->Edit1->SetText(QStringLiteral("0"));
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    // Port 0 asks the system to choose one, and the window writes the choice back to Edit1. It is
    // read without waiting, so this has to happen within the click.
    const int port = m_form->Edit1->Text().toInt();
    QVERIFY(port > 0);
    QVERIFY(portRefusesOthers(port));
    UdpPeer peer;
    peer.sendTo(port, "zero");
    QTRY_COMPARE(logLines(m_form->Memo1), QStringList{receivedLine(peer.port(), "zero")});
}

void TestForm1::burstIsShownWhole() {
    const int port = start();
    constexpr int Count = 10000;
    UdpPeer peer;
    // The window runs in this process, so its socket can be looked up by descriptor; -1 stands for
    // none found.
    const int fd = socketsBoundTo(port).value(0, -1);
    QVERIFY(fd >= 0);
    for (int i = 0; i < Count; ++i) {
        // UDP drops datagrams silently once the receiving queue is full. Waiting for room before
        // each one makes a missing line the window's fault and not the sender's.
        QVERIFY(waitForRoomInQueue(fd));
        peer.sendTo(port, std::to_string(i));
    }
    const TLogText &log = m_form->Memo1->Document();
    // The text ends with a line break, so the document counts an empty last line: 10000 datagrams
    // make 10001 lines.
    QTRY_COMPARE_WITH_TIMEOUT(log.LineCount(), Count + 1, 30000);
    for (int i = 0; i < Count; ++i)
        QCOMPARE(log.Line(i), receivedLine(peer.port(), QString::number(i)));
    QCOMPARE(m_form->Edit2->Text(), QString::number(peer.port()));
    QCOMPARE(m_form->Memo1->SelStart(), m_form->Memo1->TextLength());
}

void TestForm1::streamIsAppendedInFrames_data() {
    QTest::addColumn<int>("perMillisecond");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("changeCostMs");
    QTest::addColumn<int>("shortestFrameMs");
    // The lines are appended about once a frame of 16 ms, many at a time, not one by one.
    QTest::newRow("a datagram a millisecond") << 1 << 300 << 0 << 16;
    // Each change of the log costs the UI thread 2 ms of processor time, and the stream brings
    // more than a few lines a frame: frames then last about 2 ms / 3 %, some 66 ms.
    QTest::newRow("a costly fast stream") << 2 << 2000 << 2 << 33;
}

void TestForm1::streamIsAppendedInFrames() {
    QFETCH(int, perMillisecond);
    QFETCH(int, count);
    QFETCH(int, changeCostMs);
    QFETCH(int, shortestFrameMs);
    const int port = start();
    int changes = 0;
    // Counts the changes and makes each one cost processor time. The loop measures the thread's
    // own time, so pauses in which the system runs something else do not shorten the work; a cost
    // of 0 ends it at once.
    m_form->Memo1->OnChange = [&changes, changeCostMs](TObject *) {
        ++changes;
        for (const int64_t begin = ThreadCpuNs();
             ThreadCpuNs() - begin < int64_t(changeCostMs) * 1'000'000;) {
        }
    };
    // From another thread, while the window runs.
    QElapsedTimer clock;
    clock.start();
    // The thread copies its three values and has a socket of its own, so it shares nothing with
    // the window's thread, and the counter of changes needs no lock.
    std::thread sender([port, perMillisecond, count] {
        UdpPeer peer;
        for (int i = 0; i < count;) {
            for (int k = 0; k < perMillisecond && i < count; ++k)
                peer.sendTo(port, std::to_string(i++));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    QTRY_COMPARE_WITH_TIMEOUT(m_form->Memo1->Document().LineCount(), count + 1, 20000);
    const qint64 elapsed = clock.elapsed();
    sender.join();
    // One change a frame, and 3 to spare: 300 datagrams shown within 320 ms allow 320 / 16 + 3 =
    // 23 changes, where one change a line would make 300.
    QVERIFY2(changes <= elapsed / shortestFrameMs + 3,
             qPrintable(QStringLiteral("%1 changes in %2 ms").arg(changes).arg(elapsed)));
    // A log filled in one go after the stream had ended would pass the limit above, so at least
    // two changes are required.
    QVERIFY(changes > 1);
}

// Breaks the socket under a listening window and expects one report, a usable Start button and a
// second run on the same port.
void TestForm1::receiveFailureIsReported() {
    const int port = start();
    UdpPeer peer;
    peer.sendTo(port, "before");
    QTRY_COMPARE(logLines(m_form->Memo1).size(), 1);

    ReportWatcher watcher;
    // The socket failing ends every reader, with one report.
    const QList<int> sockets = socketsBoundTo(port);
    QCOMPARE(sockets.size(), 1);
    ::shutdown(sockets.back(), SHUT_RDWR);
    QTRY_COMPARE(watcher.reports.size(), 1);
    QCOMPARE(watcher.reports.front().text,
             QStringLiteral("Receiving on UDP port %1 stopped: Software caused connection abort.")
                 .arg(port));
    QTRY_VERIFY(m_form->Button1->Enabled());
    // By the time Start can be pressed again the old socket is closed; otherwise the new one could
    // not bind the same port.
    QCOMPARE(socketsBoundTo(port).size(), 0);
    // Whatever the readers handed over before they ended has been shown: no second report.
    QVERIFY(postedEventsDelivered());
    QCOMPARE(watcher.reports.size(), 1);

    // The user listens anew on the same port.
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    QVERIFY(!m_form->Button1->Enabled());
    peer.sendTo(port, "after");
    // Two lines, so the one received before the failure has outlived the restart.
    QTRY_COMPARE(logLines(m_form->Memo1).size(), 2);
    QCOMPARE(logLines(m_form->Memo1).at(1), receivedLine(peer.port(), "after"));
}

void TestForm1::closingDuringFlood() {
    const int port = start();
    // Written by this thread and read by the sender, hence atomic.
    std::atomic<bool> flooding{true};
    std::thread sender([&] {
        UdpPeer peer;
        const std::string payload(1000, 'f');
        while (flooding.load())
            peer.sendTo(port, payload);
    });
    // Wait until the window is busy showing lines, then close it mid-flood.
    QTRY_VERIFY(m_form->Memo1->Document().LineCount() > 1000);
    // The flood goes on while the window closes and is destroyed, and stops only afterwards, so
    // datagrams keep coming throughout the shutdown.
    m_form->close();
    m_form.reset();
    flooding.store(false);
    sender.join();
    QCOMPARE(socketsBoundTo(port).size(), 0);
    // What the thread handed over before it ended is delivered, and touches no window.
    QVERIFY(postedEventsDelivered());
}

// Two buttons by seven keys make 14 rows. Keypad Enter has to press although it carries a modifier
// of its own, while Shift, Ctrl or Alt with Enter must not.
void TestForm1::keysPressTheFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("clicks");
    struct Key {
        const char *name;
        int key;
        Qt::KeyboardModifiers modifiers;
        int clicks;
    };
    const Key keys[] = {
        {"Enter", Qt::Key_Return, Qt::NoModifier, 1},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, 1},
        {"Space", Qt::Key_Space, Qt::NoModifier, 1},
        {"Shift+Enter", Qt::Key_Return, Qt::ShiftModifier, 0},
        {"Ctrl+Enter", Qt::Key_Return, Qt::ControlModifier, 0},
        {"Alt+Enter", Qt::Key_Return, Qt::AltModifier, 0},
        {"a letter", Qt::Key_A, Qt::NoModifier, 0},
    };
    for (const char *button : {"Button1", "Button2"}) {
        for (const Key &key : keys)
            QTest::addRow("%s %s", button, key.name)
                << button << key.key << key.modifiers << key.clicks;
    }
}

void TestForm1::keysPressTheFocusedButton() {
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, clicks);
    QMap<QString, int> clicked;
    // Both handlers are replaced, so a press neither listens nor sends, and a press that reached
    // the wrong button would show up under its name.
    for (TButton *each : {m_form->Button1, m_form->Button2})
        each->OnClick = [&clicked](TObject *Sender) { ++clicked[Sender->objectName()]; };
    auto *focused = m_form->findChild<TButton *>(button);
    QVERIFY(focused);
    focused->setFocus();
    QTRY_VERIFY(focused->hasFocus());
    QTest::keyClick(focused, Qt::Key(key), modifiers);
    // The entry is added only when a click is expected, since a map holding a count of 0 would
    // differ from the empty map of a button that was not pressed.
    QMap<QString, int> expected;
    if (clicks > 0)
        expected[button] = clicks;
    QCOMPARE(clicked, expected);
}

// Only F10 with Shift and no other modifier opens the menu; the other rows each change one part of
// that.
void TestForm1::keysOpenTheLogMenu_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("opens");
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << Qt::KeyboardModifiers(Qt::ShiftModifier)
                               << true;
    QTest::newRow("F10") << int(Qt::Key_F10) << Qt::KeyboardModifiers() << false;
    QTest::newRow("Ctrl+Shift+F10")
        << int(Qt::Key_F10) << (Qt::ShiftModifier | Qt::ControlModifier) << false;
    QTest::newRow("Shift+F9") << int(Qt::Key_F9) << Qt::KeyboardModifiers(Qt::ShiftModifier)
                              << false;
}

void TestForm1::keysOpenTheLogMenu() {
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, opens);
    m_form->AddLine(QStringLiteral("one line"));
    m_form->Memo1->setFocus();
    QTRY_VERIFY(m_form->Memo1->hasFocus());
    // The menu runs a loop of its own: it is read and closed from a timer.
    QStringList entries;
    QPoint shownAt;
    QTimer closer;
    // The timer repeats because the menu may not be up at its first tick. Until a popup is active
    // the handler does nothing; then it notes the entries and the position and closes the menu,
    // which lets the keyClick below return.
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (const QAction *action : menu->actions()) {
            // The text after a tab is the shortcut shown beside the entry, so it is cut off before
            // comparing.
            if (!action->isSeparator())
                entries << action->text().section(u'\t', 0, 0);
        }
        shownAt = menu->pos();
        menu->close();
    });
    closer.start();
    QTest::keyClick(m_form->Memo1, Qt::Key(key), modifiers);
    closer.stop();
    // Without a menu, keyClick returns directly and the list stays empty; if one did open, the
    // failure names its entries.
    if (!opens) {
        QVERIFY2(entries.isEmpty(), qPrintable(entries.join(u", ")));
        return;
    }
    QVERIFY(entries.contains(QStringLiteral("&Copy")));
    QCOMPARE(entries.back(), QStringLiteral("Lo&g to File…"));
    // At the caret, which stands on the empty line after the one added.
    const QRect log(m_form->Memo1->viewport()->mapToGlobal(QPoint(0, 0)),
                    m_form->Memo1->viewport()->size());
    QVERIFY2(log.contains(shownAt),
             qPrintable(QStringLiteral("%1,%2").arg(shownAt.x()).arg(shownAt.y())));
}

// The moc output is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
UDPEEK_TEST_MAIN(TestForm1)
#include "tst_form1.moc"
