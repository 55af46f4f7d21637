/*
 * Turns a load run into words: a finished run's settings, result and threshold verdicts become
 * lines of text or one JSON object, and a running one's counts become a progress line. Both
 * reports draw on the same percentile table, reason keys and test for an answered request, so they
 * agree on what was measured and what was not. Each call builds a new string from its arguments
 * and keeps nothing, so the calls need no order.
 */
#include "load/LoadReport.h"

#include "transaction/TransactionKindNames.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace zkt::load {

namespace {

struct Percentile {
    const char *key;   // in the JSON object
    const char *label; // in the text
    double percentile;
};
// Both reports walk this table in order, so a row added here appears in the text and in the JSON
// at the same place.
constexpr Percentile Percentiles[] = {
    {"p50", "p50", 50}, {"p90", "p90", 90}, {"p99", "p99", 99}, {"p999", "p99.9", 99.9}};

// Where a figure was there none to measure.
constexpr const char *NoFigure = "–";

const char *RoadName(Road road)
{
    return road == Road::Direct ? "direct" : "indirect";
}

double Milliseconds(std::uint64_t microseconds)
{
    return static_cast<double>(microseconds) / 1000.0;
}

// The format must take exactly one double. A result longer than 63 characters is cut to fit the
// buffer.
std::string Format(const char *format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The class in front keeps the same reason in two classes from becoming one key in the JSON
// object. The index must be below ErrorClassCount.
std::string ReasonKey(std::size_t errorClass, const std::string &reason)
{
    return std::string(ErrorClassLabel(static_cast<ErrorClass>(errorClass))) + ": " + reason;
}

// Clients record no latency for a connection failure, so this can be false although requests were
// counted. An HTTP error or a SOAP fault still counts as answered.
bool Answered(const LoadResult &result)
{
    return result.latency.Count() > 0;
}

std::string VerdictLine(const ThresholdVerdict &verdict)
{
    std::string line = "threshold " + verdict.text + ": " + (verdict.met ? "met" : "NOT met");
    // Milliseconds get three decimals and other units one: 12.3456 prints as 12.346 with "ms",
    // else as 12.3.
    if (verdict.value)
        line += " (" + Format(verdict.unit == "ms" ? "%.3f" : "%.1f", *verdict.value) + " " +
                verdict.unit + ")";
    else
        line += " (nothing to measure)";
    return line + "\n";
}

} // namespace

std::string LoadReportText(const LoadSettings &settings, const LoadResult &result,
                           const std::vector<ThresholdVerdict> &verdicts)
{
    std::string text = std::string(TransactionKindName(settings.kind)) + " by the " +
                       RoadName(settings.road) + " road, " + std::to_string(settings.clients) +
                       (settings.clients == 1 ? " client" : " clients") + ": " +
                       std::to_string(result.requests) + " requests in " +
                       Format("%.3f", result.seconds) + " s" +
                       (result.interrupted ? ", stopped early" : "") + "\n";
    text += "successes     " + std::to_string(result.successes) + "\n";
    text += "errors        " + std::to_string(result.ErrorTotal()) + " (";
    for (std::size_t i = 0; i < ErrorClassCount; ++i)
        text += std::string(i ? ", " : "") +
                std::string(ErrorClassLabel(static_cast<ErrorClass>(i))) + " " +
                std::to_string(result.errors[i]);
    text += ")\n";
    for (std::size_t i = 0; i < ErrorClassCount; ++i)
        for (const auto &[reason, count] : result.errorReasons[i])
            text += "  " + ReasonKey(i, reason) + "  " + std::to_string(count) + "\n";
    text += "throughput    " + Format("%.1f", result.Throughput()) + " requests/s\n";
    const bool answered = Answered(result);
    // Without a sample the percentiles mean nothing, so a dash stands there and not a number that
    // reads as measured.
    const auto figure = [answered](std::uint64_t microseconds) {
        return answered ? Format("%.3f", Milliseconds(microseconds)) : std::string(NoFigure);
    };
    text += "latency (ms) ";
    for (const auto &p : Percentiles)
        text += std::string(" ") + p.label + " " +
                figure(result.latency.ValueAtPercentile(p.percentile));
    text += " max " + figure(result.latency.Max()) + "\n";
    // When some requests were answered, the text leaves this error out; the JSON object still
    // carries it.
    if (!answered && !result.firstConnectionError.empty())
        text +=
            "no request was answered; the first connection error: " + result.firstConnectionError +
            "\n";
    // An empty rateHeld, from a run without fixed arrivals, does not equal false, so only a rate
    // that was judged and missed warns.
    if (result.rateHeld == false)
        text += std::string(RateNotHeldText) + "\n";
    for (const auto &verdict : verdicts)
        text += VerdictLine(verdict);
    return text;
}

std::string LoadReportJson(const LoadSettings &settings, const LoadResult &result,
                           const std::vector<ThresholdVerdict> &verdicts, std::size_t runs)
{
    // The ordered type writes keys as they are inserted, so the order of the assignments below is
    // the order of the output.
    nlohmann::ordered_json json;
    if (runs > 0)
        json["runs"] = runs;
    json["kind"] = std::string(TransactionKindName(settings.kind));
    json["road"] = RoadName(settings.road);
    json["clients"] = settings.clients;
    json["requests"] = result.requests;
    nlohmann::ordered_json errors = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < ErrorClassCount; ++i)
        errors[std::string(ErrorClassName(static_cast<ErrorClass>(i)))] = result.errors[i];
    json["errors"] = errors;
    // Starting from an object makes a run without errors give {} instead of null.
    nlohmann::ordered_json reasons = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < ErrorClassCount; ++i)
        for (const auto &[reason, count] : result.errorReasons[i])
            reasons[ReasonKey(i, reason)] = count;
    json["error_reasons"] = reasons;
    // Rounds to one decimal, as in the text: 1234.56 becomes 12345.6, then 12346, then 1234.6.
    json["throughput_per_s"] = std::round(result.Throughput() * 10) / 10;
    const bool answered = Answered(result);
    const auto figure = [answered](std::uint64_t microseconds) {
        return answered ? nlohmann::ordered_json(Milliseconds(microseconds))
                        : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json latency;
    for (const auto &p : Percentiles)
        latency[p.key] = figure(result.latency.ValueAtPercentile(p.percentile));
    latency["max"] = figure(result.latency.Max());
    json["latency_ms"] = latency;
    json["successes"] = result.successes;
    json["seconds"] = std::round(result.seconds * 1000) / 1000;
    json["interrupted"] = result.interrupted;
    if (!result.firstConnectionError.empty())
        json["first_connection_error"] = result.firstConnectionError;
    // This tests whether a rate was judged at all; a rate not held is still written, as false.
    if (result.rateHeld)
        json["rate_held"] = *result.rateHeld;
    if (!verdicts.empty()) {
        nlohmann::ordered_json thresholds = nlohmann::ordered_json::array();
        for (const auto &verdict : verdicts) {
            nlohmann::ordered_json entry;
            entry["expr"] = verdict.text;
            // The value goes out unrounded here, unlike in the text.
            entry["value"] = verdict.value ? nlohmann::ordered_json(*verdict.value)
                                           : nlohmann::ordered_json(nullptr);
            entry["met"] = verdict.met;
            thresholds.push_back(entry);
        }
        json["thresholds"] = thresholds;
    }
    return json.dump(2) + "\n";
}

std::string ProgressLine(const LoadProgress &progress)
{
    // Warm-up requests are not counted, so there are no figures to show yet.
    if (progress.warmingUp)
        return "warming up…";
    // The mean since measuring began, not the current speed: 500 requests in 2 s give 250. At zero
    // seconds the rate is 0, which avoids the division.
    const double rate =
        progress.seconds > 0 ? static_cast<double>(progress.requests) / progress.seconds : 0;
    return Format("%.0f s", progress.seconds) + "  " + std::to_string(progress.requests) +
           " requests  " + std::to_string(progress.errors) + " errors  " + Format("%.0f", rate) +
           "/s";
}

} // namespace zkt::load
