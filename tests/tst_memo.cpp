#include "Controls.h"
#include "TestSupport.h"

#include <QRandomGenerator>

namespace {

QStringList split(const QString &lines) {
    return lines.split(u'|');
}

} // namespace

class TestMemo : public QObject {
    Q_OBJECT
private slots:
    void addRule_data();
    void addRule();
    void afterTyping();
    void batchEqualsOneByOne();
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
    QTest::newRow("breaks inside") << ""
                                   << "a\rb\nc"
                                   << "a\nb\nc\n";
}

void TestMemo::addRule() {
    QFETCH(QString, before);
    QFETCH(QString, lines);
    QFETCH(QString, after);
    TMemo memo(nullptr);
    memo.setPlainText(before);
    for (const QString &line : split(lines))
        memo.Lines.Add(line);
    QCOMPARE(memo.Text(), after);
    QCOMPARE(memo.TextLength(), after.size());
}

void TestMemo::afterTyping() {
    TMemo memo(nullptr);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.Lines.Add(QStringLiteral("one"));
    // The user types at the start, then at the end; lines still go at the very end.
    memo.SetSelStart(0);
    QTest::keyClicks(&memo, QStringLiteral(">"));
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(&memo, QStringLiteral("typed"));
    memo.Lines.Add(QStringLiteral("two"));
    QCOMPARE(memo.Text(), QStringLiteral(">one\ntyped\ntwo"));
    // A break typed at the end makes the next line follow it directly.
    memo.SetSelStart(memo.TextLength());
    QTest::keyClick(&memo, Qt::Key_Return);
    memo.Lines.Add(QStringLiteral("three"));
    QCOMPARE(memo.Text(), QStringLiteral(">one\ntyped\ntwo\nthree\n"));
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
        oneByOne.setPlainText(before);
        batch.setPlainText(before);
        for (const QString &line : lines)
            oneByOne.Lines.Add(line);
        batch.Lines.Add(lines);
        QCOMPARE(batch.Text(), oneByOne.Text());
        QCOMPARE(batch.document()->blockCount(), oneByOne.document()->blockCount());
    }
}

UDPEEK_TEST_MAIN(TestMemo)
#include "tst_memo.moc"
