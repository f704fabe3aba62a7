// Copies from the real window to the real clipboard that are too large, long or cancelled: Ctrl+C,
// Cut and Copy as Hex past the bound offer to save the selection instead, and a cancelled copy
// leaves the clipboard and the log as they were. The bound is made small for the test.

#include "AnsiText.h"
#include "ArrivalTime.h"
#include "CopyBound.h"
#include "HexCopy.h"
#include "LogSaver.h"
#include "Memo.h"
#include "TestSupport.h"
#include "Unit1.h"

#include <QClipboard>
#include <QMenu>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTranslator>

#include <atomic>
#include <deque>

namespace {

// Answers the box that offers to save a copy too large, with the button of the text given, and
// keeps what it said.
class SaveOfferAnswerer : public QObject {
public:
    explicit SaveOfferAnswerer(QString answer)
        : m_answer(std::move(answer)) {
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start(5);
    }
    QStringList texts;

private:
    void poll() {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box || !box->isVisible() || box->objectName() != QLatin1String("CopyTooLarge"))
                continue;
            texts << box->text() + u' ' + box->informativeText();
            for (QAbstractButton *button : box->buttons()) {
                if (button->text().remove(u'&') == m_answer) {
                    button->click();
                    return;
                }
            }
            box->reject();
        }
    }
    QString m_answer;
    QTimer m_timer;
};

// Cancels every copy's progress dialog as soon as it shows, and counts them.
class ProgressCanceller : public QObject {
public:
    ProgressCanceller() { qApp->installEventFilter(this); }
    ~ProgressCanceller() override { qApp->removeEventFilter(this); }
    int cancelled = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("CopyProgress"))
            if (auto *dialog = qobject_cast<QProgressDialog *>(watched)) {
                ++cancelled;
                dialog->cancel();
            }
        return false;
    }
};

// A window with count received lines from 127.0.0.1:4000, payloads of the length given, and a
// line typed after them.
std::unique_ptr<TForm1> formWithLines(int count, int payload) {
    auto form = showForm1();
    const std::string prefix = DisplayToAnsi(QStringLiteral("Сообщение с адреса 127.0.0.1:4000: "));
    std::deque<std::string> kept;
    std::vector<TAnsiLine> lines;
    for (int i = 0; i < count; ++i) {
        std::string number = std::to_string(i) + ' ';
        kept.push_back(prefix + number + std::string(size_t(payload) - number.size(), 'p'));
        lines.push_back({kept.back(), prefix.size(), ArrivalNow()});
    }
    form->AddLines(lines);
    form->Memo1->ReplaceText(form->Memo1->TextLength(), 0, QStringLiteral("typed Ж"));
    return form;
}

// Holds a thread of Qt's pool at the mark of a typed line's entry, which only the pool translates
// during a copy, until released; the UI thread passes.
class PoolHold : public QTranslator {
public:
    PoolHold() { QCoreApplication::installTranslator(this); }
    ~PoolHold() override {
        Release();
        QCoreApplication::removeTranslator(this);
    }
    void Release() { m_held = false; }
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *source, const char *, int) const override {
        if (QThread::currentThread() != qApp->thread() && qstrcmp(context, "HexCopy") == 0 &&
            qstrcmp(source, "typed") == 0) {
            while (m_held)
                QThread::msleep(1);
        }
        return {};
    }

private:
    std::atomic<bool> m_held{true};
};

QProgressDialog *copyProgress() {
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->objectName() == QLatin1String("CopyProgress"))
            return qobject_cast<QProgressDialog *>(widget);
    return nullptr;
}

QAction *copyAsHexItem(TForm1 &form, QMenu &menu) {
    form.Memo1->OnContextMenu(menu);
    for (QAction *action : menu.actions())
        if (action->objectName() == QLatin1String("copy-as-hex"))
            return action;
    return nullptr;
}

// The text of a range of the log as a save of that type holds it.
QByteArray saved(const TLogText &text, qsizetype from, qsizetype count, bool timed) {
    QStringList lines = text.Mid(from, count).split(u'\n');
    // With times, a record a line, each ending in a break; a last line of which the range holds
    // nothing is none.
    if (timed) {
        if (lines.last().isEmpty())
            lines.removeLast();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const int64_t arrival = text.Arrival(text.LineOf(from) + int(i));
            lines[i].prepend((arrival == NoArrival ? QString() : ArrivalIsoText(arrival)) + u'\t');
            lines[i] += u'\n';
        }
        return lines.join(QString()).toUtf8();
    }
    return lines.join(u'\n').toUtf8();
}

const QString Before = QStringLiteral("on the clipboard before");

} // namespace

