#include "Unit2.h"

#include "Conversions.h"
#include "Exceptions.h"
#include "Unit1.h"

#include <QElapsedTimer>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <system_error>
#include <thread>

namespace {

// "Сообщение с адреса " in Windows-1251.
constexpr std::string_view ReceivedPrefix =
    "\xD1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5 \xF1 \xE0\xE4\xF0\xE5\xF1\xE0 ";

// A batch holds what one receive call takes; it is made with room for that many short lines.
constexpr int BatchLines = 128;
constexpr size_t BatchBytes = 48 * 1024;
// Batches kept for reuse once shown, so that the receive thread seldom allocates.
constexpr size_t SpareBatches = 256;

// A batch grows over several full receives to at most this many lines before it is handed over.
constexpr size_t HandOverLines = 384;
// How long the receive thread polls after a datagram before it sleeps.
constexpr int64_t PollNs = 200000;

// The longest a turn of the UI thread spends appending before it lets other events through.
constexpr qint64 SliceMilliseconds = 8;
// How many lines a slice takes from the backlog at most.
constexpr size_t SliceLines = 4096;
// Arrival times this far behind the latest shown are taken for a clock set back, not for lines
// that came late from a loop; loops hand over lines within milliseconds of each other.
constexpr int64_t ClockStepNs = 1000000000;

// "Потеряно сообщений: " in Windows-1251.
constexpr std::string_view LostPrefix =
    "\xCF\xEE\xF2\xE5\xF0\xFF\xED\xEE \xF1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE9: ";

// " на адрес " in Windows-1251.
constexpr std::string_view SentInfix = " \xED\xE0 \xE0\xE4\xF0\xE5\xF1 ";

// Sends from a socket of its own, on a port of the system's choosing. Returns the bytes sent, or
// the negated errno of a failure.
int SendFromNewSocket(std::string_view payload, const sockaddr_in &to) {
    const net::TSocket socket = net::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (socket == net::INVALID_SOCKET)
        return -errno;
    const int sent = net::sendto(socket, payload, to);
    const int result = sent < 0 ? -errno : sent;
    net::closesocket(socket);
    return result;
}

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void AppendNumber(AnsiString &text, unsigned n) {
    char digits[10];
    int i = 0;
    do {
        digits[i++] = char('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (i > 0)
        text.push_back(digits[--i]);
}

} // namespace

void SendText(const AnsiString &Text) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    const QString address = Form1->Edit3->Text();
    const QString portText = Form1->Edit2->Text();
    const int port = StrToInt(portText);
    if (port < 1 || port > 65535)
        throw Exception(QStringLiteral("'%1' is not a valid port number").arg(portText));
    to.sin_port = net::htons(port);
    if (!net::inet_aton(address.toStdString(), to.sin_addr))
        throw Exception(QStringLiteral("'%1' is not a valid IPv4 address").arg(address));

    const AnsiString destination = net::inet_ntoa(to.sin_addr) + ':' + std::to_string(port);
    int result = 0;
    TReceiveThread *listener = Form1->ReceiveThread();
    if (!listener || !listener->SendFrom(Text, to, result))
        result = SendFromNewSocket(Text, to);
    if (result < 0) {
        throw Exception(QStringLiteral("Cannot send to %1: %2")
                            .arg(QString::fromStdString(destination),
                                 QString::fromLocal8Bit(net::errorText(-result))));
    }
    Form1->AddLine(AnsiToDisplay(Text + AnsiString(SentInfix) + destination));
}

AnsiString LostLine(uint32_t count) {
    return AnsiString(LostPrefix) + std::to_string(count);
}

size_t AppendLine(AnsiString &text, std::string_view address, int port, std::string_view payload) {
    text.append(ReceivedPrefix).append(address).append(1, ':');
    AppendNumber(text, unsigned(port));
    text.append(": ");
    const size_t payloadStart = text.size();
    text.append(payload);
    return payloadStart;
}

AnsiString BuildLine(const sockaddr_in &source, std::string_view payload) {
    AnsiString line;
    AppendLine(line, net::inet_ntoa(source.sin_addr), net::ntohs(source.sin_port), payload);
    return line;
}

QString DisplayLine(std::string_view line, size_t payloadStart) {
    // The prefix of received lines is decoded once.
    static const QString receivedPrefix = AnsiToDisplay(ReceivedPrefix);
    std::string_view head = line.substr(0, payloadStart);
    QString shown;
    shown.reserve(receivedPrefix.size() + qsizetype(line.size()));
    if (head.substr(0, ReceivedPrefix.size()) == ReceivedPrefix) {
        head.remove_prefix(ReceivedPrefix.size());
        shown.append(receivedPrefix);
    }
    shown.append(AnsiToDisplay(head));
    AppendPayloadToDisplay(shown, line.substr(payloadStart));
    return shown;
}

TReceiveThread::TReceiveThread(net::TSocket ASocket, int APort, size_t ABacklogLimit)
    : TReceiveThread(std::vector<net::TSocket>{ASocket}, APort, ABacklogLimit) {}

TReceiveThread::TReceiveThread(std::vector<net::TSocket> ASockets, int APort, size_t ABacklogLimit)
    : TThread("udpeek-receive")
    , FListenPort(APort)
    , FBacklogLimit(ABacklogLimit)
    , FLoops(ASockets.size())
    , FSocket(ASockets.front())
    , FSharedSockets(ASockets.begin() + 1, ASockets.end()) {}

TReceiveThread::~TReceiveThread() {
    Stop();
    // A thread that never started leaves its sockets to be closed here.
    std::lock_guard<std::mutex> guard(FSocketLock);
    CloseSockets();
}

void TReceiveThread::Stop() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        Terminate();
    }
    FRoom.notify_all();
    {
        std::lock_guard<std::mutex> guard(FSocketLock);
        ShutdownSockets();
    }
    WaitFor();
}

