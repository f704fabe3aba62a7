/*
 * Times searches of very long logs, the clearing of such a log, and what searching or not
 * following costs while datagrams arrive. The Measure functions run in the benchmark and start
 * this program again as a child, so that the log's memory and CPU time are the child's alone.
 * MeasureFind takes one line of fifteen numbers that FindChildMain prints, read by position. The
 * other two drive the real program by commands, several of which AnswerLogCommand answers on the
 * UI thread with numbers in a fixed order. A search started by one command goes on between
 * commands, so its state is kept in a namespace variable until another command stops it.
 */
#include "FindBench.h"

#include "AnsiText.h"
#include "Application.h"
#include "Child.h"
#include "FollowMark.h"
#include "LogFinder.h"
#include "LogSaver.h"
#include "Measures.h"
#include "Memo.h"
#include "Report.h"
#include "Senders.h"
#include "Unit1.h"

#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The one line that holds the needle, this many lines before the end, and the needles.
constexpr int64_t NeedleFromEnd = 1000;
const char *const Needle = "Needle-Near-The-End";
// Needle with the case of each letter swapped, so only a search that ignores case can find it.
const char *const FoldedNeedle = "nEEDLE-nEAR-tHE-eND";
// The adversarial log: lines of 60,000 characters that a long needle nearly matches at every
// place, which compared place by place costs the line's length times the needle's.
constexpr int AdversarialLines = 1000;
// The needles are cut from this length, so it has to divide by 8. For 8-bit lines, 60,000 / 4 =
// 15,000 letters stand on each side of a b, which makes a needle of 30,001 characters. For
// combining marks, 60,000 / 8 = 7,500 pairs of two characters give the same length.
constexpr int AdversarialLength = 60000;

// Adds count numbered lines of 64-byte payloads behind the receive path's prefix, in slices of
// 1,000 as the receive path hands them over; the line NeedleFromEnd before the end of a log of
// needleAt lines carries the needle.
template <class Add> void fill(int64_t count, int64_t needleLine, Add add) {
    const std::string prefix =
        DisplayToAnsi(QStringLiteral("Сообщение с адреса 127.0.0.1:40001: "));
    // These strings are overwritten for each slice, so no more than 1,000 lines are held here
    // however large count is.
    std::vector<std::string> bytes(1000);
    std::vector<TAnsiLine> slice;
    for (int64_t from = 0; from < count; from += int64_t(bytes.size())) {
        slice.clear();
        // The second condition cuts the last slice short: a count of 2,500 gives slices of 1,000,
        // 1,000 and 500, and a count of 0 gives none.
        for (size_t i = 0; i < bytes.size() && from + int64_t(i) < count; ++i) {
            const int64_t n = from + int64_t(i);
            std::string &line = bytes[i];
            line = prefix;
            // Lines are numbered from 0, so a needleLine of -1 matches none and leaves a log
            // without the needle.
            line += n == needleLine ? std::string(Needle) : std::to_string(n);
            line.append(64 - std::min<size_t>(64, line.size() - prefix.size()), '.');
            slice.push_back({line, prefix.size()});
        }
        add(slice);
    }
}

