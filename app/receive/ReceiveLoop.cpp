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
    m_turn.first = m_reader == 0;
    m_turn.dozeNs = m_dozeNs;
    bool wait = true;
    // A flood can go on after the socket is shut down: the loop looks whether to end at each turn.
    while (!m_crew.stopping()) {
        if (wait && !Wait())
            break;
        const int received = Receive();
        if (received < 0)
            break;
        const TMergeRounds needs = m_rounds.Begun();
        // The reader receives again at once while its receives fill their batch, and when drops
        // counted before it would sleep are to be looked for.
        wait = !Handle(received, needs) && !LookForDrops(needs);
    }
    Deliver();
    return m_error;
}

bool TReceiveLoop::Wait() {
    if (m_builder.HasLost())
        m_builder.ReportLoss(m_batch, m_crew.seenDrops(), NowNs(), m_rounds.Begun());
    Deliver();
    m_waitBegan = NowNs();
    m_turn.sinceFillingNs = m_waitBegan - m_filling;
    m_turn.othersAsleep = m_crew.othersAsleep();
    const net::ReaderWait how = net::NextWait(m_turn);
    m_turn.dozed = how == net::ReaderWait::Doze;
    m_turn.taken = 0;
    switch (how) {
    case net::ReaderWait::Doze: {
        const timespec pause{0, static_cast<long>(m_dozeNs)};
        nanosleep(&pause, nullptr);
        break;
    }
    case net::ReaderWait::Socket:
        if (!m_crew.waitOnSocket(m_reader, m_error))
            return false;
        break;
    case net::ReaderWait::Receive:
        // The wait is the receive's: Receive measures it.
        m_blocking = true;
        return true;
    case net::ReaderWait::Park:
        if (!m_crew.park())
            return false;
        // Called for a flood: it takes part until the flood is over.
        m_filling = NowNs();
        break;
    }
    m_turn.waitedNs = NowNs() - m_waitBegan;
    return true;
}

int TReceiveLoop::Receive() {
    // A round begins before the receive takes anything, so that a line another reader takes
    // after it waits for this round.
    m_round = m_rounds.Begin(m_reader);
    const int received = net::recvbatch(m_socket, m_datagrams, m_blocking);
    if (received < 0) {
        m_error = errno;
        return received;
    }
    if (m_blocking) {
        m_turn.waitedNs = NowNs() - m_waitBegan;
        m_blocking = false;
    }
    return received;
}

bool TReceiveLoop::Handle(int received, const TMergeRounds &needs) {
    const size_t capacity = size_t(m_datagrams.capacity());
    if (received > 0) {
        m_turn.taken += unsigned(received);
        m_crew.took(m_builder.Build(m_datagrams, needs, m_batch));
    }
    m_rounds.End(m_reader, m_round);
    // The lines are handed over before the reader sleeps, or once they are many.
    const bool full = size_t(received) == capacity;
    if (full)
        m_filling = NowNs();
    if (net::CallHelper(full, m_turn.taken, capacity))
        m_crew.call();
    if (HandOverNow(m_batch.Entries.size(), m_batch.Bytes.size(), capacity))
        Deliver();
    return full;
}

bool TReceiveLoop::LookForDrops(const TMergeRounds &needs) {
    // A receive that took less than it could found the queue empty. If no other reader holds a
    // datagram it has not yet looked at, every datagram queued before the drops counted ahead of
    // this receive is in a batch already, and any queued after them comes later: so the drops are
    // reported here, just after the latest datagram taken.
    if (m_lookForDrops && m_rounds.OthersDone(m_reader))
        m_builder.ReportLoss(m_batch, m_dropped, m_crew.latestArrival() + 1, needs);
    // Before a reader sleeps, drops counted since then send it to look once more. The reader that
    // takes the last datagrams of a flood may be any of them; while another is still taking some,
    // that one looks for itself, and the count stays due for it.
    m_lookForDrops = false;
    if (net::DropCheckDue(m_crew.takenSinceCheck(), m_bufferBytes)) {
        const bool past = net::dropCount(m_socket, m_dropped) && m_crew.dropsPast(m_dropped);
        if (!past)
            m_crew.checked();
        m_lookForDrops = past && m_rounds.OthersDone(m_reader);
    }
    return m_lookForDrops;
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
