#pragma once

#include "sandbox/BuyerFields.h"
#include "sandbox/Payment.h"
#include "sandbox/SandboxStore.h"
#include "sandbox/WorkflowVariables.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The bank's rules as plain functions over a start's variables and a
// payment: what is refused and why, and what a transaction does to the
// payment. The bank runs them inside its store transactions.
namespace zkt::sandbox {

// Message codes of what is wrong, in the order they were found.
using Refusals = std::vector<std::string_view>;

// Amounts travel as decimal text with at most two decimals ("4321", "12.50").
std::optional<std::int64_t> ParseAmount(std::string_view text);
std::string FormatAmount(std::int64_t hundredths);

// A "…Kell" flag reads true for "true" in any case or a non-zero number.
bool Flag(std::string_view text);

// A closing's approval: "true" or "false" in any case, or a number (non-zero
// approves); none when it is neither.
std::optional<bool> ParseApproval(std::string_view text);

// "yyyy.mm.dd hh:mm:ss" or "yyyy.mm.dd"; the date alone stands for the day's
// first second (end: its last). Empty stays empty (no bound); none when the
// text is not a moment.
std::optional<std::string> PeriodBound(std::string_view text, bool end);

// POS and transaction ids: 1 to 64 characters.
bool ValidId(std::string_view id);

bool Approved(const Payment &payment);

// The checks every payment start shares: POS, transaction id, amount, currency.
Refusals CheckPaymentBasics(const WorkflowVariables &v);

// The payment a start asks for, its basics checked; the bank adds the times.
Payment ReadThreePartyPayment(const WorkflowVariables &v);
Payment ReadTwoPartyPayment(const WorkflowVariables &v);

// What the buyer typed that the payment cannot take: the card's faults, and
// one code when a buyer field it asked for is empty. thisYear and thisMonth
// as CheckCard takes them.
Refusals CheckPageEntry(const Payment &payment, const PageEntry &entry, int thisYear,
                        int thisMonth);

// Only what the payment asked for is kept of the buyer's data.
void KeepAskedBuyerData(Payment &payment, const PageEntry &entry);

// The query's filter: the POS, the transaction id, how many records (10
// unless asked, at most 1000) and the period.
PaymentFilter ReadQueryFilter(const WorkflowVariables &v, Refusals &refusals);

// The payment a closing or a crediting is about, and its amount (none: the
// whole amount).
struct PaymentReference {
    std::string posId;
    std::string transactionId;
    std::optional<std::int64_t> amount;
};
PaymentReference ReadReference(const WorkflowVariables &v, Refusals &refusals);

// Why the payment cannot be closed at that amount; empty when it can.
std::string_view ClosingRefusal(const Payment &payment, std::optional<std::int64_t> amount);
// Approval completes the payment, at the amount given if any; otherwise it
// is cancelled.
void ApplyClosing(Payment &payment, bool approval, std::optional<std::int64_t> amount,
                  std::string endTime);

// Why the amount cannot be credited back; empty when it can.
std::string_view CreditingRefusal(const Payment &payment, std::optional<std::int64_t> amount);
// Credits the amount (none: what is left of the payment) and returns it; the
// payment is credited once all of it has gone back.
std::int64_t ApplyCrediting(Payment &payment, std::optional<std::int64_t> amount);

} // namespace zkt::sandbox
