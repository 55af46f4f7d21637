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

} // namespace

std::string ExchangeSummary(std::chrono::milliseconds took, std::size_t responseBytes)
{
    return std::to_string(took.count()) + " ms, " + Size(responseBytes);
}

} // namespace zkt
