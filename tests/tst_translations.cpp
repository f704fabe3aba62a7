// The program's own texts in the user's language: run by the suite under LANG=ru_RU.UTF-8, where
// every item of the log's menu, the Find dialog, the mark of new lines and the boxes udpeek adds
// read in Russian, and under C.UTF-8, where they read as the source has them. What the design
// fixes (the caption, the buttons, the conversion error) reads the same in both.

#include "CopyBound.h"
#include "FindDialog.h"
#include "FollowMark.h"
#include "LogSaver.h"
#include "MemoFind.h"
#include "TestSupport.h"
#include "Unit1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace {

bool russian() {
    return QLocale().language() == QLocale::Russian;
}

// Whether a text reads in the language of the run: in Russian, Cyrillic with no Latin word but
// the names it keeps (UDP, IPv4, Ctrl+End, the file pattern *.txt, the units of sizes as Qt writes
// them); otherwise no Cyrillic at all.
bool readsInLanguage(const QString &text) {
    static const QRegularExpression kept(
        QStringLiteral("UDP|IPv4|Ctrl\\+End|\\*\\.txt|udpeek|[KMG]iB"));
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    static const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
    if (!russian())
        return !text.contains(cyrillic) && text.contains(latin);
    return text.contains(cyrillic) && !QString(text).remove(kept).contains(latin);
}

#define QVERIFY_READS(text)                                                                        \
    QVERIFY2(readsInLanguage(text), qPrintable(QStringLiteral("\"%1\"").arg(text)))

// Runs step once a top-level widget of type W is shown, from the event loop of whatever modal
// loop shows it; the widget is then closed.
template <class W> class WhenShown {
public:
    explicit WhenShown(std::function<void(W *)> step)
        : m_step(std::move(step)) {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *shown = qobject_cast<W *>(widget);
                if (shown && shown->isVisible() && !m_seen) {
                    m_seen = true;
                    m_step(shown);
                    shown->close();
                }
            }
        });
        m_timer.start();
    }
    bool seen() const { return m_seen; }

private:
    std::function<void(W *)> m_step;
    QTimer m_timer;
    bool m_seen = false;
};

} // namespace

class TestTranslations : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void translationLoaded();
    void menu();
    void findDialog();
    void followMark();
    void errorBoxes();
    void copyTooLarge();
    void saveDialog();
    void designTextsStay();

private:
    std::unique_ptr<TForm1> m_form;
};

void TestTranslations::init() {
    m_form = showForm1();
}

void TestTranslations::cleanup() {
    m_form.reset();
    SetCopyLimit(DefaultCopyLimit);
}

void TestTranslations::translationLoaded() {
    QCOMPARE(Application->TextLocale().language(), russian() ? QLocale::Russian : QLocale::English);
}

void TestTranslations::menu() {
    m_form->AddLine(QStringLiteral("a line"));
    std::unique_ptr<QMenu> menu(m_form->Memo1->CreateContextMenu(m_form->Memo1));
    m_form->Memo1->OnContextMenu(*menu);
    QSet<QChar> mnemonics;
    int items = 0;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator())
            continue;
        ++items;
        const QString text = action->text().section(u'\t', 0, 0);
        QVERIFY_READS(text);
        // Each mnemonic is its item's own, in this language too.
        const qsizetype amp = text.indexOf(u'&');
        if (amp >= 0) {
            const QChar key = text.at(amp + 1).toLower();
            QVERIFY2(!mnemonics.contains(key), qPrintable(text));
            mnemonics.insert(key);
        }
    }
    QCOMPARE(items, 17);
    // Undo, Redo, Cut, Copy, Paste (Qt's), Find…, Follow, Show Arrival Times, Fit Log to Window,
    // Show Scroll Bar, Clear Log, Stop Listening, Copy as Hex, Save Log As… and Log to File… have
    // one; Delete and Select All have none, as in Qt's own menu.
    QCOMPARE(mnemonics.size(), 15);
}

void TestTranslations::findDialog() {
    m_form->Memo1->Find().OpenDialog();
    TFindDialog *dialog = m_form->Memo1->Find().Dialog();
    QVERIFY(dialog);
    QVERIFY_READS(dialog->windowTitle());
    int texts = 0;
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        if (!label->text().isEmpty()) {
            QVERIFY_READS(label->text());
            ++texts;
        }
    }
    for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
        QVERIFY_READS(button->text());
        ++texts;
    }
    for (QGroupBox *group : dialog->findChildren<QGroupBox *>()) {
        QVERIFY_READS(group->title());
        ++texts;
    }
    // Find what; Match case, Whole word, Wrap around, Up, Down, Find Next, Close; Direction.
    QCOMPARE(texts, 9);
    QVERIFY_READS(dialog->findChild<QLineEdit *>(QStringLiteral("findWhat"))->accessibleName());
    QVERIFY_READS(dialog->findChild<QProgressBar *>(QStringLiteral("progress"))->accessibleName());
    // What was looked for aside.
    QVERIFY_READS(TMemoFind::NotFoundText(QStringLiteral("123")));
    QVERIFY_READS(TMemoFind::NotFoundText(QString(1000, u'1')));
    dialog->close();
}