size_t TReceiveThread::BacklogBytes() {
    std::lock_guard<std::mutex> guard(FLock);
    return FPendingBytes;
}

bool TReceiveThread::SendFrom(std::string_view payload, const sockaddr_in &to, int &result) {
    std::lock_guard<std::mutex> guard(FSocketLock);
    if (FSocket == net::INVALID_SOCKET)
        return false;
    const int sent = net::sendto(FSocket, payload, to);
    result = sent < 0 ? -errno : sent;
    return true;
}

void TReceiveThread::Execute() {
    // The sockets stay open until every loop has ended; only EndLoop, below, closes them. The
    // loops start together once it is known which ones run.
    FLive.assign(FLoops, 1);
    std::promise<void> go;
    const std::shared_future<void> started = go.get_future().share();
    std::vector<std::thread> sharing;
    std::vector<net::TSocket> unread;
    for (size_t i = 0; i < FSharedSockets.size(); ++i) {
        const net::TSocket socket = FSharedSockets[i];
        try {
            sharing.emplace_back([this, i, socket, started] {
                pthread_setname_np(pthread_self(), "udpeek-receive");
                started.wait();
                LoopEnded(ReceiveLoop(socket, i + 1));
            });
        } catch (const std::system_error &) {
            unread.push_back(socket);
            FLive[i + 1] = 0;
        }
    }
    if (!unread.empty()) {
        // A socket with no loop leaves the port, and its senders go to the others.
        std::lock_guard<std::mutex> guard(FSocketLock);
        for (const net::TSocket socket : unread) {
            net::closesocket(socket);
            FSharedSockets.erase(std::find(FSharedSockets.begin(), FSharedSockets.end(), socket));
        }
    }
    go.set_value();
    LoopEnded(ReceiveLoop(FSocket, 0));
    for (std::thread &loop : sharing)
        loop.join();
    EndLoop();
}

size_t TReceiveThread::BroadcastLoop(const sockaddr_in &source) const {
    // The loop that gets the sender's other datagrams, so that they keep their order.
    const auto owner = static_cast<size_t>(net::sharingIndex(source, static_cast<int>(FLoops)));
    return FLive[owner] ? owner : 0;
}

