#include "load/ArrivalSchedule.h"

namespace zkt::load {

ArrivalSchedule::ArrivalSchedule(const ScheduleBounds &bounds, Clock::time_point start)
    : FBounds(bounds), FStart(start), FMeasuredStart(start + bounds.warmup)
{
}

std::optional<Ticket> ArrivalSchedule::Next()
{
    std::lock_guard lock(FMutex);
    if (FExhausted || FStoppedEarly)
        return std::nullopt;
    Ticket ticket;
    if (FBounds.rate) {
        const std::chrono::duration<double> offset(static_cast<double>(FIssued) / *FBounds.rate);
        ticket.due = FStart + std::chrono::duration_cast<Clock::duration>(offset);
    } else {
        ticket.due = Clock::now();
    }
    ticket.measured = ticket.due >= FMeasuredStart;
    if (ticket.measured) {
        const bool enough = FBounds.requests && FMeasured >= *FBounds.requests;
        const bool late = FBounds.duration && ticket.due >= FMeasuredStart + *FBounds.duration;
        if (enough || late) {
            FExhausted = true;
            return std::nullopt;
        }
        ++FMeasured;
    }
    ++FIssued;
    return ticket;
}

bool ArrivalSchedule::WaitUntil(Clock::time_point due)
{
    std::unique_lock lock(FMutex);
    return !FStopped.wait_until(lock, due, [this] { return FStoppedEarly; });
}

void ArrivalSchedule::Stop()
{
    {
        std::lock_guard lock(FMutex);
        FStoppedEarly = true;
    }
    FStopped.notify_all();
}

bool ArrivalSchedule::Stopped() const
{
    std::lock_guard lock(FMutex);
    return FStoppedEarly;
}

} // namespace zkt::load
