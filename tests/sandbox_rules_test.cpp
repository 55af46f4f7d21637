// The bank's rules, its waiting starts and the buyer fields, without a server.
#include "sandbox/MessageCodes.h"
#include "sandbox/MiddlewareWorkflows.h"
#include "sandbox/PaymentPage.h"
#include "sandbox/PaymentRules.h"
#include "sandbox/PaymentWaits.h"
#include "sandbox/SandboxBank.h"
#include "sandbox/SoapServerMessages.h"
#include "sandbox/WorkflowAnswer.h"

#include <gtest/gtest.h>

#include <future>
#include <map>

namespace zkt {
namespace {

using namespace sandbox;
using Codes = std::vector<std::string_view>;
using std::nullopt;

// Amounts are held as whole hundredths in an integer, so no rounding enters. Both directions are
// checked here: text from a request into hundredths, and hundredths back into text.
TEST(SandboxRules, AmountsParseAndFormat)
{
    struct Case {
        const char *text;
        std::optional<std::int64_t> hundredths;
    };
    // One decimal digit counts as tenths: "12.5" is 12 * 100 + 50 = 1250, while "12.05" is 1205.
    // Leading zeros are accepted. Twelve whole digits still parse and thirteen are refused. Zero
    // is refused like malformed text, so a caller that gets a value has a positive amount. A point
    // needs digits on both sides, two at most after it; signs, exponents and a decimal comma are
    // refused.
    const Case cases[] = {
        {"4321", 432100}, {"12.5", 1250},      {"12.05", 1205},
        {"0.01", 1},      {"007", 700},        {"999999999999", 99999999999900},
        {"0", nullopt},   {"0.00", nullopt},   {"12.", nullopt},
        {".5", nullopt},  {"12.345", nullopt}, {"1234567890123", nullopt},
        {"-1", nullopt},  {"1e3", nullopt},    {"12,50", nullopt},
        {"", nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ParseAmount(c.text), c.hundredths) << c.text;

    // Formatting drops the fraction of a whole amount and otherwise writes two digits, so 1250
    // becomes "12.50" even if it was read from "12.5".
    const std::pair<std::int64_t, const char *> formatted[] = {
        {432100, "4321"}, {1250, "12.50"}, {1205, "12.05"}, {1, "0.01"}};
    for (const auto &[hundredths, text] : formatted) {
        EXPECT_EQ(FormatAmount(hundredths), text);
        // What is formatted must parse back to the same hundredths. The reverse does not hold for
        // text: "007" would come back as "7".
        EXPECT_EQ(ParseAmount(text), hundredths) << text;
    }
}

// The same texts go through two readers of different strictness. Flag has a plain false for what
// it cannot read, whereas ParseApproval returns nullopt, so an unreadable approval is not mistaken
// for a refusal.
TEST(SandboxRules, FlagsAndApprovals)
{
    struct Case {
        const char *text;
        bool flag;
        std::optional<bool> approval;
    };
    // Letter case does not matter, and a run of digits is true unless it is all zeros: "10" is
    // true, "000" is false. The readers part at signs and other text: "-1" is a true flag but no
    // approval, and "-0", "" and "yes" are false flags but no approval. "1a" shows that a leading
    // digit alone does not make a flag true.
    const Case cases[] = {
        {"true", true, true},   {"TRUE", true, true},    {"1", true, true},
        {"10", true, true},     {"false", false, false}, {"False", false, false},
        {"0", false, false},    {"000", false, false},   {"-1", true, nullopt},
        {"-0", false, nullopt}, {"", false, nullopt},    {"yes", false, nullopt},
        {"1a", false, nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Flag(c.text), c.flag) << c.text;
        EXPECT_EQ(ParseApproval(c.text), c.approval) << c.text;
    }
}

// Covers the defaults, the cap and the period of a query, and the refusals gathered when one of
// them is unusable.
TEST(SandboxRules, QueryFilterReadsTheCountAndThePeriod)
{
    struct Case {
        const char *maxRecords, *start, *end;
        int limit;
        const char *from, *to;
        Codes refusals;
    };
    // An empty count gives 10, and 5000 is cut to 1000, but zero, a negative number and the
    // ten-digit 1234567890 are refused instead of cut. A bare start date gets 00:00:00 and a bare
    // end date 23:59:59, so a period from 2024.02.01 to 2024.02.01 covers that whole day. Month
    // 13, day 00, hour 24, dashes and a one-digit hour are refused, as is a start later than the
    // end.
    const Case cases[] = {
        {"", "", "", 10, "", "", {}},
        {"5", "2024.01.31", "2024.02.01", 5, "2024.01.31 00:00:00", "2024.02.01 23:59:59", {}},
        {"5000", "2024.01.31 08:30:00", "", 1000, "2024.01.31 08:30:00", "", {}},
        {"", "2024.02.01", "2024.02.01", 10, "2024.02.01 00:00:00", "2024.02.01 23:59:59", {}},
        {"0", "", "", 0, "", "", {MessageCode::BadMaxRecords}},
        {"1234567890", "", "", 0, "", "", {MessageCode::BadMaxRecords}},
        {"-3", "", "", 0, "", "", {MessageCode::BadMaxRecords}},
        {"", "2024.13.01", "", 0, "", "", {MessageCode::BadPeriod}},
        {"", "2024.01.00", "", 0, "", "", {MessageCode::BadPeriod}},
        {"", "", "2024.01.01 24:00:00", 0, "", "", {MessageCode::BadPeriod}},
        {"", "2024-01-01", "", 0, "", "", {MessageCode::BadPeriod}},
        {"", "2024.01.01 8:30:00", "", 0, "", "", {MessageCode::BadPeriod}},
        {"", "2024.02.02", "2024.02.01", 0, "", "", {MessageCode::BadPeriod}},
    };
    for (const auto &c : cases) {
        const WorkflowVariables variables{{{"isPOSID", "#02299991"},
                                           {"isTransactionID", "T-1"},
                                           {"isMaxRecords", c.maxRecords},
                                           {"isStartDate", c.start},
                                           {"isEndDate", c.end}}};
        // Refusals are appended to a list and the filter is returned either way, so a caller has
        // to look at the list before using the filter.
        Refusals refusals;
        const PaymentFilter filter = ReadQueryFilter(variables, refusals);
        const std::string label = std::string(c.maxRecords) + "|" + c.start + "|" + c.end;
        EXPECT_EQ(refusals, c.refusals) << label;
        // The 0 and the empty texts in the refused rows are only fillers; what the filter holds
        // after a refusal is left unchecked.
        if (!c.refusals.empty())
            continue;
        EXPECT_EQ(filter.posId, "#02299991");
        EXPECT_EQ(filter.transactionId, "T-1");
        EXPECT_EQ(filter.limit, c.limit) << label;
        EXPECT_EQ(filter.from, c.from) << label;
        EXPECT_EQ(filter.to, c.to) << label;
    }

    // A shop id of 65 characters gets the same code as a missing one. It is the only refusal, so
    // leaving out the transaction id, the count and the period is allowed.
    Refusals refusals;
    ReadQueryFilter(WorkflowVariables{{{"isPOSID", std::string(65, 'P')}}}, refusals);
    EXPECT_EQ(refusals, Codes{MessageCode::MissingPosId});
}

// Builds a payment in a chosen state without going through the bank, so the rules can be tried on
// states directly. Fields not set here keep their defaults.
Payment TwoStaged(std::string_view state, std::int64_t amount, std::int64_t credited = 0)
{
    Payment payment;
    payment.twoStaged = true;
    payment.state = state;
    payment.amount = amount;
    payment.creditedAmount = credited;
    return payment;
}

// Each payment is put to both rules, and neither changes it. An empty code means the step is
// allowed. A nullopt amount stands for a request that names none.
TEST(SandboxRules, ClosingAndCreditingRefuseWhatThePaymentCannotTake)
{
    struct Case {
        Payment payment;
        std::optional<std::int64_t> amount;
        std::string_view closing, crediting;
    };
    // Completed on purpose: closing answers NotTwoStaged for it and not AlreadyClosed, so that
    // check comes before the one on the state. Crediting does not ask for two stages.
    Payment oneStage = TwoStaged(PaymentState::Completed, 1000);
    oneStage.twoStaged = false;
    // The state is judged before the amount: a completed payment asked to close with 601 is
    // AlreadyClosed. An amount equal to the limit passes: closing 1000 of 1000 is allowed, 1001 is
    // too high. For crediting the limit is what has not gone back yet, 1000 - 400 = 600, so 600
    // passes and 601 does not. Once credited in full, even 1 gets NotCreditable, not
    // AmountTooHigh.
    const Case cases[] = {
        {TwoStaged(PaymentState::AwaitingClosing, 1000), nullopt, "", MessageCode::NotCreditable},
        {TwoStaged(PaymentState::AwaitingClosing, 1000), 1000, "", MessageCode::NotCreditable},
        {TwoStaged(PaymentState::AwaitingClosing, 1000), 1001, MessageCode::AmountTooHigh,
         MessageCode::NotCreditable},
        {TwoStaged(PaymentState::Completed, 1000), nullopt, MessageCode::AlreadyClosed, ""},
        {TwoStaged(PaymentState::Completed, 1000, 400), 600, MessageCode::AlreadyClosed, ""},
        {TwoStaged(PaymentState::Completed, 1000, 400), 601, MessageCode::AlreadyClosed,
         MessageCode::AmountTooHigh},
        {TwoStaged(PaymentState::Cancelled, 1000), nullopt, MessageCode::AlreadyClosed,
         MessageCode::NotCreditable},
        {TwoStaged(PaymentState::Credited, 1000, 1000), 1, MessageCode::AlreadyClosed,
         MessageCode::NotCreditable},
        {oneStage, nullopt, MessageCode::NotTwoStaged, ""},
    };
    // Rows have no text of their own to print, so a failure names its row, counted from 1.
    int number = 0;
    for (const auto &c : cases) {
        ++number;
        EXPECT_EQ(ClosingRefusal(c.payment, c.amount), c.closing) << number;
        EXPECT_EQ(CreditingRefusal(c.payment, c.amount), c.crediting) << number;
    }
}

// The Apply functions carry out a step that the refusal functions have already allowed. One
// payment goes through closing and then two credits, since each step depends on what the one
// before left.
TEST(SandboxRules, ClosingAndCreditingChangeThePayment)
{
    Payment approved = TwoStaged(PaymentState::AwaitingClosing, 1000);
    // Approving with a smaller amount lowers the payment itself, from 1000 to 750, and that
    // becomes the ceiling for later crediting.
    ApplyClosing(approved, true, 750, "2024.02.01 10:00:00");
    EXPECT_EQ(approved.state, PaymentState::Completed);
    EXPECT_EQ(approved.amount, 750);
    EXPECT_EQ(approved.endTime, "2024.02.01 10:00:00");

    // A refused closing cancels the payment and ignores the 750 passed with it; the original 1000
    // stays.
    Payment refused = TwoStaged(PaymentState::AwaitingClosing, 1000);
    ApplyClosing(refused, false, 750, "2024.02.01 10:00:00");
    EXPECT_EQ(refused.state, PaymentState::Cancelled);
    EXPECT_EQ(refused.amount, 1000);

    // Part of it back, then the rest: only the whole amount makes it credited.
    EXPECT_EQ(ApplyCrediting(approved, 500), 500);
    EXPECT_EQ(approved.state, PaymentState::Completed);
    // 750 - 500 leaves 250, so 251 is one too many.
    EXPECT_EQ(CreditingRefusal(approved, 251), MessageCode::AmountTooHigh);
    // Without an amount the whole remainder is credited. The return value is what this call gave
    // back, 250, while creditedAmount holds the running total, 750.
    EXPECT_EQ(ApplyCrediting(approved, nullopt), 250);
    EXPECT_EQ(approved.creditedAmount, 750);
    EXPECT_EQ(approved.state, PaymentState::Credited);
}

// Each buyer field with a value of its own, so a field that lands in another's
// place shows.
const std::map<std::string, std::string> BuyerForm = {
    {"nev", "Név-érték"},
    {"orszag", "Ország-érték"},
    {"megye", "Megye-érték"},
    {"telepules", "Település-érték"},
    {"utcaHazszam", "Utca-érték"},
    {"iranyitoszam", "1234"},
    {"kozlemeny", "Közlemény-érték"},
    {"mailCim", "cim@example.com"},
};

// Follows one payment through the bank: start, empty form, incomplete submission, full submission,
// stored payment, answer. The steps share one bank and must run in this order, because the page
// finds the payment by the shop and transaction ids given at the start.
TEST(SandboxRules, BuyerFieldsTravelFromTheStartThroughThePageIntoTheAnswer)
{
    SandboxStore store(":memory:");
    SandboxBank bank(store, BankOptions{});
    WorkflowVariables start{{{"isPOSID", "#02299991"},
                             {"isTransactionID", "B-1"},
                             {"isAmount", "100"},
                             {"isExchange", "HUF"}}};
    // Every buyer field is asked for, since fields that are not asked for are dropped when the
    // entry is kept.
    for (const char *flag :
         {"isNameNeeded", "isCountryNeeded", "isCountyNeeded", "isSettlementNeeded",
          "isStreetNeeded", "isZipcodeNeeded", "isNarrationNeeded", "isMailAddressNeeded"})
        start.values.emplace_back(flag, "true");
    // With Wait::No the start answers at once that the payment is in progress. The page is
    // submitted further down on this same thread, so a start that waited for the buyer would hold
    // up the test.
    ASSERT_EQ(bank.Run(tkThreePartyPayment, start, SandboxBank::Wait::No).messages,
              std::vector<std::string>{"FOLYAMATBAN"});

    const PageAnswer form = ShowPaymentPage(bank, {{"posId", "#02299991"}, {"azonosito", "B-1"}});
    // The value has to follow the name directly and be empty: nothing is filled in before the
    // buyer types.
    for (const auto &[name, value] : BuyerForm)
        EXPECT_NE(form.html.find("<input name=\"" + name + "\" value=\"\""), std::string::npos)
            << name;
    // The loop above looks only at names; this ties a visible label to the input behind it.
    EXPECT_NE(form.html.find("Utca, házszám <input name=\"utcaHazszam\""), std::string::npos);

    PageParameters submitted = {
        {"posId", "#02299991"}, {"azonosito", "B-1"}, {"kartyaszam", "4111111111111111"},
        {"lejarat", "1299"},    {"cvc", "123"},       {"muvelet", "fizetes"}};
    // One field left empty: the form comes back with what was typed.
    for (const auto &[name, value] : BuyerForm)
        submitted.emplace(name, name == "megye" ? "" : value);
    // The empty county makes this a 422. The payment is not used up by it, which lets the
    // corrected form be submitted again below.
    const PageAnswer missing = SubmitPaymentPage(bank, submitted);
    EXPECT_EQ(missing.status, 422);
    EXPECT_NE(missing.html.find("value=\"Közlemény-érték\""), std::string::npos);

    submitted.find("megye")->second = BuyerForm.at("megye");
    EXPECT_EQ(SubmitPaymentPage(bank, submitted).status, 200);
    const auto paid = bank.FindPayment("#02299991", "B-1");
    ASSERT_TRUE(paid);
    // Pairs each stored field with the form name it must come from. The pointers reach into paid,
    // which outlives the loop.
    const std::pair<const std::string *, const char *> kept[] = {
        {&paid->name, "nev"},
        {&paid->country, "orszag"},
        {&paid->county, "megye"},
        {&paid->settlement, "telepules"},
        {&paid->street, "utcaHazszam"},
        {&paid->zipcode, "iranyitoszam"},
        {&paid->narration, "kozlemeny"},
        {&paid->mailAddress, "mailCim"},
    };
    for (const auto &[value, formName] : kept)
        EXPECT_EQ(*value, BuyerForm.at(formName)) << formName;

    // The answer has its own names for the same data. The time and the authorization code arise
    // when the payment is made, so they are taken from the stored payment, and the comparison
    // shows only that the answer repeats them. The card's country is not typed by the buyer; the
    // answer adds it.
    const AnswerRecord expected = {
        {"posid", "#02299991"},
        {"transactionId", "B-1"},
        {"timestamp", paid->endTime},
        {"authorizationcode", paid->authorizationCode},
        {"name", BuyerForm.at("nev")},
        {"country", BuyerForm.at("orszag")},
        {"county", BuyerForm.at("megye")},
        {"settlement", BuyerForm.at("telepules")},
        {"street", BuyerForm.at("utcaHazszam")},
        {"zipcode", BuyerForm.at("iranyitoszam")},
        {"narration", BuyerForm.at("kozlemeny")},
        {"mailaddress", BuyerForm.at("mailCim")},
        {"cardcountrycode", "HU"},
    };
    const WorkflowOutcome answer = bank.ThreePartyOutcome("#02299991", "B-1");
    // Stops the test here if there is no record, because the next line indexes the first one.
    ASSERT_EQ(answer.records.size(), 1u);
    EXPECT_EQ(answer.records[0], expected);
}

// Only county and mail address are asked for, while the entry brings a name nobody asked for and
// lacks the address.
TEST(SandboxRules, OnlyTheAskedBuyerDataIsKeptOrRequired)
{
    Payment payment;
    payment.countyNeeded = true;
    payment.mailAddressNeeded = true;
    PageEntry entry;
    entry.cardNumber = "1";
    entry.expiry = "1299";
    entry.cvc = "123";
    entry.name = "Teszt Elek";
    entry.county = "Pest";
    // The year and month are passed in, so the expiry check does not depend on the clock. Both
    // faults are reported together, the card number first. The empty fields that were not asked
    // for, such as the street, add nothing.
    EXPECT_EQ(CheckPageEntry(payment, entry, 2024, 1),
              (Codes{MessageCode::BadCardNumber, MessageCode::MissingBuyerData}));
    entry.mailAddress = "teszt@example.com";
    // Spaces between the digit groups are accepted.
    entry.cardNumber = "4111 1111 1111 1111";
    EXPECT_EQ(CheckPageEntry(payment, entry, 2024, 1), Codes{});

    // The old name is cleared although the entry has one: a field that is not asked for ends up
    // empty, neither kept from before nor taken from the form.
    payment.name = "from before";
    KeepAskedBuyerData(payment, entry);
    EXPECT_EQ(payment.name, "");
    EXPECT_EQ(payment.county, "Pest");
    EXPECT_EQ(payment.mailAddress, "teszt@example.com");
}

// Answers of printable ASCII are written without a document: byte for byte
// what libxml2 writes for the document they make, whatever it holds.
TEST(WorkflowAnswer, WrittenAsLibxml2WritesIt)
{
    // Messages without records, then below a record without fields and a field without a value:
    // empty elements are where two writers could easily differ in form.
    WorkflowOutcome noRecord;
    noRecord.messages = {"SIKER", "HIBA"};
    WorkflowOutcome emptyRecord;
    emptyRecord.records = {{}, {{"a", ""}}};
    // The row with a<b>& covers the characters that need escaping in element text next to quotes,
    // which do not, and also "]]>", an empty value and outer spaces.
    const WorkflowOutcome cases[] = {
        TransactionIdAnswer("#02299991", "000000000123", "2026.12.15 10:00:00"),
        Refused(std::vector<std::string_view>{}),
        noRecord,
        emptyRecord,
        TransactionIdAnswer("a<b>&c\"d'e ]]> ~", "", " lead and trail "),
        QueryAnswer({Payment{}, Payment{}}),
        // Not plain: written straight, these would be UTF-8 bytes and a bare CR.
        TransactionIdAnswer("Árvíztűrő €", "tab\there", "line\r\nend"),
    };
    // The document writer is the measure here, so the rows need no expected XML written out by
    // hand.
    for (const auto &c : cases)
        EXPECT_EQ(WriteWorkflowAnswer(c), WriteWorkflowAnswerDocument(c));
}

// What a call reads as, or its fault: "{namespace}operation(name=text, ...)"
// or "faultcode: message".
std::string CallRead(const std::string &body)
{
    // Faults are turned into text too, so calls and refusals fit the same table. Any other
    // exception type is not caught and fails the test.
    try {
        const SoapCall call = SoapCall::Read(body);
        std::string text = call.OperationNamespace().empty()
                               ? call.Operation()
                               : "{" + call.OperationNamespace() + "}" + call.Operation();
        text += "(";
        // Arguments are probed by name in this fixed order, not listed in document order, and one
        // with another name would not show up. Has tells an empty argument from an absent one: the
        // first prints as "c=", the second not at all. The comma after the last one stays, as in
        // "op(a=1, )".
        for (const auto name : {"a", "b", "c", "d", "e", "q:a"})
            if (call.Has(name))
                text.append(name).append("=").append(call.Text(name)).append(", ");
        return text + ")";
    } catch (const SoapClientFault &fault) {
        return fault.FaultCode() + ": " + fault.what();
    }
}

TEST(SoapCall, ReadsTheOperationAndItsArgumentsOrTheFirstFault)
{
    // Binds e to the SOAP 1.1 envelope namespace and i to the one that nil belongs to. Rows about
    // a wrong or broken envelope write their own.
    const std::string open = "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                             "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">";
    const std::string close = "</e:Envelope>";
    const std::string body = open + "<e:Body><m:op xmlns:m=\"urn:m\"/></e:Body>" + close;
    struct Case {
        std::string body;
        const char *read;
    };
    // In the first row b is "<c>" from the CDATA, then d, e and f, with the comment skipped:
    // "<c>def". The reference &#13; survives as a CR, where a bare one would be normalized to a
    // line feed. A header that must be understood is refused even before the missing Body, but
    // mustUnderstand counts only in the envelope namespace. The quoted request is cut after 60
    // characters and "..." added. The last row reads normally right after two malformed ones, so
    // no parser error carries over.
    const Case cases[] = {
        // An argument's text is all the text within it; nil empties it.
        {open +
             "<e:Body><m:op xmlns:m=\"urn:m\"><a>x&amp;y&#13;</a><b><![CDATA[<c>]]><!-- no -->d"
             "<n>e</n>f</b><c i:nil=\"true\">gone</c><d i:nil=\"1\"/><e i:nil=\"false\">t</e>"
             "</m:op></e:Body>" +
             close,
         "{urn:m}op(a=x&y\r, b=<c>def, c=, d=, e=t, )"},
        // A prefix nobody declared stays in the name.
        {open + "<e:Body><q:op><q:a>1</q:a></q:op></e:Body>" + close, "q:op(q:a=1, )"},
        {open + "<e:Header><h xmlns=\"urn:h\" e:mustUnderstand=\"0\"/></e:Header>" +
             "<e:Body><m:op xmlns:m=\"urn:m\"/></e:Body>" + close,
         "{urn:m}op()"},
        {open + "<e:Header><h xmlns=\"urn:h\" e:mustUnderstand=\"1\"/></e:Header>" + close,
         "SOAP-ENV:MustUnderstand: The header {urn:h}h must be understood, and this service "
         "knows no headers."},
        {open + "<e:Header><h mustUnderstand=\"true\"/></e:Header>" +
             "<e:Body><m:op xmlns:m=\"urn:m\"/></e:Body>" + close,
         "{urn:m}op()"},
        // The envelope's children are checked before the Body's content.
        {open + "<e:Body><a/><b/></e:Body><x/>" + close,
         "SOAP-ENV:Client: The envelope holds x; only Header and Body belong there."},
        {open + "<e:Foo/><e:Header><h e:mustUnderstand=\"true\"/></e:Header>" + close,
         "SOAP-ENV:Client: The envelope holds a second Body or an unknown element "
         "{http://schemas.xmlsoap.org/soap/envelope/}Foo."},
        {open + "<e:Body><a/></e:Body><e:Body/>" + close,
         "SOAP-ENV:Client: The envelope holds a second Body or an unknown element "
         "{http://schemas.xmlsoap.org/soap/envelope/}Body."},
        {open + "<e:Body><a/><b/></e:Body>" + close,
         "SOAP-ENV:Client: The Body holds more than one operation element."},
        {open + "<e:Body> text </e:Body>" + close,
         "SOAP-ENV:Client: The Body holds no operation element."},
        {open + close, "SOAP-ENV:Client: The envelope has no Body."},
        {"<x:Envelope><e:Body/></x:Envelope>",
         "SOAP-ENV:Client: The request is not a SOAP 1.1 envelope: "
         "{http://schemas.xmlsoap.org/soap/envelope/}Envelope expected, x:Envelope found."},
        // Not well-formed comes first, with libxml2's first error.
        {"<Envelope><Body/>",
         "SOAP-ENV:Client: The request is not well-formed XML: Premature end of data in tag "
         "Envelope line 1 (line 1): <Envelope><Body/>"},
        {"<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" xml:id=\"1 2\">"
         "<e:Body>",
         "SOAP-ENV:Client: The request is not well-formed XML: xml:id : attribute value 1 2 is "
         "not an NCName (line 1): <e:Envelope "
         "xmlns:e=\"http://schemas.xmlsoap.org/soap/envelop..."},
        {body, "{urn:m}op()"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CallRead(c.body), c.read) << c.body;
}

// What a start document reads as: "template|name=value|..." or "none".
std::string StartRead(const std::string &document)
{
    const auto start = ReadStartDocument(document);
    // "none" is kept apart from a start that was read but is empty: an empty template without
    // variables gives "".
    if (!start)
        return "none";
    std::string text = start->templateName;
    for (const auto &[name, value] : start->variables.values)
        text.append("|").append(name).append("=").append(value);
    return text;
}

// A start document needs a StartWorkflow root without a namespace, with TemplateName and Variables
// directly under it, in either order. If one is lacking, or the XML breaks off, nothing is
// returned, not even the part already read.
TEST(StartDocument, ReadsTheTemplateAndTheVariablesInOrder)
{
    struct Case {
        const char *document;
        const char *read;
    };
    // The encoding declared in the first row is not applied: ő comes out with the bytes it went in
    // with. Spaces around the CDATA belong to the value, giving " x ". In the second row a is 1, 2
    // and 3 joined to "123", the template is "TU", and the second TemplateName and Variables are
    // ignored.
    const Case cases[] = {
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\r\n<StartWorkflow>\r\n"
         "  <TemplateName>T</TemplateName>\r\n  <Variables>\r\n    <isA>ő&amp;1</isA>\r\n"
         "    <isB/>\r\n    <isC> <![CDATA[x]]> </isC>\r\n  </Variables>\r\n</StartWorkflow>\r\n",
         "T|isA=ő&1|isB=|isC= x "},
        // The first of each, the text within nested elements, names as a tree has them.
        {"<StartWorkflow><Variables><a>1<b>2</b>3</a><p:c>4</p:c></Variables>"
         "<TemplateName>T<x>U</x></TemplateName><TemplateName>V</TemplateName>"
         "<Variables><d>5</d></Variables></StartWorkflow>",
         "TU|a=123|p:c=4"},
        {"<StartWorkflow xmlns=\"urn:x\"><TemplateName>T</TemplateName><Variables/>"
         "</StartWorkflow>",
         "none"},
        {"<Start><TemplateName>T</TemplateName><Variables/></Start>", "none"},
        {"<StartWorkflow><TemplateName>T</TemplateName></StartWorkflow>", "none"},
        {"<StartWorkflow><Variables/><x><TemplateName>T</TemplateName></x></StartWorkflow>",
         "none"},
        {"<StartWorkflow><TemplateName>T</TemplateName><Variables>", "none"},
        {"<StartWorkflow><TemplateName/><Variables/></StartWorkflow>", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StartRead(c.document), c.read) << c.document;
}

// A ticket holds one of the slots for as long as it lives, so no call is needed to give it back.
// Two tickets for the same payment take two slots.
TEST(PaymentWaits, TheCapCountsLiveTickets)
{
    PaymentWaits waits(2);
    auto first = waits.Admit("#1", "A");
    auto again = waits.Admit("#1", "A"); // until the store refuses the second
    ASSERT_TRUE(first);
    ASSERT_TRUE(again);
    EXPECT_FALSE(waits.Admit("#1", "B"));
    {
        // Moving hands the slot to the new ticket. Destroying the emptied one with reset must not
        // free it a second time, or the next Admit would get in. The slot becomes free when moved
        // goes out of scope at the end of the block.
        auto moved = std::move(*again);
        again.reset();
        EXPECT_FALSE(waits.Admit("#1", "B")); // the slot went with the ticket
    }
    // The first ticket still holds its slot, so one of the two is free here.
    EXPECT_TRUE(waits.Admit("#1", "B"));
}

TEST(PaymentWaits, TheFinishedPaymentAndStopWakeTheirStarts)
{
    PaymentWaits waits(4);
    // Far enough off that a wait ending within the test was ended by Finished or Stop, not by
    // time.
    const auto farAway = std::chrono::system_clock::now() + std::chrono::hours(1);
    auto paid = waits.Admit("#1", "A");
    auto open = waits.Admit("#1", "B");
    ASSERT_TRUE(paid && open);
    // The launch policy puts each wait on its own thread; a deferred one would not run until get
    // and would not become ready in wait_for. The futures are declared after the tickets and so
    // destroyed before them, and their destructors wait for the threads, which keeps the captured
    // references valid even when an ASSERT returns early.
    auto paidWait = std::async(std::launch::async, [&] { return paid->WaitUntil(farAway); });
    auto openWait = std::async(std::launch::async, [&] { return open->WaitUntil(farAway); });

    using Woken = PaymentWaits::Woken;
    // A deadline already reached comes back at once as TimeUp, even while another thread waits on
    // the same ticket.
    EXPECT_EQ(open->WaitUntil(std::chrono::system_clock::now()), Woken::TimeUp);
    // The thread may not have begun to wait yet, and the result must be Finished all the same, so
    // the finish has to be remembered and not only signalled.
    waits.Finished("#1", "A");
    ASSERT_EQ(paidWait.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(paidWait.get(), Woken::Finished);
    waits.Stop();
    ASSERT_EQ(openWait.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Stopping and not Finished shows that the end of payment A left the wait for B alone.
    EXPECT_EQ(openWait.get(), Woken::Stopping);
    // A start that comes after the stop does not wait at all.
    auto late = waits.Admit("#1", "C");
    // Admit still hands out a ticket after the stop; it is the wait that ends at once, despite the
    // deadline an hour away.
    ASSERT_TRUE(late);
    EXPECT_EQ(late->WaitUntil(farAway), Woken::Stopping);
}

} // namespace
} // namespace zkt
