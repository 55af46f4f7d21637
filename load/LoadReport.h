#pragma once

#include "load/LoadRun.h"

#include <string>

namespace zkt::load {

// The figures of a run as lines for a person: what ran, the requests and
// their successes, the errors by class, the throughput and the latency
// percentiles in milliseconds.
std::string LoadReportText(const LoadSettings &settings, const LoadResult &result);

// The same as one JSON object: kind, road, clients, requests, errors by
// class, throughput_per_s, latency_ms (p50, p90, p99, p999, max), then
// successes, seconds and interrupted.
std::string LoadReportJson(const LoadSettings &settings, const LoadResult &result);

// One line, no line end: the run so far.
std::string ProgressLine(const LoadProgress &progress);

} // namespace zkt::load
