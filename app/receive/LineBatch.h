#pragma once

// The lines a reader hands to the UI thread in one batch: their 8-bit text back to back, and of
// each where its payload starts, its sender, when it arrived, the kernel's count of drops on the
// socket when it was queued, and the rounds of the readers it waits for (see ArrivalMerge.h).
//
// An IPv4 sender is the entry's Address and Port; an IPv6 sender, which is larger, is kept once in
// the batch's Peers for the run of lines it sent, and the entry names it by Peer, so that an entry
// stays as small as an IPv4 sender needs.
//
// A report of losses, which a reader makes itself, has NoSender, no text, and the datagrams it
// had no memory for in Lost. Loss lines are made on the UI thread, in the merged order: the
// kernel's count is the same for every datagram queued between two drops, and readers may take
// those in any order, so only the first of them in arrival order shows where the drops happened.
//
// A batch belongs to one thread at a time: the reader that fills it, then, once handed over, the
// UI thread, then the queue of spare batches.

#include "AnsiText.h"
#include "ArrivalMerge.h"
#include "SocketAddress.h"

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct TLineBatch {
    static constexpr int NoSender = -1;

    struct TEntry {
        size_t Begin;
        size_t PayloadStart;
        size_t End;
        int Port;
        in_addr Address;
        int64_t Arrival;
        uint32_t Drops;
        // A report counts what is lost; a line names its sender: 0 for an IPv4 one, otherwise
        // the IPv6 sender is Peers[Peer - 1], without its port. One field, so that an entry
        // stays 64 bytes, as it was before it could hold an IPv6 sender.
        union {
            uint32_t Lost;
            uint32_t Peer;
        };
        TMergeRounds Needs;
    };
    static_assert(sizeof(TEntry) == 64);
    AnsiString Bytes;
    std::vector<TEntry> Entries;
    std::vector<net::SocketAddress> Peers;
    size_t Reader = 0;

    // The memory it holds, as the backlog counts it: what it reserved, not only what it uses, so
    // that a bound on the backlog bounds memory. It stays the same while the batch is handed over.
    size_t Cost() const {
        return Bytes.capacity() + Entries.capacity() * sizeof(TEntry) +
               Peers.capacity() * sizeof(net::SocketAddress);
    }
    // The sender of a line's entry, with its port.
    net::SocketAddress Sender(const TEntry &entry) const;
    // Empty again, keeping its memory.
    void Clear();
    // The datagrams its lines stand for: one a line, and those a loss report counts.
    uint64_t Datagrams() const;
};

// A batch the UI thread took over, with how many of its lines it has not shown yet.
struct TStagedBatch {
    TLineBatch Batch;
    size_t Left = 0;
};
