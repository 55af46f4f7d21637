#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zkt::load {

// A high-dynamic-range histogram of latencies in microseconds: log-linear
// buckets, 1024 linear steps in every power of two, so a value comes back
// within 0.1 % (three significant digits) anywhere from 1 µs to an hour, in
// a fixed 190 KB. Values above an hour count as an hour; the maximum is kept
// exactly. One writer; merge the histograms of several clients with Add.
class LatencyHistogram {
  public:
    static constexpr std::uint64_t HighestTrackable = 3'600'000'000; // an hour

    LatencyHistogram();

    void Record(std::uint64_t microseconds);
    void Add(const LatencyHistogram &other);

    std::uint64_t Count() const { return FTotal; }
    std::uint64_t Min() const { return FTotal ? FMin : 0; }
    std::uint64_t Max() const { return FMax; }

    // The value that percentile per cent of the recorded values do not exceed
    // (nearest rank), as the top of its bucket, never above Max; 0 when empty.
    std::uint64_t ValueAtPercentile(double percentile) const;

    // The counts as HdrHistogram lays them out for three significant digits
    // and a lowest discernible value of 1, up to the one of Max: the count at
    // index i holds the values from LowestAt(i) up to the next one's.
    std::span<const std::uint64_t> Counts() const;
    static std::uint64_t LowestAt(std::size_t index);
    // count values of value at once, as read back from such counts.
    void RecordCount(std::uint64_t value, std::uint64_t count);
    // The exact maximum, when it is known apart from the counts: taken only
    // when it falls into the same count as Max.
    void RaiseMax(std::uint64_t value);

  private:
    std::vector<std::uint64_t> FCounts;
    std::uint64_t FTotal = 0;
    std::uint64_t FMin = 0;
    std::uint64_t FMax = 0;
};

} // namespace zkt::load
