#pragma once

#include "load/LoadRun.h"
#include "load/LoadThresholds.h"

#include <string>

namespace zkt::load {

// The figures of a run as lines for a person: what ran, the requests and
// their successes, the errors by class and each class's reasons, the
// throughput and the latency percentiles in milliseconds ("–" when nothing
// was answered, and then the first connection error), a warning when a rate
// was not held, then one line for each threshold, met or not.
std::string LoadReportText(const LoadSettings &settings, const LoadResult &result,
                           const std::vector<ThresholdVerdict> &verdicts = {});

// The same as one JSON object: kind, road, clients, requests, errors by
// class, error_reasons ("class: reason": count), throughput_per_s,
// latency_ms (p50, p90, p99, p999, max; null when nothing was answered),
// then successes, seconds and interrupted; first_connection_error when there
// was one, rate_held with a rate, thresholds [{expr, value, met}] when given.
// runs: how many runs were merged into result (zkt load merge); with more
// than none, "runs" comes first.
std::string LoadReportJson(const LoadSettings &settings, const LoadResult &result,
                           const std::vector<ThresholdVerdict> &verdicts = {},
                           std::size_t runs = 0);

// The warning of a run whose arrival rate was not held.
inline constexpr const char *RateNotHeldText =
    "warning: the arrival rate was not held: the requests went out late or the run ran over its "
    "duration; more --clients or a faster server are needed (latencies count from the intended "
    "starts)";

// One line, no line end: the run so far.
std::string ProgressLine(const LoadProgress &progress);

} // namespace zkt::load
