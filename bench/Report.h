#pragma once

// What a run of the benchmark found: the figures of its JSON line, in the order they were set,
// and the targets with whether each was met.

#include <cmath>
#include <string>
#include <utility>
#include <vector>

// How a run was asked for: quick shortens every span and repeats less, to see that the rows work;
// its figures are rougher.
struct RunOptions {
    bool quick = false;

    double Seconds(double full, double shortened) const { return quick ? shortened : full; }
};

class Report {
public:
    // A figure with the decimals it is written with; NoResult (NaN) is written as null. Setting a
    // key again replaces its value in place.
    static constexpr double NoResult = NAN;
    void Figure(const std::string &key, double value, int decimals = 1);

    // A target, written as what followed by the figure it judged.
    void Target(const std::string &what, bool met);
    // Met when value is a result and at most (at least) limit: "what: value unit <= limit unit".
    void AtMost(const std::string &what, double value, double limit, const std::string &unit,
                int decimals = 1);
    void AtLeast(const std::string &what, double value, double limit, const std::string &unit,
                 int decimals = 1);

    // One line a target, "met" or "MISSED", and last the targets missed, if any.
    void PrintTargets() const;
    std::string Json() const;
    int Missed() const;

private:
    void Bound(const std::string &what, double value, const char *relation, double limit,
               const std::string &unit, int decimals, bool met);

    struct Value {
        std::string key;
        double value;
        int decimals;
    };
    std::vector<Value> m_figures;
    std::vector<std::pair<std::string, bool>> m_targets;
};

// printf into a std::string.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
