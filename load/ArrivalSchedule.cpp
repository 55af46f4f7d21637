#include "load/ArrivalSchedule.h"

#include <cmath>

namespace zkt::load {

ArrivalSchedule::ArrivalSchedule(const ScheduleBounds &bounds, Clock::time_point start)
    : FBounds(bounds), FStart(start), FMeasuredStart(start + bounds.warmup)
{
    if (bounds.rate) {
        // Due times grow with the number, so the warm-up is a fixed count.
        const double warmup = std::chrono::duration<double>(bounds.warmup).count();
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
    if (FBounds.rate) {
        const std::uint64_t number = FIssued.fetch_add(1, std::memory_order_relaxed);
        const std::chrono::duration<double> offset(static_cast<double>(number) / *FBounds.rate);
        ticket.due = FStart + std::chrono::duration_cast<Clock::duration>(offset);
        ticket.measured = number >= FFirstMeasured;
        measuredIndex = number - FFirstMeasured;
    } else {
        ticket.due = Clock::now();
        ticket.measured = ticket.due >= FMeasuredStart;
        if (ticket.measured)
            measuredIndex = FMeasured.fetch_add(1, std::memory_order_relaxed);
    }
    if (ticket.measured) {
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
