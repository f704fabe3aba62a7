/*
 * Drives the program's real window with simulated input and real loopback datagrams, and checks
 * the outcome from the window, from the kernel's own accounts and from the files written. A test
 * typically gets its window from showForm1, lets startListening pick a port and press the button,
 * sends through a UdpPeer, and compares logLines with receivedLine. The socket and thread checks
 * read /proc or try a bind of their own, so they need no help from the code under test. Waits run
 * the Qt event loop where the window has to keep working, while UdpPeer::receive blocks its thread
 * in poll(2).
 */
#include "TestSupport.h"

#include "Unit1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

// The folder is static, so it outlives this call and is removed when statics are destroyed at a
// normal exit. Failure ends the process, since going on would use the user's real folders.
void useOwnUserFolders() {
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/udpeek-test-home-XXXXXX"));
    if (!home.isValid())
        qFatal("cannot make a home folder for the test: %s", qPrintable(home.errorString()));
    const std::pair<const char *, QString> folders[] = {
        {"HOME", QString()},
        {"XDG_CONFIG_HOME", QStringLiteral(".config")},
        {"XDG_CACHE_HOME", QStringLiteral(".cache")},
        {"XDG_DATA_HOME", QStringLiteral(".local/share")},
        {"XDG_STATE_HOME", QStringLiteral(".local/state")}};
    // HOME's empty name stands for the temporary folder itself; the others lie beneath it, with
    // mkpath making parents such as .local on the way.
    for (const auto &[variable, folder] : folders) {
        const QString path = folder.isEmpty() ? home.path() : home.filePath(folder);
        if (!QDir().mkpath(path))
            qFatal("cannot make %s", qPrintable(path));
        qputenv(variable, QFile::encodeName(path));
    }
}

namespace {

// Sets a flag when it is delivered.
class MarkerEvent : public QEvent {
public:
    explicit MarkerEvent(std::shared_ptr<bool> delivered)
        : QEvent(QEvent::User)
        , m_delivered(std::move(delivered)) {}
    // Setting the flag here rather than in a handler means that the receiver needs no code for the
    // event.
    ~MarkerEvent() override { *m_delivered = true; }

private:
    std::shared_ptr<bool> m_delivered;
};

} // namespace

bool postedEventsDelivered(int timeoutMs) {
    // Posted events are delivered by priority, and in order within one: the marker comes last.
    // It is destroyed once delivered, whether or not its receiver takes it.
    static QObject receiver;
    // The flag is shared with the event because after a timeout the marker may still be queued,
    // and its destructor then writes to the flag when this function has long returned.
    auto delivered = std::make_shared<bool>(false);
    QCoreApplication::postEvent(&receiver, new MarkerEvent(delivered), INT_MIN);
    return QTest::qWaitFor([&] { return *delivered; }, timeoutMs);
}

EventCounter::EventCounter(QObject *target, QEvent::Type type)
    : m_target(target)
    , m_type(type) {
    m_target->installEventFilter(this);
}

// The target is held by a plain pointer, so it must outlive the counter.
EventCounter::~EventCounter() {
    m_target->removeEventFilter(this);
}

bool EventCounter::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_target && event->type() == m_type)
        ++count;
    // False passes the event on, so counting does not change what the target does.
    return false;
}

// The same number names the thread's folder in /proc/self/task, so it can be handed to
// threadWaitsInKernel.
int currentThreadId() {
    return int(::gettid());
}

bool threadWaitsInKernel(int threadId) {
    // The first field of /proc/.../syscall is the call's number while the thread is blocked in
    // it, "running" while it runs.
    QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(threadId));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool blocked = false;
    // "running" does not parse as a number, which leaves blocked false. On x86-64 a thread in
    // poll(2) gives 7 and counts, while one waiting for a lock gives the futex number and does
    // not.
    const long call = file.readAll().split(' ').value(0).toLong(&blocked);
    return blocked && call != SYS_futex;
}

