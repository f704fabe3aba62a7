#include "Exceptions.h"
#include "TestSupport.h"

class TestApplication : public QObject {
    Q_OBJECT
private slots:
    void title_data();
    void title();
    void reportText_data();
    void reportText();
    void reportBox();
    void handlerErrorGoesToReport();
};

void TestApplication::title_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "/usr/bin/udpeek"
                           << "udpeek";
    QTest::newRow("first keeps case") << "/opt/UDPeek"
                                      << "Udpeek";
    QTest::newRow("from first dot") << "/x/Peek.tar.gz"
                                    << "Peek";
    QTest::newRow("dot in folder") << "/a.b/tool"
                                   << "tool";
    QTest::newRow("leading dot") << "/x/.hidden"
                                 << "";
    QTest::newRow("non-ascii") << QString::fromUtf8("/x/ПРИЁМ.bin") << QString::fromUtf8("Приём");
}

void TestApplication::title() {
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(TApplication::TitleFromExeName(path), title);
}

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
    QCOMPARE(shown.caption, QStringLiteral("tst_application"));
    QCOMPARE(shown.caption, Application->Title());
    QCOMPARE(shown.text, QStringLiteral("Something failed."));
    QCOMPARE(shown.icon, QMessageBox::Critical);
    QCOMPARE(shown.buttons, QStringList{QStringLiteral("OK")});
}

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

UDPEEK_TEST_MAIN(TestApplication)
#include "tst_application.moc"