// Takes its own copy, as sorting changes the order. For an even number of values it gives the
// upper of the two in the middle; the callers here pass 3 or 5, so {8, 5, 6} gives 6.
double median(std::vector<double> values) {
    if (values.empty())
        return Report::NoResult;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A search run to its end on the event loop: ms, or NoResult when it found nothing or not the line
// wanted.
double timedFind(TLogFinder &finder, const TLogText &text, const QString &needle, bool matchCase,
                 int wantedLine) {
    QEventLoop loop;
    TLogFinder::Result result;
    // Called by the finder when the search ends. It refers to this function's locals, so it must
    // not outlive the call.
    finder.OnFinished = [&](const TLogFinder::Result &r) {
        result = r;
        loop.quit();
    };
    const int64_t start = NowNs();
    finder.Start(TFindPattern(needle, matchCase, false), 0, false, false);
    // A search may have ended within Start. Its quit() then came before exec() and has no effect
    // on it, so entering the loop would wait for an end that has already passed.
    if (finder.IsRunning())
        loop.exec();
    const double ms = double(NowNs() - start) / 1e6;
    // The finder lives on after this call, while loop and result do not.
    finder.OnFinished = nullptr;
    // The line is checked as well as the hit, so that a search which stopped early at a wrong
    // place does not pass for a fast one.
    return result.found && text.LineOf(result.position) == wantedLine ? ms : Report::NoResult;
}

// grep -c on a file, in ms, or NoResult when it did not count one line.
double timedGrep(const QStringList &arguments) {
    QProcess grep;
    grep.setStandardOutputFile(QProcess::nullDevice());
    // Starting the process is part of the time, as is reading the file.
    const int64_t start = NowNs();
    grep.start(QStringLiteral("grep"), arguments);
    // The count itself goes to the null device. The exit code stands in for it: grep ends with 0
    // when at least one line matched, 1 when none did and a higher code on an error. The -1 waits
    // without a time limit.
    if (!grep.waitForFinished(-1) || grep.exitCode() != 0)
        return Report::NoResult;
    return double(NowNs() - start) / 1e6;
}

// The program under test, started and ready; its port, or 0.
int startApp(ChildProcess &app) {
    std::string ready;
    if (!app.ReadLine(ready, 10000) || ready.rfind("ready ", 0) != 0)
        return 0;
    // Skips the six characters of "ready ", so "ready 40001" gives 40001. Text that is not a
    // number gives 0, which the callers take as not started.
    return std::atoi(ready.c_str() + 6);
}

// Searching again and again in the program under test, with the UI thread's timer and resident
// memory watched.
struct Searching {
    // The finder's callback and the sampler's slot hold references to this object, so it is made
    // on the heap and must not be moved while a search runs.
    std::unique_ptr<TLogFinder> finder;
    std::unique_ptr<UiDelayProbe> probe;
    QTimer sampler;
    TFindPattern pattern;
    int searches = 0;
    int64_t rssStart = 0;
    int64_t rssPeak = 0;
};
// Set by "search" and emptied by "stopsearch"; null means that no search is running. A second
// "search" replaces the first.
std::unique_ptr<Searching> searching;

// Six numbers whose order MeasureFollowOff relies on: the selection's start and length, the two
// parts of the top row, the new lines the memo counts, and the count of the mark. A hidden mark
// gives 0 whatever it counts, so the last number is what a user would see.
std::string viewOf(const TMemo &memo) {
    const auto top = memo.TopRow();
    return std::to_string(memo.SelStart()) + ' ' + std::to_string(memo.SelLength()) + ' ' +
           std::to_string(top.first) + ' ' + std::to_string(top.second) + ' ' +
           std::to_string(memo.NewLines()) + ' ' +
           std::to_string(memo.FollowMark()->isVisible() ? memo.FollowMark()->Count() : 0);
}

} // namespace

