/*
 * Counts latencies in steps that widen with the value, and answers percentiles from the counts.
 * BucketOf, IndexOf and TopOf define the layout, and the recording, merging and reading methods go
 * through it, so they must change together. The total, minimum and maximum are kept beside the
 * counts and have to be updated with them.
 */
#include "load/LatencyHistogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zkt::load {

namespace {

// 2048 counts cover 0-2047 one by one; above, every power of two is split
// into 1024 steps, which bounds the relative error by 1/1024.
constexpr int LinearBits = 10;
constexpr std::uint64_t HalfCount = std::uint64_t{1} << LinearBits; // 1024
constexpr std::uint64_t FirstBucketMask = 2 * HalfCount - 1;        // 2047

int BucketOf(std::uint64_t value)
{
    // The mask lifts small values to 2047, so that 0 to 2047 share bucket 0; 5000 has 13 bits and
    // falls into bucket 2.
    return std::bit_width(value | FirstBucketMask) - 1 - LinearBits;
}

std::size_t IndexOf(std::uint64_t value)
{
    const int bucket = BucketOf(value);
    // 5000 gives 3 * 1024 + 1250 - 1024 = 3298, and TopOf turns 3298 back into 5003, the last
    // value of that step of four.
    return static_cast<std::size_t>((bucket + 1) * HalfCount + (value >> bucket) - HalfCount);
}

// The highest value that falls into the count at index.
std::uint64_t TopOf(std::size_t index)
{
    if (index < 2 * HalfCount)
        return index;
    const int bucket = static_cast<int>(index / HalfCount) - 1;
    const std::uint64_t step = index % HalfCount + HalfCount;
    return ((step + 1) << bucket) - 1;
}

} // namespace

LatencyHistogram::LatencyHistogram() : FCounts(IndexOf(HighestTrackable) + 1) {}

void LatencyHistogram::Record(std::uint64_t microseconds)
{
    RecordCount(microseconds, 1);
}

void LatencyHistogram::RecordCount(std::uint64_t value, std::uint64_t count)
{
    if (count == 0)
        return;
    // Looks at FTotal before it grows: the initial FMin of 0 is no recorded value and would
    // otherwise stay the minimum.
    FMin = FTotal == 0 ? value : std::min(FMin, value);
    FMax = std::max(FMax, value);
    // Only the index is capped at an hour; FMax above keeps the real value.
    FCounts[IndexOf(std::min(value, HighestTrackable))] += count;
    FTotal += count;
}

void LatencyHistogram::RaiseMax(std::uint64_t value)
{
    if (FTotal > 0 && value > FMax &&
        IndexOf(std::min(value, HighestTrackable)) == IndexOf(std::min(FMax, HighestTrackable)))
        FMax = value;
}

std::span<const std::uint64_t> LatencyHistogram::Counts() const
{
    if (FTotal == 0)
        return {};
    return std::span<const std::uint64_t>(FCounts).first(IndexOf(std::min(FMax, HighestTrackable)) +
                                                         1);
}

std::uint64_t LatencyHistogram::LowestAt(std::size_t index)
{
    return index == 0 ? 0 : TopOf(index - 1) + 1;
}

void LatencyHistogram::Add(const LatencyHistogram &other)
{
    if (other.FTotal == 0)
        return;
    // Works index by index because the constructor gives every histogram the same size.
    for (std::size_t i = 0; i < FCounts.size(); ++i)
        FCounts[i] += other.FCounts[i];
    FMin = FTotal == 0 ? other.FMin : std::min(FMin, other.FMin);
    FMax = std::max(FMax, other.FMax);
    FTotal += other.FTotal;
}

std::uint64_t LatencyHistogram::ValueAtPercentile(double percentile) const
{
    if (FTotal == 0)
        return 0;
    const double share = std::clamp(percentile, 0.0, 100.0) / 100.0;
    // The tolerance keeps 99.9 % of 1000 at rank 999, not 1000.
    const auto rank = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::ceil(share * static_cast<double>(FTotal) - 1e-9)));
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < FCounts.size(); ++i) {
        seen += FCounts[i];
        // The top of a step may exceed what was recorded: if all values are 5000, the 5003 is
        // brought back to 5000.
        if (seen >= rank)
            return std::clamp(TopOf(i), FMin, FMax);
    }
    return FMax;
}

} // namespace zkt::load
