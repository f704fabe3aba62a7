#include "Unit1.h"

#include "Application.h"
#include "Conversions.h"
#include "Endpoint.h"
#include "Exceptions.h"
#include "Listening.h"
#include "LogSaver.h"
#include "Sockets.h"
#include "UdpSocket.h"
#include "Unit2.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QTimer>

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

TForm1 *Form1 = nullptr;
int ReceiveBufferBytes = 8 << 20;

namespace {

QString SystemError(int error) {
    return QString::fromLocal8Bit(net::errorText(error));
}

// How many readers take datagrams from the socket at most, half the cores this process may run on.
int ReceiveReaders() {
    cpu_set_t allowed;
    const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                          ? CPU_COUNT(&allowed)
                          : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores / 2, 1, TReceiveThread::MaxReaders);
}

} // namespace

TForm1::TForm1()
    : FLogFile([this](const QString &Reason) {
        const QString path = FLogFile.Path();
        FLogFile.Close();
        if (Application)
            Application->ShowException(
                Exception(tr("Logging to %1 stopped: %2").arg(path, Reason)));
    }) {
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
    Edit1->setAccessibleName(tr("Port"));
    Edit2->setAccessibleName(tr("Peer port"));
    Edit3->setAccessibleName(tr("Peer address"));
    Memo1->setAccessibleName(tr("Log"));

    Button1->SetCaption(QStringLiteral("Start"));
    Edit1->SetText(QStringLiteral("7778"));
    Button2->SetCaption(QStringLiteral("SendMessage"));
    Memo1->OnContextMenu = [this](QMenu &Menu) { Memo1ContextMenu(Menu); };
    FSaveLogAs = new QAction(tr("&Save Log As…"), this);
    FSaveLogAs->setObjectName(QStringLiteral("save-log-as"));
    // Only the GNOME key scheme binds Save As; elsewhere it is the same Ctrl+Shift+S.
    QList<QKeySequence> saveAsKeys = QKeySequence::keyBindings(QKeySequence::SaveAs);
    if (saveAsKeys.isEmpty())
        saveAsKeys = {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)};
    FSaveLogAs->setShortcuts(saveAsKeys);
    FSaveLogAs->setShortcutContext(Qt::WindowShortcut);
    addAction(FSaveLogAs);
    connect(FSaveLogAs, &QAction::triggered, this, [this] {
        // Once the menu or the key event has been handled.
        QTimer::singleShot(0, this, [this] {
            Application->HandleEvent([this] { SaveLogAs(this, Memo1->Document(), OnAskSavePath); });
        });
    });
    // Fit Log to Window: the log fills the window below its design top, and follows its size.
    Memo1->OnFitToWindow = [this](bool Fit) { SetStretched(Memo1, Fit); };
    FHexClipboard = new THexClipboard(this);
    // A copy too large for the clipboard offers to save the selection instead.
    Memo1->OnAskSavePath = [this](QWidget *Parent, const TSaveChoice &Proposed) {
        return OnAskSavePath(Parent, Proposed);
    };
    FHexClipboard->OnSaveInstead = [this](int First, int Last) {
        const TLogText &text = Memo1->Document();
        const qsizetype from = text.LineStart(First);
        SaveLogAs(this, text, OnAskSavePath,
                  {from, text.LineStart(Last) + text.LineLength(Last) - from});
    };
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
    FLogFile.Close();
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::Button1Click(TObject *) {
    const QString text = Edit1->Text();
    const net::ParsedEndpoint parsed = net::parseEndpoint(text.toStdString());
    if (parsed.form == net::ParsedEndpoint::Form::Invalid)
        throw Exception(QString::fromStdString(parsed.error));
    const bool endpoint = parsed.form == net::ParsedEndpoint::Form::Endpoint;

    int port = 0;
    QString place;
    // One socket, bound as any other program binds it, so that no socket of another program can
    // share the port; an endpoint's socket takes its place.
    net::UdpSocket socket;
    if (endpoint) {
        port = parsed.endpoint.address.port();
        place = QString::fromStdString(parsed.endpoint.text());
        net::ListenFailure failure;
        if (net::openListening(parsed.endpoint, socket, failure) != 0)
            throw Exception(TForm1::tr("Cannot listen on %1: %2")
                                .arg(place, QString::fromLocal8Bit(failure.text())));
    } else {
        port = StrToInt(text);
        if (port < 0 || port > 65535)
            throw Exception(TForm1::tr("'%1' is not a valid port number").arg(text));
        place = TForm1::tr("UDP port %1").arg(port);
    }

    const auto cannotListenFor = [&place](const QString &reason) {
        return Exception(TForm1::tr("Cannot listen on %1: %2").arg(place, reason));
    };
    const auto cannotListen = [&](int error) { return cannotListenFor(SystemError(error)); };
    if (!endpoint) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = INADDR_ANY;
        address.sin_port = net::htons(port);
        if (!socket.valid() || socket.bind(address) != 0)
            throw cannotListen(errno);
    }
    int given = 0;
    if (socket.setReceiveBuffer(ReceiveBufferBytes, given) != 0 ||
        socket.enableDropCounter() != 0 || socket.enableArrivalTime() != 0)
        throw cannotListen(errno);
    const int bound = socket.localPort();
    if (bound < 0)
        throw cannotListen(errno);

    // A thread whose readers have ended goes now. The new one owns the socket and closes it, even
    // when it cannot start.
    FReceiveThread.reset();
    try {
        auto thread = std::make_unique<TReceiveThread>(std::move(socket), bound, ReceiveReaders());
        thread->Start();
        FReceiveThread = std::move(thread);
    } catch (const std::bad_alloc &) {
        throw cannotListen(ENOMEM);
    } catch (const std::system_error &error) {
        throw cannotListen(error.code().value());
    } catch (const EThread &error) {
        throw cannotListenFor(error.Message());
    }

    FListeningEndpoint.clear();
    if (endpoint) {
        net::Endpoint chosen = parsed.endpoint;
        chosen.address.setPort(bound);
        FListeningEndpoint = QString::fromStdString(chosen.text());
    }
    if (port == 0)
        Edit1->SetText(endpoint ? FListeningEndpoint : QString::number(bound));
    Button1->SetEnabled(false);
}

