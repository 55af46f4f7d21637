/*
 * Turns the text variables of a start into payments, filters and references, and decides what each
 * later step may do to a payment. The checks on input gather codes in a list, so one answer can
 * name several faults, while closing and crediting give the first reason only. Reading a payment
 * relies on CheckPaymentBasics having passed, and each Apply function on its refusal counterpart
 * having returned empty for the same payment and amount. Nothing here locks or stores, so check
 * and change must run in one store transaction. Money is counted in whole hundredths.
 */
#include "sandbox/PaymentRules.h"

#include "core/Text.h"
#include "core/uTransformator.h"
#include "sandbox/CardRules.h"
#include "sandbox/MessageCodes.h"

#include <algorithm>

namespace zkt::sandbox {

namespace {

namespace Code = MessageCode;

constexpr std::size_t MaxIdLength = 64;
constexpr int DefaultMaxRecords = 10;
constexpr int MaxRecordsCap = 1000;

// The fields both kinds of payment take from their start alike.
Payment ReadPayment(const WorkflowVariables &v, TTransactionKind kind)
{
    Payment payment;
    payment.posId = v.Value("isPOSID");
    payment.transactionId = v.Value("isTransactionID");
    payment.kind = kind;
    payment.currency = v.Value("isExchange");
    // Dereferenced without a test: an amount that does not parse must have been refused by
    // CheckPaymentBasics before this runs.
    payment.amount = *ParseAmount(v.Value("isAmount"));
    payment.languageCode = v.Value("isLanguageCode");
    payment.merchantNotice = v.Value("isMerchantNotice");
    payment.consumerRegistrationId = v.Value("isConsumerRegistrationID");
    payment.twoStaged = Flag(v.Value("isTwoStaged"));
    return payment;
}

} // namespace

std::optional<std::int64_t> ParseAmount(std::string_view text)
{
    const auto point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    const auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Twelve whole digits keep the hundredths below 10^14, far inside 64 bits, and the digit test
    // keeps stoll from throwing. Signs, spaces, ".5" and "12." are all refused.
    if (whole.empty() || whole.size() > 12 || !digits(whole) || fraction.size() > 2 ||
        !digits(fraction) || (point != std::string_view::npos && fraction.empty()))
        return std::nullopt;
    std::int64_t hundredths = std::stoll(std::string(whole)) * 100;
    // A single decimal counts tenths: "12.5" gives 1200 + 5 * 10 = 1250, while "12.05" gives 1200
    // + 5 = 1205.
    if (!fraction.empty())
        hundredths += std::stoll(std::string(fraction)) * (fraction.size() == 1 ? 10 : 1);
    if (hundredths <= 0)
        return std::nullopt;
    return hundredths;
}

std::string FormatAmount(std::int64_t hundredths)
{
    std::string text = std::to_string(hundredths / 100);
    // The padding zero keeps 1205 as "12.05" rather than "12.5"; 1250 gives "12.50" and 1200 just
    // "12".
    if (const auto cents = hundredths % 100; cents != 0)
        text += (cents < 10 ? ".0" : ".") + std::to_string(cents);
    return text;
}

bool Flag(std::string_view text)
{
    if (SameText(text, "true"))
        return true;
    // The text is never converted, so a long run of digits cannot overflow. One digit other than 0
    // is enough: "-1" and "010" are true, "000" and "-" are not.
    if (text.empty() || text.find_first_not_of("-0123456789") != std::string_view::npos)
        return false;
    return text.find_first_not_of("-0") != std::string_view::npos;
}

std::optional<bool> ParseApproval(std::string_view text)
{
    // Stricter than Flag, which reads anything unknown as false: here an empty text or "-1" gives
    // none, so the caller can tell an unreadable answer from a refusal.
    if (!SameText(text, "true") && !SameText(text, "false") &&
        (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos))
        return std::nullopt;
    return Flag(text);
}

std::optional<std::string> PeriodBound(std::string_view text, bool end)
{
    if (text.empty())
        return std::string();
    const std::string_view pattern = "dddd.dd.dd dd:dd:dd";
    if (text.size() != 10 && text.size() != pattern.size())
        return std::nullopt;
    // Each "d" stands for a digit and everything else for itself. A bare date is held against the
    // first ten characters of the pattern only.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (pattern[i] == 'd' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != pattern[i])
            return std::nullopt;
    // Reads two digits at a fixed offset (5 the month, 8 the day, 11, 14 and 17 the time), which
    // is valid only after the pattern has matched.
    const auto number = [&](std::size_t at) {
        return (text[at] - '0') * 10 + (text[at + 1] - '0');
    };
    if (number(5) < 1 || number(5) > 12 || number(8) < 1 || number(8) > 31)
        return std::nullopt;
    // With "2024.03.05" as both bounds the period runs from 00:00:00 to 23:59:59 and so covers
    // that whole day.
    if (text.size() == 10)
        return std::string(text) + (end ? " 23:59:59" : " 00:00:00");
    if (number(11) > 23 || number(14) > 59 || number(17) > 59)
        return std::nullopt;
    return std::string(text);
}

bool ValidId(std::string_view id)
{
    return !id.empty() && id.size() <= MaxIdLength;
}

bool Approved(const Payment &payment)
{
    return payment.responseCode == ApprovedResponseCode;
}

// No check stops the next, so a start without ids and amount gets all three codes at once.
Refusals CheckPaymentBasics(const WorkflowVariables &v)
{
    Refusals refusals;
    if (!ValidId(v.Value("isPOSID")))
        refusals.push_back(Code::MissingPosId);
    if (!ValidId(v.Value("isTransactionID")))
        refusals.push_back(Code::MissingTransactionId);
    if (!ParseAmount(v.Value("isAmount")))
        refusals.push_back(Code::BadAmount);
    const std::string currency = v.Value("isExchange");
    if (currency.size() != 3 ||
        !std::all_of(currency.begin(), currency.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        refusals.push_back(Code::BadCurrency);
    return refusals;
}

Payment ReadThreePartyPayment(const WorkflowVariables &v)
{
    Payment payment = ReadPayment(v, tkThreePartyPayment);
    payment.state = PaymentState::Pending;
    payment.shopComment = v.Value("isShopComment");
    payment.backUrl = v.Value("isBackURL");
    payment.cardPocketId = v.Value("isCardPocketId");
    payment.consumerRegistrationNeeded = Flag(v.Value("isConsumerRegistrationNeeded"));
    payment.consumerReceiptNeeded = Flag(v.Value("isConsumerReceiptNeeded"));
    // The table ties each variable to its Payment member, and the page checks below walk the same
    // table, so the three loops stay in step.
    for (const auto &field : BuyerFields())
        payment.*field.needed = Flag(v.Value(field.neededVariable));
    return payment;
}

Payment ReadTwoPartyPayment(const WorkflowVariables &v)
{
    // The buyer's data comes with the start instead of the page, so it is filled in at once and no
    // needed flags are set.
    Payment payment = ReadPayment(v, tkTwoPartyPayment);
    payment.name = v.Value("isName");
    payment.fullAddress = v.Value("isFullAddress");
    payment.ipAddress = v.Value("isIPAddress");
    payment.mailAddress = v.Value("isMailAddress");
    payment.telephone = v.Value("isTelephone");
    return payment;
}

Refusals CheckPageEntry(const Payment &payment, const PageEntry &entry, int thisYear, int thisMonth)
{
    Refusals refusals = CheckCard(entry.cardNumber, entry.expiry, entry.cvc, thisYear, thisMonth);
    const auto fields = BuyerFields();
    if (std::any_of(fields.begin(), fields.end(), [&](const BuyerField &field) {
            return payment.*field.needed && (entry.*field.entered).empty();
        }))
        refusals.push_back(Code::MissingBuyerData);
    return refusals;
}

void KeepAskedBuyerData(Payment &payment, const PageEntry &entry)
{
    // Fields not asked for are overwritten with an empty string, so neither typed nor earlier
    // values survive.
    for (const auto &field : BuyerFields())
        payment.*field.value = payment.*field.needed ? entry.*field.entered : std::string();
}

PaymentFilter ReadQueryFilter(const WorkflowVariables &v, Refusals &refusals)
{
    PaymentFilter filter;
    filter.posId = v.Value("isPOSID");
    if (!ValidId(filter.posId))
        refusals.push_back(Code::MissingPosId);
    // Optional here, unlike in ReadReference, so an empty id is no refusal.
    filter.transactionId = v.Value("isTransactionID");
    const std::string maxRecords = v.Value("isMaxRecords");
    if (!maxRecords.empty()) {
        // The order matters: stoi runs only on one to nine digits, where it can neither throw nor
        // overflow. "0" is refused, but "5000" is lowered to 1000.
        if (maxRecords.size() > 9 ||
            maxRecords.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(maxRecords) < 1)
            refusals.push_back(Code::BadMaxRecords);
        else
            filter.limit = std::min(std::stoi(maxRecords), MaxRecordsCap);
    } else {
        filter.limit = DefaultMaxRecords;
    }
    const auto from = PeriodBound(v.Value("isStartDate"), false);
    const auto to = PeriodBound(v.Value("isEndDate"), true);
    // Comparing as text gives time order because both bounds have the same fixed width, year
    // first. An empty bound leaves its side open and is not compared.
    if (!from || !to || (!from->empty() && !to->empty() && *from > *to)) {
        refusals.push_back(Code::BadPeriod);
        return filter;
    }
    filter.from = *from;
    filter.to = *to;
    return filter;
}

PaymentReference ReadReference(const WorkflowVariables &v, Refusals &refusals)
{
    PaymentReference reference{.posId = v.Value("isPOSID"),
                               .transactionId = v.Value("isTransactionID"),
                               .amount = std::nullopt};
    if (!ValidId(reference.posId))
        refusals.push_back(Code::MissingPosId);
    if (!ValidId(reference.transactionId))
        refusals.push_back(Code::MissingTransactionId);
    const std::string amountText = v.Value("isAmount");
    reference.amount = ParseAmount(amountText);
    // A missing and an unreadable amount both parse to none, which later means the whole amount.
    // Only the text tells them apart, so "12,50" is refused instead of closing or crediting
    // everything.
    if (!amountText.empty() && !reference.amount)
        refusals.push_back(Code::BadAmount);
    return reference;
}

std::string_view ClosingRefusal(const Payment &payment, std::optional<std::int64_t> amount)
{
    if (!payment.twoStaged)
        return Code::NotTwoStaged;
    if (payment.state != PaymentState::AwaitingClosing)
        return Code::AlreadyClosed;
    // A closing may take less than the payment's amount, never more: of 10000, 7500 passes and
    // 10001 does not.
    if (amount && *amount > payment.amount)
        return Code::AmountTooHigh;
    return {};
}

void ApplyClosing(Payment &payment, bool approval, std::optional<std::int64_t> amount,
                  std::string endTime)
{
    if (approval) {
        payment.state = PaymentState::Completed;
        // Later creditings measure what is left against this amount, so after closing 10000 at
        // 7500 at most 7500 can go back.
        if (amount)
            payment.amount = *amount;
    } else {
        payment.state = PaymentState::Cancelled;
    }
    payment.endTime = std::move(endTime);
}

std::string_view CreditingRefusal(const Payment &payment, std::optional<std::int64_t> amount)
{
    // A partly credited payment is still Completed and can be credited again; a fully credited one
    // stops here.
    if (payment.state != PaymentState::Completed)
        return Code::NotCreditable;
    if (amount && *amount > payment.amount - payment.creditedAmount)
        return Code::AmountTooHigh;
    return {};
}

std::int64_t ApplyCrediting(Payment &payment, std::optional<std::int64_t> amount)
{
    const std::int64_t credited = amount.value_or(payment.amount - payment.creditedAmount);
    payment.creditedAmount += credited;
    // With 10000 paid, crediting 4000 leaves the state alone, and a second call without an amount
    // credits 6000 and reaches equality. A sum beyond the amount would miss this test, which is
    // why CreditingRefusal has to come first.
    if (payment.creditedAmount == payment.amount)
        payment.state = PaymentState::Credited;
    return credited;
}

} // namespace zkt::sandbox
