#include "transaction/ExchangeSummary.h"

namespace zkt {

namespace {

// Whole numbers only: the window's process runs in the user's locale, whose
// decimal separator printf would take.
std::string Size(std::size_t bytes)
{
    if (bytes < 1000)
        return std::to_string(bytes) + " B";
    // What would round to "1000.0 kB" is already a megabyte.
    const bool mega = bytes >= 999950;
    const std::size_t unit = mega ? 1000000 : 1000;
    const std::size_t tenths = (bytes * 10 + unit / 2) / unit;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + (mega ? " MB" : " kB");
}

std::string Time(std::chrono::milliseconds took)
{
    if (took.count() < 10000)
        return std::to_string(took.count()) + " ms";
    // A long wait reads better in seconds; the window's texts write decimals with a comma.
    const auto tenths = (took.count() + 50) / 100;
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " s";
}

} // namespace

std::string ExchangeSummary(std::chrono::milliseconds took, std::size_t responseBytes)
{
    return Time(took) + ", " + Size(responseBytes);
}

} // namespace zkt
