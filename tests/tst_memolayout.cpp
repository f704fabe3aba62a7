// The layout of received lines in the log, drawn on the offscreen platform: a payload's control
// bytes as their control pictures, and its direction isolated as if it were wrapped in FIRST
// STRONG ISOLATE and POP DIRECTIONAL ISOLATE, compared with what a QTextLayout given that
// isolation explicitly draws. The text itself stays as it came, and the isolation adds nothing
// that shows but the order: a received line is as tall as the same text typed, whichever fonts
// the machine has (a desktop's fallback fonts hold the isolates' characters, with taller rows).

#include "AnsiText.h"
#include "CharacterNames.h"
#include "LogSaver.h"
#include "Memo.h"
#include "TestSupport.h"

#include <QClipboard>
#include <QGlyphRun>
#include <QInputMethodEvent>
#include <QPainter>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTextLayout>

class TestMemoLayout : public QObject {
    Q_OBJECT
private slots:
    void receivedLineIsDrawnIsolated_data();
    void receivedLineIsDrawnIsolated();
    void caretVisitsEveryPlaceOnce_data();
    void caretVisitsEveryPlaceOnce();
    void editedLineLosesItsIsolate();
    void preeditTextBesideTheIsolate_data();
    void preeditTextBesideTheIsolate();
    void isolatesFallBackUnderTheTestsFonts();
    void hiddenCharactersAreDrawnByName_data();
    void hiddenCharactersAreDrawnByName();
    void namesOfControlBytesTellThemApart();
    void typedControlPictureIsNamed();
};

namespace {

// The space the log leaves between its frame and the text.
constexpr int Margin = 4;
const QString Fsi(QChar(0x2068));
const QString Pdi(QChar(0x2069));

// The fixed part of a received line, in Windows-1251, and as it shows.
std::string prefixBytes() {
    return DisplayToAnsi(QStringLiteral("Сообщение с адреса 127.0.0.1:4000: "));
}
QString prefixShown() {
    return QStringLiteral("Сообщение с адреса 127.0.0.1:4000: ");
}

std::unique_ptr<TMemo> shownLog() {
    auto memo = std::make_unique<TMemo>(nullptr);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    memo->setFont(font);
    memo->resize(401, 120);
    memo->show();
    if (!QTest::qWaitForWindowExposed(memo.get()))
        qFatal("the log did not show");
    // No caret is drawn without the focus.
    memo->clearFocus();
    return memo;
}

// What a QTextLayout draws of a text where the log draws its first line: the same font, width,
// wrapping and colours. The characters at ownFont are drawn in the font alone, with none of the
// fallback fonts that other characters may take.
QImage drawnByQt(const TMemo &memo, const QString &text, const QList<int> &ownFont = {}) {
    QWidget *view = memo.viewport();
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(memo.palette().color(QPalette::Base));
    QTextLayout layout(text, memo.font(), view);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QList<QTextLayout::FormatRange> formats;
    for (const int at : ownFont) {
        QTextLayout::FormatRange range{at, 1, {}};
        range.format.setFontStyleStrategy(QFont::NoFontMerging);
        formats << range;
    }
    layout.setFormats(formats);
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
        row.setLeadingIncluded(true);
        row.setLineWidth(view->width() - 2 * Margin);
        row.setPosition(QPointF(0, y));
        y += row.height();
    }
    layout.endLayout();
    QPainter painter(&image);
    painter.setPen(memo.palette().color(QPalette::Text));
    layout.draw(&painter, QPointF(Margin, Margin));
    return image;
}

// The prefix and a payload wrapped in FSI and PDI as Qt draws them, the two invisible controls in
// the log's font: a fallback font's taller rows do not come with them.
QImage isolatedByQt(const TMemo &memo, const QString &payload) {
    const QString text = prefixShown() + Fsi + payload + Pdi;
    return drawnByQt(memo, text, {int(prefixShown().size()), int(text.size() - 1)});
}

// Whether the font, or a fallback font, has a glyph for each control picture in a text: on DejaVu
// alone they are drawn as the boxes of missing glyphs, and so are the control bytes themselves.
bool picturesHaveGlyphs(const QFont &font, const QString &text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x2400 || c.unicode() > 0x243F)
            continue;
        QTextLayout layout(QString(c), font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun &run : layout.glyphRuns()) {
            if (run.glyphIndexes().contains(0))
                return false;
        }
    }
    return true;
}

