#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace zkt {

// How long an exchange took and how much came back, as HTTP tools say it:
// "312 ms, 1.4 kB"; ten seconds and more in seconds: "16,5 s, 1.4 kB". Bytes below a thousand are
// counted ("0 B", "999 B"), above that in kB and MB of a thousand, with one decimal.
std::string ExchangeSummary(std::chrono::milliseconds took, std::size_t responseBytes);

} // namespace zkt
