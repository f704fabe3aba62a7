#pragma once

// What a log shows of the numbered datagrams the senders sent.

#include <cstdint>
#include <map>

class TLogText;

struct LogCount {
    uint64_t shown = 0;
    uint64_t unique = 0;
    uint64_t duplicates = 0;
    uint64_t reordered = 0;
    uint64_t lossReported = 0;
    std::map<uint64_t, uint64_t> perSender; // sender -> lines shown
};

// Counts the lines of numbered payloads, each sender's numbers stride apart (Senders.h), the
// duplicates among the numbers below range, the lines shown out of a sender's order, and the
// losses the log reports.
LogCount CountLog(const TLogText &text, uint64_t stride, uint64_t range);
