// TLogText with its store: lines in a real temporary file in a cache folder of the test's own,
// read back and edited beside a plain QString doing the same, and the fallbacks to memory.

#include "AnsiText.h"
#include "FileSizeLimit.h"
#include "LogText.h"
#include "TestSupport.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <optional>

namespace {

// Makes a folder read-only for everyone, the superuser too, while it lives: a read-only bind
// mount of it onto itself, in a mount namespace of the calling thread's own so that nothing
// else sees it. Needs CAP_SYS_ADMIN; made() says whether it was.
class ReadOnlyMount {
public:
    explicit ReadOnlyMount(const QString &folder)
        : m_folder(QFile::encodeName(folder)) {
        // The unshare runs once per process, on the first object made; later objects reuse its
        // result. If it fails, no mount is attempted. The new namespace starts with the
        // propagation of the old one, so everything in it is made private before the first bind
        // mount, which would otherwise show outside too.
        static const bool ownNamespace =
            unshare(CLONE_NEWNS) == 0 &&
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        // Binding the folder onto itself turns it into a mount point, which can then carry a
        // read-only flag of its own.
        m_made = ownNamespace &&
                 mount(m_folder.constData(), m_folder.constData(), nullptr, MS_BIND, nullptr) == 0;
        // The call that makes a bind mount ignores MS_RDONLY, so the flag needs this second call,
        // a remount. If it fails the bind is undone, and made() being false then means that
        // nothing is left mounted.
        if (m_made && mount(nullptr, m_folder.constData(), nullptr,
                            MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            umount2(m_folder.constData(), MNT_DETACH);
            m_made = false;
        }
    }
    ~ReadOnlyMount() {
        // The detaching unmount works even while something still has a file open below the folder.
        if (m_made)
            umount2(m_folder.constData(), MNT_DETACH);
    }
    bool made() const { return m_made; }

private:
    QByteArray m_folder;
    bool m_made = false;
};

// The reasons the log gave, while it lives.
class Problems {
public:
    Problems() {
        // The callback belongs to the class, not to one log, and holds a pointer to this object.
        // So one Problems lives at a time, and it is made before the log whose messages it
        // gathers.
        TLogText::SetOnStoreProblem([this](const QString &message) { messages << message; });
    }
    // The callback is cleared, not put back to an earlier one; left in place it would write into a
    // destroyed list.
    ~Problems() { TLogText::SetOnStoreProblem(nullptr); }
    QStringList messages;
};

// 8-bit lines as the receive path makes them, kept alive for the views handed over.
class Received {
public:
    void Add(const std::string &payload, int port = 4000, int64_t arrival = NoArrival) {
        // The prefix and payload are joined first, and the line is then made from the stored
        // string, m_bytes.back(), not from a temporary. The payload starts at the prefix's length
        // in bytes after its conversion.
        m_bytes.push_back(prefix(port) + payload);
        m_lines.push_back({m_bytes.back(), prefix(port).size(), arrival});
    }
    static std::string prefix(int port) {
        return DisplayToAnsi(QStringLiteral("Сообщение с адреса 127.0.0.1:%1: ").arg(port));
    }
    // Hands the lines over to a log and to the model, and forgets them.
    void Into(TLogText &text, QString &model);

private:
    // A deque, because adding at its end leaves the strings already in it where they are. In a
    // vector they would move as it grows, and the views in m_lines would be left pointing at freed
    // memory.
    std::deque<std::string> m_bytes;
    std::vector<TAnsiLine> m_lines;
};

QString breaksAsLf(QString text) {
    // The pair goes first: "a\r\nb" becomes "a\nb". Were lone carriage returns replaced before it,
    // the same text would become "a\n\nb", with a line too many.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

// The rule by which a line goes at the end of the log, on a plain text.
void addToModel(QString &model, const QString &line) {
    // An empty text given "x" becomes "x\n", and the next line "y" makes it "x\ny\n". Where the
    // user typed after the last break, as in "x\nab", the line "y" gives "x\nab\ny", with no break
    // after it.
    if (model.isEmpty() || model.endsWith(u'\n'))
        model += breaksAsLf(line) + u'\n';
    else
        model += u'\n' + breaksAsLf(line);
}

void Received::Into(TLogText &text, QString &model) {
    text.AddLines(m_lines);
    for (const TAnsiLine &line : m_lines)
        addToModel(model, AnsiLineToDisplay(line.Text, line.PayloadStart));
    // The views are dropped before the bytes they point into. As both go here, a log read back
    // later cannot be leaning on the caller's memory.
    m_lines.clear();
    m_bytes.clear();
}

// Compares every line, its start, its length and the lines positions fall in with a model.
void compareWithModel(const TLogText &text, const QString &model) {
    // A failing check returns from this function alone, not from the test, so a caller that would
    // go on for long asks QTest::currentTestFailed() afterwards.
    QCOMPARE(text.Length(), model.size());
    // Empty parts are kept: an empty text counts as one empty line, and a text ending in a break
    // has an empty last line after it.
    const QStringList lines = model.split(u'\n');
    QCOMPARE(text.LineCount(), lines.size());
    qsizetype start = 0;
    for (int i = 0; i < lines.size(); ++i) {
        if (text.Line(i) != lines[i] || text.LineStart(i) != start ||
            text.LineLength(i) != lines[i].size() || text.LineOf(start) != i ||
            text.LineOf(start + lines[i].size()) != i) {
            QFAIL(qPrintable(QStringLiteral("line %1 differs: %2 characters, %3 expected")
                                 .arg(i)
                                 .arg(text.Line(i).size())
                                 .arg(lines[i].size())));
        }
        start += lines[i].size() + 1;
    }
    QCOMPARE(text.EndsWithBreak(), model.endsWith(u'\n'));
    QCOMPARE(text.IsEmpty(), model.isEmpty());
}

std::string filler(int i) {
    return "datagram number " + std::to_string(i) + " of the filler";
}

} // namespace

// Qt Test calls init() and cleanup() around each data row, so the rows do not share a cache
// folder, and a row may spoil its own.
class TestLogText : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void readBack_data();
    void readBack();
    void originsAndTimes_data();
    void originsAndTimes();
    void edits_data();
    void edits();
    void typingKeepsOneCopy_data();
    void typingKeepsOneCopy();
    void unusableFolder_data();
    void unusableFolder();
    void folderFault_data();
    void folderFault();
    void cacheFolderIsTheUsersOwn_data();
    void cacheFolderIsTheUsersOwn();
    void diskFillsWhileRunning_data();
    void diskFillsWhileRunning();
    void cutsKeepTheirLines_data();
    void cutsKeepTheirLines();

private:
    // Makes the cache folder one that cannot be made, as a file stands where its parent would.
    void useFolderUnderFile();
    // The flag only says what to expect; the caller must have made the folder unusable beforehand.
    void checkOriginsAndTimes(const std::string &bytes, bool inMemory);

