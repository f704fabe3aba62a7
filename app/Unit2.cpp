#include "Unit2.h"

#include "Conversions.h"
#include "Exceptions.h"
#include "Unit1.h"

#include <QElapsedTimer>

#include <cerrno>
#include <string>

namespace {

// "Сообщение с адреса " in Windows-1251.
constexpr std::string_view ReceivedPrefix =
    "\xD1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5 \xF1 \xE0\xE4\xF0\xE5\xF1\xE0 ";

AnsiString SourceText(const sockaddr_in &source) {
    return net::inet_ntoa(source.sin_addr) + ':' + std::to_string(net::ntohs(source.sin_port)) +
           ": ";
}

// What one line costs in the backlog.
size_t LineCost(const QString &text) {
    return static_cast<size_t>(text.size()) * sizeof(QChar) + 64;
}

// The longest a turn of the UI thread spends appending before it lets other events through.
constexpr qint64 SliceMilliseconds = 8;
// How many lines a slice takes from the backlog at once.
constexpr int SliceLines = 256;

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

size_t PayloadStart(const sockaddr_in &source) {
    return ReceivedPrefix.size() + SourceText(source).size();
}

AnsiString BuildLine(const sockaddr_in &source, std::string_view payload) {
    AnsiString line;
    const AnsiString from = SourceText(source);
    line.reserve(ReceivedPrefix.size() + from.size() + payload.size());
    line.append(ReceivedPrefix).append(from).append(payload);
    return line;
}

QString DisplayLine(std::string_view line, size_t payloadStart) {
    return AnsiToDisplay(line.substr(0, payloadStart)) +
           PayloadToDisplay(line.substr(payloadStart));
}

TReceiveThread::TReceiveThread(net::TSocket ASocket, int APort)
    : FListenPort(APort)
    , FSocket(ASocket) {}

TReceiveThread::~TReceiveThread() {
    Stop();
    // A thread that never started leaves its socket to be closed here.
    std::lock_guard<std::mutex> guard(FSocketLock);
    if (FSocket != net::INVALID_SOCKET)
        net::closesocket(FSocket);
}

void TReceiveThread::Stop() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        Terminate();
    }
    FRoom.notify_all();
    {
        std::lock_guard<std::mutex> guard(FSocketLock);
        if (FSocket != net::INVALID_SOCKET)
            net::shutdownsocket(FSocket);
    }
    WaitFor();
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
    net::DatagramBatch batch;
    std::deque<TLine> lines;
    int error = 0;
    while (!Terminated()) {
        if (net::recvbatch(FSocket, batch) < 0) {
            error = errno;
            break;
        }
        for (int i = 0; i < batch.count(); ++i) {
            const sockaddr_in &source = batch.source(i);
            const AnsiString line = BuildLine(source, batch.payload(i));
            lines.push_back({DisplayLine(line, PayloadStart(source)), net::ntohs(source.sin_port),
                             source.sin_addr});
        }
        HandOver(lines);
    }
    EndLoop(error);
}

void TReceiveThread::HandOver(std::deque<TLine> &lines) {
    std::unique_lock<std::mutex> lock(FLock);
    FRoom.wait(lock, [this] { return FPendingBytes < BacklogLimit || Terminated(); });
    for (TLine &line : lines) {
        FPendingBytes += LineCost(line.Text);
        FPending.push_back(std::move(line));
    }
    lines.clear();
    if (!FWakePending) {
        FWakePending = true;
        Queue([this] { ShowPending(); });
    }
}

void TReceiveThread::EndLoop(int error) {
    {
        std::lock_guard<std::mutex> guard(FSocketLock);
        net::closesocket(FSocket);
        FSocket = net::INVALID_SOCKET;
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
        TLine last;
        FText.clear();
        {
            std::lock_guard<std::mutex> guard(FLock);
            while (!FPending.empty() && FText.size() < SliceLines) {
                TLine &line = FPending.front();
                FPendingBytes -= LineCost(line.Text);
                FText.push_back(std::move(line.Text));
                last.Port = line.Port;
                last.Address = line.Address;
                FPending.pop_front();
            }
            if (FText.isEmpty()) {
                // Everything received is shown; the end of the loop, if it came, is reported once.
                FWakePending = false;
                ended = FEnded;
                FEnded = false;
                break;
            }
        }
        FRoom.notify_one();
        FPort = last.Port;
        FAddress = net::inet_ntoa(last.Address);
        ShowText();
        ShowPort();
        ShowAddress();
        if (clock.elapsed() >= SliceMilliseconds) {
            // The rest follows on the next turn of the event loop, after input and painting.
            Queue([this] { ShowPending(); });
            return;
        }
    }
    if (ended)
        Form1->ReceiveEnded(FListenPort, FError);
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
