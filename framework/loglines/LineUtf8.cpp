#include "LineUtf8.h"

#include "AnsiText.h"
#include "ByteShown.h"
#include "LogText.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// The UTF-8 of what each byte shows as in a fixed part, and in an ASCII payload, taken from the
// log's own decoding; usable when each byte shows as one character whatever its neighbours.
struct ByteShapes {
    struct Shape {
        char bytes[3];
        uint8_t size;
    };
    Shape fixed[256];
    Shape payload[128];
    // The payload bytes that do not show as themselves.
    bool marked[128];
    bool usable = true;
};

ByteShapes::Shape shapeOf(char16_t shown) {
    ByteShapes::Shape shape{};
    const QByteArray utf8 = QString(QChar(shown)).toUtf8();
    std::memcpy(shape.bytes, utf8.constData(), std::min<size_t>(size_t(utf8.size()), 3));
    shape.size = uint8_t(std::min<qsizetype>(utf8.size(), 3));
    return shape;
}

const ByteShapes &byteShapes() {
    static const ByteShapes shapes = [] {
        ByteShapes s;
        const TByteShown &shown = ByteShown();
        for (int b = 0; b < 256; ++b)
            s.fixed[b] = shapeOf(shown.fixed[b]);
        for (int b = 0; b < 128; ++b) {
            s.payload[b] = shapeOf(shown.payload[b]);
            s.marked[b] = shown.payload[b] != char16_t(b);
        }
        s.usable = shown.usable;
        return s;
    }();
    return shapes;
}

// Puts bytes at the end of to by their shapes.
void appendShaped(std::string &to, std::string_view bytes, const ByteShapes::Shape *shapes) {
    const size_t at = to.size();
    to.resize(at + 3 * bytes.size());
    char *out = to.data() + at;
    for (const char c : bytes) {
        const ByteShapes::Shape &shape = shapes[static_cast<unsigned char>(c)];
        std::memcpy(out, shape.bytes, 3);
        out += shape.size;
    }
    to.resize(size_t(out - to.data()));
}

// Puts an ASCII payload at the end of to, its runs of bytes that show as themselves whole.
void appendPayload(std::string &to, std::string_view bytes, const ByteShapes &shapes) {
    size_t run = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (!shapes.marked[b])
            continue;
        to.append(bytes.data() + run, i - run);
        to.append(shapes.payload[b].bytes, shapes.payload[b].size);
        run = i + 1;
    }
    to.append(bytes.data() + run, bytes.size() - run);
}

void appendReplacements(std::string &to, qsizetype length) {
    for (qsizetype i = 0; i < length; ++i)
        to.append("\xEF\xBF\xBD", 3);
}

} // namespace

TLineUtf8::TLineUtf8() {
    byteShapes();
}

void TLineUtf8::Append(std::string &to, const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    to.append(utf8.constData(), size_t(utf8.size()));
}

void TLineUtf8::Append(std::string &to, const TLogStore::Record &record, qsizetype length) {
    const ByteShapes &shapes = byteShapes();
    const std::string_view bytes = record.bytes;
    const size_t fixed = std::min<size_t>(record.payloadStart, bytes.size());
    if (record.kind == TLogStore::Kind::Ansi && shapes.usable && IsAscii(bytes.substr(fixed))) {
        // Each byte is one character.
        if (qsizetype(bytes.size()) != length) {
            appendReplacements(to, length);
            return;
        }
        const std::string_view fixedPart = bytes.substr(0, fixed);
        Fixed *turned = nullptr;
        for (Fixed &entry : m_fixed) {
            if (entry.bytes == fixedPart) {
                turned = &entry;
                break;
            }
        }
        if (!turned) {
            turned = &m_fixed[m_nextFixed++ % std::size(m_fixed)];
            turned->bytes.assign(fixedPart);
            turned->utf8.clear();
            appendShaped(turned->utf8, fixedPart, shapes.fixed);
        }
        to += turned->utf8;
        appendPayload(to, bytes.substr(fixed), shapes);
        return;
    }
    const QString text = TLogText::Decode(record);
    if (text.size() != length)
        appendReplacements(to, length);
    else
        Append(to, text);
}