    std::optional<QTemporaryDir> m_dir;
    std::optional<CacheHome> m_home;
};

void TestLogText::init() {
    m_dir.emplace();
    m_home.emplace(m_dir->path() + QStringLiteral("/cache"));
}

void TestLogText::cleanup() {
    // The reverse of the order in init(): the cache home names a path inside the temporary folder,
    // so it goes while that folder still exists.
    m_home.reset();
    m_dir.reset();
}

void TestLogText::useFolderUnderFile() {
    // A path that goes through a regular file cannot be made by the superuser either, whom
    // permission bits would not stop. The tests call this before they make their log, which then
    // has to keep its lines in memory.
    QFile blocker(m_dir->filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    m_home.reset();
    m_home.emplace(blocker.fileName() + QStringLiteral("/cache"));
}

void TestLogText::readBack_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("empty") << QByteArray();
    QByteArray longest(65507, 'a');
    for (int i = 0; i < longest.size(); ++i)
        longest[i] = char(' ' + i % 90);
    // The bytes run from the space to 'y' (32 + 89 = 121) and start again, so the line is
    // printable ASCII without a break, and a piece read from the wrong offset shows.
    QTest::newRow("65,507 bytes") << longest;
    // 32,753 letters of two bytes each are 65,506 bytes, and the 'x' makes 65,507.
    QTest::newRow("65,507 bytes of UTF-8") << QString(32753, QChar(0x436)).toUtf8() + 'x';
    // The length is given because the array would otherwise end at the first zero byte.
    QTest::newRow("zero bytes") << QByteArray("a\0b\0\0", 5);
    QTest::newRow("CR LF inside") << QByteArray("one\r\ntwo\rthree\nfour\r");
    QTest::newRow("paragraph separator in UTF-8") << QByteArray("a\xe2\x80\xa9z");
    // The bytes FF and FE occur nowhere in UTF-8, and C3 begins a two-byte character that the end
    // cuts off.
    QTest::newRow("invalid UTF-8") << QByteArray("\xff\xfe ok \xc3");
    QTest::newRow("Windows-1251") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2");
}

void TestLogText::readBack() {
    QFETCH(QByteArray, payload);
    const std::string bytes(payload.constData(), size_t(payload.size()));
    TLogText text;
    QString model;
    Received received;
    received.Add(bytes);
    received.Into(text, model);
    // Enough lines after it that it is read from the file, not from what waits to be written.
    for (int slice = 0; slice < 30; ++slice) {
        for (int i = 0; i < 1000; ++i)
            received.Add(filler(slice * 1000 + i));
        received.Into(text, model);
    }
    // The same payload again at the far end of the log, behind a prefix one digit longer, so that
    // its start is not the one used before.
    received.Add(bytes, 65535);
    received.Into(text, model);
    // The same as display text, as the program's own lines come.
    text.AddLine(PayloadToDisplay(bytes));
    addToModel(model, PayloadToDisplay(bytes));
    QVERIFY(text.StoreUsesFile());
    // The payloads of the 30,000 fillers alone come to 1,038,890 bytes, so the bound is reached
    // without help from the payload under test, which is empty in one row.
    QVERIFY(text.StoreUse().fileBytes > 1000000);
    compareWithModel(text, model);
    // Again, now that some are cached.
    compareWithModel(text, model);
    QCOMPARE(text.Text(), model);
}

void TestLogText::originsAndTimes_data() {
    readBack_data();
}

void TestLogText::originsAndTimes() {
    QFETCH(QByteArray, payload);
    for (const bool inMemory : {false, true}) {
        if (inMemory)
            useFolderUnderFile();
        checkOriginsAndTimes(std::string(payload.constData(), size_t(payload.size())), inMemory);
        // A failed check in the helper ends just the helper. Without this the second round would
        // run on after a failure in the first.
        if (QTest::currentTestFailed())
            return;
    }
}

// The bytes and times of lines read back, from the file or from memory.
void TestLogText::checkOriginsAndTimes(const std::string &bytes, bool inMemory) {
    Problems problems;
    TLogText text;
    QString model;
    Received received;
    // Times of today, of a day long ago, and one the kernel could give at the epoch.
    const int64_t first = 1766563995123456789;
    received.Add(bytes, 4000, first);
    received.Into(text, model);
    // The arrival is the filler's own number, so line i + 1 has the time i. The first filler has
    // the time 0, which must come back as a real time and not as none.
    for (int i = 0; i < 30000; ++i)
        received.Add(filler(i), 4000, i);
    received.Into(text, model);
    received.Add(bytes, 65535, 86400);
    received.Into(text, model);
    text.AddLine(QStringLiteral("Потеряно сообщений: 3"), first + 1);
    // The line added before ends with a break, so this text lands in the empty last line, which
    // has no time and no datagram behind it.
    text.Insert(text.Length(), QStringLiteral("typed"));
    QCOMPARE(text.StoreUsesFile(), !inMemory);
    compareWithModel(text, model + QStringLiteral("Потеряно сообщений: 3\ntyped"));

    const int last = text.LineCount() - 1;
    struct Expected {
        int line;
        bool ansi;
        std::string fixed;
        std::string payload;
        int64_t arrival;
    };
    const Expected expected[] = {
        {0, true, Received::prefix(4000), bytes, first},
        {1, true, Received::prefix(4000), filler(0), 0},
        {30000, true, Received::prefix(4000), filler(29999), 29999},
        {30001, true, Received::prefix(65535), bytes, 86400},
        {last - 1, false, {}, {}, first + 1},
        {last, false, {}, {}, NoArrival},
    };
    // Read twice: from the store, then with the text cached.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Expected &e : expected) {
            const TLogText::Origin origin = text.LineOrigin(e.line);
            QCOMPARE(origin.ansi, e.ansi);
            QVERIFY(origin.fixed == e.fixed);
            QVERIFY(origin.payload == e.payload);
            QCOMPARE(origin.arrival, e.arrival);
            // A received line gives its bytes and leaves the text empty; a line of the program or
            // the user gives its text instead.
            QCOMPARE(origin.text, e.ansi ? QString() : text.Line(e.line));
            QCOMPARE(text.Arrival(e.line), e.arrival);
            int64_t arrival = 0;
            QCOMPARE(text.Line(e.line, arrival), text.Line(e.line));
            QCOMPARE(arrival, e.arrival);
        }
    }
    // A line the user changed is theirs: no time, no bytes of a datagram.
    text.Insert(text.LineStart(1), QStringLiteral(">"));
    QCOMPARE(text.Arrival(1), NoArrival);
    QVERIFY(!text.LineOrigin(1).ansi);
    QCOMPARE(text.Arrival(2), 1);
}

