#include "TestSupport.h"
#include "WindowFit.h"

class TestWindowFit : public QObject {
    Q_OBJECT
private slots:
    void fit_data();
    void fit();
};

void TestWindowFit::fit_data() {
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("fitted");
    const QRect design(203, 202, 783, 540);
    // Wherever the design bounds fit, they hold.
    QTest::newRow("fits") << design << QRect(0, 0, 1600, 1200) << design;
    QTest::newRow("fits exactly") << design << QRect(203, 202, 783, 540) << design;
    QTest::newRow("fits beside a panel") << design << QRect(0, 32, 1280, 992) << design;
    // Off the right and bottom edges: moved back in, as large as they are.
    QTest::newRow("off the right edge")
        << design << QRect(0, 0, 800, 1000) << QRect(17, 202, 783, 540);
    QTest::newRow("off the bottom edge")
        << design << QRect(0, 0, 1000, 600) << QRect(203, 60, 783, 540);
    QTest::newRow("off both, 800x600")
        << design << QRect(0, 0, 800, 600) << QRect(17, 60, 783, 540);
    QTest::newRow("below a top panel")
        << QRect(0, 0, 400, 300) << QRect(0, 32, 1280, 992) << QRect(0, 32, 400, 300);
    QTest::newRow("left of the area")
        << QRect(-50, 100, 400, 300) << QRect(0, 0, 1280, 1024) << QRect(0, 100, 400, 300);
    QTest::newRow("a second screen's area")
        << design << QRect(1280, 0, 1024, 768) << QRect(1280, 202, 783, 540);
    // Scaled twice, on 1280x1024: 640x512 to place 783x540 in; larger than the area, so as large
    // as the area, at its corner.
    QTest::newRow("larger than the area")
        << design << QRect(0, 0, 640, 512) << QRect(0, 0, 640, 512);
    QTest::newRow("wider than the area")
        << design << QRect(0, 0, 640, 1000) << QRect(0, 202, 640, 540);
    QTest::newRow("taller than the area")
        << design << QRect(0, 0, 1000, 500) << QRect(203, 0, 783, 500);
    QTest::newRow("no area") << design << QRect() << design;
}

void TestWindowFit::fit() {
    QFETCH(QRect, bounds);
    QFETCH(QRect, available);
    QFETCH(QRect, fitted);
    const QRect got = FitWindow(bounds, available);
    QCOMPARE(got, fitted);
    if (!available.isEmpty())
        QVERIFY(available.contains(got));
}

UDPEEK_TEST_MAIN(TestWindowFit)
#include "tst_windowfit.moc"
