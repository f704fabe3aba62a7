#pragma once

// The receive thread, which turns every datagram on the listening socket into a log line, and
// the send command, which answers the last sender.

#include "AnsiText.h"
#include "Sockets.h"
#include "Thread.h"

#include <QStringList>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string_view>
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

// Receives on a bound datagram socket, which it owns from construction on and closes when its loop
// ends, and hands each batch of lines to the main window without waiting for it.
//
// More sockets may share the port (net::enablePortSharing, net::keepPortSharing); the kernel keeps
// each sender to one of them, and each has a loop of its own, so that several senders are received
// in parallel and every sender's lines keep their order. All of them must then check for
// broadcasts (net::enableBroadcastCheck), of which each socket gets a copy: the copy of the socket
// that gets the sender's other datagrams is shown. The first loop to end ends the others.
//
// Created, started, stopped and destroyed on the UI thread. Execute runs the first socket's loop on
// the thread's own thread, and each other socket's loop on a thread it starts and joins.
class TReceiveThread : public TThread {
public:
    // The backlog of lines received but not yet shown is bounded; past it the thread waits, and
    // datagrams wait in the kernel's queue.
    static constexpr size_t DefaultBacklogLimit = 64u << 20;

    TReceiveThread(net::TSocket ASocket, int APort, size_t ABacklogLimit = DefaultBacklogLimit);
    // ASockets: sockets bound to APort, the first the one that sends (SendFrom).
    TReceiveThread(std::vector<net::TSocket> ASockets, int APort,
                   size_t ABacklogLimit = DefaultBacklogLimit);
    ~TReceiveThread() override;

    // Ends the receive loops and waits for them; the sockets are closed when it returns.
    void Stop();

    // The size of the backlog of lines not yet shown, as counted against its limit. Any thread.
    size_t BacklogBytes();

    // Sends a datagram from the listening socket; false when the socket is closed already.
    // Otherwise result is the bytes sent, or the negated errno of a failure. Any thread.
    bool SendFrom(std::string_view payload, const sockaddr_in &to, int &result);

protected:
    void Execute() override;

private:
    // Lines as a receive loop builds them: their 8-bit text back to back, each with where its
    // payload starts, its sender and when it arrived (a report of losses, when the datagram after
    // them did); a line the program makes itself has NoSender.
    struct TLineBatch {
        struct TEntry {
            size_t Begin;
            size_t PayloadStart;
            size_t End;
            int Port;
            in_addr Address;
            int64_t Arrival;
        };
        AnsiString Bytes;
        std::vector<TEntry> Entries;
        // The loop that received them.
        size_t Loop = 0;

        size_t Cost() const { return Bytes.size() + Entries.size() * sizeof(TEntry); }
    };
    static constexpr int NoSender = -1;

    // One socket's loop; returns the errno that ended it, or 0 when it was asked to end.
    int ReceiveLoop(net::TSocket socket, size_t loop);
    void LoopEnded(int error);
    // The loop that shows a broadcast from source, which every loop gets a copy of.
    size_t BroadcastLoop(const sockaddr_in &source) const;
    // Reports the end of the loops to the UI thread, unless it asked for it.
    void EndLoop();
    // Called under FSocketLock.
    void ShutdownSockets();
    void CloseSockets();

    // An empty batch, reused when one is spare; TakeSpare is called under FLock.
    TLineBatch TakeBatch();
    TLineBatch TakeSpare();
    void HandOver(TLineBatch &batch);
    // Gives shown batches back to the receive loops for reuse. UI thread.
    void Recycle(std::vector<TLineBatch> &batches);

    // The UI steps: a turn of ShowPending takes lines from the backlog for a few milliseconds,
    // showing each slice with ShowText, then ShowPort and ShowAddress for the sender of the
    // datagram that arrived last.
    void ShowPending();
    // Decodes a slice into FText: each loop's lines in their order, merged by arrival. Returns the
    // entry of the latest datagram, if it arrived after the one named now; nullptr otherwise.
    const TLineBatch::TEntry *DecodeSlice(const std::vector<TLineBatch> &slice);
    void ShowText();
    void ShowPort();
    void ShowAddress();

    const int FListenPort;
    const size_t FBacklogLimit;
    // How many sockets, and so loops, there are, and which loops run; FLive is set before they
    // start.
    const size_t FLoops;
    std::vector<char> FLive;

    // Read by the UI steps only.
    QStringList FText;
    int FPort = 0;
    AnsiString FAddress;
    // When the datagram of FPort and FAddress arrived.
    int64_t FArrival = 0;

    // Handed from the receive loops to the UI thread under FLock.
    std::mutex FLock;
    std::condition_variable FRoom;
    std::deque<TLineBatch> FPending;
    std::vector<TLineBatch> FSpare;
    size_t FPendingBytes = 0;
    bool FWakePending = false;
    bool FEnded = false;
    int FError = 0;

    // Closed by the receive thread under FSocketLock, so that no other thread ever uses a closed
    // or reused descriptor; the loops read them without it while they run.
    std::mutex FSocketLock;
    net::TSocket FSocket;
    std::vector<net::TSocket> FSharedSockets;
    // The errno of the first loop to end, or 0.
    int FLoopError = 0;
};
