#include "Unit2.h"

#include "Conversions.h"
#include "Exceptions.h"
#include "Unit1.h"

#include "Application.h"

#include <QElapsedTimer>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>
#include <thread>

namespace {

// "Сообщение с адреса " in Windows-1251.
constexpr std::string_view ReceivedPrefix =
    "\xD1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5 \xF1 \xE0\xE4\xF0\xE5\xF1\xE0 ";

// A receive takes up to this many datagrams; a batch of lines is made with room for that many
// short lines.
constexpr int BatchLines = 128;
constexpr size_t BatchBytes = 48 * 1024;
// Batches kept for reuse once shown, so that the readers seldom allocate.
constexpr size_t SpareBatches = 256;

// A batch grows over several full receives to at most this many lines before it is handed over.
constexpr size_t HandOverLines = 384;

// The first reader dozes while a steady stream lasts, for at most MaxDozeNs, and only as long as
// the kernel's receive buffer surely holds what comes meanwhile: loopback delivers up to about
// PeakDatagramsPerS, each taking about DatagramSpace bytes of the buffer. A buffer too small for
// a doze of MinDozeNs (a stock kernel's limit of 416 KiB allows 166 us) gets none: measured, even
// that doze lost part of a burst that the reader waking for each receive keeps.
constexpr int64_t MaxDozeNs = 1000000;
constexpr int64_t MinDozeNs = 500000;
constexpr int64_t PeakDatagramsPerS = 1000000;
constexpr int64_t DatagramSpace = 1280;

// A helper woken for a flood takes part, dozing between receives as the first reader does, until
// none of its receives has filled its batch for FloodLingerNs; then it sleeps until woken again.
// Waiting on the socket instead, it would wake for almost every datagram that comes while the
// first reader dozes: measured at 200,000 a second, 13,000 wake-ups a second.
constexpr int64_t FloodLingerNs = 5000000;

// The presenter takes lines at most once a frame, and at most this many at a time, so that input
// and painting go on during a backlog.
constexpr size_t TakeLines = 8192;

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

// The steady clock, as arrival times are given in.
int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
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
    return AnsiLineToDisplay(line, payloadStart);
}

uint64_t TReceiveThread::TLineBatch::Datagrams() const {
    uint64_t count = 0;
    for (const TEntry &entry : Entries)
        count += entry.Port == NoSender ? entry.Lost : 1;
    return count;
}

TReceiveThread::TReceiveThread(net::UdpSocket ASocket, int APort, int AReaders,
                               size_t ABacklogLimit)
    : TThread("udpeek-receive")
    , FListenPort(APort)
    , FBacklogLimit(ABacklogLimit)
    , FReaderCount(static_cast<size_t>(std::clamp(AReaders, 1, MaxReaders)))
    , FFrame(std::make_unique<QTimer>())
    , FClock(std::make_unique<QElapsedTimer>())
    , FSocket(std::move(ASocket)) {
    for (size_t r = 0; r < FReaderCount; ++r) {
        FDatagrams.push_back(std::make_unique<net::DatagramBatch>(BatchLines));
        // In the readers' order: the kernel wakes the first reader whenever it waits.
        FWaiters.push_back(std::make_unique<net::SocketWaiter>(FSocket.fd()));
        if (!FWaiters.back()->valid())
            throw std::system_error(errno, std::generic_category());
    }
    // A doze lasts at most half the time the socket's buffer takes to fill at the highest rate
    // the loopback delivers; a doze too short to gather anything is not taken.
    const int64_t dozeNs =
        int64_t(FSocket.receiveBuffer()) * 1000000000 / (PeakDatagramsPerS * DatagramSpace) / 2;
    FDozeNs = dozeNs < MinDozeNs ? 0 : std::min(dozeNs, MaxDozeNs);
    FSpare.reserve(SpareBatches);
    FFrame->setSingleShot(true);
    FFrame->setTimerType(Qt::PreciseTimer);
    QObject::connect(FFrame.get(), &QTimer::timeout, FFrame.get(), [this] { Present(); });
    FClock->start();
}

TReceiveThread::~TReceiveThread() {
    Stop();
}

