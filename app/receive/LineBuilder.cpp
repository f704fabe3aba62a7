#include "LineBuilder.h"

#include "LineText.h"
#include "ReadPacing.h"

#include <algorithm>

int64_t TLineBuilder::Build(const net::DatagramBatch &datagrams, const TMergeRounds &needs,
                            TLineBatch &batch) {
    // Datagrams it had no memory for before are reported before these.
    if (m_lost != 0)
        ReportLoss(batch, m_crew.seenDrops(), datagrams.arrivalTime(0), needs);
    // Room for the receive's lines at once, to fit: grown line by line, a batch of long payloads
    // doubles its room again and again, copying, and ends with up to twice what it holds.
    size_t needed = batch.Bytes.size();
    for (int i = 0; i < datagrams.count(); ++i)
        needed += datagrams.payload(i).size() + MostLinePrefixBytes;
    if (needed > batch.Bytes.capacity()) {
        try {
            batch.Bytes.reserve(needed);
        } catch (const std::bad_alloc &) {
            // The lines grow it as they come, or are counted as lost.
        }
    }
    uint32_t drops = m_crew.seenDrops();
    int64_t latest = datagrams.arrivalTime(0);
    int64_t taken = 0;
    for (int i = 0; i < datagrams.count(); ++i) {
        taken += int64_t(datagrams.payload(i).size()) + net::DropCheckSpace;
        latest = std::max(latest, datagrams.arrivalTime(i));
        const sockaddr_in &source = datagrams.source(i);
        if (source.sin_addr.s_addr != m_address.s_addr) {
            m_address = source.sin_addr;
            m_addressText = net::inet_ntoa(m_address);
        }
        const int port = net::ntohs(source.sin_port);
        const size_t begin = batch.Bytes.size();
        if (static_cast<int32_t>(datagrams.dropCounter(i) - drops) > 0)
            drops = datagrams.dropCounter(i);
        try {
            const size_t payloadStart =
                AppendLine(batch.Bytes, m_addressText, port, datagrams.payload(i));
            batch.Entries.push_back({begin, payloadStart, batch.Bytes.size(), port, m_address,
                                     datagrams.arrivalTime(i), datagrams.dropCounter(i), 0, needs});
        } catch (const std::bad_alloc &) {
            batch.Bytes.resize(begin);
            ++m_lost;
            m_outOfMemory.store(true);
        }
    }
    m_crew.sawDrops(drops);
    m_crew.sawArrival(latest);
    return taken;
}

void TLineBuilder::ReportLoss(TLineBatch &batch, uint32_t drops, int64_t arrival,
                              const TMergeRounds &needs) {
    if (m_lost == 0 && !m_crew.dropsPast(drops))
        return;
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(m_lost, UINT32_MAX));
    const size_t at = batch.Bytes.size();
    try {
        batch.Entries.push_back(
            {at, at, at, TLineBatch::NoSender, {}, arrival, drops, count, needs});
        m_lost -= count;
        m_crew.sawDrops(drops);
    } catch (const std::bad_alloc &) {
        // Kept in m_lost, and reported with the next line there is memory for; the kernel's drops
        // are shown with the next datagram queued after them.
        m_outOfMemory.store(true);
    }
}
