#pragma once

#include "core/uTransformator.h"
#include "sandbox/Payment.h"
#include "sandbox/SandboxStore.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zkt::sandbox {

// The variables of a workflow start, in document order; names are exact.
struct WorkflowVariables {
    std::vector<std::pair<std::string, std::string>> values;

    // The first value of that name; empty when there is none.
    std::string Value(std::string_view name) const;
};

// One record of an answer: answer field names (those of the kind's output
// name map) with their values, in the map's order.
using AnswerRecord = std::vector<std::pair<std::string, std::string>>;

// What a transaction came to, for either road: the message codes and the
// answer records; payments holds the payments the answer is about, for the
// merchant road's typed answers.
struct WorkflowOutcome {
    std::vector<std::string> messages;
    std::vector<AnswerRecord> records;
    std::vector<Payment> payments;
    bool timedOut = false;
    bool pending = false; // started without waiting; the payment page is still open
};

struct BankOptions {
    bool autoPay = false;
    std::chrono::milliseconds payTimeout = std::chrono::minutes(5);
    // Three-party payments waiting for their page at once. Each holds a
    // server thread, so the cap keeps threads free for the page itself.
    std::size_t maxWaitingPayments = 16;
};

// What the buyer typed on the payment page.
struct PageEntry {
    std::string cardNumber;
    std::string expiry;
    std::string cvc;
    std::string name;
    std::string country;
    std::string county;
    std::string settlement;
    std::string street;
    std::string zipcode;
    std::string narration;
    std::string mailAddress;
};

struct PageResult {
    enum Status { NotFound, NotPending, Refused, Finished } status = NotFound;
    std::vector<std::string_view> refusals; // message codes, when Refused
    Payment payment;                        // as it stands afterwards
};

// Amounts travel as decimal text with at most two decimals ("4321", "12.50").
std::optional<std::int64_t> ParseAmount(std::string_view text);
std::string FormatAmount(std::int64_t hundredths);

// The bank behind both roads: runs the six kinds of transaction over the
// store. Thread-safe; a three-party payment started with Wait::UntilFinished
// blocks its caller until the buyer finishes it on the payment page, the
// payment times out, or Stop is called.
class SandboxBank {
  public:
    SandboxBank(SandboxStore &store, BankOptions options);

    enum class Wait { UntilFinished, No };
    WorkflowOutcome Run(TTransactionKind kind, const WorkflowVariables &variables,
                        Wait wait = Wait::UntilFinished);

    // The answer of a three-party payment as it stands now.
    WorkflowOutcome ThreePartyOutcome(std::string_view posId, std::string_view transactionId);

    std::optional<Payment> FindPayment(std::string_view posId, std::string_view transactionId);
    PageResult PayOnPage(std::string_view posId, std::string_view transactionId,
                         const PageEntry &entry);
    PageResult CancelOnPage(std::string_view posId, std::string_view transactionId);

    // Wakes every waiting payment; they answer that the sandbox is stopping.
    void Stop();

  private:
    WorkflowOutcome GenerateTransactionId(const WorkflowVariables &variables);
    WorkflowOutcome ThreePartyPayment(const WorkflowVariables &variables, Wait wait);
    WorkflowOutcome TwoPartyPayment(const WorkflowVariables &variables);
    WorkflowOutcome Query(const WorkflowVariables &variables);
    WorkflowOutcome Close(const WorkflowVariables &variables);
    WorkflowOutcome Credit(const WorkflowVariables &variables);

    void Finish(Payment &payment, std::string_view cardDigits, std::int64_t now,
                SandboxStore::Session &session);
    void Notify(const std::string &key);

    SandboxStore &FStore;
    BankOptions FOptions;

    std::mutex FWaitMutex;
    std::condition_variable FWaitCondition;
    std::multiset<std::string> FWaitingKeys; // payments someone waits for
    std::set<std::string> FFinished;         // of those, the ones the page finished
    bool FStopping = false;
};

} // namespace zkt::sandbox
