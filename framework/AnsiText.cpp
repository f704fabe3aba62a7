#include "AnsiText.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

constexpr char16_t ShownZero = u'\u2400';

QString showZeros(QString text) {
    text.replace(QChar(u'\0'), QChar(ShownZero));
    return text;
}

bool isAscii(std::string_view text) {
    for (const char c : text) {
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
    if (isAscii(text))
        return showZeros(QString::fromLatin1(bytes(text)));
    return showZeros(fromWindows1251(text));
}

QString PayloadToDisplay(std::string_view text) {
    if (isAscii(text))
        return showZeros(QString::fromLatin1(bytes(text)));
    // Keep a leading byte order mark: the payload is shown whole.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString decoded = utf8.decode(bytes(text));
    if (!utf8.hasError())
        return showZeros(std::move(decoded));
    return showZeros(fromWindows1251(text));
}

AnsiString DisplayToAnsi(const QString &text) {
    QStringEncoder encoder("windows-1251", QStringEncoder::Flag::Stateless);
    const QByteArray encoded = encoder.encode(text);
    return AnsiString(encoded.constData(), static_cast<size_t>(encoded.size()));
}
