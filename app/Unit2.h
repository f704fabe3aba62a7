#pragma once

// The receive thread, which turns every datagram on the listening socket into a log line, and
// the send command, which answers the last sender.

#include "AnsiText.h"
#include "ArrivalMerge.h"
#include "FramePacing.h"
#include "SocketWaiter.h"
#include "Sockets.h"
#include "Thread.h"
#include "UdpSocket.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

// The 8-bit line a datagram becomes: "Сообщение с адреса " (Windows-1251), the sender's address,
// ":", its port, ": " and the payload byte for byte. AppendLine puts it at the end of a text and
// returns where its payload starts there.
AnsiString BuildLine(const sockaddr_in &source, std::string_view payload);
size_t AppendLine(AnsiString &text, std::string_view address, int port, std::string_view payload);
// The line that reports datagrams the kernel dropped: "Потеряно сообщений: " and their count.
AnsiString LostLine(uint32_t count);
// The line as the log shows it: the fixed part decoded as Windows-1251, the payload by
// PayloadToDisplay.
QString DisplayLine(std::string_view line, size_t payloadStart);

// The send command: one datagram carrying Text to the peer in Form1's Edit3 (address) and Edit2
// (port), sent from the listening socket while there is one, and a log line once it went.
// Throws the conversion error for a port text that is not a number, then refuses a port outside
// 1 to 65535 and an address that is not IPv4 dotted text; reports a send that failed. UI thread.
void SendText(const AnsiString &Text);

// Receives on a bound datagram socket, which it owns from construction on and closes when its
// readers end, and shows every datagram as a line of the main window's log.
//
// Several readers take datagrams from the one socket, each waiting on it through a waiter of its
// own, so that the kernel wakes the first reader whenever it waits and another only while it is
// busy. Where the first reader dozes during a steady stream, the others wait on the socket only
// while a flood lasts, and are woken for it. Each reader only receives and builds lines, and hands
// them over; the presenter on the UI thread takes what was handed over at most once a frame,
// merged by the datagrams' arrival times. A line waits until every reader has handed over what it
// took from the socket before it: so every sender's lines keep their order, and senders keep
// theirs among each other.
//
// Created, started, stopped and destroyed on the UI thread. The first reader runs on the thread's
// own thread, each other reader on a thread that Start creates and the first reader joins.
class TReceiveThread : public TThread {
public:
    // The backlog of lines received but not yet shown is bounded; past it a reader waits, and
    // datagrams wait in the kernel's queue. A reader with nothing in the backlog may always add
    // one batch, and so may any while the window waits for a line of one that waits for room, so
    // that no line waits for lines held up behind a full backlog.
    static constexpr size_t DefaultBacklogLimit = 64u << 20;
    // How many readers share a socket at most.
    static constexpr int MaxReaders = 3;

    // Allocates the readers' receive buffers and waiters: throws std::bad_alloc when memory is
    // short, std::system_error when the system has no waiter to give.
    TReceiveThread(net::UdpSocket ASocket, int APort, int AReaders = 1,
                   size_t ABacklogLimit = DefaultBacklogLimit);
    ~TReceiveThread() override;

    // Starts the readers; throws EThread "Thread creation error: <reason>" when the system cannot
    // create one, with none of them left running.
    void Start();
    // Ends the readers and waits for them; the socket is closed when it returns.
    void Stop();

    // The size of the backlog of lines not yet shown, as counted against its limit. Any thread.
    size_t BacklogBytes();

    // Sends a datagram from the listening socket; false when the socket is closed already.
    // Otherwise result is the bytes sent, or the negated errno of a failure. Any thread.
    bool SendFrom(std::string_view payload, const sockaddr_in &to, int &result);

protected:
    void Execute() override;

private:
    static_assert(MaxReaders <= int(MaxMergeSources));

    // Lines as a reader builds them: their 8-bit text back to back, each with where its payload
    // starts, its sender, when it arrived on the steady clock, the kernel's count of drops on
    // the socket when it was queued, and the rounds of the readers it waits for (see
    // ArrivalMerge.h). A report of losses, which a reader makes itself, has NoSender, no text,
    // and the datagrams it had no memory for in Lost.
    //
    // Loss lines are made by the presenter, in the merged order: the kernel's count is the same
    // for every datagram queued between two drops, and readers may take those in any order, so
    // only the first of them in arrival order shows where the drops happened.
    struct TLineBatch {
        struct TEntry {
            size_t Begin;
            size_t PayloadStart;
            size_t End;
            int Port;
            in_addr Address;
            int64_t Arrival;
            uint32_t Drops;
            uint32_t Lost;
            TMergeRounds Needs;
        };
        AnsiString Bytes;
        std::vector<TEntry> Entries;
        size_t Reader = 0;

        size_t Cost() const { return Bytes.size() + Entries.size() * sizeof(TEntry); }
        // The datagrams its lines stand for: one a line, and those a loss report counts.
        uint64_t Datagrams() const;
    };
    static constexpr int NoSender = -1;