void TestLogText::edits_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("inMemory");
    for (const bool memory : {false, true}) {
        for (const char *where : {"end", "middle", "everywhere"}) {
            QTest::addRow("%s, %s", where, memory ? "in memory" : "in the file")
                << QString::fromLatin1(where) << memory;
        }
    }
}

void TestLogText::edits() {
    QFETCH(QString, where);
    QFETCH(bool, inMemory);
    if (inMemory)
        useFolderUnderFile();

    TLogText text;
    QString model;
    Received received;
    for (int i = 0; i < 3000; ++i)
        received.Add(i % 500 == 7 ? std::string(65507, char('a' + i % 26)) : filler(i));
    received.Into(text, model);
    QCOMPARE(text.StoreUsesFile(), !inMemory);

    // The seed is made from the row's data, not from the clock, and differs between the row in the
    // file and the one in memory.
    QRandomGenerator random(uint(qHash(where)) + inMemory);
    const auto position = [&]() -> qsizetype {
        const qsizetype length = model.size();
        // The upper bound is left out by bounded(), hence the + 1: the position lies 0 to 300
        // characters before the end, the end itself included.
        if (where == QLatin1String("end"))
            return length - random.bounded(std::min<qsizetype>(length, 300) + 1);
        if (where == QLatin1String("middle"))
            return length / 2 + random.bounded(-300, 300);
        return random.bounded(length + 1);
    };
    const QStringList typed{QStringLiteral("x"),
                            QStringLiteral("\n"),
                            QStringLiteral("\r\n"),
                            QStringLiteral("ab\ncd\r\nef"),
                            QString::fromUtf8("\u0416\U0001F600"),
                            QStringLiteral("\n").repeated(300)};
    for (int step = 0; step < 1500; ++step) {
        const int kind = int(random.bounded(10));
        // Around the middle of a text that has become short, the offset of up to 300 can lead
        // outside it, so the position is brought back into range.
        const qsizetype at = std::clamp<qsizetype>(position(), 0, model.size());
        if (kind < 5) {
            const QString piece = typed[random.bounded(typed.size())];
            text.Insert(at, piece);
            // The log turns breaks into line feeds as it takes text in, so "\r\n" has to lengthen
            // it by one character, not two.
            model.insert(at, breaksAsLf(piece));
        } else if (kind < 9) {
            // Of ten steps on average five insert, four remove and one adds a received line. Kind
            // 8 removes up to 399 characters, often across lines, and may remove none. A count
            // running past the end removes what is there, as QString does.
            const qsizetype count = kind == 8 ? random.bounded(400) : random.bounded(1, 4);
            text.Remove(at, count);
            model.remove(at, count);
        } else {
            received.Add(filler(step), 5000 + step);
            received.Into(text, model);
        }
        QCOMPARE(text.Length(), model.size());
        // The length is compared after each step as it costs little; the full comparison reads the
        // whole log, long lines included, so it is made at every 250th step and once at the end.
        if (step % 250 == 0) {
            compareWithModel(text, model);
            if (QTest::currentTestFailed())
                return;
        }
    }
    compareWithModel(text, model);
    QCOMPARE(text.Text(), model);
    // Emptied, then used again.
    text.Remove(0, text.Length());
    QVERIFY(text.IsEmpty());
    // Removing the last of the text empties the store as well; with no cut holding lines, nothing
    // needs the file's contents any more.
    QCOMPARE(text.StoreUse().fileBytes, 0);
    received.Add("after");
    model.clear();
    received.Into(text, model);
    compareWithModel(text, model);
}

