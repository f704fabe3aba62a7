// The log beside a QPlainTextEdit: the same text, size and font, the same input; the text, the
// caret, the selection, the first row in view, the clipboards, what assistive technology and
// the input method are told, and the context menu must agree, or differ as a row says.
#include "Memo.h"
#include "TestSupport.h"
#include "Unit1.h"

#include <QAccessible>
#include <QClipboard>
#include <QCursor>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenu>
#include <QMetaEnum>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

#include <map>
#include <memory>

namespace {

// Qt's edit, with the first block in view readable.
class PlainTextEdit : public QPlainTextEdit {
public:
    using QPlainTextEdit::firstVisibleBlock;
};

// The accessibility events sent for each widget, as text.
std::map<QObject *, QStringList> *recorded = nullptr;

// Gives text one form before it is compared or logged. U+2029, which Qt's text cursors put between
// lines, becomes a line feed, and each line feed then becomes a backslash and an n. A selection
// over two lines thus reads one\ntwo on one line from either edit. The argument is a copy because
// replace() changes it in place.
QString shown(QString text) {
    return text.replace(QChar::ParagraphSeparator, u'\n').replace(u'\n', QStringLiteral("\\n"));
}

// The handler initTestCase installs for accessibility events. It turns the text events of the two
// edits into short lines that summary() takes apart again, so the wording here and the parsing
// there must change together. Only objects that already have an entry in the map are recorded;
// count() is used for the test because operator[] would add an entry for each object seen.
void recordEvent(QAccessibleEvent *event) {
    if (!recorded || !recorded->count(event->object()))
        return;
    QStringList &events = (*recorded)[event->object()];
    switch (event->type()) {
    case QAccessible::TextInserted: {
        auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
        events << QStringLiteral("change %1 -0 +%2")
                      .arg(e->changePosition())
                      .arg(shown(e->textInserted()));
        break;
    }
    // Of removed text only the length is kept, so "change 8 -5 +" says that five characters went
    // at 8 but not which ones. The text itself is compared through the snapshot's "text" field.
    case QAccessible::TextRemoved: {
        auto *e = static_cast<QAccessibleTextRemoveEvent *>(event);
        events << QStringLiteral("change %1 -%2 +")
                      .arg(e->changePosition())
                      .arg(e->textRemoved().size());
        break;
    }
    // An update is a removal and an insertion in one event. It gets the form that summary() builds
    // when it joins a separate removal and insertion, so either way of reporting reads the same.
    case QAccessible::TextUpdated: {
        auto *e = static_cast<QAccessibleTextUpdateEvent *>(event);
        events << QStringLiteral("change %1 -%2 +%3")
                      .arg(e->changePosition())
                      .arg(e->textRemoved().size())
                      .arg(shown(e->textInserted()));
        break;
    }
    case QAccessible::TextCaretMoved:
        events << QStringLiteral("caret %1")
                      .arg(static_cast<QAccessibleTextCursorEvent *>(event)->cursorPosition());
        break;
    case QAccessible::TextSelectionChanged: {
        auto *e = static_cast<QAccessibleTextSelectionEvent *>(event);
        // The two ends may come in either order, so they are sorted: 5 to 2 and 2 to 5 are both
        // "selection 2-5". The direction is not lost, as the caret recorded below tells which end
        // it is at.
        const int start = std::min(e->selectionStart(), e->selectionEnd());
        const int end = std::max(e->selectionStart(), e->selectionEnd());
        // A negative start is how an event says that nothing is selected, and equal ends mean the
        // same, so both read "empty".
        events << (start < 0 || start == end
                       ? QStringLiteral("selection empty")
                       : QStringLiteral("selection %1-%2").arg(start).arg(end));
        // A selection event carries the caret's position too. It is recorded as a caret report, so
        // an edit that sends no separate caret event for the move still counts as having reported
        // it.
        events << QStringLiteral("caret %1").arg(e->cursorPosition());
        break;
    }
    default:
        break;
    }
}

// What assistive technology was told, in a form both edits share: the text changes in order (a
// removal and an insertion at one place are one change), the caret and the selection last
// reported. Qt repeats and interleaves caret reports; only the last counts.
QString summary(const QStringList &events) {
    // Changes pile up in order, while caret and selection are overwritten by later reports. The
    // starting words stay when nothing was reported, so silence gives " | caret none | selection
    // unreported", the wording the rows' expected values use.
    QStringList changes;
    QString caret = QStringLiteral("none"), selection = QStringLiteral("unreported");
    for (const QString &event : events) {
        if (event.startsWith(u"caret")) {
            // Skips the six characters of "caret ".
            caret = event.mid(6);
        } else if (event.startsWith(u"selection")) {
            // Skips the ten characters of "selection ", leaving "empty" or a range such as "2-5".
            selection = event.mid(10);
        } else {
            // "change POS -N +TEXT"
            const QStringList parts = event.split(u' ');
            // Taken with section() and not from parts, because the inserted text may hold spaces:
            // "change 2 -0 +a b" splits into five parts, but from the fourth field on it is "+a
            // b", and without the plus "a b".
            const QString inserted = event.section(u' ', 3).mid(1);
            // Only a pure insertion can complete an earlier removal. "change 3 -2 +" followed by
            // "change 3 -0 +ab" becomes "change 3 -2 +ab"; at another position, or after an
            // insertion, the event stays a change of its own.
            if (!changes.isEmpty() && parts[2] == u"-0") {
                const QStringList previous = changes.last().split(u' ');
                if (previous[1] == parts[1] && previous[3] == u"+") {
                    changes.last() =
                        QStringLiteral("change %1 %2 +%3").arg(parts[1], previous[2], inserted);
                    continue;
                }
            }
            changes << event;
        }
    }
    return changes.join(QStringLiteral(", ")) + QStringLiteral(" | caret ") + caret +
           QStringLiteral(" | selection ") + selection;
}

// One of the two edits, as the test drives it.
struct Subject {
    // Events and focus go to this widget, and m_events is keyed by it. The functions beside it
    // read the edit's state in one form for both kinds, so run() and snapshot() need few branches
    // on the kind of edit.
    QWidget *widget;
    std::function<QString()> text;
    // Caret and anchor are counted in characters from the start of the text, a line break being
    // one. The anchor is the larger when the selection was made backward.
    std::function<int()> caret;
    std::function<int()> anchor;
    // The first row in view as "LINE,ROW": the line's number and the row within that line when it
    // wraps, both from 0.
    std::function<QString()> top;
    // Makes a new menu at each call, and the caller must delete it; snapshot() holds it in a
    // unique_ptr.
    std::function<QMenu *()> menu;
    std::function<QRect(int)> caretRect;
};

// The values are given in the order of Subject's fields, so a field added or moved there must be
// added or moved in both overloads. The functions hold the bare pointer and must not be called
// once the window is gone.
Subject subjectOf(TMemo *memo) {
    return {memo,
            [memo] { return memo->Text(); },
            [memo] { return int(memo->Caret()); },
            [memo] { return int(memo->Anchor()); },
            [memo] {
                // Paints at once, so that the top row is read from a view that has been drawn
                // after the last step and not from one still waiting for its paint event.
                memo->viewport()->repaint();
                return QStringLiteral("%1,%2").arg(memo->TopRow().first).arg(memo->TopRow().second);
            },
            [memo] { return memo->CreateContextMenu(memo); },
            [memo](int position) { return memo->CharacterRect(position); }};
}

Subject subjectOf(PlainTextEdit *edit) {
    return {edit,
            [edit] { return edit->toPlainText(); },
            [edit] { return edit->textCursor().position(); },
            [edit] { return edit->textCursor().anchor(); },
            [edit] {
                // The edit's scroll bar counts rows, not pixels, and firstLineNumber() is the row
                // at which the block begins. Their difference is how many of the block's rows are
                // above the view: a block beginning at row 4 with the bar at 6 gives row 2 of that
                // block.
                const QTextBlock block = edit->firstVisibleBlock();
                return QStringLiteral("%1,%2")
                    .arg(block.blockNumber())
                    .arg(edit->verticalScrollBar()->value() - block.firstLineNumber());
            },
            [edit] { return edit->createStandardContextMenu(); },
            [edit](int position) {
                QTextCursor cursor(edit->document());
                cursor.setPosition(position);
                return edit->cursorRect(cursor);
            }};
}

// Gives the log or Qt's edit the text, with the selection from anchor to caret.
void setTextAndSelection(QWidget *widget, const QString &text, int anchor, int caret) {
    // Both runs start here, so a row does not depend on the text or selection an earlier one left.
    // A widget that is not a TMemo is taken to be the PlainTextEdit without a check; no third kind
    // may be passed.
    if (auto *memo = dynamic_cast<TMemo *>(widget)) {
        // Following, as a log starts: a step before may have stopped it.
        memo->SetFollow(true);
        // The text goes in before the selection, whose positions count in the new text.
        memo->SetText(text);
        memo->SetSelection(anchor, caret);
        return;
    }
    auto *edit = static_cast<PlainTextEdit *>(widget);
    // Setting the whole text also empties the edit's undo history, so an undo step in a row cannot
    // reach back into the row before.
    edit->setPlainText(text);
    QTextCursor cursor(edit->document());
    // The first call moves anchor and caret together, and the second leaves the anchor behind.
    // Anchor 4 and caret 2 therefore select backward, which setting a sorted range would lose. The
    // edit itself changes only when the cursor is handed back to it.
    cursor.setPosition(anchor);
    cursor.setPosition(caret, QTextCursor::KeepAnchor);
    edit->setTextCursor(cursor);
}

// How many pixels of the two widgets differ; -1 when their sizes do.
int differingPixels(QWidget *ours, QWidget *theirs) {
    // grab() draws each widget into an image of its own, so where the two stand in the window does
    // not matter.
    const QImage a = ours->grab().toImage();
    const QImage b = theirs->grab().toImage();
    if (a.size() != b.size())
        return -1;
    // Colours must be equal to the bit, with no tolerance. The callers expect 0, so the -1 for
    // unequal sizes fails them just as a differing pixel does.
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y);
    return differing;
}