void TReceiveThread::Start() {
    // The helpers started before a thread could not be may wait on the socket, where only its
    // shutdown wakes them (when the buffer is too small for the first reader to doze).
    const auto endHelpers = [this] {
        Terminate();
        {
            std::lock_guard<std::mutex> guard(FSocketLock);
            if (FSocket.valid())
                FSocket.shutdown();
        }
        JoinHelpers();
    };
    try {
        for (size_t r = 1; r < FReaderCount; ++r) {
            FHelpers.emplace_back([this, r] {
                pthread_setname_np(pthread_self(), "udpeek-receive");
                LoopEnded(r, ReceiveLoop(r));
            });
        }
    } catch (const std::system_error &error) {
        endHelpers();
        throw EThread(QStringLiteral("Thread creation error: %1")
                          .arg(QString::fromLocal8Bit(error.code().message())));
    }
    try {
        TThread::Start();
    } catch (const EThread &) {
        endHelpers();
        throw;
    }
}

void TReceiveThread::Stop() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        Terminate();
        FStopping = true;
    }
    FRoom.notify_all();
    FPark.notify_all();
    {
        std::lock_guard<std::mutex> guard(FSocketLock);
        if (FSocket.valid())
            FSocket.shutdown();
    }
    WaitFor();
    FFrame->stop();
}

size_t TReceiveThread::BacklogBytes() {
    std::lock_guard<std::mutex> guard(FLock);
    return FPendingBytes;
}

bool TReceiveThread::SendFrom(std::string_view payload, const sockaddr_in &to, int &result) {
    std::lock_guard<std::mutex> guard(FSocketLock);
    if (!FSocket.valid())
        return false;
    const int sent = net::sendto(FSocket.fd(), payload, to);
    result = sent < 0 ? -errno : sent;
    return true;
}

void TReceiveThread::Execute() {
    // The socket stays open until every reader has ended; only EndLoop, below, closes it.
    LoopEnded(0, ReceiveLoop(0));
    JoinHelpers();
    EndLoop();
}

void TReceiveThread::JoinHelpers() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStopping = true;
    }
    FPark.notify_all();
    FRoom.notify_all();
    for (std::thread &helper : FHelpers)
        helper.join();
    FHelpers.clear();
}

bool TReceiveThread::OthersDone(size_t reader) const {
    for (size_t r = 0; r < FReaderCount; ++r) {
        if (r != reader && FTaken[r].load() != FBegun[r].load())
            return false;
    }
    return true;
}

TMergeRounds TReceiveThread::Begun() const {
    TMergeRounds rounds{};
    for (size_t r = 0; r < FReaderCount; ++r)
        rounds[r] = FBegun[r].load();
    return rounds;
}

