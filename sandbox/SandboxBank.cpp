#include "sandbox/SandboxBank.h"

#include "core/Error.h"
#include "core/Text.h"
#include "sandbox/CardRules.h"
#include "sandbox/Clock.h"
#include "sandbox/MessageCodes.h"

#include <algorithm>
#include <cstdio>

namespace zkt::sandbox {

namespace {

namespace Code = MessageCode;

// What --auto-pay types into the payment page.
constexpr std::string_view AutoPayCardExpiry = "1299";
constexpr std::string_view AutoPayCardCvc = "123";
const PageEntry AutoPayBuyer = {
    std::string(ApprovedTestCard),
    std::string(AutoPayCardExpiry),
    std::string(AutoPayCardCvc),
    "Teszt Elek",
    "Magyarország",
    "Pest",
    "Budapest",
    "Fő utca 1.",
    "1011",
    "Teszt vásárlás",
    "teszt.elek@example.com",
};

constexpr std::size_t MaxIdLength = 64;
constexpr int DefaultMaxRecords = 10;
constexpr int MaxRecordsCap = 1000;

std::string Key(std::string_view posId, std::string_view transactionId)
{
    return std::string(posId) + '\n' + std::string(transactionId);
}

// A "…Kell" flag reads true for "true" in any case or a non-zero number.
bool Flag(std::string_view text)
{
    if (SameText(text, "true"))
        return true;
    if (text.empty() || text.find_first_not_of("-0123456789") != std::string_view::npos)
        return false;
    return text.find_first_not_of("-0") != std::string_view::npos;
}

std::string FlagText(bool value)
{
    return value ? "true" : "false";
}

std::string Numbered(const char *prefix, std::int64_t number, int digits)
{
    char text[48];
    std::snprintf(text, sizeof text, "%s%0*lld", prefix, digits, static_cast<long long>(number));
    return text;
}

std::string AuthorizationCode(SandboxStore::Session &session)
{
    return Numbered("", session.NextNumber("authorization") % 1000000, 6);
}

bool ValidId(std::string_view id)
{
    return !id.empty() && id.size() <= MaxIdLength;
}

// The checks every payment shares: POS, transaction id, amount, currency.
std::vector<std::string_view> CheckPaymentBasics(const WorkflowVariables &v)
{
    std::vector<std::string_view> refusals;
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

// Only what the payment asked for is kept of the buyer's data.
void KeepAskedBuyerData(Payment &p, const PageEntry &entry)
{
    p.name = p.nameNeeded ? entry.name : "";
    p.country = p.countryNeeded ? entry.country : "";
    p.county = p.countyNeeded ? entry.county : "";
    p.settlement = p.settlementNeeded ? entry.settlement : "";
    p.street = p.streetNeeded ? entry.street : "";
    p.zipcode = p.zipcodeNeeded ? entry.zipcode : "";
    p.narration = p.narrationNeeded ? entry.narration : "";
    p.mailAddress = p.mailAddressNeeded ? entry.mailAddress : "";
}

// The payment a closing or a crediting is about, and its amount (none: the
// whole amount).
struct PaymentReference {
    std::string posId;
    std::string transactionId;
    std::optional<std::int64_t> amount;
};

PaymentReference ReadReference(const WorkflowVariables &v, std::vector<std::string_view> &refusals)
{
    PaymentReference reference{v.Value("isPOSID"), v.Value("isTransactionID"), std::nullopt};
    if (!ValidId(reference.posId))
        refusals.push_back(Code::MissingPosId);
    if (!ValidId(reference.transactionId))
        refusals.push_back(Code::MissingTransactionId);
    const std::string amountText = v.Value("isAmount");
    reference.amount = ParseAmount(amountText);
    if (!amountText.empty() && !reference.amount)
        refusals.push_back(Code::BadAmount);
    return reference;
}

WorkflowOutcome Refused(const std::vector<std::string_view> &refusals)
{
    WorkflowOutcome outcome;
    for (const auto code : refusals)
        outcome.messages.emplace_back(code);
    return outcome;
}

WorkflowOutcome Refused(std::string_view code)
{
    return Refused(std::vector<std::string_view>{code});
}

// "yyyy.mm.dd hh:mm:ss" or "yyyy.mm.dd"; the date alone stands for the
// day's first or last second. Empty stays empty (no bound).
std::optional<std::string> PeriodBound(std::string_view text, bool end)
{
    if (text.empty())
        return std::string();
    const std::string pattern = "dddd.dd.dd dd:dd:dd";
    if (text.size() != 10 && text.size() != pattern.size())
        return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (pattern[i] == 'd' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != pattern[i])
            return std::nullopt;
    const auto number = [&](std::size_t at) {
        return (text[at] - '0') * 10 + (text[at + 1] - '0');
    };
    if (number(5) < 1 || number(5) > 12 || number(8) < 1 || number(8) > 31)
        return std::nullopt;
    if (text.size() == 10)
        return std::string(text) + (end ? " 23:59:59" : " 00:00:00");
    if (number(11) > 23 || number(14) > 59 || number(17) > 59)
        return std::nullopt;
    return std::string(text);
}

AnswerRecord QueryRecord(const Payment &p)
{
    const bool open = p.state == PaymentState::Pending;
    return {
        {"posid", p.posId},
        {"transactionid", p.transactionId},
        {"state", p.state},
        {"responsecode", p.responseCode},
        {"shopinformed", FlagText(!open)},
        {"authorizationcode", p.authorizationCode},
        {"startdate", p.startTime},
        {"enddate", p.endTime},
        {"exchange", p.currency},
        {"amount", FormatAmount(p.amount)},
        {"shopcomment", p.shopComment},
        {"backurl", p.backUrl},
        {"languagecode", p.languageCode},
        {"nameneeded", FlagText(p.nameNeeded)},
        {"name", p.name},
        {"zipcodeneeded", FlagText(p.zipcodeNeeded)},
        {"zipcode", p.zipcode},
        {"countryneeded", FlagText(p.countryNeeded)},
        {"country", p.country},
        {"countyneeded", FlagText(p.countyNeeded)},
        {"county", p.county},
        {"settlementneeded", FlagText(p.settlementNeeded)},
        {"settlement", p.settlement},
        {"streetneeded", FlagText(p.streetNeeded)},
        {"street", p.street},
        {"narrationneeded", FlagText(p.narrationNeeded)},
        {"narration", p.narration},
        {"mailaddressneeded", FlagText(p.mailAddressNeeded)},
        {"mailaddress", p.mailAddress},
        {"consumerregistrationid", p.consumerRegistrationId},
        {"consumerregistrationneeded", FlagText(p.consumerRegistrationNeeded)},
        {"twostaged", FlagText(p.twoStaged)},
        {"consumerreceiptneeded", FlagText(p.consumerReceiptNeeded)},
        {"fulladdress", p.fullAddress},
        {"telephone", p.telephone},
        {"cardcountrycode", p.cardCountryCode},
        {"merchantNotice", p.merchantNotice},
    };
}

bool Approved(const Payment &p)
{
    return p.responseCode == ApprovedResponseCode;
}

// The three-party answer: the buyer fields only where the payment asked for them.
WorkflowOutcome ThreePartyAnswer(const Payment &p)
{
    WorkflowOutcome outcome;
    AnswerRecord record = {
        {"posid", p.posId}, {"transactionId", p.transactionId}, {"timestamp", p.endTime}};
    if (p.state == PaymentState::Pending) {
        outcome.messages.emplace_back(Code::Pending);
        outcome.pending = true;
    } else if (p.state == PaymentState::TimedOut) {
        outcome.messages.emplace_back(Code::TimedOut);
        outcome.timedOut = true;
    } else if (p.state == PaymentState::BuyerCancelled) {
        outcome.messages.emplace_back(Code::BuyerCancelled);
    } else if (!Approved(p)) {
        outcome.messages.emplace_back(Code::Declined);
    } else {
        outcome.messages.emplace_back(Code::Success);
        record.emplace_back("authorizationcode", p.authorizationCode);
        const std::pair<bool, std::pair<const char *, const std::string *>> buyer[] = {
            {p.nameNeeded, {"name", &p.name}},
            {p.countryNeeded, {"country", &p.country}},
            {p.countyNeeded, {"county", &p.county}},
            {p.settlementNeeded, {"settlement", &p.settlement}},
            {p.streetNeeded, {"street", &p.street}},
            {p.zipcodeNeeded, {"zipcode", &p.zipcode}},
            {p.narrationNeeded, {"narration", &p.narration}},
            {p.mailAddressNeeded, {"mailaddress", &p.mailAddress}},
        };
        for (const auto &[asked, field] : buyer)
            if (asked)
                record.emplace_back(field.first, *field.second);
        record.emplace_back("cardcountrycode", p.cardCountryCode);
    }
    outcome.records.push_back(std::move(record));
    outcome.payments.push_back(p);
    return outcome;
}

} // namespace

std::string WorkflowVariables::Value(std::string_view name) const
{
    for (const auto &[variable, value] : values)
        if (variable == name)
            return value;
    return {};
}

std::optional<std::int64_t> ParseAmount(std::string_view text)
{
    const auto point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    const auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.empty() || whole.size() > 12 || !digits(whole) || fraction.size() > 2 ||
        !digits(fraction) || (point != std::string_view::npos && fraction.empty()))
        return std::nullopt;
    std::int64_t hundredths = std::stoll(std::string(whole)) * 100;
    if (!fraction.empty())
        hundredths += std::stoll(std::string(fraction)) * (fraction.size() == 1 ? 10 : 1);
    if (hundredths <= 0)
        return std::nullopt;
    return hundredths;
}

std::string FormatAmount(std::int64_t hundredths)
{
    std::string text = std::to_string(hundredths / 100);
    if (const auto cents = hundredths % 100; cents != 0)
        text += (cents < 10 ? ".0" : ".") + std::to_string(cents);
    return text;
}

SandboxBank::SandboxBank(SandboxStore &store, BankOptions options)
    : FStore(store), FOptions(options)
{
}

WorkflowOutcome SandboxBank::Run(TTransactionKind kind, const WorkflowVariables &variables,
                                 Wait wait)
{
    switch (kind) {
    case tkThreePartyPayment:
        return ThreePartyPayment(variables, wait);
    case tkTwoPartyPayment:
        return TwoPartyPayment(variables);
    case tkTransactionIdGeneration:
        return GenerateTransactionId(variables);
    case tkTransactionQuery:
        return Query(variables);
    case tkPaymentClosing:
        return Close(variables);
    case tkPaymentCrediting:
        return Credit(variables);
    }
    throw Error("Unknown transaction kind.");
}

WorkflowOutcome SandboxBank::GenerateTransactionId(const WorkflowVariables &v)
{
    const std::string posId = v.Value("isPOSID");
    if (!ValidId(posId))
        return Refused(Code::MissingPosId);
    const auto now = NowMs();
    const std::string timestamp = TimeText(now);
    // The counter lives in the database, so ids stay unique across restarts.
    const std::int64_t number =
        FStore.Transaction([](SandboxStore::Session &s) { return s.NextNumber("transaction"); });
    std::string id = timestamp.substr(0, 4) + timestamp.substr(5, 2) + timestamp.substr(8, 2);
    id += Numbered("", number, 10);
    WorkflowOutcome outcome;
    outcome.messages.emplace_back(Code::Success);
    outcome.records.push_back({{"posid", posId}, {"id", id}, {"timestamp", timestamp}});
    return outcome;
}

WorkflowOutcome SandboxBank::ThreePartyPayment(const WorkflowVariables &v, Wait wait)
{
    auto refusals = CheckPaymentBasics(v);
    if (!refusals.empty())
        return Refused(refusals);

    const auto now = NowMs();
    Payment payment;
    payment.posId = v.Value("isPOSID");
    payment.transactionId = v.Value("isTransactionID");
    payment.kind = tkThreePartyPayment;
    payment.state = PaymentState::Pending;
    payment.startTime = TimeText(now);
    payment.deadlineMs = now + FOptions.payTimeout.count();
    payment.currency = v.Value("isExchange");
    payment.amount = *ParseAmount(v.Value("isAmount"));
    payment.languageCode = v.Value("isLanguageCode");
    payment.shopComment = v.Value("isShopComment");
    payment.backUrl = v.Value("isBackURL");
    payment.merchantNotice = v.Value("isMerchantNotice");
    payment.cardPocketId = v.Value("isCardPocketId");
    payment.consumerRegistrationId = v.Value("isConsumerRegistrationID");
    payment.consumerRegistrationNeeded = Flag(v.Value("isConsumerRegistrationNeeded"));
    payment.consumerReceiptNeeded = Flag(v.Value("isConsumerReceiptNeeded"));
    payment.twoStaged = Flag(v.Value("isTwoStaged"));
    payment.nameNeeded = Flag(v.Value("isNameNeeded"));
    payment.countryNeeded = Flag(v.Value("isCountryNeeded"));
    payment.countyNeeded = Flag(v.Value("isCountyNeeded"));
    payment.settlementNeeded = Flag(v.Value("isSettlementNeeded"));
    payment.streetNeeded = Flag(v.Value("isStreetNeeded"));
    payment.zipcodeNeeded = Flag(v.Value("isZipcodeNeeded"));
    payment.narrationNeeded = Flag(v.Value("isNarrationNeeded"));
    payment.mailAddressNeeded = Flag(v.Value("isMailAddressNeeded"));

    const bool waits = wait == Wait::UntilFinished && !FOptions.autoPay;
    const std::string key = Key(payment.posId, payment.transactionId);
    if (waits) {
        std::lock_guard lock(FWaitMutex);
        if (FWaitingKeys.size() >= FOptions.maxWaitingPayments)
            return Refused(Code::TooManyOpenPayments);
        FWaitingKeys.insert(key);
    }
    struct Release {
        SandboxBank *bank;
        const std::string &key;
        ~Release()
        {
            if (!bank)
                return;
            std::lock_guard lock(bank->FWaitMutex);
            bank->FWaitingKeys.erase(bank->FWaitingKeys.find(key));
            if (bank->FWaitingKeys.count(key) == 0)
                bank->FFinished.erase(key);
        }
    } release{waits ? this : nullptr, key};

    const bool inserted = FStore.Transaction([&](SandboxStore::Session &s) {
        if (s.FindPayment(payment.posId, payment.transactionId))
            return false;
        if (FOptions.autoPay) {
            Payment entered = payment;
            const PageEntry &buyer = AutoPayBuyer;
            KeepAskedBuyerData(entered, buyer);
            Finish(entered, buyer.cardNumber, now, s);
            payment = entered;
        }
        s.InsertPayment(payment);
        return true;
    });
    if (!inserted)
        return Refused(Code::TransactionIdInUse);
    if (!waits)
        return ThreePartyAnswer(payment);

    const auto deadline =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(payment.deadlineMs));
    WorkflowOutcome outcome;
    for (;;) {
        bool stopping = false;
        {
            std::unique_lock lock(FWaitMutex);
            FWaitCondition.wait_until(lock, deadline,
                                      [&] { return FStopping || FFinished.count(key) != 0; });
            stopping = FStopping;
        }
        // Reading the payment also times it out once its deadline has come.
        outcome = ThreePartyOutcome(payment.posId, payment.transactionId);
        if (!outcome.pending)
            break;
        if (stopping) {
            // The payment stays open: it can still be paid after a restart.
            outcome = Refused(Code::ShuttingDown);
            break;
        }
    }
    return outcome;
}

