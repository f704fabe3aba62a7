#include "LogText.h"
#include "Memo.h"
#include "TestSupport.h"

#include <QClipboard>
#include <QRandomGenerator>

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
    void clipboard();
    void longLinesAndManyLines();
};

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
    QTest::newRow("line ending in CR LF") << "x"
                                          << "a\r\n|b"
                                          << "x\na\nb\n";
    QTest::newRow("line ending in LF") << "x"
                                       << "a\n|b"
                                       << "x\na\nb\n";
    QTest::newRow("line ending in CR") << ""
                                       << "a\r|b"
                                       << "a\n\nb\n";
    QTest::newRow("breaks inside") << ""
                                   << "a\rb\nc\u2029d\r\ne"
                                   << "a\nb\nc\nd\ne\n";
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
    QTest::newRow("break a line") << "abc\ndef" << 2 << "\r\n" << 0 << 0 << "ab\nc\ndef";
    QTest::newRow("paste lines") << "abc" << 1 << "1\n2\n3" << 0 << 0 << "a1\n2\n3bc";
    QTest::newRow("join lines") << "abc\ndef" << 0 << "" << 3 << 1 << "abcdef";
    QTest::newRow("remove across lines") << "ab\ncd\nef" << 0 << "" << 1 << 6 << "af";
    QTest::newRow("remove all") << "ab\ncd" << 0 << "" << 0 << 5 << "";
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
    QRandomGenerator random(1234);
    for (int round = 0; round < 200; ++round) {
        QStringList lines;
        const int count = int(random.bounded(1, 12));
        for (int i = 0; i < count; ++i)
            lines.append(pieces[int(random.bounded(qsizetype(pieces.size())))]);
        const QString before = round % 2 ? QStringLiteral("typed") : QString();

        TMemo oneByOne(nullptr), batch(nullptr);
        oneByOne.SetText(before);
        batch.SetText(before);
        for (const QString &line : lines)
            oneByOne.Lines.Add(line);
        batch.Lines.Add(lines);
        QCOMPARE(batch.Text(), oneByOne.Text());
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
    QCOMPARE(memo.SelStart(), qsizetype(memo.Text().indexOf(u"two") + 4));
}

void TestMemo::editingKeys() {
    TMemo memo(nullptr);
    memo.resize(300, 100);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.SetText(QStringLiteral("ab\ncd"));
    memo.SetSelStart(3);
    QTest::keyClick(&memo, Qt::Key_Backspace);
    QCOMPARE(memo.Text(), QStringLiteral("abcd"));
    QTest::keyClick(&memo, Qt::Key_Delete);
    QCOMPARE(memo.Text(), QStringLiteral("abd"));
    QTest::keyClick(&memo, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(&memo, Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(memo.SelText(), QStringLiteral("ab"));
    QTest::keyClicks(&memo, QStringLiteral("Z"));
    QCOMPARE(memo.Text(), QStringLiteral("Zd"));
    // A surrogate pair goes as one character.
    memo.SetText(QString::fromUtf8("x\U0001F600"));
    memo.SetSelStart(memo.TextLength());
    QTest::keyClick(&memo, Qt::Key_Backspace);
    QCOMPARE(memo.Text(), QStringLiteral("x"));
    // Up and Down move between lines.
    memo.SetText(QStringLiteral("first\nsecond"));
    memo.SetSelStart(2);
    QTest::keyClick(&memo, Qt::Key_Down);
    QCOMPARE(memo.Document().LineOf(memo.SelStart()), 1);
    QTest::keyClick(&memo, Qt::Key_Up);
    QCOMPARE(memo.SelStart(), qsizetype(2));
}

void TestMemo::clipboard() {
    TMemo memo(nullptr);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.Lines.Add(QStringList{QStringLiteral("alpha"), QStringLiteral("beta")});
    QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("alpha\nbeta\n"));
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
    QTest::qWait(20);
    QCOMPARE(memo.Document().LineCount(), 100002);
    QCOMPARE(memo.Document().Line(0), longest);
    QCOMPARE(memo.Document().Line(100000), QStringLiteral("99999"));
    // A click in view puts the caret on one of the last lines.
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    QVERIFY(memo.Document().LineOf(memo.SelStart()) > 99970);
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(memo.SelStart(), qsizetype(0));
}

UDPEEK_TEST_MAIN(TestMemo)
#include "tst_memo.moc"