void TestLogText::typingKeepsOneCopy_data() {
    QTest::addColumn<bool>("inMemory");
    QTest::newRow("in the file") << false;
    QTest::newRow("in memory") << true;
}

void TestLogText::typingKeepsOneCopy() {
    QFETCH(bool, inMemory);
    if (inMemory)
        useFolderUnderFile();

    TLogText text;
    QString model;
    Received received;
    constexpr int Long = 8;
    for (int i = 0; i < Long; ++i) {
        received.Add(std::string(65507, char('a' + i)));
        received.Add(filler(i));
    }
    received.Into(text, model);
    const auto used = [&] {
        const TLogStore::Usage use = text.StoreUse();
        // On disk the blocks in use are counted, not the file's length: space punched out of a
        // file frees its blocks but leaves the file as long as it was.
        return inMemory ? use.memoryBytes : use.diskBytes;
    };
    const int64_t before = used();
    // Each keystroke goes into another long line, so that each time the line edited before is
    // written anew.
    constexpr int Keystrokes = 1000;
    for (int k = 0; k < Keystrokes; ++k) {
        const int line = (k % Long) * 2;
        // The column moves on by one each round, so a line's letters follow one another as in real
        // typing: 125 in each line by the end.
        const qsizetype at = text.LineStart(line) + 30000 + k / Long;
        text.Insert(at, QStringLiteral("k"));
        model.insert(at, u'k');
    }
    compareWithModel(text, model);
    // Keeping every copy would take 65 MB; what a copy leaves behind is less than two blocks of
    // the file system, or nothing in memory.
    const int64_t grown = used() - before;
    QVERIFY2(grown < int64_t(Keystrokes) * 10000,
             qPrintable(QStringLiteral("grew by %1 bytes").arg(grown)));
}