// Gives a rectangle as "X,Y WxH", the form of the expected caret boxes such as "4,-26 1x13".
QString rectText(const QRect &r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

// Keeps both edits side by side in one window for the whole run. behaviour() plays a row's steps
// on Qt's edit, then on the log, and compares a snapshot taken after each; keyMoves() does the
// same with rows made from the platform's key bindings, and the last two tests compare drawn
// pixels. The clipboards and the focus are shared by both edits, so each must be observed before
// the other is driven.
class TestMemoVsPlainTextEdit : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds these by name: initTestCase and cleanupTestCase run once around all tests, and
    // a slot ending in _data supplies the rows for the slot without that ending.
    void initTestCase();
    void behaviour_data();
    void behaviour();
    void keyMoves_data();
    void keyMoves();
    void firstRowDrawnAlike();
    void selectionsDrawnAlike_data();
    void selectionsDrawnAlike();
    void cleanupTestCase();

private:
    void run(const Subject &subject, const QString &text, int anchor, int caret,
             const QStringList &steps);
    std::map<QString, QString> snapshot(const Subject &subject);

    QFont m_font;
    // Owns both edits as their parent; the two pointers below only refer to them and are dead once
    // this is reset.
    std::unique_ptr<QWidget> m_window;
    TMemo *m_memo = nullptr;
    PlainTextEdit *m_edit = nullptr;
    // The points the steps name are where Qt's edit shows a character.
    std::function<QPoint(int)> m_pointOf;
    // Filled by recordEvent() through the global pointer, since an accessibility handler is a
    // plain function and cannot hold the test object. run() clears a widget's list before the
    // first step.
    std::map<QObject *, QStringList> m_events;
};

void TestMemoVsPlainTextEdit::initTestCase() {
    // The window's font, as the program's window sets it.
    {
        // The font is copied out, so the form is needed no longer than this block and is not in
        // play when the test's own window opens.
        auto form = showForm1();
        m_font = form->Memo1->font();
    }
    m_window = std::make_unique<QWidget>();
    auto *row = new QHBoxLayout(m_window.get());
    m_memo = new TMemo(m_window.get());
    m_edit = new PlainTextEdit;
    // The subclass declares no constructor that takes a parent, so the parent is set here, and the
    // window deletes the edit with itself.
    m_edit->setParent(m_window.get());
    for (QAbstractScrollArea *area :
         {static_cast<QAbstractScrollArea *>(m_memo), static_cast<QAbstractScrollArea *>(m_edit)}) {
        area->setFont(m_font);
        // Equal fixed sizes make long lines wrap at comparable places, and 80 pixels are too few
        // for the longer texts, so that they scroll. The bars are hidden so that none takes width
        // from a viewport; their values still follow the view and are read by the tests.
        area->setFixedSize(160, 80);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        row->addWidget(area);
    }
    // Tab moves on in the log; Qt's edit would type it.
    m_edit->setTabChangesFocus(true);
    // The window must be active before any row runs, because a widget has the keyboard focus only
    // in an active window, and the "focus" field and the key steps depend on it.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QAccessible::installUpdateHandler(recordEvent);
    // From here on events are recorded. The two bare lookups below are not idle: each creates the
    // empty list that marks the widget as one to listen to.
    recorded = &m_events;
    m_events[m_memo];
    m_events[m_edit];
    // A bridge may start late, so where the environment says that one is expected the test waits
    // up to ten seconds and fails without it. Elsewhere a missing bridge only gives the message
    // below.
    if (qEnvironmentVariableIsSet("UDPEEK_EXPECT_ACCESSIBILITY"))
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 10000);
    if (!QAccessible::isActive())
        qInfo("No accessibility bridge on this platform: Qt sends no accessibility events, so "
              "their rows compare nothing; the X11 run compares them");
    if (!QGuiApplication::clipboard()->supportsSelection())
        qInfo("No selection clipboard on this platform; the X11 run compares it");
}

