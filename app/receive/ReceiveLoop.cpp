// A reader's loop: wait, receive, build lines, hand over (ReceiveLoop.h).

#include "ReceiveLoop.h"

#include "HandOver.h"
#include "ReadPacing.h"

#include <cerrno>
#include <ctime>

namespace {
// The steady clock, as arrival times are given in.
int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}
} // namespace

TReceiveLoop::TReceiveLoop(size_t reader, net::TSocket socket, net::DatagramBatch &datagrams,
                           int64_t dozeNs, int64_t bufferBytes, net::ReaderCrew &crew,
                           TMergeProducers &rounds, TLineQueue &queue)
    : m_reader(reader)
    , m_socket(socket)
    , m_datagrams(datagrams)
    , m_dozeNs(dozeNs)
    , m_bufferBytes(bufferBytes)
    , m_crew(crew)
    , m_rounds(rounds)
    , m_queue(queue)
    , m_builder(crew, queue.OutOfMemory()) {}

void TReceiveLoop::Deliver() {
    if (m_batch.Entries.empty()) {
        m_queue.Delivered(m_reader, m_round);
        return;
    }
    try {
        m_queue.HandOver(m_reader, m_round, m_batch);
    } catch (const std::bad_alloc &) {
        m_builder.Lose(m_batch.Datagrams());
        m_batch.Clear();
        m_queue.OutOfMemory().store(true);
        m_queue.Delivered(m_reader, m_round);
    }
    m_batch.Reader = m_reader;
}

int TReceiveLoop::Run() {
    m_batch = m_queue.TakeSpare();
    m_batch.Reader = m_reader;
    const size_t capacity = size_t(m_datagrams.capacity());
    int error = 0;
    bool wait = true;
    uint32_t dropped = 0;
    bool lookForDrops = false;
    // The next receive waits for its first datagram.
    bool blocking = false;
    int64_t waitBegan = 0;
    net::ReaderTurn turn;
    turn.first = m_reader == 0;
    turn.dozeNs = m_dozeNs;
    // When a receive of its own last filled its batch, or it was called for a flood.
    int64_t filling = INT64_MIN / 2;
    // A flood can go on after the socket is shut down: the loop looks whether to end at each turn.
    while (!m_crew.stopping()) {
        if (wait) {
            if (m_builder.HasLost())
                m_builder.ReportLoss(m_batch, m_crew.seenDrops(), NowNs(), m_rounds.Begun());
            Deliver();
            waitBegan = NowNs();
            turn.sinceFillingNs = waitBegan - filling;
            turn.othersAsleep = m_crew.othersAsleep();
            const net::ReaderWait how = net::NextWait(turn);
            turn.dozed = how == net::ReaderWait::Doze;
            turn.taken = 0;
            if (how == net::ReaderWait::Doze) {
                const timespec pause{0, static_cast<long>(m_dozeNs)};
                nanosleep(&pause, nullptr);
            } else if (how == net::ReaderWait::Socket) {
                if (!m_crew.waitOnSocket(m_reader, error))
                    break;
            } else if (how == net::ReaderWait::Receive) {
                blocking = true;
            } else {
                if (!m_crew.park())
                    break;
                // Called for a flood: it takes part until the flood is over.
                filling = NowNs();
            }
            if (!blocking)
                turn.waitedNs = NowNs() - waitBegan;
            wait = false;
        }
        // A round begins before the receive takes anything, so that a line another reader
        // takes after it waits for this round.
        m_round = m_rounds.Begin(m_reader);
        const int received = net::recvbatch(m_socket, m_datagrams, blocking);
        if (received < 0) {
            error = errno;
            break;
        }
        if (blocking) {
            turn.waitedNs = NowNs() - waitBegan;
            blocking = false;
        }
        const TMergeRounds needs = m_rounds.Begun();
        if (received > 0) {
            turn.taken += unsigned(received);
            m_crew.took(m_builder.Build(m_datagrams, needs, m_batch));
        }
        m_rounds.End(m_reader, m_round);
        // The reader receives again at once while its receives fill their batch, and hands its
        // lines over before it sleeps, or once they are many.
        const bool full = size_t(received) == capacity;
        if (full)
            filling = NowNs();
        if (net::CallHelper(full, turn.taken, capacity))
            m_crew.call();
        if (HandOverNow(m_batch.Entries.size(), m_batch.Bytes.size(), capacity))
            Deliver();
        if (full)
            continue;
        // A receive that took less than it could found the queue empty. If no other reader holds
        // a datagram it has not yet looked at, every datagram queued before the drops counted
        // ahead of this receive is in a batch already, and any queued after them comes later: so
        // the drops are reported here, just after the latest datagram taken.
        if (lookForDrops && m_rounds.OthersDone(m_reader))
            m_builder.ReportLoss(m_batch, dropped, m_crew.latestArrival() + 1, needs);
        // Before a reader sleeps, drops counted since then send it to look once more. The reader
        // that takes the last datagrams of a flood may be any of them; while another is still
        // taking some, that one looks for itself, and the count stays due for it.
        lookForDrops = false;
        if (net::DropCheckDue(m_crew.takenSinceCheck(), m_bufferBytes)) {
            const bool past = net::dropCount(m_socket, dropped) && m_crew.dropsPast(dropped);
            if (!past)
                m_crew.checked();
            lookForDrops = past && m_rounds.OthersDone(m_reader);
        }
        wait = !lookForDrops;
    }
    Deliver();
    return error;
}

void TReceiveLoop::Drain(int64_t until) {
    const size_t capacity = size_t(m_datagrams.capacity());
    for (;;) {
        m_round = m_rounds.Begin(m_reader);
        const int received = net::recvbatch(m_socket, m_datagrams, false);
        bool later = false;
        if (received > 0) {
            m_crew.took(m_builder.Build(m_datagrams, m_rounds.Begun(), m_batch));
            for (int i = 0; i < received && !later; ++i)
                later = m_datagrams.arrivalTime(i) > until;
        }
        m_rounds.End(m_reader, m_round);
        if (received <= 0 || later)
            break;
        if (HandOverNow(m_batch.Entries.size(), m_batch.Bytes.size(), capacity))
            Deliver();
    }
    Deliver();
}