class TestCopyBound : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void pastTheBound_data();
    void pastTheBound();
    void cancelled_data();
    void cancelled();
    void withinTheBound();
    void endedWhileProgressMoves();
    void primarySelection();
};

void TestCopyBound::init() {
    QGuiApplication::clipboard()->setText(Before);
}

void TestCopyBound::cleanup() {
    SetCopyLimit(DefaultCopyLimit);
    TCopyProgress::DelayMs = 500;
}

void TestCopyBound::pastTheBound_data() {
    // The command, whether the user saves (and which type) or cancels.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("timed");
    for (const char *command : {"copy", "cut", "hex"}) {
        QTest::addRow("%s, saved", command) << command << "Save As…" << false;
        QTest::addRow("%s, saved with times", command) << command << "Save As…" << true;
        QTest::addRow("%s, not saved", command) << command << "Cancel" << false;
    }
}

void TestCopyBound::pastTheBound() {
    QFETCH(QString, command);
    QFETCH(QString, answer);
    QFETCH(bool, timed);
    const auto form = formWithLines(400, 40);
    TMemo *memo = form->Memo1;
    const TLogText &text = memo->Document();
    // From within line 3 to within line 300: about 25,000 characters, 3 MB of hex and more.
    const qsizetype from = text.LineStart(3) + 10;
    const qsizetype to = text.LineStart(300) + 20;
    memo->SetSelection(from, to);
    const QString before = memo->Text();
    SetCopyLimit(20000);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("selection.txt"));
    int asked = 0;
    form->OnAskSavePath = [&](QWidget *, const TSaveChoice &) {
        ++asked;
        return TSaveChoice{path, timed ? TLogFormat::WithArrivalTimes : TLogFormat::Plain};
    };
    SaveOfferAnswerer answerer(answer);
    bool copied = false;
    form->FHexClipboard->OnCopied = [&] { copied = true; };
    QMenu menu;
    if (command == QLatin1String("hex"))
        copyAsHexItem(*form, menu)->trigger();
    else
        QTest::keySequence(memo, command == QLatin1String("cut") ? QKeySequence::Cut
                                                                 : QKeySequence::Copy);

    // The box said how large the copy would be, and the bound.
    QCOMPARE(answerer.texts.size(), 1);
    const QLocale locale;
    const QString bound = locale.formattedDataSize(40000);
    if (command == QLatin1String("hex")) {
        // Estimated from the lines taken before the bound was passed: each line's entry takes
        // about 230 characters.
        QVERIFY2(answerer.texts.front().startsWith(QStringLiteral("The copy would take about ")),
                 qPrintable(answerer.texts.front()));
    } else {
        QCOMPARE(answerer.texts.front(),
                 QStringLiteral("The copy would take %1, more than the %2 a copy may take. Save "
                                "the selection to a file instead?")
                     .arg(locale.formattedDataSize((to - from) * 2), bound));
    }
    QVERIFY(answerer.texts.front().contains(bound));
    // Nothing was copied, nothing cut.
    QCOMPARE(QGuiApplication::clipboard()->text(), Before);
    QVERIFY(!copied);
    QCOMPARE(memo->Text(), before);

    const bool saves = answer != QLatin1String("Cancel");
    QCOMPARE(asked, saves ? 1 : 0);
    if (!saves) {
        QVERIFY(!QFile::exists(path));
    } else if (command == QLatin1String("hex")) {
        // The lines the hex would have been made of, whole.
        QCOMPARE(fileContents(path), saved(text, text.LineStart(3),
                                           text.LineStart(301) - 1 - text.LineStart(3), timed));
    } else {
        QCOMPARE(fileContents(path), saved(text, from, to - from, timed));
    }
}

void TestCopyBound::cancelled_data() {
    QTest::addColumn<QString>("command");
    for (const char *command : {"copy", "cut", "hex"})
        QTest::newRow(command) << command;
}

void TestCopyBound::cancelled() {
    QFETCH(QString, command);
    // Within the bound; more than a piece of the log's characters for Ctrl+C and more than a
    // step of lines for the hex, so that the progress shows before the copy ends.
    const auto form = formWithLines(command == QLatin1String("hex") ? 600 : 30000, 60);
    TMemo *memo = form->Memo1;
    memo->SelectAll();
    if (command != QLatin1String("hex"))
        QVERIFY(memo->SelLength() > (1 << 20));
    const QString before = memo->Text();
    TCopyProgress::DelayMs = 0;
    ProgressCanceller canceller;
    bool copied = false;
    form->FHexClipboard->OnCopied = [&] { copied = true; };
    QMenu menu;
    if (command == QLatin1String("hex"))
        copyAsHexItem(*form, menu)->trigger();
    else
        QTest::keySequence(memo, command == QLatin1String("cut") ? QKeySequence::Cut
                                                                 : QKeySequence::Copy);
    QCOMPARE(canceller.cancelled, 1);
    QVERIFY(postedEventsDelivered());
    QThreadPool::globalInstance()->waitForDone();
    QVERIFY(postedEventsDelivered());
    QCOMPARE(QGuiApplication::clipboard()->text(), Before);
    QVERIFY(!copied);
    QCOMPARE(memo->Text(), before);
}

