#include "AnsiText.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr char16_t ShownZero = u'\u2400';

// Shows each zero character of a text from a position on as U+2400.
void showZeros(QString &text, qsizetype from = 0) {
    for (qsizetype i = from; i < text.size(); ++i) {
        if (text.at(i) == QChar(u'\0'))
            text[i] = QChar(ShownZero);
    }
}

// The mark a payload character is shown as, or the character itself: each C0 control and DEL
// as its control picture (U+2400 to U+241F, U+2421), so that no byte of a payload reads as a
// character the peer did not send; NEL and the Unicode separators as marks of their own.
// Windows-1251 has no byte for U+0085, U+2028 or U+2029 (its 0x85 is U+2026), so only a UTF-8
// payload brings them.
char16_t shownPayloadChar(char16_t c) {
    if (c < 0x20)
        return char16_t(ShownZero + c);
    switch (c) {
    case u'\x7f':
        return u'\u2421'; // SYMBOL FOR DELETE
    case u'\u0085':
        return u'\u2424'; // SYMBOL FOR NEWLINE
    case u'\u2028':
        return u'\u21B5'; // DOWNWARDS ARROW WITH CORNER LEFTWARDS
    case u'\u2029':
        return u'\u204B'; // REVERSED PILCROW SIGN
    default:
        return c;
    }
}

bool isPayloadMark(char16_t c) {
    return c < 0x20 || c == u'\x7f' || c == u'\u0085' || c == u'\u2028' || c == u'\u2029';
}

// Shows the control characters and the line breaks of a payload from a position on as visible
// marks, so that a payload never starts a line of its own.
void showPayloadMarks(QString &text, qsizetype from) {
    for (qsizetype i = from; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (isPayloadMark(c))
            text[i] = QChar(shownPayloadChar(c));
    }
}

QByteArrayView bytes(std::string_view text) {
    return QByteArrayView(text.data(), static_cast<qsizetype>(text.size()));
}

QString fromWindows1251(std::string_view text) {
    // One decoder a thread: Qt's named decoders are costly to open.
    thread_local QStringDecoder decoder("windows-1251", QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes(text));
}

} // namespace

QString AnsiToDisplay(std::string_view text) {
    QString shown = IsAscii(text) ? QString::fromLatin1(bytes(text)) : fromWindows1251(text);
    showZeros(shown);
    return shown;
}

void AppendPayloadToDisplay(QString &shown, std::string_view text) {
    const qsizetype from = shown.size();
    if (IsAscii(text)) {
        shown.append(QLatin1String(text.data(), qsizetype(text.size())));
    } else {
        // Keep a leading byte order mark: the payload is shown whole.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                      QStringDecoder::Flag::ConvertInitialBom);
        QString decoded = utf8.decode(bytes(text));
        shown.append(utf8.hasError() ? fromWindows1251(text) : decoded);
    }
    showPayloadMarks(shown, from);
}

QString PayloadToDisplay(std::string_view text) {
    QString shown;
    AppendPayloadToDisplay(shown, text);
    return shown;
}

QString AnsiLineToDisplay(std::string_view line, size_t payloadStart) {
    payloadStart = std::min(payloadStart, line.size());
    QString shown = AnsiToDisplay(line.substr(0, payloadStart));
    shown.reserve(shown.size() + qsizetype(line.size() - payloadStart));
    AppendPayloadToDisplay(shown, line.substr(payloadStart));
    return shown;
}

AnsiString DisplayToAnsi(const QString &text) {
    QStringEncoder encoder("windows-1251", QStringEncoder::Flag::Stateless);
    const QByteArray encoded = encoder.encode(text);
    return AnsiString(encoded.constData(), static_cast<size_t>(encoded.size()));
}

// Eight bytes at a time: a payload is looked at this way for every line shown, found or saved.
bool IsAscii(std::string_view bytes) {
    const char *p = bytes.data();
    size_t n = bytes.size();
    uint64_t high = 0;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        high |= word;
    }
    for (; n > 0; ++p, --n)
        high |= uint64_t(static_cast<unsigned char>(*p));
    return (high & 0x8080808080808080ull) == 0;
}
