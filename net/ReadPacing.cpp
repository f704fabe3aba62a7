/*
 * Works out from the buffer size and a reader's last turn how it waits next, keeping no state
 * between calls.
 */
#include "ReadPacing.h"

#include <algorithm>

namespace net {

int64_t DozeNs(int64_t bufferBytes) {
    // 2 MiB gives 2097152 * 10^9 / (1.28 * 10^9) / 2 = 819200 ns, within the limits; 4 MiB gives
    // 1638400, cut to MaxDozeNs.
    const int64_t dozeNs = bufferBytes * 1'000'000'000 / (PeakDatagramsPerS * DatagramSpace) / 2;
    return dozeNs < MinDozeNs ? 0 : std::min(dozeNs, MaxDozeNs);
}

ReaderWait NextWait(const ReaderTurn &turn) {
    const ReaderWait wait = turn.othersAsleep ? ReaderWait::Receive : ReaderWait::Socket;
    if (turn.dozeNs <= 0)
        return wait;
    if (!turn.first)
        return turn.sinceFillingNs < FloodLingerNs ? ReaderWait::Doze : ReaderWait::Park;
    const bool doze =
        turn.dozed ? turn.taken >= 2 : turn.taken > 0 && turn.waitedNs < turn.dozeNs / 2;
    return doze ? ReaderWait::Doze : wait;
}

bool DropCheckDue(int64_t takenBytes, int64_t bufferBytes) {
    return takenBytes >= bufferBytes / 4;
}

bool CallHelper(bool full, uint64_t takenSinceWait, uint64_t receiveLines) {
    return full && takenSinceWait >= HelperCallReceives * receiveLines;
}

} // namespace net
