// The layout of received lines in the log, drawn on the offscreen platform: a payload's control
// bytes as their control pictures, and its direction isolated as if it were wrapped in FIRST
// STRONG ISOLATE and POP DIRECTIONAL ISOLATE, compared with what a QTextLayout given that
// isolation explicitly draws. The text itself stays as it came, and the isolation adds nothing
// that shows but the order: a received line is as tall as the same text typed, whichever fonts
// the machine has (a desktop's fallback fonts hold the isolates' characters, with taller rows).

#include "AnsiText.h"
#include "Memo.h"
#include "TestSupport.h"

#include <QClipboard>
#include <QGlyphRun>
#include <QInputMethodEvent>
#include <QPainter>
#include <QRawFont>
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
    QTest::newRow("right-to-left override") << utf8(QChar(0x202E) + QStringLiteral("evil.exe"))
                                            << QChar(0x202E) + QStringLiteral("evil.exe") << false;
    QTest::newRow("right-to-left embedding, then a number")
        << utf8(QChar(0x202B) + QStringLiteral("12 ab") + hebrew)
        << QChar(0x202B) + QStringLiteral("12 ab") + hebrew << false;
    QTest::newRow("isolates of its own, unclosed")
        << utf8(QChar(0x2067) + hebrew + QChar(0x2066) + QStringLiteral("x"))
        << QChar(0x2067) + hebrew + QChar(0x2066) + QStringLiteral("x") << false;
    QTest::newRow("a PDI of its own, first")
        << utf8(QChar(0x2069) + hebrew) << QChar(0x2069) + hebrew << false;
    QTest::newRow("a PDI of its own ends the isolate")
        << utf8(QStringLiteral("1 ") + QChar(0x2069) + hebrew)
        << QStringLiteral("1 ") + QChar(0x2069) + hebrew << false;
    QTest::newRow("zero-width characters stay")
        << utf8(QString::fromUtf8("a\u200Bb\u200Dc\uFEFF") + hebrew)
        << QString::fromUtf8("a\u200Bb\u200Dc\uFEFF") + hebrew << false;
    QTest::newRow("right-to-left over several rows")
        << utf8("1 " + (hebrew + u' ').repeated(12)) << "1 " + (hebrew + u' ').repeated(12) << true;
    // Laid out in pieces, each with the isolate's start.
    QTest::newRow("right-to-left over several pieces")
        << utf8("1 " + (hebrew + u' ').repeated(500)) << "1 " + (hebrew + u' ').repeated(500)
        << true;
    // Control bytes are drawn as their pictures, in isolation all the same.
    QTest::newRow("escape sequence")
        << QByteArray("\x1b[31mred\x1b[0m\x07") << QString::fromUtf8("␛[31mred␛[0m␇") << false;
    QTest::newRow("controls and DEL, windows-1251")
        << QByteArray("\x01\x02\x1f\x7f\xef\xf0\xe8\xe2\xe5\xf2") << QString::fromUtf8("␁␂␟␡привет")
        << false;
    QTest::newRow("tab and breaks")
        << QByteArray("a\tb\r\nc") << QString::fromUtf8("a␉b␍␊c") << false;
    QTest::newRow("controls, then right-to-left")
        << QByteArray("\x01 ") + utf8(hebrew) << QString::fromUtf8("␁ ") + hebrew << true;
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
    // The bytes themselves, unmarked, would not be drawn as the pictures are.
    if (shown != QString::fromUtf8(payload) && picturesHaveGlyphs(memo->font(), shown))
        QVERIFY(drawn != isolatedByQt(*memo, QString::fromUtf8(payload)));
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

UDPEEK_TEST_MAIN(TestMemoLayout)
#include "tst_memolayout.moc"
