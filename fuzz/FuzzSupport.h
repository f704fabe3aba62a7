#pragma once

// What the fuzz targets' oracles share: a UTF-8 decoder and the marks the log shows a payload's
// line breaks as, both written from their rules alone and not from the code under test.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

// Aborts, naming the check's line, when it fails.
void check(bool ok, int line = __builtin_LINE());

// Decodes UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing above U+10FFFF.
// False for any other text.
bool decodeUtf8(std::string_view bytes, QString &decoded);

// Whether a character starts a new line in any of the ways a text can: CR, LF, VT, FF, NEL,
// LINE SEPARATOR and PARAGRAPH SEPARATOR.
bool isLineBreak(char16_t c);
// A payload as the log should show it: each control character and line break replaced by its
// mark.
QString marked(QString text);
// The other way: each mark replaced by the character it stands for.
QString unmarked(QString text);

} // namespace fuzz
