#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zkt::sandbox {

// What GET /metrics tells beside the counts of requests: the sandbox's state
// as it is now.
struct MetricsState {
    std::vector<std::pair<std::string, std::int64_t>> paymentsByState;
    std::size_t waitingStarts = 0;
    std::size_t openConnections = 0;
};

// The SOAP calls the sandbox answered, by operation and outcome, with their
// durations in a histogram by operation; written out in the Prometheus text
// format.
class Metrics {
  public:
    // Upper bounds of the histogram's buckets, in seconds: a start may wait
    // minutes for its payment page.
    static constexpr std::array<double, 14> Buckets = {0.001, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                       0.5,   1,     2.5,  5,     10,   60,  300};

    // outcome: "ok" (HTTP 200), "fault" (500), "error" (another status) or
    // "unanswered" (a reset or an empty answer): few values, as labels want.
    void Count(std::string_view operation, std::string_view outcome,
               std::chrono::steady_clock::duration duration);

    // The Prometheus text exposition of the counts and of state.
    std::string Text(const MetricsState &state) const;

  private:
    struct Durations {
        std::array<std::uint64_t, Buckets.size()> buckets{}; // not cumulative
        std::uint64_t count = 0;
        double sum = 0;
    };
    mutable std::mutex FMutex;
    std::map<std::pair<std::string, std::string>, std::uint64_t> FRequests;
    std::map<std::string, Durations, std::less<>> FDurations;
};

// The outcome label of an answer with that HTTP status (0: none).
std::string_view MetricsOutcome(int status);

} // namespace zkt::sandbox