void TestLogText::unusableFolder_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing, cannot be made") << "missing";
    QTest::newRow("read-only") << "read-only";
    QTest::newRow("full at start") << "full";
}

void TestLogText::unusableFolder() {
    QFETCH(QString, kind);
    const QString folder = m_dir->filePath(QStringLiteral("cache"));
    std::optional<FileSizeLimit> limit;
    // Declared before the log, so it is destroyed after it, and the folder stays read-only for as
    // long as the log lives.
    std::optional<ReadOnlyMount> readOnly;
    if (kind == QLatin1String("missing")) {
        useFolderUnderFile();
    } else if (kind == QLatin1String("read-only")) {
        QVERIFY(QDir().mkpath(folder));
        // The superuser writes into a folder without write permission, not into a read-only
        // file system.
        if (geteuid() == 0) {
            readOnly.emplace(folder);
            if (!readOnly->made())
                QSKIP("the superuser without CAP_SYS_ADMIN cannot make a folder read-only");
        } else {
            QVERIFY(chmod(QFile::encodeName(folder).constData(), 0500) == 0);
        }
    } else {
        // The 20,000 payloads alone are 688,890 bytes, so writing them is bound to run into 64
        // KiB.
        limit.emplace(64 << 10);
    }

    Problems problems;
    TLogText text;
    QString model;
    Received received;
    for (int i = 0; i < 20000; ++i)
        received.Add(filler(i));
    received.Into(text, model);
    // This leaves the log without a break at its end, so that "late" has to start a line of its
    // own after the typed text.
    text.Insert(text.Length(), QStringLiteral("typed"));
    model += QStringLiteral("typed");
    received.Add("late");
    received.Into(text, model);
    limit.reset();

    // Lines arrive twice and text is typed once, yet the user is told a single time.
    QCOMPARE(problems.messages.size(), 1);
    QVERIFY2(problems.messages[0].contains(QLatin1String("keeps them in memory")),
             qPrintable(problems.messages[0]));
    QVERIFY(!text.StoreUsesFile());
    QCOMPARE(text.StoreUse().fileBytes, 0);
    compareWithModel(text, model);
    // For the superuser the folder is still mounted read-only here, so this call fails, which does
    // no harm.
    if (kind == QLatin1String("read-only"))
        chmod(QFile::encodeName(folder).constData(), 0700);
}

