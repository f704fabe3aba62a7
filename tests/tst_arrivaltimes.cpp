// Arrival times in the log: the gutter's texts as a policy, the gutter in the real window at three
// font sizes, and Copy as Hex from the window's menu.

#include "AnsiText.h"
#include "ArrivalTime.h"
#include "HexCopy.h"
#include "HexDump.h"
#include "LogText.h"
#include "MemoGutter.h"
#include "TestSupport.h"
#include "Unit1.h"

#include <QAction>
#include <QClipboard>
#include <QFontMetricsF>
#include <QMenu>
#include <QScopeGuard>

#include <ctime>
#include <deque>

namespace {

// 2026-12-24T23:59:59.500Z, in UTC, as the test runs.
constexpr int64_t LateEvening = int64_t(1798156799) * 1000000000 + 500000000;
constexpr int64_t Second = 1000000000;

// 8-bit lines from senders, kept alive while the log takes them.
struct Datagrams {
    std::deque<std::string> bytes;
    std::vector<TAnsiLine> lines;
    void Add(int port, const std::string &payload, int64_t arrival) {
        const std::string prefix =
            DisplayToAnsi(QStringLiteral("Сообщение с адреса 127.0.0.1:%1: ").arg(port));
        bytes.push_back(prefix + payload);
        lines.push_back({bytes.back(), prefix.size(), arrival});
    }
};

// Whether anything but the background is drawn in a rectangle of an image.
bool inked(const QImage &image, const QRect &area, QRgb background) {
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (image.pixel(x, y) != background)
                return true;
        }
    }
    return false;
}

} // namespace

class TestArrivalTimes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void gutterText_data();
    void gutterText();
    void timesInZones_data();
    void timesInZones();
    void gutterInTheLog_data();
    void gutterInTheLog();
    void copyAsHexFromTheMenu_data();
    void copyAsHexFromTheMenu();
};

void TestArrivalTimes::initTestCase() {
    qputenv("TZ", "UTC");
    tzset();
}

void TestArrivalTimes::gutterText_data() {
    QTest::addColumn<qint64>("arrival");
    QTest::addColumn<qint64>("previous");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("clock");
    QTest::newRow("no time") << qint64(NoArrival) << qint64(LateEvening) << ""
                             << "";
    QTest::newRow("the first with a time")
        << qint64(LateEvening) << qint64(NoArrival) << "2026-12-24"
        << "23:59:59.500";
    QTest::newRow("the same day") << qint64(LateEvening) << qint64(LateEvening - 3600 * Second)
                                  << ""
                                  << "23:59:59.500";
    QTest::newRow("past midnight by a millisecond")
        << qint64(LateEvening + Second / 2 + 1000000) << qint64(LateEvening) << "2026-12-25"
        << "00:00:00.001";
    QTest::newRow("a day later at the same time")
        << qint64(LateEvening + 86400 * Second) << qint64(LateEvening) << "2026-12-25"
        << "23:59:59.500";
    // A clock set back: the day changed all the same.
    QTest::newRow("a day earlier")
        << qint64(LateEvening - 86400 * Second) << qint64(LateEvening) << "2026-12-23"
        << "23:59:59.500";
}

void TestArrivalTimes::gutterText() {
    QFETCH(qint64, arrival);
    QFETCH(qint64, previous);
    QFETCH(QString, date);
    QFETCH(QString, clock);
    const TGutterText text = GutterText(arrival, previous);
    QCOMPARE(text.date, date);
    QCOMPARE(text.clock, clock);
}

void TestArrivalTimes::timesInZones_data() {
    // A zone, and times in it read one after another, as the gutter reads a log: across a change
    // to summer time, and at offsets of a quarter and a half hour.
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QStringList>("texts");
    const qint64 spring = qint64(1774746000) * Second;
    QTest::newRow("to summer time")
        << QByteArray("Europe/Berlin") << QList<qint64>{spring - 1000000, spring, spring - 1000000}
        << QStringList{"2026-03-29T01:59:59.999+01:00", "2026-03-29T03:00:00.000+02:00",
                       "2026-03-29T01:59:59.999+01:00"};
    QTest::newRow("a quarter hour, summer")
        << QByteArray("Pacific/Chatham") << QList<qint64>{qint64(1798099995) * Second}
        << QStringList{"2026-12-24T21:58:15.000+13:45"};
    QTest::newRow("half an hour west, summer")
        << QByteArray("America/St_Johns") << QList<qint64>{qint64(1783000000) * Second + 7000000}
        << QStringList{"2026-07-02T11:16:40.007-02:30"};
    QTest::newRow("before the epoch")
        << QByteArray("UTC") << QList<qint64>{-1} << QStringList{"1969-12-31T23:59:59.999+00:00"};
}