int TReceiveThread::ReceiveLoop(size_t reader) {
    net::DatagramBatch &datagrams = *FDatagrams[reader];
    const net::TSocket socket = FSocket.fd();
    TLineBatch batch;
    {
        std::lock_guard<std::mutex> guard(FLock);
        batch = TakeSpare();
    }
    batch.Reader = reader;
    // Datagrams that no memory was left for and that are not yet reported.
    uint64_t lost = 0;
    uint32_t round = 0;
    const auto deliver = [&] {
        if (batch.Entries.empty()) {
            Delivered(reader, round);
            return;
        }
        try {
            HandOver(reader, round, batch);
        } catch (const std::bad_alloc &) {
            lost += batch.Datagrams();
            batch.Bytes.clear();
            batch.Entries.clear();
            FOutOfMemory.store(true);
            Delivered(reader, round);
        }
        batch.Reader = reader;
    };
    TAddressText addressText;
    int error = 0;
    bool wait = true;
    uint32_t dropped = 0;
    bool lookForDrops = false;
    // Whether the reader dozes at its next wait, rather than waiting on the socket or being
    // woken. Datagrams taken since the last wait, and when that wait began and ended.
    bool doze = false;
    uint64_t taken = 0;
    bool wasFull = false;
    int64_t waitBegan = 0;
    int64_t waitEnded = 0;
    // A helper takes part while a flood lasts: until no receive of its own has filled its batch
    // for FloodLingerNs.
    int64_t filling = 0;
    // A flood can go on after the socket is shut down: the loop looks whether to end at each turn.
    while (!FStopping.load()) {
        if (wait) {
            if (lost != 0)
                ReportLoss(batch, FSeenDrops.load(), NowNs(), Begun(), lost);
            deliver();
            if (reader == 0 && FDozeNs > 0) {
                // After a doze, what it gathered tells; after a wait in the kernel, how soon the
                // next datagram came.
                doze = doze ? taken >= 2 : taken > 0 && waitEnded - waitBegan < FDozeNs / 2;
            } else if (FDozeNs > 0) {
                doze = NowNs() - filling < FloodLingerNs;
            }
            taken = 0;
            waitBegan = NowNs();
            if (doze) {
                // While datagrams keep coming, the first reader sleeps a moment and takes what
                // came meanwhile in one receive, rather than waking for each.
                const timespec pause{0, static_cast<long>(FDozeNs)};
                nanosleep(&pause, nullptr);
            } else if (!AwaitDatagrams(reader, filling, error)) {
                break;
            }
            waitEnded = NowNs();
            wasFull = false;
            wait = false;
        }
        // A round begins before the receive takes anything, so that a line another reader
        // takes after it waits for this round.
        round = FBegun[reader].fetch_add(1) + 1;
        const int received = net::recvbatch(socket, datagrams, false);
        if (received < 0) {
            error = errno;
            break;
        }
        const TMergeRounds needs = Begun();
        if (received > 0) {
            taken += unsigned(received);
            BuildLines(datagrams, needs, addressText, batch, lost);
        }
        FTaken[reader].store(round);
        // Two receives in a row that filled their batch mean the reader falls behind, and
        // another reader helps; one alone may be what a doze gathered. The reader receives again
        // at once while its receives fill their batch, and hands its lines over before it
        // sleeps, or once they are many.
        const bool full = received == datagrams.capacity();
        if (full)
            filling = NowNs();
        if (full && wasFull)
            WakeReader();
        wasFull = full;
        if (batch.Entries.size() >= HandOverLines)
            deliver();
        if (full)
            continue;
        // A receive that took less than it could found the queue empty. If no other reader holds
        // a datagram it has not yet looked at, every datagram queued before the drops counted
        // ahead of this receive is in a batch already, and any queued after them comes later: so
        // the drops are reported here, just after the latest datagram taken.
        if (lookForDrops && OthersDone(reader))
            ReportLoss(batch, dropped, FLatestArrival.load() + 1, needs, lost);
        // Before a reader sleeps, drops counted since then send it to look once more. The reader
        // that takes the last datagrams of a flood may be any of them; while another is still
        // taking some, that one looks for itself.
        lookForDrops = net::dropCount(socket, dropped) &&
                       static_cast<int32_t>(dropped - FSeenDrops.load()) > 0 && OthersDone(reader);
        wait = !lookForDrops;
    }
    deliver();
    return Terminated() ? 0 : error;
}

bool TReceiveThread::AwaitDatagrams(size_t reader, int64_t &filling, int &error) {
    net::SocketWaiter &waiter = *FWaiters[reader];
    // Where the buffer is too small for the first reader to doze, it fills before a parked
    // helper could be woken: there the helpers wait on the socket at all times.
    if (reader == 0 || FDozeNs == 0) {
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (FStopping)
                return false;
        }
        // A wait that takes nothing, so that no datagram is held while the reader sleeps.
        if (waiter.wait(-1) < 0) {
            error = errno;
            return false;
        }
        std::lock_guard<std::mutex> guard(FLock);
        return !FStopping;
    }
    std::unique_lock<std::mutex> lock(FLock);
    ++FParked;
    FPark.wait(lock, [this] { return FWakeTokens > 0 || FStopping; });
    --FParked;
    if (FStopping)
        return false;
    --FWakeTokens;
    // Woken for a flood: it takes part until the flood is over.
    filling = NowNs();
    return true;
}

void TReceiveThread::WakeReader() {
    if (FReaderCount < 2)
        return;
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (FParked <= FWakeTokens)
            return;
        ++FWakeTokens;
    }
    FPark.notify_one();
}

