/*
 * Times how the log widget answers keys, pastes, wheel turns and added lines, and what CPU it uses
 * while idle. The measuring runs in a child process, which builds a real widget, sends it events
 * directly and prints its figures on one line. The parent functions start that child, read the
 * numbers back by position and hand them to the report, so the order printed and the order read
 * must stay the same. Each timing includes a forced repaint, so it covers drawing as well as
 * handling the event.
 */
#include "MemoIdle.h"

#include "AnsiText.h"
#include "Application.h"
#include "Child.h"
#include "Memo.h"
#include "Report.h"

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

int64_t nowNs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Blocks the caller but keeps timers, paints and posted events running, which a plain sleep would
// hold up. The idle figures depend on this, since a blinking caret or leftover work costs CPU only
// while events are handled.
void runEventLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The process's CPU while the event loop runs for a spell, in % of one core.
double idlePercent(int ms) {
    const int64_t cpu = nowNs(CLOCK_PROCESS_CPUTIME_ID);
    const int64_t wall = nowNs(CLOCK_MONOTONIC);
    runEventLoopFor(ms);
    // The process clock adds up all threads, so the result can pass 100. As an example, 20 ms of
    // CPU during 2,000 ms of wall time gives 1 %.
    return 100.0 * double(nowNs(CLOCK_PROCESS_CPUTIME_ID) - cpu) /
           double(nowNs(CLOCK_MONOTONIC) - wall);
}

// A datagram's line as the program shows it: its sender, then the payload as text.
QString datagramLine(int length, int seed) {
    QString line = QStringLiteral("From 127.0.0.1:40000: ");
    line.reserve(line.size() + length);
    // The characters run from '!' to 'z' with no space among them, so the line offers no blank to
    // break at. The pattern repeats every 90 characters, and another seed shifts it, so lines with
    // different seeds differ.
    for (int i = 0; i < length; ++i)
        line += QChar(u'!' + (i * 31 + seed) % 90);
    return line;
}

// The log as the program places it, shown with the focus.
std::unique_ptr<TMemo> shownLog() {
    auto memo = std::make_unique<TMemo>(nullptr);
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    memo->setFont(font);
    memo->resize(401, 305);
    memo->show();
    memo->activateWindow();
    memo->setFocus();
    // Showing, activation and focus are finished by events, so they are let through here and not
    // charged to the first measurement.
    runEventLoopFor(100);
    return memo;
}

} // namespace

// Each block makes its own log and destroys it at the closing brace, so no case is measured with
// the text of the one before it.
MemoFigures MeasureMemo() {
    MemoFigures figures;
    {
        auto memo = shownLog();
        QGuiApplication::clipboard()->setText(QString(1000000, u'x'));
        const int64_t start = nowNs(CLOCK_MONOTONIC);
        QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
        QCoreApplication::sendEvent(memo.get(), &paste);
        // repaint() draws before it returns, whereas update() would only queue the drawing and
        // leave it out of the time.
        memo->viewport()->repaint();
        figures.pasteSeconds = double(nowNs(CLOCK_MONOTONIC) - start) / 1e9;
        // Lets work left over from the paste finish before the idle spell is measured.
        runEventLoopFor(200);
        figures.idleAfterPastePercent = idlePercent(2000);
        const auto typed = [&memo] {
            const int64_t start = nowNs(CLOCK_MONOTONIC);
            QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            QCoreApplication::sendEvent(memo.get(), &key);
            memo->viewport()->repaint();
            return double(nowNs(CLOCK_MONOTONIC) - start) / 1e6;
        };
        figures.typeAtEndMs = typed();
        // The caret is moved and the view drawn before the timing starts, so the figure holds the
        // key press alone and not the jump to the middle.
        memo->SetSelStart(500000);
        memo->viewport()->repaint();
        figures.typeInMiddleMs = typed();
        QGuiApplication::clipboard()->clear();
    }
    {
        auto memo = shownLog();
        for (int i = 0; i < 20; ++i)
            memo->Lines.Add(QStringLiteral("From 127.0.0.1:40000: short %1").arg(i));
        std::vector<double> times;
        for (int i = 0; i < 10; ++i) {
            const QString line = datagramLine(65507, i);
            const int64_t start = nowNs(CLOCK_MONOTONIC);
            memo->Lines.Add(line);
            // The time covers adding the line, moving the caret to the end of the text and
            // drawing. Events still queued are handled after the clock is read.
            memo->SetSelStart(memo->TextLength());
            memo->viewport()->repaint();
            times.push_back(double(nowNs(CLOCK_MONOTONIC) - start) / 1e6);
            QCoreApplication::processEvents();
        }
        std::sort(times.begin(), times.end());
        // With ten sorted times this is index 5, the upper of the two middle values.
        figures.longLineMs = times[times.size() / 2];
    }
    {
        // Three longest lines in view: the view starts a little before the last of them ends.
        auto memo = shownLog();
        memo->Lines.Add(
            QStringList{datagramLine(65507, 1), datagramLine(65507, 2), datagramLine(65507, 3)});
        const qsizetype end = memo->Document().LineStart(2) + 200;
        // Lines count from 0: the caret first goes 300 characters before the end of the second
        // line and is drawn there, then 200 characters into the third. Both repaints are needed,
        // as the view left by the first step is the starting point of the second.
        memo->SetSelStart(memo->Document().LineStart(1) + memo->Document().LineLength(1) - 300);
        memo->viewport()->repaint();
        memo->SetSelStart(end);
        memo->viewport()->repaint();
        runEventLoopFor(300);
        figures.idleCaretPercent = idlePercent(5000);
    }
    return figures;
}

