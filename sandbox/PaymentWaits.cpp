/*
 * Tracks the starts waiting for a payment and wakes them when it is finished or everything stops.
 * Admit records the key and hands out a ticket; finishing marks the key, notifies blocked threads
 * and runs the registered callbacks; the ticket's end removes its key and callback. FMutex guards
 * all shared state, and callbacks run after it is released. Tickets point back to this object,
 * which must outlive them.
 */
#include "sandbox/PaymentWaits.h"

#include <utility>
#include <vector>

namespace zkt::sandbox {

namespace {

std::string Key(std::string_view posId, std::string_view transactionId)
{
    // The newline keeps "a" + "bc" and "ab" + "c" apart.
    return std::string(posId) + '\n' + std::string(transactionId);
}

} // namespace

PaymentWaits::PaymentWaits(std::size_t cap) : FCap(cap) {}

PaymentWaits::Ticket::Ticket(PaymentWaits &waits, std::string key, std::uint64_t number)
    : FWaits(&waits), FKey(std::move(key)), FNumber(number)
{
}

// The null pointer left behind marks the source as holding no slot, so its destructor releases
// nothing.
PaymentWaits::Ticket::Ticket(Ticket &&other) noexcept
    : FWaits(std::exchange(other.FWaits, nullptr)), FKey(std::move(other.FKey)),
      FNumber(other.FNumber), FCounted(other.FCounted)
{
}

PaymentWaits::Ticket &PaymentWaits::Ticket::operator=(Ticket &&other) noexcept
{
    if (this != &other) {
        if (FWaits)
            FWaits->Release(*this);
        FWaits = std::exchange(other.FWaits, nullptr);
        FKey = std::move(other.FKey);
        FNumber = other.FNumber;
        FCounted = other.FCounted;
    }
    return *this;
}

PaymentWaits::Ticket::~Ticket()
{
    if (FWaits)
        FWaits->Release(*this);
}

PaymentWaits::Woken PaymentWaits::Ticket::WaitUntil(std::chrono::system_clock::time_point until)
{
    std::unique_lock lock(FWaits->FMutex);
    FWaits->FCondition.wait_until(lock, until, [&] { return FWaits->SettledLocked(FKey); });
    // Tested first because stopping also marks the waiting keys finished.
    if (FWaits->FStopping)
        return Woken::Stopping;
    return FWaits->FFinished.count(FKey) != 0 ? Woken::Finished : Woken::TimeUp;
}

std::optional<PaymentWaits::Woken> PaymentWaits::Ticket::Settled() const
{
    std::lock_guard lock(FWaits->FMutex);
    if (FWaits->FStopping)
        return Woken::Stopping;
    if (FWaits->FFinished.count(FKey) != 0)
        return Woken::Finished;
    return std::nullopt;
}

void PaymentWaits::Ticket::OnWake(std::function<void()> wake)
{
    {
        std::lock_guard lock(FWaits->FMutex);
        // Testing and registering under one lock means a finish comes either before, and wake runs
        // here, or after, and finds the waker.
        if (!FWaits->SettledLocked(FKey)) {
            FWaits->FWakers[FNumber] = {FKey, std::move(wake)};
            return;
        }
    }
    wake();
}

void PaymentWaits::Ticket::Uncount()
{
    std::lock_guard lock(FWaits->FMutex);
    // The exchange makes a repeated call harmless and tells Release not to lower the count again.
    if (std::exchange(FCounted, false))
        --FWaits->FCounted;
}

bool PaymentWaits::SettledLocked(const std::string &key) const
{
    return FStopping || FFinished.count(key) != 0;
}

std::optional<PaymentWaits::Ticket> PaymentWaits::Admit(std::string_view posId,
                                                        std::string_view transactionId)
{
    std::string key = Key(posId, transactionId);
    std::lock_guard lock(FMutex);
    if (FCounted >= FCap)
        return std::nullopt;
    FWaitingKeys.insert(key);
    ++FCounted;
    return Ticket(*this, std::move(key), ++FLastNumber);
}

void PaymentWaits::Release(const Ticket &ticket)
{
    std::lock_guard lock(FMutex);
    FWakers.erase(ticket.FNumber);
    if (ticket.FCounted)
        --FCounted;
    // Erases one entry through its iterator; erasing by key would drop the other starts waiting
    // for the same id.
    FWaitingKeys.erase(FWaitingKeys.find(ticket.FKey));
    // Two starts may wait for one id until the store refuses the second.
    if (FWaitingKeys.count(ticket.FKey) == 0)
        FFinished.erase(ticket.FKey);
}

void PaymentWaits::Finished(std::string_view posId, std::string_view transactionId)
{
    const std::string key = Key(posId, transactionId);
    std::vector<std::function<void()>> wakes;
    {
        std::lock_guard lock(FMutex);
        // Without a waiter the key is not marked, as no Release would clear it and a later start
        // would find itself finished.
        if (FWaitingKeys.count(key) == 0)
            return;
        FFinished.insert(key);
        for (auto waker = FWakers.begin(); waker != FWakers.end();) {
            if (waker->second.key != key) {
                ++waker;
                continue;
            }
            wakes.push_back(std::move(waker->second.wake));
            waker = FWakers.erase(waker);
        }
    }
    // Waits for different keys share one condition, so all must wake and test their own.
    FCondition.notify_all();
    for (const auto &wake : wakes)
        wake();
}

void PaymentWaits::Stop()
{
    WakeAll(true);
}

std::size_t PaymentWaits::Waiting() const
{
    std::lock_guard lock(FMutex);
    // Includes uncounted starts, so it can exceed the cap.
    return FWaitingKeys.size();
}

void PaymentWaits::FinishAll()
{
    WakeAll(false);
}

void PaymentWaits::WakeAll(bool stopping)
{
    std::vector<std::function<void()>> wakes;
    {
        std::lock_guard lock(FMutex);
        // Once set it stays set, so FinishAll cannot undo a stop.
        FStopping = FStopping || stopping;
        FFinished.insert(FWaitingKeys.begin(), FWaitingKeys.end());
        for (auto &[number, waker] : FWakers)
            wakes.push_back(std::move(waker.wake));
        FWakers.clear();
    }
    FCondition.notify_all();
    for (const auto &wake : wakes)
        wake();
}

} // namespace zkt::sandbox
