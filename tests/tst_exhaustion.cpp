// Resources that run out while the window listens: memory in a receive thread, in the log or at
// Start, and threads at Start. The failures are made on purpose in this test program alone: its
// malloc, calloc and realloc, and its pthread_create, fail while a switch says so, for the
// threads and sizes it names; the machine's memory is never exhausted. Its sched_getaffinity may
// name more cores than the machine has, so that Start makes all its readers on any machine; its
// setsockopt may give the receive buffer a stock kernel gives an ordinary user (no
// SO_RCVBUFFORCE, SO_RCVBUF up to net.core.rmem_max of 212,992).

#include "AnsiText.h"
#include "ArrivalTime.h"
#include "LineQueue.h"
#include "LogSaver.h"
#include "TestSupport.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QClipboard>
#include <QMenu>
#include <QTemporaryDir>
#include <QThreadPool>

#include <dlfcn.h>
#include <linux/sock_diag.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers bring allocators and thread hooks of their own, which these must not replace.
#define UDPEEK_FAILING_ALLOCATOR 0
#else
#define UDPEEK_FAILING_ALLOCATOR 1
#endif

namespace {

// HoldPool fails nothing: it counts the large allocations of Qt's pool threads and holds the
// first of them while g_holdingPool is set.
enum Failing { None, ReceiveThreads, UiThread, PoolThreads, HoldPool };
std::atomic<int> g_failing{None};
std::atomic<size_t> g_threshold{0};
// Only the first allocation that matches fails, then the switch is off.
std::atomic<bool> g_once{false};
std::atomic<int> g_failures{0};
std::atomic<int> g_poolAllocations{0};
std::atomic<bool> g_holdingPool{false};
pid_t g_uiThread = 0;
// pthread_create fails on the call with this number, counted from when it was set; 0: never.
std::atomic<int> g_failThreadAt{0};
std::atomic<int> g_threadsCreated{0};
// The cores sched_getaffinity names while not 0.
std::atomic<int> g_cores{0};
// Whether setsockopt gives a stock kernel's buffer.
std::atomic<bool> g_stockBuffer{false};

} // namespace

#if UDPEEK_FAILING_ALLOCATOR
namespace {

bool failAllocation(size_t size) {
    const int failing = g_failing.load(std::memory_order_relaxed);
    if (failing == None || size < g_threshold.load(std::memory_order_relaxed))
        return false;
    const bool ui = gettid() == g_uiThread;
    if (failing == UiThread && !ui)
        return false;
    if (failing == PoolThreads || failing == HoldPool) {
        char name[16] = {};
        prctl(PR_GET_NAME, name);
        if (ui || std::strcmp(name, "Thread (pooled)") != 0)
            return false;
    }
    if (failing == HoldPool) {
        if (g_poolAllocations.fetch_add(1) == 0) {
            while (g_holdingPool.load())
                usleep(1000);
        }
        return false;
    }
    if (failing == ReceiveThreads) {
        char name[16] = {};
        prctl(PR_GET_NAME, name);
        if (ui || std::strcmp(name, "udpeek-receive") != 0)
            return false;
    }
    if (g_once.load() && g_failing.exchange(None) == None)
        return false;
    g_failures.fetch_add(1);
    return true;
}

} // namespace

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);