QImage drawnByLog(const TMemo &memo) {
    return memo.viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

void TestMemoLayout::receivedLineIsDrawnIsolated_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("shown");
    // Whether the line drawn without the isolation looks otherwise: the rows whose isolation
    // shows.
    QTest::addColumn<bool>("isolationShows");
    const QString hebrew = QString::fromUtf8("שלום עולם");
    const QString arabic = QString::fromUtf8("مرحبا بالعالم");
    const auto utf8 = [](const QString &text) { return text.toUtf8(); };
    QTest::newRow("plain") << QByteArray("hello") << "hello" << false;
    QTest::newRow("right-to-left far on") << utf8("abc " + QString(40, u'x') + u' ' + hebrew)
                                          << "abc " + QString(40, u'x') + u' ' + hebrew << false;
    const QString adlam = QString::fromUcs4(U"\U0001E900\U0001E901\U0001E902");
    QTest::newRow("number, then right-to-left beyond the first plane")
        << utf8("1 " + adlam) << "1 " + adlam << true;
    QTest::newRow("Arabic digits") << utf8(QString::fromUtf8("abc \u0661\u0662\u0663 def"))
                                   << QString::fromUtf8("abc \u0661\u0662\u0663 def") << false;
    QTest::newRow("right-to-left") << utf8(hebrew) << hebrew << false;
    QTest::newRow("number, then right-to-left") << utf8("123 " + hebrew) << "123 " + hebrew << true;
    QTest::newRow("signs, then right-to-left") << utf8("!? " + arabic) << "!? " + arabic << true;
    QTest::newRow("right-to-left, then left-to-right")
        << utf8(hebrew + " abc 42") << hebrew + " abc 42" << true;
    // Zero-width joiners are not shown by name: they join emoji and shape words.
    QTest::newRow("zero-width joiners stay")
        << utf8(QString::fromUtf8("a\u200Cb\u200Dc") + hebrew)
        << QString::fromUtf8("a\u200Cb\u200Dc") + hebrew << false;
    QTest::newRow("right-to-left over several rows")
        << utf8("1 " + (hebrew + u' ').repeated(12)) << "1 " + (hebrew + u' ').repeated(12) << true;
    // Laid out in pieces, each with the isolate's start.
    QTest::newRow("right-to-left over several pieces")
        << utf8("1 " + (hebrew + u' ').repeated(500)) << "1 " + (hebrew + u' ').repeated(500)
        << true;
}

void TestMemoLayout::receivedLineIsDrawnIsolated() {
    QFETCH(QByteArray, payload);
    QFETCH(QString, shown);
    QFETCH(bool, isolationShows);
    const auto memo = shownLog();
    const std::string line = prefixBytes() + payload.toStdString();
    memo->Lines.Add(std::vector<TAnsiLine>{{line, prefixBytes().size()}});

    // The text is the line as it came, with no character added for the isolation: as search,
    // copy and Save Log As see it.
    const QString text = prefixShown() + shown;
    QCOMPARE(memo->Document().Line(0), text);
    QCOMPARE(memo->Text(), text + u'\n');
    memo->SelectAll();
    memo->Copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), text + u'\n');
    memo->SetSelStart(0);

    const QImage drawn = drawnByLog(*memo);
    QCOMPARE(drawn, isolatedByQt(*memo, shown));
    // Where the isolation does not change the order, the line looks as the same text does.
    if (isolationShows)
        QVERIFY(drawn != drawnByQt(*memo, text));
    else
        QCOMPARE(drawn, drawnByQt(*memo, text));
    // The line below starts where it would below the same text typed.
    const auto typed = shownLog();
    typed->Lines.Add(text);
    QCOMPARE(typed->Text(), memo->Text());
    QCOMPARE(memo->CharacterRect(memo->TextLength()), typed->CharacterRect(typed->TextLength()));
}

void TestMemoLayout::caretVisitsEveryPlaceOnce_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("left-to-right") << QByteArray("abc");
    QTest::newRow("right-to-left") << QString::fromUtf8("שלום").toUtf8();
    QTest::newRow("empty") << QByteArray();
}