std::pair<int, int> threadsNamed(const QByteArray &name) {
    std::pair<int, int> found{0, 0};
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        // A thread may end between the listing and this read, and is then passed over. The kernel
        // ends the name with a line break, hence trimmed(), and keeps at most 15 bytes of it, so a
        // longer name matches nothing.
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        ++found.first;
        QFile call(tasks.filePath(task + QStringLiteral("/syscall")));
        bool blocked = false;
        if (call.open(QIODevice::ReadOnly))
            call.readAll().split(' ').value(0).toLong(&blocked);
        // Unlike threadWaitsInKernel, this counts a futex wait as blocked too.
        found.second += blocked ? 1 : 0;
    }
    return found;
}

// The kernel reports the doubled buffer size: where 212,992 was granted, SK_MEMINFO_RCVBUF is
// 425,984 and there is room up to 212,992 bytes queued. A failed getsockopt counts as no room, so
// a bad descriptor waits out the whole timeout.
bool waitForRoomInQueue(int fd, int timeoutMs) {
    const auto roomy = [fd] {
        uint32_t memory[SK_MEMINFO_VARS] = {};
        socklen_t length = sizeof memory;
        return ::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, memory, &length) == 0 &&
               memory[SK_MEMINFO_RMEM_ALLOC] <= memory[SK_MEMINFO_RCVBUF] / 2;
    };
    return roomy() || QTest::qWaitFor(roomy, timeoutMs);
}

std::unique_ptr<TForm1> showForm1() {
    auto form = std::make_unique<TForm1>();
    // Form1 only borrows the window; the caller owns it through the returned pointer.
    Form1 = form.get();
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()))
        qFatal("the window did not show");
    return form;
}

int startListening(TForm1 &form) {
    const int port = freeUdpPort();
    form.Edit1->SetText(QString::number(port));
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    return port;
}

QStringList logLines(const TMemo *memo) {
    QStringList lines = memo->Text().split(u'\n');
    // "a\nb\n" splits into "a", "b" and "", and only that last piece goes. Empty text splits into
    // one empty piece and so gives an empty list.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

// The option is filled by hand because QScrollBar::initStyleOption is protected. Range, page step
// and position all matter, as the style works out the thumb's size and place from them.
std::pair<QRect, QRect> thumbAndGroove(QScrollBar *bar) {
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    option.upsideDown = bar->invertedAppearance();
    return {bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                         bar),
            bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove,
                                         bar)};
}

void dragThumb(QScrollBar *bar, double to) {
    const auto [thumb, groove] = thumbAndGroove(bar);
    const QPoint from = thumb.center();
    const int span = groove.height() - thumb.height();
    // The thumb's centre can travel only the groove's height less the thumb's. With a groove from
    // 16, 200 high, and a thumb 40 high, the span is 160, and 0.5 puts the centre at 16 + 20 + 80
    // = 116.
    const QPoint target(from.x(), groove.top() + thumb.height() / 2 + int(std::lround(span * to)));
    QTest::mousePress(bar, Qt::LeftButton, {}, from);
    // The move has to carry the left button as held, or the scroll bar ignores it.
    QMouseEvent move(QEvent::MouseMove, target, bar->mapToGlobal(target), Qt::NoButton,
                     Qt::LeftButton, {});
    QCoreApplication::sendEvent(bar, &move);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, target);
}

QString receivedLine(int port, const QString &payload) {
    return QStringLiteral("Сообщение с адреса 127.0.0.1:%1: %2").arg(port).arg(payload);
}

UdpPeer::UdpPeer(int port)
    : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in address = loopback(port);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind a test socket");
}

UdpPeer::~UdpPeer() {
    ::close(m_fd);
}

// Asks the kernel, since a peer bound to port 0 has its number from nowhere else.
int UdpPeer::port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length);
    return ntohs(address.sin_port);
}

void UdpPeer::connectTo(int port) {
    const sockaddr_in address = loopback(port);
    if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect a test socket");
}

void UdpPeer::sendTo(int port, std::string_view payload) {
    const sockaddr_in address = loopback(port);
    if (::sendto(m_fd, payload.data(), payload.size(), 0,
                 reinterpret_cast<const sockaddr *>(&address),
                 sizeof address) != static_cast<ssize_t>(payload.size()))
        throw std::runtime_error("cannot send a test datagram");
}