void TestMemoVsPlainTextEdit::cleanupTestCase() {
    // Recording stops before the window goes, so that events sent while the edits are being
    // destroyed add nothing to the map.
    recorded = nullptr;
    m_window.reset();
}

// Each row streams its values in the order of these columns, and behaviour() fetches them by name.
// A selection is given by anchor and caret, equal when there is none and with the anchor larger
// when it runs backward.
void TestMemoVsPlainTextEdit::behaviour_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("caret");
    // Steps, separated by " | ":
    //   t:TEXT typed; k:KEY[+Ctrl][+Shift] a key; ks:KEYS a key as QKeySequence writes it;
    //   c:P[+Shift] click at character P;
    //   dc:P double click; tc:P triple click; drag:P:Q; out:P:DY:TICKS drag from P to DY
    //   pixels past the top (negative) or bottom edge, held until the view stops, then TICKS
    //   ticks of the scroll's timer; m:P middle click; w:ANGLE[:PIXELS]
    //   a wheel event; clip:TEXT, psel:TEXT the clipboards; im:COMMIT:PREEDIT an input method
    //   event; a11y-sel:S:E, a11y-cursor:P, a11y-ins:P:TEXT, a11y-del:S:E, a11y-rep:S:E:TEXT the
    //   accessible interfaces; append:LINE a line the program appends.
    QTest::addColumn<QString>("steps");
    // What we do on purpose otherwise, as FIELD=OUR VALUE;...; Qt's edit must differ there.
    QTest::addColumn<QString>("differs");

    // Seven lines, more than the view holds: at 13 pixels a row they need 91 pixels, and the whole
    // edit is 80 high.
    const QString lines = QStringLiteral("alpha beta gamma\ndelta epsilon\nzeta eta theta iota\n"
                                         "kappa lambda mu\nnu xi omicron pi\nrho sigma tau\n"
                                         "upsilon phi chi psi omega");
    // One line without a break, far wider than the edit, so that it wraps into several rows and
    // the view can begin in the middle of it.
    const QString wrapped = QStringLiteral("one two three four five six seven eight nine ten "
                                           "eleven twelve thirteen fourteen fifteen sixteen");

    QTest::newRow("typing") << "" << 0 << 0 << "t:ab cd"
                            << "";
    QTest::newRow("typing, undo, redo") << "x" << 1 << 1 << "t:ab cd | k:Z+Ctrl | k:Z+Ctrl+Shift"
                                        << "";
    // X makes "ab cXd" and Y at the end "ab cXdY". The move between them tests where typing is
    // split into undo steps.
    QTest::newRow("undo typing in two places")
        << "ab cd" << 4 << 4 << "t:X | k:End | t:Y | k:Z+Ctrl | k:Z+Ctrl"
        << "";
    // The caret comes back to 2, so c lands right behind "ab". The position alone does not show
    // that the caret had been away; the log must divide its undo steps as Qt's edit does even so.
    QTest::newRow("typing, the caret away and back, undo")
        << "" << 0 << 0 << "t:ab | k:Left | k:Right | t:c | k:Z+Ctrl"
        << "";
    QTest::newRow("typing, then backspaces, undo")
        << "" << 0 << 0 << "t:abc | k:Backspace | k:Z+Ctrl"
        << "";
    QTest::newRow("undo backspaces") << "ab cd" << 5 << 5 << "k:Backspace | k:Backspace | k:Z+Ctrl"
                                     << "";
    QTest::newRow("undo deletes") << "ab cd" << 1 << 1 << "k:Delete | k:Delete | k:Z+Ctrl"
                                  << "";
    // A backward selection of the two characters " c", replaced to give "abQd". Undo has to bring
    // back the text, and where it leaves caret and anchor is compared as well.
    QTest::newRow("typing over a selection, undo, redo")
        << "ab cd" << 4 << 2 << "t:Q | k:Z+Ctrl | k:Z+Ctrl+Shift"
        << "";
    QTest::newRow("undo a paste") << "abc" << 1 << 1 << "clip:1\n2 | k:V+Ctrl | k:Z+Ctrl"
                                  << "";
    QTest::newRow("undo a cut") << "abc def" << 0 << 3 << "k:X+Ctrl | k:Z+Ctrl"
                                << "";
    QTest::newRow("nothing to undo") << "abc" << 1 << 1 << "k:Z+Ctrl | k:Z+Ctrl+Shift"
                                     << "";
    QTest::newRow("Enter types a break") << "abcd" << 2 << 2 << "k:Return | k:Z+Ctrl"
                                         << "";
    QTest::newRow("Tab moves on") << "abcd" << 2 << 2 << "k:Tab"
                                  << "";
    // After a word is deleted the log reports the caret where it went, as after any deletion;
    // Qt's edit reports it only when it stays.
    QTest::newRow("Ctrl+Backspace deletes a word")
        << "one two three" << 13 << 13 << "k:Backspace+Ctrl"
        << "accessibility events=change 8 -5 + | caret 8 | selection unreported";
    // The caret stands just behind the break at 3, so what goes is that one character and the
    // lines join: "change 3 -1 +", with the caret at 3.
    QTest::newRow("Ctrl+Backspace at a line's start")
        << "one\ntwo" << 4 << 4 << "k:Backspace+Ctrl"
        << "accessibility events=change 3 -1 + | caret 3 | selection unreported";
    // Each key takes four characters at 0, first "one " and then "two ". summary() keeps them
    // apart, because the second is no insertion that could complete the first. The caret never
    // leaves 0, so no report of it is expected.
    QTest::newRow("Ctrl+Delete deletes a word")
        << "one two three" << 0 << 0 << "k:Delete+Ctrl | k:Delete+Ctrl"
        << "accessibility events=change 0 -4 +, change 0 -4 + | caret none | selection unreported";
    QTest::newRow("Ctrl+Delete with a selection") << "one two three" << 1 << 6 << "k:Delete+Ctrl"
                                                  << "";
    QTest::newRow("shift selects backward") << "one two" << 5 << 5 << "k:Left+Shift | k:Left+Shift"
                                            << "";
    QTest::newRow("select all, copy") << "one\ntwo" << 1 << 1 << "k:A+Ctrl | k:C+Ctrl"
                                      << "";
    QTest::newRow("arrows across lines")
        << lines << 3 << 3 << "k:Down | k:Down | k:Right+Ctrl | k:Up"
        << "";
    QTest::newRow("caret below the view scrolls")
        << lines << 0 << 0 << "k:Down | k:Down | k:Down | k:Down | k:Down | k:Down"
        << "";
    // Four and five steps here, with the six of the row above, put the caret on the lines around
    // the view's bottom edge. A view that starts to scroll a row early or late shows in "top".
    QTest::newRow("down 4") << lines << 3 << 3 << "k:Down | k:Down | k:Down | k:Down"
                            << "";
    QTest::newRow("down 5") << lines << 3 << 3 << "k:Down | k:Down | k:Down | k:Down | k:Down"
                            << "";
    QTest::newRow("end of text") << lines << 0 << 0 << "k:End+Ctrl"
                                 << "";
    QTest::newRow("click") << "one two\nthree" << 0 << 0 << "c:5"
                           << "";
    QTest::newRow("shift click") << "one two\nthree" << 1 << 1 << "c:10+Shift"
                                 << "";
    QTest::newRow("double click selects a word") << "one two\nthree" << 0 << 0 << "dc:5"
                                                 << "";
    QTest::newRow("triple click selects the line") << "one two\nthree" << 0 << 0 << "tc:5"
                                                   << "";
    QTest::newRow("drag selects") << "one two\nthree" << 0 << 0 << "drag:1:10"
                                  << "";
    // Character 5 is in "two" and 16 in "four", which spans 14 to 18. The move ends inside a word,
    // so extending by characters would give another caret than extending by words.
    QTest::newRow("double click and drag extends by words")
        << "one two three four" << 0 << 0 << "dc:5 | drag-on:16"
        << "";
    QTest::newRow("wheel, a notch") << lines << 0 << 0 << "w:-120"
                                    << "";
    QTest::newRow("wheel, notches back") << lines << 0 << 0 << "w:-120 | w:-120 | w:120"
                                         << "";
    // Three times -40 is the -120 of one notch. The "wheel, fine steps" row divides the same notch
    // into eight parts of -15, so that remainders too small to scroll by must be carried on.
    QTest::newRow("wheel, parts of a notch") << lines << 0 << 0 << "w:-40 | w:-40 | w:-40"
                                             << "";
    QTest::newRow("wheel, fine steps")
        << lines << 0 << 0 << "w:-15 | w:-15 | w:-15 | w:-15 | w:-15 | w:-15 | w:-15 | w:-15"
        << "";
    QTest::newRow("wheel with pixels") << lines << 0 << 0 << "w:-60:-30 | w:-60:-30"
                                       << "";
    // Qt's edit takes no pixels without an angle; a touchpad may send them so.
    QTest::newRow("wheel, pixels alone") << lines << 0 << 0 << "w:0:-40"
                                         << "top=2,0;input method caret box=4,-26 1x13";
    // Ten notches at once, more than the text has rows to scroll, so the view must stop at the
    // last position.
    QTest::newRow("wheel past the end") << lines << 0 << 0 << "w:-1200"
                                        << "";
    // A third of a notch leaves the view within the wrapped first line, so the row number in "top"
    // is tested and not only the line.
    QTest::newRow("wheel into a wrapped line") << wrapped + "\n" + lines << 0 << 0 << "w:-40"
                                               << "";
    // Presses at character 2 and moves to 30 pixels below the bottom edge, so that the view
    // scrolls by timer to its end; three more ticks then let the selection follow.
    QTest::newRow("drag past the bottom edge, held") << lines << 0 << 0 << "out:2:30:3"
                                                     << "";
    QTest::newRow("middle click pastes the selection") << "one two" << 0 << 0 << "psel:XY | m:4"
                                                       << "";
    // The clipboard is set to a known text first, so that what the drag puts there, the "one" of
    // characters 0 to 3, shows as a change.
    QTest::newRow("selecting sets the selection clipboard")
        << "one two" << 0 << 0 << "psel:old | drag:0:3"
        << "";
    // The log reports what an input method inserted; Qt's edit reports its whole line replaced,
    // and a pre-edit text as a change of the text, which it is not.
    QTest::newRow("input method commits")
        << "ab" << 1 << 1 << "im:xyz:"
        << "accessibility events=change 1 -0 +xyz | caret 4 | selection unreported";
    // Qt's edit gives the characters after the pre-edit text the boxes they had before it.
    QTest::newRow("input method pre-edit")
        << "ab" << 1 << 1 << "im::xyz"
        << "accessible character boxes=4 6x13 / 26 6x13 / 26 6x13;"
           "accessibility events= | caret none | selection unreported";
    // The pre-edit text is replaced by what is committed. Only that counts as a change: three
    // characters inserted at 1, hence the caret at 4.
    QTest::newRow("input method pre-edit, then commit")
        << "ab" << 1 << 1 << "im::xy | im:XYZ:"
        << "accessibility events=change 1 -0 +XYZ | caret 4 | selection unreported";
    QTest::newRow("accessible selection") << "one two\nthree" << 0 << 0 << "a11y-sel:2:5"
                                          << "";
    QTest::newRow("accessible backward selection") << "one two\nthree" << 0 << 0 << "a11y-sel:5:2"
                                                   << "";
    QTest::newRow("accessible caret") << "one two\nthree" << 0 << 0 << "a11y-cursor:9"
                                      << "";
    // The insertion lies before the selection from 2 to 5, so the row tests where two characters
    // added ahead of it leave anchor and caret. The next two rows do the same with a deletion that
    // ends where the selection begins and with a replacement that adds one character.
    QTest::newRow("accessible insertion") << "one two\nthree" << 2 << 5 << "a11y-ins:1:ZZ"
                                          << "";
    QTest::newRow("accessible deletion") << "one two\nthree" << 2 << 5 << "a11y-del:0:2"
                                         << "";
    QTest::newRow("accessible replacement") << "one two\nthree" << 2 << 5 << "a11y-rep:0:1:RR"
                                            << "";
    QTest::newRow("accessible edit undone") << "one two" << 0 << 0 << "a11y-ins:3:ZZ | k:Z+Ctrl"
                                            << "";
    // Lines the program appends are no undo steps in the log; in Qt's edit they are, and
    // undoing takes the received line away.
    QTest::newRow("appended lines")
        << "typed" << 2 << 2 << "append:one | append:two"
        << "context menu=&Undo\tCtrl+Z (off), &Redo\t%REDO% (off), Cu&t\tCtrl+X (off), "
           "&Copy\tCtrl+C (off), &Paste\tCtrl+V, Delete (off), Select All\tCtrl+A";
    // The text goes from "x" to "xy" to "xy\none". Undo takes away the typed y at 1 and leaves the
    // appended line, so "x\none" remains, five characters long with the caret at 1. The menu has
    // Undo off and Redo on, since the one typed step is now undone. Qt's edit must differ in every
    // field listed here.
    QTest::newRow("appended line, undo")
        << "x" << 1 << 1 << "t:y | append:one | k:Z+Ctrl"
        << "text=x\\none;caret=1;anchor=1;accessible text=count 5, caret 1, selections 0 (0-0);"
           "accessible char at caret=\\n;accessible word at caret=x;"
           "accessible character boxes=4 6x13 / 9 1x13 / 16 6x13;"
           "input method=surrounding 'x', caret 1, anchor 1, selection '';"
           "input method caret box=10,4 1x13;"
           "context menu=&Undo\tCtrl+Z (off), &Redo\t%REDO%, Cu&t\tCtrl+X (off), "
           "&Copy\tCtrl+C (off), &Paste\tCtrl+V, Delete (off), Select All\tCtrl+A;"
           "accessibility events=change 1 -0 +y, change 2 -0 +\\none, change 1 -1 + | caret 1 | "
           "selection unreported";
    QTest::newRow("context menu, nothing selected") << "one" << 0 << 0 << "clip:"
                                                    << "";
    // The typed letter gives Undo something to do, the selection is for Cut, Copy and Delete, and
    // the clipboard's text is for Paste.
    QTest::newRow("context menu, all") << "one" << 0 << 0 << "clip:x | t:a | k:A+Ctrl"
                                       << "";
    QTest::newRow("context menu, empty") << "" << 0 << 0 << ""
                                         << "";
}

