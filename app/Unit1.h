#pragma once

// The main window: the port to listen on with the Start command, the last sender's port and
// address with the SendMessage command, and the message log.

#include "Controls.h"
#include "Form.h"
#include "HexClipboard.h"
#include "LogFile.h"
#include "LogSaver.h"
#include "Memo.h"

#include <QCoreApplication>

#include <memory>

class QAction;
class QMenu;
class TReceiveThread;

class TForm1 : public TForm {
    Q_DECLARE_TR_FUNCTIONS(TForm1)

public:
    TForm1();
    // Stops the receive thread, so that nothing it hands over outlives the window.
    ~TForm1() override;

    TButton *Button1;
    TMemo *Memo1;
    TEdit *Edit1;
    TEdit *Edit2;
    TEdit *Edit3;
    TButton *Button2;

    // Start: listens on the port or the endpoint in Edit1 (Endpoint.h) and starts the receive
    // thread.
    void Button1Click(TObject *Sender);
    // SendMessage: answers the peer in Edit3 and Edit2.
    void Button2Click(TObject *Sender);

    // Adds "Stop Listening", "Copy as Hex", "Save Log As…" and "Log to File…" to the log's context
    // menu.
    void Memo1ContextMenu(QMenu &Menu);
    // Save Log As…: asks for a file and writes the whole log to it, once the event that asked has
    // been handled. Its shortcut is Save As's (Ctrl+Shift+S) anywhere in the window.
    QAction *FSaveLogAs;
    // Copy as Hex: puts the bytes of the lines in the selection, or of the line at the caret, on
    // the clipboard, laid out as hexdump -C lays them out; FHexClipboard's OnCopied runs once
    // they are there.
    void CopyAsHex();
    // Where "Save Log As…" asks for the file: the file dialog, unless replaced.
    TSavePathAsker OnAskSavePath = AskSavePathWithDialog;

    // Log to File…, checked: asks for a file and its type with OnAskLogPath and logs to it;
    // unchecked: stops logging. A file that cannot be opened is reported, and the item stays
    // unchecked.
    void LogToFileClick(bool Checked);
    TSavePathAsker OnAskLogPath = AskLogPathWithDialog;
    // Writes the whole log to a file, appending, then every line added to it, until StopLogging
    // or a failure, which is reported in a box and stops the logging. Throws Exception, with the
    // reason, when the file cannot be opened. A long log is written with a progress dialog whose
    // Cancel leaves the file as it was and logging off.
    void StartLogging(const QString &Path, TLogFormat Format);
    void StopLogging();
    // The file being logged to; empty while none is.
    QString LogPath() const { return FLogFile.IsOpen() ? FLogFile.Path() : QString(); }
    // Whether the files logged to from then on are put on the disk at each write.
    void SetLogSync(bool Sync) { FLogFile.SetSync(Sync); }
    bool LogSync() const { return FLogFile.Sync(); }

    // Appends lines to the log, each by the rule of TMemoLines::Add, with the time each came if
    // it has one, and puts the caret at the very end of the log while it follows new lines
    // (Follow New Lines, checked at the start); otherwise the caret, the selection and the view
    // stay where they are.
    void AddLine(const QString &Text, int64_t Arrival = NoArrival);
    void AddLines(const QStringList &Lines);
    void AddLines(const std::vector<TAnsiLine> &Lines);

    // The receive thread while Start has made one, running or ended; nullptr before.
    TReceiveThread *ReceiveThread() const { return FReceiveThread.get(); }

    // Whether Start has made a receive thread that still listens.
    bool Listening() const;
    // Stop Listening: the socket is closed and its group left when it returns, the lines that
    // had arrived are shown, then Start is enabled again.
    void StopListening();

    // The receive thread has shown its last line and ended, with a system error (reported, with
    // the endpoint Start listened on, or the port) or with 0 after Stop Listening: lets the user
    // start anew.
    void ReceiveEnded(int Port, int Error);

    THexClipboard *FHexClipboard;

private:
    std::unique_ptr<TReceiveThread> FReceiveThread;
    // Closed, with what it was handed written, when the window goes.
    TLogFile FLogFile;
    // The endpoint Start listened on last, with the port it got; empty for a plain port.
    QString FListeningEndpoint;
};

extern TForm1 *Form1;
// What Start asks the kernel for as the receive buffer: granted whole with CAP_NET_ADMIN, otherwise
// capped at net.core.rmem_max. The benchmark lowers it to see how a stock kernel's limit holds up.
extern int ReceiveBufferBytes;