void TestMemoLayout::caretVisitsEveryPlaceOnce() {
    // Right and Left step over every character of a received line, the payload's start too,
    // where the isolate starts without a place of its own.
    QFETCH(QByteArray, payload);
    const auto memo = shownLog();
    memo->activateWindow();
    memo->setFocus();
    const std::string line = prefixBytes() + payload.toStdString();
    memo->Lines.Add(std::vector<TAnsiLine>{{line, prefixBytes().size()}});
    const qsizetype length = memo->Document().LineLength(0);
    memo->SetSelStart(0);
    QList<qsizetype> visited{memo->Caret()};
    for (qsizetype i = 0; i < length; ++i) {
        QTest::keyClick(memo.get(), Qt::Key_Right);
        visited << memo->Caret();
    }
    QList<qsizetype> expected;
    for (qsizetype i = 0; i <= length; ++i)
        expected << i;
    QCOMPARE(visited, expected);
    for (qsizetype i = length; i > 0; --i) {
        QTest::keyClick(memo.get(), Qt::Key_Left);
        QCOMPARE(memo->Caret(), i - 1);
    }
}

void TestMemoLayout::editedLineLosesItsIsolate() {
    // Once the user types into a received line, it is the user's text: laid out as typed.
    const auto memo = shownLog();
    const QString hebrew = QString::fromUtf8("שלום");
    const std::string line = prefixBytes() + ("1 " + hebrew).toUtf8().toStdString();
    memo->Lines.Add(std::vector<TAnsiLine>{{line, prefixBytes().size()}});
    QCOMPARE(drawnByLog(*memo), isolatedByQt(*memo, "1 " + hebrew));
    memo->ReplaceText(memo->Document().LineLength(0), 0, QStringLiteral("!"));
    QCOMPARE(memo->Document().Line(0), prefixShown() + "1 " + hebrew + "!");
    QCOMPARE(drawnByLog(*memo), drawnByQt(*memo, prefixShown() + "1 " + hebrew + "!"));
}

void TestMemoLayout::preeditTextBesideTheIsolate_data() {
    QTest::addColumn<int>("at");
    QTest::newRow("before the payload") << 0;
    QTest::newRow("at the payload's start") << int(prefixShown().size());
    QTest::newRow("in the payload") << int(prefixShown().size()) + 2;
}

void TestMemoLayout::preeditTextBesideTheIsolate() {
    // An input method's pre-edit text in a line whose isolate changes nothing that shows: the
    // line is drawn as the same text typed, with the same pre-edit text, wherever that is.
    QFETCH(int, at);
    const QString payload = "abc " + QString::fromUtf8("שלום");
    const auto memo = shownLog();
    memo->Lines.Add(std::vector<TAnsiLine>{
        {prefixBytes() + payload.toUtf8().toStdString(), prefixBytes().size()}});
    const auto typed = shownLog();
    typed->Lines.Add(prefixShown() + payload);
    for (TMemo *log : {memo.get(), typed.get()}) {
        log->SetSelStart(at);
        QInputMethodEvent preedit(QStringLiteral("xyz"), {});
        QCoreApplication::sendEvent(log, &preedit);
    }
    QCOMPARE(drawnByLog(*memo), drawnByLog(*typed));
    QVERIFY(drawnByLog(*memo) != drawnByQt(*memo, prefixShown() + payload));
    QCOMPARE(memo->CharacterRect(memo->TextLength()), typed->CharacterRect(typed->TextLength()));
}

void TestMemoLayout::isolatesFallBackUnderTheTestsFonts() {
    // The tests' own fonts (fonts/fonts.conf) are DejaVu and fallbacks for the characters DejaVu
    // lacks: the isolates', in a font with taller rows, as many desktops have them and as the rows
    // above must not show; and the control pictures.
    if (!qEnvironmentVariable("FONTCONFIG_FILE").endsWith(QStringLiteral("/fonts/fonts.conf")))
        QSKIP("on the machine's own fonts");
    const auto memo = shownLog();
    // A text's one row as Qt lays it out: its height, and the fonts its glyphs are in.
    const auto row = [&](const QString &text) {
        QTextLayout layout(text, memo->font());
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLeadingIncluded(true);
        layout.endLayout();
        QStringList families;
        for (const QGlyphRun &run : layout.glyphRuns())
            families << run.rawFont().familyName();
        families.removeDuplicates();
        return std::make_pair(line.height(), families);
    };
    const auto [isolatedHeight, isolatedFamilies] = row(prefixShown() + Fsi + "hello" + Pdi);
    const auto [plainHeight, plainFamilies] = row(prefixShown() + "hello");
    QCOMPARE(plainFamilies, QStringList{QStringLiteral("DejaVu Sans")});
    QCOMPARE(isolatedFamilies.size(), 2);
    QVERIFY2(isolatedHeight > plainHeight, qPrintable(isolatedFamilies.join(u',')));
    // FreeFont draws the control pictures, as the rows of control bytes compare.
    QVERIFY(picturesHaveGlyphs(memo->font(), QString::fromUtf8("␁␂␟␡␛␇␉␍␊")));
}