void TReceiveThread::BuildLines(const net::DatagramBatch &datagrams, const TMergeRounds &needs,
                                TAddressText &address, TLineBatch &batch, uint64_t &lost) {
    // Datagrams it had no memory for before are reported before these.
    if (lost != 0)
        ReportLoss(batch, FSeenDrops.load(), datagrams.arrivalTime(0), needs, lost);
    uint32_t drops = FSeenDrops.load();
    int64_t latest = datagrams.arrivalTime(0);
    for (int i = 0; i < datagrams.count(); ++i) {
        latest = std::max(latest, datagrams.arrivalTime(i));
        const sockaddr_in &source = datagrams.source(i);
        if (source.sin_addr.s_addr != address.Address.s_addr) {
            address.Address = source.sin_addr;
            address.Text = net::inet_ntoa(address.Address);
        }
        const int port = net::ntohs(source.sin_port);
        const size_t begin = batch.Bytes.size();
        if (static_cast<int32_t>(datagrams.dropCounter(i) - drops) > 0)
            drops = datagrams.dropCounter(i);
        try {
            const size_t payloadStart =
                AppendLine(batch.Bytes, address.Text, port, datagrams.payload(i));
            batch.Entries.push_back({begin, payloadStart, batch.Bytes.size(), port, address.Address,
                                     datagrams.arrivalTime(i), datagrams.dropCounter(i), 0, needs});
        } catch (const std::bad_alloc &) {
            batch.Bytes.resize(begin);
            ++lost;
            FOutOfMemory.store(true);
        }
    }
    SawDrops(drops);
    for (int64_t seen = FLatestArrival.load();
         latest > seen && !FLatestArrival.compare_exchange_weak(seen, latest);) {
    }
}

void TReceiveThread::SawDrops(uint32_t drops) {
    uint32_t seen = FSeenDrops.load();
    while (static_cast<int32_t>(drops - seen) > 0 &&
           !FSeenDrops.compare_exchange_weak(seen, drops)) {
    }
}

void TReceiveThread::ReportLoss(TLineBatch &batch, uint32_t drops, int64_t arrival,
                                const TMergeRounds &needs, uint64_t &lost) {
    if (lost == 0 && static_cast<int32_t>(drops - FSeenDrops.load()) <= 0)
        return;
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(lost, UINT32_MAX));
    const size_t at = batch.Bytes.size();
    try {
        batch.Entries.push_back({at, at, at, NoSender, {}, arrival, drops, count, needs});
        lost -= count;
        SawDrops(drops);
    } catch (const std::bad_alloc &) {
        // Kept in lost, and reported with the next line there is memory for; the kernel's drops
        // are shown with the next datagram queued after them.
        FOutOfMemory.store(true);
    }
}

void TReceiveThread::LoopEnded(size_t reader, int error) {
    {
        std::lock_guard<std::mutex> guard(FSocketLock);
        if (FLoopError == 0)
            FLoopError = error;
        // The first reader to end ends the others.
        if (FSocket.valid())
            FSocket.shutdown();
    }
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStopping = true;
        // It holds nothing more.
        FDelivered[reader] = FBegun[reader].load();
        FTaken[reader].store(FDelivered[reader]);
    }
    FPark.notify_all();
    FRoom.notify_all();
}

void TReceiveThread::HandOver(size_t reader, uint32_t round, TLineBatch &batch) {
    std::unique_lock<std::mutex> lock(FLock);
    const size_t cost = batch.Cost();
    FRoom.wait(lock, [&] {
        return FPendingBytes + cost <= FBacklogLimit || FHeld[reader] == 0 || FStalled || FStopping;
    });
    FHanded.push_back(std::move(batch));
    FPendingBytes += cost;
    ++FHeld[reader];
    FDelivered[reader] = round;
    batch = TakeSpare();
    WakePresenter();
}

void TReceiveThread::Delivered(size_t reader, uint32_t round) {
    std::lock_guard<std::mutex> guard(FLock);
    if (FDelivered[reader] == round)
        return;
    FDelivered[reader] = round;
    // Lines of other readers may wait for it.
    if (FStalled)
        WakePresenter();
}

void TReceiveThread::WakePresenter() {
    if (FWakePending)
        return;
    try {
        Queue([this] { Present(); });
        FWakePending = true;
    } catch (const std::bad_alloc &) {
        // The next hand-over asks again.
        FOutOfMemory.store(true);
    }
}

TReceiveThread::TLineBatch TReceiveThread::TakeSpare() {
    TLineBatch batch;
    if (!FSpare.empty()) {
        batch = std::move(FSpare.back());
        FSpare.pop_back();
        return batch;
    }
    try {
        batch.Bytes.reserve(BatchBytes);
        batch.Entries.reserve(BatchLines);
    } catch (const std::bad_alloc &) {
        // The lines grow it as they come, or are counted as lost.
        FOutOfMemory.store(true);
    }
    return batch;
}

