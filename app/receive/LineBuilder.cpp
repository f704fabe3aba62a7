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
        const net::SocketAddress &sender = datagrams.sender(i);
        NameSender(sender);
        const int port = sender.port();
        const size_t begin = batch.Bytes.size();
        const size_t peers = batch.Peers.size();
        if (static_cast<int32_t>(datagrams.dropCounter(i) - drops) > 0)
            drops = datagrams.dropCounter(i);
        try {
            // An IPv6 sender is kept in the batch once for the run of lines it sent.
            if (m_ipv6 && (batch.Peers.empty() || batch.Peers.back() != m_sender))
                batch.Peers.push_back(m_sender);
            const size_t payloadStart =
                AppendLine(batch.Bytes, m_addressText, port, datagrams.payload(i));
            batch.Entries.push_back({begin, payloadStart, batch.Bytes.size(), port,
                                     m_ipv6 ? in_addr{} : m_address, datagrams.arrivalTime(i),
                                     datagrams.dropCounter(i), {0}, needs});
            batch.Entries.back().Peer = m_ipv6 ? uint32_t(batch.Peers.size()) : 0;
        } catch (const std::bad_alloc &) {
            batch.Bytes.resize(begin);
            batch.Peers.resize(peers);
            ++m_lost;
            m_outOfMemory.store(true);
        }
    }
    m_crew.sawDrops(drops);
    m_crew.sawArrival(latest);
    return taken;
}

void TLineBuilder::NameSender(const net::SocketAddress &sender) {
    if (sender.isIPv4()) {
        if (m_ipv6 || sender.v4().sin_addr.s_addr != m_address.s_addr) {
            m_ipv6 = false;
            m_address = sender.v4().sin_addr;
            m_addressText = net::inet_ntoa(m_address);
        }
        return;
    }
    net::SocketAddress host = sender;
    host.setPort(0);
    if (!m_ipv6 || host != m_sender) {
        m_ipv6 = true;
        m_sender = host;
        m_addressText = '[' + net::addressText(host) + ']';
    }
}

void TLineBuilder::ReportLoss(TLineBatch &batch, uint32_t drops, int64_t arrival,
                              const TMergeRounds &needs) {
    if (m_lost == 0 && !m_crew.dropsPast(drops))
        return;
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(m_lost, UINT32_MAX));
    const size_t at = batch.Bytes.size();
    try {
        batch.Entries.push_back(
            {at, at, at, TLineBatch::NoSender, {}, arrival, drops, {count}, needs});
        m_lost -= count;
        m_crew.sawDrops(drops);
    } catch (const std::bad_alloc &) {
        // Kept in m_lost, and reported with the next line there is memory for; the kernel's drops
        // are shown with the next datagram queued after them.
        m_outOfMemory.store(true);
    }
}