void TestTranslations::followMark() {
    // The numbers as the language writes them, each count in its plural form.
    if (russian()) {
        QCOMPARE(TFollowMark::TextFor(1), QStringLiteral("▼ 1 новая"));
        QCOMPARE(TFollowMark::TextFor(3), QStringLiteral("▼ 3 новые"));
        QCOMPARE(TFollowMark::TextFor(11), QStringLiteral("▼ 11 новых"));
        QCOMPARE(TFollowMark::TextFor(1234), QStringLiteral("▼ 1\u00a0234 новые"));
        QCOMPARE(TFollowMark::TextFor(1235), QStringLiteral("▼ 1\u00a0235 новых"));
        QCOMPARE(TFollowMark::TextFor(5000000001),
                 QStringLiteral("▼ 5\u00a0000\u00a0000\u00a0001 новая"));
    } else {
        QCOMPARE(TFollowMark::TextFor(1), QStringLiteral("▼ 1 new"));
        QCOMPARE(TFollowMark::TextFor(1234), QStringLiteral("▼ 1,234 new"));
    }
    TFollowMark *mark = m_form->Memo1->FollowMark();
    QVERIFY_READS(mark->toolTip());
    QVERIFY_READS(mark->accessibleDescription());
    for (const QString &name : {m_form->Edit1->accessibleName(), m_form->Edit2->accessibleName(),
                                m_form->Edit3->accessibleName(), m_form->Memo1->accessibleName()})
        QVERIFY_READS(name);
}

void TestTranslations::errorBoxes() {
    // Start with a port that is no port; Start on a port another socket holds; SendMessage to a
    // port and to an address that are none. What the system says of its own is the C library's,
    // in whatever language it has: the text before it is udpeek's.
    UdpPeer holder;
    const auto press = [](TButton *button) {
        ReportWatcher watcher;
        QTest::mouseClick(button, Qt::LeftButton);
        return watcher.reports.size() == 1 ? watcher.reports.front().text.section(u':', 0, 0)
                                           : QString();
    };
    m_form->Edit1->SetText(QStringLiteral("65536"));
    QVERIFY_READS(press(m_form->Button1));
    m_form->Edit1->SetText(QString::number(holder.port()));
    QVERIFY_READS(press(m_form->Button1));
    m_form->Edit2->SetText(QStringLiteral("70000"));
    m_form->Edit3->SetText(QStringLiteral("127.0.0.1"));
    QVERIFY_READS(press(m_form->Button2));
    m_form->Edit2->SetText(QStringLiteral("7"));
    m_form->Edit3->SetText(QStringLiteral("300.1.1.1"));
    QVERIFY_READS(press(m_form->Button2));

    // A save that fails.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing/log.txt"));
    int asked = 0;
    ReportWatcher watcher;
    SaveLogAs(m_form.get(), m_form->Memo1->Document(), [&](QWidget *, const TSaveChoice &) {
        return TSaveChoice{asked++ == 0 ? path : QString()};
    });
    QCOMPARE(watcher.reports.size(), 1);
    QVERIFY_READS(watcher.reports.front().text.section(path, 0, 0));
}

void TestTranslations::copyTooLarge() {
    QString text, informative;
    QStringList buttons;
    WhenShown<QMessageBox> box([&](QMessageBox *shown) {
        text = shown->text();
        informative = shown->informativeText();
        for (QAbstractButton *button : shown->buttons())
            buttons << button->text();
    });
    AskToSaveInstead(m_form.get(), 1 << 20, true);
    QVERIFY(box.seen());
    QVERIFY_READS(text);
    QVERIFY_READS(informative);
    QCOMPARE(buttons.size(), 2);
    for (const QString &button : buttons)
        QVERIFY_READS(button);
}

void TestTranslations::saveDialog() {
    QString title;
    QStringList filters;
    WhenShown<QFileDialog> dialog([&](QFileDialog *shown) {
        title = shown->windowTitle();
        filters = shown->nameFilters();
    });
    AskSavePathWithDialog(m_form.get(), {QDir::home().filePath(QStringLiteral("log.txt"))});
    QVERIFY(dialog.seen());
    QVERIFY_READS(title);
    QCOMPARE(filters.size(), 3);
    for (const QString &filter : filters)
        QVERIFY_READS(filter);
}

void TestTranslations::designTextsStay() {
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(m_form->Button1->text(), QStringLiteral("Start"));
    QCOMPARE(m_form->Button2->text(), QStringLiteral("SendMessage"));
    ReportWatcher watcher;
    m_form->Edit1->SetText(QStringLiteral("port"));
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    QCOMPARE(watcher.reports.size(), 1);
    QCOMPARE(watcher.reports.front().text, QStringLiteral("'port' is not a valid integer value."));
}

UDPEEK_TEST_MAIN(TestTranslations)
#include "tst_translations.moc"
