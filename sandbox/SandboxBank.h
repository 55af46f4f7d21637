#pragma once

#include "core/uTransformator.h"
#include "sandbox/BuyerFields.h"
#include "sandbox/Payment.h"
#include "sandbox/PaymentWaits.h"
#include "sandbox/SandboxStore.h"
#include "sandbox/WorkflowAnswer.h"
#include "sandbox/WorkflowVariables.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace zkt::sandbox {

struct BankOptions {
    bool autoPay = false;
    std::chrono::milliseconds payTimeout = std::chrono::minutes(5);
    // Three-party payments waiting for their page at once (see PaymentWaits).
    std::size_t maxWaitingPayments = 1000;
};

// A three-party start left waiting for its payment page (Wait::Deferred):
// its caller waits for the ticket, or the deadline, and asks Settle for the
// answer.
struct PendingPage {
    std::optional<PaymentWaits::Ticket> ticket;
    std::string posId;
    std::string transactionId;
    std::chrono::system_clock::time_point deadline;
};

struct PageResult {
    enum Status { NotFound, NotPending, Refused, Finished } status = NotFound;
    std::vector<std::string_view> refusals; // message codes, when Refused
    Payment payment;                        // as it stands afterwards
};

// The bank behind both roads: runs the six kinds of transaction over the
// store. Thread-safe; a three-party payment started with Wait::UntilFinished
// blocks its caller until the buyer finishes it on the payment page, the
// payment times out, or Stop is called. With Wait::Deferred it answers at
// once and leaves the wait to its caller (a server holds no thread for it).
class SandboxBank {
  public:
    SandboxBank(SandboxStore &store, BankOptions options);

    enum class Wait { UntilFinished, Deferred, No };
    // With Wait::Deferred, a start that must wait fills pending and answers
    // the open payment as it stands.
    WorkflowOutcome Run(TTransactionKind kind, const WorkflowVariables &variables,
                        Wait wait = Wait::UntilFinished, PendingPage *pending = nullptr);
    // The answer of a waiting start once it is woken; nothing while its
    // payment is still open and the wait goes on.
    std::optional<WorkflowOutcome> Settle(const PendingPage &page, PaymentWaits::Woken woken);

    // The answer of a three-party payment as it stands now.
    WorkflowOutcome ThreePartyOutcome(std::string_view posId, std::string_view transactionId);

    std::optional<Payment> FindPayment(std::string_view posId, std::string_view transactionId);
    // How many payments are in each state, overdue ones timed out first.
    std::vector<std::pair<std::string, std::int64_t>> PaymentsByState();
    // Three-party starts waiting for their payment page now.
    std::size_t WaitingStarts() const { return FWaits.Waiting(); }
    // Every POS's payments as they stand, newest first, at most limit.
    std::vector<Payment> RecentPayments(int limit);
    PageResult PayOnPage(std::string_view posId, std::string_view transactionId,
                         const PageEntry &entry);
    PageResult CancelOnPage(std::string_view posId, std::string_view transactionId);

    // Wakes every waiting payment; they answer that the sandbox is stopping.
    void Stop();
    // Forgets every payment, credit and workflow; the starts waiting for a
    // page answer that their transaction is unknown. Numbers go on rising.
    void Forget();

  private:
    WorkflowOutcome GenerateTransactionId(const WorkflowVariables &variables);
    WorkflowOutcome ThreePartyPayment(const WorkflowVariables &variables, Wait wait,
                                      PendingPage *pending);
    WorkflowOutcome TwoPartyPayment(const WorkflowVariables &variables);
    WorkflowOutcome Query(const WorkflowVariables &variables);
    WorkflowOutcome Close(const WorkflowVariables &variables);
    WorkflowOutcome Credit(const WorkflowVariables &variables);

    WorkflowOutcome AwaitPage(PendingPage &page);

    SandboxStore &FStore;
    BankOptions FOptions;
    PaymentWaits FWaits;
};

} // namespace zkt::sandbox
