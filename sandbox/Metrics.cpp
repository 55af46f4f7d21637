/*
 * Counts finished calls and writes the totals as Prometheus text. Count files each call under its
 * operation and outcome and puts its duration into that operation's histogram; Text reads the same
 * two maps and adds the state its caller passes in. Both take FMutex around the maps, so they may
 * run on different threads and a scrape never sees a half-recorded call.
 */
#include "sandbox/Metrics.h"

#include <algorithm>
#include <cstdio>

namespace zkt::sandbox {

namespace {

constexpr const char *ContentNote = "# zkt-sandbox metrics, Prometheus text format 0.0.4\n";

// A label's value with \, " and line breaks escaped as the format asks.
std::string LabelValue(std::string_view text)
{
    // For example, a"b becomes a\"b, and a line break becomes a backslash and the letter n, which
    // keeps each sample on one line.
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        if (c == '\n') {
            escaped += "\\n";
            continue;
        }
        escaped += c;
    }
    return escaped;
}

std::string Number(double value)
{
    // 17 significant digits restore the exact double, so 0.1 is written as 0.10000000000000001.
    // The longest result has 24 characters and fits the array.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

void Header(std::string &out, const char *name, const char *type, const char *help)
{
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

} // namespace

std::string_view MetricsOutcome(int status)
{
    return status == 0 ? "unanswered" : status == 200 ? "ok" : status == 500 ? "fault" : "error";
}

void Metrics::Count(std::string_view operation, std::string_view outcome,
                    std::chrono::steady_clock::duration duration)
{
    const double seconds = std::chrono::duration<double>(duration).count();
    // Finds the first bound that is not below the duration, so bounds are inclusive: 0.005 s falls
    // into bucket 1 and 0.03 s into bucket 4, up to 0.05. Above 300 s the index is 14, past the
    // end, and only count and sum record the call.
    const auto bucket = static_cast<std::size_t>(
        std::lower_bound(Buckets.begin(), Buckets.end(), seconds) - Buckets.begin());
    std::lock_guard lock(FMutex);
    ++FRequests[{std::string(operation), std::string(outcome)}];
    // The map's transparent comparison looks up the view directly; a string is built only for an
    // operation's first call.
    auto found = FDurations.find(operation);
    if (found == FDurations.end())
        found = FDurations.emplace(std::string(operation), Durations{}).first;
    Durations &durations = found->second;
    if (bucket < Buckets.size())
        ++durations.buckets[bucket];
    ++durations.count;
    durations.sum += seconds;
}

std::string Metrics::Text(const MetricsState &state) const
{
    std::string out = ContentNote;
    {
        // Held only while the maps are read; state belongs to the caller and needs no lock.
        std::lock_guard lock(FMutex);
        Header(out, "zkt_sandbox_requests_total", "counter",
               "SOAP calls answered, by operation and outcome.");
        for (const auto &[labels, count] : FRequests)
            out += "zkt_sandbox_requests_total{operation=\"" + LabelValue(labels.first) +
                   "\",outcome=\"" + LabelValue(labels.second) + "\"} " + std::to_string(count) +
                   "\n";
        Header(out, "zkt_sandbox_request_duration_seconds", "histogram",
               "How long SOAP calls took to answer, by operation.");
        for (const auto &[operation, durations] : FDurations) {
            const std::string label = "operation=\"" + LabelValue(operation) + "\"";
            std::uint64_t cumulative = 0;
            for (std::size_t i = 0; i < Buckets.size(); ++i) {
                // The format wants each bucket to include the smaller ones, so stored counts of 2,
                // 0 and 1 are written as 2, 2 and 3. The +Inf line uses count, which also holds
                // the calls beyond the last bound.
                cumulative += durations.buckets[i];
                out += "zkt_sandbox_request_duration_seconds_bucket{" + label + ",le=\"" +
                       Number(Buckets[i]) + "\"} " + std::to_string(cumulative) + "\n";
            }
            out += "zkt_sandbox_request_duration_seconds_bucket{" + label + ",le=\"+Inf\"} " +
                   std::to_string(durations.count) + "\n";
            out += "zkt_sandbox_request_duration_seconds_sum{" + label + "} " +
                   Number(durations.sum) + "\n";
            out += "zkt_sandbox_request_duration_seconds_count{" + label + "} " +
                   std::to_string(durations.count) + "\n";
        }
    }
    Header(out, "zkt_sandbox_payments", "gauge", "Payments the sandbox holds, by state.");
    for (const auto &[name, count] : state.paymentsByState)
        out += "zkt_sandbox_payments{state=\"" + LabelValue(name) + "\"} " + std::to_string(count) +
               "\n";
    Header(out, "zkt_sandbox_waiting_starts", "gauge",
           "Three-party starts waiting for their payment page.");
    out += "zkt_sandbox_waiting_starts " + std::to_string(state.waitingStarts) + "\n";
    Header(out, "zkt_sandbox_open_connections", "gauge", "Client connections open now.");
    out += "zkt_sandbox_open_connections " + std::to_string(state.openConnections) + "\n";
    return out;
}

} // namespace zkt::sandbox
