#include "LogText.h"
#include "Memo.h"
#include "TestSupport.h"

#include "MemoUndo.h"

#include <QAccessible>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMetaEnum>
#include <QRandomGenerator>
#include <QScreen>
#include <QStyleHints>

class TestMemo : public QObject {
    Q_OBJECT
private slots:
    void addRule_data();
    void addRule();
    void edits_data();
    void edits();
    void positions();
    void mid();
    void batchEqualsOneByOne();
    void typingAndCaret();
    void editingKeys();
    void keyMovesOfTheLog_data();
    void keyMovesOfTheLog();
    void pagesAreTheViewsRows();
    void clipboard();
    void longLinesAndManyLines();
    void undoLeavesReceivedLines_data();
    void undoLeavesReceivedLines();
    void undoMemoryIsBounded();
    void undoOfAHugeReplacement();
    void accessibleTextPastItsWindow();
    void accessibleGeometry();
    void accessibleBoundaries_data();
    void accessibleBoundaries();
    void dragPastTheEdgeKeepsScrolling();
    void preeditTextIsDrawn();
    void caretBlinkRepaintsTheCaretOnly();
    void linesBelowTheViewAreNotLaidOut();
    void longUnbrokenLineIsLaidOutInPieces();
    void appendedLinesAreDrawnAsAFreshPaint_data();
    void appendedLinesAreDrawnAsAFreshPaint();
    void appendingRepaintsOnlyWhatChanged();
    void caretMovesAreDrawnAsAFreshPaint();
    void settledLogIsIdle();
};

namespace {

// A shown log of a given size, with the focus.
std::unique_ptr<TMemo> shownMemo(QSize size = QSize(300, 120)) {
    auto memo = std::make_unique<TMemo>(nullptr);
    memo->resize(size);
    memo->show();
    // QVERIFY cannot be used here, since on failure it returns without a value, and this function
    // must return one. The wait matters to the callers: a window that is not exposed gets no paint
    // events.
    if (!QTest::qWaitForWindowExposed(memo.get()))
        qFatal("the log did not show");
    // Key events and the blinking caret need the focus. Activation is only asked for here and may
    // come later, so a test that depends on it waits with qWaitForWindowActive itself.
    memo->activateWindow();
    memo->setFocus();
    return memo;
}

} // namespace

// The rows fix where the break goes. A log that is empty or ends in a break takes the line and
// then a break; a log that ends inside a line takes a break first and none after. So "x" with "a"
// becomes "x\na", still open, and "b" then gives "x\na\nb".
void TestMemo::addRule_data() {
    // Lines are given separated by "|"; the text is as the log holds it, a break as "\n".
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QString>("after");
    QTest::newRow("first line") << ""
                                << "a"
                                << "a\n";
    QTest::newRow("two lines") << ""
                               << "a|b"
                               << "a\nb\n";
    QTest::newRow("empty line") << ""
                                << "|b"
                                << "\nb\n";
    QTest::newRow("after a break") << "x\n"
                                   << "a"
                                   << "x\na\n";
    QTest::newRow("after typed text") << "x"
                                      << "a|b"
                                      << "x\na\nb";
    // The line is added after the open text "x", which gives "x\na\n" with its own ending as the
    // last break. The log now ends in a break, so "b" is put there directly and gets one after it.
    QTest::newRow("line ending in CR LF") << "x"
                                          << "a\r\n|b"
                                          << "x\na\nb\n";
    QTest::newRow("line ending in LF") << "x"
                                       << "a\n|b"
                                       << "x\na\nb\n";
    // A CR that ends the line and the break added after it stay two breaks. They are not joined as
    // a CR LF pair would be, so "a\r" in an empty log leaves an empty line before "b".
    QTest::newRow("line ending in CR") << ""
                                       << "a\r|b"
                                       << "a\n\nb\n";
    // CR, LF, the paragraph separator and the pair CR LF each become a single "\n", so five pieces
    // give five lines.
    QTest::newRow("breaks inside") << ""
                                   << "a\rb\nc\u2029d\r\ne"
                                   << "a\nb\nc\nd\ne\n";
    // U+2028 is kept as a character of its line and starts no new one.
    QTest::newRow("line separator stays") << ""
                                          << "a\u2028b"
                                          << "a\u2028b\n";
}

void TestMemo::addRule() {
    QFETCH(QString, before);
    QFETCH(QString, lines);
    QFETCH(QString, after);
    TLogText text;
    text.Insert(0, before);
    // split keeps empty parts, so "|b" adds an empty line and then "b".
    for (const QString &line : lines.split(u'|'))
        text.AddLine(line);
    QCOMPARE(text.Text(), after);
    QCOMPARE(text.Length(), after.size());
}

void TestMemo::edits_data() {
    // Start from a text, insert at a position, then remove a range.
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("at");
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("after");
    QTest::newRow("type into a line") << "abc\ndef" << 1 << "XY" << 0 << 0 << "aXYbc\ndef";
    // The two characters CR LF go in as one "\n", so the text grows by one, not two.
    QTest::newRow("break a line") << "abc\ndef" << 2 << "\r\n" << 0 << 0 << "ab\nc\ndef";
    QTest::newRow("paste lines") << "abc" << 1 << "1\n2\n3" << 0 << 0 << "a1\n2\n3bc";
    // Inserting nothing must leave the text alone. The removal then takes only the break at 3,
    // which joins the two lines.
    QTest::newRow("join lines") << "abc\ndef" << 0 << "" << 3 << 1 << "abcdef";
    // Six characters from 1 are "b\ncd\ne": both breaks go, the whole middle line with them, and
    // what is left of the first and last lines becomes one.
    QTest::newRow("remove across lines") << "ab\ncd\nef" << 0 << "" << 1 << 6 << "af";
    QTest::newRow("remove all") << "ab\ncd" << 0 << "" << 0 << 5 << "";
    // Positions and counts past the end are cut to the text: the insertion at 9 lands at 2 and
    // gives "abc", and the removal of 99 from 1 takes just "bc".
    QTest::newRow("past the end") << "ab" << 9 << "c" << 1 << 99 << "a";
    QTest::newRow("insert at end") << "ab\n" << 3 << "c" << 0 << 0 << "ab\nc";
}

