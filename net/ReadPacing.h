#pragma once

// When the readers of one datagram socket doze, wait or call for help: pure decisions that each
// reader's thread makes between its receives. Nothing here blocks.
//
// The first reader waits on the socket, and dozes while a steady stream lasts: it sleeps a moment
// and takes what came meanwhile in one receive, rather than waking for each datagram. The other
// readers, the helpers, sleep until one is called for a flood, then doze between receives as the
// first does, until the flood is over.

#include <cstddef>
#include <cstdint>

namespace net {

// A doze lasts at most MaxDozeNs, and only as long as the kernel's receive buffer surely holds
// what comes meanwhile: loopback delivers up to about PeakDatagramsPerS, each taking about
// DatagramSpace bytes of the buffer. A buffer too small for a doze of MinDozeNs (a stock kernel's
// limit of 416 KiB allows 166 us) gets none: measured, even that doze lost part of a burst that
// the reader waking for each receive keeps.
inline constexpr int64_t MaxDozeNs = 1'000'000;
inline constexpr int64_t MinDozeNs = 500'000;
inline constexpr int64_t PeakDatagramsPerS = 1'000'000;
inline constexpr int64_t DatagramSpace = 1280;

// A helper called for a flood takes part until none of its receives has filled its batch for
// FloodLingerNs; then it sleeps until called again. Waiting on the socket instead, it would wake
// for almost every datagram that comes while the first reader dozes: measured at 200,000 a
// second, 13,000 wake-ups a second.
inline constexpr int64_t FloodLingerNs = 5'000'000;

// How long the first reader dozes on a socket whose receive buffer the kernel reports as
// bufferBytes: half the time the buffer takes to fill at the loopback's peak; 0, never.
int64_t DozeNs(int64_t bufferBytes);

// How a reader waits for its next receive: it dozes, waits on the socket until a datagram is
// queued, waits in the receive itself, or sleeps until it is called for a flood.
enum class ReaderWait { Doze, Socket, Receive, Park };

// What a reader knows when it is about to wait.
struct ReaderTurn {
    // The first reader, rather than a helper.
    bool first = true;
    // DozeNs of the socket.
    int64_t dozeNs = 0;
    // Whether its last wait was a doze.
    bool dozed = false;
    // Datagrams it took since its last wait.
    uint64_t taken = 0;
    // How long its last wait lasted.
    int64_t waitedNs = 0;
    // How long ago a receive of its own last filled its batch, or it was called.
    int64_t sinceFillingNs = INT64_MAX;
    // Whether every other reader sleeps until called, which only a reader that receives does.
    bool othersAsleep = false;
};

// The first reader dozes again while its doze gathered two datagrams or more, and begins to doze
// once a wait in the kernel ended within half a doze. A helper dozes while its flood lingers and
// sleeps after it. Where the buffer is too small to doze, it fills before a sleeping helper could
// be called: there every reader waits on the socket. A reader that would wait on the socket while
// every other sleeps waits in the receive itself: no other reader can take a datagram meanwhile,
// so none needs its round, and a datagram costs one call rather than two.
ReaderWait NextWait(const ReaderTurn &turn);

// The kernel's count of drops is read before a reader sleeps only once the readers took, since it
// was last read, datagrams that may have filled the receive buffer: drops need a full buffer, and
// what filled it was queued before them, so it was taken since. Each datagram counts as its
// payload and DropCheckSpace, more than the kernel charges for it, and a quarter of the buffer
// is enough, so that no drop goes unread; at 100 a second the count is read once in dozens.
inline constexpr int64_t DropCheckSpace = 2048;
bool DropCheckDue(int64_t takenBytes, int64_t bufferBytes);

// Whether a reader calls a helper after a receive that filled its batch: its receives since its
// last wait took HelperCallReceives batches or more, so the stream outruns it. Two in a row are
// often what a doze gathers at a few hundred thousand a second: measured at 200,000 a second from
// four senders, calling after two had three readers share the socket's queue lock, at 27 to 31 %
// of a core, against 16 to 18 % calling after four.
inline constexpr uint64_t HelperCallReceives = 4;
bool CallHelper(bool full, uint64_t takenSinceWait, uint64_t receiveLines);

} // namespace net