bool UdpPeer::receive(std::string &payload, sockaddr_in &from, int timeoutMs) {
    pollfd waiting{m_fd, POLLIN, 0};
    if (::poll(&waiting, 1, timeoutMs) != 1)
        return false;
    // More than the largest UDP payload over IPv4 (65,507 bytes), so no datagram is cut short.
    payload.resize(65536);
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(m_fd, payload.data(), payload.size(), 0,
                                 reinterpret_cast<sockaddr *>(&from), &length);
    if (n < 0)
        return false;
    // Zero bytes is an empty datagram, not a failure: it returns true with an empty payload.
    payload.resize(static_cast<size_t>(n));
    return true;
}

int freeUdpPort() {
    UdpPeer probe;
    // The number is read before probe is destroyed, which closes its socket and leaves the port
    // for the caller to bind.
    return probe.port();
}

QList<int> socketsBoundTo(int port) {
    QList<int> found;
    const QStringList entries = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files);
    for (const QString &entry : entries) {
        const int fd = entry.toInt();
        sockaddr_in address{};
        socklen_t length = sizeof address;
        int type = 0;
        socklen_t typeLength = sizeof type;
        // getsockname fails for descriptors that are not sockets, and the type check drops a TCP
        // socket that has the same port number.
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port &&
            ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_DGRAM)
            found.append(fd);
    }
    return found;
}

bool portRefusesOthers(int port) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    // The address left at zero is the wildcard, which conflicts with a socket on any local
    // address. Checking errno keeps other failures, such as a privileged port, from passing as a
    // refusal.
    const bool refused = ::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 &&
                         errno == EADDRINUSE;
    ::close(s);
    return refused;
}

bool portRefusesSharers(int port, const char *address) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    // Linux lets sockets share a port only if each of them set SO_REUSEPORT before binding, so a
    // refusal here shows a holder that did not. A malformed address or a failed setsockopt gives
    // false.
    const bool refused = ::setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0 &&
                         ::inet_pton(AF_INET, address, &to.sin_addr) == 1 &&
                         ::bind(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 &&
                         errno == EADDRINUSE;
    ::close(s);
    return refused;
}

int udpSocketsOnPort(int port) {
    // Each line after the heading: "sl local_address rem_address ...", the local address as
    // hexadecimal address:port.
    const QByteArray suffix = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    // The table is read in pieces while other programs open and close sockets, so one socket may
    // be listed twice, each counted once by its inode, or passed over: the most of a few reads.
    int most = -1;
    for (int read = 0; read < 5; ++read) {
        QFile table(QStringLiteral("/proc/net/udp"));
        if (!table.open(QIODevice::ReadOnly))
            return -1;
        QSet<QByteArray> sockets;
        const QList<QByteArray> lines = table.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            // The size check also drops the empty piece after the table's last line break.
            if (fields.size() > 9 && fields[1].endsWith(suffix))
                sockets.insert(fields[9]);
        }
        most = std::max(most, int(sockets.size()));
    }
    return most;
}

ReportWatcher::ReportWatcher() {
    // A modal box runs an event loop of its own, in which this timer still ticks, so poll can
    // close the box while the code that opened it is waiting.
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &ReportWatcher::poll);
    m_timer.start();
}

void ReportWatcher::poll() {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    if (whileOpen) {
        // Run it outside this timer slot, so that it may spin the event loop.
        const auto step = std::move(whileOpen);
        whileOpen = nullptr;
        step();
        // The box stays open, and a later tick, finding whileOpen empty, records it as the step
        // left it and closes it.
        return;
    }
    ShownReport shown{box->windowTitle(), box->text(), box->icon(), {}};
    // Removes the mnemonic mark, so "&OK" is recorded as "OK".
    for (QAbstractButton *button : box->buttons())
        shown.buttons.append(button->text().remove(u'&'));
    reports.append(shown);
    // Comes after the append, because the click lets the waiting code go on. The box must have an
    // OK button.
    box->button(QMessageBox::Ok)->click();
}

QByteArray fileContents(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot be read)");
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    // A failed check marks the test as failed but returns only from this function; the calling
    // test runs on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}