void TestMemo::edits() {
    QFETCH(QString, before);
    QFETCH(int, at);
    QFETCH(QString, inserted);
    QFETCH(int, from);
    QFETCH(int, count);
    QFETCH(QString, after);
    TLogText text;
    text.Insert(0, before);
    text.Insert(at, inserted);
    text.Remove(from, count);
    QCOMPARE(text.Text(), after);
    QCOMPARE(text.Length(), after.size());
    // Line starts agree with the text.
    qsizetype start = 0;
    // Each line starts one past the break of the line before. For "a1\n2\n3bc" the starts are 0, 3
    // and 5. This catches an edit that leaves the text right but the line positions stale.
    for (int i = 0; i < text.LineCount(); ++i) {
        QCOMPARE(text.LineStart(i), start);
        start += text.LineLength(i) + 1;
    }
}

void TestMemo::positions() {
    TLogText text;
    text.Insert(0, QStringLiteral("ab\n\ncde"));
    const int expected[] = {0, 0, 0, 1, 2, 2, 2, 2, 2};
    for (int p = 0; p < 9; ++p)
        QCOMPARE(text.LineOf(p), expected[p]);
    QCOMPARE(text.LineStart(2), qsizetype(4));
}

void TestMemo::mid() {
    TLogText text;
    text.Insert(0, QStringLiteral("ab\ncd\nef"));
    // The range covers "b", a break, "cd" and a break: both breaks count towards the 5 characters.
    // A count past the end, as in the next check, is cut to what there is.
    QCOMPARE(text.Mid(1, 5), QStringLiteral("b\ncd\n"));
    QCOMPARE(text.Mid(0, 100), text.Text());
    QCOMPARE(text.Mid(3, 0), QString());
}

void TestMemo::batchEqualsOneByOne() {
    // Lines that end in every kind of break the log knows, and lines that do not.
    const QStringList pieces{QString(),
                             QStringLiteral("a"),
                             QStringLiteral("b\r"),
                             QStringLiteral("c\n"),
                             QStringLiteral("d\r\n"),
                             QString(QChar::ParagraphSeparator),
                             QStringLiteral("e\u2028"),
                             QStringLiteral("\r\nf")};
    // The fixed seed makes the same lines in each run, so a failing round can be repeated.
    QRandomGenerator random(1234);
    for (int round = 0; round < 200; ++round) {
        QStringList lines;
        const int count = int(random.bounded(1, 12));
        for (int i = 0; i < count; ++i)
            lines.append(pieces[int(random.bounded(qsizetype(pieces.size())))]);
        // Odd rounds start with text that has no break at its end, even rounds with an empty log,
        // so that both cases of the rule for adding a line are met at the start of a batch.
        const QString before = round % 2 ? QStringLiteral("typed") : QString();

        TMemo oneByOne(nullptr), batch(nullptr);
        oneByOne.SetText(before);
        batch.SetText(before);
        for (const QString &line : lines)
            oneByOne.Lines.Add(line);
        batch.Lines.Add(lines);
        QCOMPARE(batch.Text(), oneByOne.Text());
        // The texts could agree while the split into lines does not, so the line counts are
        // compared as well.
        QCOMPARE(batch.Document().LineCount(), oneByOne.Document().LineCount());
    }
}

void TestMemo::typingAndCaret() {
    TMemo memo(nullptr);
    memo.resize(200, 100);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.Lines.Add(QStringLiteral("one"));
    // The user types at the start, then at the end; lines still go at the very end.
    memo.SetSelStart(0);
    // The character goes in at the start and moves the caret past itself, to 1; the line "one" and
    // its break move along.
    QTest::keyClicks(&memo, QStringLiteral(">"));
    QCOMPARE(memo.SelStart(), qsizetype(1));
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(&memo, QStringLiteral("typed"));
    memo.Lines.Add(QStringLiteral("two"));
    QCOMPARE(memo.Text(), QStringLiteral(">one\ntyped\ntwo"));
    // A break typed at the end makes the next line follow it directly.
    memo.SetSelStart(memo.TextLength());
    QTest::keyClick(&memo, Qt::Key_Return);
    memo.Lines.Add(QStringLiteral("three"));
    QCOMPARE(memo.Text(), QStringLiteral(">one\ntyped\ntwo\nthree\n"));
    // The caret stands where the typed Return left it, at 15, just after "two\n". The line "three"
    // is put in at that very position, and the caret must stay before it instead of being pushed
    // to the end.
    QCOMPARE(memo.SelStart(), qsizetype(memo.Text().indexOf(u"two") + 4));
}