// Needs Form1 to exist, and words to stand just after the verb. An unknown verb returns false with
// reply untouched, so the caller can still answer it in its own way.
bool AnswerLogCommand(const std::string &verb, std::istringstream &words, std::string &reply) {
    TMemo &memo = *Form1->Memo1;
    if (verb == "fill") {
        int64_t count = 0;
        words >> count;
        // Goes through the form, as opposed to FindChildMain, which adds to a memo directly.
        fill(count, -1, [](const std::vector<TAnsiLine> &slice) { Form1->AddLines(slice); });
        // Handles the events that are waiting, such as repaints, before the reply goes out, so
        // that this work does not fall into what the benchmark measures next.
        QCoreApplication::processEvents();
        reply = std::to_string(memo.Document().LineCount());
    } else if (verb == "follow") {
        // With nothing after the verb this stays 1 and following is turned on.
        int on = 1;
        words >> on;
        memo.SetFollow(on != 0);
        QCoreApplication::processEvents();
        reply = viewOf(memo);
    } else if (verb == "hold") {
        // Selects ten characters inside the middle line, away from both ends of the log. The
        // prefix alone is longer than the 12 characters this reaches into, so the selection stays
        // within one line.
        const qsizetype from = memo.Document().LineStart(memo.Document().LineCount() / 2) + 2;
        memo.SetSelection(from, from + 10);
        QCoreApplication::processEvents();
        reply = viewOf(memo);
    } else if (verb == "view") {
        reply = viewOf(memo);
    } else if (verb == "search") {
        std::string needle;
        // Reads up to the next space, so a needle sent by command cannot hold one.
        words >> needle;
        searching = std::make_unique<Searching>();
        Searching &s = *searching;
        s.pattern = TFindPattern(QString::fromStdString(needle), false, false);
        s.finder = std::make_unique<TLogFinder>(memo.Document());
        s.probe = std::make_unique<UiDelayProbe>(10);
        s.rssStart = s.rssPeak = ResidentBytes();
        // Resident memory is looked at every 20 ms on the event loop, so the peak is that of the
        // samples, and a shorter one between two of them can be missed.
        s.sampler.setInterval(20);
        QObject::connect(&s.sampler, &QTimer::timeout,
                         [&s] { s.rssPeak = std::max(s.rssPeak, ResidentBytes()); });
        // Starts each search from position 0 again, so every round goes over the whole log as it
        // has grown by then.
        const auto again = [&s] { s.finder->Start(s.pattern, 0, false, true); };
        s.finder->OnFinished = [&s, again](const TLogFinder::Result &) {
            ++s.searches;
            // The next search is started from the event loop and not from within the finder's own
            // callback, which also lets other events in between. With the finder as context, a
            // start still waiting when "stopsearch" destroys the finder is dropped.
            QTimer::singleShot(0, s.finder.get(), again);
        };
        s.sampler.start();
        s.probe->Start();
        again();
        reply = std::to_string(s.rssStart);
    } else if (verb == "stopsearch") {
        if (!searching) {
            // Holds no number, so a caller that wants five sees that there is no result.
            reply = "none";
            return true;
        }
        Searching &s = *searching;
        // The search and both watchers are stopped before their figures are read, so that stopping
        // adds nothing more to them.
        s.finder->Cancel();
        s.probe->Stop();
        s.sampler.stop();
        char text[160];
        // MeasureFindUnderLoad reads these by position: the searches finished, the longest delay
        // in ms, resident bytes at the start and at the peak, and the longest work in ms.
        std::snprintf(text, sizeof text, "%d %.3f %lld %lld %.3f", s.searches, s.probe->MaxMs(),
                      static_cast<long long>(s.rssStart), static_cast<long long>(s.rssPeak),
                      s.probe->MaxWorkMs());
        reply = text;
        // Ends the life of s, so it has to come after the text is formed.
        searching.reset();
    } else {
        return false;
    }
    return true;
}