void TestLogText::folderFault_data() {
    QTest::addColumn<unsigned>("mode");
    QTest::addColumn<unsigned>("owner");
    QTest::addColumn<QString>("fault");
    constexpr unsigned User = 1000;
    QTest::newRow("own, private") << unsigned(S_IFDIR | 0700) << User << "";
    QTest::newRow("own, readable by all") << unsigned(S_IFDIR | 0755) << User << "";
    QTest::newRow("own, read-only") << unsigned(S_IFDIR | 0500) << User << "";
    QTest::newRow("own, set-group-id") << unsigned(S_IFDIR | S_ISGID | 0750) << User << "";
    QTest::newRow("group-writable") << unsigned(S_IFDIR | 0770) << User << "others may write to it";
    QTest::newRow("writable by others")
        << unsigned(S_IFDIR | 0702) << User << "others may write to it";
    QTest::newRow("as /tmp is") << unsigned(S_IFDIR | S_ISVTX | 0777) << User
                                << "others may write to it";
    QTest::newRow("another user's")
        << unsigned(S_IFDIR | 0700) << User + 1 << "it belongs to another user";
    QTest::newRow("the superuser's")
        << unsigned(S_IFDIR | 0755) << 0u << "it belongs to another user";
    QTest::newRow("symbolic link") << unsigned(S_IFLNK | 0777) << User << "it is a symbolic link";
    QTest::newRow("another user's symbolic link")
        << unsigned(S_IFLNK | 0777) << User + 1 << "it is a symbolic link";
    QTest::newRow("file") << unsigned(S_IFREG | 0600) << User << "it is not a folder";
}

void TestLogText::folderFault() {
    QFETCH(unsigned, mode);
    QFETCH(unsigned, owner);
    QFETCH(QString, fault);
    // The mode and owner are handed over as plain numbers, so the rows can describe another user's
    // folder without the rights to make one.
    const char *found = TLogStore::FolderFault(mode, owner, 1000);
    QCOMPARE(QString::fromLatin1(found), fault);
    // A null pointer means no fault. The comparison above cannot tell it from an empty message, as
    // QString holds null and empty equal.
    QCOMPARE(found == nullptr, fault.isEmpty());
}

void TestLogText::cacheFolderIsTheUsersOwn_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("fault");
    QTest::newRow("own folder") << "own"
                                << "";
    QTest::newRow("made here, whatever the umask") << "made"
                                                   << "";
    QTest::newRow("symbolic link to an own folder") << "link"
                                                    << "it is a symbolic link";
    QTest::newRow("dangling symbolic link") << "dangling"
                                            << "it is a symbolic link";
    QTest::newRow("group-writable") << "group"
                                    << "others may write to it";
    QTest::newRow("writable by all, as /tmp") << "tmp"
                                              << "others may write to it";
    QTest::newRow("another user's") << "other owner"
                                    << "it belongs to another user";
    QTest::newRow("a file") << "file"
                            << "it is not a folder";
}

