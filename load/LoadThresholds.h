#pragma once

#include "load/LoadRun.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zkt::load {

// A bound a run must keep to pass: "p99<200ms", "max < 1s"... as written on
// the command line, read once.
struct Threshold {
    enum class Measure { Percentile, Max, Errors, Throughput };
    std::string text; // as written
    Measure measure = Measure::Percentile;
    double percentile = 0;  // with Percentile
    std::string comparison; // "<", "<=", ">" or ">="
    double bound = 0;       // ms, per cent or requests a second
};

// p50|p90|p99|p99.9|max < N ms, errors < N %, throughput > N (a second);
// blanks anywhere, the units may be left out, any of the four comparisons.
// A text that is none of these throws zkt::Error saying what is taken.
Threshold ParseThreshold(std::string_view text);

// A threshold against a run: the value measured (none when there is nothing
// to measure: no answer for a latency, no request for the errors) and whether
// it was met; without a value it was not.
struct ThresholdVerdict {
    std::string text;
    std::optional<double> value;
    std::string unit; // "ms", "%", "/s"
    bool met = false;
};
std::vector<ThresholdVerdict> JudgeThresholds(const std::vector<Threshold> &thresholds,
                                              const LoadResult &result);

bool AllMet(const std::vector<ThresholdVerdict> &verdicts);

} // namespace zkt::load