WorkflowOutcome SandboxBank::ThreePartyOutcome(std::string_view posId,
                                               std::string_view transactionId)
{
    const auto payment = FindPayment(posId, transactionId);
    if (!payment)
        return Refused(Code::UnknownTransactionId);
    return ThreePartyAnswer(*payment);
}

WorkflowOutcome SandboxBank::TwoPartyPayment(const WorkflowVariables &v)
{
    const auto now = NowMs();
    int year = 0;
    int month = 0;
    YearAndMonth(now, year, month);
    auto refusals = CheckPaymentBasics(v);
    for (const auto code : CheckCard(v.Value("isCardNumber"), v.Value("isExpirationDate"),
                                     v.Value("isCVCCVV"), year, month))
        refusals.push_back(code);
    if (!refusals.empty())
        return Refused(refusals);

    Payment payment;
    payment.posId = v.Value("isPOSID");
    payment.transactionId = v.Value("isTransactionID");
    payment.kind = tkTwoPartyPayment;
    payment.startTime = TimeText(now);
    payment.currency = v.Value("isExchange");
    payment.amount = *ParseAmount(v.Value("isAmount"));
    payment.languageCode = v.Value("isLanguageCode");
    payment.consumerRegistrationId = v.Value("isConsumerRegistrationID");
    payment.name = v.Value("isName");
    payment.fullAddress = v.Value("isFullAddress");
    payment.ipAddress = v.Value("isIPAddress");
    payment.mailAddress = v.Value("isMailAddress");
    payment.telephone = v.Value("isTelephone");
    payment.twoStaged = Flag(v.Value("isTwoStaged"));
    payment.merchantNotice = v.Value("isMerchantNotice");

    const bool inserted = FStore.Transaction([&](SandboxStore::Session &s) {
        if (s.FindPayment(payment.posId, payment.transactionId))
            return false;
        Finish(payment, CardDigits(v.Value("isCardNumber")), now, s);
        s.InsertPayment(payment);
        return true;
    });
    if (!inserted)
        return Refused(Code::TransactionIdInUse);

    WorkflowOutcome outcome;
    outcome.messages.emplace_back(Approved(payment) ? Code::Success : Code::Declined);
    outcome.records.push_back({{"posid", payment.posId},
                               {"transactionId", payment.transactionId},
                               {"timestamp", payment.endTime},
                               {"posresponsecode", payment.responseCode},
                               {"authorizationcode", payment.authorizationCode},
                               {"cardcountrycode", payment.cardCountryCode}});
    outcome.payments.push_back(payment);
    return outcome;
}

