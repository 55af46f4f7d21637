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

// Asked while a start waits: true once the client that sent it has gone.
using ClientGone = std::function<bool()>;

struct BankOptions {
    bool autoPay = false;
    std::chrono::milliseconds payTimeout = std::chrono::minutes(5);
    // Three-party payments waiting for their page at once (see PaymentWaits).
    std::size_t maxWaitingPayments = 16;
};

struct PageResult {
    enum Status { NotFound, NotPending, Refused, Finished } status = NotFound;
    std::vector<std::string_view> refusals; // message codes, when Refused
    Payment payment;                        // as it stands afterwards
};

// The bank behind both roads: runs the six kinds of transaction over the
// store. Thread-safe; a three-party payment started with Wait::UntilFinished
// blocks its caller until the buyer finishes it on the payment page, the
// payment times out, or Stop is called. A waiting start whose client has gone
// (clientGone) gives its slot back and answers the open payment, which the
// buyer can still pay.
class SandboxBank {
  public:
    SandboxBank(SandboxStore &store, BankOptions options);

    enum class Wait { UntilFinished, No };
    WorkflowOutcome Run(TTransactionKind kind, const WorkflowVariables &variables,
                        Wait wait = Wait::UntilFinished, const ClientGone &clientGone = {});

    // The answer of a three-party payment as it stands now.
    WorkflowOutcome ThreePartyOutcome(std::string_view posId, std::string_view transactionId);

    std::optional<Payment> FindPayment(std::string_view posId, std::string_view transactionId);
    // Every POS's payments as they stand, newest first, at most limit.
    std::vector<Payment> RecentPayments(int limit);
    PageResult PayOnPage(std::string_view posId, std::string_view transactionId,
                         const PageEntry &entry);
    PageResult CancelOnPage(std::string_view posId, std::string_view transactionId);

    // Wakes every waiting payment; they answer that the sandbox is stopping.
    void Stop();

  private:
    WorkflowOutcome GenerateTransactionId(const WorkflowVariables &variables);
    WorkflowOutcome ThreePartyPayment(const WorkflowVariables &variables, Wait wait,
                                      const ClientGone &clientGone);
    WorkflowOutcome TwoPartyPayment(const WorkflowVariables &variables);
    WorkflowOutcome Query(const WorkflowVariables &variables);
    WorkflowOutcome Close(const WorkflowVariables &variables);
    WorkflowOutcome Credit(const WorkflowVariables &variables);

    WorkflowOutcome AwaitPage(const Payment &payment, PaymentWaits::Ticket &ticket,
                              const ClientGone &clientGone);

    SandboxStore &FStore;
    BankOptions FOptions;
    PaymentWaits FWaits;
};

} // namespace zkt::sandbox
