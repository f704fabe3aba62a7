#include "LineUtf8.h"

#include "AnsiText.h"
#include "ByteShown.h"
#include "LogText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // None of the printable bytes, 0x20 to 0x7E, is marked.
    bool printableAsIs = true;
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
            if (b >= 0x20 && b <= 0x7E && s.marked[b])
                s.printableAsIs = false;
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

// Whether every byte is printable ASCII, 0x20 to 0x7E: what a stream mostly brings, checked 16
// bytes at a time where the processor can, as a look at each byte took about half the time a line
// was logged in.
bool isPrintableAscii(std::string_view bytes) {
    const char *p = bytes.data();
    size_t n = bytes.size();
#if defined(__SSE2__)
    // As signed bytes, those below 0x20 and those of 0x80 and up are less than 0x20.
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(0x7F);
    __m128i outside = _mm_setzero_si128();
    for (; n >= 16; p += 16, n -= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        outside =
            _mm_or_si128(outside, _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del)));
    }
    if (_mm_movemask_epi8(outside) != 0)
        return false;
#endif
    for (; n > 0; ++p, --n) {
        const auto b = static_cast<unsigned char>(*p);
        if (b < 0x20 || b > 0x7E)
            return false;
    }
    return true;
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

// Whether two fixed parts are the same: those of the senders of a stream differ mostly in their
// last bytes (the port), which are compared first.
bool sameBytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    if (a.size() >= 8) {
        uint64_t endA;
        uint64_t endB;
        std::memcpy(&endA, a.data() + a.size() - 8, 8);
        std::memcpy(&endB, b.data() + b.size() - 8, 8);
        if (endA != endB)
            return false;
    }
    return a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0;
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

const std::string &TLineUtf8::FixedUtf8(std::string_view fixedPart) {
    for (Fixed &entry : m_fixed) {
        if (sameBytes(entry.bytes, fixedPart))
            return entry.utf8;
    }
    Fixed &turned = m_fixed[m_nextFixed++ % std::size(m_fixed)];
    turned.bytes.assign(fixedPart);
    turned.utf8.clear();
    appendShaped(turned.utf8, fixedPart, byteShapes().fixed);
    return turned.utf8;
}

// An 8-bit record whose payload is ASCII, with shapes usable, shows each byte as one character.
void TLineUtf8::Append(std::string &to, const TLogStore::Record &record, qsizetype length) {
    const ByteShapes &shapes = byteShapes();
    const std::string_view bytes = record.bytes;
    const size_t fixed = std::min<size_t>(record.payloadStart, bytes.size());
    const std::string_view payload = bytes.substr(fixed);
    const bool printable = shapes.printableAsIs && isPrintableAscii(payload);
    if (record.kind == TLogStore::Kind::Ansi && shapes.usable && (printable || IsAscii(payload))) {
        if (length != AsDecoded && qsizetype(bytes.size()) != length) {
            appendReplacements(to, length);
            return;
        }
        to += FixedUtf8(bytes.substr(0, fixed));
        if (printable)
            to.append(payload.data(), payload.size());
        else
            appendPayload(to, payload, shapes);
        return;
    }
    const QString text = TLogText::Decode(record);
    if (length != AsDecoded && text.size() != length)
        appendReplacements(to, length);
    else
        Append(to, text);
}

char *TLineUtf8::Put(char *out, size_t room, const TLogStore::Record &record) {
    const ByteShapes &shapes = byteShapes();
    const std::string_view bytes = record.bytes;
    const size_t fixed = std::min<size_t>(record.payloadStart, bytes.size());
    const std::string_view payload = bytes.substr(fixed);
    if (record.kind == TLogStore::Kind::Ansi && shapes.usable && shapes.printableAsIs &&
        isPrintableAscii(payload)) {
        const std::string &fixedUtf8 = FixedUtf8(bytes.substr(0, fixed));
        if (fixedUtf8.size() + payload.size() > room)
            return nullptr;
        std::memcpy(out, fixedUtf8.data(), fixedUtf8.size());
        out += fixedUtf8.size();
        std::memcpy(out, payload.data(), payload.size());
        return out + payload.size();
    }
    std::string line;
    Append(line, record, AsDecoded);
    if (line.size() > room)
        return nullptr;
    std::memcpy(out, line.data(), line.size());
    return out + line.size();
}
