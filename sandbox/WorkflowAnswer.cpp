/*
 * Turns payments, credits and refusals into workflow outcomes, and outcomes into the XML answer
 * text. The answer functions fill a WorkflowOutcome with message codes and records of name and
 * value pairs, most of them adding the payments concerned as well. WriteWorkflowAnswer then writes
 * the messages and records, directly when all the text is printable ASCII and through a libxml2
 * document otherwise. Both ways must give the same bytes, so a change to the layout has to be made
 * in both. Nothing is kept between calls.
 */
#include "sandbox/WorkflowAnswer.h"

#include "sandbox/BuyerFields.h"
#include "sandbox/CardRules.h"
#include "sandbox/MessageCodes.h"
#include "sandbox/PaymentRules.h"
#include "sandbox/SandboxStore.h"
#include "xml/XmlNodes.h"
#include "xml/XmlParse.h"

#include <algorithm>
#include <optional>

namespace zkt::sandbox {

namespace {

namespace Code = MessageCode;

// Shared by both writers, so that the declared encoding is the same whichever one runs. Writing
// plain text directly depends on this encoding containing ASCII unchanged.
constexpr const char *AnswerEncoding = "ISO-8859-2";

std::string FlagText(bool value)
{
    return value ? "true" : "false";
}

// The fields are written to the XML in this order and with these exact names. Buyer values are
// given whether or not their needed flag is set, unlike in ThreePartyAnswer. shopinformed is true
// as soon as the payment is no longer pending.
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

// Printable ASCII is the same byte in ISO-8859-2 and needs no reference but
// for the markup characters.
bool IsPlain(std::string_view text)
{
    // Tabs and line breaks lie below 0x20 and are not plain. A byte from 0x80 up fails whether
    // char is signed (it is negative) or unsigned (it is above 0x7F). Empty text counts as plain.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Writes one element of text on its own line, as libxml2 formats it: an
// empty text still gives a start and an end tag.
void AppendTextLine(std::string &out, std::string_view indent, std::string_view name,
                    std::string_view text)
{
    // Only the text is escaped; the name goes out as it stands, so it must be a valid element
    // name.
    out.append(indent).append("<").append(name).append(">");
    AppendEscapedText(out, text);
    out.append("</").append(name).append(">\r\n");
}

// Most answers hold printable ASCII only (codes, ids, numbers, times): their
// text is written straight, byte for byte what libxml2 writes for the
// document, without building one. Any other answer is left to libxml2.
std::optional<std::string> PlainAnswerText(const WorkflowOutcome &outcome)
{
    const auto plainRecord = [](const AnswerRecord &record) {
        return std::all_of(record.begin(), record.end(), [](const auto &field) {
            return IsPlain(field.first) && IsPlain(field.second);
        });
    };
    // Everything is checked before anything is written, field names included, so one accented
    // letter in one value sends the whole answer to libxml2.
    if (!std::all_of(outcome.messages.begin(), outcome.messages.end(), IsPlain) ||
        !std::all_of(outcome.records.begin(), outcome.records.end(), plainRecord))
        return std::nullopt;
    std::string text = "<?xml version=\"1.0\" encoding=\"";
    text.append(AnswerEncoding).append("\"?>\r\n<answer>\r\n");
    // An empty list is one self-closing element, as libxml2 writes an element without children.
    // The same holds for the result set and for a record without fields below. This differs from
    // an empty text, which gets two tags.
    if (outcome.messages.empty()) {
        text += "  <messagelist/>\r\n";
    } else {
        text += "  <messagelist>\r\n";
        for (const auto &message : outcome.messages)
            AppendTextLine(text, "    ", "message", message);
        text += "  </messagelist>\r\n";
    }
    if (outcome.records.empty()) {
        text += "  <resultset/>\r\n";
    } else {
        text += "  <resultset>\r\n";
        for (const auto &record : outcome.records) {
            if (record.empty()) {
                text += "    <record/>\r\n";
                continue;
            }
            text += "    <record>\r\n";
            for (const auto &[field, value] : record)
                AppendTextLine(text, "      ", field, value);
            text += "    </record>\r\n";
        }
        text += "  </resultset>\r\n";
    }
    text += "</answer>\r\n";
    return text;
}

// The common shape of an answer: one message code and one record. The payments are left for the
// caller to add.
WorkflowOutcome Answer(std::string_view code, AnswerRecord record)
{
    WorkflowOutcome outcome;
    outcome.messages.emplace_back(code);
    outcome.records.push_back(std::move(record));
    return outcome;
}

} // namespace

// A refusal carries codes only: with no records, the written answer has an empty result set.
// Several codes become several messages in the order given.
WorkflowOutcome Refused(const std::vector<std::string_view> &codes)
{
    WorkflowOutcome outcome;
    for (const auto code : codes)
        outcome.messages.emplace_back(code);
    return outcome;
}

WorkflowOutcome Refused(std::string_view code)
{
    return Refused(std::vector<std::string_view>{code});
}

WorkflowOutcome TransactionIdAnswer(const std::string &posId, const std::string &id,
                                    const std::string &timestamp)
{
    return Answer(Code::Success, {{"posid", posId}, {"id", id}, {"timestamp", timestamp}});
}

// The message follows the payment's state, and the record always has the ids and the end time. The
// authorization code, buyer data and card country are added only for an approved payment. The
// pending and timedOut flags tell the caller of those two states without its having to read the
// message codes.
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
        // The named states are tested before Approved, so that each gets its own code; what
        // reaches the test below and is not approved counts as declined.
        outcome.messages.emplace_back(Code::BuyerCancelled);
    } else if (!Approved(p)) {
        outcome.messages.emplace_back(Code::Declined);
    } else {
        outcome.messages.emplace_back(Code::Success);
        record.emplace_back("authorizationcode", p.authorizationCode);
        // The table pairs each needed flag with its value and answer name. A value whose flag is
        // not set is left out even when it is filled in, while a needed one is given even when
        // empty.
        for (const auto &field : BuyerFields())
            if (p.*field.needed)
                record.emplace_back(field.answerName, p.*field.value);
        record.emplace_back("cardcountrycode", p.cardCountryCode);
    }
    outcome.records.push_back(std::move(record));
    outcome.payments.push_back(p);
    return outcome;
}