bool TForm1::Listening() const {
    return FReceiveThread && !Button1->Enabled();
}

void TForm1::StopListening() {
    if (!Listening())
        return;
    // Start stays disabled until the lines that had arrived are all shown (ReceiveEnded).
    FReceiveThread->StopListening();
}

void TForm1::Button2Click(TObject *) {
    // "Отправлено сообщение" in Windows-1251.
    SendText("\xCE\xF2\xEF\xF0\xE0\xE2\xEB\xE5\xED\xEE \xF1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5");
}

void TForm1::Memo1ContextMenu(QMenu &Menu) {
    Menu.addSeparator();
    QAction *stop = Menu.addAction(tr("Stop Listen&ing"), this, [this] { StopListening(); });
    stop->setObjectName(QStringLiteral("stop-listening"));
    stop->setEnabled(Listening());
    QAction *hex = Menu.addAction(tr("Copy as &Hex"), this, [this] { CopyAsHex(); });
    hex->setObjectName(QStringLiteral("copy-as-hex"));
    // An item of this menu's own, which shows the shortcut: the window's action stays in the
    // window, whose shortcut it keeps.
    QAction *save = Menu.addAction(FSaveLogAs->text(), FSaveLogAs, &QAction::trigger);
    save->setObjectName(FSaveLogAs->objectName());
    save->setShortcuts(FSaveLogAs->shortcuts());
    QAction *log = Menu.addAction(tr("Lo&g to File…"));
    log->setObjectName(QStringLiteral("log-to-file"));
    log->setCheckable(true);
    log->setChecked(FLogFile.IsOpen());
    if (FLogFile.IsOpen()) {
        // The item names the file it logs to, which a screen reader reads as its name; the
        // tooltip gives the whole path.
        log->setText(tr("Lo&g to File… (%1)").arg(QFileInfo(FLogFile.Path()).fileName()));
        log->setToolTip(tr("Logging to %1").arg(FLogFile.Path()));
        Menu.setToolTipsVisible(true);
    }
    connect(log, &QAction::triggered, this, [this](bool Checked) {
        // Once the menu has closed.
        QTimer::singleShot(0, this, [this, Checked] {
            Application->HandleEvent([this, Checked] { LogToFileClick(Checked); });
        });
    });
}

void TForm1::LogToFileClick(bool Checked) {
    if (!Checked) {
        StopLogging();
        return;
    }
    if (FLogFile.IsOpen())
        return;
    const TSaveChoice choice =
        OnAskLogPath(this, {QDir(QDir::homePath()).filePath(QStringLiteral("udpeek log.txt"))});
    if (!choice.path.isEmpty())
        StartLogging(choice.path, choice.format);
}

void TForm1::StartLogging(const QString &Path, TLogFormat Format) {
    QString reason;
    bool opened = false;
    // A long log goes in first, with a progress dialog that can cancel logging.
    WithProgressDialog(this, tr("Writing the log to %1…").arg(QFileInfo(Path).fileName()),
                       [&](const TLogProgress &Progress) {
                           opened =
                               FLogFile.Open(Path, Format, Memo1->Document(), reason, Progress);
                       });
    if (!opened && !reason.isEmpty())
        throw Exception(tr("Cannot log to %1: %2").arg(Path, reason));
}

void TForm1::StopLogging() {
    FLogFile.Close();
}

void TForm1::CopyAsHex() {
    const TLogText &text = Memo1->Document();
    const qsizetype start = Memo1->SelStart();
    const qsizetype end = start + Memo1->SelLength();
    const int first = text.LineOf(start);
    int last = text.LineOf(end);
    // A selection that ends where a line starts holds nothing of that line.
    if (end > start && last > first && text.LineStart(last) == end)
        --last;
    FHexClipboard->Copy(text, first, last);
}

void TForm1::AddLine(const QString &Text, int64_t Arrival) {
    const int first = TLogFile::NextLine(Memo1->Document());
    Memo1->Lines.Add(Text, Arrival);
    FLogFile.Add(Memo1->Document(), first);
    if (Memo1->Follows())
        Memo1->SetSelStart(Memo1->TextLength());
}

void TForm1::AddLines(const QStringList &Lines) {
    const int first = TLogFile::NextLine(Memo1->Document());
    Memo1->Lines.Add(Lines);
    FLogFile.Add(Memo1->Document(), first);
    if (Memo1->Follows())
        Memo1->SetSelStart(Memo1->TextLength());
}

void TForm1::AddLines(const std::vector<TAnsiLine> &Lines) {
    const int first = TLogFile::NextLine(Memo1->Document());
    Memo1->Lines.Add(Lines);
    FLogFile.Add(Memo1->Document(), first, Lines);
    if (Memo1->Follows())
        Memo1->SetSelStart(Memo1->TextLength());
}

void TForm1::ReceiveEnded(int Port, int Error) {
    if (Error == 0) {
        // Stop Listening, and every line is shown.
        Button1->SetEnabled(true);
        return;
    }
    const QString place =
        FListeningEndpoint.isEmpty() ? tr("UDP port %1").arg(Port) : FListeningEndpoint;
    Application->ShowException(
        Exception(tr("Receiving on %1 stopped: %2").arg(place, SystemError(Error))));
    Button1->SetEnabled(true);
}