// The order of the steps matters: memory is read for the empty, full and cleared log before
// anything else can raise it, then the same log is filled again for the searches, and the
// adversarial logs replace it last.
int FindChildMain(int argc, char **argv) {
    TApplication application(argc, argv);
    const int64_t lines = argc > 2 ? std::atoll(argv[2]) : 10000000;
    TMemo memo(nullptr);
    // An empty log that has had a line: its store is open.
    memo.Lines.Add(QStringLiteral("first"));
    memo.ClearLog();
    // Taken with the store already open, so that the difference to rssCleared shows what clearing
    // left behind and not what opening the store costs.
    const int64_t rssEmpty = ResidentBytes();
    const int64_t needleLine = lines - NeedleFromEnd;
    const auto fillLog = [&] {
        fill(lines, needleLine,
             [&memo](const std::vector<TAnsiLine> &slice) { memo.Lines.Add(slice); });
    };
    fillLog();
    const int64_t rssFull = ResidentBytes();
    // Cleared before any search, whose reader threads would stay in the figure.
    const int64_t start = NowNs();
    memo.ClearLog();
    const double clearMs = double(NowNs() - start) / 1e6;
    const int64_t rssCleared = ResidentBytes();
    // Read before the log is filled again, as it would otherwise tell the use of a full log.
    const TLogStore::Usage usage = memo.Document().StoreUse();
    fillLog();

    TLogFinder finder(memo.Document());
    std::vector<double> kept, folded;
    // The two kinds of search take turns, so a machine that is busy for a while slows both and not
    // just one.
    for (int i = 0; i < 5; ++i) {
        kept.push_back(
            timedFind(finder, memo.Document(), QString::fromLatin1(Needle), true, int(needleLine)));
        folded.push_back(timedFind(finder, memo.Document(), QString::fromLatin1(FoldedNeedle),
                                   false, int(needleLine)));
    }

    // grep on the log as Save Log As writes it.
    double grepMs = Report::NoResult, grepFoldedMs = Report::NoResult;
    {
        // The directory and the copy of the log in it are removed at the end of this block, before
        // the adversarial logs are built. If the log cannot be saved, both grep times stay without
        // a result.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.txt"));
        if (dir.isValid() && SaveLogToFile(memo.Document(), path, [](int64_t, int64_t) {
                                 return true;
                             }).status == TLogSaveResult::Saved) {
            std::vector<double> plain, caseless;
            for (int i = 0; i < 3; ++i) {
                plain.push_back(timedGrep({QStringLiteral("-c"), QStringLiteral("-F"),
                                           QString::fromLatin1(Needle), path}));
                caseless.push_back(
                    timedGrep({QStringLiteral("-c"), QStringLiteral("-i"), QStringLiteral("-F"),
                               QString::fromLatin1(FoldedNeedle), path}));
            }
            grepMs = median(plain);
            grepFoldedMs = median(caseless);
        }
    }

    // Has to be read now, as the adversarial part clears this log; it is what the ordinary time
    // per character is divided by.
    const double ordinaryLength = double(memo.Document().Length());

    // The adversarial log, its lines 8-bit (matched in their bytes) and then UTF-8 with
    // combining marks (matched in their text); its needles not found, so the whole log is searched.
    const auto adversarial = [&](const std::string &payload, const QString &needle,
                                 bool matchCase) {
        memo.ClearLog();
        const std::string prefix =
            DisplayToAnsi(QStringLiteral("Сообщение с адреса 127.0.0.1:40001: "));
        const std::string line = prefix + payload;
        // Ten lines with the same text are added 100 times to make the 1,000. The number of lines
        // wanted must be a multiple of ten: 1,005 would give 1,010.
        std::vector<TAnsiLine> slice(10, TAnsiLine{line, prefix.size()});
        for (int i = 0; i < AdversarialLines; i += int(slice.size()))
            memo.Lines.Add(slice);
        std::vector<double> times;
        for (int i = 0; i < 3; ++i) {
            QEventLoop loop;
            // Starts as true, the failing value here, so a search that ended without a callback
            // yields no time.
            bool found = true;
            finder.OnFinished = [&](const TLogFinder::Result &r) {
                found = r.found;
                loop.quit();
            };
            const int64_t start = NowNs();
            finder.Start(TFindPattern(needle, matchCase, false), 0, false, false);
            if (finder.IsRunning())
                loop.exec();
            // The reverse of timedFind: a hit means that the search did not go through the whole
            // log, so its time is worth nothing.
            times.push_back(found ? Report::NoResult : double(NowNs() - start) / 1e6);
            finder.OnFinished = nullptr;
        }
        return median(times);
    };
    const QString as(AdversarialLength / 4, u'a');
    const std::string runOfA(AdversarialLength, 'a');
    // The lines hold no b after their prefix, yet the run of 15,000 letters before the needle's b
    // fits at nearly every place. The folded search below uses the same needle in capitals.
    const double adversarialKept = adversarial(runOfA, as + u'b' + as, true);
    const double adversarialFolded = adversarial(runOfA, (as + u'b' + as).toUpper(), false);
    // The length of the 8-bit log, read before the next call replaces it. It goes with
    // adversarialFolded for the time per character, not with the time for marks.
    const double adversarialLength = double(memo.Document().Length());
    // Each pair is a letter and a combining accent, two characters in a QString.
    const QString marked = QStringLiteral("a\u0301").repeated(AdversarialLength / 8);
    std::string marks;
    // 30,000 pairs make a line of 60,000 characters like the 8-bit one, but of 90,000 bytes, since
    // the accent takes two bytes in UTF-8.
    for (int i = 0; i < AdversarialLength / 2; ++i)
        marks += "a\xcc\x81";
    const double adversarialMarks = adversarial(marks, marked + u'b' + marked, false);
    memo.ClearLog();

    // MeasureFind reads these fifteen by index and refuses another count, so a field added or
    // moved here has to be followed there. RunChild takes the last line printed, so nothing may be
    // printed after it.
    std::printf("%.1f %.1f %.1f %.1f %.2f %lld %lld %lld %lld %lld %.1f %.1f %.1f %.0f %.0f\n",
                median(kept), median(folded), grepMs, grepFoldedMs, clearMs,
                static_cast<long long>(rssEmpty), static_cast<long long>(rssFull),
                static_cast<long long>(rssCleared), static_cast<long long>(usage.fileBytes),
                static_cast<long long>(usage.diskBytes), adversarialKept, adversarialFolded,
                adversarialMarks, ordinaryLength, adversarialLength);
    return 0;
}