void *malloc(size_t size) {
    if (failAllocation(size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
    if (size != 0 && count <= SIZE_MAX / size && failAllocation(count * size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(count, size);
}

void *realloc(void *block, size_t size) {
    if (failAllocation(size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(block, size);
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                   void *argument) {
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    const int at = g_failThreadAt.load();
    if (at != 0 && g_threadsCreated.fetch_add(1) + 1 == at) {
        // Not before the readers started so far wait in the kernel, as they may by then.
        for (int tries = 0; tries < 5000; ++tries) {
            const auto [named, blocked] = threadsNamed("udpeek-receive");
            if (named == at - 1 && blocked == named)
                break;
            usleep(1000);
        }
        return EAGAIN;
    }
    return real(thread, attributes, start, argument);
}

int setsockopt(int fd, int level, int name, const void *value, socklen_t length) {
    using Set = int (*)(int, int, int, const void *, socklen_t);
    static const auto real = reinterpret_cast<Set>(dlsym(RTLD_NEXT, "setsockopt"));
    if (g_stockBuffer.load() && level == SOL_SOCKET && name == SO_RCVBUFFORCE) {
        errno = EPERM;
        return -1;
    }
    int asked = 0;
    if (g_stockBuffer.load() && level == SOL_SOCKET && name == SO_RCVBUF && value &&
        length >= sizeof asked) {
        std::memcpy(&asked, value, sizeof asked);
        asked = std::min(asked, 212992);
        return real(fd, level, name, &asked, sizeof asked);
    }
    return real(fd, level, name, value, length);
}

int sched_getaffinity(pid_t pid, size_t size, cpu_set_t *mask) {
    using Get = int (*)(pid_t, size_t, cpu_set_t *);
    static const auto real = reinterpret_cast<Get>(dlsym(RTLD_NEXT, "sched_getaffinity"));
    const int cores = g_cores.load();
    if (cores == 0 || size_t(CPU_ALLOC_SIZE(cores)) > size)
        return real(pid, size, mask);
    CPU_ZERO_S(size, mask);
    for (int i = 0; i < cores; ++i)
        CPU_SET_S(size_t(i), size, mask);
    return 0;
}
}
#endif

namespace {

// Presses Start and waits for a first line from peer; returns the port.
int listenWithOneLine(TForm1 &form, UdpPeer &peer) {
    const int port = startListening(form);
    peer.sendTo(port, "before");
    if (!QTest::qWaitFor([&] { return logLines(form.Memo1).size() == 1; }))
        qFatal("the first line did not show");
    if (logLines(form.Memo1).front() != receivedLine(peer.port(), "before"))
        qFatal("the first line is not the one sent");
    return port;
}

const QString OutOfMemory =
    QStringLiteral("Out of memory: the datagrams that could not be kept are counted as lost.");

} // namespace

class TestExhaustion : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void receiveThreadOutOfMemory();
    void logOutOfMemory();
    void startOutOfMemory();
    void startWithoutThreads_data();
    void startWithoutThreads();
    void saveOutOfMemory();
    void copyOutOfMemory_data();
    void copyOutOfMemory();
    void windowClosedDuringCopyAsHex();
};

void TestExhaustion::init() {
    if (!UDPEEK_FAILING_ALLOCATOR)
        QSKIP("the sanitizers' own allocator cannot be made to fail here");
    g_uiThread = gettid();
    g_failures = 0;
}

void TestExhaustion::cleanup() {
    g_failing = None;
    g_once = false;
    g_failThreadAt = 0;
    g_cores = 0;
    g_stockBuffer = false;
}

void TestExhaustion::receiveThreadOutOfMemory() {
    const auto form = showForm1();
    ReportWatcher watcher;
    UdpPeer peer;
    const int port = listenWithOneLine(*form, peer);

    // Lines as long as these need more room than a batch is made with, and each alone more than
    // the allocator gives now, however the batch's room is asked for; the rest of a batch needs
    // less.
    g_threshold = 64 * 1024;
    static_assert(TLineQueue::BatchBytes < 64 * 1024);
    g_failing = ReceiveThreads;
    constexpr int Count = 10;
    const std::string Long(net::DatagramBatch::MaxPayload - 1, 'x');
    for (int i = 0; i < Count; ++i)
        peer.sendTo(port, std::to_string(i) + Long);
    // A short datagram after them needs no large room: once it is shown, the readers have dealt
    // with every long one, so the allocator fails for as long as they do.
    peer.sendTo(port, "mark");
    QTRY_VERIFY(logLines(form->Memo1).contains(receivedLine(peer.port(), "mark")));
    g_failing = None;
    QVERIFY(g_failures > 0);

    // What had no memory is counted in the usual line, once, with the next datagram at the
    // latest: the long lines and the counts account for every long datagram.
    peer.sendTo(port, "after");
    QTRY_VERIFY(logLines(form->Memo1).endsWith(receivedLine(peer.port(), "after")));
    int shown = 0;
    int lost = 0;
    for (const QString &line : logLines(form->Memo1)) {
        if (line.startsWith(QStringLiteral("Потеряно сообщений: ")))
            lost += line.mid(20).toInt();
        else if (line.endsWith(QString::fromStdString(Long)))
            ++shown;
    }
    QCOMPARE(shown + lost, Count);
    QVERIFY(lost > 0);
    QTRY_COMPARE(watcher.reports.size(), 1);
    QCOMPARE(watcher.reports.front().text, OutOfMemory);
    QCOMPARE(form->Edit2->Text(), QString::number(peer.port()));
}

void TestExhaustion::logOutOfMemory() {
    const auto form = showForm1();
    ReportWatcher watcher;
    UdpPeer peer;
    const int port = listenWithOneLine(*form, peer);

    // The log cannot store the next long line, however it keeps its text: a UTF-8 payload is
    // decoded to count what it shows.
    std::string payload;
    for (int i = 0; i < 30000; ++i)
        payload += "\xD0\xB6";
    g_threshold = 32 * 1024;
    g_once = true;
    g_failing = UiThread;
    UdpPeer other;
    other.sendTo(port, payload);
    QTRY_COMPARE(g_failures.load(), 1);
    QTRY_COMPARE(watcher.reports.size(), 1);
    QCOMPARE(watcher.reports.front().text, OutOfMemory);
    // A line that is not in the log does not name its sender either.
    QCOMPARE(form->Edit2->Text(), QString::number(peer.port()));

    peer.sendTo(port, "after");
    QTRY_COMPARE(logLines(form->Memo1), (QStringList{receivedLine(peer.port(), "before"),
                                                     QStringLiteral("Потеряно сообщений: 1"),
                                                     receivedLine(peer.port(), "after")}));
    QCOMPARE(watcher.reports.size(), 1);
}

void TestExhaustion::startOutOfMemory() {
    const auto form = showForm1();
    ReportWatcher watcher;
    // The readers' receive buffers are the first large allocation of Start.
    g_threshold = 1 << 20;
    g_once = true;
    g_failing = UiThread;
    const int port = startListening(*form);
    QCOMPARE(g_failures.load(), 1);
    QCOMPARE(watcher.reports.size(), 1);
    QCOMPARE(watcher.reports.front().text,
             QStringLiteral("Cannot listen on UDP port %1: Cannot allocate memory.").arg(port));
    QVERIFY(form->Button1->Enabled());
    QVERIFY(form->ReceiveThread() == nullptr);
    // None of this process's: once the port is free, another program's socket may get it.
    QCOMPARE(socketsBoundTo(port).size(), 0);

    // With memory again, Start listens.
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(watcher.reports.size(), 1);
    QCOMPARE(udpSocketsOnPort(port), 1);
}

void TestExhaustion::startWithoutThreads_data() {
    // Start creates a thread for each reader: the helpers first, then its own. With a stock
    // kernel's buffer, as an ordinary user has it, the helpers wait on the socket rather than
    // dozing.
    QTest::addColumn<int>("failing");
    QTest::addColumn<bool>("stockBuffer");
    for (const bool stock : {false, true}) {
        const char *buffer = stock ? ", a stock buffer" : "";
        QTest::addRow("first%s", buffer) << 1 << stock;
        QTest::addRow("second%s", buffer) << 2 << stock;
        QTest::addRow("third%s", buffer) << 3 << stock;
    }
}

void TestExhaustion::startWithoutThreads() {
    QFETCH(int, failing);
    QFETCH(bool, stockBuffer);
    g_stockBuffer = stockBuffer;
    const auto form = showForm1();
    ReportWatcher watcher;
    // As many cores as make Start use every reader, whatever this machine has.
    g_cores = 2 * TReceiveThread::MaxReaders;
    g_threadsCreated = 0;
    g_failThreadAt = failing;
    const int port = startListening(*form);
    QVERIFY(g_threadsCreated >= failing);
    QCOMPARE(watcher.reports.size(), 1);
    QCOMPARE(watcher.reports.front().text,
             QStringLiteral("Cannot listen on UDP port %1: Thread creation error: Resource "
                            "temporarily unavailable.")
                 .arg(port));
    QVERIFY(form->Button1->Enabled());
    QVERIFY(form->ReceiveThread() == nullptr);
    // None of this process's: once the port is free, another program's socket may get it.
    QCOMPARE(socketsBoundTo(port).size(), 0);
    // Every reader that did start has ended.
    QCOMPARE(g_threadsCreated.load(), failing);

    g_failThreadAt = 0;
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(udpSocketsOnPort(port), 1);
    UdpPeer peer;
    peer.sendTo(port, "after");
    // As long as a line may take on a machine whose every core is busy.
    QTRY_COMPARE_WITH_TIMEOUT(logLines(form->Memo1),
                              QStringList{receivedLine(peer.port(), "after")}, 20000);
}

void TestExhaustion::saveOutOfMemory() {
    const auto form = showForm1();
    form->AddLines(QStringList(100000, QStringLiteral("a line of the log")));
    QTemporaryDir dir;
    const auto files = [&dir] {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    const auto contents = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    // Short of memory for its usual buffer, Save Log As still writes the whole log.
    const QString saved = dir.filePath(QStringLiteral("saved.txt"));
    int asked = 0;
    form->OnAskSavePath = [&](QWidget *, const TSaveChoice &) {
        return TSaveChoice{++asked == 1 ? saved : QString()};
    };
    QMenu menu;
    form->Memo1->OnContextMenu(menu);
    ReportWatcher watcher;
    g_threshold = 1 << 20;
    g_once = true;
    g_failing = UiThread;
    QAction *save = nullptr;
    for (QAction *action : menu.actions())
        if (action->objectName() == QStringLiteral("save-log-as"))
            save = action;
    QVERIFY(save);
    save->trigger();
    QTRY_VERIFY(asked > 0);
    QTRY_COMPARE(files(), QStringList{QStringLiteral("saved.txt")});
    QCOMPARE(asked, 1);
    QCOMPARE(watcher.reports.size(), 0);
    QCOMPARE(g_failures.load(), 1);
    QCOMPARE(contents(saved), form->Memo1->Text().toUtf8());

    // With no memory to write at all, the save fails with the reason and leaves no file.
    g_threshold = 16 << 10;
    g_once = false;
    g_failing = UiThread;
    const TLogSaveResult result =
        SaveLogToFile(form->Memo1->Document(), dir.filePath(QStringLiteral("full.txt")), nullptr);
    g_failing = None;
    QCOMPARE(result.status, TLogSaveResult::Failed);
    QCOMPARE(result.error, QStringLiteral("Cannot allocate memory"));
    QCOMPARE(files(), QStringList{QStringLiteral("saved.txt")});
}

void TestExhaustion::copyOutOfMemory_data() {
    // The command, and where its buffer is made: Ctrl+C and Cut on the UI thread, the text of
    // Copy as Hex on Qt's pool.
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("failing");
    QTest::newRow("copy") << "copy" << int(UiThread);
    QTest::newRow("cut") << "cut" << int(UiThread);
    QTest::newRow("hex") << "hex" << int(PoolThreads);
}

void TestExhaustion::copyOutOfMemory() {
    QFETCH(QString, command);
    QFETCH(int, failing);
    const auto form = showForm1();
    UdpPeer peer;
    const int port = listenWithOneLine(*form, peer);
    // Sent a few at a time: a stock receive buffer holds about a hundred of these, and drops
    // the rest of a burst while the receiver waits for a busy machine's cores.
    for (int i = 0; i < 200; ++i) {
        peer.sendTo(port, std::to_string(i) + std::string(2000, 'x'));
        if (i % 20 == 19)
            QTRY_COMPARE_WITH_TIMEOUT(logLines(form->Memo1).size(), i + 2, 20000);
    }
    TMemo *memo = form->Memo1;
    memo->SelectAll();
    const QString before = memo->Text();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    bool copied = false;
    form->FHexClipboard->OnCopied = [&] { copied = true; };

    // The copy's buffer, 800 KB and more, is the one allocation that large.
    ReportWatcher watcher;
    g_threshold = 700 << 10;
    g_once = true;
    g_failing = failing;
    QMenu menu;
    if (command == QLatin1String("hex")) {
        form->Memo1->OnContextMenu(menu);
        for (QAction *action : menu.actions())
            if (action->objectName() == QLatin1String("copy-as-hex"))
                action->trigger();
    } else {
        QTest::keySequence(memo, command == QLatin1String("cut") ? QKeySequence::Cut
                                                                 : QKeySequence::Copy);
    }
    QTRY_COMPARE(watcher.reports.size(), 1);
    QCOMPARE(g_failures.load(), 1);
    QCOMPARE(watcher.reports.front().text, QStringLiteral("Cannot copy: Cannot allocate memory."));
    QVERIFY(!copied);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    // The log is whole, nothing was cut, and lines still come.
    QCOMPARE(memo->Text(), before);
    peer.sendTo(port, "after");
    QTRY_VERIFY_WITH_TIMEOUT(logLines(memo).endsWith(receivedLine(peer.port(), "after")), 20000);
}

void TestExhaustion::windowClosedDuringCopyAsHex() {
    // A copy being laid out on the pool when the window goes, as when a signal ends the program,
    // is left at the entry it is at: the application, which waits for the pool as it ends, does
    // not wait for the copy.
    auto form = showForm1();
    const std::string prefix = DisplayToAnsi(QStringLiteral("Сообщение с адреса 127.0.0.1:4000: "));
    std::vector<std::string> kept(2000, prefix + std::string(4000, 'p'));
    std::vector<TAnsiLine> lines;
    for (const std::string &line : kept)
        lines.push_back({line, prefix.size(), ArrivalNow()});
    form->AddLines(lines);
    form->Memo1->SelectAll();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    bool copied = false;
    form->FHexClipboard->OnCopied = [&] { copied = true; };

    // The text's room is the first allocation that large; each entry's dump, 40 KB, is another.
    g_poolAllocations = 0;
    g_threshold = 32 << 10;
    g_holdingPool = true;
    g_failing = HoldPool;
    QMenu menu;
    form->Memo1->OnContextMenu(menu);
    for (QAction *action : menu.actions())
        if (action->objectName() == QLatin1String("copy-as-hex"))
            action->trigger();
    QTRY_COMPARE(g_poolAllocations.load(), 1);
    form.reset();
    g_holdingPool = false;
    QThreadPool::globalInstance()->waitForDone();
    g_failing = None;
    QVERIFY(postedEventsDelivered());
    QCOMPARE(g_poolAllocations.load(), 1);
    QVERIFY(!copied);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

UDPEEK_TEST_MAIN(TestExhaustion)
#include "tst_exhaustion.moc"
