#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zkt::sandbox {

// The three-party starts that wait for their payment page. Each holds a
// server thread, so their number is capped to keep threads free for the page
// itself.
class PaymentWaits {
  public:
    explicit PaymentWaits(std::size_t cap);

    enum class Woken { Finished, TimeUp, Stopping };

    // A waiting start's slot; the slot is free again when the ticket goes.
    class Ticket {
      public:
        Ticket(Ticket &&other) noexcept;
        Ticket &operator=(Ticket &&) = delete;
        ~Ticket();

        // Blocks until the page finishes the payment, the time comes or the
        // sandbox stops, and says which.
        Woken WaitUntil(std::chrono::system_clock::time_point until);

      private:
        friend class PaymentWaits;
        Ticket(PaymentWaits &waits, std::string key);

        PaymentWaits *FWaits;
        std::string FKey;
    };

    // A slot for a start waiting for the payment; none when the cap is
    // reached. Take it before the payment is stored, so that a page quick to
    // finish the payment still finds its waiter.
    std::optional<Ticket> Admit(std::string_view posId, std::string_view transactionId);

    // The page finished the payment: its waiting start wakes.
    void Finished(std::string_view posId, std::string_view transactionId);

    // Wakes every waiting start, now and later.
    void Stop();

  private:
    void Release(const std::string &key);

    const std::size_t FCap;
    std::mutex FMutex;
    std::condition_variable FCondition;
    std::multiset<std::string> FWaitingKeys; // payments someone waits for
    std::set<std::string> FFinished;         // of those, the ones the page finished
    bool FStopping = false;
};

} // namespace zkt::sandbox