void MeasureFind(Report &report, const RunOptions &options) {
    const int64_t lines = options.quick ? 1000000 : 10000000;
    const std::vector<double> r = RunChild({"find-child", std::to_string(lines)});
    const bool ok = r.size() == 15;
    const double none = Report::NoResult;
    const double mb = 1 << 20;
    if (ok) {
        std::printf("find in %lld lines, the only match %lld lines before the end: Find Next "
                    "%.0f ms case kept, %.0f ms case folded (medians of 5); grep -c -F on the "
                    "saved log %.0f ms, with -i %.0f ms; Clear Log %.1f ms, resident memory "
                    "%.1f MB empty, %.1f MB full, %.1f MB cleared, the file then %lld bytes (%lld "
                    "on disk)\n\n",
                    static_cast<long long>(lines), static_cast<long long>(NeedleFromEnd), r[0],
                    r[1], r[2], r[3], r[4], r[5] / mb, r[6] / mb, r[7] / mb,
                    static_cast<long long>(r[8]), static_cast<long long>(r[9]));
        std::printf("find in %d lines of %d characters that a needle of %d nearly matches "
                    "everywhere (%.0f characters): Find Next %.0f ms case kept, %.0f ms case "
                    "folded, %.0f ms for combining marks in text (medians of 3); %.2f ns a "
                    "character beside %.2f for the ordinary log\n\n",
                    AdversarialLines, AdversarialLength, AdversarialLength / 2 + 1, r[14], r[10],
                    r[11], r[12], r[11] * 1e6 / r[14], r[1] * 1e6 / r[13]);
    } else {
        std::printf("find: no result\n\n");
    }
    // The figures are reported without a result too, so that a failed child leaves each name in
    // the report instead of a gap.
    report.Figure("find_next_ms", ok ? r[0] : none, 1);
    report.Figure("find_next_folded_ms", ok ? r[1] : none, 1);
    report.Figure("find_grep_ms", ok ? r[2] : none, 1);
    report.Figure("find_grep_folded_ms", ok ? r[3] : none, 1);
    report.Figure("find_grep_ratio", ok ? r[0] / r[2] : none, 2);
    report.Figure("find_grep_folded_ratio", ok ? r[1] / r[3] : none, 2);
    report.Figure("find_adversarial_ms", ok ? r[10] : none, 1);
    report.Figure("find_adversarial_folded_ms", ok ? r[11] : none, 1);
    report.Figure("find_adversarial_marks_ms", ok ? r[12] : none, 1);
    // Milliseconds times 1,000,000 are nanoseconds: 120 ms over 60,000,000 characters is 2 ns a
    // character. Beside the same figure for the ordinary log it shows whether near matches make a
    // search slower, whatever the logs' lengths.
    report.Figure("find_adversarial_ns_per_char", ok ? r[11] * 1e6 / r[14] : none, 2);
    report.Figure("find_ns_per_char", ok ? r[1] * 1e6 / r[13] : none, 2);
    report.Figure("clear_log_ms", ok ? r[4] : none, 2);
    report.Figure("clear_log_rss_above_empty_mb", ok ? (r[7] - r[5]) / mb : none, 1);
    report.Figure("clear_log_file_bytes", ok ? r[8] : none, 0);
    const std::string of = Format("%lld lines", static_cast<long long>(lines));
    report.AtMost("Find Next, case kept, over " + of, ok ? r[0] : none, 500, " ms", 0);
    report.AtMost("Find Next, case folded, over " + of, ok ? r[1] : none, 1000, " ms", 0);
    const std::string adversarial =
        Format("%d lines that a needle nearly matches everywhere", AdversarialLines);
    report.AtMost("Find Next, case kept, over " + adversarial, ok ? r[10] : none, 500, " ms", 0);
    report.AtMost("Find Next, case folded, over " + adversarial, ok ? r[11] : none, 500, " ms", 0);
    report.AtMost("Find Next, combining marks, over " + adversarial, ok ? r[12] : none, 1000, " ms",
                  0);
    report.AtMost("Clear Log of " + of, ok ? r[4] : none, 200, " ms", 1);
    report.AtMost("memory after Clear Log above an empty log's", ok ? (r[7] - r[5]) / mb : none, 4,
                  " MB", 1);
    // Looks at the bytes held on disk, r[9], not at the file's length, r[8]. The limit is 0, so
    // anything still held misses it.
    report.AtMost("the file's disk after Clear Log", ok ? r[9] : none, 0, " bytes", 0);
}

