/*
 * Checks the application object: the title it takes from its executable's path, the wording and
 * box of an error report, and the loading of Qt's own translations. The table-driven tests call
 * the static text functions directly, while the report tests go through the global Application and
 * read back what a ReportWatcher recorded. The translation tests share the translators installed
 * in the process, so a test that switches language has to put the user's locale back before the
 * next one runs.
 */
#include "Exceptions.h"
#include "Memo.h"
#include "TestSupport.h"

#include <QLibraryInfo>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTranslator>

// Qt Test runs the slots in the order declared and feeds each one the rows of its _data partner.
// The last test expects the translations of the user's locale, so whatever runs before it must
// leave them loaded.
class TestApplication : public QObject {
    Q_OBJECT
private slots:
    void title_data();
    void title();
    void reportText_data();
    void reportText();
    void reportBox();
    void handlerErrorGoesToReport();
    void qtTranslations_data();
    void qtTranslations();
    void qtTranslationsFollowTheUserLocale();
};

namespace {

// Texts of Qt's own dialogs and edits that udpeek shows: the file dialog of Save Log As, its
// progress dialog, and the log's edit menu.
struct QtText {
    // Context and source together are the lookup key and must match Qt's own strings exactly, the
    // & of a shortcut included. A key that is not found comes back as the source text, which would
    // fail the rows that expect a translation.
    const char *context;
    const char *source;
};
constexpr QtText QtTexts[] = {
    {"QFileDialog", "Save As"},           {"QFileDialog", "&Save"},
    {"QProgressDialog", "Cancel"},        {"QWidgetTextControl", "&Undo"},
    {"QWidgetTextControl", "Select All"},
};

// Takes ownership of the menu: the texts are copied out before it is deleted, so the caller must
// not use it afterwards. A separator adds an empty string.
QStringList menuTexts(QMenu *menu) {
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << action->text();
    delete menu;
    return texts;
}

} // namespace

void TestApplication::title_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "/usr/bin/udpeek"
                           << "udpeek";
    // The first letter stays as it is and the rest become lower case: "UDPeek" gives "U" +
    // "dpeek".
    QTest::newRow("first keeps case") << "/opt/UDPeek"
                                      << "Udpeek";
    QTest::newRow("from first dot") << "/x/Peek.tar.gz"
                                    << "Peek";
    QTest::newRow("dot in folder") << "/a.b/tool"
                                   << "tool";
    // The name is cut at its first dot, here its first character, so nothing is left.
    QTest::newRow("leading dot") << "/x/.hidden"
                                 << "";
    QTest::newRow("non-ascii") << QString::fromUtf8("/x/ПРИЁМ.bin") << QString::fromUtf8("Приём");
}

void TestApplication::title() {
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(TApplication::TitleFromExeName(path), title);
}

// Only the last character decides: one that sorts above the full stop gets a full stop added, and
// any other message, an empty one included, stays unchanged.
void TestApplication::reportText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Failed"
                            << "Failed.";
    QTest::newRow("quote") << "'x' is not a valid integer value"
                           << "'x' is not a valid integer value.";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("below full stop") << "Really!"
                                     << "Really!";
    QTest::newRow("comma") << "a,"
                           << "a,";
    QTest::newRow("apostrophe") << "'x'"
                                << "'x'";
    QTest::newRow("letter after quote") << "'x' is bad"
                                        << "'x' is bad.";
    // The slash, U+002F, comes right after the full stop, U+002E, so it is the lowest character
    // that gets one added.
    QTest::newRow("slash") << "a/"
                           << "a/.";
    QTest::newRow("cyrillic") << QString::fromUtf8("Ошибка") << QString::fromUtf8("Ошибка.");
}

void TestApplication::reportText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(TApplication::ReportText(message), shown);
}

void TestApplication::reportBox() {
    ReportWatcher watcher;
    Application->ShowException(Exception(QStringLiteral("Something failed")));
    QCOMPARE(watcher.reports.size(), 1);
    const ShownReport &shown = watcher.reports.front();
    // The title rules leave an all lower-case name without a dot unchanged, so the caption is the
    // test executable's own name.
    QCOMPARE(shown.caption, QStringLiteral("tst_application"));
    QCOMPARE(shown.caption, Application->Title());
    QCOMPARE(shown.text, QStringLiteral("Something failed."));
    QCOMPARE(shown.icon, QMessageBox::Critical);
    QCOMPARE(shown.buttons, QStringList{QStringLiteral("OK")});
}

// An exception thrown inside a handler must end in the same report box as a direct ShowException,
// and HandleEvent must return normally for the checks below to run.
void TestApplication::handlerErrorGoesToReport() {
    ReportWatcher watcher;
    bool after = false;
    Application->HandleEvent([&] {
        throw EConvertError(QStringLiteral("bad"));
        after = true;
    });
    QVERIFY(!after);
    QCOMPARE(watcher.reports.size(), 1);
    QCOMPARE(watcher.reports.front().text, QStringLiteral("bad."));
}

void TestApplication::qtTranslations_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("translated");
    QTest::newRow("Russian") << "ru_RU" << true;
    QTest::newRow("German") << "de_DE" << true;
    QTest::newRow("Ukrainian") << "uk_UA" << true;
    QTest::newRow("English") << "en_US" << false;
    QTest::newRow("C") << "C" << false;
}

void TestApplication::qtTranslations() {
    QFETCH(QString, locale);
    QFETCH(bool, translated);
    // A failed check returns from the test at once, so the restoring is left to a guard that runs
    // on that path too.
    const auto restore = qScopeGuard([] { Application->LoadQtTranslations(QLocale()); });
    Application->LoadQtTranslations(QLocale(locale));
    for (const QtText &text : QtTexts) {
        const QString shown = QCoreApplication::translate(text.context, text.source);
        // For English and C the lookup must give the source text back, so a difference is an error
        // there just as a missing one is for the other languages.
        QVERIFY2((shown != QLatin1String(text.source)) == translated,
                 qPrintable(QStringLiteral("%1 %2: %3").arg(text.context, text.source, shown)));
    }
    // The log's edit menu says what Qt's own text edits say, in every language; the log's own
    // items follow.
    TMemo memo(nullptr);
    QPlainTextEdit edit;
    QStringList expected = menuTexts(edit.createStandardContextMenu());
    // Separators have empty texts. Dropping them from both lists compares the items alone,
    // wherever the separators stand.
    expected.removeAll(QString());
    QStringList shown = menuTexts(memo.CreateContextMenu(nullptr));
    shown.removeAll(QString());
    // Only as many items as Qt's menu has are compared, so items the log adds after them do not
    // matter.
    QCOMPARE(shown.mid(0, expected.size()), expected);
}

void TestApplication::qtTranslationsFollowTheUserLocale() {
    // Run by the suite with LANG unset and set to ru_RU.UTF-8: the application loaded Qt's
    // translations for the user's locale when it was made.
    QTranslator expected;
    // This translator is never installed. It reads the file independently, to compare with what
    // the application loaded at its start.
    const bool exists = expected.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                                      QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    // Without this check a missing Russian file would go unnoticed: both sides of the comparison
    // below would be the English source.
    if (QLocale().language() == QLocale::Russian)
        QVERIFY2(exists, "qt6-translations-l10n has qtbase_ru.qm");
    for (const QtText &text : QtTexts) {
        const QString source = QLatin1String(text.source);
        QCOMPARE(QCoreApplication::translate(text.context, text.source),
                 exists ? expected.translate(text.context, text.source) : source);
    }
}

UDPEEK_TEST_MAIN(TestApplication)
#include "tst_application.moc"