void TestArrivalTimes::timesInZones() {
    QFETCH(QByteArray, zone);
    QFETCH(QList<qint64>, times);
    QFETCH(QStringList, texts);
    qputenv("TZ", zone);
    tzset();
    const auto restore = qScopeGuard([] {
        qputenv("TZ", "UTC");
        tzset();
    });
    for (int i = 0; i < times.size(); ++i) {
        QCOMPARE(ArrivalIsoText(times[i]), texts[i]);
        QCOMPARE(ArrivalIsoTextLength(times[i]), texts[i].size());
        QCOMPARE(ArrivalClockText(times[i]), texts[i].mid(11, 12));
        QCOMPARE(ArrivalDateText(times[i]), texts[i].left(10));
    }
}

void TestArrivalTimes::gutterInTheLog_data() {
    // The window's font, and as the window scales it at 144 and 192 dots per inch.
    QTest::addColumn<int>("pixels");
    QTest::newRow("scale 1") << 11;
    QTest::newRow("scale 1.5") << 16;
    QTest::newRow("scale 2") << 22;
}

void TestArrivalTimes::gutterInTheLog() {
    QFETCH(int, pixels);
    const auto form = showForm1();
    TMemo *memo = form->Memo1;
    QFont font = memo->font();
    font.setPixelSize(pixels);
    memo->setFont(font);
    // Wide enough that no line wraps, beside the gutter too.
    memo->resize(60 * pixels + 200, memo->height());
    // Two datagrams, a loss seen after them, a line the user typed, and a datagram of the next
    // day, put after a break since the typed line has none.
    Datagrams received;
    received.Add(4001, "first", LateEvening - 2 * Second);
    received.Add(4002, "second", LateEvening);
    received.bytes.push_back(DisplayToAnsi(QStringLiteral("Потеряно сообщений: 3")));
    received.lines.push_back(
        {received.bytes.back(), received.bytes.back().size(), LateEvening + Second / 4});
    form->AddLines(received.lines);
    memo->ReplaceText(memo->TextLength(), 0, QStringLiteral("typed"));
    Datagrams later;
    later.Add(4001, "after midnight", LateEvening + Second);
    form->AddLines(later.lines);
    QCOMPARE(memo->Document().LineCount(), 5);

    QVERIFY(!memo->ShowsArrivalTimes());
    QVERIFY(!memo->ArrivalTimesAction()->isChecked());
    const auto rowTop = [memo](int line) {
        return memo->CharacterRect(memo->Document().LineStart(line)).top();
    };
    const int left = memo->CharacterRect(0).left();
    const int plainRow = rowTop(1) - rowTop(0);
    QCOMPARE(rowTop(4) - rowTop(3), plainRow);

    std::unique_ptr<QMenu> menu(memo->CreateContextMenu(memo));
    QAction *item = nullptr;
    for (QAction *action : menu->actions())
        if (action->objectName() == QLatin1String("show-arrival-times"))
            item = action;
    QVERIFY(item && item->isCheckable() && !item->isChecked());
    item->trigger();
    QVERIFY(memo->ShowsArrivalTimes());

    // The text moves right by the gutter, which grows with the font.
    const qreal gutter = GutterWidth(QFontMetricsF(memo->font()));
    QVERIFY(gutter > 5 * pixels);
    QVERIFY(std::abs(memo->CharacterRect(0).left() - (left + gutter)) <= 1);
    // The first line and the first of a new day have room above them for the date; the others
    // follow as before.
    const int spacing = qRound(QFontMetricsF(memo->font()).lineSpacing());
    QVERIFY(std::abs(rowTop(0) - (4 + spacing)) <= 1);
    QVERIFY(std::abs(rowTop(4) - rowTop(3) - (plainRow + spacing)) <= 1);
    for (const int line : {1, 2, 3})
        QCOMPARE(rowTop(line) - rowTop(line - 1), plainRow);

    // Ink in the gutter beside the lines with a time and in the room for the dates; none beside
    // the typed line.
    QImage image = memo->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb background = memo->palette().color(QPalette::Base).rgb();
    const int rowHeight = memo->CharacterRect(0).height();
    const auto gutterInked = [&](int top, int height) {
        return inked(image, QRect(1, top, int(gutter) + 2, height), background);
    };
    for (const int line : {0, 1, 2, 4})
        QVERIFY2(gutterInked(rowTop(line), rowHeight),
                 qPrintable(QStringLiteral("line %1's time").arg(line)));
    QVERIFY(!gutterInked(rowTop(3), rowHeight));
    QVERIFY(gutterInked(rowTop(0) - spacing, spacing));
    QVERIFY(gutterInked(rowTop(4) - spacing, spacing));

    // A screen reader hears the time of the line at the caret.
    memo->SetSelStart(memo->Document().LineStart(2));
    QCOMPARE(memo->accessibleDescription(),
             QStringLiteral("Arrived 2026-12-24T23:59:59.750+00:00"));
    memo->SetSelStart(memo->Document().LineStart(3));
    QCOMPARE(memo->accessibleDescription(), QString());

    // Off again: the text where it was.
    item->trigger();
    QCOMPARE(memo->CharacterRect(0).left(), left);
    QCOMPARE(rowTop(4) - rowTop(3), plainRow);
}

