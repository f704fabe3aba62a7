/*
 * Collects the figures and judged targets of a benchmark run, then writes the figures as one JSON
 * object and the targets as a printed list. AtMost and AtLeast decide whether a value meets its
 * limit; Bound only builds the sentence and hands it to Target with that verdict. The two lists
 * are independent, so a caller that wants a value both recorded and judged makes both calls.
 */
#include "Report.h"

#include <cstdarg>
#include <cstdio>

// Text longer than 511 characters is cut there, since vsnprintf never writes past the buffer and
// ends it with a zero.
std::string Format(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

void Report::Figure(const std::string &key, double value, int decimals) {
    for (Value &v : m_figures) {
        if (v.key == key) {
            v = {key, value, decimals};
            return;
        }
    }
    m_figures.push_back({key, value, decimals});
}

void Report::Target(const std::string &what, bool met) {
    m_targets.emplace_back(what, met);
}

void Report::Bound(const std::string &what, double value, const char *relation, double limit,
                   const std::string &unit, int decimals, bool met) {
    // The value keeps its fixed decimals while the limit goes through %g, so a limit of 0.30 reads
    // "0.250 ms <= 0.3 ms".
    const std::string figure = std::isnan(value) ? std::string("no result")
                                                 : Format("%.*f%s", decimals, value, unit.c_str());
    Target(Format("%s: %s %s %g%s", what.c_str(), figure.c_str(), relation, limit, unit.c_str()),
           met);
}

void Report::AtMost(const std::string &what, double value, double limit, const std::string &unit,
                    int decimals) {
    Bound(what, value, "<=", limit, unit, decimals, !std::isnan(value) && value <= limit);
}

void Report::AtLeast(const std::string &what, double value, double limit, const std::string &unit,
                     int decimals) {
    Bound(what, value, ">=", limit, unit, decimals, !std::isnan(value) && value >= limit);
}

void Report::PrintTargets() const {
    std::printf("targets:\n");
    for (const auto &[what, met] : m_targets)
        std::printf("  %-7s %s\n", met ? "met" : "MISSED", what.c_str());
    if (const int missed = Missed()) {
        std::printf("%d target%s missed:", missed, missed == 1 ? "" : "s");
        for (const auto &[what, met] : m_targets) {
            if (!met)
                std::printf(" [%s]", what.c_str());
        }
        std::printf("\n");
    }
    std::printf("\n");
}

std::string Report::Json() const {
    std::string json = "{";
    for (const Value &v : m_figures) {
        // A size over 1 means an entry already follows the brace, so a comma is due.
        if (json.size() > 1)
            json += ", ";
        // Keys are written without escaping, so they must hold no quotes, backslashes or control
        // characters.
        json += '"' + v.key + "\": ";
        // JSON has no way to write NaN or infinity, which a ratio with a missing or zero divisor
        // can give.
        json += std::isnan(v.value) || std::isinf(v.value) ? std::string("null")
                                                           : Format("%.*f", v.decimals, v.value);
    }
    return json + "}";
}

int Report::Missed() const {
    int missed = 0;
    for (const auto &target : m_targets)
        missed += !target.second;
    return missed;
}
