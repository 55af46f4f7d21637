/*
 * Turns written pass bounds into Threshold values and holds them against a LoadResult.
 * ParseThreshold drops blanks and case, then eats the text from the front: measure, comparison,
 * number, unit, and throws at the first part it cannot read. The MeasureNames table serves both
 * ends: parsing takes measure and percentile from it, and JudgeThresholds finds the unit again
 * through NameOf. A run without data for a measure is no error there; the verdict stays without a
 * value and unmet. AllMet reduces the verdicts to one answer.
 */
#include "load/LoadThresholds.h"

#include "core/Error.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zkt::load {

namespace {

constexpr const char *ThresholdForms =
    "p50, p90, p99, p99.9 or max < N ms; errors < N %; throughput > N (requests a second)";

struct MeasureName {
    std::string_view name;
    Threshold::Measure measure;
    double percentile;
    std::string_view unit;
};
// p99.9 must stand before p99, because the parser takes the first name the text starts with. The
// other way round, "p99.9<5" would match p99 and leave ".9<5", where no comparison is found.
constexpr MeasureName MeasureNames[] = {
    {"p99.9", Threshold::Measure::Percentile, 99.9, "ms"},
    {"p50", Threshold::Measure::Percentile, 50, "ms"},
    {"p90", Threshold::Measure::Percentile, 90, "ms"},
    {"p99", Threshold::Measure::Percentile, 99, "ms"},
    {"max", Threshold::Measure::Max, 0, "ms"},
    {"errors", Threshold::Measure::Errors, 0, "%"},
    {"throughput", Threshold::Measure::Throughput, 0, "/s"},
};

// Comparing the percentiles exactly works because ParseThreshold copies them from this same table.
// A percentile that is not listed falls back to the first row, whose unit, ms, fits it too.
const MeasureName &NameOf(const Threshold &threshold)
{
    for (const auto &name : MeasureNames)
        if (name.measure == threshold.measure && (name.measure != Threshold::Measure::Percentile ||
                                                  name.percentile == threshold.percentile))
            return name;
    return MeasureNames[0];
}

// "P99 < 200 MS" becomes "p99<200ms". The casts matter: isspace and tolower are undefined for
// negative char values.
std::string WithoutBlanks(std::string_view text)
{
    std::string compact;
    for (const char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            compact += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return compact;
}

bool Compare(double value, const std::string &comparison, double bound)
{
    if (comparison == "<")
        return value < bound;
    if (comparison == "<=")
        return value <= bound;
    if (comparison == ">")
        return value > bound;
    return value >= bound;
}

} // namespace

Threshold ParseThreshold(std::string_view text)
{
    // The views below point into this string, so it has to outlive them.
    const std::string compact = WithoutBlanks(text);
    const auto refuse = [&text]() -> Error {
        return Error("--threshold \"" + std::string(text) + "\": give " + ThresholdForms + ".");
    };
    Threshold threshold;
    threshold.text = std::string(text);
    std::string_view rest = compact;
    const MeasureName *name = nullptr;
    for (const auto &candidate : MeasureNames)
        if (rest.starts_with(candidate.name)) {
            name = &candidate;
            break;
        }
    if (!name)
        throw refuse();
    rest.remove_prefix(name->name.size());
    threshold.measure = name->measure;
    threshold.percentile = name->percentile;
    // The two-character signs come first; otherwise "<=5" would match "<" and leave "=5", which is
    // no number.
    for (const std::string_view comparison : {"<=", ">=", "<", ">"})
        if (rest.starts_with(comparison)) {
            threshold.comparison = std::string(comparison);
            rest.remove_prefix(comparison.size());
            break;
        }
    if (threshold.comparison.empty())
        throw refuse();
    // Reading stops at the first character that is not part of the number: "200ms" gives 200 and
    // leaves "ms" for the unit check. The fixed format takes no exponent.
    const auto [end, problem] = std::from_chars(rest.data(), rest.data() + rest.size(),
                                                threshold.bound, std::chars_format::fixed);
    if (problem != std::errc() || threshold.bound < 0)
        throw refuse();
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    // The unit may be left out; a unit of another measure is a mistake.
    if (!rest.empty() && rest != name->unit && !(name->unit == "/s" && rest == "/sec"))
        throw refuse();
    return threshold;
}

std::vector<ThresholdVerdict> JudgeThresholds(const std::vector<Threshold> &thresholds,
                                              const LoadResult &result)
{
    std::vector<ThresholdVerdict> verdicts;
    for (const auto &threshold : thresholds) {
        ThresholdVerdict verdict{threshold.text, std::nullopt, std::string(NameOf(threshold).unit)};
        // Requests that ended in connection errors have no latency, so a run can have requests and
        // still no answer to measure.
        const bool answered = result.latency.Count() > 0;
        switch (threshold.measure) {
        // The histogram holds microseconds and the bounds are in ms: 215000 becomes 215.
        case Threshold::Measure::Percentile:
            if (answered)
                verdict.value =
                    static_cast<double>(result.latency.ValueAtPercentile(threshold.percentile)) /
                    1000;
            break;
        case Threshold::Measure::Max:
            if (answered)
                verdict.value = static_cast<double>(result.latency.Max()) / 1000;
            break;
        // 3 failures in 200 requests give 1.5 per cent. Without requests the division is skipped
        // and the value stays empty.
        case Threshold::Measure::Errors:
            if (result.requests > 0)
                verdict.value = 100.0 * static_cast<double>(result.ErrorTotal()) /
                                static_cast<double>(result.requests);
            break;
        case Threshold::Measure::Throughput:
            verdict.value = result.Throughput();
            break;
        }
        // The value is tested first, so an empty one is never dereferenced and leaves the
        // threshold unmet, even for "errors < 5".
        verdict.met =
            verdict.value && Compare(*verdict.value, threshold.comparison, threshold.bound);
        verdicts.push_back(std::move(verdict));
    }
    return verdicts;
}

// An empty list counts as met, so a run without thresholds passes.
bool AllMet(const std::vector<ThresholdVerdict> &verdicts)
{
    return std::all_of(verdicts.begin(), verdicts.end(),
                       [](const ThresholdVerdict &verdict) { return verdict.met; });
}

} // namespace zkt::load
