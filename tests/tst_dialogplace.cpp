// Where the Find dialog stands: beside the window where the screen has room, and off the match it
// has selected; as a table of windows, screens and matches.

#include "DialogPlace.h"
#include "TestSupport.h"

class TestDialogPlace : public QObject {
    Q_OBJECT
private slots:
    void beside_data();
    void beside();
    void offTheMatch_data();
    void offTheMatch();
};

namespace {
const QSize Dialog(360, 160);
const QRect Screen(0, 0, 1280, 1024);
} // namespace

void TestDialogPlace::beside_data() {
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("placed");
    QTest::newRow("room on the right")
        << QRect(100, 200, 783, 540) << Screen << QRect(883, 200, 360, 160);
    QTest::newRow("room on the left only")
        << QRect(450, 200, 783, 540) << Screen << QRect(90, 200, 360, 160);
    QTest::newRow("on the right, moved up to stay on the screen")
        << QRect(100, 950, 500, 300) << Screen << QRect(600, 864, 360, 160);
    QTest::newRow("no room across: below")
        << QRect(100, 100, 1100, 600) << Screen << QRect(840, 700, 360, 160);
    QTest::newRow("no room across nor below: above")
        << QRect(100, 300, 1100, 724) << Screen << QRect(840, 140, 360, 160);
    QTest::newRow("a second screen's area")
        << QRect(1300, 100, 600, 400) << QRect(1280, 0, 1024, 768) << QRect(1900, 100, 360, 160);
    // Filling the screen: over the window's top right corner, inside the screen.
    QTest::newRow("no room anywhere") << Screen << Screen << QRect(920, 0, 360, 160);
    QTest::newRow("larger than the screen")
        << QRect(-20, -20, 1400, 1100) << Screen << QRect(920, 0, 360, 160);
}

void TestDialogPlace::beside() {
    QFETCH(QRect, window);
    QFETCH(QRect, available);
    QFETCH(QRect, placed);
    const QRect got = PlaceBeside(Dialog, window, available);
    QCOMPARE(got, placed);
    QVERIFY(available.contains(got));
}

void TestDialogPlace::offTheMatch_data() {
    QTest::addColumn<QRect>("dialog");
    QTest::addColumn<QRect>("match");
    QTest::addColumn<QRect>("placed");
    const QRect dialog(600, 400, 360, 160);
    QTest::newRow("not under it: stays") << dialog << QRect(100, 300, 60, 14) << dialog;
    QTest::newRow("just touching below: stays") << dialog << QRect(700, 560, 60, 14) << dialog;
    QTest::newRow("under its lower half: above the match")
        << dialog << QRect(700, 500, 60, 14) << QRect(600, 340, 360, 160);
    QTest::newRow("under its upper half: below the match")
        << dialog << QRect(700, 420, 60, 14) << QRect(600, 434, 360, 160);
    QTest::newRow("under it near the top of the screen: below")
        << QRect(600, 0, 360, 160) << QRect(700, 100, 60, 14) << QRect(600, 114, 360, 160);
    QTest::newRow("under it near the bottom of the screen: above")
        << QRect(600, 864, 360, 160) << QRect(700, 900, 60, 14) << QRect(600, 740, 360, 160);
    // A match as tall as the screen, beside which there is room.
    QTest::newRow("no room above or below: to the left")
        << dialog << QRect(700, 0, 60, 1024) << QRect(340, 400, 360, 160);
    QTest::newRow("no room above, below or left: to the right")
        << QRect(0, 400, 360, 160) << QRect(100, 0, 60, 1024) << QRect(160, 400, 360, 160);
    // A match that fills the screen cannot be left uncovered: the dialog stays on the screen.
    QTest::newRow("no room anywhere") << dialog << Screen << dialog;
}

void TestDialogPlace::offTheMatch() {
    QFETCH(QRect, dialog);
    QFETCH(QRect, match);
    QFETCH(QRect, placed);
    const QRect got = MoveOff(dialog, match, Screen);
    QCOMPARE(got, placed);
    QVERIFY(Screen.contains(got));
    if (match != Screen)
        QVERIFY(!got.intersects(match));
}

UDPEEK_TEST_MAIN(TestDialogPlace)
#include "tst_dialogplace.moc"
