#pragma once

#include "sandbox/Payment.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zkt::sandbox {

struct Credit;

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

// A refusal: the codes, no record.
WorkflowOutcome Refused(const std::vector<std::string_view> &codes);
WorkflowOutcome Refused(std::string_view code);

// The answers of the six kinds.
WorkflowOutcome TransactionIdAnswer(const std::string &posId, const std::string &id,
                                    const std::string &timestamp);
// Where the payment stands; the buyer fields only where the payment asked
// for them.
WorkflowOutcome ThreePartyAnswer(const Payment &payment);
WorkflowOutcome TwoPartyAnswer(const Payment &payment);
WorkflowOutcome QueryAnswer(std::vector<Payment> payments);
WorkflowOutcome ClosingAnswer(const Payment &payment);
WorkflowOutcome CreditingAnswer(const Credit &credit);

// The workflow answer document of an outcome, as the middleware's result
// bytes: ISO-8859-2 with its declaration, a root holding messagelist (one
// message element per code) and resultset (one record per answer record,
// one child element per answer field).
std::string WriteWorkflowAnswer(const WorkflowOutcome &outcome);
// The same bytes, always by building the document and letting libxml2 write
// it; WriteWorkflowAnswer takes a shorter way for most answers.
std::string WriteWorkflowAnswerDocument(const WorkflowOutcome &outcome);

} // namespace zkt::sandbox