void TestArrivalTimes::copyAsHexFromTheMenu_data() {
    // Which lines are copied: the selection's (from, to) or the caret's line when to is -1;
    // positions as line and column.
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QList<int>>("lines");
    QTest::newRow("the caret's line") << QPoint(1, 3) << QPoint(-1, -1) << QList<int>{1};
    QTest::newRow("within a line") << QPoint(2, 1) << QPoint(2, 5) << QList<int>{2};
    QTest::newRow("over three lines") << QPoint(0, 30) << QPoint(2, 2) << QList<int>{0, 1, 2};
    QTest::newRow("backwards") << QPoint(2, 2) << QPoint(0, 30) << QList<int>{0, 1, 2};
    QTest::newRow("up to a line's start") << QPoint(0, 0) << QPoint(2, 0) << QList<int>{0, 1};
    QTest::newRow("a typed line") << QPoint(3, 0) << QPoint(3, 3) << QList<int>{3};
}

void TestArrivalTimes::copyAsHexFromTheMenu() {
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QList<int>, lines);
    const auto form = showForm1();
    Datagrams received;
    const std::string payloads[] = {std::string("zero\0byte", 9), "\xcf\xf0\xe8\xe2\xe5\xf2",
                                    "\xe2\x90\x8a marks itself"};
    for (int i = 0; i < 3; ++i)
        received.Add(4000 + i, payloads[i], LateEvening + i * Second);
    form->AddLines(received.lines);
    TMemo *memo = form->Memo1;
    memo->ReplaceText(memo->TextLength(), 0, QStringLiteral("typed Ж"));
    const TLogText &text = memo->Document();
    const auto at = [&](QPoint p) { return text.LineStart(p.x()) + p.y(); };
    if (to.x() < 0)
        memo->SetSelStart(at(from));
    else
        memo->SetSelection(at(from), at(to));

    QStringList expected;
    for (const int line : lines) {
        if (line == 3) {
            expected << QStringLiteral("typed\n") + HexDump("typed \xd0\x96");
        } else {
            expected << QStringLiteral("127.0.0.1:%1 %2\n")
                                .arg(4000 + line)
                                .arg(ArrivalIsoText(LateEvening + line * Second)) +
                            HexDump(payloads[line]);
        }
    }
    QGuiApplication::clipboard()->clear();
    int copied = 0;
    form->FHexClipboard->OnCopied = [&] { ++copied; };
    QMenu menu;
    memo->OnContextMenu(menu);
    QAction *item = nullptr;
    for (QAction *action : menu.actions())
        if (action->objectName() == QLatin1String("copy-as-hex"))
            item = action;
    QVERIFY(item);
    item->trigger();
    QTRY_COMPARE(copied, 1);
    QCOMPARE(QGuiApplication::clipboard()->text(), expected.join(u'\n'));
}

UDPEEK_TEST_MAIN(TestArrivalTimes)
#include "tst_arrivaltimes.moc"