void TestLogText::cacheFolderIsTheUsersOwn() {
    QFETCH(QString, kind);
    QFETCH(QString, fault);
    const QString home = m_dir->filePath(QStringLiteral("cache"));
    const QString folder = home + QStringLiteral("/udpeek");
    const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(home));
    const QByteArray path = QFile::encodeName(folder);
    const auto makeFolder = [&](mode_t mode) {
        QVERIFY(mkdir(path.constData(), 0700) == 0);
        // The mode given to mkdir is cut down by the umask: with 022, a folder asked for as 0770
        // would come out as 0750 and not be group-writable. chmod sets it exactly.
        QVERIFY(chmod(path.constData(), mode) == 0);
    };
    mode_t umaskBefore = umask(022);
    // Restores the umask on every way out, the early returns and the skip included, as it belongs
    // to the whole process.
    const auto restoreUmask = qScopeGuard([&] { umask(umaskBefore); });
    if (kind == QLatin1String("own")) {
        makeFolder(0755);
    } else if (kind == QLatin1String("made")) {
        // With nothing masked, the 0700 expected at the end can come only from the mode the store
        // itself asks for.
        umask(0);
    } else if (kind == QLatin1String("link") || kind == QLatin1String("dangling")) {
        if (kind == QLatin1String("link"))
            QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(symlink(QFile::encodeName(elsewhere).constData(), path.constData()) == 0);
    } else if (kind == QLatin1String("group")) {
        makeFolder(0770);
    } else if (kind == QLatin1String("tmp")) {
        makeFolder(S_ISVTX | 0777);
    } else if (kind == QLatin1String("other owner")) {
        if (geteuid() != 0) {
            // Only the superuser gives a folder away: the check meets one of another user's.
            const QString others = QDir::rootPath();
            struct stat status {};
            QVERIFY(stat(QFile::encodeName(others).constData(), &status) == 0);
            if (status.st_uid == geteuid())
                QSKIP("no folder of another user at hand");
            QCOMPARE(TLogStore::FolderProblem(others), fault);
            return;
        }
        // Private to its owner, so that the owner is the one thing wrong with it.
        makeFolder(0700);
        QVERIFY(chown(path.constData(), 65534, 65534) == 0);
    } else {
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    Problems problems;
    TLogText text;
    QString model;
    Received received;
    received.Add("first");
    received.Add(std::string(65507, 'L'));
    received.Into(text, model);
    compareWithModel(text, model);
    // Asked after the log has stored its lines, because in the "made" row the folder does not
    // exist until then.
    QCOMPARE(TLogStore::FolderProblem(folder), fault);
    QCOMPARE(text.StoreUsesFile(), fault.isEmpty());
    if (fault.isEmpty()) {
        QVERIFY(problems.messages.isEmpty());
        struct stat status {};
        QVERIFY(lstat(path.constData(), &status) == 0);
        // A folder made by the store is private; one that was there keeps its 0755, since the
        // store accepts it without changing its mode.
        QCOMPARE(status.st_mode & 07777, kind == QLatin1String("made") ? 0700u : 0755u);
        return;
    }
    // The one box for an unusable folder, saying why; the lines are kept in memory.
    QCOMPARE(problems.messages.size(), 1);
    QVERIFY2(problems.messages[0].contains(folder) && problems.messages[0].contains(fault) &&
                 problems.messages[0].contains(QLatin1String("keeps them in memory")),
             qPrintable(problems.messages[0]));
    QCOMPARE(text.StoreUse().fileBytes, 0);
    // Nothing was made where the link leads.
    if (kind == QLatin1String("link"))
        QVERIFY(QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    else if (kind == QLatin1String("dangling"))
        QVERIFY(!QFileInfo::exists(elsewhere));
}

void TestLogText::diskFillsWhileRunning_data() {
    QTest::addColumn<bool>("byLongLine");
    QTest::newRow("lines gathered for one write") << false;
    QTest::newRow("a long line written on its own") << true;
}

void TestLogText::diskFillsWhileRunning() {
    QFETCH(bool, byLongLine);
    Problems problems;
    TLogText text;
    QString model;
    Received received;
    // A long line is written at once, with what was gathered before it.
    received.Add("first");
    received.Add(std::string(65507, 'F'));
    received.Into(text, model);
    QVERIFY(text.StoreUsesFile());
    // The limit below is on the file's whole size, so the room left has to be counted from what is
    // in it already.
    const int64_t written = text.StoreUse().fileBytes;
    {
        // Room for half of the long line, or for about 3 MiB of the 5 the short lines take.
        FileSizeLimit limit(rlim_t(written) + (byLongLine ? 32 << 10 : 3 << 20));
        if (byLongLine) {
            received.Add(std::string(65507, 'L'));
            received.Into(text, model);
        }
        // The 100,000 payloads come to 5,488,890 bytes. The writing fails partway, and the slices
        // after that must go on into memory without a gap.
        for (int slice = 0; slice < 100; ++slice) {
            for (int i = 0; i < 1000; ++i)
                received.Add(filler(slice * 1000 + i) + std::string(20, char('a' + slice % 26)));
            received.Into(text, model);
        }
        received.Add(std::string(65507, 'M'));
        received.Into(text, model);
        // An edit to an early line once the file takes no more: the line is split in two, and both
        // parts need a new home.
        const qsizetype at = text.LineStart(5) + 3;
        text.Insert(at, QStringLiteral("typed\nacross"));
        model.insert(at, QStringLiteral("typed\nacross"));
    }
    QCOMPARE(problems.messages.size(), 1);
    QVERIFY2(problems.messages[0].contains(QLatin1String("can no longer write")),
             qPrintable(problems.messages[0]));
    QVERIFY(!text.StoreUsesFile());
    // Unlike a folder unusable from the start, the file keeps what it took before the failure, and
    // those lines are still read from it. It is merely no longer used for new ones.
    QVERIFY(text.StoreUse().fileBytes >= written);
    QVERIFY(text.StoreUse().fileBytes <= written + (byLongLine ? 32 << 10 : 3 << 20));
    compareWithModel(text, model);
}

void TestLogText::cutsKeepTheirLines_data() {
    QTest::addColumn<bool>("inFile");
    QTest::addColumn<int>("lineLength");
    // Lines long enough that giving them up punches their space out of the file, or frees their
    // memory; short ones packed together.
    QTest::newRow("long lines in the file") << true << 20000;
    QTest::newRow("long lines in memory") << false << 20000;
    QTest::newRow("short lines in the file") << true << 60;
}

void TestLogText::cutsKeepTheirLines() {
    QFETCH(bool, inFile);
    QFETCH(int, lineLength);
    if (!inFile)
        useFolderUnderFile();
    TLogText text;
    std::vector<TAnsiLine> lines;
    std::vector<std::string> bytes;
    for (int i = 0; i < 40; ++i)
        bytes.push_back("from 127.0.0.1:4000: " + std::to_string(i) +
                        std::string(size_t(lineLength), char('a' + i % 26)));
    for (int i = 0; i < 40; ++i)
        lines.push_back({bytes[size_t(i)], 21, 1000 + i});
    text.AddLines(lines);
    QCOMPARE(text.StoreUsesFile(), inFile);
    const QString before = text.Text();
    // From inside line 3 to inside line 30: its first and last parts copied, 26 lines kept.
    const qsizetype from = text.LineStart(3) + 5;
    const qsizetype count = text.LineStart(30) + 7 - from;
    const qsizetype firstLength = text.LineLength(3);
    TLogText::Cut cut = text.Take(from, count);
    QCOMPARE(cut.Length(), count);
    QVERIFY(cut.HasBreak());
    QVERIFY(!cut.IsText());
    QCOMPARE(cut.Weight(), firstLength - 5 + 7 + qsizetype(26 * 12 / sizeof(char16_t)));
    QCOMPARE(text.Text(), before.left(from) + before.mid(from + count));
    // Lines come and go elsewhere meanwhile; the cut goes back whole, with times and bytes.
    text.AddLine(QStringLiteral("later"));
    // The line added meanwhile went in at the end, behind the cut's place, so the position is
    // still right.
    text.Put(from, std::move(cut));
    QCOMPARE(text.Text(), before + QStringLiteral("later\n"));
    QCOMPARE(text.Arrival(15), int64_t(1015));
    QCOMPARE(text.LineOrigin(15).payload, bytes[15].substr(21));
    // Taken again and dropped: the space goes; a cut of a text emptied since puts nothing.
    text.Drop(text.Take(from, count));
    QCOMPARE(text.LineCount(), 42 - 27);
    TLogText::Cut stale = text.Take(text.LineStart(1), text.LineStart(5) - text.LineStart(1));
    // Clearing gives up the store's contents, the lines the cut refers to among them, so putting
    // it back must leave the text empty rather than bring back other bytes.
    text.Clear();
    text.Put(0, std::move(stale));
    QCOMPARE(text.Text(), QString());
    // The whole text taken while a cut holds lines keeps the store those lines are in.
    text.AddLines(lines);
    TLogText::Cut held = text.Take(text.LineStart(2), text.LineStart(6) - text.LineStart(2));
    const QString rest = text.Text();
    // The text is empty for a moment, but two cuts still refer to records in the store. Emptying
    // it here, as removing all the text does elsewhere, would lose the lines of both.
    TLogText::Cut all = text.Take(0, text.Length());
    text.Put(0, std::move(all));
    QCOMPARE(text.Text(), rest);
    text.Put(text.LineStart(2), std::move(held));
    QCOMPARE(text.Text(), before);
}

UDPEEK_TEST_MAIN(TestLogText)
#include "tst_logtext.moc"
