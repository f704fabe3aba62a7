/*
 * Stateless threshold tests: with receiveLines at 128, a batch is due from 384 lines or 1 MiB.
 */
#include "HandOver.h"

bool HandOverNow(size_t lines, size_t bytes, size_t receiveLines) {
    return lines >= HandOverReceives * receiveLines || bytes >= HandOverBytes;
}

bool BacklogRoom(size_t pending, size_t cost, size_t limit, bool holdsNone, bool awaited) {
    return pending + cost <= limit || holdsNone || awaited;
}
