/*
 * Recovers senders and datagram counts from a batch's compact entries.
 */
#include "LineBatch.h"

uint64_t TLineBatch::Datagrams() const {
    uint64_t count = 0;
    // Port tells which union member holds: Lost only under NoSender.
    for (const TEntry &entry : Entries)
        count += entry.Port == NoSender ? entry.Lost : 1;
    return count;
}

net::SocketAddress TLineBatch::Sender(const TEntry &entry) const {
    if (entry.Peer != 0) {
        net::SocketAddress sender = Peers[entry.Peer - 1];
        sender.setPort(entry.Port);
        return sender;
    }
    sockaddr_in sender{};
    sender.sin_family = AF_INET;
    sender.sin_addr = entry.Address;
    // Address is in network order already; Port is kept in host order.
    sender.sin_port = htons(static_cast<uint16_t>(entry.Port));
    return net::SocketAddress(sender);
}

void TLineBatch::Clear() {
    Bytes.clear();
    Entries.clear();
    Peers.clear();
}
