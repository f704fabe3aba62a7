/*
 * Builds log lines as 8-bit text, appending to the caller's buffer so that a batch can hold many
 * back to back, and passes them on for display.
 */
#include "LineText.h"

#include "Sockets.h"

#include <string>

namespace {

// "Сообщение с адреса " in Windows-1251.
constexpr std::string_view ReceivedPrefix =
    "\xD1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5 \xF1 \xE0\xE4\xF0\xE5\xF1\xE0 ";
// The sum is 42; a prefix of another length stops the build until the header agrees.
static_assert(MostLinePrefixBytes == ReceivedPrefix.size() + 15 + 1 + 5 + 2);

// "Потеряно сообщений: " in Windows-1251.
constexpr std::string_view LostPrefix =
    "\xCF\xEE\xF2\xE5\xF0\xFF\xED\xEE \xF1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE9: ";

void AppendNumber(AnsiString &text, unsigned n) {
    char digits[10];
    int i = 0;
    // Digits come lowest first, 80 as '0' then '8', so they are stored and then written backwards;
    // 0 still gives one digit.
    do {
        digits[i++] = char('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (i > 0)
        text.push_back(digits[--i]);
}

} // namespace

AnsiString LostLine(uint32_t count) {
    return AnsiString(LostPrefix) + std::to_string(count);
}

size_t AppendLine(AnsiString &text, std::string_view address, int port, std::string_view payload) {
    text.append(ReceivedPrefix).append(address).append(1, ':');
    AppendNumber(text, unsigned(port));
    text.append(": ");
    // Counted from the start of text, not of this line.
    const size_t payloadStart = text.size();
    text.append(payload);
    return payloadStart;
}

AnsiString BuildLine(const sockaddr_in &source, std::string_view payload) {
    AnsiString line;
    AppendLine(line, net::inet_ntoa(source.sin_addr), net::ntohs(source.sin_port), payload);
    return line;
}

QString DisplayLine(std::string_view line, size_t payloadStart) {
    return AnsiLineToDisplay(line, payloadStart);
}
