#pragma once

#include <atomic>
#include <string>
#include <utility>

namespace zkt {

// A flag that aborts the HTTP calls of every transport it is given to (see
// TransportSettings::cancel). Cancel may be called from any thread, and from a
// signal handler: it only stores to a lock-free atomic. The transport looks at
// the flag while it connects, sends and waits, and a call it aborts throws
// Error with the reason in the transport failure's frame; a call started while
// the flag is set is aborted before anything is sent.
//
// The object must outlive the calls that look at it. Reset makes it usable for
// the next call; nothing resets it on its own.
class CallCancel {
  public:
    explicit CallCancel(std::string reason = "The call was cancelled") : FReason(std::move(reason))
    {
    }
    CallCancel(const CallCancel &) = delete;
    CallCancel &operator=(const CallCancel &) = delete;

    void Cancel() noexcept { FCancelled.store(true, std::memory_order_relaxed); }
    void Reset() noexcept { FCancelled.store(false, std::memory_order_relaxed); }
    bool IsCancelled() const noexcept { return FCancelled.load(std::memory_order_relaxed); }

    // What an aborted call says happened, e.g. "interrupted by the user".
    const std::string &Reason() const { return FReason; }

  private:
    static_assert(std::atomic<bool>::is_always_lock_free);
    std::atomic<bool> FCancelled{false};
    const std::string FReason;
};

} // namespace zkt