    // A reader's loop; returns the errno that ended it, or 0 when it was asked to end.
    int ReceiveLoop(size_t reader);
    // Waits until datagrams are queued: the first reader on the socket, and every helper too
    // where the first reader never dozes; otherwise a helper until it is woken for a flood, when
    // filling is set to now. False once the readers end, with the errno of a failed wait in
    // error.
    bool AwaitDatagrams(size_t reader, int64_t &filling, int &error);
    // The rounds every reader has begun: what a line taken from the socket now waits for.
    TMergeRounds Begun() const;
    // Whether every reader but this one has made lines of all it took from the socket.
    bool OthersDone(size_t reader) const;
    // The text of the source address a reader saw last; senders seldom change within a flood.
    struct TAddressText {
        in_addr Address{};
        AnsiString Text = "0.0.0.0";
    };
    // Turns a receive's datagrams into lines at the end of batch; datagrams it has no memory for
    // are added to lost. Raises FSeenDrops and FLatestArrival to what the datagrams carry.
    void BuildLines(const net::DatagramBatch &datagrams, const TMergeRounds &needs,
                    TAddressText &address, TLineBatch &batch, uint64_t &lost);
    // Adds a report of what lost counts and of the kernel's drops up to drops, unless there is
    // nothing new to report.
    void ReportLoss(TLineBatch &batch, uint32_t drops, int64_t arrival, const TMergeRounds &needs,
                    uint64_t &lost);
    // Raises FSeenDrops to drops unless it is there already. The count wraps around.
    void SawDrops(uint32_t drops);
    // Wakes a parked reader, if one is, to help with a flood.
    void WakeReader();
    void LoopEnded(size_t reader, int error);
    // Reports the end of the readers to the UI thread, unless it asked for it.
    void EndLoop();
    // Ends every reader and joins those Start created. Called by the first reader, or by Start
    // when it fails.
    void JoinHelpers();

    // An empty batch, reused when one is spare. Called under FLock; never throws, but the batch
    // may then have no room yet.
    TLineBatch TakeSpare();
    // Hands a batch over with the rounds up to round delivered; the batch is then empty. Waits
    // while the backlog is full. Throws std::bad_alloc with the batch left as it was.
    void HandOver(size_t reader, uint32_t round, TLineBatch &batch);
    // Delivers the rounds up to round of a reader that holds no line.
    void Delivered(size_t reader, uint32_t round);
    // Asks for a turn of Present unless one is pending. Called under FLock.
    void WakePresenter();

    // The UI steps. Present takes, at most once a frame (or at once while a backlog lasts), what
    // the merge lets it show, appends it in one change of the log, then names the sender of the
    // last line in the peer fields.
    void Present();
    // Moves what was handed over to the presenter's own lines. Returns the first fresh line.
    size_t Stage(std::vector<TLineBatch> &handed);
    // Lets go of the staged batches whose lines are all shown, from the oldest on. Under FLock.
    void Release();
    void ShowPort();
    void ShowAddress();
    // Memory ran out: one report while the thread lives.
    void ReportOutOfMemory();

    const int FListenPort;
    const size_t FBacklogLimit;
    const size_t FReaderCount;
    // Each reader's receive buffers, allocated before it starts.
    std::vector<std::unique_ptr<net::DatagramBatch>> FDatagrams;
    std::vector<std::unique_ptr<net::SocketWaiter>> FWaiters;
    std::vector<std::thread> FHelpers;
    // How long the first reader dozes while a steady stream lasts; 0: never.
    int64_t FDozeNs = 0;
    // The rounds each reader has begun: a round is one receive.
    std::array<std::atomic<uint32_t>, MaxMergeSources> FBegun{};
    // The rounds each reader has ended: made lines of what its receive took, or found nothing.
    std::array<std::atomic<uint32_t>, MaxMergeSources> FTaken{};
    // The latest arrival time of a datagram taken so far, by whichever reader.
    std::atomic<int64_t> FLatestArrival{0};

    // Read by the UI steps only.
    int FPort = 0;
    in_addr FAddress{};
    bool FNamed = false;
    // Batches taken over from the readers, each with how many of its lines are not yet shown,
    // and their lines in the merge's order from FFirst on.
    struct TStaged {
        TLineBatch Batch;
        size_t Left;
    };
    std::deque<TStaged> FStaged;
    std::vector<TMergeLine> FOrder;
    size_t FFirst = 0;
    std::vector<TAnsiLine> FLines;
    // The loss lines of the take, and the kernel's drop count the log shows so far.
    std::deque<AnsiString> FLossLines;
    uint32_t FShownDrops = 0;
    std::unique_ptr<QTimer> FFrame;
    std::unique_ptr<QElapsedTimer> FClock;
    qint64 FLastTakeNs = INT64_MIN / 2;
    // The UI thread's processor time at the last take, and the length of the frame it began.
    int64_t FLastTakeCpuNs = 0;
    int64_t FFrameNs = FrameNs;
    // The last take left lines beyond its limit: the next follows at once.
    bool FBacklog = false;
    // Lines the log had no memory for, reported with the next take.
    uint64_t FUnstored = 0;
    bool FMemoryReported = false;

    // Handed from the readers to the UI thread under FLock.
    std::mutex FLock;
    std::condition_variable FRoom;
    std::condition_variable FPark;
    std::vector<TLineBatch> FHanded;
    TMergeRounds FDelivered{};
    // Of each reader, the batches handed over and not yet let go.
    std::array<size_t, MaxMergeSources> FHeld{};
    std::vector<TLineBatch> FSpare;
    size_t FPendingBytes = 0;
    // Wake-ups owed to parked readers, and how many are parked.
    size_t FWakeTokens = 0;
    size_t FParked = 0;
    bool FWakePending = false;
    // The presenter holds lines back for a reader's round; a reader waiting for room may then
    // pass the bound, and a reader that delivers a round wakes the presenter.
    bool FStalled = false;
    // Set under FLock, read by the readers' loops without it.
    std::atomic<bool> FStopping{false};
    bool FEnded = false;
    int FError = 0;
    // The highest of the kernel's drop counts a reader has put in a batch so far.
    std::atomic<uint32_t> FSeenDrops{0};
    std::atomic<bool> FOutOfMemory{false};

    // Closed by the first reader under FSocketLock, so that no other thread ever uses a closed or
    // reused descriptor; the readers use it without the lock while they run.
    std::mutex FSocketLock;
    net::UdpSocket FSocket;
    // The errno of the first reader to end, or 0.
    int FLoopError = 0;
};