namespace {

// A named character's box as it is meant to look, drawn in a cell of the log's size: the box one
// pixel inside the cell, the name centred in it, both in the name's colour (the text's at reduced
// contrast), on the background.
QImage namedByHand(QSize cell, const QString &name, const QFont &lineFont, QColor background,
                   QColor text) {
    QImage image(cell, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter painter(&image);
    painter.setPen(NameColour(text));
    const QRect box(1, 1, cell.width() - 3, cell.height() - 3);
    painter.drawRect(box);
    painter.setFont(NameFont(lineFont));
    painter.drawText(QRectF(box).adjusted(0, 0, 1, 1), Qt::AlignCenter, name);
    return image;
}

} // namespace

void TestMemoLayout::hiddenCharactersAreDrawnByName_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("shown");
    // Each named character's offset in the payload and its name.
    QTest::addColumn<QList<int>>("at");
    QTest::addColumn<QStringList>("names");
    // Offsets in the payload whose characters are drawn from left to right in this order.
    QTest::addColumn<QList<int>>("leftToRight");
    const QString hebrew = QString::fromUtf8("שלום");
    const auto utf8 = [](const QString &text) { return text.toUtf8(); };
    QTest::newRow("escape sequence")
        << QByteArray("\x1b[31mred\x1b[0m\x07") << QString::fromUtf8("␛[31mred␛[0m␇")
        << QList<int>{0, 8, 12} << QStringList{"ESC", "ESC", "BEL"} << QList<int>{0, 1, 8, 9, 12};
    QTest::newRow("controls and DEL, windows-1251")
        << QByteArray("\x01\x02\x1f\x7f\xef\xf0") << QString::fromUtf8("␁␂␟␡пр")
        << QList<int>{0, 1, 2, 3} << QStringList{"SOH", "STX", "US", "DEL"}
        << QList<int>{0, 1, 2, 3, 4, 5};
    QTest::newRow("NUL, tab and breaks")
        << QByteArray("a\tb\r\n\0c", 7) << QString::fromUtf8("a␉b␍␊␀c") << QList<int>{1, 3, 4, 5}
        << QStringList{"HT", "CR", "LF", "NUL"} << QList<int>{0, 1, 2, 3, 4, 5, 6};
    // An override is shown where it stands and reorders nothing.
    const QString spoof = "x " + QString(QChar(0x202E)) + "evil.exe txt" + QChar(0x202C) + " y";
    QTest::newRow("right-to-left override")
        << utf8(spoof) << spoof << QList<int>{2, 15} << QStringList{"RLO", "PDF"}
        << QList<int>{0, 2, 3, 4, 7, 11, 14, 15, 17};
    const QString digits = QString(QChar(0x202E)) + "12345";
    QTest::newRow("right-to-left override of digits")
        << utf8(digits) << digits << QList<int>{0} << QStringList{"RLO"}
        << QList<int>{0, 1, 2, 3, 4, 5};
    const QString embeddings =
        QString(QChar(0x202A)) + "ab" + QChar(0x202B) + "cd" + QChar(0x202D) + "ef" + QChar(0x202C);
    QTest::newRow("embeddings and an override")
        << utf8(embeddings) << embeddings << QList<int>{0, 3, 6, 9}
        << QStringList{"LRE", "RLE", "LRO", "PDF"} << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const QString isolates =
        QString(QChar(0x2066)) + "a" + QChar(0x2067) + "b" + QChar(0x2068) + "c" + QChar(0x2069);
    QTest::newRow("isolates") << utf8(isolates) << isolates << QList<int>{0, 2, 4, 6}
                              << QStringList{"LRI", "RLI", "FSI", "PDI"}
                              << QList<int>{0, 1, 2, 3, 4, 5, 6};
    const QString marks =
        "1" + QString(QChar(0x200F)) + "2" + QChar(0x200E) + "3" + QChar(0x061C) + "4";
    QTest::newRow("marks") << utf8(marks) << marks << QList<int>{1, 3, 5}
                           << QStringList{"RLM", "LRM", "ALM"} << QList<int>{0, 1, 2, 3, 4, 5, 6};
    const QString zeroWidth = QString(QChar(0xFEFF)) + "a" + QChar(0x200B) + "b" + QChar(0x2060);
    QTest::newRow("byte order mark, zero-width space, word joiner")
        << utf8(zeroWidth) << zeroWidth << QList<int>{0, 2, 4} << QStringList{"BOM", "ZWSP", "WJ"}
        << QList<int>{0, 1, 2, 3, 4};
    // Right-to-left text keeps its order, in the payload's isolate, the names among it; a PDI
    // first, now shown, no longer ends the isolate before it starts.
    const QString pdiFirst = QString(QChar(0x2069)) + hebrew;
    QTest::newRow("a PDI, then right-to-left") << utf8(pdiFirst) << pdiFirst << QList<int>{0}
                                               << QStringList{"PDI"} << QList<int>{4, 3, 2, 1, 0};
    const QString controlsInHebrew = hebrew.left(2) + QString::fromUtf8("␛") + hebrew.mid(2);
    QTest::newRow("a control byte in right-to-left text")
        << QByteArray() + utf8(hebrew.left(2)) + "\x1b" + utf8(hebrew.mid(2)) << controlsInHebrew
        << QList<int>{2} << QStringList{"ESC"} << QList<int>{4, 3, 2, 0};
}

