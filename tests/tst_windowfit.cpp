#include "TestSupport.h"
#include "WindowFit.h"

class TestWindowFit : public QObject {
    Q_OBJECT
private slots:
    void fit_data();
    void fit();
    void fitWithFrame_data();
    void fitWithFrame();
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

void TestWindowFit::fitWithFrame_data() {
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QRect>("client");
    const QRect design(203, 202, 783, 540);
    // A title bar of 20 and borders of 1, as a window manager frames a window.
    const QMargins titled(1, 20, 1, 1);
    QTest::newRow("fits: the frame within the design bounds")
        << design << QRect(0, 0, 1600, 1200) << titled << QRect(204, 222, 781, 519);
    // Scaled twice on 1280x1024: the frame and the window are as large as the area together, the
    // bottom edge on the screen's.
    QTest::newRow("scale 2, 1280x1024")
        << design << QRect(0, 0, 640, 512) << titled << QRect(1, 20, 638, 491);
    QTest::newRow("scale 2, below a panel")
        << design << QRect(0, 16, 640, 496) << titled << QRect(1, 36, 638, 475);
    QTest::newRow("off the bottom edge")
        << design << QRect(0, 0, 1000, 600) << titled << QRect(204, 80, 781, 519);
    QTest::newRow("a thick frame")
        << design << QRect(0, 0, 640, 512) << QMargins(8, 30, 8, 8) << QRect(8, 30, 624, 474);
    // Without a frame (offscreen, or none known yet) the client area is the bounds.
    QTest::newRow("no frame") << design << QRect(0, 0, 640, 512) << QMargins()
                              << QRect(0, 0, 640, 512);
}

void TestWindowFit::fitWithFrame() {
    QFETCH(QRect, bounds);
    QFETCH(QRect, available);
    QFETCH(QMargins, frame);
    QFETCH(QRect, client);
    const QRect got = FitClient(bounds, available, frame);
    QCOMPARE(got, client);
    // The frame around it is on the screen.
    QVERIFY(available.contains(got.marginsAdded(frame)));
}

UDPEEK_TEST_MAIN(TestWindowFit)
#include "tst_windowfit.moc"
