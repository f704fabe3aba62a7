/*
 * Turns 8-bit text into QString for showing, and shown text back into windows-1251 bytes. The
 * fixed part of a line is read as windows-1251, while a payload is tried as UTF-8 first. Both ways
 * take pure ASCII by a shortcut and end by replacing the zeros in what they made.
 * AnsiLineToDisplay cuts a line at payloadStart and sends each part its own way.
 */
#include "AnsiText.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>

namespace {

constexpr char16_t ShownZero = u'\u2400';

// Shows each zero character of a text from a position on as U+2400.
void showZeros(QString &text, qsizetype from = 0) {
    for (qsizetype i = from; i < text.size(); ++i) {
        if (text.at(i) == QChar(u'\0'))
            text[i] = QChar(ShownZero);
    }
}

bool isAscii(std::string_view text) {
    for (const char c : text) {
        // Where char is signed, a byte such as 0xE0 is negative and would pass for ASCII without
        // the cast.
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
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
    QString shown = isAscii(text) ? QString::fromLatin1(bytes(text)) : fromWindows1251(text);
    showZeros(shown);
    return shown;
}

void AppendPayloadToDisplay(QString &shown, std::string_view text) {
    const qsizetype from = shown.size();
    if (isAscii(text)) {
        shown.append(QLatin1String(text.data(), qsizetype(text.size())));
    } else {
        // Keep a leading byte order mark: the payload is shown whole.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                      QStringDecoder::Flag::ConvertInitialBom);
        QString decoded = utf8.decode(bytes(text));
        // One malformed sequence sends the whole payload to windows-1251: the bytes E0 41 show as
        // a Cyrillic letter and a Latin A.
        shown.append(utf8.hasError() ? fromWindows1251(text) : decoded);
    }
    showZeros(shown, from);
}

QString PayloadToDisplay(std::string_view text) {
    QString shown;
    AppendPayloadToDisplay(shown, text);
    return shown;
}

QString AnsiLineToDisplay(std::string_view line, size_t payloadStart) {
    // substr throws for a start past the end; clamped, such a line is all fixed part.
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
