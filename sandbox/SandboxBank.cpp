/*
 * Runs the payment transactions over the store and turns their results into workflow answers. Run
 * picks the workflow by kind; it checks its variables first and returns refusals before touching a
 * payment. Changes to a payment are made on a copy and written back inside one store transaction.
 * A three-party payment may be stored open while its starter waits on FWaits; the page methods
 * finish it in the store and then wake the starter, which reads the answer from the store again.
 * Overdue payments have no timer here: they are timed out when a reading method calls
 * ExpireOverdue.
 */
#include "sandbox/SandboxBank.h"

#include "core/Error.h"
#include "sandbox/CardRules.h"
#include "sandbox/Clock.h"
#include "sandbox/MessageCodes.h"
#include "sandbox/PaymentRules.h"

#include <algorithm>

namespace zkt::sandbox {

namespace {

namespace Code = MessageCode;

// What --auto-pay types into the payment page.
constexpr std::string_view AutoPayCardExpiry = "1299";
constexpr std::string_view AutoPayCardCvc = "123";
// A three-party start hands these values straight to KeepAskedBuyerData and the card number to
// Finish, without the CheckPageEntry that a real page entry goes through.
const PageEntry AutoPayBuyer = {
    .cardNumber = std::string(ApprovedTestCard),
    .expiry = std::string(AutoPayCardExpiry),
    .cvc = std::string(AutoPayCardCvc),
    .name = "Teszt Elek",
    .country = "Magyarország",
    .county = "Pest",
    .settlement = "Budapest",
    .street = "Fő utca 1.",
    .zipcode = "1011",
    .narration = "Teszt vásárlás",
    .mailAddress = "teszt.elek@example.com",
};

// The remainder keeps the code within six digits: number 1000042 gives 42. Codes therefore come
// round again after a million, unlike the counter itself.
std::string AuthorizationCode(SandboxStore::Session &session)
{
    return Numbered("", session.NextNumber("authorization") % 1000000, 6);
}

// The card's authorisation decides how the payment ends.
void Finish(Payment &payment, std::string_view cardDigits, std::int64_t now,
            SandboxStore::Session &session)
{
    payment.responseCode = AuthoriseCard(cardDigits);
    // The full number is used for the authorisation, while the payment receives the masked form.
    payment.maskedCardNumber = MaskCardNumber(cardDigits);
    payment.cardCountryCode = TestCardCountryCode;
    payment.endTime = TimeText(now);
    if (Approved(payment)) {
        // A number is drawn for an approved payment only, so declined ones use none up.
        payment.authorizationCode = AuthorizationCode(session);
        // A two-staged payment is not over yet: it waits for Close to approve or reject it.
        payment.state = payment.twoStaged ? PaymentState::AwaitingClosing : PaymentState::Completed;
    } else {
        payment.state = PaymentState::Declined;
    }
}

// Stores a new payment, paid with the card first when one is given; false
// when its transaction id is in use.
bool InsertNewPayment(SandboxStore &store, Payment &payment,
                      const std::optional<std::string> &cardDigits, std::int64_t now)
{
    // The lookup and the insert share one transaction, so that two starts with the same id cannot
    // both find it free.
    return store.Transaction([&](SandboxStore::Session &s) {
        if (s.FindPayment(payment.posId, payment.transactionId))
            return false;
        // Runs after the duplicate check, so a refused start draws no authorisation number. The
        // payment is the caller's own object, which lets the caller answer from the result without
        // reading it back.
        if (cardDigits)
            Finish(payment, *cardDigits, now, s);
        s.InsertPayment(payment);
        return true;
    });
}

} // namespace

// The store is held by reference and must outlive the bank.
SandboxBank::SandboxBank(SandboxStore &store, BankOptions options)
    : FStore(store), FOptions(options), FWaits(options.maxWaitingPayments)
{
}

// Only a three-party payment looks at wait and pending; the other kinds answer straight away.
WorkflowOutcome SandboxBank::Run(TTransactionKind kind, const WorkflowVariables &variables,
                                 Wait wait, PendingPage *pending)
{
    switch (kind) {
    case tkThreePartyPayment:
        return ThreePartyPayment(variables, wait, pending);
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
    // Reached only by a value outside the listed kinds. With no default in the switch, the
    // compiler can warn when a new kind is left out.
    throw Error("Unknown transaction kind.");
}

// Stores no payment under the id it hands out; the id becomes taken when a payment is started with
// it.
WorkflowOutcome SandboxBank::GenerateTransactionId(const WorkflowVariables &v)
{
    const std::string posId = v.Value("isPOSID");
    if (!ValidId(posId))
        return Refused(Code::MissingPosId);
    const auto now = NowMs();
    const std::string timestamp = TimeText(now);
    // The counter lives in the database, so ids stay unique across restarts.
    const std::int64_t number = FStore.NextNumber("transaction");
    // Takes year, month and day from offsets 0, 5 and 8 of the timestamp, stepping over the
    // separators, and puts the number after them. The number does not start again with a new day.
    std::string id = timestamp.substr(0, 4) + timestamp.substr(5, 2) + timestamp.substr(8, 2);
    id += Numbered("", number, 10);
    return TransactionIdAnswer(posId, id, timestamp);
}

WorkflowOutcome SandboxBank::ThreePartyPayment(const WorkflowVariables &v, Wait wait,
                                               PendingPage *pending)
{
    if (const auto refusals = CheckPaymentBasics(v); !refusals.empty())
        return Refused(refusals);

    const auto now = NowMs();
    Payment payment = ReadThreePartyPayment(v);
    payment.startTime = TimeText(now);
    // Counted from the same clock reading as startTime; the default five minutes add 300000
    // milliseconds.
    payment.deadlineMs = now + FOptions.payTimeout.count();

    // An auto-paid payment is finished before it is stored, so there is nothing to wait for.
    const bool waits = wait != Wait::No && !FOptions.autoPay;
    // The ticket is taken before the payment is stored. The other way round, a buyer could finish
    // the payment before its starter was registered, and the wake-up would be lost until the
    // deadline. It also means that a start refused for want of a place leaves nothing in the
    // store.
    PendingPage page{
        .ticket = waits ? FWaits.Admit(payment.posId, payment.transactionId) : std::nullopt,
        .posId = payment.posId,
        .transactionId = payment.transactionId,
        .deadline =
            std::chrono::system_clock::time_point(std::chrono::milliseconds(payment.deadlineMs))};
    if (waits && !page.ticket)
        return Refused(Code::TooManyOpenPayments);

    std::optional<std::string> autoPayCard;
    if (FOptions.autoPay) {
        KeepAskedBuyerData(payment, AutoPayBuyer);
        autoPayCard = AutoPayBuyer.cardNumber;
    }
    if (!InsertNewPayment(FStore, payment, autoPayCard, now))
        return Refused(Code::TransactionIdInUse);
    // Without a ticket the payment is either auto-paid, and the answer final, or started with
    // Wait::No, and the answer shows it still open.
    if (!page.ticket)
        return ThreePartyAnswer(payment);
    if (wait == Wait::UntilFinished)
        return AwaitPage(page);
    WorkflowOutcome outcome = ThreePartyAnswer(payment);
    // From here the caller owns the ticket and has to do what AwaitPage does: wait, then ask
    // Settle, until there is an answer.
    if (pending)
        *pending = std::move(page);
    return outcome;
}

// Blocks the calling thread. A wake-up alone does not end the loop, because Settle returns nothing
// while the payment is still pending; at the latest the deadline does, since the read then times
// the payment out.
WorkflowOutcome SandboxBank::AwaitPage(PendingPage &page)
{
    for (;;) {
        if (auto outcome = Settle(page, page.ticket->WaitUntil(page.deadline)))
            return std::move(*outcome);
    }
}

std::optional<WorkflowOutcome> SandboxBank::Settle(const PendingPage &page,
                                                   PaymentWaits::Woken woken)
{
    // Reading the payment also times it out once its deadline has come.
    WorkflowOutcome outcome = ThreePartyOutcome(page.posId, page.transactionId);
    // The stored payment counts for more than the reason for waking: one that was finished just
    // before Stop still gets its real answer.
    if (!outcome.pending)
        return outcome;
    // The payment stays open: it can still be paid after a restart.
    if (woken == PaymentWaits::Woken::Stopping)
        return Refused(Code::ShuttingDown);
    return std::nullopt;
}

// After Forget the payment is gone, so a woken start gets UnknownTransactionId from here.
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
    // Card refusals are added to the basic ones, so the shop learns of all of them in one answer.
    // The current year and month are what the expiry is held against.
    for (const auto code : CheckCard(v.Value("isCardNumber"), v.Value("isExpirationDate"),
                                     v.Value("isCVCCVV"), year, month))
        refusals.push_back(code);
    if (!refusals.empty())
        return Refused(refusals);

    Payment payment = ReadTwoPartyPayment(v);
    payment.startTime = TimeText(now);
    // Finish sets the outcome before the insert, so this payment is never stored as pending and
    // needs neither ticket nor deadline.
    if (!InsertNewPayment(FStore, payment, CardDigits(v.Value("isCardNumber")), now))
        return Refused(Code::TransactionIdInUse);
    return TwoPartyAnswer(payment);
}

WorkflowOutcome SandboxBank::Query(const WorkflowVariables &v)
{
    Refusals refusals;
    const PaymentFilter filter = ReadQueryFilter(v, refusals);
    if (!refusals.empty())
        return Refused(refusals);

    const auto now = NowMs();
    return QueryAnswer(FStore.Transaction([&](SandboxStore::Session &s) {
        // Done in the same transaction as the query, so the answer cannot show a payment as open
        // after its deadline.
        s.ExpireOverdue(now, TimeText(now));
        return s.QueryPayments(filter);
    }));
}

std::vector<std::pair<std::string, std::int64_t>> SandboxBank::PaymentsByState()
{
    const auto now = NowMs();
    return FStore.Transaction([&](SandboxStore::Session &s) {
        s.ExpireOverdue(now, TimeText(now));
        return s.PaymentsByState();
    });
}

std::vector<Payment> SandboxBank::RecentPayments(int limit)
{
    const auto now = NowMs();
    // A read that may write: overdue payments are timed out first, as in PaymentsByState, so the
    // list and the counts follow the same rule.
    return FStore.Transaction([&](SandboxStore::Session &s) {
        s.ExpireOverdue(now, TimeText(now));
        return s.RecentPayments(limit);
    });
}

WorkflowOutcome SandboxBank::Close(const WorkflowVariables &v)
{
    Refusals refusals;
    // Named, not bound: clang 14 lets no lambda refer to a structured binding.
    const PaymentReference r = ReadReference(v, refusals);
    // Parsed before the refusals are returned, so a bad approval is reported together with a bad
    // reference. It is dereferenced only further down, once it is known to hold a value.
    const auto approval = ParseApproval(v.Value("isApproval"));
    if (!approval)
        refusals.push_back(Code::BadApproval);
    if (!refusals.empty())
        return Refused(refusals);

    const auto now = NowMs();
    // Carries the reason out of the lambda, whose own result can say only that there is no
    // payment. Empty means not refused.
    std::string_view refusal;
    const auto payment =
        FStore.Transaction([&](SandboxStore::Session &s) -> std::optional<Payment> {
            auto found = s.FindPayment(r.posId, r.transactionId);
            refusal = found ? ClosingRefusal(*found, r.amount) : Code::UnknownTransactionId;
            if (!refusal.empty())
                return std::nullopt;
            // Changes the copy that was found; without the UpdatePayment after it the store would
            // keep the old state.
            ApplyClosing(*found, *approval, r.amount, TimeText(now));
            s.UpdatePayment(*found);
            return found;
        });
    if (!payment)
        return Refused(refusal);
    return ClosingAnswer(*payment);
}

WorkflowOutcome SandboxBank::Credit(const WorkflowVariables &v)
{
    Refusals refusals;
    const PaymentReference r = ReadReference(v, refusals);
    if (!refusals.empty())
        return Refused(refusals);

    const auto now = NowMs();
    std::string_view refusal;
    // Written with its namespace because inside the class plain Credit names this method.
    const auto credit =
        FStore.Transaction([&](SandboxStore::Session &s) -> std::optional<sandbox::Credit> {
            auto found = s.FindPayment(r.posId, r.transactionId);
            refusal = found ? CreditingRefusal(*found, r.amount) : Code::UnknownTransactionId;
            if (!refusal.empty())
                return std::nullopt;
            // Changes the payment and returns the amount that the credit records, which is used
            // below in place of the requested one.
            const std::int64_t credited = ApplyCrediting(*found, r.amount);
            s.UpdatePayment(*found);
            // Draws from two counters: the credit's own, and the authorisation counter shared with
            // card payments. Both are drawn after the refusal check, so a refused credit uses up
            // no number.
            const sandbox::Credit made{.creditId = Numbered("JV", s.NextNumber("credit"), 10),
                                       .posId = r.posId,
                                       .transactionId = r.transactionId,
                                       .amount = credited,
                                       .authorizationCode = AuthorizationCode(s),
                                       .time = TimeText(now)};
            s.InsertCredit(made);
            return made;
        });
    if (!credit)
        return Refused(refusal);
    return CreditingAnswer(*credit);
}

// Opens a transaction of its own and may write, as it times out overdue payments. Code already
// inside a transaction uses the session's FindPayment instead.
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
        // Comes before the lookup, so a buyer who pays after the deadline gets NotPending instead
        // of a late success.
        s.ExpireOverdue(now, TimeText(now));
        auto payment = s.FindPayment(posId, transactionId);
        // The result still has its default status here, NotFound.
        if (!payment)
            return found;
        // Set before the checks, so that NotPending and Refused also carry the payment as it
        // stands.
        found.payment = *payment;
        if (payment->state != PaymentState::Pending) {
            found.status = PageResult::NotPending;
            return found;
        }
        found.refusals = CheckPageEntry(*payment, entry, year, month);
        // Nothing is written on this way out: the payment stays pending and the buyer can correct
        // the entry and send it again.
        if (!found.refusals.empty()) {
            found.status = PageResult::Refused;
            return found;
        }
        KeepAskedBuyerData(*payment, entry);
        Finish(*payment, CardDigits(entry.cardNumber), now, s);
        s.UpdatePayment(*payment);
        // Means that the payment has ended, not that it was approved: a declined card is Finished
        // too.
        found.status = PageResult::Finished;
        found.payment = *payment;
        return found;
    });
    // Wakes the starter after the transaction has ended, because it reads the payment from the
    // store at once. Woken earlier, it could still find it pending and go back to waiting.
    if (result.status == PageResult::Finished)
        FWaits.Finished(posId, transactionId);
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
        // Assumed for a payment that exists, and replaced by Finished only if it was still
        // pending; cancelling twice therefore changes nothing the second time and wakes nobody.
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
        FWaits.Finished(posId, transactionId);
    return result;
}

// The order matters: the store is emptied first, so the woken starts find no payment and answer.
// Woken first, they could find it still open and wait on.
void SandboxBank::Forget()
{
    FStore.Transaction([](SandboxStore::Session &s) { s.ForgetAll(); });
    FWaits.FinishAll();
}

// Leaves the store alone. Settle turns the wake-up into ShuttingDown for payments that are still
// open.
void SandboxBank::Stop()
{
    FWaits.Stop();
}

} // namespace zkt::sandbox