// The search runs from before the first datagram until the last sender has ended, so the delays
// and the memory are those of both at once. An answer that is absent anywhere leaves the figures
// without a result.
void MeasureFindUnderLoad(Report &report, const RunOptions &options) {
    const int64_t lines = options.quick ? 1000000 : 10000000;
    const double seconds = options.Seconds(10, 3);
    const double none = Report::NoResult;
    double lost = none, lateMs = none, workMs = none, aboveMb = none, searches = none;
    {
        ChildProcess app({"app", "0"});
        const int port = startApp(app);
        // Filling gets up to ten minutes, as the answer comes only when all lines are in. With
        // port 0 no command is sent.
        const std::vector<double> filled =
            port ? app.AskNumbers("fill " + std::to_string(lines), 600000) : std::vector<double>{};
        if (filled.size() == 1) {
            SenderGroup group(port, Traffic::Paced(1, 1000, seconds));
            usleep(500000);
            const std::vector<double> before = app.AskNumbers("count");
            const std::vector<double> started = app.AskNumbers("search Absent-Needle");
            group.Go();
            const Sent sent = Summarise(group.Wait());
            // Asked before waiting for the count to settle, so that the figures leave out the
            // quiet time after the traffic.
            const std::vector<double> stopped = app.AskNumbers("stopsearch");
            if (before.size() == 1 && started.size() == 1 && stopped.size() == 5) {
                const double wanted = before[0] + double(sent.count);
                const std::vector<double> now = AskUntilSettled(app, "count", wanted, 700);
                // With 10,000,000 lines before and 10,000 sent, 10,010,000 are wanted; a count
                // that settles at 10,009,997 means 3 lost. Lines beyond those wanted count as none
                // lost, not as a negative number.
                lost = now.size() == 1 ? std::max(0.0, wanted - now[0]) : none;
                searches = stopped[0];
                lateMs = stopped[1];
                workMs = stopped[4];
                aboveMb = (stopped[3] - stopped[2]) / double(1 << 20);
            }
        }
        app.Finish("close", 5000);
    }
    std::printf("searching %lld lines again and again for %.0f s at 1,000 datagrams a second: "
                "%.0f searches, %.0f lines lost, the UI timer at most %.1f ms late, the UI thread "
                "working %.1f ms between two ticks at most, memory %.1f MB above the log's own at "
                "most\n\n",
                static_cast<long long>(lines), seconds, searches, lost, lateMs, workMs, aboveMb);
    report.Figure("find_load_searches", searches, 0);
    report.Figure("find_load_lost", lost, 0);
    report.Figure("find_load_ui_late_ms", lateMs, 1);
    report.Figure("find_load_memory_mb", aboveMb, 1);
    report.AtMost("lines lost while searching", lost, 0, "", 0);
    report.Figure("find_load_ui_work_ms", workMs, 1);
    // In the UI thread's own CPU time, which the machine's load, keeping it from running, does
    // not add to.
    report.AtMost("UI thread's longest work between timer ticks while searching", workMs, 50, " ms",
                  1);
    report.AtMost("memory above the log's own while searching", aboveMb, 16, " MB", 1);
}

