#pragma once

// Turns the datagrams of a reader's receives into lines at the end of its batch, and reports the
// datagrams it had no memory for and the kernel's drops as loss entries among them.
//
// One a reader, used on that reader's thread only; nothing blocks. What the readers share (the
// drops seen, the latest arrival) goes through the crew, under its atomics.

#include "LineBatch.h"
#include "ReaderCrew.h"
#include "Sockets.h"

#include <atomic>
#include <cstdint>

class TLineBuilder {
public:
    // outOfMemory is raised whenever a line finds no memory.
    TLineBuilder(net::ReaderCrew &crew, std::atomic<bool> &outOfMemory)
        : m_crew(crew)
        , m_outOfMemory(outOfMemory) {}

    // Adds a receive's datagrams, each needing the rounds in needs; the datagrams it has no memory
    // for are counted as lost, and reported before the next line. Raises the crew's drops and
    // latest arrival to what the datagrams carry. Returns their bytes as DropCheckDue counts them.
    int64_t Build(const net::DatagramBatch &datagrams, const TMergeRounds &needs,
                  TLineBatch &batch);
    // Adds a report of what is lost and of the kernel's drops up to drops, at arrival, unless
    // there is nothing new to report.
    void ReportLoss(TLineBatch &batch, uint32_t drops, int64_t arrival, const TMergeRounds &needs);
    // Lines made but not kept (a batch the reader could not hand over): counted as lost.
    void Lose(uint64_t count) { m_lost += count; }
    bool HasLost() const { return m_lost != 0; }

private:
    net::ReaderCrew &m_crew;
    std::atomic<bool> &m_outOfMemory;
    // Datagrams that no memory was left for and that are not yet reported.
    uint64_t m_lost = 0;
    // Names the sender in m_addressText, unless it is the one named last.
    void NameSender(const net::SocketAddress &sender);

    // The text of the source address seen last, as a line names it; senders seldom change within
    // a flood, and the text of an IPv6 address with a scope asks the system for the interface's
    // name.
    bool m_ipv6 = false;
    in_addr m_address{};
    // The IPv6 sender seen last, without its port.
    net::SocketAddress m_sender;
    AnsiString m_addressText = "0.0.0.0";
};