void TestMemo::editingKeys() {
    TMemo memo(nullptr);
    memo.resize(300, 100);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.SetText(QStringLiteral("ab\ncd"));
    // Position 3 is the start of "cd", so Backspace takes the break and leaves the caret at 2.
    // Delete then takes the "c" after it. Each step below starts from the text and caret the one
    // before left.
    memo.SetSelStart(3);
    QTest::keyClick(&memo, Qt::Key_Backspace);
    QCOMPARE(memo.Text(), QStringLiteral("abcd"));
    QTest::keyClick(&memo, Qt::Key_Delete);
    QCOMPARE(memo.Text(), QStringLiteral("abd"));
    QTest::keyClick(&memo, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(&memo, Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(memo.SelText(), QStringLiteral("ab"));
    // Typing replaces the selection: "ab" goes and "Z" comes in its place.
    QTest::keyClicks(&memo, QStringLiteral("Z"));
    QCOMPARE(memo.Text(), QStringLiteral("Zd"));
    // A surrogate pair goes as one character.
    memo.SetText(QString::fromUtf8("x\U0001F600"));
    memo.SetSelStart(memo.TextLength());
    QTest::keyClick(&memo, Qt::Key_Backspace);
    QCOMPARE(memo.Text(), QStringLiteral("x"));
    // Up and Down move between lines.
    memo.SetText(QStringLiteral("first\nsecond"));
    // Down may land on any column of "second", as the letters differ in width, but Up must come
    // back to exactly the column it left, 2.
    memo.SetSelStart(2);
    QTest::keyClick(&memo, Qt::Key_Down);
    QCOMPARE(memo.Document().LineOf(memo.SelStart()), 1);
    QTest::keyClick(&memo, Qt::Key_Up);
    QCOMPARE(memo.SelStart(), qsizetype(2));
}

void TestMemo::keyMovesOfTheLog_data() {
    // Where the log's caret moves otherwise than Qt's edit; the rest of each move the platform
    // binds is compared with Qt's edit in tst_memo_vs_plaintextedit. KEYS are QKeySequence's
    // moves, each pressed as the platform binds it; the caret and the anchor after them.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("anchorAfter");
    QTest::addColumn<int>("caretAfter");
    const QString words = QStringLiteral("one two three");
    // Qt's edit moves a word from the caret; the log leaves the selection at its end.
    QTest::newRow("a word on from a selection") << words << 4 << 6 << "MoveToNextWord" << 6 << 6;
    QTest::newRow("a word on from a backward selection")
        << words << 6 << 4 << "MoveToNextWord" << 6 << 6;
    QTest::newRow("a word back from a selection")
        << words << 5 << 7 << "MoveToPreviousWord" << 5 << 5;
    QTest::newRow("a word back, no selection") << words << 6 << 6 << "MoveToPreviousWord" << 4 << 4;
    QTest::newRow("a word on, no selection") << words << 5 << 5 << "MoveToNextWord" << 8 << 8;
    QTest::newRow("a word on across a break") << "one\ntwo" << 3 << 3 << "MoveToNextWord" << 4 << 4;
    // Qt's edit goes to the start of the text.
    QTest::newRow("up in the first row") << "abc\ndef" << 2 << 2 << "MoveToPreviousLine" << 2 << 2;
    QTest::newRow("down keeps its place across a short line")
        << "abcdef\nab\nabcdef" << 5 << 5 << "MoveToNextLine MoveToNextLine" << 15 << 15;
    QTest::newRow("down and up, selecting")
        << "abcdef\nab\nabcdef" << 5 << 5 << "SelectNextLine SelectNextLine SelectPreviousLine" << 5
        << 9;
    QTest::newRow("a row's end, before the blank it broke at")
        << QStringLiteral("word ").repeated(40) << 0 << 0 << "MoveToEndOfLine" << -1 << -1;
}

void TestMemo::keyMovesOfTheLog() {
    QFETCH(QString, text);
    QFETCH(int, anchor);
    QFETCH(int, caret);
    QFETCH(QString, keys);
    QFETCH(int, anchorAfter);
    QFETCH(int, caretAfter);
    auto memo = shownMemo();
    memo->SetText(text);
    memo->SetSelection(anchor, caret);
    const QMetaEnum names = QMetaEnum::fromType<QKeySequence::StandardKey>();
    for (const QString &name : keys.split(u' ')) {
        bool known = false;
        const auto key = QKeySequence::StandardKey(names.keyToValue(qPrintable(name), &known));
        QVERIFY(known);
        const QList<QKeySequence> bindings = QKeySequence::keyBindings(key);
        if (bindings.isEmpty())
            QSKIP(qPrintable(name + QStringLiteral(" has no key on this platform")));
        QTest::keySequence(memo.get(), bindings.first());
    }
    if (caretAfter < 0) {
        // The end of the caret's row: where the row's last word ends, not after its blank.
        const auto [start, end] = memo->RowRange(0);
        QVERIFY(end < memo->TextLength());
        QCOMPARE(text.at(end - 1), u' ');
        QCOMPARE(memo->Caret(), end - 1);
        QCOMPARE(memo->Anchor(), end - 1);
        return;
    }
    QCOMPARE(memo->Anchor(), qsizetype(anchorAfter));
    QCOMPARE(memo->Caret(), qsizetype(caretAfter));
}

void TestMemo::pagesAreTheViewsRows() {
    // A page is as many rows as the view holds in the font's line spacing; Qt's edit pages by
    // pixels and stops short of the end.
    auto memo = shownMemo(QSize(300, 120));
    QStringList lines;
    for (int i = 0; i < 40; ++i)
        lines << QStringLiteral("line %1").arg(i);
    memo->SetText(lines.join(u'\n'));
    memo->SetSelStart(2);
    const int rows = memo->viewport()->height() / memo->fontMetrics().lineSpacing();
    QVERIFY(rows > 1);
    const TLogText &document = memo->Document();
    QTest::keySequence(memo.get(), QKeySequence(QKeySequence::MoveToNextPage));
    QCOMPARE(document.LineOf(memo->Caret()), rows);
    QCOMPARE(memo->Caret() - document.LineStart(rows), qsizetype(2));
    QTest::keySequence(memo.get(), QKeySequence(QKeySequence::SelectNextPage));
    QCOMPARE(document.LineOf(memo->Caret()), 2 * rows);
    QCOMPARE(document.LineOf(memo->Anchor()), rows);
    QTest::keySequence(memo.get(), QKeySequence(QKeySequence::MoveToPreviousPage));
    QCOMPARE(document.LineOf(memo->Caret()), rows);
    QCOMPARE(memo->SelLength(), qsizetype(0));
    // Past the end: the last line, at the same place across.
    for (int i = 0; i < 40 / rows + 1; ++i)
        QTest::keySequence(memo.get(), QKeySequence(QKeySequence::MoveToNextPage));
    QCOMPARE(document.LineOf(memo->Caret()), 39);
    QCOMPARE(memo->Caret() - document.LineStart(39), qsizetype(2));
}

void TestMemo::clipboard() {
    TMemo memo(nullptr);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.Lines.Add(QStringList{QStringLiteral("alpha"), QStringLiteral("beta")});
    QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("alpha\nbeta\n"));
    // Moving the caret drops the selection made by Ctrl+A. Without this the paste would replace
    // the whole text and the log would hold the two lines only once.
    memo.SetSelStart(memo.TextLength());
    QTest::keyClick(&memo, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(memo.Text(), QStringLiteral("alpha\nbeta\nalpha\nbeta\n"));
}

void TestMemo::longLinesAndManyLines() {
    TMemo memo(nullptr);
    memo.resize(401, 305);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    const QString longest(65507, u'w');
    QStringList lines;
    for (int i = 0; i < 100000; ++i)
        lines.append(QString::number(i));
    memo.Lines.Add(longest);
    memo.Lines.Add(lines);
    memo.SetSelStart(memo.TextLength());
    QVERIFY(postedEventsDelivered());
    QCOMPARE(memo.Document().LineCount(), 100002);
    QCOMPARE(memo.Document().Line(0), longest);
    QCOMPARE(memo.Document().Line(100000), QStringLiteral("99999"));
    // A click in view puts the caret on one of the last lines.
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    // The view is at the end after the caret was put there, so even a click near its top must hit
    // one of the last 31 lines.
    QVERIFY(memo.Document().LineOf(memo.SelStart()) > 99970);
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(memo.SelStart(), qsizetype(0));
}

void TestMemo::undoLeavesReceivedLines_data() {
    // The user edits, the program appends "r1" and "r2" as lines, then the user undoes (and
    // maybe redoes) every step: only the user's characters come and go.
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("redo");
    QTest::addColumn<QString>("after");
    // Typing makes "a\nxy", an open line, so the received lines go in as "\nr1" and "\nr2". Undo
    // takes "xy" out from before them and leaves an empty line where it stood: the received text
    // keeps its breaks.
    QTest::newRow("typed at the end") << "a\n" << 2 << "xy" << false << "a\n\nr1\nr2";
    QTest::newRow("typed at the end, redone") << "a\n" << 2 << "xy" << true << "a\nxy\nr1\nr2";
    // Here the log ends in a break, so each received line brings its break after it, and the text
    // ends in one. The undo position, 1, is before the received lines and is not moved by them.
    QTest::newRow("typed inside") << "abc\nd\n" << 1 << "Q" << false << "abc\nd\nr1\nr2\n";
    QTest::newRow("typed inside, redone") << "abc\nd\n" << 1 << "Q" << true << "aQbc\nd\nr1\nr2\n";
    // Return splits "abc" in two, and undoing it after the lines came must join just these two
    // again.
    QTest::newRow("a break typed") << "abc\n" << 1 << "\n" << false << "abc\nr1\nr2\n";
    // "<" stands for the Backspace key. Undo has to put the "b" back, where the rows above take
    // text away.
    QTest::newRow("backspace") << "abc\n" << 2 << "<" << false << "abc\nr1\nr2\n";
    QTest::newRow("backspace, redone") << "abc\n" << 2 << "<" << true << "ac\nr1\nr2\n";
}

void TestMemo::undoLeavesReceivedLines() {
    QFETCH(QString, before);
    QFETCH(int, caret);
    QFETCH(QString, typed);
    QFETCH(bool, redo);
    QFETCH(QString, after);
    auto memo = shownMemo();
    memo->SetText(before);
    memo->Lines.Add(QStringLiteral("r0"));
    // Appended lines are no undo steps.
    QVERIFY(!memo->CanUndo());
    // Starts again from the text without "r0", so that the steps undone below are the typed ones
    // alone.
    memo->SetText(before);
    memo->SetSelStart(caret);
    for (QChar c : typed) {
        if (c == u'<')
            QTest::keyClick(memo.get(), Qt::Key_Backspace);
        else if (c == u'\n')
            QTest::keyClick(memo.get(), Qt::Key_Return);
        else
            QTest::keyClicks(memo.get(), QString(c));
    }
    QVERIFY(memo->CanUndo());
    memo->Lines.Add(QStringLiteral("r1"));
    memo->SetSelStart(memo->TextLength());
    memo->Lines.Add(QStringList{QStringLiteral("r2")});
    memo->SetSelStart(memo->TextLength());
    // Undoes until no step is left, however many steps the typing made.
    while (memo->CanUndo())
        QTest::keyClick(memo.get(), Qt::Key_Z, Qt::ControlModifier);
    // A single redo must bring back all that was typed. For "xy" this holds only if the two
    // characters were joined into one step, and the received lines in between must not have
    // dropped the redo.
    if (redo)
        QTest::keyClick(memo.get(), Qt::Key_Y, Qt::ControlModifier);
    // Breaks are written as a backslash and "n", so that a mismatch is printed on one line.
    QCOMPARE(memo->Text().replace(u'\n', QStringLiteral("\\n")),
             QString(after).replace(u'\n', QStringLiteral("\\n")));
}

void TestMemo::undoMemoryIsBounded() {
    TLogText text;
    TMemoUndo undo(text);
    const QString chunk(1 << 20, u'x');
    for (int i = 0; i < 40; ++i) {
        text.Insert(0, chunk);
        undo.Record(0, text.Take(0, chunk.size()), 0, TMemoUndo::Kind::Other);
    }
    QVERIFY(undo.Weight() <= TMemoUndo::Limit);
    QVERIFY(undo.Weight() > TMemoUndo::Limit / 2);
    // The newest steps are the ones kept.
    QCOMPARE(undo.Undo().inserted, chunk.size());
    QCOMPARE(text.Text(), chunk);
    // Typing joins the step before.
    undo.Clear();
    text.Clear();
    text.Insert(0, QStringLiteral("a"));
    undo.Record(0, text.Take(0, 0), 1, TMemoUndo::Kind::Typing);
    text.Insert(1, QStringLiteral("b"));
    undo.Record(1, text.Take(1, 0), 1, TMemoUndo::Kind::Typing);
    QCOMPARE(undo.Undo().removed, 2);
    QCOMPARE(text.Text(), QString());
    QVERIFY(!undo.CanUndo());
    undo.Redo();
    QCOMPARE(text.Text(), QStringLiteral("ab"));
    // A step heavier than the bound is kept alone, whole: it can be undone.
    const QString large(TMemoUndo::Limit + 1, u'y');
    text.Insert(1, large);
    undo.Record(1, text.Take(1, large.size()), 0, TMemoUndo::Kind::Other);
    QCOMPARE(text.Text(), QStringLiteral("ab"));
    QCOMPARE(undo.Weight(), large.size());
    undo.Undo();
    QVERIFY(!undo.CanUndo());
    QCOMPARE(text.Text(), u'a' + large + u'b');
    undo.Clear();
    QCOMPARE(undo.Weight(), qsizetype(0));
}

void TestMemo::undoOfAHugeReplacement() {
    // More characters than the undo steps may hold as text: the lines are kept where the store
    // has them, and come back with their times and bytes.
    auto memo = shownMemo();
    const std::string prefix = "from 127.0.0.1:4000: ";
    std::vector<std::string> bytes;
    std::vector<TAnsiLine> lines;
    const int count = 300000;
    bytes.reserve(count);
    for (int i = 0; i < count; ++i)
        bytes.push_back(prefix + "line " + std::to_string(i) + std::string(40, '.'));
    for (int i = 0; i < count; ++i)
        lines.push_back({bytes[size_t(i)], prefix.size(), int64_t(1798099995000000000) + i});
    memo->Lines.Add(lines);
    const TLogText &text = memo->Document();
    QVERIFY(text.Length() > TMemoUndo::Limit);
    const qsizetype length = text.Length();
    const QString first = text.Line(0), middle = text.Line(count / 2), last = text.Line(count - 1);
    const int64_t fileBytes = text.StoreUse().fileBytes;

    memo->setFocus();
    QTest::keyClick(memo.get(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(memo->SelLength(), length);
    QTest::keyClicks(memo.get(), QStringLiteral("x"));
    QCOMPARE(memo->Text(), QStringLiteral("x"));
    QVERIFY(memo->CanUndo());
    QTest::keyClick(memo.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(text.Length(), length);
    QCOMPARE(text.LineCount(), count + 1);
    QCOMPARE(text.Line(0), first);
    QCOMPARE(text.Line(count / 2), middle);
    QCOMPARE(text.Line(count - 1), last);
    QCOMPARE(text.Arrival(count / 2), int64_t(1798099995000000000) + count / 2);
    QCOMPARE(text.LineOrigin(count / 2).payload, bytes[size_t(count / 2)].substr(prefix.size()));
    // Nothing was copied to keep them: the store holds what it held and a line or two.
    QVERIFY(text.StoreUse().fileBytes < fileBytes + 4096);
    // Redone and undone again; lines received meanwhile stay after it.
    QTest::keyClick(memo.get(), Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(memo->Text(), QStringLiteral("x"));
    memo->Lines.Add(QStringLiteral("received"));
    QTest::keyClick(memo.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(text.Length(), length + 9);
    QCOMPARE(text.Line(count / 2), middle);
    // It came after the typed "x", which had no break after it.
    QCOMPARE(text.Line(count), QString());
    QCOMPARE(text.Line(count + 1), QStringLiteral("received"));
    QVERIFY(!memo->CanUndo());
}

void TestMemo::accessibleTextPastItsWindow() {
    // A text longer than the accessible interface's offsets reach: it offers the part around
    // the caret, with a positive count. The window is made small here so that the text is.
    auto memo = shownMemo();
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines << QStringLiteral("line %1").arg(i, 3, 10, QChar(u'0'));
    memo->Lines.Add(lines);
    // The text has 200 lines of 9 characters, breaks included, so 1800 in all, and the window
    // offers 100 of them. Offsets from the interface count from the window's start,
    // AccessibleBase, not from the start of the text.
    memo->SetAccessibleWindow(100);
    const qsizetype caret = memo->Document().LineStart(150) + 2;
    memo->SetSelStart(caret);
    QAccessibleTextInterface *text =
        QAccessible::queryAccessibleInterface(memo.get())->textInterface();
    QCOMPARE(text->characterCount(), 100);
    // Strictly inside the window, so there is text to read on both sides of the caret. From two
    // before it, nine characters make up the line and its break.
    const int offset = text->cursorPosition();
    QVERIFY(offset > 0 && offset < 100);
    QCOMPARE(text->text(offset - 2, offset + 7), QStringLiteral("line 150\n"));
    int start = 0, end = 0;
    memo->SetSelection(caret, caret + 4);
    text->selection(0, &start, &end);
    QCOMPARE(text->text(start, end), QStringLiteral("ne 1"));
    // A backward selection: the caret is where the user moved it.
    memo->SetSelection(caret + 4, caret);
    QCOMPARE(memo->AccessibleBase() + text->cursorPosition(), caret);
    text->setSelection(0, offset + 6, offset - 2);
    QCOMPARE(memo->SelText(), QStringLiteral("line 150"));
    QCOMPARE(memo->Caret(), caret - 2);
    // The end of the text, and the start.
    memo->SetSelStart(memo->TextLength());
    QCOMPARE(text->characterCount(), 100);
    // At the end of the text the window holds the last 100 characters and the caret is after them
    // all, so its offset equals the count. At the start, the window begins at 0.
    QCOMPARE(text->cursorPosition(), 100);
    memo->SetSelStart(0);
    QCOMPARE(text->cursorPosition(), 0);
    QCOMPARE(text->text(0, 8), QStringLiteral("line 000"));
}

void TestMemo::accessibleGeometry() {
    auto memo = shownMemo(QSize(300, 200));
    memo->SetText(QStringLiteral("first\nsecond\nthird"));
    QAccessibleTextInterface *text =
        QAccessible::queryAccessibleInterface(memo.get())->textInterface();
    // Offsets 0, 6 and 13 are the first characters of the three lines: "first" and its break take
    // 6, "second" and its break 7 more.
    const QRect first = text->characterRect(0);
    const QRect second = text->characterRect(6);
    const QRect third = text->characterRect(13);
    QVERIFY(first.width() > 1 && first.height() > 5);
    // Row by row down, each a row's height below the one before.
    QCOMPARE(second.x(), first.x());
    QVERIFY(second.y() > first.bottom() - 1);
    QCOMPARE(third.y() - second.y(), second.y() - first.y());
    // Each character's box is on the character: the point in its middle is its offset.
    for (int offset : {0, 1, 4, 6, 9, 13, 17})
        QCOMPARE(text->offsetAtPoint(text->characterRect(offset).center()), offset);
    // The interface works in screen coordinates, hence the mapping. A point outside the log
    // belongs to no character and gives -1.
    QCOMPARE(text->offsetAtPoint(memo->mapToGlobal(QPoint(-20, -20))), -1);
    // The input method's caret box is the caret's place.
    memo->SetSelStart(9);
    const QRect caret = memo->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    QCOMPARE(caret.top(), memo->CharacterRect(9).top());
    // The input method is given the caret's line, not the whole text, and the caret's place within
    // it: 9 less the line's start, 6, is 3.
    QCOMPARE(memo->inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("second"));
    QCOMPARE(memo->inputMethodQuery(Qt::ImCursorPosition).toInt(), 3);
}

// The offsets refer to "one one\nsecond line\nx", where the lines start at 0, 8 and 20.
void TestMemo::accessibleBoundaries_data() {
    QTest::addColumn<int>("boundary");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("at");
    QTest::addColumn<QString>("after");
    QTest::newRow("char") << int(QAccessible::CharBoundary) << 5 << "o"
                          << "n"
                          << "e";
    // A break counts as a character of its own between the "e" at 6 and the "s" at 8.
    QTest::newRow("char at a break") << int(QAccessible::CharBoundary) << 7 << "e"
                                     << "\n"
                                     << "s";
    // What stands between words, here the break and the space around "second", is a piece of its
    // own, not skipped to reach the next word.
    QTest::newRow("word") << int(QAccessible::WordBoundary) << 9 << "\n"
                          << "second"
                          << " ";
    // Offset 3 is the space after the first word, yet the word that ends there is the answer, as
    // for a caret placed right after it. Nothing comes before that word, so the text before is
    // empty.
    QTest::newRow("word just after it") << int(QAccessible::WordBoundary) << 3 << ""
                                        << "one"
                                        << " ";
    QTest::newRow("line") << int(QAccessible::LineBoundary) << 10 << "one one"
                          << "second line"
                          << "x";
    // Lines and paragraphs are given without their break, and before the first one there is an
    // empty text.
    QTest::newRow("paragraph") << int(QAccessible::ParagraphBoundary) << 0 << ""
                               << "one one"
                               << "second line";
}

void TestMemo::accessibleBoundaries() {
    QFETCH(int, boundary);
    QFETCH(int, offset);
    QFETCH(QString, before);
    QFETCH(QString, at);
    QFETCH(QString, after);
    auto memo = shownMemo(QSize(400, 120));
    memo->SetText(QStringLiteral("one one\nsecond line\nx"));
    QAccessibleTextInterface *text =
        QAccessible::queryAccessibleInterface(memo.get())->textInterface();
    const auto type = QAccessible::TextBoundaryType(boundary);
    int start = -1, end = -1;
    QCOMPARE(text->textAtOffset(offset, type, &start, &end), at);
    // The offsets handed back must name the same text as the result, for empty results too.
    QCOMPARE(text->text(start, end), at);
    // The end is included, for an offset just after a word: offset 3 gives the range 0 to 3.
    QVERIFY(start <= offset && offset <= end);
    QCOMPARE(text->textBeforeOffset(offset, type, &start, &end), before);
    QCOMPARE(text->text(start, end), before);
    QCOMPARE(text->textAfterOffset(offset, type, &start, &end), after);
    QCOMPARE(text->text(start, end), after);
}

void TestMemo::dragPastTheEdgeKeepsScrolling() {
    auto memo = shownMemo(QSize(200, 100));
    QStringList lines;
    for (int i = 0; i < 100; ++i)
        lines << QStringLiteral("line %1").arg(i);
    memo->Lines.Add(lines);
    QWidget *viewport = memo->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(10, 10));
    const qsizetype anchor = memo->Anchor();
    const QPoint below(10, viewport->height() + 20);
    // A single move is sent, with the left button held, 20 pixels below the view. No other mouse
    // event follows, so further scrolling has to come from the log itself.
    QMouseEvent move(QEvent::MouseMove, below, viewport->mapToGlobal(below), Qt::NoButton,
                     Qt::LeftButton, {});
    QCoreApplication::sendEvent(viewport, &move);
    // Read after the move, so that a scroll made by the move event alone does not count.
    const int firstTop = memo->TopRow().first;
    // The pointer held still: the view keeps moving down, and the selection with it.
    QTRY_VERIFY(memo->TopRow().first > firstTop + 5);
    QVERIFY(memo->SelLength() > 0);
    // Scrolling extends the selection at the caret's end; the anchor stays where the button went
    // down.
    QCOMPARE(memo->Anchor(), anchor);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, below);
    const auto stopped = memo->TopRow();
    // Ticks of a timer started now for longer than the scroll's interval (at most 100 ms, 20
    // pixels past the edge): the scroll's would have come first, had it gone on.
    {
        QTimer later;
        later.start(150);
        EventCounter ticks(&later, QEvent::Timer);
        QTRY_VERIFY(ticks.count >= 2);
    }
    QCOMPARE(memo->TopRow(), stopped);
    // And up again past the top edge.
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(10, 10));
    const QPoint above(10, -20);
    QMouseEvent up(QEvent::MouseMove, above, viewport->mapToGlobal(above), Qt::NoButton,
                   Qt::LeftButton, {});
    QCoreApplication::sendEvent(viewport, &up);
    QTRY_VERIFY(memo->TopRow().first < stopped.first - 5);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, above);
}

void TestMemo::preeditTextIsDrawn() {
    auto memo = shownMemo();
    memo->SetText(QStringLiteral("ab"));
    memo->SetSelStart(1);
    // Without the focus there is no blinking caret, which could differ between the pictures
    // compared below.
    memo->clearFocus();
    const QImage plain = memo->viewport()->grab().toImage();
    QInputMethodEvent preedit(QStringLiteral("xyz"), {});
    QCoreApplication::sendEvent(memo.get(), &preedit);
    // Pre-edit text is drawn but is not part of the log until it is committed.
    QCOMPARE(memo->Text(), QStringLiteral("ab"));
    const QImage shown = memo->viewport()->grab().toImage();
    QVERIFY(shown != plain);
    // The characters after the caret move on by the pre-edit text's width.
    QVERIFY(memo->CharacterRect(1).x() > memo->CharacterRect(0).right() + 10);
    // An empty pre-edit text ends the composition, and the picture must match the first one pixel
    // for pixel.
    QInputMethodEvent gone(QString(), {});
    QCoreApplication::sendEvent(memo.get(), &gone);
    QCOMPARE(memo->viewport()->grab().toImage(), plain);
}

namespace {

// Records the rectangles of the paint events a widget gets.
class PaintSpy : public QObject {
public:
    // One entry for each paint event: the bounding rectangle of its region, which may be larger
    // than what was really asked for.
    QList<QRect> rects;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            rects << static_cast<QPaintEvent *>(event)->rect();
        // The event goes on to the widget, which paints as usual.
        return false;
    }
};

} // namespace

void TestMemo::caretBlinkRepaintsTheCaretOnly() {
    auto memo = shownMemo();
    QVERIFY(QTest::qWaitForWindowActive(memo.get()));
    memo->Lines.Add(QStringList{QString(200, u'w'), QString(200, u'v')});
    memo->SetSelStart(5);
    // Nothing else waits to be drawn.
    QVERIFY(postedEventsDelivered());
    // Draws at once whatever is left, so that the spy, installed after this, sees the blinking
    // alone.
    memo->viewport()->repaint();
    PaintSpy spy;
    memo->viewport()->installEventFilter(&spy);
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // The flash time covers a full cycle, caret shown and hidden, so two paints are due well
    // within four of them.
    QTRY_VERIFY_WITH_TIMEOUT(spy.rects.size() >= 2, 4 * flash);
    memo->viewport()->removeEventFilter(&spy);
    const QRect caret = memo->CharacterRect(5);
    for (const QRect &rect : spy.rects) {
        QVERIFY2(rect.width() <= 6, qPrintable(QStringLiteral("%1 wide").arg(rect.width())));
        // The caret stands at the left edge of its character's box and may reach a pixel outside
        // it, hence the wider box.
        QVERIFY(rect.intersects(caret.adjusted(-1, 0, 1, 0)));
    }
}

void TestMemo::linesBelowTheViewAreNotLaidOut() {
    auto memo = shownMemo();
    memo->Lines.Add(QStringLiteral("first"));
    QVERIFY(postedEventsDelivered());
    // Lines appended while the view stays at the top are laid out once they are shown only.
    QStringList lines;
    for (int i = 0; i < 2000; ++i)
        lines << QString(100, QChar(u'a' + i % 26));
    memo->Lines.Add(lines);
    memo->viewport()->repaint();
    // Each line has 100 characters and a break. The bound is 30 such lines of the 2000, while the
    // view is only 120 pixels high.
    QVERIFY(memo->LaidOutCharacters() < 30 * 101);
    // The view at the end: the lines there, not all of them.
    memo->SetSelStart(memo->TextLength());
    memo->viewport()->repaint();
    QCOMPARE(memo->TopRow().first > 1900, true);
    // Twice the bound above, which leaves room for lines laid out earlier at the top and still
    // kept.
    QVERIFY(memo->LaidOutCharacters() < 60 * 101);
}

void TestMemo::longUnbrokenLineIsLaidOutInPieces() {
    // A long line without breaks: seen at its start, only its start is laid out; at its end,
    // its rows break as a single layout of the whole line breaks them.
    auto memo = shownMemo(QSize(301, 200));
    QString line;
    for (int i = 0; i < 40000; ++i)
        line += QChar(u'a' + (i * 7) % 26);
    memo->SetText(line);
    memo->viewport()->repaint();
    QVERIFY(memo->LaidOutCharacters() < 10000);
    // The reference: the whole line in one layout, with the log's font, wrap mode and row width.
    // If one of these differs from what the log uses, the breaks below stop matching.
    QTextLayout whole(line, memo->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    whole.setTextOption(option);
    whole.beginLayout();
    for (QTextLine row = whole.createLine(); row.isValid(); row = whole.createLine())
        row.setLineWidth(memo->viewport()->width() - 8);
    whole.endLayout();
    memo->SetSelStart(line.size());
    memo->viewport()->repaint();
    // Makes sure the comparison covers many rows, and so many joins between pieces.
    QVERIFY(whole.lineCount() > 200);
    for (int row = 0; row < whole.lineCount(); ++row) {
        const qsizetype start = whole.lineAt(row).textStart();
        const auto range = memo->RowRange(start);
        // The range's end is exclusive: the start of the row plus its length. The failure is
        // written out by hand to name the row, which a plain comparison would not.
        if (range.first != start || range.second != start + whole.lineAt(row).textLength())
            QFAIL(qPrintable(QStringLiteral("row %1: %2-%3, not %4-%5")
                                 .arg(row)
                                 .arg(range.first)
                                 .arg(range.second)
                                 .arg(start)
                                 .arg(start + whole.lineAt(row).textLength())));
    }
    // Typing at the end keeps the pieces before it.
    QTest::keyClicks(memo.get(), QStringLiteral("!"));
    QCOMPARE(memo->Text(), line + u'!');
    // The "!" is at offset 40000 and must be on the row of the character before it, not on one of
    // its own.
    QCOMPARE(memo->CharacterRect(line.size()).y(), memo->CharacterRect(line.size() - 1).y());
}

namespace {

// What the screen shows of the log's view (on the offscreen platform, its backing store), beside
// the view drawn afresh.
bool screenShowsAFreshPaint(TMemo &memo, QString &why) {
    QWidget *view = memo.viewport();
    // Compares the two pictures pixel by pixel and leaves the first difference in why. It is
    // called again until they agree or the time is up, so why tells of the last try.
    const auto same = [&] {
        const QImage fresh = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect place(view->mapTo(view->window(), QPoint(0, 0)), view->size());
        // The whole window is taken and cut to the view's place in it. Both pictures are converted
        // to one format without transparency, so that equal colours have equal pixel values.
        const QImage shown = view->screen()
                                 ->grabWindow(view->window()->winId())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32)
                                 .copy(place);
        // Pictures of different sizes cannot be compared by position: reading a pixel outside the
        // smaller one would be invalid.
        if (fresh.size() != shown.size()) {
            why = QStringLiteral("sizes differ");
            return false;
        }
        for (int y = 0; y < fresh.height(); ++y) {
            for (int x = 0; x < fresh.width(); ++x) {
                if (fresh.pixel(x, y) != shown.pixel(x, y)) {
                    why = QStringLiteral("the screen differs at %1,%2").arg(x).arg(y);
                    return false;
                }
            }
        }
        return true;
    };
    // Once the window has been drawn on its next update, which comes on a timer of the
    // platform's: what stays different is drawn wrong.
    return QTest::qWaitFor(same, 5000);
}

} // namespace

void TestMemo::appendedLinesAreDrawnAsAFreshPaint_data() {
    // Steps of lines appended as the program appends them, the caret put at the end after each.
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("linesAStep");
    QTest::addColumn<int>("lineLength");
    QTest::addColumn<bool>("typedFirst");
    QTest::addColumn<bool>("caretBack");
    QTest::newRow("one line at a time, the view filling") << 12 << 1 << 10 << false << false;
    QTest::newRow("one line at a time, scrolling") << 30 << 1 << 10 << false << false;
    QTest::newRow("a few lines a step") << 10 << 3 << 25 << false << false;
    // Ninety characters do not fit into a view 220 pixels wide, so each line appended takes
    // several rows.
    QTest::newRow("wrapped lines") << 12 << 1 << 90 << false << false;
    // Fifteen lines are more than the view holds, so no row shown before a step can be kept by
    // moving it up.
    QTest::newRow("more than a view a step") << 3 << 15 << 10 << false << false;
    QTest::newRow("after the user typed, the caret elsewhere") << 15 << 1 << 10 << true << false;
    QTest::newRow("the caret a line up before each step") << 20 << 1 << 10 << false << true;
}

void TestMemo::appendedLinesAreDrawnAsAFreshPaint() {
    QFETCH(int, steps);
    QFETCH(int, linesAStep);
    QFETCH(int, lineLength);
    QFETCH(bool, typedFirst);
    QFETCH(bool, caretBack);
    // The caret is drawn all the time, so that both pictures have it.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    auto memo = shownMemo(QSize(220, 120));
    QVERIFY(QTest::qWaitForWindowActive(memo.get()));
    if (typedFirst) {
        memo->Lines.Add(QStringLiteral("first"));
        QTest::keyClicks(memo.get(), QStringLiteral("typed"));
        memo->SetSelStart(2);
        QString why;
        // Checked before any line is appended, so that wrong drawing after typing is not taken for
        // a fault of appending.
        QVERIFY2(screenShowsAFreshPaint(*memo, why), qPrintable(why));
    }

    int number = 0;
    QString why;
    for (int step = 0; step < steps; ++step) {
        QStringList lines;
        for (int i = 0; i < linesAStep; ++i) {
            const QString n = QString::number(number++);
            // The number in front makes each line different, such as "7xxxxxxxxx" for length 10. A
            // row left at its old place would then show.
            lines << n + QString(lineLength - n.size(), u'x');
        }
        if (caretBack && step > 0) {
            // The text ends in a break, so three back from the end is inside the last line
            // appended, one row above the empty last line. The step then has to erase the caret
            // there and draw it at the new end.
            memo->SetSelStart(memo->TextLength() - 3);
            QVERIFY2(screenShowsAFreshPaint(*memo, why), qPrintable(why));
        }
        memo->Lines.Add(lines);
        memo->SetSelStart(memo->TextLength());
        QVERIFY2(screenShowsAFreshPaint(*memo, why), qPrintable(why));
    }
    // A negative time gives the platform's own back. The setting is shared by the application, so
    // the tests after this one would otherwise keep a caret that does not blink.
    QGuiApplication::styleHints()->setCursorFlashTime(-1);
}

void TestMemo::caretMovesAreDrawnAsAFreshPaint() {
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    auto memo = shownMemo(QSize(220, 120));
    QVERIFY(QTest::qWaitForWindowActive(memo.get()));
    QStringList lines;
    // The number of "w" goes 0, 12, 24, 36 and round again, so that the caret moves between rows
    // of different lengths.
    for (int i = 0; i < 30; ++i)
        lines << QStringLiteral("line %1 %2").arg(i).arg(QString(i % 4 * 12, u'w'));
    memo->Lines.Add(lines);
    memo->SetSelStart(memo->TextLength());
    const QList<QKeySequence> keys{
        QKeySequence(Qt::Key_Up),       QKeySequence(Qt::Key_Up),
        QKeySequence(Qt::Key_Left),     QKeySequence(Qt::Key_Home),
        QKeySequence(Qt::Key_End),      QKeySequence(Qt::Key_PageUp),
        QKeySequence(Qt::Key_Down),     QKeySequence(Qt::Key_PageUp),
        QKeySequence(Qt::Key_Right),    QKeySequence(Qt::CTRL | Qt::Key_Home),
        QKeySequence(Qt::Key_PageDown), QKeySequence(Qt::CTRL | Qt::Key_End)};
    QString why;
    // Each key starts from where the one before left the caret, beginning at the end of the text.
    // The list thus covers moves within a row, between rows, by pages and over the whole log, each
    // with the old caret to erase.
    for (const QKeySequence &key : keys) {
        QTest::keySequence(memo.get(), key);
        QVERIFY2(screenShowsAFreshPaint(*memo, why),
                 qPrintable(key.toString() + QStringLiteral(": ") + why));
    }
    QGuiApplication::styleHints()->setCursorFlashTime(-1);
}

void TestMemo::appendingRepaintsOnlyWhatChanged() {
    auto memo = shownMemo(QSize(220, 120));
    QStringList lines;
    for (int i = 0; i < 40; ++i)
        lines << QStringLiteral("line %1").arg(i);
    memo->Lines.Add(lines);
    memo->SetSelStart(memo->TextLength());
    QVERIFY(postedEventsDelivered());
    memo->viewport()->repaint();
    PaintSpy spy;
    memo->viewport()->installEventFilter(&spy);
    memo->Lines.Add(QStringLiteral("one more"));
    memo->SetSelStart(memo->TextLength());
    QTRY_VERIFY(!spy.rects.isEmpty());
    // Every paint the line asked for.
    QVERIFY(postedEventsDelivered());
    memo->viewport()->removeEventFilter(&spy);
    // The rows already shown move up; only the new row and the caret's are drawn, with the room
    // below them, less than a row. Counted in the log's own rows, whose height is the font's.
    const QRect newRow =
        memo->CharacterRect(memo->TextLength() - QStringLiteral("one more\n").size());
    const int width = memo->viewport()->width();
    int drawn = 0;
    for (const QRect &rect : spy.rects) {
        QVERIFY2(rect.top() >= newRow.top(),
                 qPrintable(QStringLiteral("drawn from y %1, the new row at %2")
                                .arg(rect.top())
                                .arg(newRow.top())));
        drawn += rect.width() * rect.height();
    }
    QVERIFY2(drawn <= 3 * newRow.height() * width,
             qPrintable(QStringLiteral("%1 pixels drawn, %2 rows of %3")
                            .arg(drawn)
                            .arg(double(drawn) / (newRow.height() * width), 0, 'f', 1)
                            .arg(newRow.height())));
}

void TestMemo::settledLogIsIdle() {
    // In the event loop as the program runs it, waiting for events: the log settles and draws
    // what was appended, then does nothing while nothing changes.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    auto memo = shownMemo(QSize(220, 120));
    QVERIFY(QTest::qWaitForWindowActive(memo.get()));
    QStringList lines;
    for (int i = 0; i < 40; ++i)
        lines << QStringLiteral("line %1").arg(i);
    memo->Lines.Add(lines);
    memo->SetSelStart(memo->TextLength());
    // The paints of the log over turns of the loop, a zero timer's timeout each.
    const auto paintsOver = [&memo](int turns) {
        // The spy is there only while the loop runs, so each call counts the paints of its own
        // turns.
        PaintSpy spy;
        memo->viewport()->installEventFilter(&spy);
        QEventLoop loop;
        QTimer tick;
        // The timer's interval is zero, so it fires each time the loop comes round; after the
        // given number of timeouts the loop ends.
        QObject::connect(&tick, &QTimer::timeout, &loop, [&loop, &turns] {
            if (--turns == 0)
                loop.quit();
        });
        tick.start(0);
        loop.exec();
        memo->viewport()->removeEventFilter(&spy);
        return spy.rects.size();
    };
    // Drawn in the first turn, not left for a posted call to settle and a second to draw.
    QVERIFY(paintsOver(1) > 0);
    // The view followed the lines down.
    QVERIFY(memo->TopRow().first > 20);
    // Twenty more turns without a change must bring no paint. A log that keeps asking for updates,
    // or posts itself calls, would show here.
    QCOMPARE(paintsOver(20), 0);
    QGuiApplication::styleHints()->setCursorFlashTime(-1);
}

UDPEEK_TEST_MAIN(TestMemo)
#include "tst_memo.moc"