void TestMemoLayout::hiddenCharactersAreDrawnByName() {
    QFETCH(QByteArray, payload);
    QFETCH(QString, shown);
    QFETCH(QList<int>, at);
    QFETCH(QStringList, names);
    QFETCH(QList<int>, leftToRight);
    const auto memo = shownLog();
    const std::string line = prefixBytes() + payload.toStdString();
    memo->Lines.Add(std::vector<TAnsiLine>{{line, prefixBytes().size()}});
    memo->Lines.Add(QStringLiteral("next"));
    const qsizetype payloadStart = prefixShown().size();

    // The text is as it came: search, copy and Save Log As see the characters themselves.
    const QString text = prefixShown() + shown;
    QCOMPARE(memo->Document().Line(0), text);
    memo->SelectAll();
    memo->Copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), text + "\nnext\n");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    QCOMPARE(SaveLogToFile(memo->Document(), path, {}).status, TLogSaveResult::Saved);
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(saved.readAll()), text + "\nnext\n");

    // The rows are as tall as those of the same line without the names: the line below starts
    // where it does below a plain line.
    const auto plain = shownLog();
    plain->Lines.Add(prefixShown() + QStringLiteral("plain"));
    plain->Lines.Add(QStringLiteral("next"));
    const qsizetype next = memo->Document().LineStart(1);
    QCOMPARE(memo->CharacterRect(next).top(),
             plain->CharacterRect(plain->Document().LineStart(1)).top());
    const int rowHeight = plain->CharacterRect(0).height();

    // Each box is drawn as the reference has it, in the text's colour and, selected, in the
    // selection's, wide enough for its name, where the character's box is (to a pixel's rounding
    // of where it starts and how wide it is).
    const QFont nameFont = NameFont(memo->font());
    QMap<int, int> drawnAt;
    for (const bool selected : {false, true}) {
        if (selected)
            memo->SelectAll();
        else
            memo->SetSelStart(next);
        const QImage drawn = drawnByLog(*memo);
        const QPalette colours = memo->palette();
        for (qsizetype i = 0; i < at.size(); ++i) {
            const QRect cell = memo->CharacterRect(payloadStart + at[i]);
            QVERIFY2(cell.width() >= QFontMetricsF(nameFont).horizontalAdvance(names[i]) + 4,
                     qPrintable(names[i]));
            QCOMPARE(cell.height(), rowHeight);
            bool found = false;
            for (int width = cell.width() - 1; width <= cell.width() + 1 && !found; ++width) {
                const QImage expected = namedByHand(
                    QSize(width, cell.height()), names[i], memo->font(),
                    colours.color(selected ? QPalette::Highlight : QPalette::Base),
                    colours.color(selected ? QPalette::HighlightedText : QPalette::Text));
                // Inside the cell's edge, where a neighbour's glyph may reach.
                const QRect inside(1, 1, width - 2, cell.height() - 2);
                for (int dx = -2; dx <= 2 && !found; ++dx) {
                    if (drawn.copy(inside.translated(cell.topLeft() + QPoint(dx, 0))) ==
                        expected.copy(inside)) {
                        found = true;
                        drawnAt[at[i]] = cell.left() + dx;
                    }
                }
            }
            if (!found)
                drawn.save(QDir::temp().filePath(QStringLiteral("named-drawn.png")));
            QVERIFY2(found, qPrintable(names[i]));
        }
    }

    // The order on screen is the order of the characters themselves, but for right-to-left text.
    const auto leftOf = [&](int offset) {
        return drawnAt.contains(offset) ? drawnAt[offset]
                                        : memo->CharacterRect(payloadStart + offset).center().x();
    };
    for (qsizetype i = 1; i < leftToRight.size(); ++i) {
        QVERIFY2(
            leftOf(leftToRight[i - 1]) < leftOf(leftToRight[i]),
            qPrintable(QStringLiteral("%1 before %2").arg(leftToRight[i - 1]).arg(leftToRight[i])));
        QCOMPARE(memo->CharacterRect(payloadStart + leftToRight[i]).top(),
                 memo->CharacterRect(0).top());
    }

    // The caret steps over each of them as one character, and a click on one half of a box puts
    // it before and on the other after (the right half after, but in right-to-left text).
    memo->activateWindow();
    memo->setFocus();
    for (const int offset : at) {
        memo->SetSelStart(payloadStart + offset);
        QTest::keyClick(memo.get(), Qt::Key_Right);
        QCOMPARE(memo->Caret(), payloadStart + offset + 1);
        const QRect cell = memo->CharacterRect(payloadStart + offset);
        const qsizetype right = memo->PositionAt(cell.center() + QPoint(cell.width() / 4, 0));
        const qsizetype left = memo->PositionAt(cell.center() - QPoint(cell.width() / 4, 0));
        QCOMPARE(std::minmax(left, right),
                 std::minmax(payloadStart + offset, payloadStart + offset + 1));
    }
}

