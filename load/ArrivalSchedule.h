#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace zkt::load {

using Clock = std::chrono::steady_clock;

// A part of a ramped run: the arrival rate goes linearly from where the stage
// before left it (0 for the first) to rate over duration.
struct Stage {
    Clock::duration duration{};
    double rate = 0; // requests per second at the stage's end
};

// When the request numbered number (from 0) is due after the start of the
// stages: where the arrivals ramped so far reach number. nullopt once the
// stages are over.
std::optional<Clock::duration> StageDueOffset(const std::vector<Stage> &stages,
                                              std::uint64_t number);

// How long a run goes and how fast its requests arrive. The counted part
// ends after requests or after duration, whichever comes first.
struct ScheduleBounds {
    std::optional<std::uint64_t> requests{};
    std::optional<Clock::duration> duration{};
    std::optional<double> rate{}; // requests per second, all clients together
    Clock::duration warmup{};     // sent first, not counted
    // A ramped arrival rate in place of rate; the run ends with the last stage.
    std::vector<Stage> stages{};

    bool FixedArrivals() const { return rate || !stages.empty(); }
};

// A request's place in the run.
struct Ticket {
    Clock::time_point due; // the intended start, where its latency counts from
    bool measured = false;
};

// Hands the requests of a run to its clients, any of which takes the next.
// With a rate the n-th request is due at start + n / rate whatever became of
// the ones before it: when the server stalls, the requests due meanwhile wait
// and their latencies show it (no coordinated omission). Without a rate a
// request is due when a client takes it. Thread-safe.
class ArrivalSchedule {
  public:
    ArrivalSchedule(const ScheduleBounds &bounds, Clock::time_point start);

    // The next request; nullopt once the run is over or stopped.
    std::optional<Ticket> Next();
    // Whether a request due then goes at now, later, or never (the run was
    // stopped): the clients share threads, so none of them may sleep in it.
    enum class Start { Now, Later, Never };
    Start WhenDue(Clock::time_point due, Clock::time_point now) const;
    // Ends the run early: Next gives no more, and a request that waits for
    // its due time never goes.
    void Stop();
    bool Stopped() const;

    Clock::time_point MeasuredStart() const { return FMeasuredStart; }

  private:
    ScheduleBounds FBounds;
    Clock::time_point FStart;
    Clock::time_point FMeasuredStart;
    std::uint64_t FFirstMeasured = 0; // with a rate: the first counted number
    std::atomic<std::uint64_t> FIssued = 0;
    std::atomic<std::uint64_t> FMeasured = 0;
    std::atomic<bool> FExhausted = false;
    std::atomic<bool> FStoppedEarly = false;
};

} // namespace zkt::load