// Follow off's CPU beside Follow on's, at most: not following costs no more than following, to
// within what two programs alike, both following, side by side differed by in a round (0.980 to
// 1.000 over six rounds of 20 s).
constexpr double FollowAllowance = 1.02;

void MeasureFollowOff(Report &report, const RunOptions &options) {
    const double seconds = options.Seconds(20, 2);
    constexpr int Rounds = 3;
    constexpr int Rate = 10000;
    const double none = Report::NoResult;
    std::printf("%d datagrams a second into each of two programs at the same time, one with "
                "Follow New Lines unchecked and one with it checked, each with 100,000 lines "
                "already, %d rounds of %g s; the program's CPU as a share of one core\n",
                Rate, Rounds, seconds);
    std::printf("%-7s %10s %10s %9s %9s %8s\n", "round", "off sent", "on sent", "off %", "on %",
                "off/on");
    double held = none, counted = none, newLines = none;
    double cpu[2] = {0, 0};
    std::vector<double> ratios;
    bool paced = true;
    {
        // Both driven from this thread: the rounds' senders start together, so that both
        // programs share the machine's load at each moment.
        ChildProcess off({"app", "0"});
        ChildProcess on({"app", "0"});
        ChildProcess *const apps[2] = {&off, &on};
        int ports[2] = {startApp(off), startApp(on)};
        bool ready = ports[0] && ports[1];
        // After one failure no further command is sent, and a ready that is false also skips all
        // the rounds, which leaves the ratio without a result.
        for (ChildProcess *app : apps)
            ready = ready && app->AskNumbers("fill 100000", 60000).size() == 1;
        std::vector<double> view;
        double added = 0;
        if (ready) {
            // Both programs get the same selection and differ in following alone. The view kept
            // for comparison is taken after following is off, so that this change is not in it.
            off.AskNumbers("follow 0");
            view = off.AskNumbers("hold");
            on.AskNumbers("hold");
            on.AskNumbers("follow 1");
        }
        for (int round = 0; ready && round < Rounds; ++round) {
            const Traffic traffic = Traffic::Paced(1, Rate, seconds);
            // Both groups are made before either is let go, so that making the second does not
            // delay it behind the first.
            SenderGroup offGroup(ports[0], traffic);
            SenderGroup onGroup(ports[1], traffic);
            usleep(300000);
            double before[2], share[2];
            int64_t cpuStart[2];
            for (int i = 0; i < 2; ++i) {
                const std::vector<double> count = apps[i]->AskNumbers("count");
                // The -1 marks a count that was not answered, which makes the round fail its check
                // below.
                before[i] = count.size() == 1 ? count[0] : -1;
                // Read after the count is answered, so that answering it is not charged to the
                // round.
                cpuStart[i] = apps[i]->CpuNs();
            }
            const int64_t start = NowNs();
            offGroup.Go();
            onGroup.Go();
            const Sent sent[2] = {Summarise(offGroup.Wait()), Summarise(onGroup.Wait())};
            for (int i = 0; i < 2; ++i) {
                const double wanted = before[i] + double(sent[i].count);
                const std::vector<double> now = AskUntilSettled(*apps[i], "count", wanted, 700);
                // CPU time since before the start over the time since the start, up to when this
                // program has shown its lines: 1 s of CPU in 20 s is 5 %. The wait for the count
                // to settle is in both parts.
                share[i] = 100.0 * double(apps[i]->CpuNs() - cpuStart[i]) / double(NowNs() - start);
                // A loaded machine that kept the senders from their pace would make the round
                // look cheaper.
                paced = paced && before[i] >= 0 && now.size() == 1 && now[0] == wanted &&
                        sent[i].count == traffic.Total() && sent[i].perSecond() >= 0.95 * Rate;
                // Sums the lines the program with following off really took in, not those sent, so
                // a lost datagram is not held against its count of new lines.
                if (i == 0 && now.size() == 1)
                    added += now[0] - before[i];
                cpu[i] += share[i] / Rounds;
            }
            // Taken within a round, where both had the same load; a slow spell of the machine
            // raises both shares and mostly leaves their ratio alone.
            ratios.push_back(share[0] / share[1]);
            std::printf("%-7d %10llu %10llu %9.2f %9.2f %8.3f\n", round + 1,
                        static_cast<unsigned long long>(sent[0].count),
                        static_cast<unsigned long long>(sent[1].count), share[0], share[1],
                        ratios.back());
        }
        const std::vector<double> after = ready ? off.AskNumbers("view") : std::vector<double>{};
        if (view.size() == 6 && after.size() == 6) {
            // The selection and the first row in view as they were before all the rounds.
            held = std::equal(view.begin(), view.begin() + 4, after.begin()) ? 1 : 0;
            newLines = after[4];
            // The memo's own count and the number on the mark both have to equal the lines added
            // over all rounds. A mark that is hidden answers 0 and fails this once lines came in.
            counted = after[4] == added && after[5] == added ? 1 : 0;
        }
        for (ChildProcess *app : apps)
            app->Finish("close", 5000);
    }
    // Given only when all three rounds were run.
    const double ratio = ratios.size() == size_t(Rounds) ? Median(ratios) : none;
    std::printf(
        "Follow New Lines off %.2f %% of a core, on %.2f %% (the rounds' mean); off/on "
        "the median %.3f; every datagram sent at its pace and shown: %s; selection and view "
        "held: %s; %.0f new lines counted, exactly: %s\n\n",
        cpu[0], cpu[1], ratio, paced ? "yes" : "no", held == 1 ? "yes" : "no", newLines,
        counted == 1 ? "yes" : "no");
    report.Figure("follow_off_cpu_pct", cpu[0], 2);
    report.Figure("follow_on_cpu_pct", cpu[1], 2);
    report.Figure("follow_off_on_ratio", ratio, 3);
    report.Figure("follow_off_new_lines", newLines, 0);
    // Without the two views to compare, held keeps its starting value and the target is missed.
    report.Target("Follow off: the selection and the view held", held == 1);
    report.Target("Follow off: the mark counts every new line", counted == 1);
    report.AtMost("Follow off: CPU beside Follow on's at the same time, median", ratio,
                  FollowAllowance, "x", 3);
}
