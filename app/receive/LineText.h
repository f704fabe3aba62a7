#pragma once

// The text of the log's lines: the 8-bit line a datagram becomes, the line that counts what was
// lost, and how a line is shown. Pure functions; any thread.

#include "AnsiText.h"

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

// The 8-bit line a datagram becomes: "Сообщение с адреса " (Windows-1251), the sender's address,
// ":", its port, ": " and the payload byte for byte. AppendLine puts it at the end of a text and
// returns where its payload starts there.
AnsiString BuildLine(const sockaddr_in &source, std::string_view payload);
size_t AppendLine(AnsiString &text, std::string_view address, int port, std::string_view payload);
// The most bytes AppendLine puts before a payload from an IPv4 sender: the prefix, the longest
// address and port. An IPv6 sender's prefix can be longer.
inline constexpr size_t MostLinePrefixBytes = 19 + 15 + 1 + 5 + 2;
// The line that reports datagrams the kernel dropped: "Потеряно сообщений: " and their count.
AnsiString LostLine(uint32_t count);
// The line as the log shows it: the fixed part decoded as Windows-1251, the payload by
// PayloadToDisplay.
QString DisplayLine(std::string_view line, size_t payloadStart);
