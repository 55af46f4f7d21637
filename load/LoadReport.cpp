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
constexpr Percentile Percentiles[] = {
    {"p50", "p50", 50}, {"p90", "p90", 90}, {"p99", "p99", 99}, {"p999", "p99.9", 99.9}};

// What a person reads for each class.
constexpr const char *ErrorClassLabels[ErrorClassCount] = {"connection", "HTTP status",
                                                           "SOAP fault", "message codes", "other"};

const char *RoadName(Road road)
{
    return road == Road::Direct ? "direct" : "indirect";
}

double Milliseconds(std::uint64_t microseconds)
{
    return static_cast<double>(microseconds) / 1000.0;
}

std::string Format(const char *format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::uint64_t ErrorTotal(const LoadResult &result)
{
    std::uint64_t total = 0;
    for (const auto count : result.errors)
        total += count;
    return total;
}

} // namespace

std::string LoadReportText(const LoadSettings &settings, const LoadResult &result)
{
    std::string text = std::string(TransactionKindName(settings.kind)) + " by the " +
                       RoadName(settings.road) + " road, " + std::to_string(settings.clients) +
                       (settings.clients == 1 ? " client" : " clients") + ": " +
                       std::to_string(result.requests) + " requests in " +
                       Format("%.3f", result.seconds) + " s" +
                       (result.interrupted ? ", stopped early" : "") + "\n";
    text += "successes     " + std::to_string(result.successes) + "\n";
    text += "errors        " + std::to_string(ErrorTotal(result)) + " (";
    for (std::size_t i = 0; i < ErrorClassCount; ++i)
        text += std::string(i ? ", " : "") + ErrorClassLabels[i] + " " +
                std::to_string(result.errors[i]);
    text += ")\n";
    text += "throughput    " + Format("%.1f", result.Throughput()) + " requests/s\n";
    text += "latency (ms) ";
    for (const auto &p : Percentiles)
        text += std::string(" ") + p.label + " " +
                Format("%.3f", Milliseconds(result.latency.ValueAtPercentile(p.percentile)));
    text += " max " + Format("%.3f", Milliseconds(result.latency.Max())) + "\n";
    return text;
}

std::string LoadReportJson(const LoadSettings &settings, const LoadResult &result)
{
    nlohmann::ordered_json json;
    json["kind"] = std::string(TransactionKindName(settings.kind));
    json["road"] = RoadName(settings.road);
    json["clients"] = settings.clients;
    json["requests"] = result.requests;
    nlohmann::ordered_json errors = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < ErrorClassCount; ++i)
        errors[std::string(ErrorClassName(static_cast<ErrorClass>(i)))] = result.errors[i];
    json["errors"] = errors;
    json["throughput_per_s"] = std::round(result.Throughput() * 10) / 10;
    nlohmann::ordered_json latency;
    for (const auto &p : Percentiles)
        latency[p.key] = Milliseconds(result.latency.ValueAtPercentile(p.percentile));
    latency["max"] = Milliseconds(result.latency.Max());
    json["latency_ms"] = latency;
    json["successes"] = result.successes;
    json["seconds"] = std::round(result.seconds * 1000) / 1000;
    json["interrupted"] = result.interrupted;
    return json.dump(2) + "\n";
}

std::string ProgressLine(const LoadProgress &progress)
{
    if (progress.warmingUp)
        return "warming up…";
    const double rate =
        progress.seconds > 0 ? static_cast<double>(progress.requests) / progress.seconds : 0;
    return Format("%.0f s", progress.seconds) + "  " + std::to_string(progress.requests) +
           " requests  " + std::to_string(progress.errors) + " errors  " + Format("%.0f", rate) +
           "/s";
}

} // namespace zkt::load