void TReceiveThread::EndLoop() {
    int error;
    {
        std::lock_guard<std::mutex> guard(FSocketLock);
        FSocket.close();
        error = FLoopError;
    }
    std::lock_guard<std::mutex> guard(FLock);
    if (Terminated())
        return;
    FEnded = true;
    FError = error;
    WakePresenter();
}

size_t TReceiveThread::Stage(std::vector<TLineBatch> &handed) {
    const size_t fresh = FOrder.size();
    for (TLineBatch &batch : handed) {
        try {
            FStaged.push_back({std::move(batch), 0});
            try {
                const size_t needed = FOrder.size() + FStaged.back().Batch.Entries.size();
                if (needed > FOrder.capacity())
                    FOrder.reserve(std::max(needed, 2 * FOrder.capacity()));
            } catch (const std::bad_alloc &) {
                batch = std::move(FStaged.back().Batch);
                FStaged.pop_back();
                throw;
            }
        } catch (const std::bad_alloc &) {
            // Lines with no room to wait in are counted as lost.
            FUnstored += batch.Datagrams();
            FOutOfMemory.store(true);
            std::lock_guard<std::mutex> guard(FLock);
            FPendingBytes -= batch.Cost();
            --FHeld[batch.Reader];
            continue;
        }
        TStaged &staged = FStaged.back();
        staged.Left = staged.Batch.Entries.size();
        for (size_t e = 0; e < staged.Batch.Entries.size(); ++e) {
            const TLineBatch::TEntry &entry = staged.Batch.Entries[e];
            FOrder.push_back({entry.Arrival, entry.Needs, &staged, e});
        }
    }
    handed.clear();
    return fresh;
}

void TReceiveThread::Release() {
    const auto letGo = [this](TLineBatch &batch) {
        FPendingBytes -= batch.Cost();
        --FHeld[batch.Reader];
        // Batches that grew large for long payloads are let go.
        if (FSpare.size() < SpareBatches && batch.Bytes.capacity() <= 4 * BatchBytes) {
            batch.Bytes.clear();
            batch.Entries.clear();
            FSpare.push_back(std::move(batch));
        }
    };
    while (!FStaged.empty() && FStaged.front().Left == 0) {
        letGo(FStaged.front().Batch);
        FStaged.pop_front();
    }
}