// Brings one edit to the row's starting state and plays the steps on it. The checking macros in
// here return from this function only, so a caller must ask QTest::currentTestFailed() before it
// goes on.
void TestMemoVsPlainTextEdit::run(const Subject &subject, const QString &text, int anchor,
                                  int caret, const QStringList &steps) {
    QWidget *widget = subject.widget;
    auto *area = static_cast<QAbstractScrollArea *>(widget);
    QWidget *viewport = area->viewport();
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Both clipboards get known texts, or the second edit's run would begin with what the first
    // one's left there.
    clipboard->setText(QStringLiteral("clipboard"));
    if (clipboard->supportsSelection())
        clipboard->setText(QStringLiteral("selection"), QClipboard::Selection);
    setTextAndSelection(widget, text, anchor, caret);
    widget->setFocus();
    QCoreApplication::processEvents();
    // Cleared after the pending events are handled, so that reports of the new text, the selection
    // and the focus do not count as results of the steps.
    m_events[widget].clear();
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible && accessible->textInterface() && accessible->editableTextInterface());

    for (const QString &step : steps) {
        const QString kind = step.section(u':', 0, 0);
        // All that follows the first colon, colons included, so that typed or appended text may
        // hold them. args is the same text cut at each colon, for the steps with several numbers.
        const QString rest = step.section(u':', 1);
        const QStringList args = rest.split(u':');
        // "Z+Ctrl+Shift" gives the core "Z" with both modifiers. A part other than Ctrl counts as
        // Shift, so a third modifier needs a change here; the ks step takes other combinations. An
        // empty argument gives an empty core.
        const auto modifiersOf = [](const QString &arg, QString *core) {
            QStringList parts = arg.split(u'+');
            Qt::KeyboardModifiers modifiers;
            *core = parts.takeFirst();
            for (const QString &part : parts)
                modifiers |= part == u"Ctrl" ? Qt::ControlModifier : Qt::ShiftModifier;
            return modifiers;
        };
        QString core;
        if (kind == u"t") {
            QTest::keyClicks(widget, rest);
        } else if (kind == u"k") {
            const Qt::KeyboardModifiers modifiers = modifiersOf(rest, &core);
            static const std::map<QString, Qt::Key> keys{
                {QStringLiteral("Left"), Qt::Key_Left},
                {QStringLiteral("Right"), Qt::Key_Right},
                {QStringLiteral("Up"), Qt::Key_Up},
                {QStringLiteral("Down"), Qt::Key_Down},
                {QStringLiteral("Home"), Qt::Key_Home},
                {QStringLiteral("End"), Qt::Key_End},
                {QStringLiteral("Backspace"), Qt::Key_Backspace},
                {QStringLiteral("Delete"), Qt::Key_Delete},
                {QStringLiteral("Return"), Qt::Key_Return},
                {QStringLiteral("Tab"), Qt::Key_Tab}};
            // A name not in the table stands for its first character: "Z+Ctrl" presses z with
            // Ctrl. It is put in lower case, and Shift is held only when the step names it.
            const auto found = keys.find(core);
            if (found != keys.end())
                QTest::keyClick(widget, found->second, modifiers);
            else
                QTest::keyClick(widget, core.at(0).toLower().toLatin1(), modifiers);
        } else if (kind == u"ks") {
            // A key combination as QKeySequence writes it, such as Ctrl+Shift+PgDown.
            const QKeyCombination key = QKeySequence::fromString(rest)[0];
            QTest::keyClick(widget, key.key(), key.keyboardModifiers());
        } else if (kind == u"c") {
            const Qt::KeyboardModifiers modifiers = modifiersOf(rest, &core);
            QTest::mouseClick(viewport, Qt::LeftButton, modifiers, m_pointOf(core.toInt()));
        } else if (kind == u"dc" || kind == u"tc") {
            // A triple click is a double click and a further click at the same point soon after.
            const QPoint at = m_pointOf(rest.toInt());
            QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
            if (kind == u"tc")
                QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
        } else if (kind == u"drag") {
            QTest::mousePress(viewport, Qt::LeftButton, {}, m_pointOf(args[0].toInt()));
            QTest::mouseMove(viewport, m_pointOf(args[1].toInt()));
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, m_pointOf(args[1].toInt()));
        } else if (kind == u"drag-on") {
            // The button of the double click before still held.
            QMouseEvent move(QEvent::MouseMove, m_pointOf(args[0].toInt()),
                             viewport->mapToGlobal(m_pointOf(args[0].toInt())), Qt::NoButton,
                             Qt::LeftButton, {});
            QCoreApplication::sendEvent(viewport, &move);
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, m_pointOf(args[0].toInt()));
        } else if (kind == u"out") {
            const QPoint from = m_pointOf(args[0].toInt());
            const int dy = args[1].toInt();
            // A negative DY is itself the height above the viewport's top, which is 0; a positive
            // one is added to the viewport's height. The x stays that of the character pressed.
            const QPoint to(from.x(), dy < 0 ? dy : viewport->height() + dy);
            QTest::mousePress(viewport, Qt::LeftButton, {}, from);
            // The real pointer is moved as well as the event sent, because Qt's edit asks for the
            // pointer's position at each tick of its scroll timer and would otherwise not find it
            // outside the view.
            QCursor::setPos(viewport->mapToGlobal(to));
            QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton,
                             Qt::LeftButton, {});
            // Counts the widget's timer events from before the move, so that no tick of the scroll
            // it starts is missed.
            EventCounter ticks(widget, QEvent::Timer);
            QCoreApplication::sendEvent(viewport, &move);
            // Held until the view has scrolled as far as it goes, then for TICKS ticks of the
            // scroll's timer more, in which the selection follows.
            QScrollBar *bar = area->verticalScrollBar();
            QTRY_VERIFY(dy < 0 ? bar->value() == bar->minimum() : bar->value() == bar->maximum());
            // How many ticks it took to get here depends on the distance scrolled, so the further
            // ones are counted from this point.
            const int atEnd = ticks.count;
            QTRY_VERIFY(ticks.count >= atEnd + args[2].toInt());
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
        } else if (kind == u"m") {
            QTest::mouseClick(viewport, Qt::MiddleButton, {}, m_pointOf(rest.toInt()));
        } else if (kind == u"w") {
            const QPoint at = viewport->rect().center();
            // The step names the angle first, but the event takes the pixels first: "w:-60:-30" is
            // an angle of -60 with -30 pixels. Without a second number the pixels are 0, as from a
            // plain mouse wheel.
            QWheelEvent wheel(
                at, viewport->mapToGlobal(at), QPoint(0, args.size() > 1 ? args[1].toInt() : 0),
                QPoint(0, args[0].toInt()), Qt::NoButton, {}, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(viewport, &wheel);
        } else if (kind == u"append") {
            // A line the program appends, and the caret it puts at the end.
            if (auto *memo = dynamic_cast<TMemo *>(widget)) {
                memo->Lines.Add(rest);
                memo->SetSelStart(memo->TextLength());
            } else {
                auto *edit = static_cast<PlainTextEdit *>(widget);
                edit->appendPlainText(rest);
                edit->moveCursor(QTextCursor::End);
            }
        } else if (kind == u"clip") {
            clipboard->setText(rest);
        } else if (kind == u"psel") {
            if (clipboard->supportsSelection())
                clipboard->setText(rest, QClipboard::Selection);
        } else if (kind == u"im") {
            // The step gives the commit text first and the pre-edit text second, while the event
            // is built with the pre-edit: "im:xyz:" commits xyz with no pre-edit, and "im::xyz"
            // shows xyz and commits nothing.
            QInputMethodEvent event(args.value(1), {});
            event.setCommitString(args[0]);
            QCoreApplication::sendEvent(widget, &event);
        } else if (kind == u"a11y-sel") {
            accessible->textInterface()->setSelection(0, args[0].toInt(), args[1].toInt());
        } else if (kind == u"a11y-cursor") {
            accessible->textInterface()->setCursorPosition(args[0].toInt());
        } else if (kind == u"a11y-ins") {
            accessible->editableTextInterface()->insertText(args[0].toInt(), args[1]);
        } else if (kind == u"a11y-del") {
            accessible->editableTextInterface()->deleteText(args[0].toInt(), args[1].toInt());
        } else if (kind == u"a11y-rep") {
            accessible->editableTextInterface()->replaceText(args[0].toInt(), args[1].toInt(),
                                                             args[2]);
        } else if (!kind.isEmpty()) {
            // A misspelled step must fail. Passed over, it would do nothing to either edit, and
            // the two would agree.
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
        // What a step left in the event queue is handled before the next begins, so steps do not
        // run into each other.
        QCoreApplication::processEvents();
    }
}