LargeLogFigures MeasureLargeLog(int64_t lines) {
    LargeLogFigures figures;
    auto memo = shownLog();
    // Lines as the receive path hands them over, in slices.
    const std::string prefix =
        DisplayToAnsi(QStringLiteral("Сообщение с адреса 127.0.0.1:40001: "));
    std::vector<std::string> bytes(1000);
    std::vector<TAnsiLine> slice(bytes.size());
    // Lines are added in whole slices of 1,000, so a count that is no multiple of that is rounded
    // up: 1,500 would add 2,000.
    for (int64_t from = 0; from < lines; from += int64_t(bytes.size())) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = prefix + std::to_string(from + int64_t(i));
            // Pads the payload to 64 characters: the number 999 gets 61 dots. The min keeps the
            // unsigned subtraction from wrapping should the number ever be longer than that.
            bytes[i].append(64 - std::min<size_t>(64, bytes[i].size() - prefix.size()), '.');
            slice[i] = {bytes[i], prefix.size()};
        }
        memo->Lines.Add(slice);
    }
    // Starts from the end of the log, so that the Ctrl+Home timed first has to cross all of it.
    memo->SetSelStart(memo->TextLength());
    memo->viewport()->repaint();
    runEventLoopFor(100);
    // Each answer: the event handled and the view drawn anew.
    const auto timed = [&memo](auto &&act) {
        const int64_t start = nowNs(CLOCK_MONOTONIC);
        act();
        // Runs what the action posted, so that deferred work counts towards the answer, before the
        // view is drawn.
        QCoreApplication::processEvents();
        memo->viewport()->repaint();
        return double(nowNs(CLOCK_MONOTONIC) - start) / 1e6;
    };
    const auto key = [&memo](Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                             const QString &text = QString()) {
        QKeyEvent press(QEvent::KeyPress, k, modifiers, text);
        QCoreApplication::sendEvent(memo.get(), &press);
    };
    // The order of the steps matters: Ctrl+Home leaves the whole log below the view to scroll
    // through, and Ctrl+End must come before the typing, which is meant for the end of the text.
    figures.ctrlHomeMs = timed([&] { key(Qt::Key_Home, Qt::ControlModifier); });
    figures.scrollMs = 0;
    for (int i = 0; i < 5; ++i) {
        // Keeps the slowest of ten answers, five wheel turns and five Page Downs taken in turn. An
        // angle of -120 is one notch downwards.
        figures.scrollMs = std::max(figures.scrollMs, timed([&] {
                                        const QPointF at(50, 50);
                                        QWheelEvent wheel(at, memo->viewport()->mapToGlobal(at),
                                                          QPoint(), QPoint(0, -120), Qt::NoButton,
                                                          Qt::NoModifier, Qt::NoScrollPhase, false);
                                        QCoreApplication::sendEvent(memo->viewport(), &wheel);
                                    }));
        figures.scrollMs = std::max(figures.scrollMs, timed([&] { key(Qt::Key_PageDown); }));
    }
    figures.ctrlEndMs = timed([&] { key(Qt::Key_End, Qt::ControlModifier); });
    figures.typeAtEndMs = 0;
    for (int i = 0; i < 5; ++i)
        figures.typeAtEndMs =
            std::max(figures.typeAtEndMs, timed([&] { key(Qt::Key_A, {}, QStringLiteral("a")); }));
    figures.selectAllMs = timed([&] { key(Qt::Key_A, Qt::ControlModifier); });
    return figures;
}