void TReceiveThread::Present() {
    const qint64 now = FClock->nsecsElapsed();
    if (!FBacklog && now - FLastTakeNs < FFrameNs) {
        // Lines keep coming: they are taken once the frame is over, not a millisecond before.
        FFrame->start(static_cast<int>((FLastTakeNs + FFrameNs - now + 999999) / 1000000));
        return;
    }

    TMergeRounds delivered;
    bool ended;
    std::vector<TLineBatch> handed;
    {
        std::lock_guard<std::mutex> guard(FLock);
        handed.swap(FHanded);
        delivered = FDelivered;
        ended = FEnded;
    }
    const size_t fresh = Stage(handed);
    size_t ready = 0;
    try {
        ready = MergeByArrival(FOrder, FFirst, fresh, delivered, TakeLines);
    } catch (const std::bad_alloc &) {
        // The merge sorts in place when it has no memory to spare; it never fails.
        FOutOfMemory.store(true);
    }

    // The kernel's drops are shown before the first datagram queued after them: the first in
    // arrival order whose count of drops is higher than the log shows.
    const TLineBatch::TEntry *last = nullptr;
    uint64_t datagrams = FUnstored;
    uint32_t drops = FShownDrops;
    for (size_t i = FFirst; i < FFirst + ready; ++i) {
        const auto *staged = static_cast<const TStaged *>(FOrder[i].Item);
        const TLineBatch::TEntry &entry = staged->Batch.Entries[FOrder[i].Index];
        if (static_cast<int32_t>(entry.Drops - drops) > 0) {
            datagrams += entry.Drops - drops;
            drops = entry.Drops;
        }
        if (entry.Port != NoSender)
            last = &entry;
        datagrams += entry.Port == NoSender ? entry.Lost : 1;
    }
    bool stored = false;
    if (datagrams != 0) {
        // A frame begins with each take that appends lines; its length follows the stream's rate
        // and what the frame before cost this thread.
        const int64_t cpu = ThreadCpuNs();
        FFrameNs = NextFrameNs(now - FLastTakeNs, ready, cpu - FLastTakeCpuNs);
        FLastTakeNs = now;
        FLastTakeCpuNs = cpu;
        try {
            FLines.clear();
            FLossLines.clear();
            FLines.reserve(ready + 1);
            uint64_t lost = FUnstored;
            uint32_t shown = FShownDrops;
            const auto showLoss = [&] {
                if (lost == 0)
                    return;
                FLossLines.push_back(
                    LostLine(static_cast<uint32_t>(std::min<uint64_t>(lost, UINT32_MAX))));
                FLines.push_back({FLossLines.back(), FLossLines.back().size()});
                lost = 0;
            };
            for (size_t i = FFirst; i < FFirst + ready; ++i) {
                const auto *staged = static_cast<const TStaged *>(FOrder[i].Item);
                const TLineBatch::TEntry &entry = staged->Batch.Entries[FOrder[i].Index];
                if (static_cast<int32_t>(entry.Drops - shown) > 0) {
                    lost += entry.Drops - shown;
                    shown = entry.Drops;
                }
                if (entry.Port == NoSender) {
                    lost += entry.Lost;
                    continue;
                }
                showLoss();
                FLines.push_back({std::string_view(staged->Batch.Bytes)
                                      .substr(entry.Begin, entry.End - entry.Begin),
                                  entry.PayloadStart - entry.Begin});
            }
            showLoss();
            Form1->AddLines(FLines);
            FUnstored = 0;
            stored = true;
        } catch (const std::bad_alloc &) {
            // Lines the log has no memory for are counted as lost, as the kernel's drops are.
            FUnstored = datagrams;
            FOutOfMemory.store(true);
        }
    }
    FShownDrops = drops;
    // A line is in the log before the peer fields name its sender.
    if (stored && last) {
        if (!FNamed || last->Port != FPort) {
            FPort = last->Port;
            ShowPort();
        }
        if (!FNamed || last->Address.s_addr != FAddress.s_addr) {
            FAddress = last->Address;
            ShowAddress();
        }
        FNamed = true;
    }
    for (size_t i = FFirst; i < FFirst + ready; ++i)
        --static_cast<TStaged *>(FOrder[i].Item)->Left;
    FFirst += ready;
    if (FFirst == FOrder.size()) {
        FOrder.clear();
        FFirst = 0;
    } else if (FFirst > 4096 && FFirst > FOrder.size() / 2) {
        FOrder.erase(FOrder.begin(), FOrder.begin() + static_cast<std::ptrdiff_t>(FFirst));
        FFirst = 0;
    }

    // Lines wait beyond the take (a backlog: taken again at once, after input and painting), or
    // for a reader's round (taken next frame). After a take the frame's end is awaited even when
    // nothing waits yet, so that the lines handed over meanwhile wake this thread only once.
    FBacklog = ready == TakeLines;
    bool waiting = false;
    bool reportEnd = false;
    {
        std::lock_guard<std::mutex> guard(FLock);
        Release();
        // Held back, the lines wait for a reader that may itself wait for room.
        FStalled = FFirst < FOrder.size() && !FBacklog;
        waiting = FFirst < FOrder.size() || !FHanded.empty();
        FWakePending = waiting || stored;
        if (!waiting && ended && FEnded) {
            FEnded = false;
            reportEnd = true;
        }
    }
    FRoom.notify_all();
    if (waiting || stored)
        FFrame->start(FBacklog ? 0 : static_cast<int>((FFrameNs + 999999) / 1000000));

    if (FOutOfMemory.load() && !FMemoryReported)
        ReportOutOfMemory();
    if (reportEnd)
        Form1->ReceiveEnded(FListenPort, FError);
}

void TReceiveThread::ReportOutOfMemory() {
    FMemoryReported = true;
    try {
        Application->ShowException(Exception(QStringLiteral(
            "Out of memory: the datagrams that could not be kept are counted as lost")));
    } catch (const std::bad_alloc &) {
        // Not even the report could be made; the loss lines still count what was lost.
    }
}

void TReceiveThread::ShowPort() {
    Form1->Edit2->SetText(QString::number(FPort));
}

void TReceiveThread::ShowAddress() {
    Form1->Edit3->SetText(QString::fromStdString(net::inet_ntoa(FAddress)));
}
