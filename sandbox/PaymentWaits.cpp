#include "sandbox/PaymentWaits.h"

#include "sandbox/BufferedHttpServer.h"

#include <utility>

namespace zkt::sandbox {

namespace {

std::string Key(std::string_view posId, std::string_view transactionId)
{
    return std::string(posId) + '\n' + std::string(transactionId);
}

} // namespace

PaymentWaits::PaymentWaits(std::size_t cap) : FCap(cap) {}

PaymentWaits::Ticket::Ticket(PaymentWaits &waits, std::string key)
    : FWaits(&waits), FKey(std::move(key))
{
}

PaymentWaits::Ticket::Ticket(Ticket &&other) noexcept
    : FWaits(std::exchange(other.FWaits, nullptr)), FKey(std::move(other.FKey))
{
}

PaymentWaits::Ticket::~Ticket()
{
    if (FWaits)
        FWaits->Release(FKey);
}

PaymentWaits::Woken PaymentWaits::Ticket::WaitUntil(std::chrono::system_clock::time_point until)
{
    LeaveConnectionLoop();
    std::unique_lock lock(FWaits->FMutex);
    const auto finished = [&] { return FWaits->FFinished.count(FKey) != 0; };
    FWaits->FCondition.wait_until(lock, until, [&] { return FWaits->FStopping || finished(); });
    if (FWaits->FStopping)
        return Woken::Stopping;
    return finished() ? Woken::Finished : Woken::TimeUp;
}

std::optional<PaymentWaits::Ticket> PaymentWaits::Admit(std::string_view posId,
                                                        std::string_view transactionId)
{
    std::string key = Key(posId, transactionId);
    std::lock_guard lock(FMutex);
    if (FWaitingKeys.size() >= FCap)
        return std::nullopt;
    FWaitingKeys.insert(key);
    return Ticket(*this, std::move(key));
}

void PaymentWaits::Release(const std::string &key)
{
    std::lock_guard lock(FMutex);
    FWaitingKeys.erase(FWaitingKeys.find(key));
    // Two starts may wait for one id until the store refuses the second.
    if (FWaitingKeys.count(key) == 0)
        FFinished.erase(key);
}

void PaymentWaits::Finished(std::string_view posId, std::string_view transactionId)
{
    const std::string key = Key(posId, transactionId);
    {
        std::lock_guard lock(FMutex);
        if (FWaitingKeys.count(key) == 0)
            return;
        FFinished.insert(key);
    }
    FCondition.notify_all();
}

void PaymentWaits::Stop()
{
    {
        std::lock_guard lock(FMutex);
        FStopping = true;
    }
    FCondition.notify_all();
}

} // namespace zkt::sandbox