// A line count in argv[2] chooses the large log and prints five numbers; without it the other
// cases run and print six. The parents tell a full result from a failed one by that count.
int MemoChildMain(int argc, char **argv) {
    if (argc > 2) {
        TApplication application(argc, argv);
        const LargeLogFigures f = MeasureLargeLog(std::atoll(argv[2]));
        std::printf("%.3f %.3f %.3f %.3f %.3f\n", f.ctrlHomeMs, f.scrollMs, f.ctrlEndMs,
                    f.typeAtEndMs, f.selectAllMs);
        return 0;
    }
    TApplication application(argc, argv);
    const MemoFigures f = MeasureMemo();
    std::printf("%.3f %.3f %.3f %.3f %.3f %.3f\n", f.pasteSeconds, f.idleAfterPastePercent,
                f.typeAtEndMs, f.typeInMiddleMs, f.longLineMs, f.idleCaretPercent);
    return 0;
}

void MeasureLargeLogAnswers(Report &report, const RunOptions &options) {
    const int64_t lines = options.quick ? 1000000 : 10000000;
    const std::vector<double> r = RunChild({"memo-child", std::to_string(lines)});
    const bool ok = r.size() == 5;
    const double none = Report::NoResult;
    if (ok) {
        std::printf("log of %lld lines: Ctrl+Home %.1f ms, scrolling (wheel, Page Down) %.1f ms at "
                    "most, Ctrl+End %.1f ms, typing at the end %.1f ms at most, Select All %.1f "
                    "ms, each until drawn\n\n",
                    static_cast<long long>(lines), r[0], r[1], r[2], r[3], r[4]);
    } else {
        std::printf("log of %lld lines: no result\n\n", static_cast<long long>(lines));
    }
    const char *names[] = {"Ctrl+Home", "scrolling", "Ctrl+End", "typing at the end", "Select All"};
    const char *keys[] = {"large_log_ctrl_home_ms", "large_log_scroll_ms", "large_log_ctrl_end_ms",
                          "large_log_type_ms", "large_log_select_all_ms"};
    // Without a result, each figure and target is still reported, with NoResult as its value, so
    // no entry drops out of the report.
    for (size_t i = 0; i < 5; ++i) {
        report.Figure(keys[i], ok ? r[i] : none, 1);
        report.AtMost(Format("log of %lld lines: %s", static_cast<long long>(lines), names[i]),
                      ok ? r[i] : none, 100, " ms", 1);
    }
}

// Both typing times, r[2] and r[3], are only printed; the other four numbers also go to the report
// as figures and are held to a limit.
void MeasureLog(Report &report, const RunOptions &) {
    const std::vector<double> r = RunChild({"memo-child"});
    const bool ok = r.size() == 6;
    const double none = Report::NoResult;
    if (ok) {
        std::printf("log: a 1,000,000-character line pasted in %.2f s, then %.2f %% of a core "
                    "idle; a key typed at its end %.1f ms, in its middle %.1f ms; a "
                    "65,507-character line shown in %.1f ms; idle with the caret in three such "
                    "lines %.2f %% of a core\n\n",
                    r[0], r[1], r[2], r[3], r[4], r[5]);
    } else {
        std::printf("log: no result\n\n");
    }
    report.Figure("memo_paste_1mb_s", ok ? r[0] : none, 2);
    report.Figure("memo_idle_after_paste_pct", ok ? r[1] : none, 2);
    report.Figure("memo_long_line_ms", ok ? r[4] : none, 1);
    report.Figure("memo_idle_caret_pct", ok ? r[5] : none, 2);
    report.AtMost("a 1,000,000-character line pasted", ok ? r[0] : none, 2, " s", 2);
    report.AtMost("CPU idle after that paste", ok ? r[1] : none, 0.5, " %", 2);
    report.AtMost("a 65,507-character line shown", ok ? r[4] : none, 20, " ms", 1);
    report.AtMost("CPU idle, caret in three 65,507-character lines", ok ? r[5] : none, 0.5, " %",
                  2);
}
