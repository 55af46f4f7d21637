#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zkt::sandbox {

// The three-party starts that wait for their payment page. A waiting start
// holds no thread of the server (it is woken through OnWake), but each keeps
// a payment and a connection open, so their number is capped.
class PaymentWaits {
  public:
    explicit PaymentWaits(std::size_t cap);

    enum class Woken { Finished, TimeUp, Stopping };

    // A waiting start's slot; the slot is free again when the ticket goes.
    class Ticket {
      public:
        Ticket(Ticket &&other) noexcept;
        Ticket &operator=(Ticket &&other) noexcept;
        ~Ticket();

        // Blocks until the page finishes the payment, the time comes or the
        // sandbox stops, and says which.
        Woken WaitUntil(std::chrono::system_clock::time_point until);
        // Finished or Stopping once either has come; nothing while the start
        // still waits.
        std::optional<Woken> Settled() const;
        // wake is called once, on the thread that finishes the payment or
        // stops the sandbox (at once, here, when that has happened already).
        // It must take care of its own lifetime: it may run after the ticket
        // has gone.
        void OnWake(std::function<void()> wake);
        // The start no longer counts against the cap: its client has closed
        // its sending side and may well have gone, which a server cannot tell
        // from a client that only said it sends nothing more.
        void Uncount();

      private:
        friend class PaymentWaits;
        Ticket(PaymentWaits &waits, std::string key, std::uint64_t number);

        PaymentWaits *FWaits;
        std::string FKey;
        std::uint64_t FNumber;
        bool FCounted = true;
    };

    // A slot for a start waiting for the payment; none when the cap is
    // reached. Take it before the payment is stored, so that a page quick to
    // finish the payment still finds its waiter.
    std::optional<Ticket> Admit(std::string_view posId, std::string_view transactionId);

    // The page finished the payment: its waiting start wakes.
    void Finished(std::string_view posId, std::string_view transactionId);

    // Wakes every waiting start, now and later.
    void Stop();
    // How many starts wait now.
    std::size_t Waiting() const;
    // Wakes every start waiting now as if its page had finished it (the
    // sandbox forgot its payment).
    void FinishAll();

  private:
    void WakeAll(bool stopping);
    void Release(const Ticket &ticket);
    bool SettledLocked(const std::string &key) const;

    const std::size_t FCap;
    mutable std::mutex FMutex;
    std::condition_variable FCondition;
    std::multiset<std::string> FWaitingKeys; // payments someone waits for
    std::set<std::string> FFinished;         // of those, the ones the page finished
    std::size_t FCounted = 0;                // waiting starts the cap counts
    std::uint64_t FLastNumber = 0;
    struct Waker {
        std::string key;
        std::function<void()> wake;
    };
    std::map<std::uint64_t, Waker> FWakers; // by ticket number
    bool FStopping = false;
};

} // namespace zkt::sandbox