// Approved and declined payments get the same fields, so the response code is there to explain a
// refusal. Unlike ThreePartyAnswer, no other state is told apart: whatever is not approved is
// answered as declined.
WorkflowOutcome TwoPartyAnswer(const Payment &p)
{
    WorkflowOutcome outcome = Answer(Approved(p) ? Code::Success : Code::Declined,
                                     {{"posid", p.posId},
                                      {"transactionId", p.transactionId},
                                      {"timestamp", p.endTime},
                                      {"posresponsecode", p.responseCode},
                                      {"authorizationcode", p.authorizationCode},
                                      {"cardcountrycode", p.cardCountryCode}});
    outcome.payments.push_back(p);
    return outcome;
}

// Finding no payments is still a success, with an empty result set.
WorkflowOutcome QueryAnswer(std::vector<Payment> payments)
{
    WorkflowOutcome outcome;
    outcome.messages.emplace_back(Code::Success);
    for (const auto &payment : payments)
        outcome.records.push_back(QueryRecord(payment));
    // Moved only after the loop, which still reads the payments to build the records.
    outcome.payments = std::move(payments);
    return outcome;
}

// The message is Success whatever the payment's state, so the caller must have settled that the
// closing went through. The bank's side of it is in posresponsecode.
WorkflowOutcome ClosingAnswer(const Payment &p)
{
    WorkflowOutcome outcome = Answer(Code::Success, {{"posid", p.posId},
                                                     {"transactionId", p.transactionId},
                                                     {"timestamp", p.endTime},
                                                     {"posresponsecode", p.responseCode},
                                                     {"authorizationcode", p.authorizationCode}});
    outcome.payments.push_back(p);
    return outcome;
}

// The response code is always the approved one, as a Credit is answered here only as a success;
// refusals go through Refused. No payment is attached to the outcome.
WorkflowOutcome CreditingAnswer(const Credit &credit)
{
    return Answer(Code::Success, {{"mwtransactionid", credit.creditId},
                                  {"authorizationcode", credit.authorizationCode},
                                  {"responsecode", std::string(ApprovedResponseCode)}});
}

std::string WriteWorkflowAnswer(const WorkflowOutcome &outcome)
{
    // An empty optional means that some text was not plain, not that writing failed. The move
    // spares copying the answer out of the optional.
    if (auto text = PlainAnswerText(outcome))
        return std::move(*text);
    return WriteWorkflowAnswerDocument(outcome);
}

// Takes any outcome, plain ones too, and for those must match PlainAnswerText byte for byte.
std::string WriteWorkflowAnswerDocument(const WorkflowOutcome &outcome)
{
    const XmlDocPtr document = NewDocument("answer");
    xmlNode *root = xmlDocGetRootElement(document.get());

    // Both list elements are added even when they stay empty, messages first, in the same order as
    // in PlainAnswerText. The node pointers belong to the document and are valid only as long as
    // it lives.
    xmlNode *messages = AppendElement(root, "messagelist");
    for (const auto &message : outcome.messages)
        AppendElement(messages, "message", message);
    xmlNode *records = AppendElement(root, "resultset");
    for (const auto &record : outcome.records) {
        xmlNode *element = AppendElement(records, "record");
        for (const auto &[field, value] : record)
            AppendElement(element, field, value);
    }
    return SerialiseXml(document.get(), AnswerEncoding, true);
}

} // namespace zkt::sandbox