int TReceiveThread::ReceiveLoop(net::TSocket socket, size_t loop) {
    net::DatagramBatch datagrams(BatchLines);
    TLineBatch batch = TakeBatch();
    batch.Loop = loop;
    // The kernel's count of datagrams it dropped on this socket, as last reported in the log.
    uint32_t dropped = 0;
    // Datagrams lost since the last report, as a line at the end of the batch.
    const auto reportLoss = [&](uint32_t count, int64_t arrival) {
        // The count wraps around; a count behind the one reported was reported already.
        const auto lost = static_cast<int32_t>(count - dropped);
        if (lost <= 0)
            return;
        dropped = count;
        const size_t begin = batch.Bytes.size();
        batch.Bytes += LostLine(uint32_t(lost));
        batch.Entries.push_back(
            {begin, batch.Bytes.size(), batch.Bytes.size(), NoSender, {}, arrival});
    };
    // The text of the last source address seen; senders seldom change within a flood.
    in_addr lastAddress{};
    AnsiString lastAddressText = net::inet_ntoa(lastAddress);
    int64_t lastArrival = 0;
    int error = 0;
    int64_t lastDatagramNs = 0;
    while (!Terminated()) {
        // Lines not yet handed over, or datagrams lately come: a look without waiting. While a
        // flood lasts the loop polls for a moment before it sleeps, since waking it for every
        // few datagrams would cost more than it saves.
        const bool wait = batch.Entries.empty() && NowNs() - lastDatagramNs >= PollNs;
        int received;
        uint32_t count = 0;
        if (wait && net::dropCount(socket, count) && static_cast<int32_t>(count - dropped) > 0) {
            // Datagrams dropped after the last one that came are reported before the loop
            // sleeps, not only once another comes: when the queue is still empty, every
            // datagram that came before those losses is shown already.
            received = net::recvbatch(socket, datagrams, false);
            if (received == 0) {
                reportLoss(count, lastArrival);
                HandOver(batch);
                continue;
            }
        } else {
            received = net::recvbatch(socket, datagrams, wait);
        }
        if (received < 0) {
            error = errno;
            break;
        }
        if (received == 0) {
            if (!batch.Entries.empty())
                HandOver(batch);
            continue;
        }
        lastDatagramNs = NowNs();
        for (int i = 0; i < datagrams.count(); ++i) {
            // Datagrams lost before this one are reported where they were lost.
            lastArrival = datagrams.arrivalTime(i);
            reportLoss(datagrams.dropCounter(i), lastArrival);
            const sockaddr_in &source = datagrams.source(i);
            // Every socket on the port gets a copy of a broadcast; one loop shows it.
            if (datagrams.broadcast(i) && BroadcastLoop(source) != loop)
                continue;
            if (source.sin_addr.s_addr != lastAddress.s_addr) {
                lastAddress = source.sin_addr;
                lastAddressText = net::inet_ntoa(lastAddress);
            }
            const int port = net::ntohs(source.sin_port);
            const size_t begin = batch.Bytes.size();
            const size_t payloadStart =
                AppendLine(batch.Bytes, lastAddressText, port, datagrams.payload(i));
            batch.Entries.push_back(
                {begin, payloadStart, batch.Bytes.size(), port, lastAddress, lastArrival});
        }
        // A full receive means more are queued: the batch grows before it is handed over.
        if (!batch.Entries.empty() &&
            (received < datagrams.capacity() || batch.Entries.size() >= HandOverLines))
            HandOver(batch);
    }
    if (!batch.Entries.empty())
        HandOver(batch);
    return Terminated() ? 0 : error;
}

void TReceiveThread::LoopEnded(int error) {
    std::lock_guard<std::mutex> guard(FSocketLock);
    if (FLoopError == 0)
        FLoopError = error;
    // The first loop to end ends the others.
    ShutdownSockets();
}

void TReceiveThread::ShutdownSockets() {
    if (FSocket != net::INVALID_SOCKET)
        net::shutdownsocket(FSocket);
    for (const net::TSocket socket : FSharedSockets)
        net::shutdownsocket(socket);
}

void TReceiveThread::CloseSockets() {
    if (FSocket != net::INVALID_SOCKET)
        net::closesocket(FSocket);
    FSocket = net::INVALID_SOCKET;
    for (const net::TSocket socket : FSharedSockets)
        net::closesocket(socket);
    FSharedSockets.clear();
}

void TReceiveThread::HandOver(TLineBatch &batch) {
    std::unique_lock<std::mutex> lock(FLock);
    // A batch larger than the whole bound waits for an empty backlog.
    const size_t cost = batch.Cost();
    FRoom.wait(lock, [&] {
        return FPendingBytes + cost <= FBacklogLimit || FPending.empty() || Terminated();
    });
    FPendingBytes += cost;
    const size_t loop = batch.Loop;
    FPending.push_back(std::move(batch));
    batch = TakeSpare();
    batch.Loop = loop;
    if (!FWakePending) {
        FWakePending = true;
        Queue([this] { ShowPending(); });
    }
}

TReceiveThread::TLineBatch TReceiveThread::TakeBatch() {
    std::lock_guard<std::mutex> guard(FLock);
    return TakeSpare();
}

TReceiveThread::TLineBatch TReceiveThread::TakeSpare() {
    if (!FSpare.empty()) {
        TLineBatch batch = std::move(FSpare.back());
        FSpare.pop_back();
        return batch;
    }
    TLineBatch batch;
    batch.Bytes.reserve(BatchBytes);
    batch.Entries.reserve(BatchLines);
    return batch;
}

