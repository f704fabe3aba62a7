#pragma once

// The receive thread, which turns every datagram on the listening socket into a log line, and
// the send command, which answers the last sender.

#include "ArrivalMerge.h"
#include "LineQueue.h"
#include "LineText.h"
#include "Presenter.h"
#include "ReaderCrew.h"
#include "Sockets.h"
#include "Thread.h"
#include "UdpSocket.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

// The send command: one datagram carrying Text to the peer in Form1's Edit3 (address) and Edit2
// (port), sent from the listening socket while there is one, and a log line once it went.
// The address is IPv4 text, or IPv6 text with "%interface" where it needs a scope. Throws the
// conversion error for a port text that is not a number, then refuses a port outside 1 to 65535
// and an address that is neither; reports a send that failed. UI thread.
void SendText(const AnsiString &Text);

// Receives on a bound datagram socket, which it owns from construction on and closes when its
// readers end, and shows every datagram as a line of the main window's log.
//
// The walk of a datagram: a reader (TReceiveLoop, on the crew of readers of the socket) takes it
// from the socket, its line builder (TLineBuilder) makes its line, the hand-over (TLineQueue)
// passes the line to the UI thread, and the presenter (TLinePresenter) shows it in the log,
// merged with the other readers' lines by arrival, then names its sender in the peer fields
// (ShowPort, ShowAddress). A line waits until every reader has handed over what it took from the
// socket before it: so every sender's lines keep their order, and senders keep theirs among each
// other.
//
// Created, started, stopped and destroyed on the UI thread. The first reader runs on the thread's
// own thread, each other reader on a thread that Start creates and the first reader joins.
class TReceiveThread : public TThread {
public:
    // The backlog of lines received but not yet shown is bounded in bytes; past it a reader
    // waits, and datagrams wait in the kernel's queue (BacklogRoom, HandOver.h).
    static constexpr size_t DefaultBacklogLimit = 64u << 20;
    // How many readers share a socket at most.
    static constexpr int MaxReaders = 3;
    // A receive takes up to this many datagrams.
    static constexpr int ReceiveLines = 128;

    struct TOptions {
        int Readers = 1;
        size_t BacklogLimit = DefaultBacklogLimit;
        // How long the first reader dozes while a stream lasts; AutoDoze: as the socket's
        // receive buffer allows (DozeNs, ReadPacing.h).
        int64_t DozeNs = AutoDoze;
        int ReceiveLines = TReceiveThread::ReceiveLines;
    };
    static constexpr int64_t AutoDoze = -1;

    // Allocates the readers' receive buffers and waiters: throws std::bad_alloc when memory is
    // short, std::system_error when the system has no waiter to give.
    TReceiveThread(net::UdpSocket ASocket, int APort, int AReaders = 1,
                   size_t ABacklogLimit = DefaultBacklogLimit);
    TReceiveThread(net::UdpSocket ASocket, int APort, const TOptions &AOptions);
    ~TReceiveThread() override;

    // Starts the readers; throws EThread "Thread creation error: <reason>" when the system cannot
    // create one, with none of them left running.
    void Start();
    // Ends the readers and waits for them; the socket is closed when it returns.
    void Stop();
    // Stop Listening: the readers take what had arrived on the socket before, hand it over and
    // end, and the socket is closed (its group left) when it returns, so that the port is free.
    // The presenter goes on showing the lines handed over, and reports the end (error 0) once
    // they are all shown. UI thread; it waits only for the readers' last receives.
    void StopListening();

    // The size of the backlog of lines not yet shown, as counted against its limit. Any thread.
    size_t BacklogBytes();

    // What the readers and the presenter did so far. Any thread but NextTurnMs, UI thread.
    struct TCounters {
        // Of each reader, its receives.
        TMergeRounds Receives{};
        // How often a helper was called for a flood, and how many sleep now.
        uint64_t HelperCalls = 0;
        size_t SleepingHelpers = 0;
        // The lines handed over to the UI thread so far, and the takes that appended lines.
        uint64_t HandedLines = 0;
        uint64_t Takes = 0;
        // The most lines, and bytes, one batch held when it was handed over.
        size_t LargestHandOverLines = 0;
        size_t LargestHandOverBytes = 0;
    };
    TCounters Counters();
    // When the presenter's next turn comes, in milliseconds after its last; -1 when none is due.
    int NextTurnMs() const { return FPresenter->NextTurnMs(); }

    // Sends a datagram from the listening socket; false when the socket is closed already, or
    // when it cannot send to the peer's family (an IPv4 socket to an IPv6 peer, an IPv6 socket
    // that does not take IPv4 to an IPv4 one). Otherwise result is the bytes sent, or the
    // negated errno of a failure. Any thread.
    bool SendFrom(std::string_view payload, const net::SocketAddress &to, int &result);

protected:
    void Execute() override;

private:
    static_assert(MaxReaders <= int(MaxMergeSources));

    // A reader's loop, on its own thread; then it ends the others.
    void ReceiveLoop(size_t reader);
    // Ends every reader and joins those Start created. Called by the first reader, or by Start
    // when it fails.
    void JoinHelpers();
    // Tells every reader to end and wakes it wherever it waits: asleep until called, handing
    // over, or on the socket, which is shut down.
    void StopReaders();
    // Closes the socket and reports the end of the readers to the UI thread, unless it asked.
    void EndLoop();

    // The UI steps: the presenter names the last line's sender.
    void ShowSender(const net::SocketAddress &sender);
    void ShowPort();
    void ShowAddress();

    const int FListenPort;
    const size_t FReaderCount;
    int64_t FDozeNs = 0;
    int64_t FBufferBytes = 0;
    // Each reader's receive buffers, allocated before it starts.
    std::vector<std::unique_ptr<net::DatagramBatch>> FDatagrams;
    std::vector<std::thread> FHelpers;
    std::unique_ptr<net::ReaderCrew> FCrew;
    TMergeProducers FRounds;
    TLineQueue FQueue;
    std::unique_ptr<TLinePresenter> FPresenter;

    // Read by the UI steps only.
    int FPort = 0;
    net::SocketAddress FAddress;
    bool FNamed = false;

    // Closed by the first reader under FSocketLock, so that no other thread ever uses a closed or
    // reused descriptor; the readers use it without the lock while they run.
    std::mutex FSocketLock;
    net::UdpSocket FSocket;
    // The socket's family, and whether it takes IPv4 as well.
    const int FFamily;
    const bool FDualStack;
    // Stop Listening: the readers take what arrived up to FDrainUntil (the steady clock) before
    // they end; what ends them then is no error.
    std::atomic<bool> FDraining{false};
    std::atomic<int64_t> FDrainUntil{0};
    // The errno of the first reader to end, or 0.
    int FLoopError = 0;
};
