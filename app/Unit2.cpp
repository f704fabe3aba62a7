// TReceiveThread, the owner of the receive path's pieces (Unit2.h), and the send command.

#include "Unit2.h"

#include "ArrivalTime.h"
#include "Conversions.h"
#include "Exceptions.h"
#include "ReadPacing.h"
#include "ReceiveLoop.h"
#include "Unit1.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>

namespace {

// " на адрес " in Windows-1251.
constexpr std::string_view SentInfix = " \xED\xE0 \xE0\xE4\xF0\xE5\xF1 ";

// Sends from a socket of its own, of the peer's family, on a port of the system's choosing.
// Returns the bytes sent, or the negated errno of a failure.
int SendFromNewSocket(std::string_view payload, const net::SocketAddress &to) {
    const net::TSocket socket = net::socket(to.family(), SOCK_DGRAM, IPPROTO_UDP);
    if (socket == net::INVALID_SOCKET)
        return -errno;
    const int sent = net::sendto(socket, payload, to);
    const int result = sent < 0 ? -errno : sent;
    net::closesocket(socket);
    return result;
}

// An IPv4 address as a dual-stack socket takes it: ::ffff:a.b.c.d, with the same port.
net::SocketAddress MappedIPv6(const net::SocketAddress &address) {
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    mapped.sin6_port = address.v4().sin_port;
    mapped.sin6_addr.s6_addr[10] = 0xFF;
    mapped.sin6_addr.s6_addr[11] = 0xFF;
    std::memcpy(&mapped.sin6_addr.s6_addr[12], &address.v4().sin_addr, 4);
    return net::SocketAddress(mapped);
}

// The steady clock, as datagrams' arrival times are given in.
int64_t SteadyNowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

void SendText(const AnsiString &Text) {
    const QString address = Form1->Edit3->Text();
    const QString portText = Form1->Edit2->Text();
    const int port = StrToInt(portText);
    if (port < 1 || port > 65535)
        throw Exception(QCoreApplication::translate("SendText", "'%1' is not a valid port number")
                            .arg(portText));
    net::SocketAddress to;
    if (!net::parseAddress(address.toStdString(), to))
        throw Exception(QCoreApplication::translate("SendText", "'%1' is not a valid IPv4 address")
                            .arg(address));
    to.setPort(port);

    const AnsiString destination = net::endpointText(to);
    int result = 0;
    TReceiveThread *listener = Form1->ReceiveThread();
    if (!listener || !listener->SendFrom(Text, to, result))
        result = SendFromNewSocket(Text, to);
    if (result < 0) {
        throw Exception(QCoreApplication::translate("SendText", "Cannot send to %1: %2")
                            .arg(QString::fromStdString(destination),
                                 QString::fromLocal8Bit(net::errorText(-result))));
    }
    Form1->AddLine(AnsiToDisplay(Text + AnsiString(SentInfix) + destination), ArrivalNow());
}

TReceiveThread::TReceiveThread(net::UdpSocket ASocket, int APort, int AReaders,
                               size_t ABacklogLimit)
    : TReceiveThread(std::move(ASocket), APort, TOptions{AReaders, ABacklogLimit}) {}

TReceiveThread::TReceiveThread(net::UdpSocket ASocket, int APort, const TOptions &AOptions)
    : TThread("udpeek-receive")
    , FListenPort(APort)
    , FReaderCount(static_cast<size_t>(std::clamp(AOptions.Readers, 1, MaxReaders)))
    , FRounds(FReaderCount)
    , FQueue(AOptions.BacklogLimit,
             [this] {
                 try {
                     Queue([this] { FPresenter->Present(); });
                     return true;
                 } catch (const std::bad_alloc &) {
                     return false;
                 }
             })
    , FSocket(std::move(ASocket))
    , FFamily(FSocket.localAddress().family())
    , FDualStack(FFamily == AF_INET6 && FSocket.dualStack()) {
    for (size_t r = 0; r < FReaderCount; ++r)
        FDatagrams.push_back(
            std::make_unique<net::DatagramBatch>(std::max(AOptions.ReceiveLines, 1)));
    FCrew = std::make_unique<net::ReaderCrew>(FSocket.fd(), FReaderCount);
    FBufferBytes = FSocket.receiveBuffer();
    FDozeNs = AOptions.DozeNs == AutoDoze ? net::DozeNs(FBufferBytes)
                                          : std::max<int64_t>(AOptions.DozeNs, 0);
    FPresenter = std::make_unique<TLinePresenter>(
        FQueue,
        TLinePresenter::TSink{[](const std::vector<TAnsiLine> &lines) { Form1->AddLines(lines); },
                              [this](const net::SocketAddress &sender) { ShowSender(sender); },
                              [this](int error) { Form1->ReceiveEnded(FListenPort, error); }});
}

TReceiveThread::~TReceiveThread() {
    Stop();
}

// The helpers start before the first reader, because that one joins them: FHelpers has no lock and
// must be complete before Execute can walk it. Reader 0 is the thread itself, so three readers
// mean two helpers.
void TReceiveThread::Start() {
    // The helpers started before a thread could not be may sleep until called, wait to hand
    // over, or wait on the socket, where only its shutdown wakes them (when the buffer is too
    // small for the first reader to doze).
    const auto endHelpers = [this] {
        StopReaders();
        JoinHelpers();
    };
    try {
        for (size_t r = 1; r < FReaderCount; ++r) {
            FHelpers.emplace_back([this, r] {
                pthread_setname_np(pthread_self(), "udpeek-receive");
                ReceiveLoop(r);
            });
        }
    } catch (const std::system_error &error) {
        // Helpers already created must be joined before the exception leaves, since destroying a
        // joinable std::thread ends the program.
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

// Terminate comes first, so that a reader woken by the later steps finds Terminated set, and its
// end is neither recorded as an error nor reported to the window.
void TReceiveThread::StopReaders() {
    Terminate();
    FCrew->stop();
    FQueue.Stop();
    std::lock_guard<std::mutex> guard(FSocketLock);
    if (FSocket.valid())
        FSocket.shutdown();
}

void TReceiveThread::Stop() {
    StopReaders();
    // The wait covers the helpers too, since the first reader joins them and closes the socket
    // before its thread ends.
    WaitFor();
    FPresenter->Stop();
}

size_t TReceiveThread::BacklogBytes() {
    return FQueue.PendingBytes();
}

TReceiveThread::TCounters TReceiveThread::Counters() {
    // Each count is read by a call of its own, so while readers run they may belong to slightly
    // different moments.
    TCounters counters;
    counters.Receives = FRounds.Begun();
    counters.HelperCalls = FCrew->calls();
    counters.SleepingHelpers = FCrew->sleeping();
    counters.HandedLines = FQueue.HandedLines();
    counters.Takes = FPresenter->Takes();
    counters.LargestHandOverLines = FQueue.LargestHandOverLines();
    counters.LargestHandOverBytes = FQueue.LargestHandOverBytes();
    return counters;
}

void TReceiveThread::StopListening() {
    FDrainUntil.store(SteadyNowNs());
    FDraining.store(true);
    FCrew->stop();
    // A reader that waits for room hands over past the bound: the lines are few, those that had
    // arrived, and the UI thread is about to wait for the readers.
    FQueue.Stop();
    {
        std::lock_guard<std::mutex> guard(FSocketLock);
        if (FSocket.valid())
            FSocket.shutdown();
    }
    WaitFor();
}

bool TReceiveThread::SendFrom(std::string_view payload, const net::SocketAddress &to, int &result) {
    std::lock_guard<std::mutex> guard(FSocketLock);
    if (!FSocket.valid())
        return false;
    net::SocketAddress target = to;
    if (FDualStack && to.isIPv4())
        target = MappedIPv6(to);
    else if (to.family() != FFamily)
        return false;
    const int sent = net::sendto(FSocket.fd(), payload, target);
    result = sent < 0 ? -errno : sent;
    return true;
}

void TReceiveThread::Execute() {
    // The socket stays open until every reader has ended; only EndLoop, below, closes it.
    ReceiveLoop(0);
    JoinHelpers();
    EndLoop();
}

void TReceiveThread::ReceiveLoop(size_t reader) {
    TReceiveLoop loop(reader, FSocket.fd(), *FDatagrams[reader], FDozeNs, FBufferBytes, *FCrew,
                      FRounds, FQueue);
    const int error = loop.Run();
    // Stop Listening: what had arrived before is still shown.
    if (FDraining.load() && !Terminated())
        loop.Drain(FDrainUntil.load());
    {
        std::lock_guard<std::mutex> guard(FSocketLock);
        if (FLoopError == 0 && !Terminated() && !FDraining.load())
            FLoopError = error;
        // The first reader to end ends the others.
        if (FSocket.valid())
            FSocket.shutdown();
    }
    FCrew->stop();
    FQueue.Finished(reader, FRounds.Finish(reader));
}

void TReceiveThread::JoinHelpers() {
    FCrew->stop();
    // When a receive failed, nobody has stopped the queue yet, and a helper waiting there for room
    // would keep the join from returning.
    FQueue.Stop();
    for (std::thread &helper : FHelpers)
        helper.join();
    FHelpers.clear();
}

void TReceiveThread::EndLoop() {
    int error;
    {
        std::lock_guard<std::mutex> guard(FSocketLock);
        FSocket.close();
        // Copied under the lock, so that the report below runs without holding it.
        error = FLoopError;
    }
    if (!Terminated())
        FQueue.Ended(error);
}

void TReceiveThread::ShowSender(const net::SocketAddress &sender) {
    if (!FNamed || sender.port() != FPort) {
        FPort = sender.port();
        ShowPort();
    }
    net::SocketAddress address = sender;
    address.setPort(0);
    if (!FNamed || address != FAddress) {
        FAddress = address;
        ShowAddress();
    }
    FNamed = true;
}

void TReceiveThread::ShowPort() {
    Form1->Edit2->SetText(QString::number(FPort));
}

void TReceiveThread::ShowAddress() {
    Form1->Edit3->SetText(QString::fromStdString(net::addressText(FAddress)));
}
