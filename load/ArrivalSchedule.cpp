/*
 * Works out when the requests of a load run are due and ends the run at its bounds. Next takes
 * stages first, then a fixed rate, then no rate at all, and tests the bounds on the ticket it has
 * made. Atomic counters give a number out only once, and FExhausted turns later calls away early.
 * Stop sets a flag of its own, which WhenDue reads too, for tickets already handed out.
 */
#include "load/ArrivalSchedule.h"

#include <algorithm>
#include <cmath>

namespace zkt::load {

std::optional<Clock::duration> StageDueOffset(const std::vector<Stage> &stages,
                                              std::uint64_t number)
{
    const double wanted = static_cast<double>(number);
    double before = 0;    // arrivals of the stages passed
    double startRate = 0; // where the stage starts
    Clock::duration offset{};
    for (const auto &stage : stages) {
        const double length = std::chrono::duration<double>(stage.duration).count();
        // The area under the ramp: from 0 to 10 per second over 10 s it is 50 arrivals, numbers 0
        // to 49, and number 50 falls to the next stage. A stage of no length adds none and only
        // sets the rate the next one starts from.
        const double arrivals = (startRate + stage.rate) / 2 * length;
        if (length > 0 && wanted < before + arrivals) {
            // Arrivals within the stage: startRate t + slope t^2 / 2 = left.
            const double left = wanted - before;
            const double slope = (stage.rate - startRate) / length;
            // On that ramp the slope is 1 and number 20 is due at sqrt(2 * 20), about 6.3 s. A
            // flat stage has no slope to divide by, so it takes left / startRate.
            const double seconds =
                std::abs(slope) < 1e-12
                    ? left / startRate
                    : (std::sqrt(std::max(0.0, startRate * startRate + 2 * slope * left)) -
                       startRate) /
                          slope;
            return offset + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(std::clamp(seconds, 0.0, length)));
        }
        before += arrivals;
        startRate = stage.rate;
        offset += stage.duration;
    }
    return std::nullopt;
}

ArrivalSchedule::ArrivalSchedule(const ScheduleBounds &bounds, Clock::time_point start)
    : FBounds(bounds), FStart(start), FMeasuredStart(start + bounds.warmup)
{
    if (bounds.rate) {
        // Due times grow with the number, so the warm-up is a fixed count.
        const double warmup = std::chrono::duration<double>(bounds.warmup).count();
        // A 2 s warm-up at 10 per second gives 20: numbers 0 to 19 are not counted. The tolerance
        // keeps a rounding error from adding one more.
        FFirstMeasured = static_cast<std::uint64_t>(std::ceil(warmup * *bounds.rate - 1e-9));
    }
}

std::optional<Ticket> ArrivalSchedule::Next()
{
    // Every client asks for every request: counters, not a lock.
    if (FExhausted.load(std::memory_order_relaxed) || FStoppedEarly.load())
        return std::nullopt;
    Ticket ticket;
    std::uint64_t measuredIndex = 0;
    if (!FBounds.stages.empty()) {
        const std::uint64_t number = FIssued.fetch_add(1, std::memory_order_relaxed);
        const auto offset = StageDueOffset(FBounds.stages, number);
        if (!offset) {
            FExhausted = true;
            return std::nullopt;
        }
        ticket.due = FStart + *offset;
        ticket.measured = true;
        measuredIndex = number;
    } else if (FBounds.rate) {
        const std::uint64_t number = FIssued.fetch_add(1, std::memory_order_relaxed);
        const std::chrono::duration<double> offset(static_cast<double>(number) / *FBounds.rate);
        ticket.due = FStart + std::chrono::duration_cast<Clock::duration>(offset);
        ticket.measured = number >= FFirstMeasured;
        // Wraps around for a warm-up number, but is not read then, as measured is false.
        measuredIndex = number - FFirstMeasured;
    } else {
        ticket.due = Clock::now();
        ticket.measured = ticket.due >= FMeasuredStart;
        if (ticket.measured)
            measuredIndex = FMeasured.fetch_add(1, std::memory_order_relaxed);
    }
    if (ticket.measured) {
        // Indexes start at 0: with requests at 100, index 99 still goes and index 100 ends the
        // run.
        const bool enough = FBounds.requests && measuredIndex >= *FBounds.requests;
        const bool late = FBounds.duration && ticket.due >= FMeasuredStart + *FBounds.duration;
        if (enough || late) {
            FExhausted = true;
            return std::nullopt;
        }
    }
    return ticket;
}

ArrivalSchedule::Start ArrivalSchedule::WhenDue(Clock::time_point due, Clock::time_point now) const
{
    // Tested before the due time, so that a stop also holds back a request already due.
    if (FStoppedEarly.load())
        return Start::Never;
    return due <= now ? Start::Now : Start::Later;
}

void ArrivalSchedule::Stop()
{
    FStoppedEarly = true;
}

bool ArrivalSchedule::Stopped() const
{
    return FStoppedEarly.load();
}

} // namespace zkt::load
