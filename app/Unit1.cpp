#include "Unit1.h"

#include "Application.h"
#include "Conversions.h"
#include "Exceptions.h"
#include "LogSaver.h"
#include "Sockets.h"
#include "Unit2.h"

#include <QMenu>
#include <QTimer>

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

TForm1 *Form1 = nullptr;
int ReceiveBufferBytes = 8 << 20;

namespace {

QString SystemError(int error) {
    return QString::fromLocal8Bit(net::errorText(error));
}

// How many sockets receive on the port together, half the cores at most. One loop reads a socket,
// so that its datagrams keep their order, and four senders at full speed outrun it. The kernel
// keeps each sender to one socket, chosen by a hash; with several sockets, seldom more than two of
// a few senders share one.
int ReceiveSockets() {
    // The cores this process may run on, which may be fewer than the machine's.
    cpu_set_t allowed;
    const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                          ? CPU_COUNT(&allowed)
                          : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores / 2, 1, 8);
}

// Prepares a socket bound to the listening port for the receive loops.
void PrepareReceive(net::TSocket socket) {
    net::setReceiveBuffer(socket, ReceiveBufferBytes);
    net::enableDropCounter(socket);
    net::enableArrivalTime(socket);
}

// The sockets that share the port of listening, bound on its own first. Since that one was bound
// without sharing, the port was free; since the others share it, a later bind that does not ask to
// share, as another udpeek's, fails as it would on a port held by one socket, and one that asks
// gets nothing. A socket that cannot join is left out.
std::vector<net::TSocket> ShareListening(net::TSocket listening, sockaddr_in address) {
    std::vector<net::TSocket> sockets{listening};
    const int wanted = ReceiveSockets();
    // Each socket that shares the port gets its own copy of a broadcast, which only one shows.
    if (wanted < 2 || net::enableBroadcastCheck(listening) != 0 ||
        net::enablePortSharing(listening) != 0)
        return sockets;
    address.sin_port = net::htons(net::localPort(listening));
    while (static_cast<int>(sockets.size()) < wanted) {
        const net::TSocket socket = net::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (socket == net::INVALID_SOCKET)
            break;
        if (net::enablePortSharing(socket) != 0 || net::enableBroadcastCheck(socket) != 0 ||
            net::bind(socket, address) != 0) {
            net::closesocket(socket);
            break;
        }
        PrepareReceive(socket);
        sockets.push_back(socket);
    }
    // A socket of some other program that joins later is given no datagrams.
    net::keepPortSharing(listening, static_cast<int>(sockets.size()));
    return sockets;
}

} // namespace

TForm1::TForm1() {
    SetCaption(QStringLiteral("Form1"));
    // Where the design's face is missing, one of its text height and about its width, so the
    // layout keeps its places and no caption is clipped.
    QFont shared;
    shared.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans Condensed"),
                        QStringLiteral("DejaVu Sans")});
    shared.setStyleHint(QFont::SansSerif);
    shared.setPixelSize(11);
    setFont(shared);

    // In tab order.
    Button1 = AddControl<TButton>("Button1", {56, 32, 75, 25});
    Memo1 = AddControl<TMemo>("Memo1", {24, 72, 401, 305});
    Edit1 = AddControl<TEdit>("Edit1", {152, 32, 121, 21});
    Edit2 = AddControl<TEdit>("Edit2", {288, 32, 121, 21});
    Edit3 = AddControl<TEdit>("Edit3", {424, 32, 121, 21});
    Button2 = AddControl<TButton>("Button2", {552, 32, 81, 25});

    // Names a screen reader speaks; the buttons speak their captions.
    Edit1->setAccessibleName(QStringLiteral("Port"));
    Edit2->setAccessibleName(QStringLiteral("Peer port"));
    Edit3->setAccessibleName(QStringLiteral("Peer address"));
    Memo1->setAccessibleName(QStringLiteral("Log"));

    Button1->SetCaption(QStringLiteral("Start"));
    Edit1->SetText(QStringLiteral("7778"));
    Button2->SetCaption(QStringLiteral("SendMessage"));
    Memo1->OnContextMenu = [this](QMenu &Menu) { Memo1ContextMenu(Menu); };
    // A log that cannot keep its lines on disk says so once, from the message loop rather than
    // from inside the change of the log that met the failure.
    TLogText::SetOnStoreProblem([](const QString &Message) {
        QTimer::singleShot(0, qApp, [Message] {
            if (Application)
                Application->ShowException(Exception(Message));
        });
    });
    Button1->OnClick = [this](TObject *Sender) { Button1Click(Sender); };
    Button2->OnClick = [this](TObject *Sender) { Button2Click(Sender); };

    SetBounds(203, 202, 783, 540);
}

TForm1::~TForm1() {
    FReceiveThread.reset();
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::Button1Click(TObject *) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = INADDR_ANY;
    const QString text = Edit1->Text();
    const int port = StrToInt(text);
    if (port < 0 || port > 65535)
        throw Exception(QStringLiteral("'%1' is not a valid port number").arg(text));
    address.sin_port = net::htons(port);

    const auto cannotListen = [port](int error) {
        return Exception(
            QStringLiteral("Cannot listen on UDP port %1: %2").arg(port).arg(SystemError(error)));
    };
    const net::TSocket socket = net::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (socket == net::INVALID_SOCKET)
        throw cannotListen(errno);
    if (net::bind(socket, address) != 0) {
        const int error = errno;
        net::closesocket(socket);
        throw cannotListen(error);
    }
    PrepareReceive(socket);
    const int bound = net::localPort(socket);
    std::vector<net::TSocket> sockets = ShareListening(socket, address);

    // A thread whose loop has ended goes now; the new one owns the sockets, and closes them even
    // when it cannot start.
    FReceiveThread.reset();
    auto thread = std::make_unique<TReceiveThread>(std::move(sockets), bound);
    thread->Start();
    FReceiveThread = std::move(thread);

    if (port == 0)
        Edit1->SetText(QString::number(bound));
    Button1->SetEnabled(false);
}

void TForm1::Button2Click(TObject *) {
    // "Отправлено сообщение" in Windows-1251.
    SendText("\xCE\xF2\xEF\xF0\xE0\xE2\xEB\xE5\xED\xEE \xF1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5");
}

void TForm1::Memo1ContextMenu(QMenu &Menu) {
    Menu.addSeparator();
    Menu.addAction(QStringLiteral("Save Log As…"), this, [this] {
        // Once the menu has closed.
        QTimer::singleShot(0, this, [this] {
            Application->HandleEvent([this] { SaveLogAs(this, Memo1->Document()); });
        });
    });
}

void TForm1::AddLine(const QString &Text) {
    Memo1->Lines.Add(Text);
    Memo1->SetSelStart(Memo1->TextLength());
}

void TForm1::AddLines(const QStringList &Lines) {
    Memo1->Lines.Add(Lines);
    Memo1->SetSelStart(Memo1->TextLength());
}

void TForm1::AddLines(const std::vector<TAnsiLine> &Lines) {
    Memo1->Lines.Add(Lines);
    Memo1->SetSelStart(Memo1->TextLength());
}

void TForm1::ReceiveEnded(int Port, int Error) {
    Application->ShowException(Exception(
        QStringLiteral("Receiving on UDP port %1 stopped: %2").arg(Port).arg(SystemError(Error))));
    Button1->SetEnabled(true);
}
