#pragma once

#include "load/LoadRun.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zkt::load {

// A run's latencies in HdrHistogram's log format (version 1.3), so that
// HdrHistogram's own tools read them: comment lines, the column header, and
// one interval line whose histogram is the V2 encoding, deflated and in
// base64; the values are microseconds. A comment line before them carries
// the run's other figures (requests, errors and their reasons...) for
// MergeHistogramLogs; HdrHistogram's readers pass over it.
std::string HistogramLogText(const LoadSettings &settings, const LoadResult &result);

// Several runs, read from their logs, as one: the latencies of all their
// intervals added up (percentiles of the union, not averages of the runs),
// the counts added, the time from the first start to the last end. A log
// without zkt's figures (one another program wrote) counts its latencies as
// answered requests. What is not such a log throws zkt::Error naming the
// file and the line.
struct MergedRuns {
    std::size_t runs = 0;                 // intervals read
    std::optional<LoadSettings> settings; // kind and road of the first zkt run, clients of all
    LoadResult result;
};
struct HistogramLogFile {
    std::string name;
    std::string text;
};
MergedRuns MergeHistogramLogs(const std::vector<HistogramLogFile> &files);

} // namespace zkt::load