void TestCopyBound::withinTheBound() {
    // Up to the bound a copy is made whole, with its progress showing along the way.
    const auto form = formWithLines(30000, 60);
    SaveOfferAnswerer answerer(QStringLiteral("Cancel"));
    TMemo *memo = form->Memo1;
    memo->SetSelection(5, memo->TextLength() - 2);
    const QString selected = memo->SelText();
    SetCopyLimit(selected.size());
    TCopyProgress::DelayMs = 0;
    QTest::keySequence(memo, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), selected);
    QCOMPARE(answerer.texts.size(), 0);

    // Copy as Hex of lines whose text is the bound exactly.
    const TLogText &text = memo->Document();
    memo->SetSelection(text.LineStart(100), text.LineStart(400) + 3);
    const QString hex = HexText(HexLinesOf(text, 100, 400));
    SetCopyLimit(hex.size());
    bool copied = false;
    form->FHexClipboard->OnCopied = [&] { copied = true; };
    QMenu menu;
    copyAsHexItem(*form, menu)->trigger();
    QTRY_VERIFY(copied || !answerer.texts.isEmpty());
    QCOMPARE(answerer.texts.size(), 0);
    QCOMPARE(QGuiApplication::clipboard()->text(), hex);
    // One character less, and it is past the bound.
    SetCopyLimit(hex.size() - 1);
    copied = false;
    copyAsHexItem(*form, menu)->trigger();
    QCOMPARE(answerer.texts.size(), 1);
    QVERIFY(postedEventsDelivered());
    QVERIFY(!copied);
}

void TestCopyBound::endedWhileProgressMoves() {
    // Copy as Hex ends while its progress dialog is moved on, which runs the event loop: the copy
    // is made, and the dialog goes once it is no longer in use.
    const auto form = formWithLines(600, 60);
    TMemo *memo = form->Memo1;
    memo->SelectAll();
    const TLogText &text = memo->Document();
    const QString hex = HexText(HexLinesOf(text, 0, text.LineCount() - 1));
    TCopyProgress::DelayMs = 0;
    PoolHold hold;
    bool copied = false;
    form->FHexClipboard->OnCopied = [&] { copied = true; };
    QMenu menu;
    copyAsHexItem(*form, menu)->trigger();
    // The lines are taken and the dialog shows; the pool is held at the last entry.
    QProgressDialog *dialog = copyProgress();
    QVERIFY(dialog);
    auto *bar = dialog->findChild<QProgressBar *>();
    QVERIFY(bar);
    // When the copy's progress next moves on, the copy is laid out and handed back, and arrives
    // in the event loop the dialog runs right after.
    int moved = 0;
    connect(bar, &QProgressBar::valueChanged, this, [&] {
        if (moved++ > 0)
            return;
        hold.Release();
        QThreadPool::globalInstance()->waitForDone();
    });
    QTRY_VERIFY(copied);
    QCOMPARE(moved, 1);
    QCOMPARE(QGuiApplication::clipboard()->text(), hex);
    QTRY_VERIFY(!copyProgress());
    QVERIFY(postedEventsDelivered());
}

UDPEEK_TEST_MAIN(TestCopyBound)
// The primary selection, which another program pastes with the middle button, holds what the
// user selected up to the copy's bound, and nothing past it: not the whole text, which would be
// made only when the other program asks, and not what was selected before.
void TestCopyBound::primarySelection() {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection())
        QSKIP("no primary selection on this platform; e2e_copybound_x11 runs this in X");
    const auto form = formWithLines(300, 60);
    TMemo *memo = form->Memo1;
    memo->setFocus();
    for (const bool past : {true, false}) {
        clipboard->setText(Before, QClipboard::Selection);
        SetCopyLimit(past ? memo->TextLength() - 1 : memo->TextLength());
        QTest::keySequence(memo, QKeySequence::MoveToStartOfDocument);
        QTest::keySequence(memo, QKeySequence::SelectAll);
        QCOMPARE(memo->SelLength(), memo->TextLength());
        QTRY_COMPARE(clipboard->text(QClipboard::Selection), past ? QString() : memo->Text());
    }
}

#include "tst_copybound.moc"
