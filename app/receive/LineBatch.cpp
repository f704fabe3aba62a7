#include "LineBatch.h"

uint64_t TLineBatch::Datagrams() const {
    uint64_t count = 0;
    for (const TEntry &entry : Entries)
        count += entry.Port == NoSender ? entry.Lost : 1;
    return count;
}