// Reads all that is compared into named fields. The names are those the rows use in "differs", so
// renaming one here means renaming it there. It must be called before the other edit is driven,
// because clipboards and focus are shared.
std::map<QString, QString> TestMemoVsPlainTextEdit::snapshot(const Subject &subject) {
    std::map<QString, QString> state;
    QClipboard *clipboard = QGuiApplication::clipboard();
    state["text"] = shown(subject.text());
    state["caret"] = QString::number(subject.caret());
    state["anchor"] = QString::number(subject.anchor());
    state["top"] = subject.top();
    state["focus"] =
        subject.widget->hasFocus() ? QStringLiteral("kept") : QStringLiteral("moved on");
    state["clipboard"] = shown(clipboard->text());
    state["selection clipboard"] = clipboard->supportsSelection()
                                       ? shown(clipboard->text(QClipboard::Selection))
                                       : QStringLiteral("(none on this platform)");
    state["accessibility events"] = summary(m_events[subject.widget]);

    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(subject.widget);
    QAccessibleTextInterface *text = accessible->textInterface();
    int start = 0, end = 0;
    // The two numbers start at 0 because they are printed even when nothing is selected:
    // "selections 0 (0-0)".
    text->selection(0, &start, &end);
    state["accessible text"] = QStringLiteral("count %1, caret %2, selections %3 (%4-%5)")
                                   .arg(text->characterCount())
                                   .arg(text->cursorPosition())
                                   .arg(text->selectionCount())
                                   .arg(start)
                                   .arg(end);
    // In the viewport, whatever frame the style draws.
    const QPoint origin =
        static_cast<QAbstractScrollArea *>(subject.widget)->viewport()->mapToGlobal(QPoint());
    QStringList boxes, hits;
    // The first, second and last characters. Offsets outside the text are passed over, so an empty
    // text gives no boxes; with "ab" the last is also the second, and its box is listed twice.
    for (int offset : {0, 1, text->characterCount() - 1}) {
        if (offset < 0 || offset >= text->characterCount())
            continue;
        // Qt's edit puts every character on the first row (and leaves the margin out there):
        // only the extents across are compared. The rows are checked in tst_memo.
        const QRect box = text->characterRect(offset).translated(-origin);
        boxes << QStringLiteral("%1 %2x%3").arg(box.x()).arg(box.width()).arg(box.height());
    }
    state["accessible character boxes"] = boxes.join(QStringLiteral(" / "));
    int a = 0, b = 0;
    // A caret at the end of the text has no character behind it, so the last one is asked for: in
    // "one" with the caret at 3, offset 2. An empty text gives 0.
    const int at = std::min(text->cursorPosition(), std::max(0, text->characterCount() - 1));
    state["accessible char at caret"] =
        shown(text->textAtOffset(at, QAccessible::CharBoundary, &a, &b));
    state["accessible word at caret"] =
        shown(text->textAtOffset(at, QAccessible::WordBoundary, &a, &b));

    QWidget *widget = subject.widget;
    const auto query = [widget](Qt::InputMethodQuery q) { return widget->inputMethodQuery(q); };
    // Caret and anchor count within the surrounding text given here, not within the whole text, so
    // they can differ from the "caret" and "anchor" fields when the text has several lines.
    state["input method"] = QStringLiteral("surrounding '%1', caret %2, anchor %3, selection '%4'")
                                .arg(shown(query(Qt::ImSurroundingText).toString()))
                                .arg(query(Qt::ImCursorPosition).toInt())
                                .arg(query(Qt::ImAnchorPosition).toInt())
                                .arg(shown(query(Qt::ImCurrentSelection).toString()));
    state["input method caret box"] = rectText(query(Qt::ImCursorRectangle).toRect());

    std::unique_ptr<QMenu> menu(subject.menu());
    QStringList entries;
    for (QAction *action : menu->actions()) {
        // The log's own commands follow the edit commands; Qt's edit has none of them.
        if (action->objectName() == QLatin1String("find"))
            break;
        // Separators are left out. An entry keeps its mnemonic and its shortcut as the menu holds
        // them, and a disabled one is marked, so "&Copy\tCtrl+C (off)" tests the wording and the
        // state together.
        if (!action->isSeparator())
            entries << action->text() +
                           (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
    }
    state["context menu"] = entries.join(u", ");
    return state;
}

void TestMemoVsPlainTextEdit::behaviour() {
    QFETCH(QString, text);
    QFETCH(int, anchor);
    QFETCH(int, caret);
    QFETCH(QString, steps);
    QFETCH(QString, differs);
    const QStringList stepList = steps.split(QStringLiteral(" | "), Qt::SkipEmptyParts);

    // The points the steps name: where Qt's edit shows the characters, before the first step.
    m_edit->setPlainText(text);
    // The edit is drawn with the new text and its wrapping before it is asked where the characters
    // are.
    m_edit->viewport()->repaint();
    QList<QPoint> points;
    // Runs to the position after the last character as well: "ab" gives three points. Each is the
    // middle of the caret's box before that character, so a click there means this position.
    for (int position = 0; position <= text.size(); ++position) {
        QTextCursor cursor(m_edit->document());
        cursor.setPosition(position);
        points << m_edit->cursorRect(cursor).center();
    }
    // Holds its own copy of the points. Both runs use the same ones, so both edits get their mouse
    // events at equal places in their viewports, even after a step has scrolled the view.
    m_pointOf = [points](int position) { return points.value(position); };
    run(subjectOf(m_edit), text, anchor, caret, stepList);
    if (QTest::currentTestFailed())
        return;
    // Taken before the log's run, which resets the clipboards and takes the focus away.
    const std::map<QString, QString> theirs = snapshot(subjectOf(m_edit));
    run(subjectOf(m_memo), text, anchor, caret, stepList);
    if (QTest::currentTestFailed())
        return;
    const std::map<QString, QString> ours = snapshot(subjectOf(m_memo));

    std::map<QString, QString> expected;
    // %REDO% is the platform's Redo shortcut, as a menu shows it.
    const QString redo = QKeySequence(QKeySequence::Redo).toString(QKeySequence::NativeText);
    // Cut at each semicolon, then at the first equals sign, so "top=2,0;input method caret
    // box=4,-26 1x13" gives two fields. A value may hold further equals signs but no semicolon.
    for (const QString &difference : differs.split(u';', Qt::SkipEmptyParts))
        expected[difference.section(u'=', 0, 0)] =
            difference.section(u'=', 1).replace(QStringLiteral("%REDO%"), redo);
    // Where Qt sends no accessibility events at all, both sides are silent.
    if (!QAccessible::isActive())
        expected.erase(QStringLiteral("accessibility events"));
    QStringList mismatches;
    for (const auto &[field, value] : ours) {
        const QString &qt = theirs.at(field);
        const auto found = expected.find(field);
        // A field no row exempts must be equal in both edits. For an exempted one the log must
        // have exactly the stated value and Qt's edit must not: once the two agree there, the
        // entry is out of date and the row fails.
        if (found == expected.end() ? value != qt : (value != found->second || qt == found->second))
            mismatches
                << QStringLiteral("%1: ours '%2', Qt's '%3'%4")
                       .arg(field, value, qt,
                            found == expected.end()
                                ? QString()
                                : QStringLiteral(" (ours should be '%1')").arg(found->second));
    }
    // All mismatches go into one failure, so that a single run shows each field that is off.
    if (!mismatches.isEmpty())
        QFAIL(qPrintable(QStringLiteral("\n  ") + mismatches.join(QStringLiteral("\n  "))));
}

void TestMemoVsPlainTextEdit::keyMoves_data() {
    // The same columns as behaviour's: each key the platform binds to a caret move, or to a move
    // selecting, from a caret and from a selection, in a wrapped line between others; and keys
    // it binds no move to, which both edits leave alone. Where the log moves otherwise on
    // purpose (a word on or back from a selection, a page, Up in the first row, Ctrl+Down
    // scrolling a row as Qt's edit does only when read-only), tst_memo checks it.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("differs");
    const QString text = QStringLiteral(
        "alpha beta\ngamma delta\none two three four five six seven eight nine ten eleven "
        "twelve\nepsilon\nzeta eta theta\niota kappa\nlambda mu\nnu xi omicron\npi rho\n"
        "sigma tau\nupsilon phi\nchi psi omega");
    // In the wrapped line's second row, within "five"; the selection is "fi".
    const int caret = text.indexOf(u"five") + 2;
    // Caret 44 and anchor 42, as "five" begins at 42; the caret is inside the word, so moves by
    // word have somewhere to go both ways.
    const int anchor = caret - 2;
    const QKeySequence::StandardKey moves[] = {
        QKeySequence::MoveToNextChar,        QKeySequence::MoveToPreviousChar,
        QKeySequence::MoveToNextWord,        QKeySequence::MoveToPreviousWord,
        QKeySequence::MoveToNextLine,        QKeySequence::MoveToPreviousLine,
        QKeySequence::MoveToStartOfLine,     QKeySequence::MoveToEndOfLine,
        QKeySequence::MoveToStartOfBlock,    QKeySequence::MoveToEndOfBlock,
        QKeySequence::MoveToStartOfDocument, QKeySequence::MoveToEndOfDocument,
        QKeySequence::SelectNextChar,        QKeySequence::SelectPreviousChar,
        QKeySequence::SelectNextWord,        QKeySequence::SelectPreviousWord,
        QKeySequence::SelectNextLine,        QKeySequence::SelectPreviousLine,
        QKeySequence::SelectStartOfLine,     QKeySequence::SelectEndOfLine,
        QKeySequence::SelectStartOfBlock,    QKeySequence::SelectEndOfBlock,
        QKeySequence::SelectStartOfDocument, QKeySequence::SelectEndOfDocument};
    const QMetaEnum names = QMetaEnum::fromType<QKeySequence::StandardKey>();
    for (QKeySequence::StandardKey move : moves) {
        // True for plain word moves only. They get no row that starts from a selection, since the
        // log differs from Qt's edit there; moves that select by word do get one.
        const bool word =
            move == QKeySequence::MoveToNextWord || move == QKeySequence::MoveToPreviousWord;
        // A move may have several keys on a platform or none, and gets rows for each key it has.
        // The row's name holds both the move and the key, so that two keys for one move stay
        // apart.
        for (const QKeySequence &keys : QKeySequence::keyBindings(move)) {
            const QString key = keys.toString();
            const QString name = QString::fromLatin1(names.valueToKey(move)) + u' ' + key;
            QTest::newRow(qPrintable(name + QStringLiteral(", from a caret")))
                << text << caret << caret << QStringLiteral("ks:") + key << "";
            if (!word)
                QTest::newRow(qPrintable(name + QStringLiteral(", from a selection")))
                    << text << anchor << caret << QStringLiteral("ks:") + key << "";
        }
    }
    for (const char *keys :
         {"Alt+Left", "Alt+Right", "Alt+Shift+Left", "Ctrl+Up", "Ctrl+Shift+Up", "Alt+Home",
          "Alt+End", "Ctrl+PgDown", "Ctrl+PgUp", "Meta+Left", "Meta+Down"}) {
        const QKeySequence sequence = QKeySequence::fromString(QLatin1String(keys));
        // Which of these keys is free depends on the platform. One that is bound to a move in the
        // list above gets no row here, as the loop before has covered it.
        bool bound = false;
        for (QKeySequence::StandardKey move : moves)
            bound = bound || QKeySequence::keyBindings(move).contains(sequence);
        if (!bound)
            QTest::newRow(qPrintable(QStringLiteral("no move: ") + QLatin1String(keys)))
                << text << caret << caret << QStringLiteral("ks:") + QLatin1String(keys) << "";
    }
}

void TestMemoVsPlainTextEdit::keyMoves() {
    // The data of a row is fetched for the test that is running, so behaviour() called from here
    // reads the rows of keyMoves_data(); that is why the columns must be the same.
    behaviour();
}

void TestMemoVsPlainTextEdit::firstRowDrawnAlike() {
    // Scrolled into a wrapped line, without focus (no caret): the same pixels, the first row's
    // top clean of the row above.
    const QString text = QStringLiteral("one two three four five six seven eight nine ten eleven "
                                        "twelve thirteen fourteen fifteen sixteen\nsecond line\n"
                                        "third line\nfourth line\nfifth line");
    m_memo->SetText(text);
    m_edit->setPlainText(text);
    // The window itself takes the focus, so neither edit has it.
    m_window->setFocus();
    QCoreApplication::processEvents();
    for (QWidget *viewport : {m_memo->viewport(), m_edit->viewport()}) {
        // A third of a notch with no pixels, sent to each viewport alike.
        QWheelEvent wheel(QPointF(10, 10), viewport->mapToGlobal(QPointF(10, 10)), QPoint(),
                          QPoint(0, -40), Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &wheel);
    }
    QCOMPARE(subjectOf(m_memo).top(), subjectOf(m_edit).top());
    // Makes sure that the view has moved. Unscrolled edits could match pixel for pixel without
    // testing the first row after a scroll.
    QVERIFY(subjectOf(m_memo).top() != QStringLiteral("0,0"));
    QCOMPARE(differingPixels(m_memo->viewport(), m_edit->viewport()), 0);
}

void TestMemoVsPlainTextEdit::selectionsDrawnAlike_data() {
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("caret");
    // "one two\nthree four\nfive": a line's break is at 7 and at 18.
    QTest::newRow("none") << 4 << 4;
    QTest::newRow("within a line") << 1 << 5;
    // Selects "two" up to the break but not the break itself, while the next row selects the break
    // and nothing else. Together they show how a selected break is drawn at the end of a line.
    QTest::newRow("to a line's end") << 4 << 7;
    QTest::newRow("a line's break alone") << 7 << 8;
    QTest::newRow("across lines") << 2 << 12;
    // From 22 back to 5, over the breaks at 7 and 18, so that the whole middle line is selected
    // with its break and the direction is shown to make no difference to the drawing.
    QTest::newRow("backward, across two breaks") << 22 << 5;
}

void TestMemoVsPlainTextEdit::selectionsDrawnAlike() {
    QFETCH(int, anchor);
    QFETCH(int, caret);
    const QString text = QStringLiteral("one two\nthree four\nfive");
    // Text and selection are set in the edits directly, without events, so that only the drawing
    // is tested here.
    setTextAndSelection(m_memo, text, anchor, caret);
    setTextAndSelection(m_edit, text, anchor, caret);
    // Without focus, so that no caret is drawn.
    m_window->setFocus();
    QCoreApplication::processEvents();
    QCOMPARE(differingPixels(m_memo->viewport(), m_edit->viewport()), 0);
}

UDPEEK_TEST_MAIN(TestMemoVsPlainTextEdit)
#include "tst_memo_vs_plaintextedit.moc"