void TestMemoLayout::namesOfControlBytesTellThemApart() {
    // ESC, BEL, TAB and DEL side by side: four boxes of one width, no two alike, each with its
    // name drawn in it (more than its frame).
    const auto memo = shownLog();
    memo->Lines.Add(
        std::vector<TAnsiLine>{{prefixBytes() + "\x1b\x07\x09\x7f", prefixBytes().size()}});
    const qsizetype start = prefixShown().size();
    const QImage drawn = drawnByLog(*memo);
    QList<QImage> boxes;
    for (qsizetype i = 0; i < 4; ++i) {
        const QRect cell = memo->CharacterRect(start + i);
        QCOMPARE(cell.width(), memo->CharacterRect(start).width());
        boxes << drawn.copy(cell);
        const QImage frame =
            namedByHand(cell.size(), QString(), memo->font(), memo->palette().color(QPalette::Base),
                        memo->palette().color(QPalette::Text));
        QVERIFY(boxes.back() != frame);
    }
    for (qsizetype i = 0; i < boxes.size(); ++i) {
        for (qsizetype j = i + 1; j < boxes.size(); ++j)
            QVERIFY(boxes[i] != boxes[j]);
    }
}

void TestMemoLayout::typedControlPictureIsNamed() {
    // A control picture pasted into a line drawn already is boxed like one received.
    const auto memo = shownLog();
    memo->Lines.Add(QStringLiteral("abc"));
    const int narrow = memo->CharacterRect(1).width();
    QVERIFY(!drawnByLog(*memo).isNull());
    memo->ReplaceText(1, 0, QString::fromUtf8("␛"));
    QCOMPARE(memo->Document().Line(0), QString::fromUtf8("a␛bc"));
    const QRect cell = memo->CharacterRect(1);
    QVERIFY(cell.width() >= QFontMetricsF(NameFont(memo->font())).horizontalAdvance("ESC") + 4);
    QVERIFY(cell.width() > narrow);
}

UDPEEK_TEST_MAIN(TestMemoLayout)
#include "tst_memolayout.moc"