void TReceiveThread::Recycle(std::vector<TLineBatch> &batches) {
    std::lock_guard<std::mutex> guard(FLock);
    for (TLineBatch &batch : batches) {
        // Batches that grew large for long payloads are let go.
        if (FSpare.size() >= SpareBatches || batch.Bytes.capacity() > 4 * BatchBytes)
            continue;
        batch.Bytes.clear();
        batch.Entries.clear();
        FSpare.push_back(std::move(batch));
    }
}

void TReceiveThread::EndLoop() {
    int error;
    {
        std::lock_guard<std::mutex> guard(FSocketLock);
        CloseSockets();
        error = FLoopError;
    }
    std::lock_guard<std::mutex> guard(FLock);
    if (Terminated())
        return;
    FEnded = true;
    FError = error;
    if (!FWakePending) {
        FWakePending = true;
        Queue([this] { ShowPending(); });
    }
}

void TReceiveThread::ShowPending() {
    QElapsedTimer clock;
    clock.start();
    bool ended = false;
    for (;;) {
        // A slice: the batches waiting, up to a few thousand lines, shown in one change of the log.
        std::vector<TLineBatch> slice;
        size_t lines = 0;
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (FPending.empty()) {
                // Everything received is shown; the end of the loop, if it came, is reported once.
                FWakePending = false;
                ended = FEnded;
                FEnded = false;
                break;
            }
            while (!FPending.empty() && lines < SliceLines) {
                lines += FPending.front().Entries.size();
                FPendingBytes -= FPending.front().Cost();
                slice.push_back(std::move(FPending.front()));
                FPending.pop_front();
            }
        }
        FRoom.notify_all();

        const TLineBatch::TEntry *last = DecodeSlice(slice);
        ShowText();
        if (last) {
            FPort = last->Port;
            FAddress = net::inet_ntoa(last->Address);
            FArrival = last->Arrival;
            ShowPort();
            ShowAddress();
        }
        Recycle(slice);
        if (clock.elapsed() >= SliceMilliseconds) {
            // The rest follows on the next turn of the event loop, after input and painting.
            Queue([this] { ShowPending(); });
            return;
        }
    }
    if (ended)
        Form1->ReceiveEnded(FListenPort, FError);
}

const TReceiveThread::TLineBatch::TEntry *
TReceiveThread::DecodeSlice(const std::vector<TLineBatch> &slice) {
    // Where each loop's next line is: a batch of the slice and an entry of it.
    struct TCursor {
        size_t Batch;
        size_t Entry;
    };
    std::vector<TCursor> cursors(FLoops, TCursor{slice.size(), 0});
    const auto nextOf = [&slice](size_t loop, size_t from) {
        while (from < slice.size() && (slice[from].Loop != loop || slice[from].Entries.empty()))
            ++from;
        return from;
    };
    for (size_t loop = 0; loop < FLoops; ++loop)
        cursors[loop].Batch = nextOf(loop, 0);

    size_t lines = 0;
    for (const TLineBatch &batch : slice)
        lines += batch.Entries.size();
    FText.clear();
    FText.reserve(qsizetype(lines));
    const TLineBatch::TEntry *last = nullptr;
    for (;;) {
        const TLineBatch::TEntry *next = nullptr;
        size_t from = 0;
        for (size_t loop = 0; loop < FLoops; ++loop) {
            const TCursor &at = cursors[loop];
            if (at.Batch == slice.size())
                continue;
            const TLineBatch::TEntry &entry = slice[at.Batch].Entries[at.Entry];
            if (!next || entry.Arrival < next->Arrival) {
                next = &entry;
                from = loop;
            }
        }
        if (!next)
            break;
        TCursor &at = cursors[from];
        const std::string_view bytes(slice[at.Batch].Bytes);
        FText.push_back(DisplayLine(bytes.substr(next->Begin, next->End - next->Begin),
                                    next->PayloadStart - next->Begin));
        // A datagram that arrived well before the one named now means the clock was set back.
        if (next->Port != NoSender &&
            (next->Arrival >= FArrival || next->Arrival < FArrival - ClockStepNs) &&
            (!last || next->Arrival >= last->Arrival))
            last = next;
        if (++at.Entry == slice[at.Batch].Entries.size()) {
            at.Batch = nextOf(from, at.Batch + 1);
            at.Entry = 0;
        }
    }
    return last;
}

void TReceiveThread::ShowText() {
    Form1->AddLines(FText);
}

void TReceiveThread::ShowPort() {
    Form1->Edit2->SetText(QString::number(FPort));
}

void TReceiveThread::ShowAddress() {
    Form1->Edit3->SetText(QString::fromStdString(FAddress));
}