void SandboxBank::Finish(Payment &payment, std::string_view cardDigits, std::int64_t now,
                         SandboxStore::Session &session)
{
    payment.responseCode = AuthoriseCard(cardDigits);
    payment.maskedCardNumber = MaskCardNumber(cardDigits);
    payment.cardCountryCode = TestCardCountryCode;
    payment.endTime = TimeText(now);
    if (Approved(payment)) {
        payment.authorizationCode = AuthorizationCode(session);
        payment.state = payment.twoStaged ? PaymentState::AwaitingClosing : PaymentState::Completed;
    } else {
        payment.state = PaymentState::Declined;
    }
}

WorkflowOutcome SandboxBank::Query(const WorkflowVariables &v)
{
    std::vector<std::string_view> refusals;
    PaymentFilter filter;
    filter.posId = v.Value("isPOSID");
    if (!ValidId(filter.posId))
        refusals.push_back(Code::MissingPosId);
    filter.transactionId = v.Value("isTransactionID");
    const std::string maxRecords = v.Value("isMaxRecords");
    if (!maxRecords.empty()) {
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
    if (!from || !to || (!from->empty() && !to->empty() && *from > *to))
        refusals.push_back(Code::BadPeriod);
    if (!refusals.empty())
        return Refused(refusals);
    filter.from = *from;
    filter.to = *to;

    const auto now = NowMs();
    WorkflowOutcome outcome;
    outcome.payments = FStore.Transaction([&](SandboxStore::Session &s) {
        s.ExpireOverdue(now, TimeText(now));
        return s.QueryPayments(filter);
    });
    outcome.messages.emplace_back(Code::Success);
    for (const auto &payment : outcome.payments)
        outcome.records.push_back(QueryRecord(payment));
    return outcome;
}

WorkflowOutcome SandboxBank::Close(const WorkflowVariables &v)
{
    std::vector<std::string_view> refusals;
    const auto [posId, transactionId, amount] = ReadReference(v, refusals);
    const std::string approvalText = v.Value("isApproval");
    const bool approval = Flag(approvalText);
    if (!SameText(approvalText, "true") && !SameText(approvalText, "false") &&
        (approvalText.empty() || approvalText.find_first_not_of("0123456789") != std::string::npos))
        refusals.push_back(Code::BadApproval);
    if (!refusals.empty())
        return Refused(refusals);

    const auto now = NowMs();
    std::string_view refusal;
    const auto payment =
        FStore.Transaction([&](SandboxStore::Session &s) -> std::optional<Payment> {
            auto found = s.FindPayment(posId, transactionId);
            if (!found) {
                refusal = Code::UnknownTransactionId;
                return std::nullopt;
            }
            if (!found->twoStaged) {
                refusal = Code::NotTwoStaged;
                return std::nullopt;
            }
            if (found->state != PaymentState::AwaitingClosing) {
                refusal = Code::AlreadyClosed;
                return std::nullopt;
            }
            if (amount && *amount > found->amount) {
                refusal = Code::AmountTooHigh;
                return std::nullopt;
            }
            if (approval) {
                found->state = PaymentState::Completed;
                if (amount)
                    found->amount = *amount;
            } else {
                found->state = PaymentState::Cancelled;
            }
            found->endTime = TimeText(now);
            s.UpdatePayment(*found);
            return found;
        });
    if (!payment)
        return Refused(refusal);

    WorkflowOutcome outcome;
    outcome.messages.emplace_back(Code::Success);
    outcome.records.push_back({{"posid", payment->posId},
                               {"transactionId", payment->transactionId},
                               {"timestamp", payment->endTime},
                               {"posresponsecode", payment->responseCode},
                               {"authorizationcode", payment->authorizationCode}});
    outcome.payments.push_back(*payment);
    return outcome;
}

WorkflowOutcome SandboxBank::Credit(const WorkflowVariables &v)
{
    std::vector<std::string_view> refusals;
    const auto [posId, transactionId, amount] = ReadReference(v, refusals);
    if (!refusals.empty())
        return Refused(refusals);

    const auto now = NowMs();
    std::string_view refusal;
    const auto credit =
        FStore.Transaction([&](SandboxStore::Session &s) -> std::optional<sandbox::Credit> {
            auto found = s.FindPayment(posId, transactionId);
            if (!found) {
                refusal = Code::UnknownTransactionId;
                return std::nullopt;
            }
            if (found->state != PaymentState::Completed) {
                refusal = Code::NotCreditable;
                return std::nullopt;
            }
            const std::int64_t left = found->amount - found->creditedAmount;
            const std::int64_t credited = amount.value_or(left);
            if (credited > left) {
                refusal = Code::AmountTooHigh;
                return std::nullopt;
            }
            found->creditedAmount += credited;
            if (found->creditedAmount == found->amount)
                found->state = PaymentState::Credited;
            s.UpdatePayment(*found);
            sandbox::Credit made{Numbered("JV", s.NextNumber("credit"), 10),
                                 posId,
                                 transactionId,
                                 credited,
                                 AuthorizationCode(s),
                                 TimeText(now)};
            s.InsertCredit(made);
            return made;
        });
    if (!credit)
        return Refused(refusal);

    WorkflowOutcome outcome;
    outcome.messages.emplace_back(Code::Success);
    outcome.records.push_back({{"mwtransactionid", credit->creditId},
                               {"authorizationcode", credit->authorizationCode},
                               {"responsecode", std::string(ApprovedResponseCode)}});
    return outcome;
}

std::optional<Payment> SandboxBank::FindPayment(std::string_view posId,
                                                std::string_view transactionId)
{
    const auto now = NowMs();
    return FStore.Transaction([&](SandboxStore::Session &s) {
        s.ExpireOverdue(now, TimeText(now));
        return s.FindPayment(posId, transactionId);
    });
}

PageResult SandboxBank::PayOnPage(std::string_view posId, std::string_view transactionId,
                                  const PageEntry &entry)
{
    const auto now = NowMs();
    int year = 0;
    int month = 0;
    YearAndMonth(now, year, month);
    PageResult result = FStore.Transaction([&](SandboxStore::Session &s) {
        PageResult found;
        s.ExpireOverdue(now, TimeText(now));
        auto payment = s.FindPayment(posId, transactionId);
        if (!payment)
            return found;
        found.payment = *payment;
        if (payment->state != PaymentState::Pending) {
            found.status = PageResult::NotPending;
            return found;
        }
        found.refusals = CheckCard(entry.cardNumber, entry.expiry, entry.cvc, year, month);
        const std::pair<bool, const std::string *> asked[] = {
            {payment->nameNeeded, &entry.name},
            {payment->countryNeeded, &entry.country},
            {payment->countyNeeded, &entry.county},
            {payment->settlementNeeded, &entry.settlement},
            {payment->streetNeeded, &entry.street},
            {payment->zipcodeNeeded, &entry.zipcode},
            {payment->narrationNeeded, &entry.narration},
            {payment->mailAddressNeeded, &entry.mailAddress},
        };
        for (const auto &[needed, value] : asked)
            if (needed && value->empty()) {
                found.refusals.push_back(Code::MissingBuyerData);
                break;
            }
        if (!found.refusals.empty()) {
            found.status = PageResult::Refused;
            return found;
        }
        KeepAskedBuyerData(*payment, entry);
        Finish(*payment, CardDigits(entry.cardNumber), now, s);
        s.UpdatePayment(*payment);
        found.status = PageResult::Finished;
        found.payment = *payment;
        return found;
    });
    if (result.status == PageResult::Finished)
        Notify(Key(posId, transactionId));
    return result;
}

PageResult SandboxBank::CancelOnPage(std::string_view posId, std::string_view transactionId)
{
    const auto now = NowMs();
    PageResult result = FStore.Transaction([&](SandboxStore::Session &s) {
        PageResult found;
        s.ExpireOverdue(now, TimeText(now));
        auto payment = s.FindPayment(posId, transactionId);
        if (!payment)
            return found;
        found.status = PageResult::NotPending;
        if (payment->state == PaymentState::Pending) {
            payment->state = PaymentState::BuyerCancelled;
            payment->endTime = TimeText(now);
            s.UpdatePayment(*payment);
            found.status = PageResult::Finished;
        }
        found.payment = *payment;
        return found;
    });
    if (result.status == PageResult::Finished)
        Notify(Key(posId, transactionId));
    return result;
}

void SandboxBank::Notify(const std::string &key)
{
    {
        std::lock_guard lock(FWaitMutex);
        if (FWaitingKeys.count(key) == 0)
            return;
        FFinished.insert(key);
    }
    FWaitCondition.notify_all();
}

void SandboxBank::Stop()
{
    {
        std::lock_guard lock(FWaitMutex);
        FStopping = true;
    }
    FWaitCondition.notify_all();
}

} // namespace zkt::sandbox
