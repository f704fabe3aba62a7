#pragma once

// One reader's loop on the listening socket: it waits for datagrams (dozing, on the socket, or
// asleep until called for a flood: NextWait, ReadPacing.h), receives as many as are queued,
// builds their lines and hands them over to the UI thread; while its receives fill their batch it
// receives again at once, and calls a helper when it falls behind.
//
// Runs on the reader's own thread. It blocks in its waits, and in the hand-over while the backlog
// has no room; it ends when the crew stops or a receive fails.

#include "ArrivalMerge.h"
#include "LineBuilder.h"
#include "LineQueue.h"
#include "ReadPacing.h"
#include "ReaderCrew.h"
#include "Sockets.h"

#include <cstddef>
#include <cstdint>

class TReceiveLoop {
public:
    TReceiveLoop(size_t reader, net::TSocket socket, net::DatagramBatch &datagrams, int64_t dozeNs,
                 int64_t bufferBytes, net::ReaderCrew &crew, TMergeProducers &rounds,
                 TLineQueue &queue);

    // Returns the errno that ended it, or 0 when the crew stopped it.
    int Run();
    // After Run, on a socket shut down: takes, without waiting, what is still queued, up to the
    // first receive that brings a datagram that arrived after until (the steady clock), and hands
    // it over. So a listening that stops shows every datagram that had arrived before.
    void Drain(int64_t until);

private:
    // Reports the losses it holds, hands its lines over, and waits as NextWait says; false when
    // the loop is to end (the crew stopped, or the wait on the socket failed).
    bool Wait();
    // Begins a round and receives what is queued; the count taken, or -1 with the errno kept.
    int Receive();
    // Builds the lines of what the receive took, ends the round and hands the lines over when
    // they are many; true when the receive filled its batch.
    bool Handle(int received, const TMergeRounds &needs);
    // After a receive that took less than it could: reports the drops a look before found, and
    // looks at the kernel's count when one is due; true when the reader is to receive again
    // before it waits, for drops that came since.
    bool LookForDrops(const TMergeRounds &needs);
    // Hands the batch over, or delivers the round of a reader that holds no line.
    void Deliver();

    const size_t m_reader;
    const net::TSocket m_socket;
    net::DatagramBatch &m_datagrams;
    const int64_t m_dozeNs;
    // The socket's receive buffer as the kernel reports it.
    const int64_t m_bufferBytes;
    net::ReaderCrew &m_crew;
    TMergeProducers &m_rounds;
    TLineQueue &m_queue;
    TLineBuilder m_builder;
    TLineBatch m_batch;
    uint32_t m_round = 0;
    // What the reader knows for its next wait.
    net::ReaderTurn m_turn;
    // When the wait began, and whether the next receive does the waiting.
    int64_t m_waitBegan = 0;
    bool m_blocking = false;
    // When a receive of its own last filled its batch, or it was called for a flood.
    int64_t m_filling = INT64_MIN / 2;
    // The kernel's count of drops as last looked at, and whether it is to be reported.
    uint32_t m_dropped = 0;
    bool m_lookForDrops = false;
    int m_error = 0;
};
